/*
 * Gathers small helpers used across the system: ASCII-style trimming and locale comparison,
 * extension-to-MIME lookup, file size, copy and trash operations, HTML and title text, guarded XML
 * token reading, JSON-to-text rendering, opening targets on the desktop, whole-file saving and
 * editor CSS. Functions that take a file name first pass it through Expand, which turns a plain
 * path or a wildcard in the last segment into sorted absolute paths. Its `pattern` flag lets
 * callers tell a missing file from a pattern with no matches. Write failures throw (EWriteError,
 * EFOpenError), while copying and trashing return false and still try the remaining entries.
 */
#include "utils.h"

#include "format.h"
#include "logging.h"
#include "platform/fsutil.h"
#include "platform/shell.h"

#include <QCollator>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMimeDatabase>
#include <QSaveFile>
#include <QStandardPaths>
#include <QUrl>

#include <optional>
#include <unistd.h>

namespace qx {

namespace detail {
void RaiseCheckNotNull(const char* kind, const QString& name)
{
    // The message is the kind prefix followed directly by the name; no separator is added here.
    throw ECheckNotNullException(QLatin1String(kind) + name);
}
} // namespace detail

QString Trim(const QString& text)
{
    // Every code unit at or below 0x20 (controls and space) counts as blank, and non-ASCII spaces
    // such as U+00A0 are kept; "\t a\n" gives "a".
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text.at(begin).unicode() <= 0x20)
        ++begin;
    while (end > begin && text.at(end - 1).unicode() <= 0x20)
        --end;
    return text.mid(begin, end - begin);
}

int CompareTextLocale(const QString& left, const QString& right)
{
    // A collator is costly to make and not safe to share between threads.
    thread_local QCollator collator = [] {
        QCollator c(QLocale::system());
        // Case is ignored, so two names that differ only in case compare as equal under the system
        // locale.
        c.setCaseSensitivity(Qt::CaseInsensitive);
        return c;
    }();
    return collator.compare(left, right);
}

// --- MIME types and files ---

namespace {

// The answer for an empty, unknown or unmatched extension.
const QString kOctetStream = QStringLiteral("application/octet-stream");

struct MimeEntry {
    QLatin1String extension;
    QLatin1String type;
};

// Checked before the desktop database, so these extensions map the same way on every machine; the
// keys are lower case with their dot, which matches the lowered key in GetMimeType.
const MimeEntry kMimeTable[] = {
    {QLatin1String(".png"), QLatin1String("image/png")},   {QLatin1String(".bmp"), QLatin1String("image/bmp")},
    {QLatin1String(".gif"), QLatin1String("image/gif")},   {QLatin1String(".jpg"), QLatin1String("image/jpeg")},
    {QLatin1String(".jpeg"), QLatin1String("image/jpeg")}, {QLatin1String(".txt"), QLatin1String("text/plain")},
    {QLatin1String(".htm"), QLatin1String("text/html")},   {QLatin1String(".html"), QLatin1String("text/html")},
    {QLatin1String(".xml"), QLatin1String("text/xml")},    {QLatin1String(".css"), QLatin1String("text/css")},
};

// IsImageFile compares these case-insensitively, so ".PNG" also counts as an image.
const QLatin1String kImageExtensions[] = {QLatin1String(".jpg"), QLatin1String(".png"), QLatin1String(".jpeg"),
                                          QLatin1String(".bmp"), QLatin1String(".gif")};

// The extension of the last segment: from the last "." when no "/" or "\"
// comes after it.
QString LastSegmentExtension(QStringView part)
{
    // Scans backward, so "dir/x.tar.gz" gives ".gz", "a.b/c" gives nothing because "/" comes
    // before any dot, and ".bashrc" gives ".bashrc".
    for (qsizetype i = part.size() - 1; i >= 0; --i) {
        const QChar c = part.at(i);
        if (c == u'.')
            return part.mid(i).toString();
        if (c == u'/' || c == u'\\')
            break;
    }
    return {};
}

bool HasWildcard(const QString& name)
{
    return name.contains(QLatin1Char('*')) || name.contains(QLatin1Char('?'));
}

bool PathExists(const QFileInfo& info)
{
    // A symlink whose target is missing reports exists() as false, yet it is still a name on disk.
    return info.exists() || info.isSymLink();
}

// The paths a name or pattern stands for, sorted by name: the matches of a
// wildcard in the last part, or the path itself when it exists. Empty when
// nothing matches. `pattern` tells which of the two it was.
QStringList Expand(const QString& path, bool* pattern = nullptr)
{
    const QFileInfo info(path);
    const QString name = info.fileName();
    // Only the file-name part is tested, so a "*" in a folder part is taken literally.
    const bool wild = HasWildcard(name);
    if (pattern)
        *pattern = wild;
    if (!wild)
        return PathExists(info) ? QStringList{info.absoluteFilePath()} : QStringList{};
    QDir dir = info.absoluteDir();
    // "*.*" means every name, also one without a dot.
    const QString filter = name == QLatin1String("*.*") ? QStringLiteral("*") : name;
    QStringList result;
    // Hidden and system entries are included and "." and ".." are left out; the list comes sorted
    // by name.
    const QStringList names = dir.entryList({filter}, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                            QDir::Name);
    for (const QString& n : names)
        result.append(dir.absoluteFilePath(n));
    return result;
}

} // namespace

