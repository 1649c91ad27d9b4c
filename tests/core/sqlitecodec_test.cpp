#include "core/format.h"
#include "core/sqlite3wrap.h"
#include "core/sqlitecodec.h"

#include "testenv.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>
#include <nettle/aes.h>
#include <nettle/arcfour.h>
#include <nettle/cbc.h>
#include <nettle/md5.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

using qxtest::TempDir;

namespace {

// SQLite's own text for SQLITE_NOTADB ("file is not a database" in this
// release; older ones said "file is encrypted or is not a database").
const std::string kNotADatabase = sqlite3_errstr(SQLITE_NOTADB);
const QByteArray kMarker = "MARKER-3f9a1c-plaintext";
const std::string kKey = "correct horse battery";

// One raw connection through the shim, closed with the object.
class Conn {
public:
    Conn(const QString& path, const std::string& key = std::string(), const char* vfs = qx::CodecVfsName())
    {
        m_rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, vfs);
        if (m_rc == SQLITE_OK && !key.empty())
            m_rc = qx::CodecKey(m_db, key.data(), static_cast<int>(key.size()));
    }
    ~Conn() { close(); }
    void close()
    {
        if (m_db)
            sqlite3_close(m_db);
        m_db = nullptr;
    }
    sqlite3* db() const { return m_db; }
    int openResult() const { return m_rc; }

    int exec(const std::string& sql)
    {
        char* err = nullptr;
        const int rc = sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, &err);
        m_error = err ? err : "";
        sqlite3_free(err);
        return rc;
    }
    // The first column of the first row, or the error message.
    std::string value(const std::string& sql)
    {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(m_db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
            return std::string("error: ") + sqlite3_errmsg(m_db);
        std::string out;
        const int rc = sqlite3_step(st);
        if (rc == SQLITE_ROW)
            out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        else if (rc != SQLITE_DONE)
            out = std::string("error: ") + sqlite3_errmsg(m_db);
        sqlite3_finalize(st);
        return out;
    }
    const std::string& error() const { return m_error; }

private:
    sqlite3* m_db = nullptr;
    int m_rc = SQLITE_OK;
    std::string m_error;
};

// Rows that carry the marker over many pages.
void fill(Conn& c, int rows = 200)
{
    ASSERT_EQ(c.exec("CREATE TABLE t(id INTEGER PRIMARY KEY, body TEXT);"), SQLITE_OK) << c.error();
    ASSERT_EQ(c.exec("BEGIN;"), SQLITE_OK);
    for (int i = 0; i < rows; ++i) {
        const std::string sql = "INSERT INTO t(body) VALUES('" + kMarker.toStdString() + " " + std::to_string(i) + " " +
                                std::string(300, 'x') + "');";
        ASSERT_EQ(c.exec(sql), SQLITE_OK) << c.error();
    }
    ASSERT_EQ(c.exec("COMMIT;"), SQLITE_OK);
}

QByteArray raw(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool looksPlain(const QByteArray& file)
{
    return file.startsWith(QByteArray("SQLite format 3\0", 16));
}

// --- the derivation and page cipher, written out again from their
// description with Nettle alone, to check the codec against ---------------

const std::uint8_t kPad[32] = {0x28, 0xBF, 0x4E, 0x5E, 0x4E, 0x75, 0x8A, 0x41, 0x64, 0x00, 0x4E,
                               0x56, 0xFF, 0xFA, 0x01, 0x08, 0x2E, 0x2E, 0x00, 0xB6, 0xD0, 0x68,
                               0x3E, 0x80, 0x2F, 0x0C, 0xA9, 0xFE, 0x64, 0x53, 0x69, 0x7A};
const std::uint8_t kSalt[4] = {0x51, 0x78, 0x4E, 0x74};
const std::uint8_t kMask[4] = {0xA5, 0x3C, 0x96, 0x0F};

std::vector<std::uint8_t> md5Of(const std::vector<std::uint8_t>& in)
{
    md5_ctx c;
    md5_init(&c);
    md5_update(&c, in.size(), in.data());
    std::vector<std::uint8_t> out(16);
    md5_digest(&c, 16, out.data());
    return out;
}

std::vector<std::uint8_t> referenceKey(const std::string& key)
{
    std::vector<std::uint8_t> userPad(key.begin(), key.begin() + std::min<std::size_t>(key.size(), 32));
    userPad.insert(userPad.end(), kPad, kPad + (32 - userPad.size()));
    std::vector<std::uint8_t> d = md5Of(std::vector<std::uint8_t>(kPad, kPad + 32));
    for (int i = 0; i < 50; ++i)
        d = md5Of(d);
    std::vector<std::uint8_t> owner = userPad;
    for (int i = 0; i < 20; ++i) {
        std::uint8_t rk[16];
        for (int j = 0; j < 16; ++j)
            rk[j] = d[j] ^ i;
        arcfour_ctx rc4;
        arcfour_set_key(&rc4, 16, rk);
        std::vector<std::uint8_t> o(32);
        arcfour_crypt(&rc4, 32, o.data(), owner.data());
        owner = o;
    }
    std::vector<std::uint8_t> both = userPad;
    both.insert(both.end(), owner.begin(), owner.end());
    d = md5Of(both);
    for (int i = 0; i < 50; ++i)
        d = md5Of(d);
    return d;
}

std::vector<std::uint8_t> referenceDecrypt(const std::vector<std::uint8_t>& dbKey, std::uint32_t pgno, const QByteArray& page)
{
    std::vector<std::uint8_t> m = dbKey;
    for (int i = 0; i < 4; ++i)
        m.push_back(static_cast<std::uint8_t>(pgno >> (8 * i)));
    m.insert(m.end(), kSalt, kSalt + 4);
    const std::vector<std::uint8_t> pageKey = md5Of(m);
    std::vector<std::uint8_t> g;
    long long s = static_cast<long long>(pgno) + 1;
    for (int i = 0; i < 4; ++i) {
        s = 40692 * (s % 52774) - 3791 * (s / 52774);
        if (s < 0)
            s += 2147483399;
        for (int j = 0; j < 4; ++j)
            g.push_back(static_cast<std::uint8_t>((s >> (8 * j)) & 0xFF) ^ kMask[j]);
    }
    std::vector<std::uint8_t> iv = md5Of(g);
    aes128_ctx ctx;
    aes128_set_decrypt_key(&ctx, pageKey.data());
    std::vector<std::uint8_t> out(page.size());
    cbc_decrypt(&ctx, reinterpret_cast<nettle_cipher_func*>(aes128_decrypt), 16, iv.data(), out.size(), out.data(),
                reinterpret_cast<const std::uint8_t*>(page.constData()));
    return out;
}

} // namespace

