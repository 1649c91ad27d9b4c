#include "session/outlookservices.h"

#include "platform/exceptions.h"
#include "core/htmlcleaner.h"
#include "core/htmltokenizer.h"
#include "core/logging.h"
#include "core/mainthread.h"
#include "core/safefilename.h"
#include "core/utils.h"
#include "model/notestore.h"
#include "session/usersession.h"
#include "sync/blockingcollection.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <QXmlStreamReader>

namespace qx {

TQxSourceType ParseSourceType(const QString& text)
{
    const QString t = text.trimmed();
    bool number = false;
    const int n = t.toInt(&number);
    if (number)
        return n == QxSource_IE ? QxSource_IE : n == QxSource_Outlook ? QxSource_Outlook : QxSource_Unknown;
    QString name = t.toLower();
    if (name.startsWith(QLatin1String("qxsource_")))
        name = name.mid(9);
    if (name == QLatin1String("ie"))
        return QxSource_IE;
    if (name == QLatin1String("outlook"))
        return QxSource_Outlook;
    return QxSource_Unknown;
}

QString ImportAttachmentPath(const QString& xmlFolder, const QString& name)
{
    QString relative = name;
    relative.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (relative.isEmpty() || relative.startsWith(QLatin1Char('/')) || QDir::isAbsolutePath(relative))
        return {};
    // A drive ("C:...") names a place of the add-in's machine, never a file
    // beside the mail.
    if (relative.size() >= 2 && relative[1] == QLatin1Char(':') && relative[0].isLetter())
        return {};
    const QStringList parts = relative.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.isEmpty() || parts.contains(QStringLiteral("..")))
        return {};
    const QString folder = QFileInfo(xmlFolder).canonicalFilePath();
    if (folder.isEmpty())
        return {};
    const QString path = QDir::cleanPath(folder + QLatin1Char('/') + parts.join(QLatin1Char('/')));
    // Links are followed to where they lead: that must still be inside.
    const QFileInfo target(path);
    const QString resolved = target.canonicalFilePath();
    if (resolved.isEmpty() || !resolved.startsWith(folder + QLatin1Char('/')) || !QFileInfo(resolved).isFile())
        return {};
    return path;
}

namespace {

// The text of the element the reader stands on, its descendants' included;
// leaves the reader on the element's end.
QString readElementText(QXmlStreamReader& reader)
{
    QString text;
    int depth = 1;
    while (depth > 0) {
        const QXmlStreamReader::TokenType token = ReadXmlToken(reader);
        if (token == QXmlStreamReader::StartElement)
            ++depth;
        else if (token == QXmlStreamReader::EndElement)
            --depth;
        else if (token == QXmlStreamReader::Characters)
            text += reader.text();
        else if (token == QXmlStreamReader::EndDocument || token == QXmlStreamReader::Invalid)
            throw EXmlError(QStringLiteral("The import file ends inside an element."));
    }
    return text;
}

// The value of the element's first child node when that is text, else
// empty; leaves the reader on the element's end.
QString readFirstChildValue(QXmlStreamReader& reader)
{
    QString value;
    bool first = true;
    bool firstIsText = false;
    int depth = 1;
    while (depth > 0) {
        const QXmlStreamReader::TokenType token = ReadXmlToken(reader);
        if (token == QXmlStreamReader::StartElement) {
            ++depth;
            first = false;
        } else if (token == QXmlStreamReader::EndElement) {
            --depth;
            first = false;
        } else if (token == QXmlStreamReader::Characters) {
            // The reader may hand one text node over in pieces.
            if (depth == 1 && (first || firstIsText)) {
                value += reader.text();
                firstIsText = true;
            }
            first = false;
        } else if (token == QXmlStreamReader::Comment || token == QXmlStreamReader::ProcessingInstruction) {
            firstIsText = false;
            first = false;
        } else if (token == QXmlStreamReader::EndDocument || token == QXmlStreamReader::Invalid) {
            throw EXmlError(QStringLiteral("The import file ends inside an element."));
        }
    }
    return value;
}

// The attributes by which a mail's markup shows an inline picture or links
// to it.
bool isCidLinkAttribute(const QString& name)
{
    return name == QLatin1String("src") || name == QLatin1String("href") || name == QLatin1String("background");
}

} // namespace

