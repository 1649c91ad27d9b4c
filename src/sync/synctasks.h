#pragma once

#include "core/synctypedef.h"

#include <QHash>
#include <QSet>
#include <QString>

#include <any>
#include <cstdint>
#include <optional>
#include <vector>

namespace qx {

// The kinds of work one sync does; the number is the ordinal.
enum TSyncTaskType : int {
    taskCreateRemoteCategory = 0,
    taskUpdateRemoteCategory = 1,
    taskDeleteRemoteCategory = 2,
    taskCreateRemoteNote = 3,
    taskUpdateRemoteNote = 4,
    taskDeleteRemoteNote = 5,
    taskCreateLocalNote = 6,
    taskUpdateLocalNote = 7,
    taskDeleteLocalNote = 8,
    taskSolveNoteConflict = 9,
    taskCreateRemoteAttachment = 10,
    taskUpdateRemoteAttachment = 11,
    taskDeleteRemoteAttachment = 12,
    taskDownloadRemoteAttachment = 13,
    taskDeleteLocalAttachment = 14,
};

// Indexed by the type; a higher number sorts first. Only note tasks are ever
// sorted.
inline constexpr int SyncTaskPriorities[] = {10, 11, 12, 20, 21, 22, 25, 24, 26, 23, 30, 31, 32, 34, 33};

// The enumeration name ("taskUpdateRemoteNote").
QString SyncTaskTypeName(TSyncTaskType type);

// Tasks whose remote note can be fetched several at a time.
bool IsBatchableSyncTask(int taskType);

// The size of a fetched batch.
inline constexpr int SyncTaskBatchSize = 5;

struct TSyncTaskInfo {
    QString fTaskID; // a new GUID text per task
    TSyncTaskType fTaskType = taskCreateRemoteCategory;
    std::optional<std::int64_t> fID; // local identifier
    QString fRemoteID; // empty = none
    QString fRemoteVersion; // empty = none
    QString fName; // for the log
    int fPriority = 0; // always 0; ordering uses the table
    // Empty, or the prefetched remote note of a batched task.
    std::any fData;

    static TSyncTaskInfo Create(TSyncTaskType type);
    static TSyncTaskInfo CreateRemoteCategory(std::int64_t id);
    static TSyncTaskInfo UpdateRemoteCategory(std::int64_t id, const QString& remoteID, const QString& version);
    static TSyncTaskInfo DeleteRemoteCategory(std::int64_t id, const QString& remoteID, const QString& version);
    static TSyncTaskInfo CreateRemoteNote(std::int64_t id);
    static TSyncTaskInfo UpdateRemoteNote(std::int64_t id, const QString& remoteID, const QString& version);
    static TSyncTaskInfo DeleteRemoteNote(std::int64_t id, const QString& remoteID, const QString& version);
    static TSyncTaskInfo CreateLocalNote(const QString& remoteID, const QString& version);
    static TSyncTaskInfo UpdateLocalNote(std::int64_t id, const QString& remoteID);
    static TSyncTaskInfo DeleteLocalNote(std::int64_t id);
    static TSyncTaskInfo SolveNoteConflict(std::int64_t id, const QString& remoteID);
    static TSyncTaskInfo CreateRemoteAttachment(std::int64_t id);
    static TSyncTaskInfo UpdateRemoteAttachment(std::int64_t id, const QString& remoteID, const QString& version);
    static TSyncTaskInfo DeleteRemoteAttachment(std::int64_t id, const QString& remoteID, const QString& version);
    static TSyncTaskInfo DownloadRemoteAttachment(std::int64_t id);
    static TSyncTaskInfo DeleteLocalAttachment(std::int64_t id);

    // "taskUpdateRemoteNote \"name\" ID: 5 RemoteID: r, v"
    QString ToString() const;
    bool IsBatchable() const { return IsBatchableSyncTask(fTaskType); }
    // Task lists compare tasks by task ID, letters without regard to case.
    bool SameTask(const TSyncTaskInfo& other) const;
};

using TSyncTaskList = std::vector<TSyncTaskInfo>;

// Removes the first task with the same task ID; false when there is none.
bool RemoveSyncTask(TSyncTaskList& list, const TSyncTaskInfo& task);

// priority(right) - priority(left): ascending order puts the higher number first.
int CompareSyncTaskPriority(const TSyncTaskInfo& left, const TSyncTaskInfo& right);
// The priority, then, for remote notes to create, the newer remote version
// first (the first 8 bytes of the Base64-decoded version as a little-endian
// signed number; missing bytes read as 0).
int CompareSyncTasks(const TSyncTaskInfo& left, const TSyncTaskInfo& right);
std::int64_t DecodeVersionNumber(const QString& version);

// One item of the work list: a single task, or a list of tasks (a batch of
// up to five batchable tasks, or the downloads a worker met).
struct TSyncWorkItem {
    bool IsList = false;
    TSyncTaskList Tasks;

    static TSyncWorkItem Single(TSyncTaskInfo task);
    static TSyncWorkItem List(TSyncTaskList tasks);
};
using TSyncWorkList = std::vector<TSyncWorkItem>;

// The local state that the decisions read (from the local metadata).
struct TLocalNoteState {
    std::int64_t ID = 0;
    QString RemoteID;
    QString RemoteVersion;
    int SyncOperation = soNone; // an int: a stored value outside the enumeration is possible
    QString Name;
};

struct TLocalAttachmentState {
    std::int64_t ID = 0;
    QString RemoteID;
    QString RemoteVersion;
    int SyncOperation = soNone;
    QString Name;
    bool IsDataReady = false;
    std::int64_t NoteID = 0;
};

// The task of one local note against the remote versions (remote ID ->
// version); none when it is in step. Raises "Illegal SyncOperation" for a
// value outside the four operations.
std::optional<TSyncTaskInfo> DecideNoteTask(const TLocalNoteState& note, const QHash<QString, QString>& remoteVersions);

// The task of one attachment; none when it is in step.
std::optional<TSyncTaskInfo> DecideAttachmentTask(const TLocalAttachmentState& attachment);

// Every note task of a sync: one per local note (in order), then one
// taskCreateLocalNote per remote note no local note matched.
TSyncTaskList GenerateNoteTasks(const std::vector<TLocalNoteState>& notes, const QHash<QString, QString>& remoteVersions);

// The work list of the note tasks: the non-batchable tasks by priority, each
// its own item, then the batchable ones by CompareSyncTasks in lists of five.
TSyncWorkList ScheduleNoteTasks(const TSyncTaskList& noteTasks);

// The tasks of attachments whose note has no note task (note IDs given).
TSyncTaskList GenerateOrphanAttachmentTasks(const std::vector<TLocalAttachmentState>& attachments,
                                            const QSet<std::int64_t>& notesWithTask);

} // namespace qx
