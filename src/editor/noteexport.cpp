#include "editor/noteexport.h"

#include "core/html.h"
#include "core/htmlcleaner.h"
#include "core/htmltokenizer.h"
#include "core/logging.h"
#include "core/utils.h"
#include "model/notelistsource.h"
#include "model/notestore.h"
#include "sync/urls.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QUrl>

#include <filesystem>

namespace qx {

namespace {

const QString DefaultNoteFileName = QStringLiteral("无标题");
// Room for " (999)" and "_files" after the base name inside the 255 bytes
// that Linux and most removable-media file systems allow.
constexpr int MaxBaseNameBytes = 200;

bool isInvalidFileNameChar(QChar c)
{
    return c.unicode() < 32 || QStringLiteral("\"*/:<>?\\|").contains(c);
}

// Cuts the text to at most maxBytes UTF-8 bytes without splitting a character.
QString cutUtf8(const QString& text, int maxBytes)
{
    if (text.toUtf8().size() <= maxBytes)
        return text;
    QString out;
    int bytes = 0;
    for (int i = 0; i < text.size(); ++i) {
        const int len = text.at(i).isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        const int size = text.mid(i, len).toUtf8().size();
        if (bytes + size > maxBytes)
            break;
        out += text.mid(i, len);
        bytes += size;
        i += len - 1;
    }
    return out;
}

void splitName(const QString& name, QString& base, QString& ext)
{
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0) {
        base = name;
        ext.clear();
    } else {
        base = name.left(dot);
        ext = name.mid(dot);
    }
}

QString ensureSlash(const QString& dir)
{
    return dir.endsWith(QLatin1Char('/')) ? dir : dir + QLatin1Char('/');
}

// A link as the note stores it, in the form attachments are compared by:
// entities of the attribute and percent escapes undone.
QString normalizedLink(const QString& link)
{
    return QUrl::fromPercentEncoding(DecodeHtmlEntities(link).toUtf8());
}

// src and href, also under a prefix (data-src, xlink:href).
bool isLinkAttribute(const QString& name)
{
    for (const QLatin1String suffix : {QLatin1String("src"), QLatin1String("href")}) {
        if (name == suffix)
            return true;
        if (name.endsWith(suffix) && name.size() > suffix.size()) {
            const QChar before = name.at(name.size() - suffix.size() - 1);
            if (before == QLatin1Char('-') || before == QLatin1Char(':') || before == QLatin1Char('.'))
                return true;
        }
    }
    return false;
}

bool isAttachmentLink(const QString& link)
{
    return link.startsWith(LocalAttachmentUrlPrefix, Qt::CaseInsensitive) || TUrls::IsFileServiceUrl(link);
}

void collectNotes(const TCategoryPtr& category, std::vector<TNotePtr>& notes)
{
    for (const TNotePtr& note : category->Notes())
        if (!note->GetIsDeleted())
            notes.push_back(note);
    for (const TCategoryPtr& child : category->Categories())
        collectNotes(child, notes);
}

// Creates the folder with its parents; raises with the system's reason when
// it cannot.
void makeFolder(const QString& folder)
{
    std::error_code error;
    std::filesystem::create_directories(QFile::encodeName(QDir::cleanPath(folder)).toStdString(), error);
    if (error)
        throw EExportError(QStringLiteral("无法创建文件夹“%1”：%2").arg(folder, QString::fromLocal8Bit(error.message())));
}

} // namespace

TNoteExportManager::TNoteExportManager(TNoteStore& store) : fStore(store) {}

TNoteExportManager::~TNoteExportManager()
{
    if (fProgressHandler)
        fStore.OnAttachmentProgress().Remove(fProgressHandler);
}

void TNoteExportManager::AddTask(std::int64_t noteID, const QString& fileName, const QString& relativeDir)
{
    fTasks.push_back(TExportTask{noteID, fileName, relativeDir});
}

void TNoteExportManager::AddNoteList(INoteListSource& source)
{
    for (const TNotePtr& note : source.GetNotes())
        AddTask(note->GetID(), GenerateNoteFileName(note));
}

void TNoteExportManager::AddCategory(const TCategoryPtr& category)
{
    if (!category)
        return;
    std::vector<TNotePtr> notes;
    collectNotes(category, notes);
    for (const TNotePtr& note : notes)
        AddTask(note->GetID(), GenerateNoteFileName(note));
}