void ReadImportTask(TImportTask& task)
{
    if (task.Status == 1)
        return;
    QFile file(task.FileName);
    if (!file.open(QIODevice::ReadOnly))
        throw EFOpenError(Format(QStringLiteral("Cannot open the import file \"%s\": %s"), task.FileName, file.errorString()));
    const QString folder = QFileInfo(task.FileName).absolutePath();
    QXmlStreamReader reader(&file);
    QString title;
    QString content;
    QStringList attachments;
    int depth = 0;
    bool rootSeen = false;
    for (;;) {
        const QXmlStreamReader::TokenType token = ReadXmlToken(reader);
        if (token == QXmlStreamReader::EndDocument)
            break;
        if (token == QXmlStreamReader::Invalid)
            throw EXmlError(QStringLiteral("The import file has no root element."));
        if (token == QXmlStreamReader::EndElement) {
            --depth;
            continue;
        }
        if (token != QXmlStreamReader::StartElement)
            continue;
        if (depth == 0) {
            rootSeen = true;
            depth = 1;
            continue;
        }
        // A child of the root.
        const QStringView name = reader.name();
        if (name == QLatin1String("title")) {
            title = readElementText(reader);
        } else if (name == QLatin1String("content")) {
            content = readElementText(reader);
        } else if (name == QLatin1String("attachments")) {
            for (;;) {
                const QXmlStreamReader::TokenType t = ReadXmlToken(reader);
                if (t == QXmlStreamReader::EndElement)
                    break;
                if (t == QXmlStreamReader::EndDocument || t == QXmlStreamReader::Invalid)
                    throw EXmlError(QStringLiteral("The import file ends inside an element."));
                if (t != QXmlStreamReader::StartElement)
                    continue;
                const QString relative = readFirstChildValue(reader).trimmed();
                if (relative.isEmpty())
                    continue;
                const QString path = ImportAttachmentPath(folder, relative);
                if (!path.isEmpty()) {
                    attachments << path;
                } else if (QFileInfo::exists(folder + QLatin1Char('/') + relative) || relative.contains(QLatin1String(".."))
                           || QDir::isAbsolutePath(relative)) {
                    // Missing files are left out silently; a name that
                    // points elsewhere is worth a line.
                    AppLogFormat(LogLevel::Warn,
                                 QStringLiteral("Import: the attachment \"%s\" is not inside the mail's folder and is left out."),
                                 relative);
                }
            }
        } else {
            readElementText(reader);
        }
    }
    if (!rootSeen)
        throw EXmlError(QStringLiteral("The import file has no root element."));
    task.Title = title;
    task.Content = content;
    task.Attachments = attachments;
    task.Status = 1;
}

QString ReplaceCidReferences(const QString& content, const QString& pictureName, bool* replaced)
{
    if (replaced)
        *replaced = false;
    if (pictureName.isEmpty())
        return content;
    // A mail names its inline pictures "cid:<name>@<id>": the name is
    // compared as text, in its case, and whatever follows it is the id.
    const QString reference = QStringLiteral("cid:") + pictureName;
    const QString link = LocalAttachmentUrlPrefix + pictureName;
    return RewriteHtmlAttributes(
        content, [&](const THtmlToken&, const THtmlAttribute& attribute, const QString& value) -> std::optional<QString> {
            if (attribute.Quote != QLatin1Char('"') || !isCidLinkAttribute(attribute.Name)
                || !value.startsWith(reference))
                return std::nullopt;
            if (replaced)
                *replaced = true;
            return link;
        });
}

TNotePtr SaveImportedNote(TNoteStore& store, const TImportTask& task)
{
    const TCategoryPtr category = store.GetDefaultPrivateCategory();
    if (!category)
        throw EInvalidOperation(QStringLiteral("category should not be nil"));
    const QString title = task.Title.isEmpty() ? QStringLiteral("无标题") : task.Title;
    TNotePtr note;
    std::vector<TAttachmentPtr> added;
    try {
        note = store._CreateNote();
        note->SetName(title);
        note->SetSyncOperation(soCreate);
        // The mail's markup comes from outside: the note never holds it
        // uncleaned, not even before its pictures are linked.
        note->Access().SaveContent(CleanActiveContent(task.Content), false);
        for (const QString& path : task.Attachments) {
            const QFileInfo info(path);
            const TAttachmentPtr attachment = store._CreateAttachment();
            added.push_back(attachment);
            attachment->SetName(SafeFileNameComponent(info.fileName(), QStringLiteral("attachment")));
            attachment->SetLocalSource(info.absoluteFilePath());
            attachment->SetSize(info.size());
            store.CopyAttachmentLocalSource(attachment, QString());
            attachment->SetIsDataReady(true);
            note->Access().AddAttachment(attachment);
        }
        category->Access().AddNote(note);
        if (!added.empty()) {
            QString content = task.Content;
            for (const TAttachmentPtr& a : added) {
                if (a->IsImage())
                    content = ReplaceCidReferences(content, a->GetName());
            }
            // Cleaned last, so that nothing a rewrite writes goes in unchecked.
            note->Access().SaveContent(CleanActiveContent(content), false);
            note->SetHasLocalUrl(true);
        }
        store.SaveChanges();
    } catch (...) {
        // The store would save the half-made note with its next change.
        if (note) {
            if (note->GetCategory())
                note->GetCategory()->Access().RemoveNote(note);
            for (const TAttachmentPtr& a : added) {
                store.Context().Detach(a);
                QFile::remove(store.GetAttachmentDataFileName(a->GetID()));
            }
            store.Context().Detach(note);
        }
        throw;
    }
    return note;
}

