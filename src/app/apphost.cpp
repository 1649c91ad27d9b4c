#include "apphost.h"

#include "app/signinwindow.h"
#include "model/notestore.h"

#include <QApplication>
#include <QInputDialog>
#include <QLineEdit>

namespace qx::app {

TAppSessionHost::TAppSessionHost(IClientShell* shell, TUserStore* userStore)
    : fShell(shell)
    , fUserStore(userStore)
{
}

TAppSessionHost::~TAppSessionHost() = default;

TfrmLogin& TAppSessionHost::LoginForm()
{
    if (!fLoginForm)
        fLoginForm = std::make_unique<TfrmLogin>(fUserStore);
    return *fLoginForm;
}

TLoginResult TAppSessionHost::ExecuteLoginForm()
{
    TfrmLogin& form = LoginForm();
    if (form.isVisible()) {
        form.raise();
        form.activateWindow();
        return {};
    }
    return form.Execute();
}

TUnlockExit TAppSessionHost::ExecuteUnlockForm(TNoteStore& noteStore)
{
    // The common dialogs' unlock window takes this place once it is there.
    for (;;) {
        bool ok = false;
        const QString password = QInputDialog::getText(nullptr, QStringLiteral("Quexa"), QStringLiteral("请输入本地密码"),
                                                       QLineEdit::Password, QString(), &ok);
        if (!ok)
            return TUnlockExit::exitCancel;
        if (noteStore.ValidateLocalPassword(password))
            return TUnlockExit::exitOk;
    }
}

void TAppSessionHost::InitializeSyncManager(TSyncAgentBase* syncAgent)
{
    if (fShell)
        fShell->InitializeSyncManager(syncAgent);
}

void TAppSessionHost::ReleaseData()
{
    fShell->ReleaseData();
}

void TAppSessionHost::InitializeData()
{
    if (fShell)
        fShell->InitializeData();
}

void TAppSessionHost::ChangeUser()
{
    if (fShell)
        fShell->ChangeUser();
}

void TAppSessionHost::UpdateHotKeys()
{
    if (fShell)
        fShell->UpdateHotKeys();
}

} // namespace qx::app
