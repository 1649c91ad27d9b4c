#pragma once

#include <QByteArray>
#include <QString>
#include <exception>

namespace qx {

// Base of every failure the system raises itself. The message is the
// user-facing or log text as the system words it (Chinese where the system
// shows it to the user).
class Exception : public std::exception {
public:
    explicit Exception(QString message) : m_message(std::move(message)), m_utf8(m_message.toUtf8()) {}
    const QString& message() const noexcept { return m_message; }
    const char* what() const noexcept override { return m_utf8.constData(); }
    // The class name as the log shows it.
    virtual const char* className() const noexcept { return "Exception"; }

private:
    QString m_message;
    QByteArray m_utf8;
};

// The general invalid-operation failure of model operations.
class EInvalidOperation : public Exception {
public:
    using Exception::Exception;
    const char* className() const noexcept override { return "EInvalidOperation"; }
};

class EArgumentException : public Exception {
public:
    using Exception::Exception;
    const char* className() const noexcept override { return "EArgumentException"; }
};

// A negative count, an index or a slice outside a buffer. The message is
// "EArgumentOutOfRangeException: " followed by the argument's name.
class EArgumentOutOfRangeException : public EArgumentException {
public:
    explicit EArgumentOutOfRangeException(const QString& argumentName)
        : EArgumentException(QStringLiteral("EArgumentOutOfRangeException: ") + argumentName) {}
    const char* className() const noexcept override { return "EArgumentOutOfRangeException"; }
};

// A required object (a stream) that was not given. The message is
// "EArgumentNullException: " followed by the argument's name.
class EArgumentNullException : public EArgumentException {
public:
    explicit EArgumentNullException(const QString& argumentName)
        : EArgumentException(QStringLiteral("EArgumentNullException: ") + argumentName) {}
    const char* className() const noexcept override { return "EArgumentNullException"; }
};

// Stream and file failures: a file that cannot be opened or created, a read
// that ends before the expected byte count, a write the disk refused.
class EStreamError : public Exception {
public:
    using Exception::Exception;
    const char* className() const noexcept override { return "EStreamError"; }
};

class EReadError : public EStreamError {
public:
    using EStreamError::EStreamError;
    const char* className() const noexcept override { return "EReadError"; }
};

class EWriteError : public EStreamError {
public:
    using EStreamError::EStreamError;
    const char* className() const noexcept override { return "EWriteError"; }
};

class EFOpenError : public EStreamError {
public:
    using EStreamError::EStreamError;
    const char* className() const noexcept override { return "EFOpenError"; }
};

// Memory for data the system was asked to hold could not be had (a huge note
// body, say). Raised in place of the standard library's bad_alloc wherever
// outside input decides the size.
class EOutOfMemory : public Exception {
public:
    using Exception::Exception;
    const char* className() const noexcept override { return "EOutOfMemory"; }
};

} // namespace qx
