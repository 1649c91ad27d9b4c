#pragma once

#include "sync/synchost.h"

#include <QString>

#include <exception>
#include <functional>

namespace qx {

// The class name and the message of an exception as the sync reports them.
QString ErrorClassOf(const std::exception& e);
QString ErrorMessageOf(const std::exception& e);
TSyncErrorInfo SyncErrorInfoOf(const std::exception& e);

// Whether a request that failed this way may still have been stored by the
// service: only a connection that never stood carried nothing.
bool MayHaveBeenStored(const std::exception& e);

// Whether a failed task makes the whole sync "not successful": the service
// refused it (a status from 300 to 499 other than 401 and 409), its answer
// was malformed, or its note waits for its category. Transient failures and
// conflicts only ask for another pass.
bool TaskFailureFailsSync(const std::exception& e);

// Runs the requests of one pipeline task: socket errors and HTTP 500/503
// are tried again after the host's retry policy's waits. 401 becomes
// ESyncInvalidAuthToken; any failure once the sync is cancelled becomes
// ESyncCancelled; nothing runs at all once it is cancelled. A service that
// cannot be reached at all ends the whole pass at once.
class TSyncRetryExecutor {
public:
    TSyncRetryExecutor(ISyncProcessorHost& host, const TSyncTaskContext& task) : fHost(host), fTask(task) {}

    // With mayRepeat false, a failure after which the service may have
    // stored the request is not tried again in this sync.
    void Execute(const std::function<void()>& action, bool mayRepeat = true);

private:
    ISyncProcessorHost& fHost;
    const TSyncTaskContext& fTask;
};

} // namespace qx
