/*
 * A yes/no dialog whose default text asks whether to delete the selected notes; callers may
 * replace the text with SetMessage. OK and Cancel set the modal result. The "不再提醒" box sits at the
 * left of the bottom row, and the caller reads it with KeepSilent. Every time the dialog is shown
 * it comes to the front and OK takes the focus.
 */
#include "confirmationform.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace qx {

TfrmConfirm::TfrmConfirm(QWidget* parent) : TfrmDialogBase(parent)
{
    setWindowTitle(QStringLiteral("确认"));
    fMessage = new QLabel(QStringLiteral("你确认要删除选定的笔记吗？\n\n注意：该操作无法撤销。"), rtlMain());
    fMessage->setObjectName(QStringLiteral("lblMessage"));
    fMessage->setWordWrap(true);
    fMessage->setMinimumWidth(300);
    fMessage->setMaximumWidth(420);
    MainLayout()->addWidget(fMessage);
    MainLayout()->addSpacing(4);

    fKeepSilent = new QCheckBox(QStringLiteral("不再提醒"), rtlBottom());
    fKeepSilent->setObjectName(QStringLiteral("chkKeepSilent"));
    // Index 0 puts the check box before the buttons that AddBottomButton adds after it.
    BottomLayout()->insertWidget(0, fKeepSilent);
    fOK = AddBottomButton(QStringLiteral("确认"), true);
    fOK->setObjectName(QStringLiteral("btnOK"));
    fCancel = AddBottomButton(QStringLiteral("取消"));
    fCancel->setObjectName(QStringLiteral("btnCancel"));
    connect(fOK, &QPushButton::clicked, this, [this] { SetModalResult(mrOk); });
    connect(fCancel, &QPushButton::clicked, this, [this] { SetModalResult(mrCancel); });
    fOK->setFocus();
}

QString TfrmConfirm::Message() const { return fMessage->text(); }
void TfrmConfirm::SetMessage(const QString& text) { fMessage->setText(text); }
bool TfrmConfirm::KeepSilent() const { return fKeepSilent->isChecked(); }
void TfrmConfirm::SetKeepSilent(bool value) { fKeepSilent->setChecked(value); }

// Done on every show, not only once in the constructor, so Enter confirms even when a previous run
// left focus on Cancel or the check box.
void TfrmConfirm::showEvent(QShowEvent* e)
{
    TfrmDialogBase::showEvent(e);
    raise();
    activateWindow();
    fOK->setFocus();
}

} // namespace qx
