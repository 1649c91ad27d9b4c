/*
 * Runs an interactive screen capture. The desktop of all screens is grabbed into one image and
 * shown darkened in a frameless top-most window. The user picks a region, may draw rectangles,
 * ellipses, arrows and strokes on it, and then finishes, saves or cancels. TFormCaptureScr passes
 * mouse and key events to a TCaptureModel and paints what the model reports: its state, region,
 * handles and annotations; the tool bar goes where the model places it. ShowModal runs a nested
 * event loop that done() quits; CaptureScreenModal wraps a whole run, and RunScreenCapture defers
 * one to the event loop.
 */
#include "ui/capturescreen.h"

#include "controllers/capturewindows.h"
#include "ui/baseform.h"

#include <QApplication>
#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFileDialog>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QImageWriter>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScreen>
#include <QStandardPaths>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace qx {

namespace {

// Splits a 0xRRGGBB value into its channels: 0x35BC81 gives red 0x35, green 0xBC and blue 0x81.
// Any bits above the low 24 are dropped.
QColor Rgb(unsigned rgb)
{
    return QColor((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
}

// Colour of the highlight and region frames, of the sizing handles and of the ok icon.
const QColor kFrame = Rgb(kCaptureFrameColor);
constexpr int kToolRowHeight = 30;
constexpr int kStyleRowHeight = 35;
constexpr int kToolBarWidth = 289;

// Draws a line that ends in a filled triangular head in the current pen colour. With width 2 the
// head is 10 pixels long and 10 wide. The shaft stops where the head's base starts, so a wide
// round-capped pen does not show past the tip.
void PaintArrow(QPainter& p, const QPointF& from, const QPointF& to, int width)
{
    const QLineF line(from, to);
    // Points closer than half a pixel give no direction, so nothing is drawn.
    if (line.length() < 0.5)
        return;
    // The head is five pen widths long and wide.
    const double head = 5.0 * width;
    const double angle = std::atan2(to.y() - from.y(), to.x() - from.x());
    const QPointF back = to - QPointF(std::cos(angle) * head, std::sin(angle) * head);
    // side is half the head's width, at right angles to the line; back plus and minus side are the
    // two corners of the base.
    const QPointF side(std::sin(angle) * head / 2.0, -std::cos(angle) * head / 2.0);
    // When the line is no longer than the head, the shaft collapses to the point from and only the
    // head shows.
    p.drawLine(QLineF(from, line.length() > head ? back : from));
    QPainterPath path;
    path.moveTo(to);
    path.lineTo(back + side);
    path.lineTo(back - side);
    path.closeSubpath();
    p.fillPath(path, p.pen().color());
}

// Pictures of the tool bar, drawn here so they follow no one else's artwork.
QIcon ToolIcon(const QString& kind)
{
    QPixmap pm(20, 20);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0x44, 0x44, 0x44), 1.6));
    // An unknown kind gives a blank transparent 20×20 icon.
    if (kind == QLatin1String("rect"))
        p.drawRect(QRectF(3.5, 5.5, 13, 9));
    else if (kind == QLatin1String("ellipse"))
        p.drawEllipse(QRectF(3.5, 5.5, 13, 9));
    else if (kind == QLatin1String("arrow"))
        PaintArrow(p, QPointF(4, 16), QPointF(16, 4), 1);
    else if (kind == QLatin1String("brush")) {
        QPainterPath path(QPointF(3, 14));
        path.cubicTo(QPointF(7, 4), QPointF(11, 18), QPointF(17, 6));
        p.drawPath(path);
    } else if (kind == QLatin1String("undo")) {
        // Angles are in sixteenths of a degree, and a negative span turns clockwise. The arc runs
        // 250° clockwise from the top and leaves an open curl, with the small arrow drawn at its
        // top.
        p.drawArc(QRectF(5, 5, 11, 10), 90 * 16, -250 * 16);
        PaintArrow(p, QPointF(9, 5.2), QPointF(5, 5.2), 1);
    } else if (kind == QLatin1String("save")) {
        p.drawRect(QRectF(4.5, 4.5, 11, 11));
        p.fillRect(QRectF(7, 4.5, 6, 4), QColor(0x44, 0x44, 0x44));
    } else if (kind == QLatin1String("cancel")) {
        p.setPen(QPen(QColor(0xD0, 0x30, 0x30), 2));
        p.drawLine(QPointF(5, 5), QPointF(15, 15));
        p.drawLine(QPointF(15, 5), QPointF(5, 15));
    } else if (kind == QLatin1String("ok")) {
        p.setPen(QPen(kFrame, 2.4));
        p.drawPolyline(QPolygonF({QPointF(4, 10), QPointF(8, 14.5), QPointF(16, 5)}));
    }
    return QIcon(pm);
}