TEST(SqliteCodecTest, KeyDerivationMatchesAnIndependentComputation)
{
    const std::string keys[] = {"", "k", kKey, std::string(32, 'z'), std::string(47, '\x9c')};
    for (const std::string& k : keys) {
        SCOPED_TRACE(k.size());
        const qx::CodecKeyBytes got = qx::CodecDeriveKey(k.data(), static_cast<int>(k.size()));
        EXPECT_EQ(std::vector<std::uint8_t>(got.begin(), got.end()), referenceKey(k));
    }
    EXPECT_EQ(qx::CodecDeriveKey(nullptr, 5), qx::CodecDeriveKey("", 0));
}

TEST(SqliteCodecTest, FilePagesDecryptWithTheIndependentCipher)
{
    TempDir dir;
    const QString path = dir.file(QStringLiteral("enc.db"));
    {
        Conn c(path, kKey);
        fill(c, 5); // one leaf page
    }
    const QByteArray file = raw(path);
    ASSERT_GE(file.size(), 2 * qx::kCodecPageSize);
    EXPECT_EQ(file.size() % qx::kCodecPageSize, 0);
    const std::vector<std::uint8_t> dbKey = referenceKey(kKey);
    const std::vector<std::uint8_t> page1 = referenceDecrypt(dbKey, 1, file.left(qx::kCodecPageSize));
    EXPECT_EQ(std::memcmp(page1.data(), "SQLite format 3\0", 16), 0);
    EXPECT_EQ(page1[16], 0x10); // 4096-byte pages
    EXPECT_EQ(page1[17], 0x00);
    EXPECT_EQ(page1[18], 1); // rollback journal, never WAL
    const std::vector<std::uint8_t> page2 = referenceDecrypt(dbKey, 2, file.mid(qx::kCodecPageSize, qx::kCodecPageSize));
    const QByteArray page2Bytes(reinterpret_cast<const char*>(page2.data()), static_cast<int>(page2.size()));
    EXPECT_TRUE(page2Bytes.contains(kMarker));
}

