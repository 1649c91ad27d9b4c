#include "syncretry.h"

#include "core/format.h"
#include "core/logging.h"
#include "sync/blockingcollection.h"
#include "sync/clientstrings.h"
#include "sync/httpsession.h"
#include "sync/syncexceptions.h"

#include <QLocale>
#include <QTimeZone>

#include <algorithm>
#include <climits>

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

// The service is there but cannot take the request now: failing inside,
// overloaded, in maintenance, behind a gateway whose upstream is down, or
// limiting this client's rate. Other 5xx (not implemented, wrong version)
// would answer the same to every try.
bool ServiceBusyStatus(int status)
{
    return status == 500 || status == 502 || status == 503 || status == 504 || status == 429;
}

// The longest wait a busy answer may ask for within a pass; a longer one
// ends the pass, and a later pass tries again.
constexpr std::int64_t LongestBusyWaitMs = 5000;

} // namespace

std::int64_t RetryAfterMs(const QByteArray& value, const QDateTime& nowUtc)
{
    const QByteArray text = value.trimmed();
    if (text.isEmpty())
        return -1;
    bool isNumber = false;
    const qlonglong seconds = text.toLongLong(&isNumber);
    if (isNumber)
        return seconds < 0 ? -1 : std::min<qlonglong>(seconds, 365LL * 24 * 3600) * 1000;
    // An HTTP date in its one form a sender may use.
    QDateTime at = QLocale::c().toDateTime(QString::fromLatin1(text), QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'"));
    if (!at.isValid())
        return -1;
    at.setTimeZone(QTimeZone::utc());
    return std::max<std::int64_t>(0, nowUtc.msecsTo(at));
}

bool TaskFailureFailsSync(const std::exception& e)
{
    if (dynamic_cast<const EMalformedAnswer*>(&e) || dynamic_cast<const ESyncWaitingForCategory*>(&e)
        || dynamic_cast<const ESyncLocalDataError*>(&e))
        return true;
    // The service refused the task: it will refuse it again, and the user
    // must hear that something did not sync. A 409 is met as a conflict by
    // the next sync, a 401 stops the sync by itself, a 429 (too many
    // requests) passes like a busy service's 5xx.
    if (const auto* pe = dynamic_cast<const EHttpProtocolException*>(&e)) {
        const int status = pe->ErrorCode();
        return status >= 300 && status < 500 && status != 401 && status != 409 && status != 429;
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
            fHost.ServiceAnswered();
            return;
        } catch (const ESyncFatalError&) {
            throw;
        } catch (const std::exception& e) {
            QString text = ErrorMessageOf(e);
            int status = 0;
            const auto* pe = dynamic_cast<const EHttpProtocolException*>(&e);
            if (pe) {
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
            const bool busy = ServiceBusyStatus(status);
            std::int64_t retryAfter = -1;
            if (pe && !busy)
                fHost.ServiceAnswered();
            if (busy) {
                retryAfter = RetryAfterMs(pe->RetryAfter(), QDateTime::currentDateTimeUtc());
                // Each item trying four times with waits kept a pass against
                // a busy service going for minutes. Once the busy answers in
                // a row are more than one request may get, and not only this
                // request's own (an item the service always fails on must
                // not stop the others), the pass ends; so it does when the
                // service asks for a longer wait than a pass should stand
                // still for.
                const std::size_t run = static_cast<std::size_t>(fHost.ServiceBusyAnswer());
                if (retryAfter > LongestBusyWaitMs || (run > attempt + 1 && run > policy.WaitsMs.size())) {
                    fHost.ServiceBusy(static_cast<int>(std::min<std::int64_t>(retryAfter, INT_MAX)));
                    throw;
                }
            }
            const bool transient = dynamic_cast<const EHttpSocketError*>(&e) != nullptr || busy;
            if (!transient || attempt >= policy.WaitsMs.size() || (!mayRepeat && MayHaveBeenStored(e)))
                throw;
            const int wait = retryAfter >= 0 ? static_cast<int>(retryAfter) : policy.WaitsMs[attempt];
            ++attempt;
            if (policy.Wait)
                policy.Wait(wait, fTask.CancellationToken());
            else if (wait > 0)
                SleepUnlessStopped(std::chrono::milliseconds(wait), fTask.CancellationToken());
        }
    }
}

} // namespace qx
