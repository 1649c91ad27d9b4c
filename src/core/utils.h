#pragma once

#include "platform/exceptions.h"

#include <QIODevice>
#include <QJsonArray>
#include <QJsonValue>
#include <QXmlStreamReader>
#include <QLocale>
#include <QString>
#include <QStringList>
#include <cstddef>
#include <memory>

// The MD5 checksum text of notes and lock passwords, MD5Hex, is in cryptography.h.

namespace qx {

// Raised by CheckNotNull for a missing argument.
class ECheckNotNullException : public Exception {
public:
    using Exception::Exception;
    const char* className() const noexcept override { return "ECheckNotNullException"; }
};

namespace detail {
[[noreturn]] void RaiseCheckNotNull(const char* kind, const QString& name);
}

// The argument guard: whether the value is assigned. A missing value raises
// ECheckNotNullException naming the argument; with an empty name it only
// answers false. Plain pointers stand for objects, shared pointers for
// interfaces, as the messages say.
template <typename T>
bool CheckNotNull(const T* value, const QString& name)
{
    if (value)
        return true;
    if (!name.isEmpty())
        detail::RaiseCheckNotNull("CheckNotNull Object Exception ", name);
    return false;
}

inline bool CheckNotNull(std::nullptr_t, const QString& name)
{
    return CheckNotNull(static_cast<const void*>(nullptr), name);
}

template <typename T>
bool CheckNotNull(const std::shared_ptr<T>& value, const QString& name)
{
    if (value)
        return true;
    if (!name.isEmpty())
        detail::RaiseCheckNotNull("CheckNotNull Interface Exception ", name);
    return false;
}

// The text without leading and trailing blanks and control characters (every
// character up to U+0020).
QString Trim(const QString& text);

// Case-insensitive comparison by the collation of the user's locale: below,
// equal to or above zero. The order of names in category trees, tag lists and
// note lists.
int CompareTextLocale(const QString& left, const QString& right);

// --- MIME types and files ---

// The extension of the URL's last segment ("" when it has none), taken from
// the part before the first "?", trimmed: "quexa://attachment/b.PNG?x" gives ".PNG".
QString ExtractUrlFileExt(const QString& url);
// The MIME type of an extension (with its dot): the program's own table
// first, then the desktop's MIME database by extension, else
// "application/octet-stream" (also for an empty extension).
QString GetMimeType(const QString& extension);
QString GetMimeTypeFromUrl(const QString& url);
// Whether the file name ends in .jpg, .png, .jpeg, .bmp or .gif (any case).
bool IsImageFile(const QString& fileName);
// The size in bytes of the first match of the name (which may hold the
// wildcards * and ? in its last part); -1 when nothing matches.
qint64 GetFileSizeByName(const QString& fileName);
// "1KB" below 1024 bytes, else "#.## KB", "#.## MB" or "#.## GB" with at most
// two decimals, no trailing zeros and the locale's decimal separator.
QString FormatFileSize(qint64 size, const QLocale& locale = QLocale::system());

// --- Text ---

// "&", "<", ">" as entities, each blank as "&nbsp;" and each tab as two.
QString EscapeHtml(const QString& text);
// The title generated from a note's plain text: leading blanks and control
// characters skipped, then up to 40 characters of the first line.
QString GetTitleFromText(const QString& text);

// --- JSON ---

// The text of a value: a string as it is, any other value as compact JSON
// ("true", "12", "[1,2]"); empty for a missing value or null.
QString GetJsonText(const QJsonValue& value);
// The text of every item joined with ", ".
QString JoinJsonArray(const QJsonArray& array);
// Item i := names[i] for every name; items past the names stay.
void FillJsonArrayWithNames(QJsonArray& array, const QStringList& names);

// A failure of outside XML: malformed, or carrying a document type
// declaration.
class EXmlError : public Exception {
public:
    using Exception::Exception;
    const char* className() const noexcept override { return "EXmlError"; }
};

// Reads the next token of outside XML. A document type declaration is
// refused (EXmlError) and with it every entity an outside document could
// define or fetch: only the five predefined entities and character
// references remain. A malformed document raises EXmlError too.
QXmlStreamReader::TokenType ReadXmlToken(QXmlStreamReader& reader);
// The text of the attribute when the reader stands on an element that has
// it, else empty.
QString GetAttributeText(const QXmlStreamReader& node, const QString& attributeName);

// --- Shell ---

// Opens the trimmed target with the desktop: http, https and mailto URLs and
// existing local files (an absolute path or a file URL) only; anything else
// is refused and logged. True when it was handed to the desktop.
bool ShellOpen(const QString& target);
// Copies silently, overwriting what is there. The source may hold the
// wildcards * and ? in its last part; its matches (files and whole folders)
// go into the destination folder, which is created when missing. A single
// source goes into the destination when that is an existing folder, else
// becomes it. True when everything was copied; a pattern without matches
// copies nothing and succeeds.
bool CopyFiles(const QString& source, const QString& destination);

// Writes all the bytes to the device, again after a short write: a full disk
// or the file size limit first cuts a write short, and only the next one
// tells why. Raises EWriteError with the system's reason. A file written
// through it should be open unbuffered: Qt commits a buffered file whose
// last write was cut short without saying so.
void WriteAll(QIODevice& device, const char* data, qint64 size);
// Replaces the file with the bytes as a whole: they go into a temporary file
// beside it, renamed into place once all are written, so the old file stays
// when anything fails. Raises EFOpenError or EWriteError with the system's
// reason; the caller names the file in its own words.
void SaveFileWhole(const QString& fileName, const QByteArray& bytes);
// Moves the path, or every match of a pattern in its last part ("*.*" meaning
// every name), to the desktop's trash without asking. True when all went.
bool DeleteToRecycleBin(const QString& path);

// --- Editor style sheets ---

QString FormatFontCss(const QString& fontName, int fontSize);
// The editor's style sheet: with preview the whole page, else the body rule,
// each with the sticky-note or main-editor background.
QString BuildEditorCss(const QString& fontName, int fontSize, bool preview, bool stickyNote);

} // namespace qx
