#include "searchdb.h"

#include "core/findprotocol.h"
#include "core/sqlite3wrap.h"
#include "finddb.h"
#include "gramindex.h"
#include "platform/heap.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <functional>
#include <sqlite3.h>
#include <string>
#include <unordered_set>
#include <utility>

#include <chrono>

namespace qx {

namespace {

// The identifiers in the order given, each once. Doubles are told by a
// bitmap over the range of the identifiers (a hash set when they lie too far
// apart): the answer of a word in most notes names nearly all of them.
std::vector<std::int64_t> WithoutDoubles(const std::vector<std::int64_t>& ids)
{
    const auto [lo, hi] = std::minmax_element(ids.begin(), ids.end());
    const std::int64_t low = *lo;
    const bool dense = static_cast<std::uint64_t>(*hi) - static_cast<std::uint64_t>(low) < (std::uint64_t(1) << 26);
    std::vector<bool> seen(dense ? static_cast<size_t>(*hi - low + 1) : 0);
    std::unordered_set<std::int64_t> named;
    std::vector<std::int64_t> once;
    once.reserve(ids.size());
    for (const std::int64_t id : ids) {
        if (dense) {
            auto bit = seen[static_cast<size_t>(id - low)];
            if (bit)
                continue;
            bit = true;
        } else if (!named.insert(id).second) {
            continue;
        }
        once.push_back(id);
    }
    return once;
}

std::uint64_t Magnitude(std::int64_t id)
{
    return id < 0 ? 0 - static_cast<std::uint64_t>(id) : static_cast<std::uint64_t>(id);
}

int DigitCount(std::uint64_t v)
{
    static constexpr std::uint64_t kPowers[20] = {1ull,
                                                   10ull,
                                                   100ull,
                                                   1000ull,
                                                   10000ull,
                                                   100000ull,
                                                   1000000ull,
                                                   10000000ull,
                                                   100000000ull,
                                                   1000000000ull,
                                                   10000000000ull,
                                                   100000000000ull,
                                                   1000000000000ull,
                                                   10000000000000ull,
                                                   100000000000000ull,
                                                   1000000000000000ull,
                                                   10000000000000000ull,
                                                   100000000000000000ull,
                                                   1000000000000000000ull,
                                                   10000000000000000000ull};
    // log10 from the bit length (1233/4096 ~ log10 2), then one comparison;
    // v|1 gives 0 its one digit and moves no number across a power of ten.
    const std::uint64_t w = v | 1;
    const int guess = ((64 - std::countl_zero(w)) * 1233) >> 12;
    return guess + (w >= kPowers[guess] ? 1 : 0);
}

// Writes the digits of v so that the last ends just before `end`.
void WriteDigits(char16_t* end, std::uint64_t v)
{
    static constexpr char kPairs[] = "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
                                     "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
                                     "8081828384858687888990919293949596979899";
    while (v >= 100) {
        const auto pair = static_cast<unsigned>(v % 100) * 2;
        v /= 100;
        *--end = static_cast<char16_t>(kPairs[pair + 1]);
        *--end = static_cast<char16_t>(kPairs[pair]);
    }
    if (v >= 10) {
        *--end = static_cast<char16_t>(kPairs[v * 2 + 1]);
        *--end = static_cast<char16_t>(kPairs[v * 2]);
    } else {
        *--end = static_cast<char16_t>(u'0' + v);
    }
}

// The answer written as the rows come, "<id>," each, straight into its
// characters: the answer of a word in most notes is a hundred thousand
// numbers, and a list of them kept first would be as large again, all of it
// memory touched for the first time. Rows are read in the order they were
// written, so the numbers mostly rise, and rising numbers hold no doubles;
// from the first number that does not rise on, the numbers are collected and
// AnswerText names each note once.
class TAnswerWriter {
public:
    void Add(std::int64_t id)
    {
        if (!m_rising || (m_out != m_begin && id <= m_last)) {
            if (m_rising) {
                m_rising = false;
                m_ids = WrittenIds();
            }
            m_ids.push_back(id);
            return;
        }
        // A sign, nineteen digits and the comma at most.
        if (m_end - m_out < 21)
            Grow();
        const std::uint64_t v = Magnitude(id);
        if (id < 0)
            *m_out++ = u'-';
        m_out += DigitCount(v);
        WriteDigits(m_out, v);
        *m_out++ = u',';
        m_last = id;
    }

