#include "updatedb.h"

#include "core/datafilestoragebase.h"
#include "core/html.h"
#include "finddb.h"
#include "gramindex.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <dirent.h>
#include <unordered_set>
#include <sqlite3.h>
#include <sys/stat.h>

namespace qx {

namespace {

void Pause(int ms)
{
    if (ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

} // namespace

TUpdateQueue::TUpdateQueue(TFindIndexDatabase& index)
    : TUpdateQueue(index, TPauses{})
{
}

TUpdateQueue::TUpdateQueue(TFindIndexDatabase& index, TPauses pauses)
    : m_index(index)
    , m_pauses(pauses)
{
}

TUpdateQueue::~TUpdateQueue()
{
    Stop();
}

void TUpdateQueue::EnqueueUpdate(std::int64_t noteID, int kind)
{
    {
        std::lock_guard lock(m_mutex);
        m_items.push_back(TUpdateTask{kind, noteID, false});
        ++m_commands;
    }
    m_wake.notify_all();
}

void TUpdateQueue::ClearUpdateQueue()
{
    std::lock_guard lock(m_mutex);
    m_items.clear();
    m_catchUp.clear();
}

void TUpdateQueue::ScheduleUnindexedNotes()
{
    {
        std::lock_guard lock(m_mutex);
        m_rescan = true;
    }
    m_wake.notify_all();
}

void TUpdateQueue::ScheduleNoteFilesWithoutRow()
{
    {
        std::lock_guard lock(m_mutex);
        m_rescan = true;
        m_reconcile = true;
    }
    m_wake.notify_all();
}

void TUpdateQueue::Start()
{
    if (m_thread.joinable())
        return;
    m_batchOpen = false;
    m_batchCount = 0;
    m_writesSinceDrain = 0;
    m_checkpointDue = true;
    m_scanAfter = 0;
    m_noneUnindexed = false;
    m_skipped.clear();
    m_thread = std::jthread([this](std::stop_token stop) { Run(stop); });
}

void TUpdateQueue::Stop()
{
    if (!m_thread.joinable())
        return;
    m_thread.request_stop();
    m_wake.notify_all();
    m_thread.join();
    m_thread = std::jthread();
}

std::optional<TUpdateTask> TUpdateQueue::Take()
{
    std::lock_guard lock(m_mutex);
    // The program's commands come before catching up with the files: a
    // note saved now is found at once, even while an index from an earlier
    // build reads every note again.
    std::deque<TUpdateTask>& from = m_items.empty() ? m_catchUp : m_items;
    if (from.empty())
        return std::nullopt;
    TUpdateTask t = from.front();
    from.pop_front();
    return t;
}

void TUpdateQueue::Run(std::stop_token stop)
{
    while (!stop.stop_requested()) {
        Pause(m_pauses.TurnMs);
        try {
            bool reconcile = false;
            {
                std::lock_guard lock(m_mutex);
                std::swap(reconcile, m_reconcile);
            }
            if (reconcile) {
                const std::vector<TUpdateTask> work = CollectNoteFileWork();
                std::lock_guard lock(m_mutex);
                m_catchUp.insert(m_catchUp.end(), work.begin(), work.end());
            }
            if (const auto task = Take()) {
                m_current = task;
                Process(*task);
                m_current.reset();
                continue;
            }
            if (ScheduleFromIndex())
                continue;
            {
                auto lock = m_index.Lock();
                TSQLite3Database* db = m_index.GetIndexDatabase();
                CommitBatch(db);
                // Rows whose postings lag behind (an index made anew, rows
                // written by another program) are caught up in idle turns,
                // a chunk per transaction, so commands still come first.
                if (db && DrainGrams(db, kIdleDrainChunk))
                    continue;
            }
            Checkpoint();
            std::unique_lock lock(m_mutex);
            const auto work = [this] { return !m_items.empty() || !m_catchUp.empty() || m_rescan; };
            // A copy that readers held back is tried again a little later.
            if (m_checkpointDue)
                m_wake.wait_for(lock, stop, std::chrono::milliseconds(kCheckpointRetryMs), work);
            else
                m_wake.wait(lock, stop, work);
            m_noneUnindexed = m_noneUnindexed && !m_rescan;
            m_rescan = false;
        } catch (...) {
            // A failed item (a write SQLite refused) ends this run of work:
            // the batch is closed so no transaction stays open, and the
            // worker waits for the next command, as a new worker would.
            CloseBatchAfterFailure(LackOfRoom(std::current_exception()));
            m_current.reset();
            ++m_failedRuns;
            std::unique_lock lock(m_mutex);
            const std::uint64_t failedAt = m_commands;
            m_wake.wait(lock, stop, [&] { return m_commands != failedAt || m_rescan; });
            m_noneUnindexed = m_noneUnindexed && !m_rescan;
            m_rescan = false;
        }
    }
    try {
        auto lock = m_index.Lock();
        CommitBatch(m_index.GetIndexDatabase());
    } catch (...) {
        CloseBatchAfterFailure(false);
    }
    Checkpoint();
    auto lock = m_index.Lock();
    DropStatements();
}

void TUpdateQueue::Process(const TUpdateTask& task)
{
    // A note named anew may be read again, and so may its empty row.
    if (!task.Scheduled && m_skipped.erase(task.NoteID) > 0)
        m_noneUnindexed = false;
    switch (task.Kind) {
    case TUpdateTask::EnsureRow:
        // A note new to the index gets its row and its body in one step:
        // written empty first and filled later, the rows of a first feed
        // were packed tight and then grown apart one by one, and every
        // row was looked for and written twice.
        if (!EnsureNoteRow(task.NoteID, task.Scheduled))
            return;
        break;
    case TUpdateTask::IndexContent:
        // Bodies join the open batch too: one commit per body would cost a
        // disk flush per note and make a first feed many times slower.
        UpdateNoteContent(task.NoteID, false, task.Scheduled);
        break;
    case TUpdateTask::ClearContent:
    case TUpdateTask::FeedComplete: {
        auto lock = m_index.Lock();
        TSQLite3Database* db = m_index.GetIndexDatabase();
        CommitBatch(db);
        if (db && task.Kind == TUpdateTask::ClearContent) {
            // The cleared text and its postings go in one transaction.
            OpenBatch(db);
            ClearNoteContent(db, task.NoteID);
            m_checkpointDue = true;
            CommitBatch(db);
        }
        if (db && task.Kind == TUpdateTask::FeedComplete)
            EnsureFedMarker(db);
        break;
    }
    default:
        return;
    }
    if (task.Kind == TUpdateTask::FeedComplete)
        ScheduleFromIndex();
    Pause(m_pauses.ItemMs);
}

void TUpdateQueue::OpenBatch(TSQLite3Database* db)
{
    // A search may have committed the batch under us: a new one begins.
    if (m_batchOpen && db->TransactionOpen())
        return;
    m_batchTasks.clear();
    // The write lock is taken up front: a batch begun as a reader (a row
    // looked up before it is written) fails at its first write when another
    // program committed to the file in between, and its item would be lost.
    db->BeginImmediateTransaction();
    m_batchOpen = true;
    m_batchCount = 0;
}

void TUpdateQueue::CountBatchWrite(TSQLite3Database* db, int batchSize)
{
    if (m_current)
        m_batchTasks.push_back(*m_current);
    ++m_writesSinceDrain;
    m_checkpointDue = true;
    if (++m_batchCount >= batchSize)
        CommitBatch(db);
}

void TUpdateQueue::CommitBatch(TSQLite3Database* db)
{
    if (!m_batchOpen)
        return;
    if (db && db->TransactionOpen()) {
        // Postings join a commit once a full chunk of rows waits for them:
        // written a few dozen rows at a time they cost far more (every
        // write leaves a small segment to merge). Rows still pending are
        // candidates of every search, and idle turns catch up on the rest.
        // Only the worker's own writes make rows pending here (others'
        // are caught up when idle), so the count is looked at only once it
        // can have reached a chunk.
        if (m_writesSinceDrain >= kCommitDrainChunk && m_index.GramIndexReady()) {
            // A drain SQLite refused leaves its rows pending and the
            // batch as it was, unless SQLite took the whole transaction
            // back: then so are the batch's rows.
            if (TNoteGramIndex::PendingAtLeast(db->Handle(), kCommitDrainChunk)
                && TNoteGramIndex::Drain(db->Handle(), kCommitDrainChunk) == TNoteGramIndex::kDrainFailed
                && sqlite3_get_autocommit(db->Handle()))
                throw ESQLite3Error(db->ErrorMessage(), sqlite3_extended_errcode(db->Handle()));
            m_writesSinceDrain = 0;
        }
        db->Commit();
    }
    m_batchOpen = false;
    m_batchTasks.clear();
}

void TUpdateQueue::Checkpoint()
{
    // The write-ahead log is copied into the file when the worker runs out
    // of work (and when it ends) rather than every thousand pages: a feed
    // rewrites the same pages commit after commit, and each copy in between
    // wrote them and flushed the disk once more. The copy runs on a
    // connection of its own, so searches on the shared one go on meanwhile;
    // one that readers hold back is tried again on the next idle turn.
    if (!m_checkpointDue || !m_index.HasPath())
        return;
    // Opened without creating: an index file that is gone stays gone.
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(QFile::encodeName(m_index.IndexDatabasePath()).constData(), &db,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    // A connection that has not read the file yet does not know it is in
    // write-ahead mode: its checkpoint copies nothing and still reports
    // success. One read first makes it open the log.
    int logged = 0, copied = 0;
    if (rc == SQLITE_OK && sqlite3_exec(db, "SELECT 1 FROM sqlite_master LIMIT 1", nullptr, nullptr, nullptr) == SQLITE_OK
        && sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, &logged, &copied) == SQLITE_OK
        && copied >= logged)
        m_checkpointDue = false;
    sqlite3_close_v2(db);
}

bool TUpdateQueue::DrainGrams(TSQLite3Database* db, int limit)
{
    if (!m_index.GramIndexReady())
        return false;
    db->BeginImmediateTransaction();
    const int taken = TNoteGramIndex::Drain(db->Handle(), limit);
    if (taken == TNoteGramIndex::kDrainFailed) {
        // Tried again after the next command rather than on every idle turn.
        const ESQLite3Error refused(db->ErrorMessage(), sqlite3_extended_errcode(db->Handle()));
        if (db->TransactionOpen())
            db->Rollback();
        throw refused;
    }
    db->Commit();
    if (taken > 0)
        m_checkpointDue = true;
    return taken > 0;
}

bool TUpdateQueue::LackOfRoom(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const ESQLite3Error& e) {
        switch (e.ErrorCode() & 0xFF) {
        case SQLITE_FULL:
        case SQLITE_IOERR:
        case SQLITE_NOMEM:
        case SQLITE_BUSY:
            return true;
        default:
            return false;
        }
    } catch (...) {
        return false;
    }
}

void TUpdateQueue::CloseBatchAfterFailure(bool retryFailed)
{
    std::vector<TUpdateTask> lost;
    if (m_batchOpen) {
        m_batchOpen = false;
        auto lock = m_index.Lock();
        TSQLite3Database* db = m_index.GetIndexDatabase();
        // The rows of the batch are sound: keep them when SQLite lets us.
        bool kept = false;
        if (db && db->TransactionOpen()) {
            try {
                db->Commit();
                kept = true;
            } catch (...) {
                if (db->TransactionOpen()) {
                    try {
                        db->Rollback();
                    } catch (...) {
                        // Nothing else can be done here; Close() rolls back at the latest.
                    }
                }
            }
        }
        if (!kept && db)
            lost.swap(m_batchTasks);
        m_batchTasks.clear();
    }
    // The item at hand may be the last of the lost batch already.
    if (retryFailed && m_current
        && (lost.empty() || lost.back().NoteID != m_current->NoteID || lost.back().Kind != m_current->Kind))
        lost.push_back(*m_current);
    if (lost.empty())
        return;
    // Done again, in their order, once the next command or rescan wakes the
    // worker: a full disk is not retried in a loop.
    std::lock_guard lock(m_mutex);
    m_items.insert(m_items.begin(), lost.begin(), lost.end());
}

bool TUpdateQueue::ScheduleFromIndex()
{
    std::vector<std::int64_t> ids;
    {
        auto lock = m_index.Lock();
        TSQLite3Database* db = m_index.GetIndexDatabase();
        if (!db)
            return false;
        // Once a look-up found nothing, the next one would read the whole
        // table again for nothing, on every idle turn: it waits until
        // something can have left a row unindexed (the worker's own writes
        // never do; see Process and Run for the rest).
        std::int64_t version = 0;
        {
            TStatementUse query(*this, db, DataVersionStatement);
            if (TFindIndexDatabase::StepStatement(query.statement))
                version = query->ColumnInt64(0);
        }
        if (m_noneUnindexed && version == m_noneUnindexedVersion)
            return false;
        // The look-up goes on after the last row it handed out, so a large
        // first feed is not scanned from its first row four rows at a time;
        // when nothing is left after it, the whole table is looked at once
        // more for rows that became unindexed behind it.
        for (bool fromStart = m_scanAfter == 0;; fromStart = true) {
            // Rows remembered as unreadable are passed over, so ask for as
            // many more as there are of them.
            const qsizetype limit = kScheduleCount + static_cast<qsizetype>(m_skipped.size());
            TStatementUse query(*this, db, ScheduleStatement);
            sqlite3_bind_int64(query->Handle(), 1, m_scanAfter);
            sqlite3_bind_int64(query->Handle(), 2, limit);
            while (ids.size() < static_cast<size_t>(kScheduleCount) && TFindIndexDatabase::StepStatement(query.statement)) {
                m_scanAfter = query->ColumnInt64(0);
                const std::int64_t id = query->ColumnInt64(1);
                if (!m_skipped.count(id))
                    ids.push_back(id);
            }
            if (!ids.empty() || fromStart)
                break;
            m_scanAfter = 0;
        }
        m_noneUnindexed = ids.empty();
        m_noneUnindexedVersion = version;
    }
    if (ids.empty())
        return false;
    std::lock_guard lock(m_mutex);
    for (const std::int64_t id : ids)
        m_items.push_back(TUpdateTask{TUpdateTask::IndexContent, id, true});
    return true;
}

// The statements the worker runs for every note, prepared once per run of
// the worker: compiling them again for every note cost more than the writes.
const char* const TUpdateQueue::kStatementSql[kStatementCount] = {
    " SELECT OBJID FROM NOTECONTENT WHERE (OBJID=?1) AND (CONTENTTYPE=1)",
    "INSERT INTO NOTECONTENT(OBJID, CONTENTTYPE, CONTENTSIZE) VALUES (?1,1,0);",
    "UPDATE NOTECONTENT SET CONTENT=?1,CONTENTSIZE=?2 WHERE (OBJID=?3) AND (CONTENTTYPE=1)",
    "INSERT INTO NOTECONTENT(OBJID, CONTENTTYPE, CONTENTSIZE, CONTENT) VALUES (?3,1,?2,?1);",
    " SELECT ID, OBJID FROM NOTECONTENT WHERE (ID>?1) AND (CONTENTSIZE=0) AND (CONTENTTYPE=1) ORDER BY ID LIMIT 0, ?2",
    // Changes only when another connection commits to the file.
    "PRAGMA data_version",
    "INSERT OR REPLACE INTO NOTEFILESTAMP(OBJID, FILETIME, FILESIZE, FILEINODE) VALUES (?1,?2,?3,?4);",
};

TUpdateQueue::TStatementUse::TStatementUse(TUpdateQueue& queue, TSQLite3Database* db, int which)
{
    if (queue.m_statementsDb != db) {
        queue.DropStatements();
        queue.m_statementsDb = db;
    }
    auto& slot = queue.m_statements[which];
    // A statement SQLite refused (the schema not there yet) is prepared
    // again on its next use.
    if (!slot || !slot->Handle())
        slot = db->Prepare(QString::fromLatin1(kStatementSql[which]));
    statement = slot.get();
}

TUpdateQueue::TStatementUse::~TStatementUse()
{
    if (!statement->Handle())
        return;
    statement->Reset();
    statement->ClearBindings();
}

void TUpdateQueue::DropStatements()
{
    for (auto& slot : m_statements)
        slot.reset();
    m_statementsDb = nullptr;
}

int TUpdateQueue::StepWrite(TSQLite3Statement* statement)
{
    int rc = statement->Step();
    if (rc == SQLITE_LOCKED) {
        statement->Reset();
        rc = statement->Step();
    }
    return rc;
}

namespace {

TFileStamp StampOf(const struct stat& info)
{
    return TFileStamp{static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec,
                      static_cast<std::int64_t>(info.st_size), static_cast<std::int64_t>(info.st_ino)};
}

// An encrypted note's file holds only the hex digits of its cipher text; the
// program never feeds such a note, and its digits are no text to find. Its
// header says so too, but a file whose mark was left unset is still told by
// its digits when the worker takes a file up on its own.
bool LooksLikeCipherText(const QString& text)
{
    if (text.isEmpty())
        return false;
    for (const QChar c : text)
        if (!c.isDigit() && !(c >= QLatin1Char('A') && c <= QLatin1Char('F')) && !(c >= QLatin1Char('a') && c <= QLatin1Char('f')))
            return false;
    return true;
}

// The note identifier a data file's name stands for, or 0: only the names
// the program writes ("<id>.db"), since the worker reads the file back by
// the identifier alone.
std::int64_t NoteIdOfFileName(const char* name)
{
    const size_t length = std::strlen(name);
    if (length < 4 || length > 3 + 18 || std::strcmp(name + length - 3, ".db") != 0 || name[0] == '0')
        return 0;
    std::int64_t id = 0;
    for (size_t i = 0; i + 3 < length; ++i) {
        if (name[i] < '0' || name[i] > '9')
            return 0;
        id = id * 10 + (name[i] - '0');
    }
    return id;
}

struct TNoteFile {
    std::int64_t NoteID;
    TFileStamp Stamp;
};

// Every note file of the folder with its stamp, by note. One pass over the
// folder with a stat relative to it: no path is built per file.
std::vector<TNoteFile> ListNoteFiles(const QString& folder)
{
    std::vector<TNoteFile> files;
    DIR* dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir)
        return files;
    const int fd = ::dirfd(dir);
    while (const dirent* entry = ::readdir(dir)) {
        const std::int64_t id = NoteIdOfFileName(entry->d_name);
        struct stat info;
        // Links are followed, as the worker's own reading does.
        if (id > 0 && ::fstatat(fd, entry->d_name, &info, 0) == 0 && S_ISREG(info.st_mode))
            files.push_back(TNoteFile{id, StampOf(info)});
    }
    ::closedir(dir);
    std::sort(files.begin(), files.end(), [](const TNoteFile& a, const TNoteFile& b) { return a.NoteID < b.NoteID; });
    return files;
}

} // namespace

// The commands naming a saved note live only in this process's queue: a
// finder or program killed before they were worked off leaves notes whose
// files were written but never read, and no later command names them again.
// A note without row is indexed as a new one; a row whose text was read from
// another file than the one there now (another stamp, or none) is read
// again. The stamps are compared here rather than at every save, so a save
// costs nothing more and a note left alone is not read at all.
std::vector<TUpdateTask> TUpdateQueue::CollectNoteFileWork()
{
    std::vector<TUpdateTask> work;
    if (!m_index.HasPath())
        return work;
    // The files first, outside the lock: stats of a large account take the
    // longest, and searches go on meanwhile. A file saved after its stat is
    // named by the program's own command.
    const std::vector<TNoteFile> files = ListNoteFiles(m_index.IndexNotesFolder());
    if (files.empty())
        return work;
    std::vector<std::int64_t> rows;
    std::vector<std::pair<std::int64_t, TFileStamp>> stamps;
    {
        auto lock = m_index.Lock();
        TSQLite3Database* db = m_index.GetIndexDatabase();
        if (!db)
            return work;
        {
            auto fed = db->Prepare(QStringLiteral(" SELECT ID FROM CFG WHERE (CType=101)"));
            if (!TFindIndexDatabase::StepStatement(fed.get()))
                return work;
        }
        // Answered from the identifier index alone, without reading the
        // texts (every row is a note text: no other kind is ever written).
        rows.reserve(files.size());
        auto ids = db->Prepare(QStringLiteral(" SELECT OBJID FROM NOTECONTENT ORDER BY OBJID"));
        while (TFindIndexDatabase::StepStatement(ids.get()))
            rows.push_back(ids->ColumnInt64(0));
        stamps.reserve(files.size());
        auto read = db->Prepare(QStringLiteral(" SELECT OBJID, FILETIME, FILESIZE, FILEINODE FROM NOTEFILESTAMP ORDER BY OBJID"));
        while (TFindIndexDatabase::StepStatement(read.get()))
            stamps.emplace_back(read->ColumnInt64(0), TFileStamp{read->ColumnInt64(1), read->ColumnInt64(2), read->ColumnInt64(3)});
    }
    // All three are in note order: one merge.
    auto row = rows.begin();
    auto stamp = stamps.begin();
    for (const TNoteFile& file : files) {
        while (row != rows.end() && *row < file.NoteID)
            ++row;
        while (stamp != stamps.end() && stamp->first < file.NoteID)
            ++stamp;
        const bool hasRow = row != rows.end() && *row == file.NoteID;
        const bool current = stamp != stamps.end() && stamp->first == file.NoteID && stamp->second == file.Stamp;
        // A file without row but with a current stamp was read and found
        // encrypted: it stays out until it changes.
        if (!current)
            work.push_back(TUpdateTask{hasRow ? TUpdateTask::IndexContent : TUpdateTask::EnsureRow, file.NoteID, true});
    }
    return work;
}

bool TUpdateQueue::EnsureNoteRow(std::int64_t noteID, bool scheduled)
{
    {
        auto lock = m_index.Lock();
        TSQLite3Database* db = m_index.GetIndexDatabase();
        if (!db)
            return false;
        TStatementUse query(*this, db, RowStatement);
        sqlite3_bind_int64(query->Handle(), 1, noteID);
        if (TFindIndexDatabase::StepStatement(query.statement))
            return false;
    }
    return UpdateNoteContent(noteID, true, scheduled);
}

bool TUpdateQueue::UpdateNoteContent(std::int64_t noteID, bool newRow, bool scheduled)
{
    if (!m_index.HasPath())
        return false;
    // The file is read before the index is locked, so searches go on meanwhile.
    const QString file = m_index.IndexNotesFolder() + QString::number(noteID) + QStringLiteral(".db");
    QString content;
    qint64 size = -1;
    bool encrypted = false;
    // One stat answers whether the file is there, its size and its stamp.
    // It is taken before the file is read: a save while it is read leaves
    // the stamp older than the file, and the next comparison reads it again.
    struct stat info;
    if (::stat(QFile::encodeName(file).constData(), &info) == 0) {
        try {
            TQxDataReaderStream reader(file);
            const qint64 units = reader.ActualSize() / 2;
            QString html(units, Qt::Uninitialized);
            reader.ReadBuffer(html.data(), units * 2);
            // A note encrypted after its plain body was named (and the
            // command that clears it lost) must not be indexed as plain.
            encrypted = reader.Header().EncryptFlag == 1 || (scheduled && LooksLikeCipherText(html));
            if (!html.isEmpty() && !encrypted) {
                TContentTypes types;
                bool hasLocalUrl = false;
                HtmlToText(html, content, types, hasLocalUrl);
            }
            size = info.st_size;
        } catch (const Exception&) {
            // A damaged or vanished file is passed over like a missing one; the
            // note's next save writes it anew and names it again.
        }
    }
    if (size < 0) {
        m_skipped.insert(noteID);
        if (!newRow)
            return false;
    }

    const QByteArray text = content.toUtf8();
    auto lock = m_index.Lock();
    TSQLite3Database* db = m_index.GetIndexDatabase();
    if (!db)
        return false;
    OpenBatch(db);
    const TFileStamp stamp = size < 0 ? TFileStamp{} : StampOf(info);
    if (encrypted && newRow) {
        // Encrypted notes get no row; the stamp alone says the file was
        // looked at, so it is not read again until it changes.
        WriteStamp(db, noteID, stamp);
        CountBatchWrite(db, kBatchSize);
        return false;
    }
    if (encrypted)
        size = -1; // its text cleared, as the program's own command does
    else if (size < 0) {
        // The row without its text, taken up again once the note is saved.
        TStatementUse insert(*this, db, InsertRowStatement);
        sqlite3_bind_int64(insert->Handle(), 1, noteID);
        db->Check(StepWrite(insert.statement), {SQLITE_DONE});
        CountBatchWrite(db, kBatchSize);
        return false;
    }
    // Every body joins the open batch: a commit per body cost a disk flush per
    // note. A search commits the batch before it reads (see searchdb.cpp), so
    // no text a search has answered with can be lost to a crash; what a crash
    // takes before that is no more than the commands still queued.
    // Numbers go in as numbers (the columns hold integers either way).
    const auto bind = [&](TSQLite3Statement* statement) {
        sqlite3_stmt* s = statement->Handle();
        sqlite3_bind_text(s, 1, text.isNull() ? "" : text.constData(), static_cast<int>(text.size()), SQLITE_STATIC);
        sqlite3_bind_int64(s, 2, size);
        sqlite3_bind_int64(s, 3, noteID);
    };
    bool updated = false;
    {
        TStatementUse update(*this, db, UpdateContentStatement);
        bind(update.statement);
        db->Check(StepWrite(update.statement), {SQLITE_DONE});
        updated = db->LastChanges() > 0;
    }
    if (!updated && !encrypted) {
        // A note without row gets one.
        TStatementUse insert(*this, db, InsertContentStatement);
        bind(insert.statement);
        db->Check(StepWrite(insert.statement), {SQLITE_DONE});
    }
    // In the same transaction as the text: a crash keeps both or neither.
    WriteStamp(db, noteID, stamp);
    CountBatchWrite(db, kBodyBatchSize);
    return true;
}

void TUpdateQueue::WriteStamp(TSQLite3Database* db, std::int64_t noteID, const TFileStamp& stamp)
{
    TStatementUse write(*this, db, WriteStampStatement);
    sqlite3_stmt* s = write->Handle();
    sqlite3_bind_int64(s, 1, noteID);
    sqlite3_bind_int64(s, 2, stamp.TimeNs);
    sqlite3_bind_int64(s, 3, stamp.Size);
    sqlite3_bind_int64(s, 4, stamp.Inode);
    db->Check(StepWrite(write.statement), {SQLITE_DONE});
}

void TUpdateQueue::ClearNoteContent(TSQLite3Database* db, std::int64_t noteID)
{
    db->Execute(QStringLiteral("UPDATE NOTECONTENT SET CONTENT='',CONTENTSIZE=-1 WHERE (OBJID=%1)").arg(noteID));
    // Cleared without looking at the file, which may be plain again by now
    // (its command then still queued): the next open reads it once more.
    db->Execute(QStringLiteral("DELETE FROM NOTEFILESTAMP WHERE (OBJID=%1)").arg(noteID));
}

void TUpdateQueue::EnsureFedMarker(TSQLite3Database* db)
{
    auto query = db->Prepare(QStringLiteral(" SELECT ID FROM CFG WHERE (CType=101)"));
    if (!TFindIndexDatabase::StepStatement(query.get()))
        db->Execute(QStringLiteral(" INSERT INTO CFG(CType) VALUES (101)"));
}

} // namespace qx