// Draws a grey dot of radius size in the centre of a 20×20 picture; the pen-width buttons use
// radii 2, 3 and 5.
QIcon DotIcon(int size)
{
    QPixmap pm(20, 20);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(0x55, 0x55, 0x55));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPointF(10, 10), size, size);
    return QIcon(pm);
}

// The tool buttons take no focus, so keys keep going to the capture window's keyPressEvent.
QToolButton* MakeButton(QWidget* parent, const QIcon& icon, const QString& hint, bool checkable)
{
    auto* b = new QToolButton(parent);
    b->setIcon(icon);
    b->setToolTip(hint);
    b->setCheckable(checkable);
    b->setAutoRaise(true);
    b->setFixedSize(26, 26);
    b->setFocusPolicy(Qt::NoFocus);
    return b;
}

} // namespace

// Scales every channel by 100/255, so white (255) becomes 100 and 128 becomes 50. This dim copy is
// the backdrop outside the chosen region.
QImage DarkenCapture(const QImage& screen)
{
    QImage dark = screen.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < dark.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(dark.scanLine(y));
        for (int x = 0; x < dark.width(); ++x) {
            const QRgb c = line[x];
            line[x] = qRgb(qRed(c) * 100 / 255, qGreen(c) * 100 / 255, qBlue(c) * 100 / 255);
        }
    }
    return dark;
}

