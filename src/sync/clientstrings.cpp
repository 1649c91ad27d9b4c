/*
 * Holds five process-wide strings in one holder guarded by a read-write lock. Each getter and
 * setter hands ReadLocked or WriteLocked a pointer to its member, so one pair of helpers serves
 * all five. The header builder and the redaction helper read the token through its getter.
 */
#include "clientstrings.h"

#include "core/lockedfields.h"

#include <QReadWriteLock>

namespace qx {

namespace {

struct Strings {
    QReadWriteLock lock;
    QString fileVersion, editorPage, quickEditorPage, userAgent, token;
};

Strings& strings()
{
    // A function-local static is built on first use, and C++ makes that first construction
    // thread-safe.
    static Strings s;
    return s;
}

QString read(QString Strings::*field)
{
    return ReadLocked(strings(), field);
}

void write(QString Strings::*field, const QString& value)
{
    WriteLocked(strings(), field, value);
}

} // namespace

QString ClientFileVersion() { return read(&Strings::fileVersion); }
void SetClientFileVersion(const QString& value) { write(&Strings::fileVersion, value); }
QString EditorPagePath() { return read(&Strings::editorPage); }
void SetEditorPagePath(const QString& value) { write(&Strings::editorPage, value); }
QString QuickEditorPagePath() { return read(&Strings::quickEditorPage); }
void SetQuickEditorPagePath(const QString& value) { write(&Strings::quickEditorPage, value); }
QString ClientUserAgent() { return read(&Strings::userAgent); }
void SetClientUserAgent(const QString& value) { write(&Strings::userAgent, value); }
QString CurrentAuthToken() { return read(&Strings::token); }
void SetCurrentAuthToken(const QString& value) { write(&Strings::token, value); }

QString GetAuthorizationHeader()
{
    // The token is read once, so the empty check and the result see the same value even if another
    // thread sets a new one.
    const QString token = CurrentAuthToken();
    if (token.isEmpty())
        return QString();
    // No space follows the colon: token "abc" gives "Authorization:abc".
    return QStringLiteral("Authorization:") + token;
}

QString WithoutSecrets(const QString& text)
{
    // Surrounding whitespace is dropped before the size check, so " ab " counts as 2 characters
    // and the text comes back unchanged.
    const QString token = CurrentAuthToken().trimmed();
    // Too short to tell apart from ordinary words.
    if (token.size() < 4 || !text.contains(token))
        return text;
    QString out = text;
    // Every occurrence becomes six asterisks, whatever the token's length.
    out.replace(token, QStringLiteral("******"));
    return out;
}

} // namespace qx
