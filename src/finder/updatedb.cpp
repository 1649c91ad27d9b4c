#include "updatedb.h"

#include "core/datafilestoragebase.h"
#include "core/html.h"
#include "finddb.h"

#include <QFileInfo>

#include <chrono>
#include <sqlite3.h>

namespace qx {

namespace {

QString RowQuery(std::int64_t id)
{
    return QStringLiteral(" SELECT OBJID FROM NOTECONTENT WHERE (OBJID=%1) AND (CONTENTTYPE=1)").arg(id);
}

void Pause(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

} // namespace

TUpdateQueue::TUpdateQueue(TFindIndexDatabase& index)
    : m_index(index)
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
}

void TUpdateQueue::ScheduleUnindexedNotes()
{
    {
        std::lock_guard lock(m_mutex);
        m_rescan = true;
    }
    m_wake.notify_all();
}

void TUpdateQueue::Start()
{
    if (m_thread.joinable())
        return;
    m_batchOpen = false;
    m_batchCount = 0;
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
    if (m_items.empty())
        return std::nullopt;
    TUpdateTask t = m_items.front();
    m_items.pop_front();
    return t;
}

void TUpdateQueue::Run(std::stop_token stop)
{
    while (!stop.stop_requested()) {
        Pause(kTurnPauseMs);
        try {
            if (const auto task = Take()) {
                Process(*task);
                continue;
            }
            if (ScheduleFromIndex())
                continue;
            {
                auto lock = m_index.Lock();
                CommitBatch(m_index.GetIndexDatabase());
            }
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, stop, [this] { return !m_items.empty() || m_rescan; });
            m_rescan = false;
        } catch (...) {
            // A failed item (a write SQLite refused) ends this run of work:
            // the batch is closed so no transaction stays open, and the
            // worker waits for the next command, as a new worker would.
            CloseBatchAfterFailure();
            std::unique_lock lock(m_mutex);
            const std::uint64_t failedAt = m_commands;
            m_wake.wait(lock, stop, [&] { return m_commands != failedAt || m_rescan; });
            m_rescan = false;
        }
    }
    try {
        auto lock = m_index.Lock();
        CommitBatch(m_index.GetIndexDatabase());
    } catch (...) {
        CloseBatchAfterFailure();
    }
}

void TUpdateQueue::Process(const TUpdateTask& task)
{
    if (!task.Scheduled)
        m_skipped.erase(task.NoteID);
    switch (task.Kind) {
    case TUpdateTask::EnsureRow: {
        auto lock = m_index.Lock();
        TSQLite3Database* db = m_index.GetIndexDatabase();
        if (!db)
            return;
        if (!m_batchOpen) {
            db->BeginTransaction();
            m_batchOpen = true;
            m_batchCount = 0;
        }
        EnsureNoteRow(db, task.NoteID);
        if (++m_batchCount >= kBatchSize)
            CommitBatch(db);
        return;
    }
    case TUpdateTask::IndexContent:
    case TUpdateTask::ClearContent:
    case TUpdateTask::FeedComplete:
        break;
    default:
        return;
    }
    {
        auto lock = m_index.Lock();
        CommitBatch(m_index.GetIndexDatabase());
    }
    if (task.Kind == TUpdateTask::IndexContent) {
        UpdateNoteContent(task.NoteID);
    } else {
        auto lock = m_index.Lock();
        TSQLite3Database* db = m_index.GetIndexDatabase();
        if (db && task.Kind == TUpdateTask::ClearContent)
            ClearNoteContent(db, task.NoteID);
        if (db && task.Kind == TUpdateTask::FeedComplete)
            EnsureFedMarker(db);
    }
    if (task.Kind == TUpdateTask::FeedComplete)
        ScheduleFromIndex();
    Pause(kItemPauseMs);
}

void TUpdateQueue::CommitBatch(TSQLite3Database* db)
{
    if (!m_batchOpen)
        return;
    m_batchOpen = false;
    if (db && db->TransactionOpen())
        db->Commit();
}

