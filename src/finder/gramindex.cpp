#include "gramindex.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <sqlite3.h>
#include <string>

namespace qx {

namespace {

constexpr const char* kTokenizerName = "qxgram";

// Longest runs of trigrams a query looks up: more narrow nothing further
// and only cost look-ups.
constexpr size_t kMaxQueryGrams = 4;

// Rows of a posting list read before its density is first judged, and how
// far a sample may be off, in units of one over its root (twice the limit at
// the first judgement).
constexpr std::int64_t kDensitySample = 256;
constexpr int kDensityMargin = 16;

// Words of one or two characters are looked up as the start of longer grams,
// whose lists SQLite merges in full before the first row comes back: runs
// of rows spread over the table are read first (runs, so that a few pages
// hold them), and when the words are in more of them than the limit's share
// (by more than such a sample is off), the scan is left to do the work
// without the merge.
constexpr std::int64_t kPrefixSampleRuns = 16;
constexpr std::int64_t kPrefixSampleRun = 32;
constexpr double kPrefixSampleMargin = 1.5;

// A text as the search's LIKE sees it, one code point per character, each
// written back as UTF-8 with ASCII letters in lower case. SQLite's LIKE reads
// a lead byte and every continuation byte after it, takes malformed
// sequences as U+FFFD and compares ASCII letters without case and all else
// exactly; reading the same way here makes two texts that LIKE takes as
// equal give equal grams (texts the index takes as equal and LIKE does not
// only cost an extra candidate).
struct TFoldedText {
    std::string bytes;
    std::vector<int> starts; // where each character begins; one more at the end

    void fold(const unsigned char* p, size_t n)
    {
        bytes.clear();
        starts.clear();
        bytes.reserve(n + 8);
        starts.reserve(n + 1);
        const unsigned char* end = p + n;
        while (p < end) {
            starts.push_back(static_cast<int>(bytes.size()));
            unsigned c = *p++;
            if (c < 0x80) {
                bytes.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
                continue;
            }
            if (c >= 0xC0) {
                static const unsigned char kLead[64] = {
                    0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
                    22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11,
                    12, 13, 14, 15, 0,  1,  2,  3,  4,  5,  6,  7,  0,  1,  2,  3,  0,  1,  0,  0,
                };
                c = kLead[c - 0xC0];
                while (p < end && (*p & 0xC0) == 0x80)
                    c = (c << 6) + (0x3F & *p++);
                if (c < 0x80 || (c & 0xFFFFF800) == 0xD800 || (c & 0xFFFFFFFE) == 0xFFFE || c > 0x10FFFF)
                    c = 0xFFFD;
            }
            // A lone continuation byte stands for itself, as in SQLite.
            if (c < 0x800) {
                bytes.push_back(static_cast<char>(0xC0 | (c >> 6)));
                bytes.push_back(static_cast<char>(0x80 | (c & 0x3F)));
            } else if (c < 0x10000) {
                bytes.push_back(static_cast<char>(0xE0 | (c >> 12)));
                bytes.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
                bytes.push_back(static_cast<char>(0x80 | (c & 0x3F)));
            } else {
                bytes.push_back(static_cast<char>(0xF0 | (c >> 18)));
                bytes.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
                bytes.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
                bytes.push_back(static_cast<char>(0x80 | (c & 0x3F)));
            }
        }
        starts.push_back(static_cast<int>(bytes.size()));
    }
    int count() const { return static_cast<int>(starts.size()) - 1; }
    bool wide(int i) const { return static_cast<unsigned char>(bytes[starts[i]]) >= 0x80; }
    QByteArray gram(int i, int n) const { return QByteArray(bytes.data() + starts[i], starts[i + n] - starts[i]); }
};

// The tokenizer: a document gives its grams; a query gives its words as one
// token, because the search hands over grams it has folded itself.
int gramCreate(void*, const char**, int, Fts5Tokenizer** out)
{
    *out = reinterpret_cast<Fts5Tokenizer*>(new TFoldedText);
    return SQLITE_OK;
}

void gramDelete(Fts5Tokenizer* t)
{
    delete reinterpret_cast<TFoldedText*>(t);
}

int gramTokenize(Fts5Tokenizer* t, void* ctx, int flags, const char* text, int length,
                 int (*token)(void*, int, const char*, int, int, int))
{
    if (flags & FTS5_TOKENIZE_QUERY)
        return length > 0 ? token(ctx, 0, text, length, 0, length) : SQLITE_OK;
    auto* folded = reinterpret_cast<TFoldedText*>(t);
    folded->fold(reinterpret_cast<const unsigned char*>(text), static_cast<size_t>(length));
    const int n = folded->count();
    const char* b = folded->bytes.data();
    const int* s = folded->starts.data();
    // One gram per character: the three characters from it on, fewer at
    // the end of the text. Every run of one or two characters is then the
    // start of a gram, and is looked up as a prefix (see Candidates): runs
    // of their own would double the postings.
    for (int i = 0; i < n; ++i) {
        const int end = std::min(i + 3, n);
        if (const int rc = token(ctx, 0, b + s[i], s[end] - s[i], 0, 0); rc != SQLITE_OK)
            return rc;
    }
    return SQLITE_OK;
}

fts5_api* fts5Api(sqlite3* db)
{
    fts5_api* api = nullptr;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &stmt, nullptr) != SQLITE_OK)
        return nullptr;
    sqlite3_bind_pointer(stmt, 1, &api, "fts5_api_ptr", nullptr);
    sqlite3_step(stmt);
    sqlite3_finalize(stmt);
    return api;
}

