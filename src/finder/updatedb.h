#pragma once

#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <unordered_set>
#include <vector>

namespace qx {

class TFindIndexDatabase;
class TSQLite3Database;
class TSQLite3Statement;

// What a note's data file looked like when it was read: the program writes
// every body to a new file and renames it over the old one, so each save
// gives a new inode as well as a new time, even within one tick of a coarse
// clock.
struct TFileStamp {
    std::int64_t TimeNs = 0; // modification time, nanoseconds since the epoch
    std::int64_t Size = 0;
    std::int64_t Inode = 0;
    bool operator==(const TFileStamp&) const = default;
};

// One change to the index, in the order the main program asked for it.
struct TUpdateTask {
    enum Kind : int {
        EnsureRow = 1,     // make sure the note has an index row
        IndexContent = 2,  // index the note's body from its data file
        ClearContent = 3,  // the note is encrypted now: forget its text
        FeedComplete = 4,  // mark the index as fed, then index what is left
    };
    int Kind = 0;
    std::int64_t NoteID = 0;
    // Queued by the worker itself for a row not indexed yet (not a command
    // of the main program).
    bool Scheduled = false;
};

// The update queue and its worker. The worker takes one item per turn; rows
// and bodies are written in batches inside one transaction, committed early
// when the queue runs empty or a search is about to read (so nothing a
// search has answered with is lost to a crash). A note new to the index gets
// its row with its body; its row alone when the body cannot be read yet.
// When the queue is empty the worker looks for rows not indexed yet, four at
// a time, and waits for work when there are none.
class TUpdateQueue {
public:
    // Pause at the start of every turn and after every item but row checks,
    // so that a large first feed leaves room for searches.
    static constexpr int kTurnPauseMs = 1;
    static constexpr int kItemPauseMs = 10;
    // Rows written without their body (the note's file not there yet).
    static constexpr int kBatchSize = 41;
    // Bodies commit in larger batches: each commit rewrites the pages a
    // batch shares (in the log, copied into the file once more later), and
    // a search commits the open batch before it reads.
    static constexpr int kBodyBatchSize = 1024;
    static constexpr int kScheduleCount = 4;
    // Rows whose postings are brought up to date by a commit (only once
    // that many wait, so a batch of bodies makes one segment of postings
    // rather than pieces to merge), and by one idle turn.
    static constexpr int kCommitDrainChunk = kBodyBatchSize;
    static constexpr int kIdleDrainChunk = 512;
    // How soon an idle worker tries again to copy its log into the file
    // when readers kept it from finishing.
    static constexpr int kCheckpointRetryMs = 200;

    // The pauses, in milliseconds; benchmarks measure the indexing itself
    // with both at 0.
    struct TPauses {
        int TurnMs = kTurnPauseMs;
        int ItemMs = kItemPauseMs;
    };

    explicit TUpdateQueue(TFindIndexDatabase& index);
    TUpdateQueue(TFindIndexDatabase& index, TPauses pauses);
    ~TUpdateQueue();
    TUpdateQueue(const TUpdateQueue&) = delete;
    TUpdateQueue& operator=(const TUpdateQueue&) = delete;

    void EnqueueUpdate(std::int64_t noteID, int kind);
    void ClearUpdateQueue();
    // Lets the worker look for rows not indexed yet (after an index was opened).
    void ScheduleUnindexedNotes();
    // As above, and first queues every note file of a fed index that has no
    // row, or whose row was read from an older file (after the index was
    // opened by the program).
    void ScheduleNoteFilesWithoutRow();
    // That work: a new row for each note file without one, a new reading of
    // each file whose stamp differs from the one its text was read from, in
    // the order of the notes. Nothing for an index not fed yet. Reads the
    // index under its lock and stats every note file outside it; only on the
    // worker's thread, or while no worker runs.
    std::vector<TUpdateTask> CollectNoteFileWork();

    // The worker runs from Start() to Stop(). Stop() lets it finish the item
    // at hand, commit its batch and end, and waits for that.
    void Start();
    void Stop();