    QString Take()
    {
        if (!m_rising)
            return TSearchQueue::AnswerText(m_ids);
        m_text.resize(m_out - m_begin);
        return std::move(m_text);
    }

private:
    void Grow()
    {
        const qsizetype used = m_out - m_begin;
        m_text.resize(std::max<qsizetype>(4096, m_text.size() * 2));
        m_begin = reinterpret_cast<char16_t*>(m_text.data());
        m_out = m_begin + used;
        m_end = m_begin + m_text.size();
    }

    // The numbers written so far, read back from the text.
    std::vector<std::int64_t> WrittenIds() const
    {
        std::vector<std::int64_t> ids;
        std::uint64_t v = 0;
        bool negative = false;
        for (const char16_t* c = m_begin; c != m_out; ++c) {
            if (*c == u'-') {
                negative = true;
            } else if (*c == u',') {
                ids.push_back(static_cast<std::int64_t>(negative ? 0 - v : v));
                v = 0;
                negative = false;
            } else {
                v = v * 10 + static_cast<std::uint64_t>(*c - u'0');
            }
        }
        return ids;
    }

    QString m_text;
    char16_t* m_begin = nullptr;
    char16_t* m_out = nullptr;
    char16_t* m_end = nullptr;
    std::int64_t m_last = 0;
    bool m_rising = true;
    std::vector<std::int64_t> m_ids;
};

// "[1,2,3]": a list of numbers as SQLite's json_each reads it.
template <typename Numbers>
QByteArray JsonArray(const Numbers& numbers)
{
    QByteArray text;
    text.reserve(static_cast<qsizetype>(numbers.size()) * 8 + 2);
    text += '[';
    char number[24];
    for (const std::int64_t n : numbers) {
        if (text.size() > 1)
            text += ',';
        text.append(number, std::to_chars(number, number + sizeof number, n).ptr - number);
    }
    text += ']';
    return text;
}

// Bound as it stands: the array is ASCII already, and outlives the statement's run.
void BindArray(TSQLite3Statement* query, const char* name, const QByteArray& array)
{
    sqlite3_stmt* handle = query->Handle();
    if (handle)
        sqlite3_bind_text(handle, sqlite3_bind_parameter_index(handle, name), array.constData(),
                          static_cast<int>(array.size()), SQLITE_STATIC);
}

} // namespace

TSearchQueue::TSearchQueue(TFindIndexDatabase& index, const QString& mainWindowClass, const QString& folder)
    : m_index(index)
    , m_mainWindow(mainWindowClass, folder)
{
    // The answers of a search of a whole account come in thousands.
    m_mainWindow.setSendBufferSize(2 * 1024 * 1024);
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

TSearchQueue::TEnqueued TSearchQueue::EnqueueSearch(const QByteArray& request, std::int64_t serial, qint64 peer)
{
    const qsizetype separator = request.indexOf(';');
    if (separator < 0)
        return TEnqueued::Ignored;
    const qsizetype bytes = request.size();
    bool refused = false;
    {
        std::lock_guard lock(m_mutex);
        TLoad& load = m_peerLoad[peer];
        // One process that posts without waiting for its answers would
        // otherwise hold the finder's memory for as long as they take.
        refused = load.Requests >= kMaxPeerRequests || load.Bytes + bytes > kMaxPeerBytes
                  || m_load.Requests >= kMaxRequests || m_load.Bytes + bytes > kMaxBytes;
        if (!refused) {
            ++load.Requests;
            load.Bytes += bytes;
            ++m_load.Requests;
            m_load.Bytes += bytes;
            if (m_load.Bytes > kTrimAfterBytes)
                m_trimDue = true;
            m_items.push_back({request, serial, peer, 0, false});
        } else {
            if (load.Requests == 0)
                m_peerLoad.erase(peer);
            bool ok = false;
            int session = QByteArray::fromRawData(request.constData(), separator).toInt(&ok);
            if (!ok)
                session = 0;
            if (m_waitingRefusals >= kMaxWaitingRefusals) {
                std::lock_guard answers(m_answerMutex);
                m_answers.push_back({session, serial, QStringLiteral("0"), false});
                m_answerWake.notify_all();
                return TEnqueued::Refused;
            }
            // Answered in its turn: the main program takes the answers to
            // one search's requests in the order it asked them.
            ++m_waitingRefusals;
            m_items.push_back({QByteArray(), serial, peer, session, true});
        }
    }
    m_wake.notify_all();
    return refused ? TEnqueued::Refused : TEnqueued::Queued;
}

void TSearchQueue::Unload(const TQueuedSearch& item)
{
    if (item.Refused) {
        --m_waitingRefusals;
        return;
    }
    const auto found = m_peerLoad.find(item.Peer);
    if (found != m_peerLoad.end()) {
        found->second.Requests -= 1;
        found->second.Bytes -= item.Request.size();
        if (found->second.Requests <= 0)
            m_peerLoad.erase(found);
    }
    m_load.Requests -= 1;
    m_load.Bytes -= item.Request.size();
}

void TSearchQueue::ClearSearchQueue()
{
    bool dropped;
    {
        std::lock_guard lock(m_mutex);
        m_items.clear();
        m_peerLoad.clear();
        m_load = TLoad();
        m_waitingRefusals = 0;
        // The request the worker is answering now is dropped with the rest
        // once its answer is found; so are answers not yet on their way.
        ++m_cancels;
        std::lock_guard answers(m_answerMutex);
        dropped = !m_answers.empty();
        m_answers.clear();
    }
    // The end of the searches may have been among them.
    if (dropped)
        QueueAnswer({0, 0, QString(), true});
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
    m_answerThread = std::jthread([this](std::stop_token stop) { RunAnswers(stop); });
    m_thread = std::jthread([this](std::stop_token stop) { Run(stop); });
}

void TSearchQueue::Stop()
{
    if (!m_thread.joinable())
        return;
    m_thread.request_stop();
    m_wake.notify_all();
    m_thread.join();
    m_thread = std::jthread();
    m_answerThread.request_stop();
    m_answerWake.notify_all();
    // The answer thread may wait for the main window to take a result while
    // the main window waits for us.
    m_mainWindow.interrupt();
    m_answerThread.join();
    m_answerThread = std::jthread();
    m_mainWindow.clearInterrupt();
    // Answers not sent by now belong to an index that is closing.
    std::lock_guard lock(m_answerMutex);
    m_answers.clear();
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
    // A request that names its notes (the windows send twenty at a time)
    // costs what its rows cost: they are looked up by their identifiers and
    // LIKE decides on each. Asking the substring index first would walk the
    // postings of the whole account for every twenty notes.
    const bool byNotes = !task.NoteIDs.isEmpty() && task.NoteIDs.size() <= kMinCandidateLimit;
    QByteArray candidates;
    if (!byNotes && index.GramIndexReady()) {
        if (const auto ids = TNoteGramIndex::Candidates(db->Handle(), task.SearchText, kMinCandidateLimit, kScanShare)) {
            if (ids->empty())
                return;
            candidates = JsonArray(*ids);
            sql += QStringLiteral(" AND (ID IN (SELECT value FROM json_each(:ROWS)))");
        }
    }
    // The identifiers are bound as one JSON array of numbers, however many there are.
    QByteArray idArray;
    if (!task.NoteIDs.isEmpty()) {
        sql += QStringLiteral(" AND (OBJID IN (SELECT value FROM json_each(:IDS)))");
        idArray = JsonArray(task.NoteIDs);
    }
    // A scoped search sends thousands of requests of the same few shapes:
    // each statement is compiled once and kept for the next request.
    struct TCachedStatement {
        TSQLite3Database* db;
        std::unique_ptr<TSQLite3Statement> statement;
        ~TCachedStatement() { db->ReturnStatement(std::move(statement)); }
    } cached{db, db->PrepareCached(sql)};
    TSQLite3Statement* query = cached.statement.get();
    query->BindUnicodeText(QStringLiteral(":CONTENT"), pattern);
    if (!candidates.isEmpty())
        BindArray(query, ":ROWS", candidates);
    if (!idArray.isEmpty())
        BindArray(query, ":IDS", idArray);
    TAnswerWriter answer;
    if (TFindIndexDatabase::StepStatement(query)) {
        sqlite3_stmt* rows = query->Handle();
        do
            answer.Add(sqlite3_column_int64(rows, 0));
        while (sqlite3_step(rows) == SQLITE_ROW);
    }
    task.SearchResult = answer.Take();
}

QString TSearchQueue::AnswerText(const std::vector<std::int64_t>& ids)
{
    // The update worker keeps one row per note, but an index written by an
    // earlier version (or by two finders over one file) may hold doubles: an
    // answer names each note once all the same, in the order found. Rows are
    // read in the order they were written, so the numbers mostly rise, and
    // rising numbers hold no doubles to look for.
    const bool rising = std::adjacent_find(ids.begin(), ids.end(), std::greater_equal<std::int64_t>()) == ids.end();
    std::vector<std::int64_t> once;
    if (!rising)
        once = WithoutDoubles(ids);
    const std::vector<std::int64_t>& named = rising ? ids : once;
    // Written straight into the answer's characters, sized first: the answer
    // of a word in most notes is a hundred thousand numbers.
    qsizetype length = 0;
    for (const std::int64_t id : named)
        length += DigitCount(Magnitude(id)) + (id < 0 ? 2 : 1);
    QString text(length, Qt::Uninitialized);
    char16_t* out = reinterpret_cast<char16_t*>(text.data());
    for (const std::int64_t id : named) {
        const std::uint64_t v = Magnitude(id);
        if (id < 0)
            *out++ = u'-';
        out += DigitCount(v);
        WriteDigits(out, v);
        *out++ = u',';
    }
    return text;
}

void TSearchQueue::QueueAnswer(TAnswer answer)
{
    {
        std::lock_guard lock(m_answerMutex);
        m_answers.push_back(std::move(answer));
    }
    m_answerWake.notify_all();
}

void TSearchQueue::RunAnswers(std::stop_token stop)
{
    std::deque<TAnswer> taken;
    std::vector<std::pair<QByteArray, qint64>> run;
    while (!stop.stop_requested()) {
        {
            std::unique_lock lock(m_answerMutex);
            if (!m_answerWake.wait(lock, stop, [this] { return !m_answers.empty(); }))
                break;
            taken.swap(m_answers);
        }
        // Whatever answers are there by now go in one write: the main window
        // then takes them at one turn, and the worker waits for none of them.
        // The connection is checked by the write itself.
        for (TAnswer& answer : taken) {
            if (!answer.End) {
                run.emplace_back((QString::number(answer.SearchSession) + QLatin1Char(';') + answer.Text).toUtf8(),
                                 answer.Serial);
                continue;
            }
            if (!run.empty())
                m_mainWindow.postCopyDataRun(FINDER_SEARCH_RESULT, run);
            run.clear();
            m_mainWindow.post(WM_MAINAPP_NOTIFY, FINDER_SEARCH_END, 0);
        }
        if (!run.empty())
            m_mainWindow.postCopyDataRun(FINDER_SEARCH_RESULT, run);
        run.clear();
        taken.clear();
    }
}

void TSearchQueue::Run(std::stop_token stop)
{
    bool idle = true;
    while (!stop.stop_requested()) {
        TQueuedSearch item;
        std::uint64_t cancels;
        {
            std::unique_lock lock(m_mutex);
            if (!m_wake.wait(lock, stop, [this] { return !m_items.empty(); }))
                break;
            item = std::move(m_items.front());
            m_items.pop_front();
            Unload(item);
            cancels = m_cancels;
        }
        TSearchTask task;
        task.SearchSession = item.SearchSession;
        task.Serial = item.Serial;
        if (!item.Refused) {
            // The pause lets a burst of index updates in before a search run
            // starts; between the requests of one search (a scoped search is
            // thousands of them) the update worker is let in when it waits
            // for the index. Giving the processor away on every request
            // would cost a busy machine's time slice each time.
            if (idle)
                std::this_thread::sleep_for(std::chrono::milliseconds(kTurnPauseMs));
            else if (m_index.LockWanted())
                std::this_thread::yield();
            try {
                // Queued only with its ";": there is a request.
                task = *ParseRequest(QString::fromUtf8(std::exchange(item.Request, QByteArray())), item.Serial);
                RunSearchQuery(m_index, task);
            } catch (const std::exception&) {
                task.SearchResult.clear(); // answered as no match
            }
        }
        if (task.SearchResult.isEmpty())
            task.SearchResult = QStringLiteral("0");
        bool drained;
        bool trim = false;
        {
            std::lock_guard lock(m_mutex);
            if (cancels == m_cancels) {
                std::lock_guard answers(m_answerMutex);
                m_answers.push_back({task.SearchSession, task.Serial, std::move(task.SearchResult), false});
            }
            drained = m_items.empty();
            if (drained)
                trim = std::exchange(m_trimDue, false);
        }
        // Large requests leave their freed blocks in the heap, resident
        // until something reuses them: handed back once they are answered.
        if (trim)
            platform::ReleaseFreeHeap();
        m_answerWake.notify_all();
        idle = drained;
        // Told after the answers before it.
        if (drained && !stop.stop_requested())
            QueueAnswer({0, 0, QString(), true});
    }
}

} // namespace qx