struct StmtDeleter {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Stmt = std::unique_ptr<sqlite3_stmt, StmtDeleter>;

Stmt prepare(sqlite3* db, const char* sql)
{
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK) {
        sqlite3_finalize(s);
        return nullptr;
    }
    return Stmt(s);
}

bool exec(sqlite3* db, const char* sql)
{
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

std::int64_t scalar(sqlite3* db, const char* sql, std::int64_t otherwise)
{
    Stmt s = prepare(db, sql);
    if (!s || sqlite3_step(s.get()) != SQLITE_ROW)
        return otherwise;
    return sqlite3_column_int64(s.get(), 0);
}

// The triggers note, for every row whose text or number changes, the text
// its postings were made from (NULL: it has none); a row already noted keeps
// the text noted first, which is what its postings still hold.
const char* const kCreate =
    "CREATE TABLE NOTEGRAMPENDING(ID INTEGER PRIMARY KEY, OLDCONTENT TEXT);"
    "CREATE VIRTUAL TABLE NOTEGRAM USING fts5(T, content='', detail=none, columnsize=0, tokenize='qxgram');"
    "CREATE TRIGGER NOTEGRAM_AI AFTER INSERT ON NOTECONTENT BEGIN "
    "INSERT OR IGNORE INTO NOTEGRAMPENDING(ID, OLDCONTENT) VALUES (new.ID, NULL); END;"
    "CREATE TRIGGER NOTEGRAM_AU AFTER UPDATE OF ID, CONTENT ON NOTECONTENT "
    "WHEN old.CONTENT IS NOT new.CONTENT OR old.ID IS NOT new.ID BEGIN "
    "INSERT OR IGNORE INTO NOTEGRAMPENDING(ID, OLDCONTENT) VALUES (old.ID, old.CONTENT);"
    "INSERT OR IGNORE INTO NOTEGRAMPENDING(ID, OLDCONTENT) VALUES (new.ID, NULL); END;"
    "CREATE TRIGGER NOTEGRAM_AD AFTER DELETE ON NOTECONTENT BEGIN "
    "INSERT OR IGNORE INTO NOTEGRAMPENDING(ID, OLDCONTENT) VALUES (old.ID, old.CONTENT); END;"
    "INSERT INTO NOTEGRAM(NOTEGRAM, rank) VALUES ('automerge', 16);"
    "CREATE TABLE NOTEGRAMINFO(VERSION INTEGER NOT NULL);"
    "INSERT INTO NOTEGRAMPENDING(ID) SELECT ID FROM NOTECONTENT;";

const char* const kDrop =
    "DROP TRIGGER IF EXISTS NOTEGRAM_AI;"
    "DROP TRIGGER IF EXISTS NOTEGRAM_AU;"
    "DROP TRIGGER IF EXISTS NOTEGRAM_AD;"
    "DROP TABLE IF EXISTS NOTEGRAM;"
    "DROP TABLE IF EXISTS NOTEGRAMPENDING;"
    "DROP TABLE IF EXISTS NOTEGRAMINFO;";

bool current(sqlite3* db)
{
    if (scalar(db, "SELECT COUNT(*) FROM sqlite_master WHERE name IN ('NOTEGRAM','NOTEGRAMPENDING','NOTEGRAMINFO',"
                   "'NOTEGRAM_AI','NOTEGRAM_AU','NOTEGRAM_AD')", 0) != 6)
        return false;
    return scalar(db, "SELECT MAX(VERSION) FROM NOTEGRAMINFO", 0) == TNoteGramIndex::kVersion
           && scalar(db, "SELECT COUNT(*) FROM NOTEGRAMINFO", 0) == 1;
}

int characters(const QByteArray& utf8)
{
    int n = 0;
    for (const char c : utf8)
        n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

void bindBytes(sqlite3_stmt* s, int index, const QByteArray& bytes)
{
    sqlite3_bind_text(s, index, bytes.constData(), static_cast<int>(bytes.size()), SQLITE_STATIC);
}

std::optional<QByteArray> columnBytes(sqlite3_stmt* s, int column)
{
    if (sqlite3_column_type(s, column) == SQLITE_NULL)
        return std::nullopt;
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, column));
    return QByteArray(text ? text : "", sqlite3_column_bytes(s, column));
}

