#include "hintfirstnewnotebuttonform.h"

#include <algorithm>

#include "baseform.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMouseEvent>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScreen>

namespace qx {

namespace {
QPointer<TfrmHintFirstNewNoteButton> gCurrent;
constexpr int ArrowHeight = 10;
constexpr int ArrowHalfWidth = 12;
constexpr int CornerRadius = 8;
} // namespace

THintBubblePlacement PlaceHintBubble(const QRect& button, const QSize& bubble, const QRect& workArea,
                                     const QRect& avoid)
{
    THintBubblePlacement p;
    QPoint at(button.left() - button.width(), button.bottom() + 1);
    if (avoid.isValid() && QRect(at, bubble).intersects(avoid))
        at.setY(avoid.bottom() + 1);
    if (workArea.isValid()) {
        at.setX(std::clamp(at.x(), workArea.left(), std::max(workArea.left(), workArea.right() + 1 - bubble.width())));
        at.setY(std::clamp(at.y(), workArea.top(), std::max(workArea.top(), workArea.bottom() + 1 - bubble.height())));
    }
    p.TopLeft = at;
    const int lowest = CornerRadius + ArrowHalfWidth;
    const int highest = std::max(lowest, bubble.width() - CornerRadius - ArrowHalfWidth);
    p.ArrowX = std::clamp(button.left() + button.width() / 2 - at.x(), lowest, highest);
    return p;
}

QPainterPath HintBubbleOutline(const QSize& bubble, int arrowX)
{
    const QRectF body = QRectF(QPointF(0, 0), QSizeF(bubble)).adjusted(0.5, ArrowHeight + 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(body, CornerRadius, CornerRadius);
    QPainterPath arrow;
    arrow.moveTo(arrowX - ArrowHalfWidth, ArrowHeight + 1);
    arrow.lineTo(arrowX, 0.5);
    arrow.lineTo(arrowX + ArrowHalfWidth, ArrowHeight + 1);
    arrow.closeSubpath();
    return path.united(arrow);
}

TfrmHintFirstNewNoteButton::TfrmHintFirstNewNoteButton(QWidget* parent) : TfrmFloatingFormBase(parent)
{
    setObjectName(QStringLiteral("frmHintFirstNewNoteButton"));
    setAttribute(Qt::WA_DeleteOnClose);
    setAttribute(Qt::WA_TranslucentBackground);
    // It comes up on its own a moment after the start, when the user may
    // already be typing (a new note made at once): it has nothing to type
    // into and must not take the keyboard.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setWindowFlag(Qt::WindowDoesNotAcceptFocus);
    SetShowSizeGrip(false);
    // Left below the other windows it would point at a button it cannot be
    // seen beside: it goes while a modal window is up.
    SetHideWhileBlocked(true);
    setFixedSize(310, 92);
    SetArrowX(50);
    tmraction.setInterval(100);
    connect(&tmraction, &QTimer::timeout, this, &TfrmHintFirstNewNoteButton::Tick);
    // A second bubble never replaces the one in use.
    if (!gCurrent)
        gCurrent = this;
}

TfrmHintFirstNewNoteButton::~TfrmHintFirstNewNoteButton() = default;

TfrmHintFirstNewNoteButton* TfrmHintFirstNewNoteButton::Current()
{
    return gCurrent.data();
}

void TfrmHintFirstNewNoteButton::UpdatePosition(QWidget* btnNewNote)
{
    if (!btnNewNote)
        return;
    const QRect button(btnNewNote->mapToGlobal(QPoint(0, 0)), btnNewNote->size());
    QScreen* screen = QGuiApplication::screenAt(button.center());
    if (!screen)
        screen = btnNewNote->screen();
    const QRect avoid = fAvoided && fAvoided->isVisible() ? QRect(fAvoided->mapToGlobal(QPoint(0, 0)), fAvoided->size())
                                                          : QRect();
    const THintBubblePlacement p =
        PlaceHintBubble(button, size(), screen ? screen->availableGeometry() : QRect(), avoid);
    move(p.TopLeft);
    SetArrowX(p.ArrowX);
}

void TfrmHintFirstNewNoteButton::SetArrowX(int x)
{
    if (x == fArrowX && !mask().isEmpty())
        return;
    fArrowX = x;
    setMask(QRegion(HintBubbleOutline(size(), x).toFillPolygon().toPolygon()));
    update();
}

void TfrmHintFirstNewNoteButton::Execute()
{
    FActionTick = 0;
    tmraction.start();
}

void TfrmHintFirstNewNoteButton::Tick()
{
    ++FActionTick;
    if (FActionTick <= 3)
        return;
    if (!isVisible()) {
        // Not over a dialog that has the keyboard and mouse: it waits.
        if (QApplication::activeModalWidget())
            return;
        tmraction.stop();
        fTypingIn = QApplication::focusWidget();
        show();
    } else if (FActionTick > 30) {
        tmraction.stop();
        hide();
        close();
    }
}

void TfrmHintFirstNewNoteButton::mousePressEvent(QMouseEvent* e)
{
    e->accept();
    tmraction.stop();
    close();
}

bool TfrmHintFirstNewNoteButton::event(QEvent* e)
{
    ReturnKeyboardOnActivation(this, e, fTypingIn);
    return TfrmFloatingFormBase::event(e);
}

void TfrmHintFirstNewNoteButton::closeEvent(QCloseEvent* e)
{
    // Its owner may close it before it ever showed; it goes all the same,
    // so that the next request makes a fresh bubble.
    tmraction.stop();
    deleteLater();
    TfrmFloatingFormBase::closeEvent(e);
}

void TfrmHintFirstNewNoteButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The bubble, its arrow pointing up at the button's middle.
    const QPainterPath path = HintBubbleOutline(size(), fArrowX);
    p.setPen(QPen(QColor(0x1E, 0x6B, 0xB8), 1));
    p.setBrush(QColor(0x2D, 0x85, 0xD9));
    p.drawPath(path);
    // The note icon.
    const QRectF icon(16, 24, 34, 40);
    p.setPen(QPen(QColor(0x1E, 0x6B, 0xB8), 1));
    p.setBrush(Qt::white);
    p.drawRoundedRect(icon.translated(8, 5), 3, 3);
    p.setPen(QPen(QColor(0x2D, 0x85, 0xD9), 2));
    for (int i = 0; i < 3; ++i)
        p.drawLine(QPointF(icon.left() + 14, icon.top() + 17 + i * 8), QPointF(icon.right() + 2, icon.top() + 17 + i * 8));
    QFont f = font();
    f.setBold(true);
    f.setPixelSize(15);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(QRectF(61, ArrowHeight + 17, 240, 50), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap,
               QStringLiteral("从这里开始，新建你的第一篇笔记"));
}

} // namespace qx
