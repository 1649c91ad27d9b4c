/*
 * Holds the attachment panel's rules without widgets: the file kind by extension, which
 * attachments are listed, the header, tooltips, progress values and panel geometry, and the store
 * operations that add and delete attachments. The kind comes from a fixed extension table, then
 * from the desktop MIME database by extension. AddFilesToAttachments creates each attachment in
 * the store and copies the file in. On failure it detaches the attachment and removes its data
 * file. It saves once at the end, and only when something was added. DeleteAttachments deletes
 * each attachment, stops its monitor and saves.
 */
#include "editor/attachmentlogic.h"

#include "core/format.h"
#include "core/html.h"
#include "core/logging.h"
#include "core/safefilename.h"
#include "core/utils.h"
#include "model/notestore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMimeDatabase>

#include <algorithm>

namespace qx {

namespace {

QString extensionOf(const QString& fileName)
{
    const int dot = fileName.lastIndexOf(QLatin1Char('.'));
    // The text after the last dot, lower-cased: "a.tar.gz" gives "gz", while "README" and "name."
    // give empty.
    return dot < 0 ? QString() : fileName.mid(dot + 1).toLower();
}

const QHash<QString, TAttachmentKind>& kindTable()
{
    // The table is built once, on first use, by a lambda that is run immediately.
    static const QHash<QString, TAttachmentKind> table = [] {
        QHash<QString, TAttachmentKind> t;
        auto put = [&t](TAttachmentKind kind, std::initializer_list<const char*> exts) {
            for (const char* e : exts)
                t.insert(QString::fromLatin1(e), kind);
        };
        put(TAttachmentKind::Picture, {"jpg", "jpeg", "png", "gif", "bmp", "webp", "svg", "tif", "tiff", "ico"});
        put(TAttachmentKind::Pdf, {"pdf"});
        put(TAttachmentKind::Document, {"doc", "docx", "odt", "rtf", "wps", "pages"});
        put(TAttachmentKind::Spreadsheet, {"xls", "xlsx", "ods", "csv", "et", "numbers"});
        put(TAttachmentKind::Presentation, {"ppt", "pptx", "odp", "dps", "key"});
        put(TAttachmentKind::Archive, {"zip", "rar", "7z", "gz", "tgz", "bz2", "xz", "tar", "zst"});
        put(TAttachmentKind::Audio, {"mp3", "wav", "flac", "ogg", "m4a", "aac", "wma", "opus"});
        put(TAttachmentKind::Video, {"mp4", "avi", "mkv", "mov", "wmv", "flv", "webm", "m4v"});
        put(TAttachmentKind::Text, {"txt", "md", "log", "ini", "json", "xml", "html", "htm", "c", "cpp", "h", "py"});
        put(TAttachmentKind::Program, {"exe", "msi", "sh", "bat", "cmd", "deb", "rpm", "appimage", "apk", "jar"});
        return t;
    }();
    return table;
}

} // namespace

TAttachmentKind AttachmentKindOf(const QString& fileName)
{
    const QString ext = extensionOf(fileName);
    // A name without an extension is Other straight away, with no MIME lookup.
    if (ext.isEmpty())
        return TAttachmentKind::Other;
    const auto it = kindTable().constFind(ext);
    if (it != kindTable().constEnd())
        return *it;
    // Unknown to the table: the desktop's MIME database by extension only
    // (the data is never sniffed).
    static const QMimeDatabase db;
    // The dummy name "x." plus the extension makes the database match on the suffix alone. The
    // database is created once.
    const QString mime = db.mimeTypeForFile(QStringLiteral("x.") + ext, QMimeDatabase::MatchExtension).name();
    if (mime.startsWith(QLatin1String("image/")))
        return TAttachmentKind::Picture;
    if (mime.startsWith(QLatin1String("audio/")))
        return TAttachmentKind::Audio;
    if (mime.startsWith(QLatin1String("video/")))
        return TAttachmentKind::Video;
    if (mime.startsWith(QLatin1String("text/")))
        return TAttachmentKind::Text;
    return TAttachmentKind::Other;
}

std::vector<TAttachmentPtr> ListedAttachments(const TNotePtr& note)
{
    std::vector<TAttachmentPtr> out;
    if (!note)
        return out;
    for (const TAttachmentPtr& a : note->Attachments())
        if (a->GetAttachmentType() == Attachment && !a->GetIsDeleted())
            out.push_back(a);
    return out;
}

QString AttachmentListHeader(const TNotePtr& note)
{
    const std::vector<TAttachmentPtr> list = ListedAttachments(note);
    if (list.empty())
        return QString();
    // The total is summed in 64 bits, so large files cannot overflow an int.
    std::int64_t total = 0;
    for (const TAttachmentPtr& a : list)
        total += a->GetSize();
    // Two files of 1024 and 2048 bytes give a count of 2 and FormatFileSize(3072).
    return Format(QStringLiteral("共%d个附件 (%s)"), static_cast<int>(list.size()), FormatFileSize(total));
}

int AttachmentPanelHeight(int count, bool hasNote, bool collapsed, int headerHeight, int columns)
{
    if (collapsed)
        return headerHeight;
    // Clamping to 1..6 means a zero column count cannot divide by zero below.
    columns = std::clamp(columns, 1, kAttachmentColumns);
    // This is ceiling division: 7 items over 6 columns make 2 rows. Without a note, one row is
    // still reserved.
    const int rows = hasNote ? (count + columns - 1) / columns : 1;
    // Each row takes 48 + 10 = 58 pixels, for at most 4 rows. A header of 30 with 2 rows gives
    // 146; with 1 row it gives 88, which the minimum raises to 100.
    const int height = headerHeight + (kAttachmentItemHeight + 10) * std::min(rows, kAttachmentMaxVisibleRows);
    return std::max(height, kAttachmentMinPanelHeight);
}

int AttachmentColumnsThatFit(int listWidth)
{
    // A width of 500 gives 3 columns, 100 gives 0 raised to 1, and 2000 gives 14 capped at 6.
    return std::clamp(listWidth / kAttachmentItemWidth, 1, kAttachmentColumns);
}

QString AttachmentItemText(const TAttachmentPtr& attachment)
{
    const QString name = attachment->GetFileName();
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    // Requiring dot > 0 keeps ".bashrc" whole, and "a.b.txt" gives "a.b".
    return dot > 0 ? name.left(dot) : name;
}

namespace {

QString updateTimeLine(const TAttachmentPtr& attachment)
{
    // The stored time is shown in local time.
    const QDateTime t = attachment->GetUpdatedTime().toLocalTime();
    return Format(QStringLiteral("修改时间：%s"), t.toString(QStringLiteral("yyyy/MM/dd HH:mm:ss")));
}

} // namespace

QString AttachmentHint(const TAttachmentPtr& attachment)
{
    QString hint = attachment->GetFileName();
    // A remote ID without local data means not downloaded, no remote ID means not uploaded, and an
    // attachment that has both gets no marker.
    if (attachment->HasRemoteID() && !attachment->GetIsDataReady())
        hint += QStringLiteral("（未下载）");
    else if (!attachment->HasRemoteID())
        hint += QStringLiteral("（未上传）");
    return hint + QStringLiteral("\r\n") + updateTimeLine(attachment);
}

QString AttachmentProgressHint(const TAttachmentPtr& attachment, int percent)
{
    QString hint = attachment->GetFileName();
    if (attachment->HasRemoteID() && !attachment->GetIsDataReady())
        hint += Format(QStringLiteral("已下载 %d%%"), percent);
    else if (!attachment->HasRemoteID())
        hint += Format(QStringLiteral("已上传 %d%%"), percent);
    return hint + QStringLiteral("\r\n") + updateTimeLine(attachment);
}

bool AttachmentProgressVisible(const TAttachmentProgressEventArgs& args)
{
    // Only waiting and transferring show the bar, so any other status hides it at the next
    // ApplyProgress.
    return args.Status == attachWaiting || args.Status == attachTransfering;
}

// The lower bound of 5 gives a waiting or just-started transfer a visible sliver: 0 becomes 5 and
// 130 becomes 100.
int AttachmentProgressValue(const TAttachmentProgressEventArgs& args)
{
    // A transfer may report more bytes than it announced (an upload counts
    // the service's reply too): the bar stops at full.
    return std::clamp(args.GetPercent(), 5, 100);
}

QString AttachmentLimitMessage(std::int64_t quotaBytes)
{
    return Format(QStringLiteral("提醒：您能上传的最大附件大小为%s。"), FormatFileSize(quotaBytes));
}

bool TAddAttachmentsResult::HasPictures() const
{
    // True when at least one added attachment is an image.
    return std::any_of(Added.begin(), Added.end(), [](const TAttachmentPtr& a) { return a->IsImage(); });
}

QStringList AttachableFiles(const QStringList& paths)
{
    QStringList out;
    for (const QString& path : paths)
        if (!path.isEmpty() && path.size() <= kMaxAttachmentPathLength && QFileInfo(path).isFile())
            out << path;
    return out;
}

bool CanAddAttachments(const TNotePtr& note, bool waitingForPassword)
{
    // A note with a null category cannot take attachments.
    return note && !waitingForPassword && note->GetCategory() != nullptr;
}

TAddAttachmentsResult AddFilesToAttachments(TNoteStore& store, const TNotePtr& note, const QStringList& files)
{
    TAddAttachmentsResult result;
    // A null note or an empty file list gives an empty result with an empty Message.
    if (!note || files.isEmpty())
        return result;
    const std::int64_t quota = store.UserAttachmentQuota();
    for (const QString& path : files) {
        const QFileInfo info(path);
        const std::int64_t size = info.isFile() ? info.size() : -1;
        // A missing file goes on to the copy, which reports why it failed.
        if (size > quota) {
            result.TooLarge << path;
            continue;
        }
        const TAttachmentPtr attachment = store._CreateAttachment();
        // The stored name is made safe, with "attachment" as the fallback.
        attachment->SetName(SafeFileNameComponent(info.fileName(), QStringLiteral("attachment")));
        attachment->SetLocalSource(info.absoluteFilePath());
        // A missing file's -1 is stored as 0.
        attachment->SetSize(std::max<std::int64_t>(size, 0));
        try {
            store.CopyAttachmentLocalSource(attachment, QString());
        } catch (const std::exception& e) {
            // The data file is written aside and only then put in place, so a
            // failed copy leaves no file; the attachment leaves the store.
            store.Context().Detach(attachment);
            // The data file is found by the attachment's ID.
            QFile::remove(store.GetAttachmentDataFileName(attachment->GetID()));
            const QString reason = QString::fromUtf8(e.what());
            result.Failed << Format(QStringLiteral("%s：%s"), info.fileName(), reason);
            AppLog(LogLevel::Error, QStringLiteral("Cannot add the attachment \"%1\": %2").arg(path, reason));
            continue;
        }
        // Only after a successful copy is the attachment marked ready and added to the note.
        attachment->SetIsDataReady(true);
        note->Access().AddAttachment(attachment);
        result.Added.push_back(attachment);
    }
    // The note is marked and saved only when something was added, and the attachments folder is
    // then made sure to exist.
    if (!result.Added.empty()) {
        note->Modified();
        store.SaveChanges();
        QDir().mkpath(store.UserAttachmentsPath());
    }
    QStringList lines;
    // The quota line appears once, however many files were too large. Failures are joined with "；"
    // and the lines with newlines.
    if (!result.TooLarge.isEmpty())
        lines << AttachmentLimitMessage(quota);
    if (!result.Failed.isEmpty())
        lines << QStringLiteral("添加附件失败：") + result.Failed.join(QStringLiteral("；"));
    result.Message = lines.join(QLatin1Char('\n'));
    return result;
}

void DeleteAttachments(TNoteStore& store, const TNotePtr& note, const std::vector<TAttachmentPtr>& attachments)
{
    // An empty list does nothing and does not save.
    if (attachments.empty())
        return;
    for (const TAttachmentPtr& a : attachments) {
        // Each attachment is marked deleted and its transfer monitor stopped by ID before the
        // single save.
        a->Access().Delete();
        store.TerminateAttachmentMonitor(a->GetID());
    }
    // Without a note the store is still saved.
    if (note)
        note->Modified();
    store.SaveChanges();
}

QString UniqueFileInFolder(const QString& folder, const QString& name)
{
    // A trailing slash is added only when it is missing.
    const QString dir = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    if (!QFileInfo::exists(dir + name))
        return dir + name;
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    const QString base = dot > 0 ? name.left(dot) : name;
    const QString ext = dot > 0 ? name.mid(dot) : QString();
    // Counting starts at 2, so with report.pdf and "report (2).pdf" taken the result is "report
    // (3).pdf". The loop ends at the first free name.
    for (int i = 2;; ++i) {
        // arg(dir, base) fills %1 and %2 together, then the chained calls fill %3 with the counter
        // and %4 with the extension.
        const QString candidate = QStringLiteral("%1%2 (%3)%4").arg(dir, base).arg(i).arg(ext);
        if (!QFileInfo::exists(candidate))
            return candidate;
    }
}

} // namespace qx