// Draws the shapes in list order, so later shapes cover earlier ones; coordinates are those of the
// image. Rectangles and ellipses use the normalized box, so dragging up or left gives the same
// shape as dragging down or right. Lines and arrows keep their direction.
void PaintAnnotations(QImage& picture, const std::vector<TPreDrawRect>& annotations)
{
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(Qt::NoBrush);
    for (const auto& a : annotations) {
        if (a.cmd == TDrawCmdKind::cmd_null)
            continue;
        QPen pen(Rgb(a.color), a.width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        p.setPen(pen);
        const QRectF box = QRectF(QPointF(a.start), QPointF(a.end)).normalized();
        switch (a.cmd) {
        case TDrawCmdKind::cmd_rect: p.drawRect(box); break;
        case TDrawCmdKind::cmd_ellipse: p.drawEllipse(box); break;
        case TDrawCmdKind::cmd_line: p.drawLine(a.start, a.end); break;
        case TDrawCmdKind::cmd_Arrows: PaintArrow(p, a.start, a.end, a.width); break;
        case TDrawCmdKind::cmd_null: break;
        }
    }
}

// Returns an empty array when encoding fails.
QByteArray EncodeCaptureJpeg(const QImage& picture)
{
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(90);
    if (!writer.write(picture.convertToFormat(QImage::Format_RGB32)))
        return {};
    return data;
}

// Builds one image over the bounding box of all screens, and pixels that no screen covers stay
// black. With a 1920-wide screen at (-1920, 0) to the left of one at (0, 0), the box starts at x
// -1920 and the second screen's shot is drawn at x 1920. With no screens the image is 1×1, so it
// is never null.
QImage GrabDesktop(QRect* virtualGeometry)
{
    QRect all;
    const auto screens = QGuiApplication::screens();
    for (QScreen* s : screens)
        all = all.united(s->geometry());
    if (virtualGeometry)
        *virtualGeometry = all;
    QImage desktop(all.size().isEmpty() ? QSize(1, 1) : all.size(), QImage::Format_RGB32);
    desktop.fill(Qt::black);
    QPainter p(&desktop);
    for (QScreen* s : screens) {
        const QPixmap shot = s->grabWindow(0);
        // Each shot is drawn into the screen's logical rectangle, so a grab with more device
        // pixels is scaled to fit it.
        p.drawPixmap(QRect(s->geometry().topLeft() - all.topLeft(), s->geometry().size()), shot);
    }
    return desktop;
}

// The model works in window coordinates, with its screen rectangle starting at (0, 0). The bright
// copy is shown inside the region, and the darkened one is painted everywhere else.
TFormCaptureScr::TFormCaptureScr(const QImage& screen, const QRect& geometry, std::vector<TCaptureWindow> windows, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::BypassWindowManagerHint)
    , FbmpScreen(screen.convertToFormat(QImage::Format_RGB32))
    , FbmpScreenGray(DarkenCapture(screen))
    , fModel(std::make_unique<TCaptureModel>(QRect(QPoint(0, 0), geometry.size()), std::move(windows)))
{
    setWindowTitle(ProgramCaption());
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Mouse tracking lets the model see moves made with no button pressed.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setGeometry(geometry);
    setCursor(Qt::ArrowCursor);
    buildToolBar();
    // A replaceable save prompt. It returns the chosen path, or an empty string when cancelled,
    // and writes the index of the chosen filter. JPEG is always index 0, and GIF, added last,
    // never shifts the others.
    AskSaveFileName = [this](const QString& proposed, int* filterIndex) {
        QStringList filters{QStringLiteral("JEPG(*.jpg *.jpeg)"), QStringLiteral("PNG(*.png)"), QStringLiteral("BMP(*.bmp)")};
        // Offered only where this system can write it.
        if (QImageWriter::supportedImageFormats().contains("gif"))
            filters << QStringLiteral("GIF(*.gif)");
        QString selected = filters.first();
        QFileDialog dialog(this, QStringLiteral("另存为"));
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setNameFilters(filters);
        dialog.selectNameFilter(selected);
        dialog.setDirectory(QStandardPaths::writableLocation(QStandardPaths::PicturesLocation));
        dialog.selectFile(proposed);
        dialog.setWindowFlag(Qt::WindowStaysOnTopHint);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return QString();
        *filterIndex = static_cast<int>(filters.indexOf(dialog.selectedNameFilter()));
        return dialog.selectedFiles().first();
    };
}

TFormCaptureScr::~TFormCaptureScr() = default;

// Builds a fixed-width bar with two rows. The top row holds the tools and actions. The style row
// below it (pen sizes, current colour and palette) stays hidden until a drawing tool is chosen, so
// the bar starts one row high.
void TFormCaptureScr::buildToolBar()
{
    fToolBar = new QFrame(this);
    fToolBar->setObjectName(QStringLiteral("captureToolBar"));
    fToolBar->setStyleSheet(QStringLiteral("#captureToolBar{background:#FFFFFF;border:1px solid #35BC81;}"
                                           "#captureStyleRow{background:#F4F3F3;}"
                                           "QToolButton{border:1px solid transparent;border-radius:3px;}"
                                           "QToolButton:checked{background:#DDF2E8;border-color:#35BC81;}"
                                           "QToolButton:hover{border-color:#9AD9BC;}"));
    auto* column = new QVBoxLayout(fToolBar);
    column->setContentsMargins(2, 2, 2, 2);
    column->setSpacing(0);

    auto* tools = new QWidget(fToolBar);
    tools->setFixedHeight(kToolRowHeight - 2);
    auto* row = new QHBoxLayout(tools);
    row->setContentsMargins(2, 0, 2, 0);
    row->setSpacing(2);
    struct Tool {
        const char* icon;
        const char* hint;
        TDrawCmdKind cmd;
    };
    const Tool drawing[] = {{"rect", "矩形工具", TDrawCmdKind::cmd_rect},
                            {"ellipse", "椭圆工具", TDrawCmdKind::cmd_ellipse},
                            {"arrow", "箭头工具", TDrawCmdKind::cmd_Arrows},
                            {"brush", "画笔工具", TDrawCmdKind::cmd_line}};
    for (const auto& t : drawing) {
        auto* b = MakeButton(tools, ToolIcon(QLatin1String(t.icon)), QString::fromUtf8(t.hint), true);
        // The btns prefix is how chooseTool finds the drawing-tool buttons to uncheck.
        b->setObjectName(QStringLiteral("btns") + QLatin1String(t.icon));
        const auto cmd = t.cmd;
        connect(b, &QToolButton::clicked, this, [this, cmd, b] { chooseTool(cmd, b); });
        row->addWidget(b);
    }
    auto* split = new QFrame(tools);
    split->setFrameShape(QFrame::VLine);
    split->setStyleSheet(QStringLiteral("color:#D0D0D0;"));
    row->addWidget(split);
    auto* undo = MakeButton(tools, ToolIcon(QStringLiteral("undo")), QStringLiteral("撤销编辑"), false);
    connect(undo, &QToolButton::clicked, this, [this] {
        fModel->Undo();
        update();
    });
    auto* save = MakeButton(tools, ToolIcon(QStringLiteral("save")), QStringLiteral("保存"), false);
    connect(save, &QToolButton::clicked, this, &TFormCaptureScr::Save);
    auto* cancel = MakeButton(tools, ToolIcon(QStringLiteral("cancel")), QStringLiteral("退出截图"), false);
    connect(cancel, &QToolButton::clicked, this, &TFormCaptureScr::Cancel);
    auto* ok = MakeButton(tools, ToolIcon(QStringLiteral("ok")), QStringLiteral("完成截图"), false);
    connect(ok, &QToolButton::clicked, this, &TFormCaptureScr::Finish);
    for (auto* b : {undo, save, cancel, ok})
        row->addWidget(b);
    row->addStretch();
    column->addWidget(tools);

    fStyleRow = new QFrame(fToolBar);
    fStyleRow->setObjectName(QStringLiteral("captureStyleRow"));
    fStyleRow->setFixedHeight(kStyleRowHeight - 2);
    auto* style = new QHBoxLayout(fStyleRow);
    style->setContentsMargins(2, 2, 2, 2);
    style->setSpacing(2);
    // The pen-size buttons work as a radio group by hand: a click checks the clicked button and
    // unchecks its siblings named penSize. The middle size starts checked.
    for (int w : {kPenSmall, kPenMiddle, kPenBig}) {
        auto* b = MakeButton(fStyleRow, DotIcon(w == kPenSmall ? 2 : w == kPenMiddle ? 3 : 5), QString(), true);
        b->setChecked(w == kPenMiddle);
        connect(b, &QToolButton::clicked, this, [this, w, b] {
            fModel->SetPenWidth(w);
            for (auto* other : b->parentWidget()->findChildren<QToolButton*>(QStringLiteral("penSize")))
                other->setChecked(other == b);
        });
        b->setObjectName(QStringLiteral("penSize"));
        style->addWidget(b);
    }
    fSwatch = new QWidget(fStyleRow);
    fSwatch->setFixedSize(24, 24);
    fSwatch->setStyleSheet(QStringLiteral("background:#FF0000;border:1px solid #888888;"));
    style->addWidget(fSwatch);
    auto* palette = new QWidget(fStyleRow);
    auto* grid = new QVBoxLayout(palette);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(1);
    QHBoxLayout* line = nullptr;
    int index = 0;
    // A new row of swatches starts at every sixth colour, so twelve colours give two rows of six.
    for (const auto& c : CaptureColors()) {
        if (index++ % 6 == 0) {
            line = new QHBoxLayout;
            line->setSpacing(1);
            grid->addLayout(line);
        }
        auto* b = new QToolButton(palette);
        b->setFixedSize(14, 14);
        b->setFocusPolicy(Qt::NoFocus);
        const QString name = Rgb(c.Rgb).name();
        b->setStyleSheet(QStringLiteral("QToolButton{background:%1;border:1px solid #A0A0A0;border-radius:0;}").arg(name));
        const unsigned rgb = c.Rgb;
        connect(b, &QToolButton::clicked, this, [this, rgb, name] {
            fModel->SetColor(rgb);
            // The swatch shows the chosen colour; it starts red.
            fSwatch->setStyleSheet(QStringLiteral("background:%1;border:1px solid #888888;").arg(name));
        });
        line->addWidget(b);
    }
    style->addWidget(palette);
    style->addStretch();
    column->addWidget(fStyleRow);
    fStyleRow->hide();
    fToolBar->setFixedWidth(kToolBarWidth);
    fToolBar->setFixedHeight(kToolRowHeight);
    fToolBar->hide();
}

// A checkable button has already toggled when clicked fires. A click on the button chosen last
// therefore finds it unchecked, and that second click hides the style row, though the model still
// gets the tool. Any other click checks the button and shows the row. The bar's height follows: 30
// with one row, 65 with both, and the model places the bar again for that size.
void TFormCaptureScr::chooseTool(TDrawCmdKind cmd, QToolButton* button)
{
    fModel->ChooseTool(cmd);
    const bool again = fPreSelBtn == button && !button->isChecked();
    for (auto* b : fToolBar->findChildren<QToolButton*>())
        if (b != button && b->objectName().startsWith(QLatin1String("btns")))
            b->setChecked(false);
    if (again) {
        // The same tool clicked again folds the style row; the tool stays on.
        fStyleRow->hide();
    } else {
        button->setChecked(true);
        fStyleRow->show();
    }
    fPreSelBtn = button;
    fToolBar->setFixedHeight(kToolRowHeight + (fStyleRow->isVisible() ? kStyleRowHeight : 0));
    layoutToolBar();
    setCursor(Qt::CrossCursor);
}

// The model picks the bar's position and whether the bar is shown at the given size; raise keeps
// the bar above the rest of the window.
void TFormCaptureScr::layoutToolBar()
{
    const QSize size(kToolBarWidth, fToolBar->height());
    fToolBar->move(fModel->ToolBarPosition(size));
    fToolBar->setVisible(fModel->ToolBarVisible(size));
    fToolBar->raise();
}

// Annotations are drawn on a copy of the whole bright screen, and callers crop the region out of
// it. The shape still being dragged is added only for the on-screen preview, never for the saved
// or finished picture.
QImage TFormCaptureScr::renderRegion(bool withInProgress) const
{
    QImage work = FbmpScreen.copy();
    auto annotations = fModel->Annotations();
    if (withInProgress)
        if (auto a = fModel->InProgress())
            annotations.push_back(*a);
    PaintAnnotations(work, annotations);
    return work;
}

// The darkened desktop is the backdrop. While State() is 0, only the highlight rectangle is drawn:
// bright unless it is the desktop, and framed by a 5-pixel pen set 3 pixels outside it. Otherwise
// the region is drawn bright with its live annotations and a one-pixel frame, plus the eight
// handles and a size label when the model asks for them.
void TFormCaptureScr::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.drawImage(0, 0, FbmpScreenGray);
    const QRect region = fModel->Region();
    if (fModel->State() == 0) {
        const QRect h = fModel->HighlightRect();
        if (!h.isEmpty()) {
            if (!fModel->HighlightIsDesktop())
                p.drawImage(h.topLeft(), FbmpScreen, h);
            p.setPen(QPen(kFrame, 5));
            p.drawRect(h.adjusted(-3, -3, 3, 3));
        }
        return;
    }
    if (!region.isEmpty()) {
        const QImage work = renderRegion(true);
        p.drawImage(region.topLeft(), work, region);
        p.setPen(QPen(kFrame, 1));
        // A one-pixel rectangle covers width + 1 pixels, so shrinking it by one keeps the frame on
        // the region's own edge pixels.
        p.drawRect(region.adjusted(0, 0, -1, -1));
        if (fModel->HandlesVisible())
            for (int i = 0; i < 8; ++i)
                p.fillRect(fModel->HandleRect(static_cast<TDrawDirection>(i)), kFrame);
        if (fModel->SizeTextVisible()) {
            const QSize box(73, 20);
            const QRect r = fModel->SizeTextRect(box);
            p.fillRect(r, Qt::black);
            p.setPen(Qt::white);
            // The text starts 10 pixels in from the left and 4 down inside the 73×20 black box.
            p.drawText(r.adjusted(10, 4, 0, 0), Qt::AlignLeft | Qt::AlignTop, fModel->SizeText());
        }
    }
}

