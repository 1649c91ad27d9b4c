/*
 * Holds the mouse-driven state of a screen capture, separate from any drawing. The state runs 0 →
 * 1 → 2. In state 0 the cursor highlights the innermost window under it. A press moves to state 1,
 * where a drag spans a region or a plain click takes the highlighted window. On release the model
 * enters state 2 if the region is not empty, or goes back to 0. In state 2 the region can be moved
 * or resized by its eight handles. After `ChooseTool` picks a tool, presses inside the region draw
 * annotations, and `Undo` removes them. The helpers at the end place the tool bar and the size
 * text, and build the save names and formats.
 */
#include "controllers/capturemodel.h"

#include <QDateTime>

#include <algorithm>
#include <cstdlib>

namespace qx {

namespace {
// The region between the press and the cursor, whichever way it was
// dragged. The cursor's point is the far edge, not a pixel of the region: a
// drag of 400 x 120 pixels shows, saves and copies 400 x 120, as the size
// text says.
QRect Span(const QPoint& a, const QPoint& b)
{
    // Pressing at (500,170) and releasing at (100,50) gives the same region as the reverse drag:
    // top-left (100,50), 400 × 120.
    return QRect(QPoint(std::min(a.x(), b.x()), std::min(a.y(), b.y())),
                 QSize(std::abs(b.x() - a.x()), std::abs(b.y() - a.y())));
}
} // namespace

const std::vector<TCaptureColor>& CaptureColors()
{
    // Built once, on the first call.
    static const std::vector<TCaptureColor> colors{
        {"White", 0xFFFFFF}, {"Gray", 0xC0C0C0}, {"Brown", 0xC00000}, {"Red", 0xFF0000},
        {"Orange", 0xFFC000}, {"Yellow", 0xFFFF00}, {"LightGreen", 0x92D050}, {"DarkGreen", 0x00B050},
        {"LightBlue", 0x00B0F0}, {"DarkBlue", 0x0070C0}, {"DeepBlue", 0x002060}, {"Purple", 0x7030A0},
    };
    return colors;
}

TCaptureModel::TCaptureModel(const QRect& window, std::vector<TCaptureWindow> windows)
    : fWindow(window)
    , fWindows(std::move(windows))
{
}

const TCaptureWindow* TCaptureModel::windowAt(const std::vector<TCaptureWindow>& list, const QPoint& p) const
{
    // The first window in list order that contains the point wins.
    for (const auto& w : list)
        if (w.rect.contains(p))
            return &w;
    return nullptr;
}

void TCaptureModel::pickWindowAt(const QPoint& p)
{
    // The highlight state is set even when no window lies under the point. `fCurCapRect` then
    // keeps its last value.
    fCapWndState = TCapWndState::csCapWnding;
    const TCaptureWindow* current = windowAt(fWindows, p);
    if (!current)
        return;
    // Down to the innermost window under the cursor.
    while (const TCaptureWindow* child = windowAt(current->children, p))
        current = child;
    fCurCapRect = current->rect;
    fHighlightIsDesktop = current->isDesktop;
}

void TCaptureModel::MouseMove(const QPoint& p, bool leftDown)
{
    if (fState == 0 && !leftDown) {
        // Jitter of one or two pixels keeps the highlighted window.
        if (fHavePreMousePoint && std::abs(p.x() - fPreMousePoint.x()) < 3 && std::abs(p.y() - fPreMousePoint.y()) < 3)
            return;
        fPreMousePoint = p;
        fHavePreMousePoint = true;
        // Once a window has been taken or a drag rectangle is in use, moving the cursor no longer
        // changes the highlight.
        if (fCapWndState == TCapWndState::csNoneCap || fCapWndState == TCapWndState::csCapWnding)
            pickWindowAt(p);
        return;
    }
    if (fState == 1 && leftDown) {
        // Any movement away from the press point turns the press into a drag and overrides the
        // highlighted window.
        if (p != fStartPoint) {
            fLMouseState = TLMouseState::csMouseDrag;
            fCapWndState = TCapWndState::csUseDragRect;
            fRegion = Span(fStartPoint, p);
        }
        return;
    }
    if (fState != 2 || !leftDown)
        return;
    if (fDrawing) {
        fDragged = true;
        if (fCmd == TDrawCmdKind::cmd_line) {
            // A line is stored one segment per mouse move, each tagged with the current stroke
            // number, so `Undo` can remove the whole stroke at once.
            fAnnotations.push_back({fCmd, fOld, p, fStroke, fWidth, fColor});
            fOld = p;
        } else {
            const QRect inner = fRegion.adjusted(1, 1, -1, -1);
            // Shape ends are kept one pixel inside the region. `std::max` keeps the upper bound at
            // or above the lower one, which `std::clamp` requires, for a region two pixels or
            // narrower. Region (10,10) 100 × 100 allows x from 11 to 108.
            fOld = QPoint(std::clamp(p.x(), inner.left(), std::max(inner.left(), inner.right())),
                          std::clamp(p.y(), inner.top(), std::max(inner.top(), inner.bottom())));
        }
        return;
    }
    if (fSizing) {
        resizeTo(p);
        return;
    }
    if (fMoving) {
        QPoint topLeft = p - fMoveOffset;
        // The region stays inside the window. With a window 1920 wide and a region 400 wide, x is
        // limited to 0..1520. A region wider than the window is pinned at 0.
        topLeft.setX(std::clamp(topLeft.x(), 0, std::max(0, fWindow.width() - fRegion.width())));
        topLeft.setY(std::clamp(topLeft.y(), 0, std::max(0, fWindow.height() - fRegion.height())));
        fRegion.moveTopLeft(topLeft);
        fDragged = true;
    }
}

void TCaptureModel::resizeTo(const QPoint& p)
{
    // Right and bottom are taken as exclusive edges, so the width and height come straight from
    // the differences.
    int l = fRegion.left(), t = fRegion.top(), r = fRegion.right() + 1, b = fRegion.bottom() + 1;
    auto d = *fSizing;
    const bool left = d == TDrawDirection::gdUpLeft || d == TDrawDirection::gdLeft || d == TDrawDirection::gdDownLeft;
    const bool right = d == TDrawDirection::gdUpRight || d == TDrawDirection::gdRight || d == TDrawDirection::gdDownRight;
    const bool up = d == TDrawDirection::gdUpLeft || d == TDrawDirection::gdUp || d == TDrawDirection::gdUpRight;
    const bool down = d == TDrawDirection::gdDownLeft || d == TDrawDirection::gdDown || d == TDrawDirection::gdDownRight;
    if (left)
        l = p.x();
    if (right)
        r = p.x();
    if (up)
        t = p.y();
    if (down)
        b = p.y();
    // Crossing the opposite edge: the rectangle turns round and the drag goes
    // on with the mirrored handle.
    bool flipX = l > r, flipY = t > b;
    if (flipX)
        std::swap(l, r);
    if (flipY)
        std::swap(t, b);
    // Region (100,100) 200 × 100 dragged by its left handle to x 350 gives l = 350 and r = 300.
    // After the swap the region is x 300..349, 50 wide, and the handle in use becomes `gdRight`.
    fRegion = QRect(QPoint(l, t), QPoint(r - 1, b - 1));
    if (flipX || flipY) {
        bool nl = left, nr = right, nu = up, nd = down;
        if (flipX)
            std::swap(nl, nr);
        if (flipY)
            std::swap(nu, nd);
        if (nu && nl) d = TDrawDirection::gdUpLeft;
        else if (nu && nr) d = TDrawDirection::gdUpRight;
        else if (nd && nl) d = TDrawDirection::gdDownLeft;
        else if (nd && nr) d = TDrawDirection::gdDownRight;
        else if (nu) d = TDrawDirection::gdUp;
        else if (nd) d = TDrawDirection::gdDown;
        else if (nl) d = TDrawDirection::gdLeft;
        else d = TDrawDirection::gdRight;
        fSizing = d;
    }
}

void TCaptureModel::LeftDown(const QPoint& p)
{
    if (fState == 0) {
        fState = 1;
        fStartPoint = p;
        fLMouseState = TLMouseState::csMouseDown;
        // An empty region at the press point, so a release without a drag leaves it empty unless a
        // window was highlighted.
        fRegion = QRect(p, QSize(0, 0));
        return;
    }
    if (fState != 2)
        return;
    fDragged = false;
    if (fEditMode) {
        // In drawing mode, a press outside the region does nothing.
        if (!fRegion.contains(p))
            return;
        fPressedInRegion = true;
        fDrawing = true;
        // Each new line gets its own stroke number. Other shapes get theirs on release.
        if (fCmd == TDrawCmdKind::cmd_line)
            ++fStroke;
        fOrigin = fOld = p;
        return;
    }
    // Handles are tested before the region's inside, so a press near an edge resizes rather than
    // moves.
    if (auto h = HandleAt(p)) {
        fSizing = h;
        return;
    }
    if (fRegion.contains(p)) {
        fPressedInRegion = true;
        fMoving = true;
        fMoveOffset = p - fRegion.topLeft();
    }
}

void TCaptureModel::LeftUp(const QPoint& p)
{
    if (fState == 1) {
        if (fLMouseState != TLMouseState::csMouseDrag) {
            // A click without a drag picks the highlighted window.
            if (fCapWndState == TCapWndState::csCapWnding && !fCurCapRect.isEmpty()) {
                // The picked window is clipped to the capture window. A window that lies fully
                // outside gives an empty region and returns the model to state 0.
                fRegion = fCurCapRect.intersected(QRect(QPoint(0, 0), fWindow.size()));
                fCapWndState = TCapWndState::csHaveCapedWnd;
            } else {
                fRegion = QRect();
            }
        }
        fLMouseState = TLMouseState::csMouseUp;
        fState = fRegion.isEmpty() ? 0 : 2;
        return;
    }
    if (fState != 2)
        return;
    if (fDrawing) {
        fDrawing = false;
        // A click without a drag adds no shape. Only lines have already been stored during the
        // moves.
        if (fDragged && fCmd != TDrawCmdKind::cmd_line) {
            fAnnotations.push_back({fCmd, fOrigin, fOld, fStroke, fWidth, fColor});
            // Advanced after each stored shape, so the next shape or line carries a different
            // stroke number.
            ++fStroke;
        }
        fOrigin = fOld = QPoint();
    } else if (fMoving && fDragged) {
        // A move of the region takes one undo step and draws nothing.
        fAnnotations.push_back({TDrawCmdKind::cmd_null, {}, {}, fStroke, fWidth, fColor});
        ++fStroke;
    }
    fMoving = false;
    fSizing.reset();
    fPressedInRegion = false;
    Q_UNUSED(p);
}

bool TCaptureModel::RightClick()
{
    // Only a drag-made region is dropped. Everything is reset back to highlighting windows, and
    // false is returned. In any other state nothing changes and true is returned.
    if (fCapWndState == TCapWndState::csUseDragRect) {
        fRegion = QRect();
        fState = 0;
        fCapWndState = TCapWndState::csNoneCap;
        fLMouseState = TLMouseState::csNone;
        fAnnotations.clear();
        fEditMode = false;
        fCmd = TDrawCmdKind::cmd_null;
        return false;
    }
    return true;
}

std::optional<TDrawDirection> TCaptureModel::HandleAt(const QPoint& p) const
{
    if (fState != 2 || fEditMode)
        return std::nullopt;
    // Handles are tested in enum order, and the first hit wins where two overlap on a small
    // region.
    for (int i = 0; i < 8; ++i) {
        const auto d = static_cast<TDrawDirection>(i);
        // A little slack around the 6-pixel squares makes them easier to hit.
        if (HandleRect(d).adjusted(-2, -2, 2, 2).contains(p))
            return d;
    }
    return std::nullopt;
}

QRect TCaptureModel::HandleRect(TDrawDirection d) const
{
    const int L = fRegion.left(), T = fRegion.top(), W = fRegion.width(), H = fRegion.height();
    QPoint at;
    switch (d) {
    case TDrawDirection::gdUpLeft: at = {L - 2, T - 2}; break;
    case TDrawDirection::gdUp: at = {L + W / 2 - 6, T - 3}; break;
    case TDrawDirection::gdUpRight: at = {L + W - 4, T - 2}; break;
    case TDrawDirection::gdRight: at = {L + W - 4, T + H / 2 - 6}; break;
    case TDrawDirection::gdDownRight: at = {L + W - 4, T + H - 4}; break;
    case TDrawDirection::gdDown: at = {L + W / 2, T + H - 4}; break;
    case TDrawDirection::gdDownLeft: at = {L - 2, T + H - 4}; break;
    case TDrawDirection::gdLeft: at = {L - 3, T + H / 2 - 6}; break;
    }
    return QRect(at, QSize(6, 6));
}

void TCaptureModel::ChooseTool(TDrawCmdKind cmd)
{
    fCmd = cmd;
    fEditMode = cmd != TDrawCmdKind::cmd_null;
}

void TCaptureModel::Undo()
{
    if (fAnnotations.empty())
        return;
    const TPreDrawRect last = fAnnotations.back();
    fAnnotations.pop_back();
    // Removing a line segment also removes every earlier segment of the same stroke. A stroke of
    // three segments marked 3 goes in one step.
    if (last.cmd == TDrawCmdKind::cmd_line)
        while (!fAnnotations.empty() && fAnnotations.back().cmd == TDrawCmdKind::cmd_line && fAnnotations.back().uintMark == last.uintMark)
            fAnnotations.pop_back();
}

std::optional<TPreDrawRect> TCaptureModel::InProgress() const
{
    // Lines are already stored segment by segment, so only the unfinished shape of another tool is
    // returned, and only once the mouse has moved.
    if (!fDrawing || !fDragged || fCmd == TDrawCmdKind::cmd_line)
        return std::nullopt;
    return TPreDrawRect{fCmd, fOrigin, fOld, fStroke, fWidth, fColor};
}

QString TCaptureModel::SizeText() const
{
    return QStringLiteral("%1 x %2").arg(fRegion.width()).arg(fRegion.height());
}

bool TCaptureModel::ToolBarInside(const QSize& toolbar) const
{
    const int below = fRegion.bottom() + 1 + 5;
    // The tool bar counts as inside only when it fits neither 5 pixels below the region nor 5
    // pixels above it.
    if (below + toolbar.height() <= fWindow.height())
        return false;
    return fRegion.top() - 5 - toolbar.height() < 0;
}

QPoint TCaptureModel::ToolBarPosition(const QSize& toolbar) const
{
    // The tool bar ends where the region's last column begins. For a region at left 100, 400 wide,
    // and a tool bar 200 wide, x is 299. It is never placed left of 0.
    const int x = std::max(0, fRegion.right() + 1 - 1 - toolbar.width());
    int y = fRegion.bottom() + 1 + 5;
    if (y + toolbar.height() > fWindow.height()) {
        y = fRegion.top() - 5 - toolbar.height();
        // Neither below nor above fits; a full-height region on a 1080-pixel window with a
        // 30-pixel bar ends up at top + 1, inside the region.
        if (y < 0) {
            y = fRegion.top() + 1;
        }
    }
    return {x, y};
}

bool TCaptureModel::SizeTextInside(const QSize& box) const
{
    // The size text goes inside only when there is no room for it 5 pixels above the region.
    return fRegion.top() - 5 - box.height() < 0;
}

QRect TCaptureModel::SizeTextRect(const QSize& box) const
{
    if (SizeTextInside(box))
        return QRect(fRegion.topLeft() + QPoint(1, 2), box + QSize(2, 2));
    return QRect(QPoint(fRegion.left(), fRegion.top() - 5 - box.height()), box);
}

QString CaptureSaveBaseName(const QDateTime& localTime)
{
    return QStringLiteral("Quexa截图") + localTime.toString(QStringLiteral("yyyyMMddhhmmss"));
}

QString CaptureInsertFileName(const QDateTime& localTime)
{
    // Milliseconds are part of the name, so two images inserted within the same second get
    // different names.
    return QStringLiteral("Quexa截图") + localTime.toString(QStringLiteral("yyyyMMddHHmmsszzz")) + QStringLiteral(".jpg");
}

QString CaptureSaveFormat(int filterIndex)
{
    static const char* formats[] = {"JPG", "PNG", "BMP", "GIF"};
    // The filter index is clamped to 0..3, so -1 gives JPG and 5 gives GIF.
    return QString::fromLatin1(formats[std::clamp(filterIndex, 0, 3)]);
}

QString CaptureSaveFileName(const QString& entered, int filterIndex)
{
    static const char* extensions[] = {".jpg", ".png", ".bmp", ".gif"};
    const QString ext = QString::fromLatin1(extensions[std::clamp(filterIndex, 0, 3)]);
    // With filter 1, "shot.PNG" is kept as it is and "shot" becomes "shot.png". With filter 0, a
    // ".jpeg" ending is also kept, while "a.png" becomes "a.png.jpg".
    if (entered.endsWith(ext, Qt::CaseInsensitive) || (filterIndex == 0 && entered.endsWith(QStringLiteral(".jpeg"), Qt::CaseInsensitive)))
        return entered;
    return entered + ext;
}

} // namespace qx
