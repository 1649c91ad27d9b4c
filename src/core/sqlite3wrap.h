#pragma once

#include "platform/exceptions.h"

#include <QByteArray>
#include <QString>
#include <QVariantList>

#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

#include <QHash>

struct sqlite3;
struct sqlite3_stmt;

namespace qx {

// Raised only for a closed database, Commit/Rollback without a transaction,
// and a result outside the accepted codes of a raising check. ErrorCode is the
// SQLite result code, 0 for the layer's own two errors. DatabaseFile is the
// file of the database that failed, where the layer knows it (SQLite's own
// words never name it), else empty.
class ESQLite3Error : public Exception {
public:
    ESQLite3Error(const QString& message, int errorCode, QString databaseFile = {})
        : Exception(message), m_errorCode(errorCode), m_databaseFile(std::move(databaseFile))
    {
    }
    int ErrorCode() const noexcept { return m_errorCode; }
    const QString& DatabaseFile() const noexcept { return m_databaseFile; }
    // The file is damaged or is no database (SQLITE_CORRUPT, SQLITE_NOTADB),
    // as opposed to a lock, a full disk or a bad statement.
    bool IsDamagedFile() const noexcept;
    const char* className() const noexcept override { return "ESQLite3Error"; }

private:
    int m_errorCode;
    QString m_databaseFile;
};

// Process-wide hooks, unset until the client's launcher installs them (the
// finder never does, so failures that are only reported pass silently there).
using SQLite3TransactionOpenHookFn = std::function<void(const QString& text)>;
using SQLite3ErrorLogHookFn = std::function<void(const QString& format, const QVariantList& args)>;
void SetSQLite3TransactionOpenHook(SQLite3TransactionOpenHookFn hook);
void SetSQLite3ErrorLogHook(SQLite3ErrorLogHookFn hook);

// How long the main thread waits for a lock before a statement gives up with
// SQLITE_BUSY (30000 ms); other threads wait without limit. Tests shorten it.
void SetMainThreadBusyLimitMs(std::uint32_t ms);
std::uint32_t MainThreadBusyLimitMs();

class TSQLite3Statement;

// One SQLite connection. Most SQLite failures are reported to the error hook
// and the caller goes on; see ESQLite3Error for what raises.
class TSQLite3Database {
public:
    TSQLite3Database();
    virtual ~TSQLite3Database();
    TSQLite3Database(const TSQLite3Database&) = delete;
    TSQLite3Database& operator=(const TSQLite3Database&) = delete;

    // Opens or creates the file (serialized threading mode). With a key of
    // keyLen > 0 bytes the file goes through the page codec. Never raises for
    // an SQLite failure: later calls report the connection's error.
    virtual void Open(const QString& fileName, const void* key = nullptr, int keyLen = 0);
    // Opens or creates a file that is never keyed, on a connection its owner
    // uses from one thread at a time: without the page codec's layer and
    // without SQLite's own lock around every call, which a scan of many rows
    // pays for on each one. Rekey fails on such a connection.
    void OpenUnkeyedSingleUser(const QString& fileName);
    // Rolls back an open transaction, finalizes every statement still
    // prepared on this connection and closes it.
    virtual void Close();
    // Re-encrypts the file with a new key, or decrypts it for an empty one
    // (see CodecRekey: the file is replaced by a re-encrypted copy). On success
    // the connection is opened again on the new file with the new key, so
    // statements prepared before are finalized. A failure (an open
    // transaction, no room for the copy) is reported, not raised, and leaves
    // file, key and connection as they were. Returns whether it succeeded.
    bool Rekey(const void* key, int keyLen);

    bool IsOpen() const { return m_handle != nullptr; }
    sqlite3* Handle() const { return m_handle; }
    const QString& FileName() const { return m_fileName; }

