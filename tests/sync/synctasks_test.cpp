/*
 * Tests of the sync task planner, with no service involved. DecideNoteTask and
 * DecideAttachmentTask compare a local item's sync operation, remote ID and version with the
 * server's listing and return one task or none. The Generate functions build lists from many
 * items, including notes that exist only on the server. ScheduleNoteTasks turns a list into work
 * items: single tasks by priority, then batches of five. CompareSyncTasks and DecodeVersionNumber
 * order tasks by version. ToString, IsBatchableSyncTask and RemoveSyncTask cover how a task is
 * shown and identified.
 */
#include "sync/synctasks.h"

#include "platform/exceptions.h"

#include <gtest/gtest.h>

using namespace qx;

namespace {

// Builds a version string as the base64 of the low `bytes` bytes of n, least significant byte
// first. n is cast to unsigned, so -1 gives eight 0xff bytes, and versionOf(0x0102, 2) gives the
// two bytes 0x02 then 0x01.
QString versionOf(std::int64_t n, int bytes = 8)
{
    QByteArray b;
    for (int i = 0; i < bytes; ++i)
        b.append(static_cast<char>((static_cast<std::uint64_t>(n) >> (8 * i)) & 0xff));
    return QString::fromLatin1(b.toBase64());
}

} // namespace

TEST(SyncTasks, NoteDecisionTable)
{
    // The server's listing: only r1, at version v1. "gone" is absent, and its cases stand for a
    // note the server no longer lists.
    const QHash<QString, QString> remote{{"r1", "v1"}};
    struct Case {
        int op;
        QString remoteID;
        QString version;
        std::optional<TSyncTaskType> expected;
    };
    // Each row is (local operation, remote ID, local version) mapped to the expected task. The
    // remote ID is empty, unlisted, or listed, and the version matches v1 or differs from it.
    const Case cases[] = {
        {soCreate, "", "", taskCreateRemoteNote},          // never sent
        {soUpdate, "gone", "v1", taskCreateRemoteNote},    // the server no longer lists it
        {soNone, "gone", "v1", taskDeleteLocalNote},
        {soDelete, "gone", "v1", taskDeleteLocalNote},
        {soDelete, "", "", taskDeleteLocalNote},
        {soNone, "r1", "v1", std::nullopt},                // in step
        {soNone, "r1", "v0", taskUpdateLocalNote},
        {soCreate, "r1", "v1", taskUpdateRemoteNote},
        {soUpdate, "r1", "v1", taskUpdateRemoteNote},
        {soCreate, "r1", "v0", taskSolveNoteConflict},
        {soUpdate, "r1", "V1", taskSolveNoteConflict},     // versions compare case-sensitively
        {soDelete, "r1", "v1", taskDeleteRemoteNote},
        {soDelete, "r1", "v0", taskUpdateLocalNote},       // changed on the server meanwhile: not deleted
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QStringLiteral("op %1 remote '%2' version '%3'").arg(c.op).arg(c.remoteID, c.version).toStdString());
        // The local ID 7 and the name "n" must come through unchanged in every task returned.
        const auto task = DecideNoteTask({7, c.remoteID, c.version, c.op, QStringLiteral("n")}, remote);
        // Presence is compared first, so a missing task fails here instead of being dereferenced
        // below.
        ASSERT_EQ(task.has_value(), c.expected.has_value());
        if (!task)
            continue;
        EXPECT_EQ(task->fTaskType, *c.expected);
        EXPECT_EQ(task->fID, 7);
        EXPECT_EQ(task->fName, "n");
        // Uploads and deletes carry the local version; the others none.
        if (*c.expected == taskUpdateRemoteNote || *c.expected == taskDeleteRemoteNote)
            EXPECT_EQ(task->fRemoteVersion, c.version);
        else
            EXPECT_TRUE(task->fRemoteVersion.isEmpty());
    }
    // Operation code 4 gets no task; DecideNoteTask throws EInvalidOperation for it.
    EXPECT_THROW(DecideNoteTask({1, "", "", 4, ""}, remote), EInvalidOperation);
}