// In edit mode the cross cursor marks where drawing works. Otherwise a handle being dragged wins
// over the handle under the mouse, so the cursor keeps its shape if the mouse runs off the handle
// mid-drag. With no handle, the move cursor shows only inside the region while State() is 2.
void TFormCaptureScr::updateCursor(const QPoint& p)
{
    if (fModel->EditMode()) {
        setCursor(fModel->Region().contains(p) ? Qt::CrossCursor : Qt::ArrowCursor);
        return;
    }
    auto h = fModel->SizingHandle();
    if (!h)
        h = fModel->HandleAt(p);
    if (!h) {
        setCursor(fModel->State() == 2 && fModel->Region().contains(p) ? Qt::SizeAllCursor : Qt::ArrowCursor);
        return;
    }
    switch (*h) {
    case TDrawDirection::gdUpLeft:
    case TDrawDirection::gdDownRight: setCursor(Qt::SizeFDiagCursor); break;
    case TDrawDirection::gdUp:
    case TDrawDirection::gdDown: setCursor(Qt::SizeVerCursor); break;
    case TDrawDirection::gdUpRight:
    case TDrawDirection::gdDownLeft: setCursor(Qt::SizeBDiagCursor); break;
    case TDrawDirection::gdRight:
    case TDrawDirection::gdLeft: setCursor(Qt::SizeHorCursor); break;
    }
}

