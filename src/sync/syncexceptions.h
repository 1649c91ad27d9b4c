#pragma once

#include "platform/exceptions.h"

namespace qx {

// Failures of a sync. A fatal one stops the whole sync; any other fails one
// task and leaves its item for the next sync.
class ESyncException : public Exception {
public:
    using Exception::Exception;
    const char* className() const noexcept override { return "ESyncException"; }
};

// A note whose category is not on the server yet waits for it; the note
// stays marked and goes out with a later sync.
class ESyncWaitingForCategory : public ESyncException {
public:
    using ESyncException::ESyncException;
    const char* className() const noexcept override { return "ESyncWaitingForCategory"; }
};

// An item whose local data cannot be read (its file is gone or damaged): it
// is not sent, since the service would keep an empty or partial copy, and it
// stays marked until the file is whole again or the user replaces it.
class ESyncLocalDataError : public ESyncException {
public:
    using ESyncException::ESyncException;
    const char* className() const noexcept override { return "ESyncLocalDataError"; }
};

class ESyncFatalError : public ESyncException {
public:
    using ESyncException::ESyncException;
    const char* className() const noexcept override { return "ESyncFatalError"; }
};

class ESyncCancelled : public ESyncFatalError {
public:
    ESyncCancelled() : ESyncFatalError(QStringLiteral("同步已取消。")) {}
    const char* className() const noexcept override { return "ESyncCancelled"; }
};

// Raised for HTTP status 401: the account's token is no longer accepted.
class ESyncInvalidAuthToken : public ESyncFatalError {
public:
    ESyncInvalidAuthToken() : ESyncFatalError(QStringLiteral("您的登录信息已无效，请重新登录。")) {}
    const char* className() const noexcept override { return "ESyncInvalidAuthToken"; }
};

} // namespace qx
