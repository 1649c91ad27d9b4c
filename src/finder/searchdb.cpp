#include "searchdb.h"

#include "core/findprotocol.h"
#include "core/sqlite3wrap.h"
#include "finddb.h"
#include "gramindex.h"

#include <algorithm>
#include <charconv>
#include <sqlite3.h>
#include <string>
#include <unordered_set>

#include <chrono>

namespace qx {

namespace {

std::int64_t ScalarInt64(TSQLite3Database* db, const char* sql)
{
    auto query = db->Prepare(QString::fromLatin1(sql));
    return TFindIndexDatabase::StepStatement(query.get()) ? query->ColumnInt64(0) : 0;
}

} // namespace

TSearchQueue::TSearchQueue(TFindIndexDatabase& index, const QString& mainWindowClass, const QString& folder)
    : m_index(index)
    , m_mainWindow(mainWindowClass, folder)
{
}

TSearchQueue::~TSearchQueue()
{
    Stop();
}

std::optional<TSearchTask> TSearchQueue::ParseRequest(const QString& text, std::int64_t serial)
{
    const qsizetype first = text.indexOf(QLatin1Char(';'));
    if (first < 0)
        return std::nullopt;
    TSearchTask task;
    task.Serial = serial;
    bool ok = false;
    task.SearchSession = text.left(first).toInt(&ok);
    if (!ok)
        task.SearchSession = 0;
    const QString rest = text.mid(first + 1);
    const qsizetype second = rest.indexOf(QLatin1Char(';'));
    if (second < 0)
        return task;
    QString ids = rest.left(second);
    if (ids.startsWith(QLatin1Char(',')))
        ids.remove(0, 1);
    if (ids.endsWith(QLatin1Char(',')))
        ids.chop(1);
    task.NotesID = ids;
    task.SearchText = rest.mid(second + 1);
    if (!ids.isEmpty()) {
        for (const QString& piece : ids.split(QLatin1Char(','))) {
            const std::int64_t id = piece.toLongLong(&ok);
            if (!ok) {
                task.ValidNoteList = false;
                task.NoteIDs.clear();
                break;
            }
            task.NoteIDs.append(id);
        }
    }
    return task;
}

QString TSearchQueue::LikePattern(const QString& words)
{
    QString escaped;
    escaped.reserve(words.size() + 2);
    escaped += QLatin1Char('%');
    for (const QChar c : words) {
        if (c == QLatin1Char('%') || c == QLatin1Char('_') || c == QLatin1Char('\\'))
            escaped += QLatin1Char('\\');
        escaped += c;
    }
    escaped += QLatin1Char('%');
    return escaped;
}

bool TSearchQueue::EnqueueSearch(const QString& text, std::int64_t serial)
{
    auto task = ParseRequest(text, serial);
    if (!task)
        return false;
    {
        std::lock_guard lock(m_mutex);
        m_items.push_back(std::move(*task));
    }
    m_wake.notify_all();
    return true;
}

void TSearchQueue::ClearSearchQueue()
{
    std::lock_guard lock(m_mutex);
    m_items.clear();
}

int TSearchQueue::Pending()
{
    std::lock_guard lock(m_mutex);
    return static_cast<int>(m_items.size());
}

void TSearchQueue::Start()
{
    if (m_thread.joinable())
        return;
    m_mainWindow.clearInterrupt();
    m_thread = std::jthread([this](std::stop_token stop) { Run(stop); });
}

void TSearchQueue::Stop()
{
    if (!m_thread.joinable())
        return;
    m_thread.request_stop();
    m_wake.notify_all();
    // The worker may wait for the main window to take a result while the
    // main window waits for us.
    m_mainWindow.interrupt();
    m_thread.join();
    m_thread = std::jthread();
    m_mainWindow.clearInterrupt();
}

void TSearchQueue::RunSearchQuery(TFindIndexDatabase& index, TSearchTask& task)
{
    if (!task.ValidNoteList)
        return; // a list the main program cannot have meant: no match
    auto lock = index.Lock();
    TSQLite3Database* db = index.GetIndexDatabase();
    if (!db)
        return;
    // Rows the update worker has batched but not committed would be seen on
    // this connection: they are made durable first, so an answer never names
    // a note a crash could take back out of the index. Their postings may
    // still be pending; pending rows are candidates of every search.
    if (db->TransactionOpen())
        db->Commit();
    // Words without a character LIKE would take as a wildcard need no escape
    // clause; the pattern means the same either way.
    const QString pattern = LikePattern(task.SearchText);
    const bool escaped = pattern.size() != task.SearchText.size() + 2;
    QString sql = escaped ? QStringLiteral(" SELECT OBJID FROM NOTECONTENT WHERE (CONTENT LIKE :CONTENT ESCAPE '\\')")
                          : QStringLiteral(" SELECT OBJID FROM NOTECONTENT WHERE (CONTENT LIKE :CONTENT)");
    // The substring index names the rows that can hold the words; the same
    // LIKE then decides on each, so the answer is the scan's. Words it cannot
    // narrow down, or that too many rows may hold, are left to the scan,
    // which reads every row once and is then the cheaper way.
    QString candidates;
    if (index.GramIndexReady()) {
        const std::int64_t rows = std::max<std::int64_t>(0, ScalarInt64(db, " SELECT MAX(ID) FROM NOTECONTENT"));
        const std::int64_t limit = std::max<std::int64_t>(kMinCandidateLimit, rows / kScanShare);
        if (const auto ids = TNoteGramIndex::Candidates(db->Handle(), task.SearchText, limit)) {
            if (ids->empty())
                return;
            candidates.reserve(static_cast<qsizetype>(ids->size()) * 8 + 2);
            candidates += QLatin1Char('[');
            for (size_t i = 0; i < ids->size(); ++i) {
                if (i)
                    candidates += QLatin1Char(',');
                candidates += QString::number((*ids)[i]);
            }
            candidates += QLatin1Char(']');
            sql += QStringLiteral(" AND (ID IN (SELECT value FROM json_each(:ROWS)))");
        }
    }
    QString idArray;
    if (!task.NoteIDs.isEmpty()) {
        // The identifiers are bound as one JSON array of numbers, however many there are.
        sql += QStringLiteral(" AND (OBJID IN (SELECT value FROM json_each(:IDS)))");
        idArray = QStringLiteral("[");
        for (qsizetype i = 0; i < task.NoteIDs.size(); ++i) {
            if (i)
                idArray += QLatin1Char(',');
            idArray += QString::number(task.NoteIDs[i]);
        }
        idArray += QLatin1Char(']');
    }
    auto query = db->Prepare(sql);
    query->BindUnicodeText(QStringLiteral(":CONTENT"), pattern);
    if (!candidates.isEmpty())
        query->BindUnicodeText(QStringLiteral(":ROWS"), candidates);
    if (!idArray.isEmpty())
        query->BindUnicodeText(QStringLiteral(":IDS"), idArray);
    std::vector<std::int64_t> ids;
    if (TFindIndexDatabase::StepStatement(query.get())) {
        sqlite3_stmt* rows = query->Handle();
        do
            ids.push_back(sqlite3_column_int64(rows, 0));
        while (sqlite3_step(rows) == SQLITE_ROW);
    }
    task.SearchResult = AnswerText(ids);
}

QString TSearchQueue::AnswerText(const std::vector<std::int64_t>& ids)
{
    // The update worker keeps one row per note, but an index written by an
    // earlier version (or by two finders over one file) may hold doubles: an
    // answer names each note once all the same, in the order found.
    // Doubles are told by a bitmap over the range of the identifiers found
    // (a hash set when they lie too far apart): the answer of a word in most
    // notes names nearly all of them.
    std::int64_t low = 0, high = -1;
    if (!ids.empty()) {
        const auto [lo, hi] = std::minmax_element(ids.begin(), ids.end());
        low = *lo;
        high = *hi;
    }
    const bool dense = static_cast<std::uint64_t>(high) - static_cast<std::uint64_t>(low) < (std::uint64_t(1) << 26);
    std::vector<bool> seen(dense && !ids.empty() ? static_cast<size_t>(high - low + 1) : 0);
    std::unordered_set<std::int64_t> named;
    auto first = [&](std::int64_t id) {
        if (!dense)
            return named.insert(id).second;
        auto bit = seen[static_cast<size_t>(id - low)];
        if (bit)
            return false;
        bit = true;
        return true;
    };
    std::string text;
    text.reserve(ids.size() * 8);
    char number[24];
    for (const std::int64_t id : ids) {
        if (!first(id))
            continue;
        const auto end = std::to_chars(number, number + sizeof number, id).ptr;
        text.append(number, end);
        text.push_back(',');
    }
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

void TSearchQueue::SendSearchResult(const TSearchTask& task)
{
    if (!m_mainWindow.exists())
        return;
    const QString text = QString::number(task.SearchSession) + QLatin1Char(';') + task.SearchResult;
    m_mainWindow.sendCopyData(FINDER_SEARCH_RESULT, text.toUtf8(), task.Serial);
}

void TSearchQueue::Run(std::stop_token stop)
{
    while (!stop.stop_requested()) {
        TSearchTask task;
        {
            std::unique_lock lock(m_mutex);
            if (!m_wake.wait(lock, stop, [this] { return !m_items.empty(); }))
                break;
            task = std::move(m_items.front());
            m_items.pop_front();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kTurnPauseMs));
        try {
            RunSearchQuery(m_index, task);
        } catch (const std::exception&) {
            task.SearchResult.clear(); // answered as no match
        }
        if (task.SearchResult.isEmpty())
            task.SearchResult = QStringLiteral("0");
        SendSearchResult(task);
        bool drained;
        {
            std::lock_guard lock(m_mutex);
            drained = m_items.empty();
        }
        if (drained && !stop.stop_requested() && m_mainWindow.exists())
            m_mainWindow.post(WM_MAINAPP_NOTIFY, FINDER_SEARCH_END, 0);
    }
}

} // namespace qx
