#pragma once

// The session's windows and main controller as the program provides them:
// the sign-in window, the local unlock window, and the shell's controllers.

#include "app/clientshell.h"
#include "session/sessionhost.h"

#include <memory>

namespace qx {
class TUserStore;
}

namespace qx::app {

class TfrmLogin;

class TAppSessionHost : public ISessionHost {
public:
    TAppSessionHost(IClientShell* shell, TUserStore* userStore);
    ~TAppSessionHost() override;

    TLoginResult ExecuteLoginForm() override;
    TUnlockExit ExecuteUnlockForm(TNoteStore& noteStore) override;
    void InitializeSyncManager(TSyncAgentBase* syncAgent) override;
    void InitializeData() override;
    void ReleaseData() override;
    void ChangeUser() override;
    void UpdateHotKeys() override;

    // The sign-in window, made on first use.
    TfrmLogin& LoginForm();

private:
    IClientShell* fShell;
    TUserStore* fUserStore;
    std::unique_ptr<TfrmLogin> fLoginForm;
};

} // namespace qx::app