TEST(SyncTasks, AttachmentDecisions)
{
    struct Case {
        int op;
        bool ready;
        QString remoteID;
        std::optional<TSyncTaskType> expected;
    };
    // When an attachment is not ready, soNone means it must be downloaded. soCreate with a remote
    // ID becomes an update, and soDelete with no remote ID deletes only the local copy.
    const Case cases[] = {
        {soNone, true, "a", std::nullopt},
        {soNone, false, "a", taskDownloadRemoteAttachment},
        {soCreate, true, "", taskCreateRemoteAttachment},
        {soCreate, true, "a", taskUpdateRemoteAttachment},
        {soUpdate, true, "a", taskUpdateRemoteAttachment},
        {soDelete, true, "a", taskDeleteRemoteAttachment},
        {soDelete, true, "", taskDeleteLocalAttachment},
    };
    for (const Case& c : cases) {
        const auto task = DecideAttachmentTask({3, c.remoteID, "v", c.op, "a.png", c.ready, 1});
        ASSERT_EQ(task.has_value(), c.expected.has_value()) << c.op;
        if (task) {
            EXPECT_EQ(task->fTaskType, *c.expected);
            EXPECT_EQ(task->fName, "a.png");
        }
    }
}

TEST(SyncTasks, OrphanAttachmentsSkipNotesWithTasks)
{
    // Only attachment 2 yields a task. Attachment 1 belongs to note 10, which is in the skip set;
    // attachment 3 has note 0; attachment 4 is ready and in step.
    const std::vector<TLocalAttachmentState> atts{
        {1, "a1", "v", soNone, "x", false, 10}, // note 10 has a task
        {2, "a2", "v", soNone, "y", false, 11}, // download
        {3, "", "", soCreate, "z", true, 0},    // no note
        {4, "a4", "v", soNone, "w", true, 11},  // in step
    };
    const TSyncTaskList tasks = GenerateOrphanAttachmentTasks(atts, {10});
    ASSERT_EQ(tasks.size(), 1u);
    EXPECT_EQ(tasks[0].fTaskType, taskDownloadRemoteAttachment);
    EXPECT_EQ(tasks[0].fID, 2);
}

TEST(SyncTasks, GenerationAddsRemoteOnlyNotes)
{
    const QHash<QString, QString> remote{{"r1", "v1"}, {"r2", "v2"}, {"r3", "v3"}};
    // Local note 1 is in step and yields nothing, while note 2 yields the create-remote task
    // first. r2 and r3 exist only on the server and become create-local tasks with no local ID or
    // name. QHash fixes no order, so their IDs are sorted before the comparison.
    const TSyncTaskList tasks = GenerateNoteTasks({{1, "r1", "v1", soNone, "a"}, {2, "", "", soCreate, "b"}}, remote);
    ASSERT_EQ(tasks.size(), 3u);
    EXPECT_EQ(tasks[0].fTaskType, taskCreateRemoteNote);
    QStringList created;
    for (std::size_t i = 1; i < tasks.size(); ++i) {
        EXPECT_EQ(tasks[i].fTaskType, taskCreateLocalNote);
        EXPECT_FALSE(tasks[i].fID.has_value());
        EXPECT_TRUE(tasks[i].fName.isEmpty());
        EXPECT_EQ(tasks[i].fRemoteVersion, remote.value(tasks[i].fRemoteID));
        created << tasks[i].fRemoteID;
    }
    created.sort();
    EXPECT_EQ(created, (QStringList{"r2", "r3"}));
}

TEST(SyncTasks, ScheduleBatchesInFivesAfterSingleItems)
{
    TSyncTaskList tasks;
    // Twelve create-local tasks, r0 to r11, whose versions encode 0 to 11.
    for (int i = 0; i < 12; ++i)
        tasks.push_back(TSyncTaskInfo::CreateLocalNote(QStringLiteral("r%1").arg(i), versionOf(i)));
    tasks.push_back(TSyncTaskInfo::CreateRemoteNote(1));
    tasks.push_back(TSyncTaskInfo::DeleteLocalNote(2));
    tasks.push_back(TSyncTaskInfo::UpdateRemoteNote(3, "x", "v"));
    // Six work items: three single tasks, then the twelve batchable ones split into batches of 5,
    // 5 and 2.
    const TSyncWorkList work = ScheduleNoteTasks(tasks);
    ASSERT_EQ(work.size(), 6u);
    // Single items by priority: delete-local (26), update-remote (21), create-remote (20).
    EXPECT_EQ(work[0].Tasks[0].fTaskType, taskDeleteLocalNote);
    EXPECT_EQ(work[1].Tasks[0].fTaskType, taskUpdateRemoteNote);
    EXPECT_EQ(work[2].Tasks[0].fTaskType, taskCreateRemoteNote);
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(work[i].IsList);
    EXPECT_EQ(work[3].Tasks.size(), 5u);
    EXPECT_EQ(work[4].Tasks.size(), 5u);
    EXPECT_EQ(work[5].Tasks.size(), 2u);
    // Newest remote version first.
    EXPECT_EQ(work[3].Tasks[0].fRemoteID, "r11");
    EXPECT_EQ(work[5].Tasks[1].fRemoteID, "r0");
}

