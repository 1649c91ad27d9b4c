/*
 * Shows an application-modal wait window with a turning busy indicator beside a wrapping message.
 * The close, maximize and minimize buttons and the size grip are all off, so the window can be
 * closed only when CanCloseQuery allows it, and that answers fCanClose.
 */
#include "blockinghintform.h"

#include "busyindicator.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>

namespace qx {

TfrmBlockingHint::TfrmBlockingHint(QWidget* parent) : TfrmBase(parent)
{
    setWindowTitle(QStringLiteral("提示"));
    SetvgCaption(QStringLiteral("提示"));
    SetShowSizeGrip(false);
    SetShowMaxButton(false);
    SetShowMiniButton(false);
    btnCloseWindow()->hide();
    setWindowModality(Qt::ApplicationModal);
    auto* row = new QHBoxLayout(ClientLayout());
    row->setContentsMargins(20, 18, 20, 20);
    row->setSpacing(12);
    fIndicator = new TBusyIndicator(ClientLayout(), 24);
    fIndicator->SetRunning(true);
    fMessage = new QLabel(QStringLiteral("正在优化本地存储结构，该操作可能需要几分钟时间，请稍等..."), ClientLayout());
    fMessage->setObjectName(QStringLiteral("lblMessage"));
    fMessage->setWordWrap(true);
    fMessage->setFixedWidth(300);
    row->addWidget(fIndicator, 0, Qt::AlignTop);
    row->addWidget(fMessage, 1);
    // The fixed-size constraint on the window's top-level layout makes the window take the size of
    // its content: the wrapped height of the 300-pixel label plus the row margins.
    layout()->setSizeConstraint(QLayout::SetFixedSize);
}

QString TfrmBlockingHint::Message() const
{
    return fMessage->text();
}

void TfrmBlockingHint::SetMessage(const QString& text)
{
    fMessage->setText(text);
}

} // namespace qx