    // How many runs of work ended in a write SQLite refused.
    std::uint64_t FailedRuns() const { return m_failedRuns.load(); }

private:
    void Run(std::stop_token stop);
    void Process(const TUpdateTask& task);
    bool ScheduleFromIndex();
    enum Statement {
        RowStatement,
        InsertRowStatement,
        UpdateContentStatement,
        InsertContentStatement,
        ScheduleStatement,
        DataVersionStatement,
        WriteStampStatement,
        kStatementCount
    };
    static const char* const kStatementSql[kStatementCount];
    // One of the worker's prepared statements, reset and cleared after use.
    struct TStatementUse {
        TStatementUse(TUpdateQueue& queue, TSQLite3Database* db, int which);
        ~TStatementUse();
        TSQLite3Statement* operator->() const { return statement; }
        TSQLite3Statement* statement;
    };
    void DropStatements();
    static int StepWrite(TSQLite3Statement* statement);
    // Both answer whether a body was read and written.
    bool EnsureNoteRow(std::int64_t noteID, bool scheduled);
    // `newRow`: the note had no row a moment ago; one is written even when
    // its body cannot be read. `scheduled`: the worker queued the note
    // itself, so the file may hold what the program never names to the
    // index (an encrypted body).
    bool UpdateNoteContent(std::int64_t noteID, bool newRow, bool scheduled);
    void WriteStamp(TSQLite3Database* db, std::int64_t noteID, const TFileStamp& stamp);
    void ClearNoteContent(TSQLite3Database* db, std::int64_t noteID);
    void EnsureFedMarker(TSQLite3Database* db);
    void OpenBatch(TSQLite3Database* db);
    void CountBatchWrite(TSQLite3Database* db, int batchSize);
    void CommitBatch(TSQLite3Database* db);
    bool DrainGrams(TSQLite3Database* db, int limit);
    void Checkpoint();
    // After a failed item: keeps the open batch when SQLite lets it, and
    // otherwise puts its commands back (and the failed one, when SQLite was
    // short of room or memory rather than refusing the item itself).
    void CloseBatchAfterFailure(bool retryFailed);
    // Whether a failure says SQLite was short of room or memory (or the
    // file busy), not that it refused the item.
    static bool LackOfRoom(std::exception_ptr failure);
    std::optional<TUpdateTask> Take();

    TFindIndexDatabase& m_index;
    TPauses m_pauses;
    std::mutex m_mutex;
    std::condition_variable_any m_wake;
    std::deque<TUpdateTask> m_items;
    // Work the worker found itself when the index opened (see
    // CollectNoteFileWork), taken only while no command waits.
    std::deque<TUpdateTask> m_catchUp;
    std::uint64_t m_commands = 0; // main-program commands queued so far
    bool m_rescan = false;
    bool m_reconcile = false; // rows for note files still to be looked for
    std::jthread m_thread;
    std::atomic<std::uint64_t> m_failedRuns{0};

    // The worker's own state.
    bool m_batchOpen = false;
    // The commands whose writes are in the open batch, and the one at hand:
    // a batch SQLite takes back (a full disk, a failed write) is done again
    // rather than lost.
    std::vector<TUpdateTask> m_batchTasks;
    std::optional<TUpdateTask> m_current;
    int m_batchCount = 0;
    int m_writesSinceDrain = 0;
    bool m_checkpointDue = false;
    // The row the look-up for unindexed rows goes on after.
    std::int64_t m_scanAfter = 0;
    // The last look-up for unindexed rows found none, at this data version
    // of the file.
    bool m_noneUnindexed = false;
    std::int64_t m_noneUnindexedVersion = 0;
    TSQLite3Database* m_statementsDb = nullptr;
    std::unique_ptr<TSQLite3Statement> m_statements[kStatementCount];
    // Notes whose data file is missing or unreadable: not taken up again by
    // the search for unindexed rows until the main program names them anew.
    std::unordered_set<std::int64_t> m_skipped;
};

} // namespace qx