QString ExtractUrlFileExt(const QString& url)
{
    const qsizetype query = url.indexOf(QLatin1Char('?'));
    const QStringView part = query >= 0 ? QStringView(url).left(query) : QStringView(url);
    return Trim(LastSegmentExtension(part));
}

QString GetMimeType(const QString& extension)
{
    // The table key is trimmed and lowered, so " .PNG " finds image/png; the fallback below tests
    // `extension` as given, so a leading blank there fails its leading-dot test.
    const QString key = Trim(extension).toLower();
    if (key.isEmpty())
        return kOctetStream;
    for (const MimeEntry& e : kMimeTable) {
        if (key == e.extension)
            return e.type;
    }
    // The desktop's MIME database by extension stands in for the system's
    // own table of content types.
    if (extension.startsWith(QLatin1Char('.')) && !extension.contains(QLatin1Char('/')) &&
        !extension.contains(QLatin1Char('\\'))) {
        static const QMimeDatabase db;
        // A base name is put in front so the match rests on the extension alone; isDefault rules
        // out the generic type the database returns for unknown extensions.
        const QMimeType type = db.mimeTypeForFile(QStringLiteral("file") + extension, QMimeDatabase::MatchExtension);
        if (type.isValid() && !type.isDefault())
            return type.name();
    }
    return kOctetStream;
}

QString GetMimeTypeFromUrl(const QString& url)
{
    return GetMimeType(ExtractUrlFileExt(url));
}

