#include "sqlite3wrap.h"

#include "format.h"
#include "sqlitecodec.h"
#include "platform/lockedvalue.h"
#include "platform/threads.h"

#include <QFile>

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>

namespace qx {

namespace {

TLockedValue<SQLite3TransactionOpenHookFn> g_transactionOpenHook;
TLockedValue<SQLite3ErrorLogHookFn> g_errorLogHook;
std::atomic<std::uint32_t> g_busyLimitMs{30000};
// The moment the main thread's current wait for a lock began.
std::atomic<std::uint32_t> g_busyStartTick{0};

std::uint32_t tickCount()
{
    using namespace std::chrono;
    return static_cast<std::uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

const QString kErrorFormat = QStringLiteral("SQLite3 error: %s");
const QString kNotConnected = QStringLiteral("SQLite3 error: database is not connected.");
const QString kNoTransaction = QStringLiteral("No transaction is open");
const QString kHookFormat = QStringLiteral("SQLite Error: %s. ErrorCode: %d");
const QString kTransactionAlreadyOpen = QStringLiteral("SQLite: Transaction is already open.");

void reportError(sqlite3* handle, int errCode)
{
    const SQLite3ErrorLogHookFn hook = g_errorLogHook.Get();
    if (!hook)
        return;
    const QString msg = Format(kErrorFormat, QString::fromUtf8(handle ? sqlite3_errmsg(handle) : sqlite3_errstr(errCode)));
    hook(kHookFormat, QVariantList{msg, errCode});
}

int busyHandler(void*, int count)
{
    if (!platform::isMainThread()) {
        // SQLite retries at once when we return non-zero; a short pause keeps a
        // long wait from spinning a core.
        sqlite3_sleep(count < 10 ? 1 : 5);
        return 1;
    }
    if (count == 0) {
        g_busyStartTick.store(tickCount());
        return 1;
    }
    const std::uint32_t elapsed = tickCount() - g_busyStartTick.load();
    if (elapsed > g_busyLimitMs.load())
        return 0;
    sqlite3_sleep(count < 10 ? 1 : 5);
    return 1;
}

} // namespace

bool ESQLite3Error::IsDamagedFile() const noexcept
{
    const int primary = m_errorCode & 0xff;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

void SetSQLite3TransactionOpenHook(SQLite3TransactionOpenHookFn hook)
{
    g_transactionOpenHook.Set(std::move(hook));
}

void SetSQLite3ErrorLogHook(SQLite3ErrorLogHookFn hook)
{
    g_errorLogHook.Set(std::move(hook));
}

void SetMainThreadBusyLimitMs(std::uint32_t ms)
{
    g_busyLimitMs.store(ms);
}

std::uint32_t MainThreadBusyLimitMs()
{
    return g_busyLimitMs.load();
}

// ---------------------------------------------------------------- database

TSQLite3Database::TSQLite3Database() = default;

TSQLite3Database::~TSQLite3Database()
{
    Close();
}

void TSQLite3Database::Open(const QString& fileName, const void* key, int keyLen)
{
    open(fileName, SQLITE_OPEN_FULLMUTEX, CodecVfsName());
    if (m_handle && key && keyLen > 0)
        Check(CodecKey(m_handle, key, keyLen), SQLITE_OK);
}

void TSQLite3Database::OpenUnkeyedSingleUser(const QString& fileName)
{
    open(fileName, SQLITE_OPEN_NOMUTEX, nullptr);
}

void TSQLite3Database::open(const QString& fileName, int flags, const char* vfs)
{
    Close();
    ConfigureSqliteLibrary();
    m_fileName = fileName;
    const QByteArray name = fileName.toUtf8();
    sqlite3* handle = nullptr;
    const int rc = sqlite3_open_v2(name.constData(), &handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | flags, vfs);
    m_handle = handle; // kept even on failure: later calls report its error
    Check(rc, SQLITE_OK);
    if (!m_handle)
        return;
    Check(sqlite3_busy_handler(m_handle, &busyHandler, this), SQLITE_OK);
}

void TSQLite3Database::Close()
{
    clearStatementCache();
    if (!m_handle)
        return;
    if (m_transactionOpen) {
        sqlite3_exec(m_handle, "ROLLBACK;", nullptr, nullptr, nullptr);
        m_transactionOpen = false;
    }
    // Newest first, as they were prepared on top of each other.
    while (!m_statements.empty()) {
        TSQLite3Statement* s = m_statements.back();
        m_statements.pop_back();
        s->detach();
    }
    sqlite3_close_v2(m_handle);
    m_handle = nullptr;
}

bool TSQLite3Database::Rekey(const void* key, int keyLen)
{
    requireOpen();
    // Statements compiled against the old file go before it is replaced.
    clearStatementCache();
    if (!Check(CodecRekey(m_handle, key, keyLen), SQLITE_OK))
        return false;
    // The codec replaced the file: the connection must be opened on it again.
    const QString fileName = m_fileName;
    Open(fileName, key, keyLen);
    return true;
}

void TSQLite3Database::requireOpen() const
{
    if (!m_handle)
        throw ESQLite3Error(kNotConnected, 0);
}

void TSQLite3Database::Execute(const QString& sql)
{
    requireOpen();
    const QByteArray text = sql.toUtf8();
    Check(sqlite3_exec(m_handle, text.constData(), nullptr, nullptr, nullptr), SQLITE_OK);
}

void TSQLite3Database::ExecuteChecked(const QString& sql)
{
    requireOpen();
    const QByteArray text = sql.toUtf8();
    Check(sqlite3_exec(m_handle, text.constData(), nullptr, nullptr, nullptr), {SQLITE_OK});
}

std::unique_ptr<TSQLite3Statement> TSQLite3Database::Prepare(const QString& sql)
{
    requireOpen();
    return std::make_unique<TSQLite3Statement>(this, sql);
}

std::unique_ptr<TSQLite3Statement> TSQLite3Database::PrepareCached(const QString& sql)
{
    {
        const std::lock_guard guard(m_cacheLock);
        const auto found = m_cacheIndex.constFind(sql);
        if (found != m_cacheIndex.constEnd()) {
            // Taken out while in use: a second command of the same text (a
            // query run inside another's rows) compiles its own.
            std::unique_ptr<TSQLite3Statement> statement = std::move(*found.value());
            m_cache.erase(found.value());
            m_cacheIndex.erase(found);
            return statement;
        }
    }
    return Prepare(sql);
}

void TSQLite3Database::ReturnStatement(std::unique_ptr<TSQLite3Statement> statement)
{
    if (!statement || statement->OwnerDatabase() != this || !statement->Handle())
        return;
    // Work that repeats binds values (a row by its key, an insert, an
    // update); a text without parameters is a whole-table load, a count or
    // a seed, run once per open. Kept, those stay allocated among the
    // connection's memory for its whole life, and the next load's statement
    // and column buffers are placed in what is left elsewhere: reading
    // 100,000 notes then cost some 8 % more, though nothing was ever taken
    // from the cache. Such statements are finalized at once.
    if (sqlite3_bind_parameter_count(statement->Handle()) == 0)
        return;
    // A statement left mid-rows would keep its read lock (and a write
    // transaction from committing elsewhere); stale bindings would leak into
    // the next use.
    statement->Reset();
    statement->ClearBindings();
    std::unique_ptr<TSQLite3Statement> evicted;
    {
        const std::lock_guard guard(m_cacheLock);
        if (m_cacheIndex.contains(statement->Sql()))
            return; // one idle copy per text is enough
        m_cache.push_front(std::move(statement));
        m_cacheIndex.insert(m_cache.front()->Sql(), m_cache.begin());
        if (static_cast<int>(m_cache.size()) > kStatementCacheSize) {
            evicted = std::move(m_cache.back());
            m_cacheIndex.remove(evicted->Sql());
            m_cache.pop_back();
        }
    }
}

void TSQLite3Database::clearStatementCache()
{
    TStatementCache idle;
    {
        const std::lock_guard guard(m_cacheLock);
        idle.swap(m_cache);
        m_cacheIndex.clear();
    }
    // Finalized outside the lock (each unregisters itself).
    idle.clear();
}

int TSQLite3Database::LastChanges()
{
    requireOpen();
    return sqlite3_changes(m_handle);
}

void TSQLite3Database::BeginTransaction()
{
    begin("BEGIN TRANSACTION;");
}

void TSQLite3Database::BeginImmediateTransaction()
{
    begin("BEGIN IMMEDIATE TRANSACTION;");
}

void TSQLite3Database::begin(const char* sql)
{
    if (m_transactionOpen) {
        const SQLite3TransactionOpenHookFn hook = g_transactionOpenHook.Get();
        if (hook)
            hook(kTransactionAlreadyOpen);
        return;
    }
    // A refused BEGIN must not pass for an open transaction: the caller's
    // work would run statement by statement in autocommit, and its rollback
    // would undo nothing.
    requireOpen();
    const int rc = sqlite3_exec(m_handle, sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        reportError(m_handle, rc);
        throw ESQLite3Error(Format(kErrorFormat, ErrorMessage()), rc, m_fileName);
    }
    m_transactionOpen = true;
}

void TSQLite3Database::Commit()
{
    if (!m_transactionOpen)
        throw ESQLite3Error(kNoTransaction, 0);
    requireOpen();
    const int rc = sqlite3_exec(m_handle, "COMMIT;", nullptr, nullptr, nullptr);
    m_transactionOpen = sqlite3_get_autocommit(m_handle) == 0;
    if (rc != SQLITE_OK) {
        reportError(m_handle, rc);
        throw ESQLite3Error(Format(kErrorFormat, ErrorMessage()), rc, m_fileName);
    }
}

void TSQLite3Database::Rollback()
{
    if (!m_transactionOpen)
        throw ESQLite3Error(kNoTransaction, 0);
    requireOpen();
    const int rc = sqlite3_exec(m_handle, "ROLLBACK;", nullptr, nullptr, nullptr);
    m_transactionOpen = sqlite3_get_autocommit(m_handle) == 0;
    // SQLite may already have rolled the transaction back itself (after a
    // full disk, say); that is the outcome the caller asked for.
    if (rc != SQLITE_OK && m_transactionOpen) {
        reportError(m_handle, rc);
        throw ESQLite3Error(Format(kErrorFormat, ErrorMessage()), rc, m_fileName);
    }
}

QString TSQLite3Database::ErrorMessage() const
{
    return QString::fromUtf8(m_handle ? sqlite3_errmsg(m_handle) : "out of memory");
}

bool TSQLite3Database::Check(int errCode, int checkCode)
{
    if (errCode == checkCode)
        return true;
    reportError(m_handle, errCode);
    return false;
}

void TSQLite3Database::Check(int errCode, std::initializer_list<int> acceptedCodes)
{
    if (std::find(acceptedCodes.begin(), acceptedCodes.end(), errCode) != acceptedCodes.end())
        return;
    throw ESQLite3Error(Format(kErrorFormat, ErrorMessage()), errCode, m_fileName);
}

void TSQLite3Database::registerStatement(TSQLite3Statement* s)
{
    m_statements.push_back(s);
}

void TSQLite3Database::unregisterStatement(TSQLite3Statement* s)
{
    auto it = std::find(m_statements.begin(), m_statements.end(), s);
    if (it != m_statements.end())
        m_statements.erase(it);
}

// --------------------------------------------------------------- statement

TSQLite3Statement::TSQLite3Statement(TSQLite3Database* owner, const QString& sql)
    : m_sql(sql), m_owner(owner)
{
    owner->requireOpen();
    const QByteArray text = sql.toUtf8();
    sqlite3_stmt* stmt = nullptr;
    const int rc = sqlite3_prepare_v2(owner->Handle(), text.constData(), static_cast<int>(text.size()) + 1, &stmt, nullptr);
    m_handle = stmt;
    owner->Check(rc, SQLITE_OK);
    owner->registerStatement(this);
}

TSQLite3Statement::~TSQLite3Statement()
{
    m_strings.clear();
    if (m_owner)
        m_owner->unregisterStatement(this);
    if (m_handle)
        sqlite3_finalize(m_handle);
}

void TSQLite3Statement::detach()
{
    if (m_handle)
        sqlite3_finalize(m_handle);
    m_handle = nullptr;
    m_owner = nullptr;
    m_strings.clear();
}

bool TSQLite3Statement::check(int errCode, int checkCode)
{
    if (errCode == checkCode)
        return true;
    if (m_owner)
        return m_owner->Check(errCode, checkCode);
    reportError(nullptr, errCode);
    return false;
}

void TSQLite3Statement::BindUnicodeText(int paramIndex, const QString& value)
{
    m_strings.push_back(value.toUtf8());
    const QByteArray& bytes = m_strings.back();
    // A null QByteArray would bind NULL; the layer always binds text.
    const char* data = bytes.isNull() ? "" : bytes.constData();
    check(sqlite3_bind_text(m_handle, paramIndex, data, static_cast<int>(bytes.size()), SQLITE_STATIC), SQLITE_OK);
}

void TSQLite3Statement::BindUnicodeText(const QString& paramName, const QString& value)
{
    const QByteArray name = paramName.toUtf8();
    const int index = m_handle ? sqlite3_bind_parameter_index(m_handle, name.constData()) : 0;
    BindUnicodeText(index, value);
}

void TSQLite3Statement::ClearBindings()
{
    // SQLite does not guard this call against a statement it refused to
    // prepare.
    if (m_handle)
        check(sqlite3_clear_bindings(m_handle), SQLITE_OK);
    m_strings.clear();
}

void TSQLite3Statement::Reset()
{
    if (m_handle)
        sqlite3_reset(m_handle);
}

int TSQLite3Statement::Step()
{
    if (!m_handle)
        return SQLITE_MISUSE;
    return sqlite3_step(m_handle);
}

int TSQLite3Statement::ColumnCount()
{
    return m_handle ? sqlite3_column_count(m_handle) : 0;
}

QString TSQLite3Statement::ColumnName(int index)
{
    return QString::fromUtf8(m_handle ? sqlite3_column_name(m_handle, index) : nullptr);
}

int TSQLite3Statement::ColumnType(int index)
{
    return m_handle ? sqlite3_column_type(m_handle, index) : SQLITE_NULL;
}

int TSQLite3Statement::ColumnInt(int index)
{
    return m_handle ? sqlite3_column_int(m_handle, index) : 0;
}

std::int64_t TSQLite3Statement::ColumnInt64(int index)
{
    return m_handle ? sqlite3_column_int64(m_handle, index) : 0;
}

double TSQLite3Statement::ColumnDouble(int index)
{
    return m_handle ? sqlite3_column_double(m_handle, index) : 0.0;
}

int TSQLite3Statement::ColumnBytes(int index)
{
    return m_handle ? sqlite3_column_bytes(m_handle, index) : 0;
}

QString TSQLite3Statement::ColumnText(int index)
{
    if (!m_handle)
        return {};
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_handle, index));
    const int bytes = sqlite3_column_bytes(m_handle, index);
    return QString::fromUtf8(text, bytes);
}

QString TSQLite3Statement::ColumnUnicodeText(int index)
{
    if (!m_handle)
        return {};
    return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(m_handle, index)));
}

} // namespace qx