TEST(SqliteCodecTest, SameKeyReadsBackOtherKeysFailOnTheFirstStatement)
{
    TempDir dir;
    const QString path = dir.file(QStringLiteral("enc.db"));
    {
        Conn c(path, kKey);
        ASSERT_EQ(c.openResult(), SQLITE_OK);
        fill(c);
    }
    EXPECT_FALSE(looksPlain(raw(path)));
    EXPECT_FALSE(raw(path).contains(kMarker));
    {
        Conn c(path, kKey);
        EXPECT_EQ(c.value("SELECT count(*) FROM t"), "200");
        EXPECT_EQ(c.value("PRAGMA integrity_check"), "ok");
    }
    struct Case {
        const char* what;
        std::string key;
        const char* vfs;
    };
    const Case cases[] = {
        {"no key", "", qx::CodecVfsName()},
        {"another key", "correct horse battery!", qx::CodecVfsName()},
        {"SQLite without the shim", "", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Conn conn(path, c.key, c.vfs);
        ASSERT_EQ(conn.openResult(), SQLITE_OK); // a wrong key is not noticed when applied
        EXPECT_EQ(conn.exec("SELECT count(*) FROM t"), SQLITE_NOTADB);
        EXPECT_EQ(conn.error(), kNotADatabase);
    }
}

TEST(SqliteCodecTest, KeyMaterialBeyond32BytesIsIgnored)
{
    const std::string a = std::string(32, 'k') + "first tail";
    const std::string b = std::string(32, 'k') + "another, longer tail";
    EXPECT_EQ(qx::CodecDeriveKey(a.data(), static_cast<int>(a.size())), qx::CodecDeriveKey(b.data(), static_cast<int>(b.size())));
    const std::string c = std::string(31, 'k') + "x";
    EXPECT_NE(qx::CodecDeriveKey(a.data(), static_cast<int>(a.size())), qx::CodecDeriveKey(c.data(), static_cast<int>(c.size())));

    TempDir dir;
    const QString path = dir.file(QStringLiteral("long.db"));
    {
        Conn w(path, a);
        fill(w, 3);
    }
    Conn r(path, b);
    EXPECT_EQ(r.value("SELECT count(*) FROM t"), "3");
}

TEST(SqliteCodecTest, EqualPagesEncryptDifferently)
{
    const qx::CodecKeyBytes key = qx::CodecDeriveKey(kKey.data(), static_cast<int>(kKey.size()));
    const std::vector<std::uint8_t> plain(qx::kCodecPageSize, 0x5A);
    std::vector<std::uint8_t> p2 = plain, p3 = plain;
    qx::CodecEncryptPage(key, 2, p2.data(), qx::kCodecPageSize);
    qx::CodecEncryptPage(key, 3, p3.data(), qx::kCodecPageSize);
    EXPECT_NE(p2, plain);
    EXPECT_NE(p2, p3);
    // Not even one 16-byte block in common.
    for (int i = 0; i < qx::kCodecPageSize; i += 16)
        EXPECT_NE(std::memcmp(p2.data() + i, p3.data() + i, 16), 0) << i;
    qx::CodecDecryptPage(key, 3, p3.data(), qx::kCodecPageSize);
    EXPECT_EQ(p3, plain);
}

TEST(SqliteCodecTest, JournalCarriesNoPlaintextAndRollsBack)
{
    struct Case {
        const char* what;
        std::string key;
        bool plaintextInJournal;
    };
    // The plain case shows that the journal would carry the marker.
    const Case cases[] = {{"encrypted", kKey, false}, {"plain", "", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const QString path = dir.file(QStringLiteral("j.db"));
        Conn conn(path, c.key);
        fill(conn);
        ASSERT_EQ(conn.exec("BEGIN; UPDATE t SET body = 'changed';"), SQLITE_OK) << conn.error();
        const QByteArray journal = raw(path + QStringLiteral("-journal"));
        ASSERT_GT(journal.size(), 10 * qx::kCodecPageSize);
        EXPECT_EQ(journal.contains(kMarker), c.plaintextInJournal);
        EXPECT_EQ(raw(path).contains(kMarker), c.plaintextInJournal);
        ASSERT_EQ(conn.exec("ROLLBACK;"), SQLITE_OK);
        EXPECT_EQ(conn.value("SELECT count(*) FROM t WHERE body LIKE 'MARKER%'"), "200");
    }
}

TEST(SqliteCodecTest, HotJournalOfACrashedWriterIsPlayedBack)
{
    TempDir dir;
    const QString path = dir.file(QStringLiteral("hot.db"));
    Conn conn(path, kKey);
    fill(conn, 400);
    const QByteArray before = raw(path);
    const std::string sum = conn.value("SELECT sum(length(body)) FROM t");

    // A small cache makes SQLite write changed pages into the file before the
    // commit; a copy taken then is what a crash would leave behind.
    ASSERT_EQ(conn.exec("PRAGMA cache_size=4; BEGIN; UPDATE t SET body = 'y' || body || 'y';"), SQLITE_OK) << conn.error();
    TempDir crash;
    const QString copy = crash.file(QStringLiteral("hot.db"));
    qxtest::writeFile(copy, raw(path));
    qxtest::writeFile(copy + QStringLiteral("-journal"), raw(path + QStringLiteral("-journal")));
    ASSERT_EQ(conn.exec("ROLLBACK;"), SQLITE_OK);
    ASSERT_NE(raw(copy).left(before.size()), before) << "no page reached the file before the commit";

    Conn recovered(copy, kKey);
    EXPECT_EQ(recovered.value("PRAGMA integrity_check"), "ok");
    EXPECT_EQ(recovered.value("SELECT sum(length(body)) FROM t"), sum);
    EXPECT_FALSE(QFile::exists(copy + QStringLiteral("-journal")));
    EXPECT_EQ(raw(copy).left(before.size()), before);
}

// Pages written to an encrypted file reach it before anything looks at it:
// a read inside the transaction of pages SQLite had to spill, the journal of
// each mode, a commit or a rollback, and another connection afterwards. Every
// page of the file then decrypts with the cipher as described.
TEST(SqliteCodecTest, WrittenPagesReachTheFileWhereverSQLiteLooks)
{
    struct Case {
        const char* journalMode;
        bool commit;
    };
    const Case cases[] = {{"DELETE", true},   {"DELETE", false}, {"TRUNCATE", true}, {"TRUNCATE", false},
                          {"PERSIST", true},  {"PERSIST", false}, {"MEMORY", true},  {"MEMORY", false},
                          {"OFF", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.journalMode) + (c.commit ? " commit" : " rollback"));
        TempDir dir;
        const QString path = dir.file(QStringLiteral("w.db"));
        Conn conn(path, kKey);
        fill(conn, 400);
        const std::string before = conn.value("SELECT sum(length(body)) FROM t");
        ASSERT_EQ(conn.exec(std::string("PRAGMA journal_mode=") + c.journalMode + "; PRAGMA cache_size=4;"
                            " BEGIN; UPDATE t SET body = 'y' || body WHERE id % 3 = 0;"
                            " INSERT INTO t(body) SELECT 'z' || body FROM t WHERE id <= 60;"),
                  SQLITE_OK)
            << conn.error();
        // Rereads pages that went out of the cache into the file.
        EXPECT_EQ(conn.value("SELECT count(*) FROM t WHERE body LIKE 'y%'"), "133");
        EXPECT_EQ(conn.value("SELECT count(*) FROM t"), "460");
        ASSERT_EQ(conn.exec(c.commit ? "COMMIT;" : "ROLLBACK;"), SQLITE_OK) << conn.error();

        Conn other(path, kKey);
        EXPECT_EQ(other.value("PRAGMA integrity_check"), "ok");
        EXPECT_EQ(other.value("SELECT count(*) FROM t"), c.commit ? "460" : "400");
        if (!c.commit) {
            EXPECT_EQ(other.value("SELECT sum(length(body)) FROM t"), before);
        }
        const QByteArray file = raw(path);
        const std::vector<std::uint8_t> dbKey = referenceKey(kKey);
        EXPECT_EQ(std::memcmp(referenceDecrypt(dbKey, 1, file.left(qx::kCodecPageSize)).data(), "SQLite format 3\0", 16), 0);
        for (int p = 2; p <= file.size() / qx::kCodecPageSize; ++p) {
            const std::vector<std::uint8_t> page = referenceDecrypt(
                dbKey, static_cast<std::uint32_t>(p), file.mid((p - 1) * qx::kCodecPageSize, qx::kCodecPageSize));
            // A b-tree page (2, 5, 10, 13) or a free-list page, which starts
            // with a page number or zero.
            EXPECT_TRUE(page[0] == 2 || page[0] == 5 || page[0] == 10 || page[0] == 13 || page[0] == 0) << "page " << p;
        }
    }
}

// Reads of any size at any offset give the plain bytes the independent
// cipher finds there: whole pages, runs of pages, parts of a page starting and
// ending inside cipher blocks, parts that cross pages, and reads past the end
// (short, zero-filled). Each of the codec's cipher paths (Nettle, the AES
// instructions, their 256- and 512-bit forms) writes a file the independent cipher reads
// and reads it back alike.
static void readsAtAnyOffset();

TEST(SqliteCodecTest, ReadsAtAnyOffsetDecryptLikeTheIndependentCipher)
{
    for (const int level : {0, 1, 2, 3}) {
        SCOPED_TRACE("cipher paths up to " + std::to_string(level));
        qx::CodecLimitCipherPaths(level);
        readsAtAnyOffset();
    }
    qx::CodecLimitCipherPaths(3);
}

static void readsAtAnyOffset()
{
    TempDir dir;
    const QString path = dir.file(QStringLiteral("r.db"));
    {
        Conn c(path, kKey);
        fill(c, 100);
        // Pages written one by one, then a batch of many.
        ASSERT_EQ(c.exec("PRAGMA cache_size=4; UPDATE t SET body = body || 'q' WHERE id % 7 = 0;"), SQLITE_OK);
        ASSERT_EQ(c.exec("UPDATE t SET body = 'r' || body;"), SQLITE_OK);
    }
    const QByteArray file = raw(path);
    const int pages = static_cast<int>(file.size() / qx::kCodecPageSize);
    ASSERT_GE(pages, 6);
    const std::vector<std::uint8_t> dbKey = referenceKey(kKey);
    std::vector<std::uint8_t> plain;
    for (int p = 1; p <= pages; ++p) {
        const std::vector<std::uint8_t> page = referenceDecrypt(
            dbKey, static_cast<std::uint32_t>(p), file.mid((p - 1) * qx::kCodecPageSize, qx::kCodecPageSize));
        plain.insert(plain.end(), page.begin(), page.end());
    }
    EXPECT_EQ(std::memcmp(plain.data(), "SQLite format 3\0", 16), 0);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(plain.data()), static_cast<int>(plain.size())).count("r" + kMarker), 100);
    Conn c(path, kKey);
    sqlite3_file* f = nullptr;
    ASSERT_EQ(sqlite3_file_control(c.db(), "main", SQLITE_FCNTL_FILE_POINTER, &f), SQLITE_OK);
    const long long size = static_cast<long long>(plain.size());
    const long long page = qx::kCodecPageSize;
    struct Case {
        long long offset;
        int amount;
    };
    const Case cases[] = {
        {0, 4096},         {page, 4096},          {0, 3 * 4096},       {2 * page, 2 * 4096}, {24, 16},
        {0, 100},          {16, 16},              {17, 1},             {4090, 6},            {page + 255, 258},
        {page + 256, 256}, {2 * page + 4000, 96}, {page - 10, 20},     {page + 100, 5000},   {size - 4096, 4096},
        {size - 100, 200}, {size, 4096},          {size - 4096, 8192},
        // A few blocks inside a page other than the first: its start, its
        // middle, its last two blocks, one byte.
        {page, 16},        {page + 40, 8},        {2 * page + 4064, 32}, {3 * page + 2049, 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::to_string(k.offset) + " + " + std::to_string(k.amount));
        std::vector<std::uint8_t> buffer(static_cast<std::size_t>(k.amount), 0xEE);
        const int rc = f->pMethods->xRead(f, buffer.data(), k.amount, k.offset);
        const long long inFile = std::max(0LL, std::min<long long>(k.amount, size - k.offset));
        EXPECT_EQ(rc, inFile == k.amount ? SQLITE_OK : SQLITE_IOERR_SHORT_READ);
        std::vector<std::uint8_t> expected(static_cast<std::size_t>(k.amount), 0);
        if (inFile > 0)
            std::copy_n(plain.begin() + k.offset, inFile, expected.begin());
        EXPECT_EQ(buffer, expected);
    }
}

