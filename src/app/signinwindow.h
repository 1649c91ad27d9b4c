#pragma once

// The sign-in window: the passport's user name and password, "保持登录", and a
// picture check code when the provider asks for one. The attempt runs on a
// thread of its own (TLoginThread) while the window keeps working; closing
// the window gives up a waiting attempt.

#include "session/loginthread.h"
#include "session/signinclient.h"
#include "sync/userapis.h"
#include "ui/dialogbaseform.h"
#include "ui/msghintform.h"

#include <QPointer>

#include <memory>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace qx {
class TBusyIndicator;
class TUserStore;
}

namespace qx::app {

class TfrmLogin : public TfrmDialogBase {
    Q_OBJECT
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
    QString HintMessage() const { return fHintMessage; }
    // The pop-up that shows it while it is up.
    TfrmMsgHint* HintWindow() const { return fHintWindow; }

    // Forgets the remembered account of a drop-down entry (the entry's delete
    // button, or Delete on it).
    void DeleteUserName(int index);
    // Where an entry's delete button sits in the drop-down list (viewport
    // coordinates); empty for a row that is not there.
    QRect UserNameDeleteButtonRect(int index) const;

    // Controls, for tests and screenshots.
    QComboBox* UserNameBox() const { return cboUserName; }
    QLineEdit* PasswordEdit() const { return edtPassword; }
    QLineEdit* CheckCodeEdit() const { return edtCheckCode; }
    QCheckBox* RememberBox() const { return chkRemember; }
    QPushButton* LoginButton() const { return btnLogin; }
    QLabel* CheckCodePicture() const { return imgCheckCode; }
    QLabel* BannerPicture() const { return imgBanner; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void LoadUserNames();
    void ShowHintMessage(const QString& text);
    void ShowBusy();
    void HideBusy();
    void LoginFinished();
    void InputCheckCode(const QByteArray& picture);
    void OpenWebPage(const QString& path);
    void OpenNetworkSettings();
    void CancelAttempt();
    bool UserNameListMouse(QEvent* event);

    TUserStore* fUserStore;
    ISignInClientPtr fClient;
    std::unique_ptr<TLoginThread> fLoginThread;
    TLoginResult fLoginResult;
    QString fHintMessage;
    QPointer<TfrmMsgHint> fHintWindow;
    // The drop-down row under the mouse (-1 for none): it shows the hover
    // look and its delete button.
    int fOverUserNameItem = -1;

    QLabel* imgBanner = nullptr;
    QWidget* fFields = nullptr;
    QComboBox* cboUserName = nullptr;
    QLineEdit* edtPassword = nullptr;
    QCheckBox* chkRemember = nullptr;
    QPushButton* btnLogin = nullptr;
    QLabel* lblCheckCodeHint = nullptr;
    QLineEdit* edtCheckCode = nullptr;
    QLabel* imgCheckCode = nullptr;
    QLabel* lblSettings = nullptr;
    QLabel* lblBusy = nullptr;
    TBusyIndicator* fBusyIndicator = nullptr;
};

} // namespace qx::app