TEST(SyncTasks, BatchOrderPutsUpdatesBeforeConflictsBeforeCreates)
{
    const TSyncWorkList work = ScheduleNoteTasks({TSyncTaskInfo::SolveNoteConflict(1, "a"),
                                                  TSyncTaskInfo::CreateLocalNote("b", versionOf(1)),
                                                  TSyncTaskInfo::UpdateLocalNote(2, "c")});
    ASSERT_EQ(work.size(), 1u);
    ASSERT_TRUE(work[0].IsList);
    // Priorities: create-local 25, update-local 24, conflict 23.
    EXPECT_EQ(work[0].Tasks[0].fTaskType, taskCreateLocalNote);
    EXPECT_EQ(work[0].Tasks[1].fTaskType, taskUpdateLocalNote);
    EXPECT_EQ(work[0].Tasks[2].fTaskType, taskSolveNoteConflict);
}

TEST(SyncTasks, VersionTieBreak)
{
    const auto five = TSyncTaskInfo::CreateLocalNote("a", versionOf(5));
    const auto nine = TSyncTaskInfo::CreateLocalNote("b", versionOf(9));
    // A result of 1 means the first task sorts after the second: 5 comes after 9.
    EXPECT_EQ(CompareSyncTasks(five, nine), 1);
    EXPECT_EQ(CompareSyncTasks(nine, five), -1);
    EXPECT_EQ(CompareSyncTasks(nine, nine), 0);
    // Short versions read their missing bytes as 0; negative numbers sort last.
    EXPECT_EQ(DecodeVersionNumber(versionOf(0x0102, 2)), 0x0102);
    EXPECT_EQ(DecodeVersionNumber(QString()), 0);
    // versionOf(-1) decodes to a negative number, which sorts after version 5.
    EXPECT_EQ(CompareSyncTasks(TSyncTaskInfo::CreateLocalNote("c", versionOf(-1)), five), 1);
    // Only remote notes to create are tie-broken by version.
    const auto u1 = TSyncTaskInfo::UpdateLocalNote(1, "a");
    // Update-local tasks compare equal even though their IDs differ.
    EXPECT_EQ(CompareSyncTasks(u1, TSyncTaskInfo::UpdateLocalNote(2, "b")), 0);
}

TEST(SyncTasks, ToStringAndIdentity)
{
    auto t = TSyncTaskInfo::UpdateRemoteNote(5, "r", "v");
    t.fName = "Note";
    // ToString shows the type, the quoted name, the ID and the RemoteID, with the version after a
    // comma. Empty parts are left out, as the next two lines show.
    EXPECT_EQ(t.ToString(), "taskUpdateRemoteNote \"Note\" ID: 5 RemoteID: r, v");
    EXPECT_EQ(TSyncTaskInfo::CreateLocalNote("r", "").ToString(), "taskCreateLocalNote RemoteID: r");
    EXPECT_EQ(TSyncTaskInfo::DownloadRemoteAttachment(3).ToString(), "taskDownloadRemoteAttachment ID: 3");
    // The raw type value 16 is not batchable, while conflicts are.
    EXPECT_FALSE(IsBatchableSyncTask(16));
    EXPECT_TRUE(IsBatchableSyncTask(taskSolveNoteConflict));

    // Two DeleteLocalNote tasks still get different fTaskIDs. A copy of list[2] with its ID
    // lowercased still matches, so the first call removes list[2] and leaves t at index 1, and the
    // second call finds nothing.
    TSyncTaskList list{TSyncTaskInfo::DeleteLocalNote(1), t, TSyncTaskInfo::DeleteLocalNote(2)};
    TSyncTaskInfo sameID = list[2];
    sameID.fTaskID = sameID.fTaskID.toLower();
    EXPECT_NE(list[0].fTaskID, list[2].fTaskID);
    EXPECT_TRUE(RemoveSyncTask(list, sameID));
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1].fTaskType, taskUpdateRemoteNote);
    EXPECT_FALSE(RemoveSyncTask(list, sameID));
}