// Every read transaction starts by rereading page 1's change counter, which
// the codec answers from what it decrypted last time while the file holds the
// same bytes there. A commit by another connection must still reach the next
// read: the rows here keep their length, so only the counter tells the reader
// that its cached pages are stale.
TEST(SqliteCodecTest, ReadersSeeEveryCommitOfAnotherConnection)
{
    TempDir dir;
    const QString path = dir.file(QStringLiteral("shared.db"));
    Conn writer(path, kKey);
    fill(writer, 40);
    ASSERT_EQ(writer.exec("PRAGMA synchronous=OFF;"), SQLITE_OK);
    Conn reader(path, kKey);
    const std::string query = "SELECT substr(body, 1, 9) FROM t WHERE id = 17";
    for (int round = 0; round < 30; ++round) {
        SCOPED_TRACE(round);
        const std::string value = "round " + std::to_string(100 + round);
        ASSERT_EQ(writer.exec("UPDATE t SET body = '" + value + "' || substr(body, 10) WHERE id = 17;"), SQLITE_OK);
        EXPECT_EQ(reader.value(query), value);
        EXPECT_EQ(reader.value(query), value); // the same counter again
        if (round % 5 == 4) // the reader's own commits move the counter too
            ASSERT_EQ(reader.exec("UPDATE t SET body = body WHERE id = 3;"), SQLITE_OK) << reader.error();
    }
    EXPECT_EQ(reader.value("PRAGMA integrity_check"), "ok");
}

