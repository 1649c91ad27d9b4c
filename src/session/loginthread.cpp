/*
 * Runs one sign-in attempt on a std::thread started by Start, while the window keeps its own loop.
 * Execute calls the client's Login and goes through check-code rounds: RequestCheckCode posts the
 * picture and then blocks on fWake until SetCheckCode or Cancel. It then authenticates the account
 * and activates it if needed, leaving the outcome in fResult or in fErrorClass and fErrorMessage.
 * Events reach the window through Post, which queues lambdas on a relay QObject living on the
 * context's thread. fLock guards the check code, the cancel flag and the fDone/fSelfDelete
 * handshake that lets Abandon leave the thread to delete its own attempt.
 */
#include "loginthread.h"

#include "core/logging.h"
#include "sync/clientstrings.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace qx {

// RequestLoginUser is fixed here from the trimmed name, so Result carries it even when the attempt
// fails.
TLoginThread::TLoginThread(ISignInClientPtr client, QString userName, QString password)
    : fClient(std::move(client))
    , fUserName(std::move(userName))
    , fPassword(std::move(password))
{
    fResult.RequestLoginUser = fUserName.trimmed();
}

// Cancel comes before Wait so that a worker blocked on a check code wakes up and can be joined;
// after the join nothing posts any more.
TLoginThread::~TLoginThread()
{
    Cancel();
    Wait();
    // Possibly called from one of its own events: the relay goes once that has returned.
    if (QObject* relay = DetachRelay())
        relay->deleteLater();
}

// Swaps the target out under the relay's lock. After this, Post queues nothing and each event
// already queued returns without calling its function. It returns null once the relay is detached,
// so the relay is deleted only once.
QObject* TLoginThread::DetachRelay()
{
    std::lock_guard l(fRelay->Lock);
    QObject* target = fRelay->Target;
    fRelay->Target = nullptr;
    return target;
}

// Start must run once, since it assigns fThread. The relay is created here and moved to the
// context's thread, so queued events run there; with a null context it stays on the caller's
// thread.
void TLoginThread::Start(QObject* context)
{
    // The events go through an object of our own on the window's thread:
    // it dies with this attempt, and queued events die with it.
    auto* target = new QObject();
    if (context && context->thread() != target->thread())
        target->moveToThread(context->thread());
    fRelay->Target = target;
    fThread = std::thread([this] {
        Execute();
        // Set before OnFinished is posted, so the handler already sees IsFinished as true.
        fFinished = true;
        Post([this] {
            if (OnFinished)
                OnFinished();
        });
        // Under fLock the worker marks itself done and reads whether Abandon has detached it;
        // after the delete nothing touches this.
        bool selfDelete = false;
        {
            std::lock_guard l(fLock);
            fDone = true;
            selfDelete = fSelfDelete;
        }
        if (selfDelete)
            delete this;
    });
}

// Cancel wakes a waiting worker, and detaching the relay stops its events. The lock decides which
// side deletes the attempt. If the worker is still running, it is detached and marked to delete
// itself on exit. Otherwise, when it has finished or never started, it is deleted here, where the
// destructor's Wait joins a thread that has already ended.
void TLoginThread::Abandon(std::unique_ptr<TLoginThread> attempt)
{
    if (!attempt)
        return;
    attempt->Cancel();
    if (QObject* relay = attempt->DetachRelay())
        relay->deleteLater();
    TLoginThread* t = attempt.release();
    {
        std::lock_guard l(t->fLock);
        if (!t->fDone && t->fThread.joinable()) {
            t->fSelfDelete = true;
            t->fThread.detach();
            return;
        }
    }
    delete t;
}

template <typename F>
void TLoginThread::Post(F f)
{
    // Under the relay's lock the target cannot go away before the event is queued.
    std::lock_guard l(fRelay->Lock);
    if (!fRelay->Target)
        return;
    // The relay is deleted later, not at once (the attempt may end inside one
    // of its own events), so an event queued before the attempt was destroyed
    // or given up would still be delivered and reach a freed attempt. Each
    // event asks when it runs: the relay is detached on this same thread, so
    // an attempt whose relay is still there is alive for the whole event.
    QMetaObject::invokeMethod(
        fRelay->Target,
        [relay = fRelay, f = std::move(f)]() mutable {
            {
                // The target is checked when the event runs, not when it was queued.
                std::lock_guard alive(relay->Lock);
                if (!relay->Target)
                    return;
            }
            // f is called outside the relay's lock: f may destroy or abandon the attempt, and
            // DetachRelay takes that same non-recursive mutex.
            f();
        },
        Qt::QueuedConnection);
}

// A blank code never wakes the worker. A code set before the wait starts is picked up at once by
// the wait's predicate.
void TLoginThread::SetCheckCode(const QString& code)
{
    const QString trimmed = code.trimmed();
    if (trimmed.isEmpty())
        return;
    std::lock_guard l(fLock);
    fCheckCode = trimmed;
    fWake.notify_all();
}

// A wait for the check code throws at once, and Execute checks the flag on each round. A client
// request already running is not interrupted.
void TLoginThread::Cancel()
{
    std::lock_guard l(fLock);
    fCancelled = true;
    fWake.notify_all();
}