void TFormCaptureScr::mousePressEvent(QMouseEvent* e)
{
    if (e->button() == Qt::LeftButton) {
        fModel->LeftDown(e->position().toPoint());
        layoutToolBar();
        update();
    } else if (e->button() == Qt::RightButton) {
        if (fModel->RightClick())
            Cancel();
        else {
            fToolBar->hide();
            update();
        }
    }
}

void TFormCaptureScr::mouseMoveEvent(QMouseEvent* e)
{
    fModel->MouseMove(e->position().toPoint(), e->buttons() & Qt::LeftButton);
    updateCursor(e->position().toPoint());
    // While the region is dragged or sized outside edit mode, the bar moves along with it.
    if (fModel->State() == 2 && !fModel->EditMode() && (e->buttons() & Qt::LeftButton))
        layoutToolBar();
    update();
}

void TFormCaptureScr::mouseReleaseEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton)
        return;
    fModel->LeftUp(e->position().toPoint());
    if (fModel->State() == 2)
        layoutToolBar();
    updateCursor(e->position().toPoint());
    update();
}

void TFormCaptureScr::mouseDoubleClickEvent(QMouseEvent* e)
{
    // A right double-click cancels. A left double-click finishes only inside the region while
    // State() is 2.
    if (e->button() == Qt::RightButton)
        Cancel();
    else if (e->button() == Qt::LeftButton && fModel->State() == 2 && fModel->Region().contains(e->position().toPoint()))
        Finish();
}