QString TNoteExportManager::SanitizeFileName(const QString& text, const QString& fallback)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text)
        if (!isInvalidFileNameChar(c))
            out += c;
    out = out.trimmed();
    // Names ending in a dot or a blank are refused or changed by some file
    // systems the folder may be on.
    while (!out.isEmpty() && (out.endsWith(QLatin1Char('.')) || out.endsWith(QLatin1Char(' '))))
        out.chop(1);
    QString base, ext;
    splitName(out, base, ext);
    if (ext.toUtf8().size() > 32) {
        base = out;
        ext.clear();
    }
    out = cutUtf8(base, MaxBaseNameBytes - static_cast<int>(ext.toUtf8().size())).trimmed() + ext;
    if (out.isEmpty() || out == QLatin1String(".") || out == QLatin1String(".."))
        return fallback;
    return out;
}

QString TNoteExportManager::GenerateNoteFileName(const TNotePtr& note)
{
    const QString name = note ? note->GetName() : QString();
    return SanitizeFileName(name, DefaultNoteFileName) + QStringLiteral(".html");
}

QString TNoteExportManager::NumberedName(const QString& name, const std::function<bool(const QString&)>& taken)
{
    if (!taken(name))
        return name;
    QString base, ext;
    splitName(name, base, ext);
    for (int i = 2;; ++i) {
        const QString candidate = QStringLiteral("%1 (%2)%3").arg(base).arg(i).arg(ext);
        if (!taken(candidate))
            return candidate;
    }
}

QString TNoteExportManager::RewriteLinks(const QString& html, const std::vector<TAttachmentPtr>& attachments,
                                         const QHash<std::int64_t, QString>& fileNames, const QString& relativeDir)
{
    // Only whole values of link attributes, read as the browser reads the
    // tag: an address written inside another value is that value's text.
    return RewriteHtmlAttributes(html, [&](const THtmlToken&, const THtmlAttribute& attribute,
                                           const QString& value) -> std::optional<QString> {
        if (!isLinkAttribute(attribute.Name))
            return std::nullopt;
        const QString link = normalizedLink(value);
        if (!isAttachmentLink(link))
            return std::nullopt;
        for (const TAttachmentPtr& a : attachments) {
            // An uploaded picture's link can still be its local one: the
            // note keeps it until all its pictures are on the server.
            if (normalizedLink(a->Access().GetFileUrlOrLocal()).compare(link, Qt::CaseInsensitive) == 0 ||
                normalizedLink(LocalAttachmentUrlPrefix + a->GetFileName()).compare(link, Qt::CaseInsensitive) == 0) {
                const QString fileName = fileNames.value(a->GetID());
                if (fileName.isEmpty())
                    return QString();
                return QString::fromLatin1(QUrl::toPercentEncoding(relativeDir)) + QLatin1Char('/') +
                       QString::fromLatin1(QUrl::toPercentEncoding(fileName));
            }
        }
        return QString();
    });
}

QString TNoteExportManager::SkippedNotesMessage(const QStringList& names)
{
    if (names.isEmpty())
        return QString();
    QStringList quoted;
    for (const QString& name : names)
        quoted << QStringLiteral("“%1”").arg(name.trimmed().isEmpty() ? DefaultNoteFileName : name);
    return QStringLiteral("加密笔记%1未导出。").arg(quoted.join(QStringLiteral("、")));
}

void TNoteExportManager::Execute()
{
    if (fOutputDir.isEmpty())
        throw EExportError(QStringLiteral("未选择笔记导出位置。"));
    makeFolder(fOutputDir);
    for (const TExportTask& task : fTasks)
        exportTask(task);
    if (!fPending.empty() && !fProgressHandler)
        fProgressHandler = fStore.OnAttachmentProgress().Add(this, &TNoteExportManager::onAttachmentProgress);
}