    // Runs one or more statements; failures are reported, not raised.
    void Execute(const QString& sql);
    // The same, but a failure raises ESQLite3Error (schema scripts: a database
    // whose script failed must not look opened).
    void ExecuteChecked(const QString& sql);
    std::unique_ptr<TSQLite3Statement> Prepare(const QString& sql);
    // Prepare, but an idle statement of the same text that this connection
    // kept is handed out instead of compiling it again. Give it back with
    // ReturnStatement when done: it is reset and its bindings cleared there.
    std::unique_ptr<TSQLite3Statement> PrepareCached(const QString& sql);
    // Keeps the statement for the next PrepareCached of its text (at most
    // kStatementCacheSize texts, the least recently used go first). A
    // statement without parameters, one of another or a closed connection,
    // or one SQLite refused to prepare, is simply finalized.
    void ReturnStatement(std::unique_ptr<TSQLite3Statement> statement);
    static constexpr int kStatementCacheSize = 96;
    int LastChanges();

    void BeginTransaction();
    // Takes the write lock at once (waiting like any statement): a
    // transaction that reads before it writes can then not fail at its first
    // write because another connection committed in between.
    void BeginImmediateTransaction();
    // A COMMIT or ROLLBACK that SQLite refuses raises ESQLite3Error: a save
    // must never look successful while its transaction is still open. The
    // flag follows SQLite's own view of the transaction afterwards.
    void Commit();
    void Rollback();
    bool TransactionOpen() const { return m_transactionOpen; }

    // Reporting check: a code other than checkCode goes to the error hook.
    // Returns whether the code was the expected one.
    bool Check(int errCode, int checkCode);
    // Raising check: a code outside acceptedCodes raises ESQLite3Error.
    void Check(int errCode, std::initializer_list<int> acceptedCodes);

    QString ErrorMessage() const;

private:
    friend class TSQLite3Statement;
    void requireOpen() const;
    void open(const QString& fileName, int flags, const char* vfs);
    void begin(const char* sql);
    void registerStatement(TSQLite3Statement* s);
    void unregisterStatement(TSQLite3Statement* s);
    void clearStatementCache();

    sqlite3* m_handle = nullptr;
    QString m_fileName;
    std::vector<TSQLite3Statement*> m_statements;
    // Idle statements, most recently returned first, and where each text is.
    using TStatementCache = std::list<std::unique_ptr<TSQLite3Statement>>;
    std::mutex m_cacheLock;
    TStatementCache m_cache;
    QHash<QString, TStatementCache::iterator> m_cacheIndex;
    bool m_transactionOpen = false;
};

// One prepared statement. Owned by whoever prepared it; when its connection
// closes first, the statement is finalized and stays a harmless shell whose
// Step answers SQLITE_MISUSE.
class TSQLite3Statement {
public:
    TSQLite3Statement(TSQLite3Database* owner, const QString& sql);
    ~TSQLite3Statement();
    TSQLite3Statement(const TSQLite3Statement&) = delete;
    TSQLite3Statement& operator=(const TSQLite3Statement&) = delete;

    const QString& Sql() const { return m_sql; }
    sqlite3_stmt* Handle() const { return m_handle; }
    TSQLite3Database* OwnerDatabase() const { return m_owner; }

    void BindUnicodeText(int paramIndex, const QString& value);
    void BindUnicodeText(const QString& paramName, const QString& value);
    void ClearBindings();
    void Reset();
    int Step();

    int ColumnCount();
    QString ColumnName(int index);
    int ColumnType(int index);
    int ColumnInt(int index);
    std::int64_t ColumnInt64(int index);
    double ColumnDouble(int index);
    int ColumnBytes(int index);
    QString ColumnText(int index);
    QString ColumnUnicodeText(int index);

private:
    friend class TSQLite3Database;
    void detach(); // the connection is closing
    bool check(int errCode, int checkCode);

    QString m_sql;
    sqlite3_stmt* m_handle = nullptr;
    TSQLite3Database* m_owner = nullptr;
    std::deque<QByteArray> m_strings; // bound without copying: kept alive here
};

} // namespace qx