void TFormCaptureScr::keyPressEvent(QKeyEvent* e)
{
    // Escape hides the window at once, before done() hides it again and ends the loop.
    if (e->key() == Qt::Key_Escape) {
        hide();
        Cancel();
        return;
    }
    // Undo uses the platform's undo shortcut.
    if (e->matches(QKeySequence::Undo)) {
        fModel->Undo();
        update();
        return;
    }
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
        Finish();
        return;
    }
    QWidget::keyPressEvent(e);
}

// Encodes the finished picture without ending the capture; an empty array means encoding failed.
void TFormCaptureScr::GetCaptureJpg(QByteArray& jpeg) const
{
    jpeg = EncodeCaptureJpeg(renderRegion(false).copy(fModel->ResultRegion()));
}

// Result 1 is the only result that CaptureScreenModal turns into a picture. Both the image and its
// JPEG bytes are kept.
void TFormCaptureScr::Finish()
{
    fResultImage = renderRegion(false).copy(fModel->ResultRegion());
    FResultImg = EncodeCaptureJpeg(fResultImage);
    done(1);
}

void TFormCaptureScr::Cancel()
{
    done(2);
}

// A cancelled prompt leaves the capture open, and so does a failed write, after showing the
// writer's error. A successful save ends with result 2, so CaptureScreenModal returns no picture
// and the file is the only output.
void TFormCaptureScr::Save()
{
    const QImage picture = renderRegion(false).copy(fModel->ResultRegion());
    int filter = 0;
    const QString entered = AskSaveFileName ? AskSaveFileName(CaptureSaveBaseName(QDateTime::currentDateTime()), &filter) : QString();
    if (entered.isEmpty())
        return; // the capture stays open
    const QString file = CaptureSaveFileName(entered, filter);
    QImageWriter writer(file, CaptureSaveFormat(filter).toLatin1());
    // Filter 0 is JPEG, written at quality 90 like EncodeCaptureJpeg.
    if (filter == 0)
        writer.setQuality(90);
    if (!writer.write(picture.convertToFormat(QImage::Format_RGB32))) {
        QMessageBox::warning(this, QStringLiteral("保存"), QStringLiteral("无法保存截图：%1").arg(writer.errorString()));
        return;
    }
    done(2);
}

