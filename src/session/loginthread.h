#pragma once

// One sign-in attempt on a thread of its own, so the window keeps working:
// the provider's sign-in (with a picture check code when it wants one), the
// account's authentication with the note service, and the activation of an
// account that signs in for the first time.

#include "model/models.h"
#include "session/signinclient.h"
#include "sync/userapis.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace qx {

// The attempt was given up (its window closed while it waited).
class ELoginCancelled : public Exception {
public:
    using Exception::Exception;
    const char* className() const noexcept override { return "ELoginCancelled"; }
};

class TLoginThread {
public:
    // The password is handed to the provider once and then dropped.
    TLoginThread(ISignInClientPtr client, QString userName, QString password);
    // Cancels a running attempt and waits for its end.
    ~TLoginThread();
    TLoginThread(const TLoginThread&) = delete;
    TLoginThread& operator=(const TLoginThread&) = delete;

    // Raised on the thread of `context` (the window), never on the worker.
    std::function<void(const QByteArray& picture)> OnInputCheckCode;
    std::function<void()> OnInputECard;
    std::function<void()> OnInputEKey;
    std::function<void()> OnFinished;

    // Starts the attempt; the events go to the thread of context.
    void Start(QObject* context);
    // The code the user typed for the waiting attempt; blank codes are
    // ignored. Any thread.
    void SetCheckCode(const QString& code);
    // Gives the attempt up: a wait for the check code ends at once, and the
    // attempt ends with ELoginCancelled. Any thread.
    void Cancel();
    bool IsFinished() const { return fFinished.load(); }
    // Blocks until the worker has ended (tests, destruction).
    void Wait();
    // Gives the attempt up without waiting for it: no event comes any more,
    // and the attempt frees itself once its last request has returned. The
    // window that closes uses this, so it never waits for the network.
    static void Abandon(std::unique_ptr<TLoginThread> attempt);

    // Valid once finished.
    const TLoginResult& Result() const { return fResult; }
    bool Failed() const { return !fErrorMessage.isEmpty() || fErrorClass.size(); }
    const QString& ErrorMessage() const { return fErrorMessage; }
    const QString& ErrorClass() const { return fErrorClass; }
    bool IsNetworkException() const { return fErrorClass == QLatin1String("ELoginNetworkException"); }
    bool IsCancelled() const { return fErrorClass == QLatin1String("ELoginCancelled"); }
    // This attempt activated a new account.
    bool AccountActivated() const { return fAccountActivated; }

private:
    void Execute();
    int RequestCheckCode(TSignInResponse& response);
    template <typename F>
    void Post(F f);

    ISignInClientPtr fClient;
    QString fUserName;
    QString fPassword;
    struct Relay {
        std::mutex Lock;
        QObject* Target = nullptr;
    };
    QObject* DetachRelay();
    std::shared_ptr<Relay> fRelay = std::make_shared<Relay>();
    bool fDone = false;       // under fLock
    bool fSelfDelete = false; // under fLock
    std::thread fThread;
    std::mutex fLock;
    std::condition_variable fWake;
    QString fCheckCode;
    bool fCancelled = false;
    std::atomic<bool> fFinished{false};
    TLoginResult fResult;
    QString fErrorMessage;
    QString fErrorClass;
    bool fAccountActivated = false;
};

} // namespace qx