void TLoginThread::Wait()
{
    if (fThread.joinable())
        fThread.join();
}

// A failed picture download posts no event, but the worker still waits for a code or Cancel. An
// empty CheckCodeUrl returns -1 without waiting.
int TLoginThread::RequestCheckCode(TSignInResponse& response)
{
    fResult.LoginStep = 1;
    if (response.CheckCodeUrl.isEmpty())
        return -1;
    QByteArray picture;
    if (fClient->DownloadCheckCodePicture(response.CheckCodeUrl, picture)) {
        Post([this, picture] {
            if (OnInputCheckCode)
                OnInputCheckCode(picture);
        });
    }
    QString code;
    {
        std::unique_lock l(fLock);
        fWake.wait(l, [this] { return fCancelled || !fCheckCode.isEmpty(); });
        if (fCancelled)
            throw ELoginCancelled(QStringLiteral("登录已取消。"));
        code = fCheckCode;
        // Cleared so that a later round waits for a fresh code rather than reusing this one.
        fCheckCode.clear();
    }
    const int result = fClient->SubmitCheckCode(code, response);
    if (result != kSignInOk)
        AppLogFormat(LogLevel::Error, QStringLiteral("Login Failed ErrorCode: %d"), result);
    return result;
}

// Cancellation is checked on each kSignInMore round, and any state there other than a check code
// counts as success. A network failure becomes ELoginNetworkException; any other failure takes the
// provider's error text, or a default text when that is empty. An empty token is only logged, and
// authentication still runs.
void TLoginThread::Execute()
{
    try {
        AppLogFormat(LogLevel::Info, QStringLiteral("Logging in... UserName: %s"), fUserName);
        TSignInResponse response;
        int status = fClient->Login(fUserName.trimmed(), fPassword, response);
        // The password is blanked in place, then cleared, as soon as Login has used it.
        fPassword.fill(QLatin1Char(' '));
        fPassword.clear();
        while (status == kSignInMore) {
            {
                std::lock_guard l(fLock);
                if (fCancelled)
                    throw ELoginCancelled(QStringLiteral("登录已取消。"));
            }
            if (response.State == kSignInStateCheckCode)
                status = RequestCheckCode(response);
            else
                status = kSignInOk;
        }
        if (status != kSignInOk) {
            AppLogFormat(LogLevel::Error, QStringLiteral("Login Failed ErrorCode: %d"), status);
            if (status == kSignInNetworkFailure)
                throw ELoginNetworkException(QStringLiteral("网络通信错误，请重试。"));
            throw Exception(response.ErrorText.isEmpty() ? QStringLiteral("登录失败。") : response.ErrorText);
        }
        const QString token = response.AccessToken;
        if (token.isEmpty())
            AppLogFormat(LogLevel::Error, QStringLiteral("Invalid Access Token. Response Code: %d"), status);

        TAuthenticationResult auth;
        TAccountInfo account;
        bool authenticated = false;
        try {
            authenticated = TUserApis::Authenticate(token, auth, account);
        } catch (const std::exception& e) {
            const auto* qe = dynamic_cast<const Exception*>(&e);
            AppLogFormat(LogLevel::Error, QStringLiteral("Authenticate Account Failed. %s"),
                         QString::fromLatin1(qe ? qe->className() : "Exception") + QStringLiteral(": ") +
                             QString::fromUtf8(e.what()));
            throw EAccountAuthenticationException(QStringLiteral("Quexa用户帐号认证失败。"));
        }
        // An unauthenticated account passes only when it is not yet activated and has both a user
        // id and a token, which is the activation path. An authenticated one always passes.
        if (!authenticated && (auth.IsActivated || auth.UserID.isEmpty() || auth.AuthToken.isEmpty())) {
            AppLogFormat(LogLevel::Error, QStringLiteral("Authenticate Account Failed. %s"),
                         QStringLiteral("The account service named no account."));
            throw EAccountAuthenticationException(QStringLiteral("Quexa用户帐号认证失败。"));
        }
        if (!auth.IsActivated) {
            // The activation calls run with the new account's token; on failure the token is
            // reset, so no half-made session keeps it.
            SetCurrentAuthToken(auth.AuthToken);
            try {
                AppLog(LogLevel::Info, QStringLiteral("Activating Account..."));
                TUserApis::ActivateAccount(token, QStringLiteral("用户%1").arg(auth.UserID), QString(), 0);
                TUserApis::GetAccountInfo(account);
            } catch (...) {
                SetCurrentAuthToken(QString());
                throw;
            }
            fAccountActivated = true;
        }
        AppLog(LogLevel::Info, QStringLiteral("Login OK."));
        fResult.AccountInfo = account;
        fResult.AuthorizationToken = auth.AuthToken;
        // The user name is taken from the request, overriding what the account info reported.
        fResult.AccountInfo.UserName = fResult.RequestLoginUser;
        fResult.IsSuccessful = true;
    } catch (const Exception& e) {
        fErrorClass = QString::fromLatin1(e.className());
        fErrorMessage = e.message();
        fResult.IsSuccessful = false;
    } catch (const std::exception& e) {
        fErrorClass = QStringLiteral("Exception");
        fErrorMessage = QString::fromUtf8(e.what());
        fResult.IsSuccessful = false;
    }
}

} // namespace qx