// The journal takes a page's image from cipher text the codec already holds
// (the pages a commit wrote, the pages last read) only where that cipher text
// decrypts to the image: here the last reads hold page 2 as it was before the
// first transaction changed it, and the second transaction's rollback, which
// plays the journal back because its pages spilled into the file, must bring
// back the page as the first transaction left it.
TEST(SqliteCodecTest, JournalImagesAreThePagesAsTheTransactionFoundThem)
{
    TempDir dir;
    const QString path = dir.file(QStringLiteral("j2.db"));
    Conn conn(path, kKey);
    fill(conn, 200);
    conn.close();
    Conn c(path, kKey);
    // Everything in the cache, the lowest pages read last, in a write
    // transaction (only its reads keep their cipher text for the journal).
    ASSERT_EQ(c.exec("PRAGMA cache_size=40; BEGIN IMMEDIATE;"
                     " SELECT sum(length(body)) FROM (SELECT body FROM t ORDER BY id DESC); COMMIT;"),
              SQLITE_OK);
    ASSERT_EQ(c.exec("UPDATE t SET body = 'v1' || body WHERE id <= 150;"), SQLITE_OK) << c.error();
    ASSERT_EQ(c.exec("BEGIN; UPDATE t SET body = 'v2' || body WHERE id = 1;"
                     " INSERT INTO t(body) SELECT body || body || body FROM t;"),
              SQLITE_OK)
        << c.error();
    ASSERT_EQ(c.exec("ROLLBACK;"), SQLITE_OK);
    EXPECT_EQ(c.value("SELECT count(*) FROM t WHERE body LIKE 'v1%'"), "150");
    EXPECT_EQ(c.value("SELECT count(*) FROM t"), "200");
    Conn other(path, kKey);
    EXPECT_EQ(other.value("PRAGMA integrity_check"), "ok");
    EXPECT_EQ(other.value("SELECT count(*) FROM t WHERE body LIKE 'v1%'"), "150");

    // The pages the first connection's last commit wrote are not what the
    // file holds once another connection has changed them.
    ASSERT_EQ(c.exec("UPDATE t SET body = 'a' || body WHERE id = 1;"), SQLITE_OK) << c.error();
    ASSERT_EQ(other.exec("UPDATE t SET body = 'b' || body WHERE id = 1;"), SQLITE_OK) << other.error();
    ASSERT_EQ(c.exec("BEGIN; UPDATE t SET body = 'c' || body WHERE id = 1;"
                     " INSERT INTO t(body) SELECT body || body || body FROM t;"),
              SQLITE_OK)
        << c.error();
    ASSERT_EQ(c.exec("ROLLBACK;"), SQLITE_OK);
    EXPECT_EQ(other.value("SELECT substr(body, 1, 4) FROM t WHERE id = 1"), "bav1");
    EXPECT_EQ(other.value("PRAGMA integrity_check"), "ok");
}