void TUpdateQueue::CloseBatchAfterFailure()
{
    if (!m_batchOpen)
        return;
    m_batchOpen = false;
    auto lock = m_index.Lock();
    TSQLite3Database* db = m_index.GetIndexDatabase();
    if (!db || !db->TransactionOpen())
        return;
    // The rows of the batch are sound: keep them when SQLite lets us.
    try {
        db->Commit();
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

bool TUpdateQueue::ScheduleFromIndex()
{
    std::vector<std::int64_t> ids;
    {
        auto lock = m_index.Lock();
        TSQLite3Database* db = m_index.GetIndexDatabase();
        if (!db)
            return false;
        // Rows remembered as unreadable are passed over, so ask for as many
        // more as there are of them.
        const qsizetype limit = kScheduleCount + static_cast<qsizetype>(m_skipped.size());
        auto query = db->Prepare(
            QStringLiteral(" SELECT OBJID FROM NOTECONTENT WHERE (CONTENTSIZE=0) AND (CONTENTTYPE=1) LIMIT 0, %1").arg(limit));
        while (TFindIndexDatabase::StepStatement(query.get()) && ids.size() < static_cast<size_t>(kScheduleCount)) {
            const std::int64_t id = query->ColumnInt64(0);
            if (!m_skipped.count(id))
                ids.push_back(id);
        }
    }
    if (ids.empty())
        return false;
    std::lock_guard lock(m_mutex);
    for (const std::int64_t id : ids)
        m_items.push_back(TUpdateTask{TUpdateTask::IndexContent, id, true});
    return true;
}

void TUpdateQueue::EnsureNoteRow(TSQLite3Database* db, std::int64_t noteID)
{
    auto query = db->Prepare(RowQuery(noteID));
    if (!TFindIndexDatabase::StepStatement(query.get()))
        db->Execute(QStringLiteral("INSERT INTO NOTECONTENT(OBJID, CONTENTTYPE, CONTENTSIZE) VALUES (%1,1,0);").arg(noteID));
}

void TUpdateQueue::UpdateNoteContent(std::int64_t noteID)
{
    if (!m_index.HasPath())
        return;
    const QString file = m_index.IndexNotesFolder() + QString::number(noteID) + QStringLiteral(".db");
    const QFileInfo info(file);
    if (!info.exists()) {
        m_skipped.insert(noteID);
        return;
    }
    const qint64 size = info.size();
    QString content;
    try {
        TQxDataReaderStream reader(file);
        const qint64 units = reader.ActualSize() / 2;
        QString html(units, Qt::Uninitialized);
        reader.ReadBuffer(html.data(), units * 2);
        if (!html.isEmpty()) {
            TContentTypes types;
            bool hasLocalUrl = false;
            HtmlToText(html, content, types, hasLocalUrl);
        }
    } catch (const Exception&) {
        // A damaged or vanished file is passed over like a missing one; the
        // note's next save writes it anew and names it again.
        m_skipped.insert(noteID);
        return;
    }

    auto lock = m_index.Lock();
    TSQLite3Database* db = m_index.GetIndexDatabase();
    if (!db)
        return;
    bool hasRow = false;
    {
        auto query = db->Prepare(RowQuery(noteID));
        hasRow = TFindIndexDatabase::StepStatement(query.get());
    }
    const QString sql = hasRow
        ? QStringLiteral("UPDATE NOTECONTENT SET CONTENT=:CONTENT,CONTENTSIZE=%1 WHERE (OBJID=%2) AND (CONTENTTYPE=1)").arg(size).arg(noteID)
        : QStringLiteral("INSERT INTO NOTECONTENT(OBJID, CONTENTTYPE, CONTENTSIZE, CONTENT) VALUES (%1,1,%2,:CONTENT);").arg(noteID).arg(size);
    auto write = db->Prepare(sql);
    write->BindUnicodeText(QStringLiteral(":CONTENT"), content);
    int rc = write->Step();
    if (rc == SQLITE_LOCKED) {
        write->Reset();
        rc = write->Step();
    }
    db->Check(rc, {SQLITE_DONE});
}

void TUpdateQueue::ClearNoteContent(TSQLite3Database* db, std::int64_t noteID)
{
    db->Execute(QStringLiteral("UPDATE NOTECONTENT SET CONTENT='',CONTENTSIZE=-1 WHERE (OBJID=%1)").arg(noteID));
}

void TUpdateQueue::EnsureFedMarker(TSQLite3Database* db)
{
    auto query = db->Prepare(QStringLiteral(" SELECT ID FROM CFG WHERE (CType=101)"));
    if (!TFindIndexDatabase::StepStatement(query.get()))
        db->Execute(QStringLiteral(" INSERT INTO CFG(CType) VALUES (101)"));
}

} // namespace qx