// Whether a spread of rows over the whole table shows `words` in more rows
// than `limit` out of `highest`.
bool sampleDenserThan(sqlite3* db, const QString& words, std::int64_t highest, std::int64_t limit)
{
    Stmt s = prepare(db, "SELECT COUNT(*), TOTAL(CONTENT LIKE ?1 ESCAPE '\\') FROM NOTECONTENT WHERE ID BETWEEN ?2 AND ?3");
    if (!s)
        return false;
    QByteArray pattern = "%";
    for (const char c : words.toUtf8()) {
        if (c == '%' || c == '_' || c == '\\')
            pattern += '\\';
        pattern += c;
    }
    pattern += '%';
    bindBytes(s.get(), 1, pattern);
    double rows = 0, hits = 0;
    for (std::int64_t k = 0; k < kPrefixSampleRuns; ++k) {
        const std::int64_t from = 1 + k * (highest - kPrefixSampleRun) / kPrefixSampleRuns;
        sqlite3_bind_int64(s.get(), 2, from);
        sqlite3_bind_int64(s.get(), 3, from + kPrefixSampleRun - 1);
        if (sqlite3_step(s.get()) != SQLITE_ROW)
            return false;
        rows += sqlite3_column_double(s.get(), 0);
        hits += sqlite3_column_double(s.get(), 1);
        sqlite3_reset(s.get());
    }
    return rows >= kPrefixSampleRuns * kPrefixSampleRun / 4 && hits * double(highest) > kPrefixSampleMargin * double(limit) * rows;
}

} // namespace

bool TNoteGramIndex::RegisterTokenizer(sqlite3* db)
{
    fts5_api* api = db ? fts5Api(db) : nullptr;
    if (!api || api->iVersion < 2)
        return false;
    static fts5_tokenizer tokenizer{gramCreate, gramDelete, gramTokenize};
    return api->xCreateTokenizer(api, kTokenizerName, nullptr, &tokenizer, nullptr) == SQLITE_OK;
}

bool TNoteGramIndex::Attach(sqlite3* db)
{
    if (!RegisterTokenizer(db))
        return false;
    if (current(db))
        return true;
    if (scalar(db, "SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name='NOTECONTENT'", 0) != 1)
        return false;
    // Missing, damaged or of another version: made anew in one go, every
    // text row pending, so searches scan until the worker has caught up.
    if (!exec(db, "BEGIN IMMEDIATE"))
        return false;
    if (!exec(db, kDrop) || !exec(db, kCreate)) {
        exec(db, "ROLLBACK");
        return false;
    }
    Stmt version = prepare(db, "INSERT INTO NOTEGRAMINFO(VERSION) VALUES (?1)");
    if (!version) {
        exec(db, "ROLLBACK");
        return false;
    }
    sqlite3_bind_int(version.get(), 1, kVersion);
    const bool ok = sqlite3_step(version.get()) == SQLITE_DONE;
    version.reset();
    if (!ok || !exec(db, "COMMIT")) {
        exec(db, "ROLLBACK");
        return false;
    }
    return true;
}

