/*
 * Forwards the session host's calls to the client shell when one was given, and shows the sign-in
 * and unlock windows itself. The sign-in window is built once on first use and reused afterwards.
 */
#include "apphost.h"

#include "app/signinwindow.h"
#include "model/notestore.h"
#include "ui/passwordform.h"

#include <QApplication>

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

// A sign-in window that is already open is raised and an empty result returned, rather than
// starting a second one.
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
    // An empty result means the unlock window was already showing. exitCancel and any value not
    // listed end as exitCancel.
    const std::optional<TfrmPasswordExitType> exit = ExecuteUnlockWindow(noteStore);
    if (!exit)
        return TUnlockExit::exitAlreadyShown;
    switch (*exit) {
    case qx::exitOk:
        return TUnlockExit::exitOk;
    case qx::exitChangeUser:
        return TUnlockExit::exitChangeUser;
    case qx::exitCancel:
        break;
    }
    return TUnlockExit::exitCancel;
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