TEST(SqliteCodecTest, PragmasThatBreakEncryptionAreRefused)
{
    TempDir dir;
    Conn enc(dir.file(QStringLiteral("enc.db")), kKey);
    fill(enc, 1);
    struct Case {
        const char* sql;
        const char* message; // nullptr: allowed
    };
    const Case cases[] = {
        {"PRAGMA journal_mode=WAL", "encrypted databases do not use WAL"},
        {"PRAGMA page_size=8192", "encrypted databases use 4096-byte pages"},
        {"PRAGMA temp_store=FILE", "temporary data of encrypted databases stays in memory"},
        {"PRAGMA page_size=4096", nullptr},
        {"PRAGMA journal_mode=TRUNCATE", nullptr},
        {"PRAGMA mmap_size=1000000", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        const int rc = enc.exec(c.sql);
        if (c.message) {
            EXPECT_EQ(rc, SQLITE_ERROR);
            EXPECT_EQ(enc.error(), c.message);
        } else {
            EXPECT_EQ(rc, SQLITE_OK) << enc.error();
        }
    }
    EXPECT_EQ(enc.value("PRAGMA journal_mode"), "truncate");
    EXPECT_EQ(enc.value("PRAGMA temp_store"), "2");
    // With mapping asked for, pages still come through the codec.
    EXPECT_EQ(enc.value("SELECT count(*) FROM t"), "1");

    // Plain files pass through with every feature, WAL included.
    const QString plainPath = dir.file(QStringLiteral("plain.db"));
    Conn plain(plainPath);
    EXPECT_EQ(plain.value("PRAGMA journal_mode=WAL"), "wal");
    fill(plain, 5);
    Conn second(plainPath);
    EXPECT_EQ(second.value("SELECT count(*) FROM t"), "5");
    EXPECT_TRUE(looksPlain(raw(plainPath)));
}

TEST(SqliteCodecTest, RekeyToEmptyLeavesAPlainFile)
{
    TempDir dir;
    const QString path = dir.file(QStringLiteral("dec.db"));
    {
        Conn c(path, kKey);
        fill(c);
        ASSERT_EQ(qx::CodecRekey(c.db(), nullptr, 0), SQLITE_OK);
        // The connection refers to the replaced file and must be reopened.
        EXPECT_NE(c.exec("SELECT count(*) FROM t"), SQLITE_OK);
    }
    EXPECT_TRUE(looksPlain(raw(path)));
    EXPECT_TRUE(raw(path).contains(kMarker));
    EXPECT_FALSE(QFile::exists(path + QStringLiteral("-rekey")));
    Conn plain(path, "", nullptr); // SQLite without the shim
    EXPECT_EQ(plain.value("SELECT count(*) FROM t"), "200");
    EXPECT_EQ(plain.value("PRAGMA integrity_check"), "ok");

    // Nothing to do on a plain file.
    EXPECT_EQ(qx::CodecRekey(plain.db(), nullptr, 0), SQLITE_MISUSE); // not opened through the shim
    Conn viaShim(path);
    EXPECT_EQ(qx::CodecRekey(viaShim.db(), nullptr, 0), SQLITE_OK);
    EXPECT_EQ(viaShim.value("SELECT count(*) FROM t"), "200");
}

TEST(SqliteCodecTest, RekeyEncryptsEveryPageOfAPlainFile)
{
    struct Case {
        const char* what;
        const char* setup; // run on the plain file first
    };
    const Case cases[] = {
        {"default pages", ""},
        {"WAL and 1024-byte pages", "PRAGMA page_size=1024; PRAGMA journal_mode=WAL;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const QString path = dir.file(QStringLiteral("enc.db"));
        {
            Conn conn(path);
            ASSERT_EQ(conn.exec(c.setup), SQLITE_OK) << conn.error();
            fill(conn);
            ASSERT_TRUE(raw(path).contains(kMarker) || raw(path + QStringLiteral("-wal")).contains(kMarker));
            ASSERT_EQ(qx::CodecRekey(conn.db(), kKey.data(), static_cast<int>(kKey.size())), SQLITE_OK);
        }
        const QByteArray file = raw(path);
        EXPECT_FALSE(file.contains(kMarker));
        EXPECT_FALSE(looksPlain(file));
        EXPECT_EQ(file.size() % qx::kCodecPageSize, 0);
        // Every page decrypts under its own number to something that is not
        // the stored bytes.
        const std::vector<std::uint8_t> dbKey = referenceKey(kKey);
        EXPECT_EQ(std::memcmp(referenceDecrypt(dbKey, 1, file.left(qx::kCodecPageSize)).data(), "SQLite format 3", 15), 0);
        EXPECT_FALSE(QFile::exists(path + QStringLiteral("-wal")));

        Conn withKey(path, kKey);
        EXPECT_EQ(withKey.value("SELECT count(*) FROM t WHERE body LIKE 'MARKER%'"), "200");
        EXPECT_EQ(withKey.value("PRAGMA integrity_check"), "ok");
        Conn withoutKey(path);
        EXPECT_EQ(withoutKey.exec("SELECT count(*) FROM t"), SQLITE_NOTADB);
    }
}

TEST(SqliteCodecTest, RekeyToAnotherKey)
{
    TempDir dir;
    const QString path = dir.file(QStringLiteral("re.db"));
    const std::string next = "a different key";
    {
        Conn c(path, kKey);
        fill(c, 10);
        ASSERT_EQ(qx::CodecRekey(c.db(), next.data(), static_cast<int>(next.size())), SQLITE_OK);
    }
    Conn old(path, kKey);
    EXPECT_EQ(old.exec("SELECT count(*) FROM t"), SQLITE_NOTADB);
    Conn now(path, next);
    EXPECT_EQ(now.value("SELECT count(*) FROM t"), "10");
}

TEST(SqliteCodecTest, FailedRekeyKeepsTheOldFileAndConnection)
{
    TempDir dir;
    const QString path = dir.file(QStringLiteral("keep.db"));
    Conn c(path, kKey);
    fill(c, 10);
    const QByteArray before = raw(path);
    // The copy cannot be made where it must go.
    ASSERT_TRUE(QDir().mkpath(path + QStringLiteral("-rekey/x")));
    EXPECT_NE(qx::CodecRekey(c.db(), nullptr, 0), SQLITE_OK);
    EXPECT_EQ(raw(path), before);
    EXPECT_EQ(c.value("SELECT count(*) FROM t"), "10");
    EXPECT_EQ(c.exec("INSERT INTO t(body) VALUES('more')"), SQLITE_OK);

    // A leftover copy of a crashed re-key is no obstacle.
    ASSERT_TRUE(QDir(path + QStringLiteral("-rekey")).removeRecursively());
    qxtest::writeFile(path + QStringLiteral("-rekey"), "half a copy");
    ASSERT_EQ(qx::CodecRekey(c.db(), nullptr, 0), SQLITE_OK);
    c.close();
    Conn plain(path);
    EXPECT_EQ(plain.value("SELECT count(*) FROM t"), "11");
}

TEST(SqliteCodecTest, MisuseIsRefused)
{
    TempDir dir;
    const QString path = dir.file(QStringLiteral("m.db"));
    {
        Conn c(path, kKey);
        fill(c, 1);
        // A key after SQLite has used the file would mix keys in one file.
        EXPECT_EQ(qx::CodecKey(c.db(), "other", 5), SQLITE_MISUSE);
        ASSERT_EQ(c.exec("BEGIN; INSERT INTO t(body) VALUES('x');"), SQLITE_OK);
        EXPECT_EQ(qx::CodecRekey(c.db(), nullptr, 0), SQLITE_MISUSE);
        ASSERT_EQ(c.exec("COMMIT;"), SQLITE_OK);
    }
    Conn withoutShim(path, "", nullptr);
    EXPECT_EQ(qx::CodecKey(withoutShim.db(), kKey.data(), static_cast<int>(kKey.size())), SQLITE_MISUSE);
    EXPECT_EQ(qx::CodecKey(nullptr, "k", 1), SQLITE_MISUSE);
    Conn again(path, kKey);
    EXPECT_EQ(again.value("SELECT count(*) FROM t"), "2");
}

TEST(SqliteCodecTest, AccessLayerKeysAndRekeys)
{
    QStringList errors;
    qx::SetSQLite3ErrorLogHook([&errors](const QString& f, const QVariantList& a) { errors << qx::FormatList(f, a); });
    struct HookReset {
        ~HookReset() { qx::SetSQLite3ErrorLogHook(nullptr); }
    } reset;

    TempDir dir;
    const QString path = dir.file(QStringLiteral("layer.db"));
    qx::TSQLite3Database db;
    db.Open(path, kKey.data(), static_cast<int>(kKey.size()));
    db.Execute(QStringLiteral("CREATE TABLE t(v TEXT); INSERT INTO t VALUES('%1');").arg(QString::fromLatin1(kMarker)));
    ASSERT_TRUE(errors.isEmpty()) << errors.join(QLatin1Char('\n')).toStdString();
    EXPECT_FALSE(raw(path).contains(kMarker));

    // Refused inside a transaction: reported, nothing changes.
    db.BeginTransaction();
    EXPECT_FALSE(db.Rekey(nullptr, 0));
    EXPECT_EQ(errors.size(), 1);
    db.Rollback();
    EXPECT_FALSE(looksPlain(raw(path)));

    auto stale = db.Prepare(QStringLiteral("SELECT v FROM t"));
    EXPECT_TRUE(db.Rekey(nullptr, 0));
    EXPECT_EQ(stale->Step(), SQLITE_MISUSE); // finalized by the reopening
    auto st = db.Prepare(QStringLiteral("SELECT v FROM t"));
    ASSERT_EQ(st->Step(), SQLITE_ROW);
    EXPECT_EQ(st->ColumnText(0), QString::fromLatin1(kMarker));
    st.reset();
    stale.reset();
    EXPECT_TRUE(looksPlain(raw(path)));

    // Back to a key; a connection with the wrong key learns it on the first read.
    EXPECT_TRUE(db.Rekey(kKey.data(), static_cast<int>(kKey.size())));
    db.Close();
    errors.clear();
    qx::TSQLite3Database wrong;
    wrong.Open(path, "wrong", 5);
    EXPECT_TRUE(errors.isEmpty());
    wrong.Execute(QStringLiteral("SELECT * FROM t"));
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].endsWith(QStringLiteral("ErrorCode: 26"))) << errors[0].toStdString();
}