int TNoteGramIndex::Drain(sqlite3* db, int limit)
{
    struct TPending {
        std::int64_t id;
        std::optional<QByteArray> indexed; // what the postings hold
        std::optional<QByteArray> text;    // what the row holds now
    };
    std::vector<TPending> pending;
    {
        Stmt take = prepare(db, "SELECT p.ID, p.OLDCONTENT, n.CONTENT FROM NOTEGRAMPENDING p "
                                "LEFT JOIN NOTECONTENT n ON n.ID=p.ID ORDER BY p.ID LIMIT ?1");
        if (!take)
            return kDrainFailed;
        sqlite3_bind_int(take.get(), 1, limit);
        int rc;
        while ((rc = sqlite3_step(take.get())) == SQLITE_ROW)
            pending.push_back({sqlite3_column_int64(take.get(), 0), columnBytes(take.get(), 1), columnBytes(take.get(), 2)});
        if (rc != SQLITE_DONE)
            return kDrainFailed;
    }
    if (pending.empty())
        return 0;
    Stmt forget = prepare(db, "INSERT INTO NOTEGRAM(NOTEGRAM, rowid, T) VALUES ('delete', ?1, ?2)");
    Stmt add = prepare(db, "INSERT INTO NOTEGRAM(rowid, T) VALUES (?1, ?2)");
    // The rows taken are the first pending ones: every pending row from the
    // first to the last of them, which one statement takes off the list.
    Stmt done = prepare(db, "DELETE FROM NOTEGRAMPENDING WHERE ID BETWEEN ?1 AND ?2");
    if (!forget || !add || !done)
        return kDrainFailed;
    // A row whose old postings were taken out but whose new ones SQLite
    // refused would stay pending with the old text noted, and the next drain
    // would take those postings out a second time: the rows go in under one
    // savepoint and come out together. One for the whole call, not one per
    // row: the full-text table writes its buffered postings out at every
    // savepoint, and a segment per row would make the drain several times
    // slower.
    if (!exec(db, "SAVEPOINT NOTEGRAMDRAIN"))
        return kDrainFailed;
    const auto run = [](sqlite3_stmt* s) {
        const int rc = sqlite3_step(s);
        sqlite3_reset(s);
        sqlite3_clear_bindings(s);
        return rc == SQLITE_DONE;
    };
    const auto bind = [](sqlite3_stmt* s, std::int64_t id, const QByteArray* bytes) {
        return sqlite3_bind_int64(s, 1, id) == SQLITE_OK
               && (!bytes || sqlite3_bind_text(s, 2, bytes->constData(), static_cast<int>(bytes->size()), SQLITE_STATIC) == SQLITE_OK);
    };
    bool ok = true;
    for (const TPending& p : pending) {
        ok = (!p.indexed || (bind(forget.get(), p.id, &*p.indexed) && run(forget.get())))
             && (!p.text || (bind(add.get(), p.id, &*p.text) && run(add.get())));
        if (!ok)
            break;
    }
    ok = ok && bind(done.get(), pending.front().id, nullptr)
         && sqlite3_bind_int64(done.get(), 2, pending.back().id) == SQLITE_OK && run(done.get());
    if (ok && exec(db, "RELEASE NOTEGRAMDRAIN"))
        return static_cast<int>(pending.size());
    // After a full disk or a failed write SQLite may have rolled the whole
    // transaction back itself, savepoint and all: then there is nothing
    // left to undo here.
    if (!sqlite3_get_autocommit(db)) {
        exec(db, "ROLLBACK TO NOTEGRAMDRAIN");
        exec(db, "RELEASE NOTEGRAMDRAIN");
    }
    return kDrainFailed;
}

std::int64_t TNoteGramIndex::PendingCount(sqlite3* db)
{
    return scalar(db, "SELECT COUNT(*) FROM NOTEGRAMPENDING", -1);
}

bool TNoteGramIndex::PendingAtLeast(sqlite3* db, int count)
{
    Stmt s = prepare(db, "SELECT COUNT(*) FROM (SELECT 1 FROM NOTEGRAMPENDING LIMIT ?1)");
    if (!s)
        return false;
    sqlite3_bind_int(s.get(), 1, count);
    return sqlite3_step(s.get()) == SQLITE_ROW && sqlite3_column_int64(s.get(), 0) >= count;
}

