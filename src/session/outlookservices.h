#pragma once

// Mail import. A mail program's add-in saves a mail as an XML file with its
// attached files beside it and hands the file's path to the running client
// (qxnote's "/import" verb, through the main window's message socket). The
// call only queues the file; one import thread per process reads it, and the
// main thread, once a user is signed in and the client unlocked, turns it
// into a new note with attachments in the default private category.
//
// The import file (any root element name): the root's child "title" (the
// note's title), "content" (the note's HTML) and "attachments", each child of
// which names a file relative to the XML file's folder. Missing elements are
// skipped; attachment files that are not there are left out.

#include "core/event.h"
#include "model/models.h"

#include <QString>
#include <QStringList>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

class QTimer;

namespace qx {

class TNoteStore;
class TUserSession;
template <typename T>
class TBlockingCollection;

// Where an import comes from; kept with the task, used for nothing else.
enum TQxSourceType { QxSource_Unknown = 0, QxSource_IE = 1, QxSource_Outlook = 2 };

// "0".."2" or the type's name ("Outlook", "QxSource_Outlook", any case);
// QxSource_Unknown for anything else.
TQxSourceType ParseSourceType(const QString& text);

struct TImportTask {
    QString FileName;
    int SourceType = QxSource_Unknown;
    // 0 not read, 1 read.
    int Status = 0;
    QString Title;
    QString Content;
    // Full paths of the attachment files, in the file's order: each one
    // inside the XML file's folder and there when it was read.
    QStringList Attachments;
};

// The attachment file a name of the import file refers to: the XML file's
// folder joined with the relative name ("\" taken as a separator, as the
// add-in writes them). Empty when the name is absolute, climbs out with "..",
// resolves (through links) to a place outside the folder, or is not a regular
// file: an import file must not make the client read files elsewhere.
QString ImportAttachmentPath(const QString& xmlFolder, const QString& name);

// Reads the task's file (nothing when its Status is already 1). Raises
// EXmlError for a malformed file or one with a document type declaration,
// EFileNotFound-like qx::Exception when the file cannot be opened.
void ReadImportTask(TImportTask& task);

// The content with every link attribute (src, href, background) whose value,
// written in double quotes and read as a browser reads it, starts with "cid:"
// and the picture's name pointing at the picture through the note URL scheme.
// Only whole values of tags change, written escaped: a reference in the text
// or inside another value stays text. Whether anything was replaced goes to
// *replaced.
QString ReplaceCidReferences(const QString& content, const QString& pictureName, bool* replaced = nullptr);

// Makes the note of a read task in the store's default private category and
// saves the store. The mail's markup comes from outside: the note holds it
// cleaned of anything active. Nothing of a failed import stays in the store: the
// half-made note and attachments leave it, and the failure goes on.
TNotePtr SaveImportedNote(TNoteStore& store, const TImportTask& task);

// (the saved note, the task it came from); raised on the main thread.
using TNoteImportedEvent = Event<const TNotePtr&, const TImportTask&>;

// The single import thread with its queue. Made and used on the main thread.
// Tasks are read on the thread and saved on the main thread, strictly one at
// a time and in the order they were queued. The queue's lock is never held
// while a task is read or saved, so a task queued while another waits for a
// sign-in is queued at once.
class TImportThread {
public:
    // The session is not owned and must outlive the thread.
    explicit TImportThread(TUserSession* session);
    // Stops the thread; tasks not yet saved are dropped.
    ~TImportThread();
    TImportThread(const TImportThread&) = delete;
    TImportThread& operator=(const TImportThread&) = delete;

    // Queues the file; false when it cannot be queued (the thread stopped).
    bool Import(const QString& xmlFileName, int sourceType);

    // How long a task that waits for a user waits before it asks again for
    // a sign-in or the local password.
    void SetAskInterval(int ms) { fAskIntervalMs = ms; }
    // Raised after each saved note.
    TNoteImportedEvent& OnImported() { return fOnImported; }

private:
    void Execute(std::stop_token stop);
    // Main thread: saves the waiting task once the client may be used.
    void TrySave();
    void FinishCurrent();

    TUserSession* fSession;
    std::unique_ptr<TBlockingCollection<std::shared_ptr<TImportTask>>> fTasks;
    // The task handed to the main thread, and whether it is done with it.
    std::mutex fCurrentLock;
    std::condition_variable_any fCurrentDone;
    std::shared_ptr<TImportTask> fCurrent;
    bool fAsking = false;
    int fAskIntervalMs = 3000;
    std::unique_ptr<QTimer> fAskTimer;
    EventHandlerId fSignedInHandler = 0;
    EventHandlerId fLockHandler = 0;
    TNoteImportedEvent fOnImported;
    std::shared_ptr<int> fAlive;
    std::jthread fThread;
};

} // namespace qx