bool IsImageFile(const QString& fileName)
{
    const QString ext = LastSegmentExtension(fileName);
    for (QLatin1String e : kImageExtensions) {
        if (ext.compare(e, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

qint64 GetFileSizeByName(const QString& fileName)
{
    if (fileName.isEmpty())
        return -1;
    // For a pattern, the size is that of the first match by name; an empty name or no match gives
    // -1.
    const QStringList matches = Expand(fileName);
    if (matches.isEmpty())
        return -1;
    const QFileInfo info(matches.first());
    // A folder has no size of its own.
    return info.isDir() ? 0 : info.size();
}

QString FormatFileSize(qint64 size, const QLocale& locale)
{
    constexpr qint64 kKB = 1024;
    constexpr qint64 kMB = kKB * 1024;
    constexpr qint64 kGB = kMB * 1024;
    // Every size below 1024, including 0 and negatives, reads "1KB", with no space, unlike the
    // other units.
    if (size < kKB)
        return QStringLiteral("1KB");
    // Worked example: 1536 is below kMB, so it becomes 1.5 "KB", printed "1.50", trimmed to "1.5",
    // giving "1.5 KB"; 2048 prints "2.00", trims to "2." and then "2", giving "2 KB".
    const auto [value, unit] = size >= kGB   ? std::pair{double(size) / kGB, QStringLiteral(" GB")}
                               : size >= kMB ? std::pair{double(size) / kMB, QStringLiteral(" MB")}
                                             : std::pair{double(size) / kKB, QStringLiteral(" KB")};
    // Digits as always; only the decimal separator is the user's.
    QString number = QString::number(value, 'f', 2);
    while (number.endsWith(QLatin1Char('0')))
        number.chop(1);
    if (number.endsWith(QLatin1Char('.')))
        number.chop(1);
    number.replace(QLatin1Char('.'), locale.decimalPoint());
    return number + unit;
}

// --- Text ---

QString EscapeHtml(const QString& text)
{
    // '&' is replaced first so the ampersands of the entities added below are not escaped again.
    QString s = text;
    s.replace(QLatin1Char('&'), QLatin1String("&amp;"));
    s.replace(QLatin1Char('<'), QLatin1String("&lt;"));
    s.replace(QLatin1Char('>'), QLatin1String("&gt;"));
    // Each space becomes &nbsp; so runs of spaces survive HTML's whitespace collapsing; a tab
    // becomes two of them.
    s.replace(QLatin1Char(' '), QLatin1String("&nbsp;"));
    s.replace(QLatin1Char('\t'), QLatin1String("&nbsp;&nbsp;"));
    return s;
}

QString GetTitleFromText(const QString& text)
{
    // Leading blanks and controls are skipped, then up to 40 UTF-16 units are taken, stopping at
    // the first control character; "  Hello\nworld" gives "Hello".
    constexpr qsizetype kMaxTitle = 40;
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && text.at(i).unicode() <= 0x20)
        ++i;
    const qsizetype begin = i;
    while (i < n && i - begin < kMaxTitle && text.at(i).unicode() >= 0x20)
        ++i;
    // Never end inside a surrogate pair: half a character is not text.
    if (i - begin == kMaxTitle && i < n && text.at(i - 1).isHighSurrogate() && text.at(i).isLowSurrogate())
        --i;
    return text.mid(begin, i - begin);
}

// --- JSON ---

QXmlStreamReader::TokenType ReadXmlToken(QXmlStreamReader& reader)
{
    // A premature end is returned as Invalid rather than thrown, so running out of input reaches
    // the caller as a token; any other error throws with its line.
    const QXmlStreamReader::TokenType token = reader.readNext();
    if (token == QXmlStreamReader::DTD)
        throw EXmlError(QStringLiteral("XML with a document type declaration is not accepted."));
    if (token == QXmlStreamReader::EntityReference)
        throw EXmlError(Format(QStringLiteral("XML refers to the unknown entity \"%s\"."), reader.name().toString()));
    if (token == QXmlStreamReader::Invalid && reader.error() != QXmlStreamReader::PrematureEndOfDocumentError)
        throw EXmlError(Format(QStringLiteral("XML error at line %d: %s"), reader.lineNumber(), reader.errorString()));
    return token;
}

QString GetAttributeText(const QXmlStreamReader& node, const QString& attributeName)
{
    // Attributes exist only on a start element; any other token, or a missing attribute, gives an
    // empty string.
    if (node.tokenType() != QXmlStreamReader::StartElement)
        return QString();
    return node.attributes().value(attributeName).toString();
}

QString GetJsonText(const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        return {};
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Object:
        // Objects and arrays come back as compact JSON text, not as a readable list.
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    case QJsonValue::Array:
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Bool:
    case QJsonValue::Double: {
        // Scalars are written as one-item arrays and unwrapped, so numbers keep
        // JSON's own locale-free form.
        const QByteArray json = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
        // The brackets are cut off: true becomes "[true]" and then "true", and 1.5 becomes "[1.5]"
        // and then "1.5".
        return QString::fromUtf8(json.mid(1, json.size() - 2));
    }
    }
    return {};
}

QString JoinJsonArray(const QJsonArray& array)
{
    QStringList parts;
    parts.reserve(array.size());
    for (const QJsonValue& v : array)
        parts.append(GetJsonText(v));
    // Null items add empty parts, so ["a", null, 2] gives "a, , 2".
    return parts.join(QStringLiteral(", "));
}

void FillJsonArrayWithNames(QJsonArray& array, const QStringList& names)
{
    // Existing items are overwritten in order and the rest appended; items past names.size() stay
    // as they were.
    for (qsizetype i = 0; i < names.size(); ++i) {
        if (i < array.size())
            array.replace(i, names.at(i));
        else
            array.append(names.at(i));
    }
}

// --- Shell ---

bool ShellOpen(const QString& target)
{
    // Only an existing absolute path, an http, https or mailto URL, or a file URL of an existing
    // file is handed on; anything else is logged and refused.
    const QString t = Trim(target);
    if (t.isEmpty())
        return false;
    std::optional<QString> url;
    if (t.startsWith(QLatin1Char('/'))) {
        if (QFileInfo::exists(t))
            url = QUrl::fromLocalFile(t).toString(QUrl::FullyEncoded);
    } else {
        // StrictMode leaves malformed input invalid instead of repairing it, so it falls through
        // to the refusal.
        const QUrl u(t, QUrl::StrictMode);
        const QString scheme = u.scheme().toLower();
        if (u.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https") ||
                            scheme == QLatin1String("mailto"))) {
            url = u.toString(QUrl::FullyEncoded);
        } else if (u.isValid() && u.isLocalFile() && QFileInfo::exists(u.toLocalFile())) {
            url = QUrl::fromLocalFile(u.toLocalFile()).toString(QUrl::FullyEncoded);
        }
    }
    if (!url) {
        AppLogFormat(LogLevel::Warn, QStringLiteral("Not opened: %s"), t);
        return false;
    }
    if (!platform::OpenWithDesktop(*url)) {
        AppLogFormat(LogLevel::Warn, QStringLiteral("The desktop could not open %s"), *url);
        return false;
    }
    return true;
}

namespace {

bool IsSameOrInside(const QString& path, const QString& folder)
{
    // The folder is resolved with symlinks followed; a folder that does not exist has no canonical
    // path, and the answer is false.
    const QString p = QFileInfo(path).absoluteFilePath();
    const QString f = QFileInfo(folder).canonicalFilePath();
    if (f.isEmpty())
        return false;
    // The destination may not exist yet: resolve its nearest existing parent.
    QString existing = p;
    QString rest;
    // Climbs to the nearest existing parent: for "/a/b/new/x" with only "/a/b" existing, rest
    // becomes "/new/x" and is appended to the canonical "/a/b".
    while (!QFileInfo::exists(existing) && existing != QLatin1String("/")) {
        const QFileInfo info(existing);
        rest = QLatin1Char('/') + info.fileName() + rest;
        existing = info.absolutePath();
    }
    const QString resolved = QDir::cleanPath(QFileInfo(existing).canonicalFilePath() + rest);
    // The "/" after the folder keeps "/data2" from counting as inside "/data".
    return resolved == f || resolved.startsWith(f + QLatin1Char('/'));
}

bool CopyLink(const QString& source, const QString& target)
{
    const QByteArray from = QFile::encodeName(source);
    // readlink writes no terminator and returns the length; a result that fills the buffer may be
    // cut short, so it is refused.
    QByteArray linkTarget(4096, '\0');
    const ssize_t n = ::readlink(from.constData(), linkTarget.data(), linkTarget.size());
    if (n < 0 || n >= linkTarget.size())
        return false;
    linkTarget.truncate(n);
    // The link is recreated with its target text unchanged, so a relative link stays relative; the
    // old name is removed first because symlink fails on an existing name.
    QFile::remove(target);
    return ::symlink(linkTarget.constData(), QFile::encodeName(target).constData()) == 0;
}

bool CopyFile(const QString& source, const QString& target)
{
    if (QFileInfo(target).isDir())
        return false;
    // An existing file at the target is removed first, because QFile::copy does not overwrite; a
    // folder at the target is refused above.
    if (PathExists(QFileInfo(target)) && !QFile::remove(target))
        return false;
    return QFile::copy(source, target);
}

bool CopyEntry(const QString& source, const QString& target)
{
    const QFileInfo info(source);
    if (info.isSymLink())
        return CopyLink(source, target);
    if (!info.isDir())
        return CopyFile(source, target);
    // Copying a folder into itself or into its own subfolder would keep recursing into the growing
    // copy.
    if (IsSameOrInside(target, source))
        return false; // a folder cannot hold a copy of itself
    if (!platform::MakePrivatePath(target))
        return false;
    bool ok = true;
    const QStringList names =
        QDir(source).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& name : names)
        ok = CopyEntry(source + QLatin1Char('/') + name, target + QLatin1Char('/') + name) && ok;
    return ok;
}

} // namespace

