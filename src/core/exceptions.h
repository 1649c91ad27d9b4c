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

} // namespace qx
