/*
 * Turns the local state of notes and attachments into sync tasks and orders the note tasks into a
 * work list. GenerateNoteTasks runs DecideNoteTask on each local note against the map of remote
 * IDs to versions, then adds a local creation for each remote note that no local note matched.
 * ScheduleNoteTasks sorts those tasks by the priority table. It keeps the non-batchable tasks as
 * single items and cuts the batchable ones into lists. Attachments whose note has no task get
 * their own tasks from GenerateOrphanAttachmentTasks. Every task carries a new GUID text, which is
 * what SameTask and RemoveSyncTask match on.
 */
#include "synctasks.h"

#include "platform/exceptions.h"

#include <QByteArray>
#include <QUuid>

#include <algorithm>

namespace qx {

namespace {

// Indexed by the enumeration's ordinal, so the order here must follow TSyncTaskType exactly.
const char* const TaskTypeNames[] = {
    "taskCreateRemoteCategory",   "taskUpdateRemoteCategory",   "taskDeleteRemoteCategory",
    "taskCreateRemoteNote",       "taskUpdateRemoteNote",       "taskDeleteRemoteNote",
    "taskCreateLocalNote",        "taskUpdateLocalNote",        "taskDeleteLocalNote",
    "taskSolveNoteConflict",      "taskCreateRemoteAttachment", "taskUpdateRemoteAttachment",
    "taskDeleteRemoteAttachment", "taskDownloadRemoteAttachment", "taskDeleteLocalAttachment",
};

// Shared by the named constructors. Remote ID and version default to empty, which tasks treat as
// none, and fName is left for the caller to set.
TSyncTaskInfo make(TSyncTaskType type, std::optional<std::int64_t> id, const QString& remoteID = QString(),
                   const QString& version = QString())
{
    TSyncTaskInfo t = TSyncTaskInfo::Create(type);
    t.fID = id;
    t.fRemoteID = remoteID;
    t.fRemoteVersion = version;
    return t;
}

// A type outside the table gets 0, lower than every listed priority, so it sorts after all of
// them.
int priorityOf(TSyncTaskType type)
{
    const int i = static_cast<int>(type);
    return i >= 0 && i < static_cast<int>(std::size(SyncTaskPriorities)) ? SyncTaskPriorities[i] : 0;
}

} // namespace

// A type outside the table, such as a cast 20, comes back as the text "20" instead of reading past
// the array.
QString SyncTaskTypeName(TSyncTaskType type)
{
    const int i = static_cast<int>(type);
    if (i < 0 || i >= static_cast<int>(std::size(TaskTypeNames)))
        return QString::number(i);
    return QString::fromLatin1(TaskTypeNames[i]);
}

// Takes an int so that stored values can be tested too. Only these three types are grouped into
// batches by ScheduleNoteTasks.
bool IsBatchableSyncTask(int taskType)
{
    return taskType == taskCreateLocalNote || taskType == taskUpdateLocalNote || taskType == taskSolveNoteConflict;
}

// The ID is a new QUuid in text form, upper-cased, though SameTask compares it without regard to
// case anyway.
TSyncTaskInfo TSyncTaskInfo::Create(TSyncTaskType type)
{
    TSyncTaskInfo t;
    t.fTaskID = QUuid::createUuid().toString().toUpper();
    t.fTaskType = type;
    return t;
}

TSyncTaskInfo TSyncTaskInfo::CreateRemoteCategory(std::int64_t id) { return make(taskCreateRemoteCategory, id); }
TSyncTaskInfo TSyncTaskInfo::UpdateRemoteCategory(std::int64_t id, const QString& r, const QString& v) { return make(taskUpdateRemoteCategory, id, r, v); }
TSyncTaskInfo TSyncTaskInfo::DeleteRemoteCategory(std::int64_t id, const QString& r, const QString& v) { return make(taskDeleteRemoteCategory, id, r, v); }
TSyncTaskInfo TSyncTaskInfo::CreateRemoteNote(std::int64_t id) { return make(taskCreateRemoteNote, id); }
TSyncTaskInfo TSyncTaskInfo::UpdateRemoteNote(std::int64_t id, const QString& r, const QString& v) { return make(taskUpdateRemoteNote, id, r, v); }
TSyncTaskInfo TSyncTaskInfo::DeleteRemoteNote(std::int64_t id, const QString& r, const QString& v) { return make(taskDeleteRemoteNote, id, r, v); }
TSyncTaskInfo TSyncTaskInfo::CreateLocalNote(const QString& r, const QString& v) { return make(taskCreateLocalNote, std::nullopt, r, v); }
TSyncTaskInfo TSyncTaskInfo::UpdateLocalNote(std::int64_t id, const QString& r) { return make(taskUpdateLocalNote, id, r); }
TSyncTaskInfo TSyncTaskInfo::DeleteLocalNote(std::int64_t id) { return make(taskDeleteLocalNote, id); }
TSyncTaskInfo TSyncTaskInfo::SolveNoteConflict(std::int64_t id, const QString& r) { return make(taskSolveNoteConflict, id, r); }
TSyncTaskInfo TSyncTaskInfo::CreateRemoteAttachment(std::int64_t id) { return make(taskCreateRemoteAttachment, id); }
TSyncTaskInfo TSyncTaskInfo::UpdateRemoteAttachment(std::int64_t id, const QString& r, const QString& v) { return make(taskUpdateRemoteAttachment, id, r, v); }
TSyncTaskInfo TSyncTaskInfo::DeleteRemoteAttachment(std::int64_t id, const QString& r, const QString& v) { return make(taskDeleteRemoteAttachment, id, r, v); }
TSyncTaskInfo TSyncTaskInfo::DownloadRemoteAttachment(std::int64_t id) { return make(taskDownloadRemoteAttachment, id); }
TSyncTaskInfo TSyncTaskInfo::DeleteLocalAttachment(std::int64_t id) { return make(taskDeleteLocalAttachment, id); }

// Each part is added only when set. An UpdateRemoteNote of note 5 named a, with remote ID r and
// version v, gives taskUpdateRemoteNote "a" ID: 5 RemoteID: r, v, while a CreateLocalNote has no
// ID part.
QString TSyncTaskInfo::ToString() const
{
    QString s = SyncTaskTypeName(fTaskType);
    if (!fName.isEmpty())
        s += QStringLiteral(" \"") + fName + QLatin1Char('"');
    if (fID)
        s += QStringLiteral(" ID: ") + QString::number(*fID);
    if (!fRemoteID.isEmpty())
        s += QStringLiteral(" RemoteID: ") + fRemoteID;
    if (!fRemoteVersion.isEmpty())
        s += QStringLiteral(", ") + fRemoteVersion;
    return s;
}

bool TSyncTaskInfo::SameTask(const TSyncTaskInfo& other) const
{
    return fTaskID.compare(other.fTaskID, Qt::CaseInsensitive) == 0;
}

// Only the first match goes; a second task with the same ID stays in the list.
bool RemoveSyncTask(TSyncTaskList& list, const TSyncTaskInfo& task)
{
    const auto it = std::find_if(list.begin(), list.end(), [&](const TSyncTaskInfo& t) { return t.SameTask(task); });
    if (it == list.end())
        return false;
    list.erase(it);
    return true;
}

// Right minus left: UpdateLocalNote (24) against DeleteLocalNote (26) gives 2, above 0, so
// DeleteLocalNote sorts first.
int CompareSyncTaskPriority(const TSyncTaskInfo& left, const TSyncTaskInfo& right)
{
    return priorityOf(right.fTaskType) - priorityOf(left.fTaskType);
}

// Byte i is shifted by 8*i, so decoded bytes 01 02 give 0x0201, which is 513. Missing high bytes
// stay 0, bytes past the eighth are ignored, and an empty version gives 0. The cast makes a top
// byte of 0x80 or more negative.
std::int64_t DecodeVersionNumber(const QString& version)
{
    const QByteArray bytes = QByteArray::fromBase64(version.toLatin1());
    std::uint64_t value = 0;
    for (int i = 0; i < 8 && i < bytes.size(); ++i)
        value |= std::uint64_t(static_cast<unsigned char>(bytes[i])) << (8 * i);
    return static_cast<std::int64_t>(value);
}

// Every priority in the table differs, so equal priority means both tasks have the same type. For
// two local creations the newer version goes first: versions decoding to 7 and 9 return 1, which
// puts 9 ahead.
int CompareSyncTasks(const TSyncTaskInfo& left, const TSyncTaskInfo& right)
{
    const int byPriority = CompareSyncTaskPriority(left, right);
    if (byPriority != 0 || left.fTaskType != taskCreateLocalNote)
        return byPriority;
    const std::int64_t l = DecodeVersionNumber(left.fRemoteVersion);
    const std::int64_t r = DecodeVersionNumber(right.fRemoteVersion);
    return r > l ? 1 : (r < l ? -1 : 0);
}

TSyncWorkItem TSyncWorkItem::Single(TSyncTaskInfo task)
{
    TSyncWorkItem item;
    item.Tasks.push_back(std::move(task));
    return item;
}

// A list item is marked IsList even when it holds a single task, unlike the item Single makes.
TSyncWorkItem TSyncWorkItem::List(TSyncTaskList tasks)
{
    TSyncWorkItem item;
    item.IsList = true;
    item.Tasks = std::move(tasks);
    return item;
}

std::optional<TSyncTaskInfo> DecideNoteTask(const TLocalNoteState& note, const QHash<QString, QString>& remoteVersions)
{
    // An empty RemoteID is never looked up, so a note not yet sent counts as unknown to the
    // service.
    const auto remote = note.RemoteID.isEmpty() ? remoteVersions.constEnd() : remoteVersions.constFind(note.RemoteID);
    const bool known = remote != remoteVersions.constEnd();
    // Versions match only as exact text.
    const bool sameVersion = known && note.RemoteVersion == remote.value();
    std::optional<TSyncTaskInfo> task;
    switch (note.SyncOperation) {
    // A local create or update: unknown to the service, it is created there; on the same version
    // the update is sent with that version; on any other version it becomes a conflict.
    case soCreate:
    case soUpdate:
        if (!known)
            task = TSyncTaskInfo::CreateRemoteNote(note.ID);
        else if (sameVersion)
            task = TSyncTaskInfo::UpdateRemoteNote(note.ID, note.RemoteID, note.RemoteVersion);
        else
            task = TSyncTaskInfo::SolveNoteConflict(note.ID, note.RemoteID);
        break;
    // In step locally: a note gone from the service is deleted here, a different version is taken
    // as a local update, and the same version needs no task.
    case soNone:
        if (!known)
            task = TSyncTaskInfo::DeleteLocalNote(note.ID);
        else if (!sameVersion)
            task = TSyncTaskInfo::UpdateLocalNote(note.ID, note.RemoteID);
        break;
    // Deleted locally: a note gone remotely is only deleted here, and on the same version it is
    // deleted on the service. A different remote version turns the task into UpdateLocalNote
    // rather than a remote delete.
    case soDelete:
        if (!known)
            task = TSyncTaskInfo::DeleteLocalNote(note.ID);
        else if (sameVersion)
            task = TSyncTaskInfo::DeleteRemoteNote(note.ID, note.RemoteID, note.RemoteVersion);
        else
            task = TSyncTaskInfo::UpdateLocalNote(note.ID, note.RemoteID);
        break;
    // A value outside the four, which the int field allows, throws instead of yielding no task.
    default:
        throw EInvalidOperation(QStringLiteral("Illegal SyncOperation"));
    }
    if (task)
        task->fName = note.Name;
    return task;
}

std::optional<TSyncTaskInfo> DecideAttachmentTask(const TLocalAttachmentState& a)
{
    std::optional<TSyncTaskInfo> task;
    switch (a.SyncOperation) {
    case soNone:
        // In step, only missing data needs a task, a download.
        if (!a.IsDataReady)
            task = TSyncTaskInfo::DownloadRemoteAttachment(a.ID);
        break;
    case soCreate:
        // A creation whose answer was merged while the attachment was edited
        // here: the service has it, and the edit goes out as an update.
        if (!a.RemoteID.isEmpty())
            task = TSyncTaskInfo::UpdateRemoteAttachment(a.ID, a.RemoteID, a.RemoteVersion);
        else
            task = TSyncTaskInfo::CreateRemoteAttachment(a.ID);
        break;
    case soUpdate:
        task = TSyncTaskInfo::UpdateRemoteAttachment(a.ID, a.RemoteID, a.RemoteVersion);
        break;
    case soDelete:
        // With no remote ID, only a local delete is left to do.
        if (!a.RemoteID.isEmpty())
            task = TSyncTaskInfo::DeleteRemoteAttachment(a.ID, a.RemoteID, a.RemoteVersion);
        else
            task = TSyncTaskInfo::DeleteLocalAttachment(a.ID);
        break;
    // Unlike the note decision, any other value just yields no task.
    default:
        break;
    }
    if (task)
        task->fName = a.Name;
    return task;
}

TSyncTaskList GenerateNoteTasks(const std::vector<TLocalNoteState>& notes, const QHash<QString, QString>& remoteVersions)
{
    TSyncTaskList tasks;
    // Every pass compares the whole account: the set is sized once instead
    // of being rehashed a dozen times on its way to ten thousand notes.
    QSet<QString> matched;
    matched.reserve(remoteVersions.size());
    // A remote ID counts as matched only when the service still lists it; the set removes repeats.
    for (const TLocalNoteState& note : notes) {
        if (!note.RemoteID.isEmpty() && remoteVersions.contains(note.RemoteID))
            matched.insert(note.RemoteID);
        if (auto task = DecideNoteTask(note, remoteVersions))
            tasks.push_back(std::move(*task));
    }
    // Each of the service's notes has its note here, as in most passes.
    if (matched.size() == remoteVersions.size())
        return tasks;
    // The order of these creations follows the hash's iteration. ScheduleNoteTasks later orders
    // them by version.
    for (auto it = remoteVersions.constBegin(); it != remoteVersions.constEnd(); ++it) {
        if (!matched.contains(it.key()))
            tasks.push_back(TSyncTaskInfo::CreateLocalNote(it.key(), it.value()));
    }
    return tasks;
}

TSyncWorkList ScheduleNoteTasks(const TSyncTaskList& noteTasks)
{
    TSyncTaskList sorted = noteTasks;
    // Stable, so tasks of equal priority keep the order in which they were generated.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const TSyncTaskInfo& l, const TSyncTaskInfo& r) { return CompareSyncTaskPriority(l, r) < 0; });
    TSyncTaskList batchable;
    TSyncWorkList work;
    for (TSyncTaskInfo& t : sorted) {
        if (t.IsBatchable())
            batchable.push_back(std::move(t));
        else
            work.push_back(TSyncWorkItem::Single(std::move(t)));
    }
    // Local creations (25) come first with the newest version leading, then local updates (24),
    // then conflicts (23). A batch can mix types where one group ends and the next begins.
    std::stable_sort(batchable.begin(), batchable.end(),
                     [](const TSyncTaskInfo& l, const TSyncTaskInfo& r) { return CompareSyncTasks(l, r) < 0; });
    // For example, 12 batchable tasks give lists of 5, 5 and 2, moved out of batchable.
    for (std::size_t i = 0; i < batchable.size(); i += SyncTaskBatchSize) {
        const std::size_t end = std::min(batchable.size(), i + SyncTaskBatchSize);
        work.push_back(TSyncWorkItem::List(TSyncTaskList(std::make_move_iterator(batchable.begin() + i),
                                                         std::make_move_iterator(batchable.begin() + end))));
    }
    return work;
}

TSyncTaskList GenerateOrphanAttachmentTasks(const std::vector<TLocalAttachmentState>& attachments,
                                            const QSet<std::int64_t>& notesWithTask)
{
    TSyncTaskList tasks;
    for (const TLocalAttachmentState& a : attachments) {
        // Attachments with NoteID 0 are skipped, and so are those whose note already has a task.
        if (a.NoteID == 0 || notesWithTask.contains(a.NoteID))
            continue;
        if (auto task = DecideAttachmentTask(a))
            tasks.push_back(std::move(*task));
    }
    return tasks;
}

} // namespace qx
