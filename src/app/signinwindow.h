#pragma once

// The sign-in window: the passport's user name and password, "保持登录", and a
// picture check code when the provider asks for one. The attempt runs on a
// thread of its own (TLoginThread) while the window keeps working; closing
// the window gives up a waiting attempt.

#include "session/loginthread.h"
#include "session/signinclient.h"
#include "sync/userapis.h"

#include <QDialog>

#include <memory>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;

namespace qx {
class TUserStore;
}

namespace qx::app {

class TfrmLogin : public QDialog {
public:
    explicit TfrmLogin(TUserStore* userStore, QWidget* parent = nullptr);
    ~TfrmLogin() override;

    // Where sign-ins go; the HTTP client of the service's sign-in endpoint
    // unless set (tests).
    void SetSignInClient(ISignInClientPtr client) { fClient = std::move(client); }

    // Shows the window modally; the result of the last attempt.
    TLoginResult Execute();
    const TLoginResult& LoginResult() const { return fLoginResult; }

    // The "登 录" button.
    void PerformLogin();
    void SetCheckCodeVisible(bool visible);
    bool IsBusy() const { return fLoginThread != nullptr; }
    // The hint shown last (also while it is visible).
    QString HintMessage() const;

    // Controls, for tests and screenshots.
    QComboBox* UserNameBox() const { return cboUserName; }
    QLineEdit* PasswordEdit() const { return edtPassword; }
    QLineEdit* CheckCodeEdit() const { return edtCheckCode; }
    QCheckBox* RememberBox() const { return chkRemember; }
    QPushButton* LoginButton() const { return btnLogin; }
    QLabel* CheckCodePicture() const { return imgCheckCode; }

protected:
    void showEvent(QShowEvent* event) override;
    void reject() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void LoadUserNames();
    void ShowHintMessage(const QString& text);
    void ShowBusy();
    void HideBusy();
    void LoginFinished();
    void InputCheckCode(const QByteArray& picture);
    void DeleteSelectedUserName();
    void OpenWebPage(const QString& path);
    void CancelAttempt();

    TUserStore* fUserStore;
    ISignInClientPtr fClient;
    std::unique_ptr<TLoginThread> fLoginThread;
    TLoginResult fLoginResult;

    QComboBox* cboUserName = nullptr;
    QLineEdit* edtPassword = nullptr;
    QCheckBox* chkRemember = nullptr;
    QPushButton* btnLogin = nullptr;
    QLabel* lblCheckCodeHint = nullptr;
    QLineEdit* edtCheckCode = nullptr;
    QLabel* imgCheckCode = nullptr;
    QLabel* lblHint = nullptr;
    QLabel* lblBusy = nullptr;
    QTimer* fHintTimer = nullptr;
};

} // namespace qx::app
