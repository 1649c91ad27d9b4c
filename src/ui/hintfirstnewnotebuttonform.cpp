#include "hintfirstnewnotebuttonform.h"

#include <QCloseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

namespace qx {

namespace {
QPointer<TfrmHintFirstNewNoteButton> gCurrent;
constexpr int ArrowHeight = 10;
} // namespace

TfrmHintFirstNewNoteButton::TfrmHintFirstNewNoteButton(QWidget* parent) : TfrmFloatingFormBase(parent)
{
    setObjectName(QStringLiteral("frmHintFirstNewNoteButton"));
    setWindowTitle(QStringLiteral("frmHintFirstNewNoteButton"));
    setAttribute(Qt::WA_DeleteOnClose);
    setAttribute(Qt::WA_TranslucentBackground);
    SetShowSizeGrip(false);
    setFixedSize(310, 92);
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
    const QPoint corner = btnNewNote->mapToGlobal(QPoint(0, 0));
    move(corner.x() - btnNewNote->width(), corner.y() + btnNewNote->height());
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
        tmraction.stop();
        show();
    } else if (FActionTick > 30) {
        tmraction.stop();
        hide();
        close();
    }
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
    // The bubble, its arrow pointing up at the button (one button width in).
    const QRectF body = QRectF(rect()).adjusted(0.5, ArrowHeight + 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(body, 8, 8);
    QPainterPath arrow;
    arrow.moveTo(38, ArrowHeight + 1);
    arrow.lineTo(50, 0.5);
    arrow.lineTo(62, ArrowHeight + 1);
    arrow.closeSubpath();
    path = path.united(arrow);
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
