#pragma once

#include "platform/exceptions.h"
#include "model/accountinfo.h"

#include <QString>
#include <cstdint>
#include <memory>

namespace qx {

class THttpSession;

struct TAuthenticationResult {
    QString UserID;
    QString AuthToken;
    bool IsActivated = false;
};

// Filled by the sign-in thread.
struct TLoginResult {
    bool IsSuccessful = false;
    TAccountInfo AccountInfo;
    QString AuthorizationToken;
    bool RememberLogin = false;
    bool AutoLogin = false;
    bool IsNetworkException = false;
    int LoginStep = 0;
    QString RequestLoginUser;
    QString CheckCode;
};

// The sign-in failed for network reasons.
class ELoginNetworkException : public Exception {
public:
    using Exception::Exception;
    const char* className() const noexcept override { return "ELoginNetworkException"; }
};

// A session for the account interface: no progress monitor, the client's
// User-Agent and the Authorization line of the current token.
std::unique_ptr<THttpSession> CreateApiSession();

// The client of the account interface. Every call makes and frees its own
// session; transport failures and statuses of 400 and above reach the caller
// as the HTTP client's exceptions.
class TUserApis {
public:
    // Signs in with a token. False when the answer is not an object, the
    // account is not activated, or the answer names no user.
    static bool Authenticate(const QString& token, TAuthenticationResult& result, TAccountInfo& account);
    // Activates a new account; the request carries the current token (the
    // access token argument is not used).
    static void ActivateAccount(const QString& accessToken, const QString& nickName, const QString& source,
                                std::int64_t inviterID);
    // Account data and quotas. An answer that is not an object raises.
    static bool GetAccountInfo(TAccountInfo& account);
};

} // namespace qx