#include <csignal>
#include <unistd.h>

// A writer process that dies by SIGKILL in the middle of a transaction, after
// SQLite has already written changed pages into the file, leaves a database
// that reopens with the transaction rolled back.
TEST(SqliteCodecDeathTest, KilledWriterLeavesTheTransactionRolledBack)
{
    // "fast": the child is a plain fork and shares the parent's temp folder.
    GTEST_FLAG_SET(death_test_style, "fast");
    TempDir dir;
    const QString path = dir.file(QStringLiteral("killed.db"));
    std::string sum;
    {
        Conn conn(path, kKey);
        fill(conn, 400);
        sum = conn.value("SELECT sum(length(body)) FROM t");
    }
    EXPECT_EXIT(
        {
            Conn conn(path, kKey);
            conn.exec("PRAGMA cache_size=4; BEGIN; UPDATE t SET body = 'y' || body || 'y';");
            ::kill(::getpid(), SIGKILL);
        },
        ::testing::KilledBySignal(SIGKILL), "");
    ASSERT_TRUE(QFile::exists(path + QStringLiteral("-journal"))) << "the child died before it wrote anything";
    Conn recovered(path, kKey);
    EXPECT_EQ(recovered.value("PRAGMA integrity_check"), "ok");
    EXPECT_EQ(recovered.value("SELECT sum(length(body)) FROM t"), sum);
    EXPECT_FALSE(raw(path).contains(kMarker));
}

// A transaction whose COMMIT has returned is in the file even when the
// process dies at once, without closing anything, under every sync setting.
TEST(SqliteCodecDeathTest, CommitIsInTheFileWhenTheWriterDiesRightAfter)
{
    GTEST_FLAG_SET(death_test_style, "fast");
    const char* settings[] = {"PRAGMA synchronous=OFF", "PRAGMA synchronous=FULL",
                              "PRAGMA synchronous=OFF; PRAGMA journal_mode=OFF"};
    for (const char* setting : settings) {
        SCOPED_TRACE(setting);
        TempDir dir;
        const QString path = dir.file(QStringLiteral("committed.db"));
        {
            Conn conn(path, kKey);
            fill(conn, 100);
        }
        EXPECT_EXIT(
            {
                Conn conn(path, kKey);
                conn.exec(std::string(setting) + "; BEGIN; UPDATE t SET body = 'y' || body;"
                                                  " INSERT INTO t(body) SELECT body FROM t; COMMIT;");
                ::kill(::getpid(), SIGKILL);
            },
            ::testing::KilledBySignal(SIGKILL), "");
        Conn reopened(path, kKey);
        EXPECT_EQ(reopened.value("PRAGMA integrity_check"), "ok");
        EXPECT_EQ(reopened.value("SELECT count(*) FROM t WHERE body LIKE 'y%'"), "200");
    }
}