std::optional<std::vector<QByteArray>> TNoteGramIndex::QueryGrams(const QString& words)
{
    const QByteArray utf8 = words.toUtf8();
    // LIKE reads its pattern up to a NUL: such words are left to it.
    if (utf8.isEmpty() || utf8.contains('\0'))
        return std::nullopt;
    TFoldedText folded;
    folded.fold(reinterpret_cast<const unsigned char*>(utf8.constData()), static_cast<size_t>(utf8.size()));
    const int n = folded.count();
    if (n == 1)
        return folded.wide(0) ? std::optional(std::vector<QByteArray>{folded.gram(0, 1)}) : std::nullopt;
    if (n == 2)
        return std::vector<QByteArray>{folded.gram(0, 2)};
    std::vector<QByteArray> grams;
    for (int i = 0; i + 3 <= n; ++i)
        grams.push_back(folded.gram(i, 3));
    std::sort(grams.begin(), grams.end());
    grams.erase(std::unique(grams.begin(), grams.end()), grams.end());
    if (grams.size() > kMaxQueryGrams) {
        // Any of them narrow correctly; a spread of them narrows as well as all.
        std::vector<QByteArray> some;
        for (size_t k = 0; k < kMaxQueryGrams; ++k)
            some.push_back(grams[k * (grams.size() - 1) / (kMaxQueryGrams - 1)]);
        grams.swap(some);
    }
    return grams;
}

std::optional<std::vector<std::int64_t>> TNoteGramIndex::Candidates(sqlite3* db, const QString& words, std::int64_t minLimit,
                                                                     std::int64_t scanShare)
{
    const auto grams = QueryGrams(words);
    if (!grams)
        return std::nullopt;
    const std::int64_t highest = std::max<std::int64_t>(0, scalar(db, "SELECT MAX(ID) FROM NOTECONTENT", 0));
    const std::int64_t limit = std::max(minLimit, scanShare > 0 ? highest / scanShare : 0);
    if (grams->size() == 1 && characters(grams->front()) < 3 && highest >= 8 * kPrefixSampleRuns * kPrefixSampleRun
        && sampleDenserThan(db, words, highest, limit))
        return std::nullopt;
    std::vector<std::int64_t> ids;
    {
        Stmt pending = prepare(db, "SELECT ID FROM NOTEGRAMPENDING ORDER BY ID LIMIT ?1");
        if (!pending)
            return std::nullopt;
        sqlite3_bind_int64(pending.get(), 1, limit + 1);
        while (sqlite3_step(pending.get()) == SQLITE_ROW)
            ids.push_back(sqlite3_column_int64(pending.get(), 0));
        if (static_cast<std::int64_t>(ids.size()) > limit)
            return std::nullopt;
    }
    QByteArray match;
    for (const QByteArray& gram : *grams) {
        if (!match.isEmpty())
            match += " AND ";
        match += '"';
        match += QByteArray(gram).replace('"', "\"\"");
        match += '"';
        // One or two characters: every gram that begins with them.
        if (characters(gram) < 3)
            match += '*';
    }
    Stmt lookup = prepare(db, "SELECT rowid FROM NOTEGRAM WHERE NOTEGRAM MATCH ?1");
    if (!lookup)
        return std::nullopt;
    bindBytes(lookup.get(), 1, match);
    const size_t pendingCount = ids.size();
    int rc;
    // Rows come in ascending order: once a sample shows them denser over the
    // whole table than the limit, by more than such a sample may be off (twice
    // the limit for the first, less as it grows), the scan wins and the rest
    // of a long list is not worth reading. The sample is judged each time it
    // has doubled: a word in a fifth of the notes is told after a few hundred
    // rows, not after the limit's worth.
    std::int64_t judged = kDensitySample;
    while ((rc = sqlite3_step(lookup.get())) == SQLITE_ROW) {
        const std::int64_t id = sqlite3_column_int64(lookup.get(), 0);
        ids.push_back(id);
        const auto found = static_cast<std::int64_t>(ids.size() - pendingCount);
        if (static_cast<std::int64_t>(ids.size()) > limit)
            return std::nullopt;
        if (found == judged) {
            judged *= 2;
            const double margin = 1.0 + double(kDensityMargin) / std::sqrt(double(found));
            if (id > 0 && double(found) * double(highest) / double(id) > margin * double(limit))
                return std::nullopt;
        }
    }
    if (rc != SQLITE_DONE)
        return std::nullopt;
    if (pendingCount > 0) {
        std::sort(ids.begin(), ids.end());
        ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    }
    return ids;
}

} // namespace qx
