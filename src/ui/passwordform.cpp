/*
 * Builds and runs the unlock dialog. The ways out are OK or Enter with a right password, Cancel,
 * Escape, change user and the close button. finish or closeEvent records each as the exit type
 * read after the modal run. The typed text is checked through a replaceable validator function,
 * and the box is emptied when the window hides. ExecuteUnlockWindow reuses one window and binds
 * the validator to the given store for a single showing.
 */
#include "passwordform.h"

#include "model/currentuser.h"
#include "model/notestore.h"
#include "model/userstore.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QVBoxLayout>

namespace qx {

void PreparePasswordEdit(QLineEdit* edit)
{
    edit->setEchoMode(QLineEdit::Password);
    edit->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
    edit->setContextMenuPolicy(Qt::NoContextMenu);
    edit->setMaxLength(256);
}

void WipeText(QString& text)
{
    // Zero filling writes over the characters before clear gives the buffer up.
    text.fill(QChar(0));
    text.clear();
}

std::optional<TfrmPasswordExitType> ExecuteUnlockWindow(TNoteStore& noteStore)
{
    // The QPointer turns null if the window is deleted, and the next call then makes a new one.
    static QPointer<TfrmPassword> window;
    if (!window)
        window = new TfrmPassword(&noteStore);
    // A call while the window is up does not start a second modal run.
    if (window->isVisible()) {
        window->raise();
        window->activateWindow();
        return std::nullopt;
    }
    // Bound for this showing only, so the window checks against the store of this call rather than
    // the one the constructor captured.
    window->SetValidator([store = &noteStore](const QString& password) { return store->ValidateLocalPassword(password); });
    window->Reset();
    window->ShowModal();
    // The store may go with the account: the window keeps no way to it.
    window->SetValidator(nullptr);
    return window->ExitType();
}

TfrmPassword::TfrmPassword(TNoteStore* noteManager, QWidget* parent)
    : TfrmPassword(TLocalPasswordValidator([noteManager](const QString& password) {
          return noteManager && noteManager->ValidateLocalPassword(password);
      }),
      parent)
{
}

TfrmPassword::TfrmPassword(TLocalPasswordValidator validator, QWidget* parent)
    : TfrmDialogBase(parent), fValidator(std::move(validator))
{
    build();
    fPassword->clear();
}

void TfrmPassword::build()
{
    setWindowTitle(QStringLiteral("解锁"));
    fPrompt = new QLabel(QStringLiteral("请输入您的本地密码："), rtlMain());
    fPrompt->setObjectName(QStringLiteral("lblPrompt"));
    fPrompt->setWordWrap(true);
    fPassword = new QLineEdit(rtlMain());
    fPassword->setObjectName(QStringLiteral("edtPassword"));
    PreparePasswordEdit(fPassword);
    fPassword->setMinimumWidth(280);
    fError = new QLabel(QStringLiteral("密码不正确，请重新输入。"), rtlMain());
    fError->setObjectName(QStringLiteral("lblError"));
    fError->setProperty("role", QStringLiteral("error"));
    fError->setVisible(false);
    // Keeps the height when the error line shows.
    QSizePolicy keep = fError->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    fError->setSizePolicy(keep);
    MainLayout()->addWidget(fPrompt);
    MainLayout()->addWidget(fPassword);
    MainLayout()->addWidget(fError);

    fChangeUser = new QPushButton(QStringLiteral("更改用户"), rtlBottom());
    fChangeUser->setObjectName(QStringLiteral("btnChangeUser"));
    // Not auto-default, so it never becomes the button Enter presses.
    fChangeUser->setAutoDefault(false);
    BottomLayout()->insertWidget(0, fChangeUser);
    fOK = AddBottomButton(QStringLiteral("确定"), true);
    fOK->setObjectName(QStringLiteral("btnOK"));
    fCancel = AddBottomButton(QStringLiteral("取消"));
    fCancel->setObjectName(QStringLiteral("btnCancel"));
    connect(fOK, &QPushButton::clicked, this, &TfrmPassword::okClicked);
    // Cancel and change user both end with mrCancel; only the exit type tells them apart.
    connect(fCancel, &QPushButton::clicked, this, [this] { finish(exitCancel, mrCancel); });
    connect(fChangeUser, &QPushButton::clicked, this, [this] { finish(exitChangeUser, mrCancel); });
}

void TfrmPassword::Reset()
{
    fPassword->clear();
    fError->setVisible(false);
    // Until a choice is made, the answer is cancel.
    fExitType = exitCancel;
    const TUserPtr user = CurrentUser();
    const QString nickName = user ? user->GetNickName() : QString();
    fPrompt->setText(nickName.isEmpty() ? QStringLiteral("请输入您的本地密码：")
                                        : nickName + QStringLiteral("，请输入您的本地密码："));
    fPassword->setFocus();
}

void TfrmPassword::okClicked()
{
    QString typed = fPassword->text();
    bool valid = false;
    try {
        // An empty box never reaches the validator, and with no validator set every password is
        // wrong.
        valid = !typed.isEmpty() && fValidator && fValidator(typed);
    } catch (...) {
        // A check that fails is a wrong password: the lock stays.
        valid = false;
    }
    const bool empty = typed.isEmpty();
    // The local copy is wiped before either outcome. After a wrong try the box text is selected,
    // so new typing replaces it.
    WipeText(typed);
    if (valid) {
        finish(exitOk, mrOk);
        return;
    }
    fError->setText(empty ? QStringLiteral("请输入密码。") : QStringLiteral("密码不正确，请重新输入。"));
    fError->setVisible(true);
    fPassword->selectAll();
    fPassword->setFocus();
}

void TfrmPassword::finish(TfrmPasswordExitType exitType, int result)
{
    fExitType = exitType;
    SetModalResult(result);
}

void TfrmPassword::keyPressEvent(QKeyEvent* e)
{
    if (e->key() == Qt::Key_Escape) {
        e->accept();
        finish(exitCancel, mrCancel);
        return;
    }
    // Auto-repeats of a held Enter are ignored, so one press means one check.
    if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && !e->isAutoRepeat()) {
        e->accept();
        okClicked();
        return;
    }
    TfrmDialogBase::keyPressEvent(e);
}

void TfrmPassword::showEvent(QShowEvent* e)
{
    TfrmDialogBase::showEvent(e);
    activateWindow();
    fPassword->setFocus();
}

void TfrmPassword::hideEvent(QHideEvent* e)
{
    // Cleared before the base hides the window, whatever the outcome, so the box holds no password
    // between showings.
    fPassword->clear();
    TfrmDialogBase::hideEvent(e);
}

void TfrmPassword::closeEvent(QCloseEvent* e)
{
    // The close button is a cancel.
    if (ModalResult() == mrNone)
        fExitType = exitCancel;
    TfrmDialogBase::closeEvent(e);
}

} // namespace qx