// Outside ShowModal fLoop is null, so done() only records the result and hides the window.
void TFormCaptureScr::done(int result)
{
    fResult = result;
    hide();
    if (fLoop)
        fLoop->quit();
}

// The result starts at 2, so a run that ends any way other than through Finish counts as
// cancelled. The nested loop returns when done() quits it.
int TFormCaptureScr::ShowModal()
{
    fResult = 2;
    setWindowModality(Qt::ApplicationModal);
    show();
    raise();
    activateWindow();
    setFocus();
    QEventLoop loop;
    fLoop = &loop;
    // The widget may be destroyed while the loop runs; the guard keeps fLoop from being written
    // through a dangling pointer afterwards.
    QPointer<TFormCaptureScr> self(this);
    loop.exec();
    if (self)
        fLoop = nullptr;
    return fResult;
}

// Hides the given visible windows, grabs every screen, runs the capture modally and then shows
// those windows again. Returns the finished picture, or a null image after a cancel or a save.
QImage CaptureScreenModal(const QList<QWidget*>& hide)
{
    // Guarded pointers mean a window destroyed during the capture is skipped when the windows are
    // shown again. Windows that were already hidden stay hidden.
    QList<QPointer<QWidget>> hidden;
    for (QWidget* w : hide)
        if (w && w->isVisible()) {
            hidden << w;
            w->hide();
        }
    // The desktop needs a moment to repaint what the windows covered, also
    // when their owner hid them just before: a frozen screen taken at once
    // still shows them in the pixels no one has repainted yet.
    if (!hide.isEmpty()) {
        QEventLoop wait;
        QTimer::singleShot(300, &wait, &QEventLoop::quit);
        // User input is held back, so none reaches the program during the 300 ms wait.
        wait.exec(QEventLoop::ExcludeUserInputEvents);
    }
    QRect geometry;
    const QImage desktop = GrabDesktop(&geometry);
    // Window rectangles are taken relative to the top-left of the desktop image, which matches the
    // model's coordinates.
    auto windows = EnumerateScreenWindows(QByteArray(), geometry.topLeft());
    TFormCaptureScr capture(desktop, geometry, std::move(windows));
    const int result = capture.ShowModal();
    for (const auto& w : hidden)
        if (w)
            w->show();
    return result == 1 ? capture.ResultImage() : QImage();
}

// A single process-wide flag, created on the first call; the reference lets callers both set and
// read it.
bool& CaptureRunning()
{
    static bool running = false;
    return running;
}

// Queues the capture instead of running it inside the caller, so the caller's handler returns
// before the nested loop starts. Widgets destroyed before then are dropped, and onResult runs only
// when a picture was finished.
void RunScreenCapture(const QList<QWidget*>& hide, std::function<void(const QImage& picture)> onResult)
{
    QList<QPointer<QWidget>> targets;
    for (QWidget* w : hide)
        targets << w;
    QTimer::singleShot(0, qApp, [targets, onResult = std::move(onResult)] {
        QList<QWidget*> widgets;
        for (const auto& w : targets)
            if (w)
                widgets << w.data();
        const QImage picture = CaptureScreenModal(widgets);
        if (!picture.isNull() && onResult)
            onResult(picture);
    });
}

} // namespace qx
