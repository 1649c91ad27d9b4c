/*
 * A dialog that sets the local lock password: the new password is typed twice and, when one is
 * already set, the current one is typed first and checked by a validator. OK compares the two new
 * boxes first, then asks the validator about the old box. Only when both checks pass does it copy
 * the texts into fOldPassword and fNewPassword and close with mrOk, so a caller that sees mrOk can
 * read them. Enter in a box moves on through the event filter. Hiding the dialog empties the
 * boxes, and destroying it wipes the stored copies.
 */
#include "changepasswordform.h"

#include "model/notestore.h"
#include "ui/enterkeys.h"

#include <QEvent>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace qx {

// The old password is asked for only when a store exists and says a local password must be
// validated. The lambda captures the store pointer and answers false when it is null.
TfrmChangePassword::TfrmChangePassword(TNoteStore* noteManager, QWidget* parent)
    : TfrmChangePassword(noteManager && noteManager->NeedValidateLocalPassword(),
                         [noteManager](const QString& p) { return noteManager && noteManager->ValidateLocalPassword(p); },
                         parent)
{
}

TfrmChangePassword::TfrmChangePassword(bool needOld, TLocalPasswordValidator validator, QWidget* parent)
    : TfrmDialogBase(parent), fNeedOld(needOld), fValidator(std::move(validator))
{
    setWindowTitle(QStringLiteral("锁定密码"));
    SetTitleText(QStringLiteral("设置本地登录密码"));
    SetShowPavixBeta(false);

    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(10);
    fOldLabel = new QLabel(QStringLiteral("旧密码:"), rtlMain());
    fOld = new QLineEdit(rtlMain());
    fOld->setObjectName(QStringLiteral("edtOld"));
    fNew = new QLineEdit(rtlMain());
    fNew->setObjectName(QStringLiteral("edtNew"));
    fRepeat = new QLineEdit(rtlMain());
    fRepeat->setObjectName(QStringLiteral("edtRepeat"));
    // All three boxes get the same password setup and width, and send their events through
    // eventFilter so that Enter can move on to the next box.
    for (QLineEdit* e : {fOld, fNew, fRepeat}) {
        PreparePasswordEdit(e);
        e->setMinimumWidth(220);
        e->installEventFilter(this);
    }
    int row = 0;
    // row counts only the rows actually placed, so without an old password the new box lands on
    // row 0 and the repeat box on row 1.
    if (fNeedOld) {
        grid->addWidget(fOldLabel, row, 0);
        grid->addWidget(fOld, row++, 1);
    } else {
        // No password yet: the new box takes the old one's place.
        fOldLabel->hide();
        fOld->hide();
    }
    grid->addWidget(new QLabel(QStringLiteral("新密码:"), rtlMain()), row, 0);
    grid->addWidget(fNew, row++, 1);
    grid->addWidget(new QLabel(QStringLiteral("重输入新密码:"), rtlMain()), row, 0);
    grid->addWidget(fRepeat, row++, 1);
    MainLayout()->addLayout(grid);

    fError = new QLabel(QStringLiteral("密码不正确，请重新输入。"), rtlMain());
    fError->setObjectName(QStringLiteral("lblError"));
    fError->setProperty("role", QStringLiteral("error"));
    // The label keeps its space while hidden, so showing an error does not grow or shift the
    // dialog.
    QSizePolicy keep = fError->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    fError->setSizePolicy(keep);
    fError->hide();
    MainLayout()->addWidget(fError);
    auto* note = new QLabel(QStringLiteral("为保护Quexa的本地数据，您可以设置本地登录密码。启动Quexa时如果自动保存了通行证帐号则需要验证该密码。"), rtlMain());
    note->setObjectName(QStringLiteral("lblExplanation"));
    note->setProperty("role", QStringLiteral("hint"));
    note->setWordWrap(true);
    note->setFixedWidth(300);
    MainLayout()->addWidget(note);

    fOK = AddBottomButton(QStringLiteral("确定"), true);
    fOK->setObjectName(QStringLiteral("btnOK"));
    fCancel = AddBottomButton(QStringLiteral("取消"));
    fCancel->setObjectName(QStringLiteral("btnCancel"));
    connect(fOK, &QPushButton::clicked, this, &TfrmChangePassword::okClicked);
    connect(fCancel, &QPushButton::clicked, this, [this] { SetModalResult(mrCancel); });
    (fNeedOld ? fOld : fNew)->setFocus();
}

TfrmChangePassword::~TfrmChangePassword()
{
    // The copies are wiped here and not at hide, so they stay readable after the modal run until
    // the dialog is destroyed.
    WipeText(fOldPassword);
    WipeText(fNewPassword);
}

void TfrmChangePassword::showError(const QString& text)
{
    fError->setText(text);
    fError->show();
}

void TfrmChangePassword::okClicked()
{
    // The match check runs before the old-password check, so a mismatch is reported even when the
    // old password is also wrong. Both new boxes are emptied and must be typed again.
    if (fNew->text() != fRepeat->text()) {
        showError(QStringLiteral("新密码不一致，请重新输入。"));
        fNew->clear();
        fRepeat->clear();
        fNew->setFocus();
        return;
    }
    if (fNeedOld) {
        bool valid = false;
        try {
            // A missing validator counts as a failed check.
            valid = fValidator && fValidator(fOld->text());
        } catch (...) {
            valid = false; // a failed check never lets the password change
        }
        if (!valid) {
            showError(QStringLiteral("密码不正确，请重新输入。"));
            fOld->selectAll();
            fOld->setFocus();
            return;
        }
    }
    // Without an old password to check, OldPassword stays empty.
    fOldPassword = fNeedOld ? fOld->text() : QString();
    fNewPassword = fNew->text();
    SetModalResult(mrOk);
}

bool TfrmChangePassword::eventFilter(QObject* watched, QEvent* event)
{
    // The window base filters the dialog's own window too: a key pressed
    // anywhere else (the buttons) must go on to where it was typed.
    if (EnterMovesToNextBox(watched, event, {fOld, fNew, fRepeat}, fOK)) {
        // The new password comes up selected, ready to be typed over.
        if (watched == fOld)
            fNew->selectAll();
        // Returning true consumes the key, so the Enter does not also press the default button.
        return true;
    }
    return TfrmDialogBase::eventFilter(watched, event);
}

void TfrmChangePassword::hideEvent(QHideEvent* e)
{
    // Only the boxes are cleared; the copies taken on OK survive the hide until the destructor.
    fOld->clear();
    fNew->clear();
    fRepeat->clear();
    TfrmDialogBase::hideEvent(e);
}

} // namespace qx