void WriteAll(QIODevice& device, const char* data, qint64 size)
{
    while (size > 0) {
        // Partial writes are resumed from where they stopped; zero or a negative count is taken as
        // failure.
        const qint64 written = device.write(data, size);
        if (written <= 0)
            throw EWriteError(device.errorString());
        data += written;
        size -= written;
    }
}

void SaveFileWhole(const QString& fileName, const QByteArray& bytes)
{
    // QSaveFile writes to a temporary file and renames it on commit, so readers see either the old
    // file or the whole new one.
    QSaveFile file(fileName);
    // Unbuffered, so that WriteAll sees a short write: a buffered file
    // whose last write the disk cut short would still commit.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        throw EFOpenError(file.errorString());
    // Not committed, the temporary file goes with the object.
    WriteAll(file, bytes.constData(), bytes.size());
    if (!file.commit())
        throw EWriteError(file.errorString());
}

bool CopyFiles(const QString& source, const QString& destination)
{
    if (source.isEmpty() || destination.isEmpty())
        return false;
    bool pattern = false;
    const QStringList matches = Expand(source, &pattern);
    const QString dest = QDir::cleanPath(QFileInfo(destination).absoluteFilePath());
    // A plain source is copied into `dest` under its own name when `dest` is an existing folder,
    // or else to `dest` as the new name, after its parent folder is made.
    if (!pattern) {
        if (matches.isEmpty())
            return false;
        const QString target =
            QFileInfo(dest).isDir() ? dest + QLatin1Char('/') + QFileInfo(matches.first()).fileName() : dest;
        if (!QFileInfo(target).absoluteDir().exists() && !platform::MakePrivatePath(QFileInfo(target).absolutePath()))
            return false;
        return CopyEntry(matches.first(), target);
    }
    // For a pattern, `dest` is always a folder and is made before any match is copied into it.
    if (!platform::MakePrivatePath(dest))
        return false;
    bool ok = true;
    for (const QString& m : matches)
        ok = CopyEntry(m, dest + QLatin1Char('/') + QFileInfo(m).fileName()) && ok;
    return ok;
}