// --- the import thread ---------------------------------------------------------------

TImportThread::TImportThread(TUserSession* session)
    : fSession(session)
    , fTasks(std::make_unique<TBlockingCollection<std::shared_ptr<TImportTask>>>())
    , fAlive(std::make_shared<int>(0))
{
    fAskTimer = std::make_unique<QTimer>();
    fAskTimer->setSingleShot(true);
    QObject::connect(fAskTimer.get(), &QTimer::timeout, [this] { TrySave(); });
    if (fSession) {
        // Queued: the session is still inside its sign-in when it tells.
        const std::weak_ptr<int> alive = fAlive;
        const auto retry = [this, alive](void*) {
            PostToMainThread(alive, [this] { TrySave(); });
        };
        fSignedInHandler = fSession->OnSignedIn().Add(retry);
        fLockHandler = fSession->OnLockStatusChanged().Add(retry);
    }
}

TImportThread::~TImportThread()
{
    fTasks->CompleteAdding();
    if (fThread.joinable()) {
        fThread.request_stop();
        fThread.join();
    }
    if (fSession) {
        fSession->OnSignedIn().Remove(fSignedInHandler);
        fSession->OnLockStatusChanged().Remove(fLockHandler);
    }
}

bool TImportThread::Import(const QString& xmlFileName, int sourceType)
{
    auto task = std::make_shared<TImportTask>();
    task->FileName = xmlFileName;
    task->SourceType = sourceType;
    if (!fTasks->TryAdd(std::move(task)))
        return false;
    if (!fThread.joinable())
        fThread = std::jthread([this](std::stop_token stop) { Execute(stop); });
    AppLogFormat(LogLevel::Info, QStringLiteral("Import queued: %s"), xmlFileName);
    return true;
}

void TImportThread::Execute(std::stop_token stop)
{
    // The queue wakes the thread for every task, also one queued while the
    // thread drains the others: no task waits for the next import.
    std::shared_ptr<TImportTask> task;
    while (fTasks->Take(task, stop)) {
        try {
            ReadImportTask(*task);
        } catch (const std::exception& e) {
            // The task goes without a note; the log says why.
            AppLogFormat(LogLevel::Error, QStringLiteral("Import of \"%s\" failed: %s"), task->FileName,
                         QString::fromUtf8(e.what()));
            continue;
        }
        std::unique_lock lock(fCurrentLock);
        fCurrent = task;
        const std::weak_ptr<int> alive = fAlive;
        if (!PostToMainThread(alive, [this] { TrySave(); }))
            return;
        fCurrentDone.wait(lock, stop, [this] { return !fCurrent; });
        if (stop.stop_requested())
            return;
    }
}

void TImportThread::FinishCurrent()
{
    {
        const std::lock_guard lock(fCurrentLock);
        fCurrent.reset();
    }
    fCurrentDone.notify_all();
}

void TImportThread::TrySave()
{
    std::shared_ptr<TImportTask> task;
    {
        const std::lock_guard lock(fCurrentLock);
        task = fCurrent;
    }
    // Asking for a sign-in runs a window's own loop: a retry that comes
    // meanwhile waits for the answer.
    if (!task || fAsking)
        return;
    fAskTimer->stop();
    bool ready = false;
    fAsking = true;
    // The sign-in or unlock window runs its own loop, in which the user may
    // quit: the importer is then gone when the window returns.
    const std::weak_ptr<int> alive = fAlive;
    TUserSession* session = fSession;
    try {
        ready = session && session->ValidatePermissions(true);
    } catch (const std::exception& e) {
        AppLogFormat(LogLevel::Error, QStringLiteral("Import: signing in failed: %s"), QString::fromUtf8(e.what()));
    }
    if (alive.expired())
        return;
    ready = ready && fSession->NoteStore() && !fSession->IsLocked();
    fAsking = false;
    if (!ready) {
        // Asked again later; a sign-in or an unlock meanwhile saves at once.
        fAskTimer->start(fAskIntervalMs);
        return;
    }
    try {
        const TNotePtr note = SaveImportedNote(*fSession->NoteStore(), *task);
        AppLogFormat(LogLevel::Info, QStringLiteral("Imported \"%s\" as note %d with %d attachments."), task->FileName,
                     note->GetID(), static_cast<int>(task->Attachments.size()));
        fOnImported.Invoke(note, *task);
    } catch (const std::exception& e) {
        AppLogFormat(LogLevel::Error, QStringLiteral("Import of \"%s\" failed: %s"), task->FileName,
                     QString::fromUtf8(e.what()));
    }
    FinishCurrent();
}

} // namespace qx
