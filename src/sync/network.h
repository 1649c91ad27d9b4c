#pragma once

#include "platform/exceptions.h"
#include "core/terminatable.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <cstdint>
#include <memory>

namespace qx {

// ITerminatable, a cancellable operation, is declared in the core library:
// the note store keeps the transfers in progress.

// Receives the progress of one transfer. The events run on the thread that
// runs the request; Terminate may come from any thread.
class IProgressMonitor : public ITerminatable {
public:
    virtual void BeginWork(std::int64_t total) = 0;
    virtual void Worked(std::int64_t done) = 0;
    virtual void EndWork() = 0;
};

using IProgressMonitorPtr = std::shared_ptr<IProgressMonitor>;

// An answer that arrived whole but is not what the request expects: a page
// of a captive portal or a proxy instead of JSON, an empty body, an object
// without the members the call needs, a number out of range. The request
// failed; nothing of it may be taken as done.
class EMalformedAnswer : public Exception {
public:
    using Exception::Exception;
    const char* className() const noexcept override { return "EMalformedAnswer"; }
};

// A new empty JSON object.
QJsonObject NewJsonObject();

// Parses an answer of the note service. When the text does not parse it is
// read once more without the characters of code 32 or below that stand
// between the tokens; inside string values nothing is dropped (raw control
// characters there are kept as escapes), so note content survives intact.
// Returns an object or an array, or an undefined value when both reads fail.
QJsonValue ParseJson(const QString& text);

// The strict read of ParseJson straight from UTF-8 bytes; undefined where
// ParseJson would have to go on to its lenient read (or the bytes are no
// UTF-8), which is then the caller's to make on the decoded text.
QJsonValue ParseStrictJsonUtf8(const QByteArray& bytes);

// Member readers of the answers: a missing member or JSON null reads as the
// empty string, false or 0. Numbers given as text and texts given as
// numbers are taken as they read. A whole number outside the 64-bit range
// raises EMalformedAnswer (it would name another item or size).
QString JsonString(const QJsonObject& o, const QString& name);
bool JsonBool(const QJsonObject& o, const QString& name);
std::int64_t JsonInt64(const QJsonObject& o, const QString& name);

// Compact UTF-8 text of an object.
QByteArray JsonToUtf8(const QJsonObject& o);

} // namespace qx