bool DeleteToRecycleBin(const QString& path)
{
    if (path.isEmpty())
        return false;
    bool pattern = false;
    const QStringList matches = Expand(path, &pattern);
    // A pattern that matches nothing counts as success, since there is nothing to delete; a plain
    // path that does not exist counts as failure.
    if (matches.isEmpty())
        return pattern;
    // Files that have no trash of their own storage go to the home trash. When
    // that is missing, Qt moves them into "files" below the current folder
    // instead of failing, so it is made here first, or nothing is moved.
    const QString dataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (dataHome.isEmpty() || !platform::MakePrivatePath(dataHome + QStringLiteral("/Trash/files")) ||
        !platform::MakePrivatePath(dataHome + QStringLiteral("/Trash/info"))) {
        AppLogFormat(LogLevel::Warn, QStringLiteral("No trash folder in %s"), dataHome);
        return false;
    }
    bool ok = true;
    for (const QString& m : matches) {
        // One failed move is logged and the remaining matches are still tried.
        if (!QFile::moveToTrash(m)) {
            AppLogFormat(LogLevel::Warn, QStringLiteral("Could not move %s to the trash"), m);
            ok = false;
        }
    }
    return ok;
}

// --- Editor style sheets ---

namespace {

// The name and size are filled in by Format with indexed placeholders; FormatFontCss passes the
// name first and the size second.
const QString kFontRule = QStringLiteral("font-size: %1:dpx;\r\nline-height: 1.5;\r\nfont-family: %0:s;\r\n");
const QString kPageTemplate = QStringLiteral(
    "html {\r\n\tmargin: 0;\r\n\tpadding: 0;\r\n}\r\nbody {\r\n\tmargin: 0;\r\n padding: 5px;\r\n %s\r\n%s\r\n}\r\n"
    "p {\r\n\tmargin: 5px 0;\r\n}\r\nimg{\r\nmax-width: 98%% !important;\r\nheight: auto !important;\r\n}");
const QString kBodyTemplate = QStringLiteral(
    "body {\r\n  background-color: %s;\r\n  %s\r\n%s\r\n}\r\nimg{\r\nmax-width: 98%% !important;\r\nheight: auto !important;\r\n}");
const QString kMainEditorBackground = QStringLiteral("#FBFBFB");
const QString kStickyNoteBackground = QStringLiteral("#FCFFEE");
const QString kStickyNotePageLine = QStringLiteral("background-color: #FCFFEE;");

} // namespace

QString FormatFontCss(const QString& fontName, int fontSize)
{
    return Format(kFontRule, fontName, fontSize);
}

QString BuildEditorCss(const QString& fontName, int fontSize, bool preview, bool stickyNote)
{
    const QString font = FormatFontCss(fontName, fontSize);
    // The preview page takes an optional sticky-note background line and then the font rule; the
    // editor body takes a background colour, an empty slot and then the font rule.
    if (preview)
        return Format(kPageTemplate, stickyNote ? kStickyNotePageLine : QString(), font);
    return Format(kBodyTemplate, stickyNote ? kStickyNoteBackground : kMainEditorBackground, QString(), font);
}

} // namespace qx
