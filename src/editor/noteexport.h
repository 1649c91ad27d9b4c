#pragma once

// Writes notes as stand-alone HTML files into a folder: "<name>.html" (UTF-8
// with a byte order mark) beside "<name>_files", which holds the note's
// pictures and attachments; the note's links to its attachments are
// rewritten to those copies. Names come from note titles, so they are reduced
// to safe file names, and nothing already in the folder is ever replaced: a
// taken name gets a number.

#include "core/event.h"
#include "model/models.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace qx {

class TNoteStore;
struct TAttachmentProgressEventArgs;
class INoteListSource;

struct TExportTask {
    std::int64_t NoteID = 0;
    // The HTML file's name inside the output folder.
    QString FileName;
    // Kept for callers that fill it; the export does not read it.
    QString RelativeDir;
};

// An export file or folder that could not be created or written.
class EExportError : public EQxNoteApplicationException {
public:
    using EQxNoteApplicationException::EQxNoteApplicationException;
    const char* className() const noexcept override { return "EExportError"; }
};

class TNoteExportManager {
public:
    explicit TNoteExportManager(TNoteStore& store);
    ~TNoteExportManager();
    TNoteExportManager(const TNoteExportManager&) = delete;
    TNoteExportManager& operator=(const TNoteExportManager&) = delete;

    const QString& OutputDir() const { return fOutputDir; }
    void SetOutputDir(const QString& dir) { fOutputDir = dir; }

    // A note locked with its own password is stored as cipher text, which is
    // never written as the note: this is asked for its HTML (the user gives
    // the password) and nothing means the user declined. A locked note that
    // is not read this way is skipped and named in SkippedNotes.
    using TLockedNoteReader = std::function<std::optional<QString>(const TNotePtr& note)>;
    void SetLockedNoteReader(TLockedNoteReader reader) { fReadLockedNote = std::move(reader); }

    void AddTask(std::int64_t noteID, const QString& fileName, const QString& relativeDir = QString());
    // One task per note of the list, in list order.
    void AddNoteList(INoteListSource& source);
    // Every note of the category and of its subcategories.
    void AddCategory(const TCategoryPtr& category);
    const std::vector<TExportTask>& Tasks() const { return fTasks; }

    // Exports every task in order. A note that no longer exists is skipped.
    // A file that cannot be created raises EExportError and ends the run;
    // what was written before it stays. Attachments still on the server are
    // written when their download ends, while this manager lives.
    void Execute();

    // The HTML files written by Execute, in task order.
    const QStringList& WrittenFiles() const { return fWrittenFiles; }
    // Attachments waiting for their download.
    int PendingAttachmentCount() const { return static_cast<int>(fPending.size()); }
    // Failures of attachment copies that finished after Execute.
    const QStringList& LateErrors() const { return fLateErrors; }
    // The names of the locked notes that were not exported, in task order.
    const QStringList& SkippedNotes() const { return fSkippedNotes; }
    // What the user is told of them; empty when none was skipped.
    static QString SkippedNotesMessage(const QStringList& names);

    // The note's name made a safe file name, + ".html".
    static QString GenerateNoteFileName(const TNotePtr& note);
    // Every character not allowed in file names on the common file systems
    // (control characters and " * / : < > ? \ |) left out, blanks trimmed at
    // both ends and dots at the end, cut to a length every file system takes;
    // an empty result, "." and ".." give the fallback.
    static QString SanitizeFileName(const QString& text, const QString& fallback = QString());
    // The name that is not taken: the name itself, else "base (2).ext",
    // "base (3).ext"... taken(name) says whether a name is in use.
    static QString NumberedName(const QString& name, const std::function<bool(const QString&)>& taken);
    // The HTML with every link to one of the attachments (its quexa address,
    // uploaded or not, or its file-service address, in src or href) pointing
    // at the copy named in fileNames (attachment id -> file name) below
    // relativeDir; a quexa or file-service link that names no attachment
    // becomes empty.
    static QString RewriteLinks(const QString& html, const std::vector<TAttachmentPtr>& attachments,
                                const QHash<std::int64_t, QString>& fileNames, const QString& relativeDir);

private:
    struct Pending {
        TAttachmentPtr Attachment;
        QString Target;
    };
    void exportTask(const TExportTask& task);
    void writeAttachment(const TAttachmentPtr& attachment, const QString& target);
    void onAttachmentProgress(void* sender, const TAttachmentProgressEventArgs& args);

    TNoteStore& fStore;
    std::vector<TExportTask> fTasks;
    QString fOutputDir;
    QStringList fWrittenFiles;
    QStringList fLateErrors;
    QStringList fSkippedNotes;
    TLockedNoteReader fReadLockedNote;
    std::vector<Pending> fPending;
    EventHandlerId fProgressHandler = 0;
};

} // namespace qx
