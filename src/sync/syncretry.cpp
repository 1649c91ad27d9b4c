#include "syncretry.h"

#include "core/format.h"
#include "core/logging.h"
#include "sync/blockingcollection.h"
#include "sync/clientstrings.h"
#include "sync/httpsession.h"
#include "sync/syncexceptions.h"

namespace qx {

QString ErrorClassOf(const std::exception& e)
{
    if (const auto* qe = dynamic_cast<const Exception*>(&e))
        return QString::fromLatin1(qe->className());
    return QStringLiteral("Exception");
}

QString ErrorMessageOf(const std::exception& e)
{
    if (const auto* qe = dynamic_cast<const Exception*>(&e))
        return qe->message();
    return QString::fromUtf8(e.what());
}

TSyncErrorInfo SyncErrorInfoOf(const std::exception& e)
{
    TSyncErrorInfo info;
    info.ErrorClass = ErrorClassOf(e);
    info.ErrorMessage = ErrorMessageOf(e);
    info.IsFatal = dynamic_cast<const ESyncFatalError*>(&e) != nullptr;
    info.IsCancelled = dynamic_cast<const ESyncCancelled*>(&e) != nullptr;
    return info;
}


bool MayHaveBeenStored(const std::exception& e)
{
    if (dynamic_cast<const EMalformedAnswer*>(&e) || dynamic_cast<const EHttpCancelled*>(&e))
        return true;
    if (const auto* se = dynamic_cast<const EHttpSocketError*>(&e)) {
        // Only a connection that never stood carried nothing. The error told
        // can be that of curl's own second try, on a fresh connection after
        // the reused one died: the first may have reached the service.
        if (se->RequestMayHaveLeft())
            return true;
        switch (se->LastError()) {
        case 5: // the proxy's name did not resolve
        case 6: // the host's name did not resolve
        case 7: // no connection
            return false;
        default:
            return true;
        }
    }
    return false;
}

namespace {

// The service cannot be reached at all: no connection stood (refused, a
// name that did not resolve) or nothing came in time. Trying each item again
// after a wait would only stretch the pass out over minutes.
bool ServiceUnreachableError(const std::exception& e)
{
    const auto* se = dynamic_cast<const EHttpSocketError*>(&e);
    if (!se)
        return false;
    switch (se->LastError()) {
    case 5: // the proxy's name did not resolve
    case 6: // the host's name did not resolve
    case 7: // no connection
    case 28: // timed out
        return true;
    default:
        return false;
    }
}

} // namespace

bool TaskFailureFailsSync(const std::exception& e)
{
    if (dynamic_cast<const EMalformedAnswer*>(&e) || dynamic_cast<const ESyncWaitingForCategory*>(&e)
        || dynamic_cast<const ESyncLocalDataError*>(&e))
        return true;
    // The service refused the task: it will refuse it again, and the user
    // must hear that something did not sync. A 409 is met as a conflict by
    // the next sync, a 401 stops the sync by itself.
    if (const auto* pe = dynamic_cast<const EHttpProtocolException*>(&e)) {
        const int status = pe->ErrorCode();
        return status >= 300 && status < 500 && status != 401 && status != 409;
    }
    return false;
}

void TSyncRetryExecutor::Execute(const std::function<void()>& action, bool mayRepeat)
{
    const TSyncRetryPolicy& policy = fHost.RetryPolicy();
    std::size_t attempt = 0;
    for (;;) {
        // Once the sync is stopped nothing more goes out.
        if (fTask.IsCancelled())
            throw ESyncCancelled();
        try {
            action();
            return;
        } catch (const ESyncFatalError&) {
            throw;
        } catch (const std::exception& e) {
            QString text = ErrorMessageOf(e);
            int status = 0;
            if (const auto* pe = dynamic_cast<const EHttpProtocolException*>(&e)) {
                status = pe->ErrorCode();
                text += Format(QStringLiteral("\r\nError Code: %d, Error Message: %s"), status, pe->ErrorMessage());
            }
            SyncLogger().Error(WithoutSecrets(text));
            if (status == 401)
                throw ESyncInvalidAuthToken();
            if (fTask.IsCancelled())
                throw ESyncCancelled();
            if (ServiceUnreachableError(e)) {
                fHost.ServiceUnreachable(SyncErrorInfoOf(e));
                throw;
            }
            const bool transient = dynamic_cast<const EHttpSocketError*>(&e) != nullptr || status == 500 || status == 503;
            if (!transient || attempt >= policy.WaitsMs.size() || (!mayRepeat && MayHaveBeenStored(e)))
                throw;
            const int wait = policy.WaitsMs[attempt];
            ++attempt;
            if (policy.Wait)
                policy.Wait(wait, fTask.CancellationToken());
            else if (wait > 0)
                SleepUnlessStopped(std::chrono::milliseconds(wait), fTask.CancellationToken());
        }
    }
}

} // namespace qx