void TNoteExportManager::exportTask(const TExportTask& task)
{
    const TNotePtr note = fStore.FindNote(task.NoteID);
    if (!note)
        return;
    QString html;
    if (note->GetIsEncrypted()) {
        const std::optional<QString> plain = fReadLockedNote ? fReadLockedNote(note) : std::nullopt;
        if (!plain) {
            fSkippedNotes << note->GetName();
            return;
        }
        html = *plain;
    } else {
        html = note->GetContent();
    }
    const QString dir = ensureSlash(fOutputDir);

    // The HTML file and its folder are named together; neither may exist.
    QString base, ext;
    splitName(SanitizeFileName(task.FileName, DefaultNoteFileName + QStringLiteral(".html")), base, ext);
    if (ext.compare(QLatin1String(".html"), Qt::CaseInsensitive) != 0 &&
        ext.compare(QLatin1String(".htm"), Qt::CaseInsensitive) != 0) {
        base += ext;
        ext = QStringLiteral(".html");
    }
    const QString htmlName = NumberedName(base + ext, [&](const QString& candidate) {
        const QString b = candidate.left(candidate.size() - ext.size());
        return QFileInfo::exists(dir + candidate) || QFileInfo::exists(dir + b + QStringLiteral("_files"));
    });
    const QString filesDir = htmlName.left(htmlName.size() - ext.size()) + QStringLiteral("_files");

    // Every attachment gets its own name inside the note's folder.
    std::vector<TAttachmentPtr> attachments;
    for (const TAttachmentPtr& a : note->Attachments())
        if (!a->GetIsDeleted())
            attachments.push_back(a);
    QHash<std::int64_t, QString> fileNames;
    QSet<QString> used;
    for (const TAttachmentPtr& a : attachments) {
        const QString name =
            NumberedName(SanitizeFileName(a->GetFileName(), QStringLiteral("attachment-%1").arg(a->GetID())),
                         [&](const QString& candidate) { return used.contains(candidate.toLower()); });
        used.insert(name.toLower());
        fileNames.insert(a->GetID(), name);
    }

    bool hasPicture = false;
    for (const TAttachmentPtr& a : attachments)
        hasPicture = hasPicture || a->IsImage();
    if (note->GetHasLocalUrl() || hasPicture || !attachments.empty())
        html = RewriteLinks(html, attachments, fileNames, filesDir);
    // The page is opened in a browser, away from the editor's policy that
    // runs none of a note's scripts: what would run is cleaned out as on a
    // paste, last, so that nothing written after it is read unchecked.
    html = CleanActiveContent(html);

    makeFolder(dir + filesDir);
    QFile file(dir + htmlName);
    // NewOnly: a file that appeared since the name was chosen is not replaced.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered))
        throw EExportError(QStringLiteral("无法创建文件“%1”：%2").arg(file.fileName(), file.errorString()));
    QByteArray bytes("\xEF\xBB\xBF", 3);
    bytes += html.toUtf8();
    try {
        WriteAll(file, bytes.constData(), bytes.size());
    } catch (const EWriteError& e) {
        // Nothing half-written stays: the note's folder was made just now
        // and is still empty.
        file.close();
        QFile::remove(file.fileName());
        QDir().rmdir(dir + filesDir);
        throw EExportError(QStringLiteral("无法写入文件“%1”：%2").arg(file.fileName(), e.message()));
    }
    file.close();
    fWrittenFiles << file.fileName();

    for (const TAttachmentPtr& a : attachments) {
        const QString target = dir + filesDir + QLatin1Char('/') + fileNames.value(a->GetID());
        bool written = false;
        fStore.EnsureAttachmentDataReady(a, [&](const TAttachmentPtr& ready) {
            writeAttachment(ready, target);
            written = true;
        });
        if (!written)
            fPending.push_back(Pending{a, target});
    }
}

void TNoteExportManager::writeAttachment(const TAttachmentPtr& attachment, const QString& target)
{
    try {
        attachment->Access().SaveDataToFile(target);
    } catch (const Exception& e) {
        // The message names the file (or the attachment whose data is gone)
        // and the reason.
        throw EExportError(e.message());
    }
}

void TNoteExportManager::onAttachmentProgress(void*, const TAttachmentProgressEventArgs& args)
{
    if (args.Status != attachCompleted)
        return;
    for (auto it = fPending.begin(); it != fPending.end(); ++it) {
        if (it->Attachment->GetID() != args.AttachmentID || !it->Attachment->GetIsDataReady())
            continue;
        const Pending pending = *it;
        fPending.erase(it);
        try {
            writeAttachment(pending.Attachment, pending.Target);
        } catch (const Exception& e) {
            // The export already returned: keep the failure for the caller and the log.
            fLateErrors << e.message();
            AppLog(LogLevel::Error, QStringLiteral("Cannot export the attachment to \"%1\": %2").arg(pending.Target, e.message()));
        }
        break;
    }
    if (fPending.empty() && fProgressHandler) {
        fStore.OnAttachmentProgress().Remove(fProgressHandler);
        fProgressHandler = 0;
    }
}

} // namespace qx
