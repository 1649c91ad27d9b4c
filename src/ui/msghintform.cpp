/*
 * Shows a small frameless, top-most window with a message that places itself and disappears on a
 * 100 ms timer. Execute turns the hide time into a tick count and starts the timer. tick waits
 * three ticks, then centres the window over the parent form (or the primary screen's available
 * area) and shows it, and it stops the timer and closes the window once the count passes the hide
 * ticks. Because WA_DeleteOnClose is set, that close frees the widget, so the pointer ShowHint
 * returns dangles after the hint is gone.
 */
#include "msghintform.h"

#include "baseform.h"
#include "datamodule.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QScreen>

namespace qx {

TfrmMsgHint::TfrmMsgHint(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus)
{
    setAttribute(Qt::WA_DeleteOnClose);
    // Together with WindowDoesNotAcceptFocus, this keeps the active window's focus when the hint
    // appears.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setObjectName(QStringLiteral("frmMsgHint"));
    setWindowTitle(ProgramCaption());
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(18, 12, 18, 12);
    fLabel = new QLabel(QStringLiteral("提示信息"), this);
    fLabel->setObjectName(QStringLiteral("lblHint"));
    fLabel->setWordWrap(true);
    fLabel->setMaximumWidth(360);
    fLabel->setTextFormat(Qt::PlainText);
    layout->addWidget(fLabel);
    fTimer.setInterval(100);
    connect(&fTimer, &QTimer::timeout, this, &TfrmMsgHint::tick);
}

void TfrmMsgHint::SetMessage(const QString& text)
{
    fLabel->setText(text);
    // Short messages stay on one line; long ones wrap at the label's width.
    fLabel->setWordWrap(fLabel->fontMetrics().horizontalAdvance(text) > fLabel->maximumWidth());
    adjustSize();
}

QString TfrmMsgHint::Message() const
{
    return fLabel->text();
}

void TfrmMsgHint::Execute(QWidget* parentForm, int hideTick)
{
    fActionTick = 0;
    fParentForm = parentForm;
    // Integer division by the 100 ms interval: 2000 gives 20 ticks, so the hint shows at tick 4
    // (about 400 ms) and closes at tick 21. Any hideTick under 400 gives at most 3, so the hint
    // closes in the same tick that first shows it.
    fHideTick = hideTick / fTimer.interval();
    fTimer.start();
}

TfrmMsgHint* TfrmMsgHint::ShowHint(QWidget* parentForm, const QString& text, int hideTick)
{
    // The hint is parented to the form's top-level window, but it centres over parentForm itself,
    // which is kept in fParentForm.
    auto* hint = new TfrmMsgHint(parentForm ? parentForm->window() : nullptr);
    hint->SetMessage(text);
    hint->Execute(parentForm, hideTick);
    return hint;
}

void TfrmMsgHint::placeOverParent()
{
    // The size is recomputed first, so the centring below uses the current message's width and
    // height.
    adjustSize();
    QRect area;
    if (fParentForm && fParentForm->isVisible())
        area = QRect(fParentForm->mapToGlobal(QPoint(0, 0)), fParentForm->size());
    else if (QScreen* s = QGuiApplication::primaryScreen())
        area = s->availableGeometry();
    move(area.center() - QPoint(width() / 2, height() / 2));
}

void TfrmMsgHint::tick()
{
    ++fActionTick;
    // The first three ticks only count, which delays the hint's appearance by about 300 ms.
    if (fActionTick <= 3)
        return;
    if (!isVisible()) {
        placeOverParent();
        show();
        raise();
    }
    if (fActionTick > fHideTick) {
        fTimer.stop();
        hide();
        // With WA_DeleteOnClose, this close also deletes the hint.
        close();
    }
}

void TfrmMsgHint::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset puts the one-pixel antialiased border on pixel centres, so the widget's
    // edge does not clip it.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(DataModuleNote().Color(QStringLiteral("brHintBorder")));
    p.setBrush(DataModuleNote().Brush(QStringLiteral("brHintBackground")).ToBrush(r));
    p.drawRoundedRect(r, 4, 4);
}

} // namespace qx