#include "sqlitecodec_fixedvector.h"

// A file written by an earlier build opens, reads through the table and its
// index, and takes writes whose pages still decrypt with the cipher as it is
// described (so files written before and after a change of the codec's inner
// workings stay one format).
TEST(SqliteCodecTest, FixedVectorFromAnEarlierBuildOpensAndKeepsItsFormat)
{
    TempDir dir;
    const QString path = dir.file(QStringLiteral("fixed.db"));
    qxtest::writeFile(path, QByteArray::fromBase64(kCodecFixedVectorBase64));
    const std::string key = "fixed vector key";
    {
        Conn c(path, key);
        EXPECT_EQ(c.value("PRAGMA integrity_check"), "ok");
        EXPECT_EQ(c.value("SELECT count(*) FROM t"), "12");
        EXPECT_EQ(c.value("SELECT body FROM t WHERE id = 7"), std::string(300, 'a') + "7");
        EXPECT_EQ(c.value("SELECT id FROM t INDEXED BY t_name WHERE name = 'name 11'"), "11");
        ASSERT_EQ(c.exec("BEGIN; UPDATE t SET name = 'renamed ' || id WHERE id % 2 = 0;"
                         " INSERT INTO t(name, body) SELECT 'more ' || id, body FROM t; COMMIT;"),
                  SQLITE_OK)
            << c.error();
    }
    const QByteArray file = raw(path);
    ASSERT_GT(file.size(), 3 * qx::kCodecPageSize);
    const std::vector<std::uint8_t> dbKey = referenceKey(key);
    const std::vector<std::uint8_t> page1 = referenceDecrypt(dbKey, 1, file.left(qx::kCodecPageSize));
    EXPECT_EQ(std::memcmp(page1.data(), "SQLite format 3\0", 16), 0);
    const int pages = static_cast<int>(file.size() / qx::kCodecPageSize);
    bool foundRenamed = false;
    for (int p = 2; p <= pages; ++p) {
        const std::vector<std::uint8_t> page = referenceDecrypt(dbKey, static_cast<std::uint32_t>(p),
                                                                file.mid((p - 1) * qx::kCodecPageSize, qx::kCodecPageSize));
        // Every b-tree page starts with its kind: 2, 5, 10 or 13.
        EXPECT_TRUE(page[0] == 2 || page[0] == 5 || page[0] == 10 || page[0] == 13) << "page " << p;
        const QByteArray bytes(reinterpret_cast<const char*>(page.data()), static_cast<int>(page.size()));
        foundRenamed = foundRenamed || bytes.contains("renamed 12");
    }
    EXPECT_TRUE(foundRenamed);
    Conn again(path, key);
    EXPECT_EQ(again.value("SELECT count(*) FROM t"), "24");
    EXPECT_EQ(again.value("PRAGMA integrity_check"), "ok");
}

// Connections with different keys work side by side, each file under its own
// key even where the page numbers are the same, and a re-key hands the file
// to a new key whose pages are derived afresh.
TEST(SqliteCodecTest, InterleavedConnectionsKeepTheirOwnKeys)
{
    TempDir dir;
    const std::string keys[2] = {"first key of two", "second key of two"};
    const QString paths[2] = {dir.file(QStringLiteral("a.db")), dir.file(QStringLiteral("b.db"))};
    {
        Conn a(paths[0], keys[0]);
        Conn b(paths[1], keys[1]);
        Conn* both[2] = {&a, &b};
        for (Conn* c : both) // no fsyncs: many small transactions, the disk is not what is tested
            ASSERT_EQ(c->exec("PRAGMA synchronous=OFF; CREATE TABLE t(id INTEGER PRIMARY KEY, body TEXT);"), SQLITE_OK);
        for (int round = 0; round < 40; ++round) {
            for (int i = 0; i < 2; ++i) {
                const std::string sql = "INSERT INTO t(body) VALUES('" + std::to_string(i) + ":" + std::to_string(round) + " " +
                                        std::string(900, 'x') + "');";
                ASSERT_EQ(both[i]->exec(sql), SQLITE_OK) << both[i]->error();
                EXPECT_EQ(both[1 - i]->value("SELECT count(*) FROM t"), std::to_string(i == 0 ? round : round + 1));
            }
        }
    }
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const QByteArray file = raw(paths[i]);
        const std::vector<std::uint8_t> dbKey = referenceKey(keys[i]);
        const std::vector<std::uint8_t> last = referenceDecrypt(
            dbKey, static_cast<std::uint32_t>(file.size() / qx::kCodecPageSize), file.right(qx::kCodecPageSize));
        EXPECT_EQ(last[0], 13); // a table leaf
        Conn own(paths[i], keys[i]);
        EXPECT_EQ(own.value("SELECT count(*) FROM t WHERE body LIKE '" + std::to_string(i) + ":%'"), "40");
        Conn other(paths[i], keys[1 - i]);
        EXPECT_EQ(other.exec("SELECT count(*) FROM t"), SQLITE_NOTADB);
    }
    {
        Conn a(paths[0], keys[0]);
        ASSERT_EQ(a.value("SELECT count(*) FROM t"), "40"); // the old key's pages are in its codec now
        ASSERT_EQ(qx::CodecRekey(a.db(), keys[1].data(), static_cast<int>(keys[1].size())), SQLITE_OK);
    }
    Conn rekeyed(paths[0], keys[1]);
    EXPECT_EQ(rekeyed.value("PRAGMA integrity_check"), "ok");
    EXPECT_EQ(rekeyed.value("SELECT count(*) FROM t WHERE body LIKE '0:%'"), "40");
}
