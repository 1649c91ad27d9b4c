/*
 * Implements the neutral database interfaces over the SQLite wrapper. A connection adapter hands
 * out commands and transactions that all share one borrowed database pointer. A command collects
 * parameters, prepares its text once through the database's statement cache, binds every parameter
 * as text, and then either steps the statement itself or gives it to a reader that steps it row by
 * row. The reader and ExecuteScalar turn SQLite column types into variants and field types. A step
 * that returns SQLITE_LOCKED is reset and retried once before its code is treated as an error.
 */
#include "dbcommand.h"

#include "format.h"
#include "logging.h"
#include "sqlite3wrap.h"

#include <sqlite3.h>

#include <cmath>

namespace qx {

// Integers go through toLongLong or toULongLong, so an unsigned 64-bit value above the signed
// range keeps its exact digits. QString::number ignores the locale, so a decimal point is always
// '.'.
QString VariantToBindText(const QVariant& value)
{
    // Both an invalid variant and a typed but null one take this branch, so a null int binds as ""
    // rather than "0".
    if (value.isNull() || !value.isValid())
        return QString(""); // bound as empty text, never as NULL
    switch (value.typeId()) {
    case QMetaType::Bool:
        // Text "1"/"0" reads back through GetBoolean's ColumnInt as 1 or 0.
        return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::Long:
        // Char and SChar are bound as their numeric code, not as a character.
        return QString::number(value.toLongLong());
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::UShort:
    case QMetaType::UChar:
    case QMetaType::ULong:
        return QString::number(value.toULongLong());
    case QMetaType::Double:
    case QMetaType::Float:
        // 17 significant digits let the text parse back to the same double, e.g. 0.1 becomes
        // "0.10000000000000001".
        return QString::number(value.toDouble(), 'g', 17);
    default:
        // Strings, dates, UUIDs and any other type use Qt's own string conversion, so their stored
        // format is whatever toString produces.
        return value.toString();
    }
}

// Every by-name getter: the default for NULL and for a missing column.
bool IDataRecord::GetBooleanOrDefault(const QString& n, bool d) { const int i = GetFieldIndex(n); return IsDBNull(i) ? d : GetBoolean(i); }
// With the reader below, an unknown name gives -1 from GetFieldIndex, which IsDBNull treats as
// NULL, so the index-based getter is never called with -1.
std::uint8_t IDataRecord::GetByteOrDefault(const QString& n, std::uint8_t d) { const int i = GetFieldIndex(n); return IsDBNull(i) ? d : GetByte(i); }
int IDataRecord::GetIntegerOrDefault(const QString& n, int d) { const int i = GetFieldIndex(n); return IsDBNull(i) ? d : GetInteger(i); }
std::int64_t IDataRecord::GetInt64OrDefault(const QString& n, std::int64_t d) { const int i = GetFieldIndex(n); return IsDBNull(i) ? d : GetInt64(i); }
std::int64_t IDataRecord::GetCurrencyOrDefault(const QString& n, std::int64_t d) { const int i = GetFieldIndex(n); return IsDBNull(i) ? d : GetCurrency(i); }
double IDataRecord::GetDoubleOrDefault(const QString& n, double d) { const int i = GetFieldIndex(n); return IsDBNull(i) ? d : GetDouble(i); }
double IDataRecord::GetDateTimeOrDefault(const QString& n, double d) { const int i = GetFieldIndex(n); return IsDBNull(i) ? d : GetDateTime(i); }
QString IDataRecord::GetStringOrDefault(const QString& n, const QString& d) { const int i = GetFieldIndex(n); return IsDBNull(i) ? d : GetString(i); }
// Takes no default: a NULL or missing column gives the null QUuid.
QUuid IDataRecord::GetGuidOrDefault(const QString& n) { const int i = GetFieldIndex(n); return IsDBNull(i) ? QUuid() : GetGuid(i); }
QVariant IDataRecord::GetValueOrDefault(const QString& n, const QVariant& d) { const int i = GetFieldIndex(n); return IsDBNull(i) ? d : GetValue(i); }

namespace {

// Stores name, value, type and direction. The shown bind code reads only the name and the value.
class TSqliteParameter final : public IDBParameter {
public:
    QString GetName() const override { return m_name; }
    TFieldType GetDataType() const override { return m_dataType; }
    TDBParameterDirection GetDirection() const override { return m_direction; }
    QVariant GetValue() const override { return m_value; }
    void SetName(const QString& name) override
    {
        // Strips one leading colon, so ":id" and "id" name the same parameter; bind adds the colon
        // back when it binds by name.
        m_name = name.startsWith(QLatin1Char(':')) ? name.mid(1) : name;
    }
    void SetDataType(TFieldType type) override { m_dataType = type; }
    void SetDirection(TDBParameterDirection direction) override { m_direction = direction; }
    void SetValue(const QVariant& value) override { m_value = value; }

private:
    TFieldType m_dataType = TFieldType::ftUnknown;
    TDBParameterDirection m_direction = TDBParameterDirection::Input;
    QString m_name;
    QVariant m_value;
};

class TSqliteParameters final : public IDBParameters {
public:
    int Count() const override { return static_cast<int>(m_items.size()); }
    IDBParameterPtr At(int index) const override { return m_items.at(index); }
    void Add(IDBParameterPtr p) override { m_items.append(std::move(p)); }
    void Clear() override { m_items.clear(); }
    // Linear search in insertion order. Add does not check for duplicate names, so the earliest
    // match wins, and nullptr is returned when nothing matches.
    IDBParameterPtr GetParameterByName(const QString& name) const override
    {
        for (const auto& p : m_items)
            if (p->GetName().compare(name, Qt::CaseInsensitive) == 0)
                return p;
        return nullptr;
    }

private:
    QList<IDBParameterPtr> m_items;
};

// Borrows a raw statement pointer that the command owns and steps that statement in place, so rows
// come from wherever the statement currently is.
class TSqliteDataReader final : public IDataReader {
public:
    explicit TSqliteDataReader(TSQLite3Statement* statement) : m_statement(statement)
    {
        // Column names are captured once, for name lookups. GetFieldName asks the statement again
        // on each call.
        const int n = m_statement->ColumnCount();
        m_fieldNames.reserve(n);
        for (int i = 0; i < n; ++i)
            m_fieldNames.append(m_statement->ColumnName(i));
    }

    int GetFieldCount() override { return m_statement->ColumnCount(); }
    QString GetFieldName(int index) override { return m_statement->ColumnName(index); }
    // Reports the storage class of the current row's value, so the answer can change from row to
    // row, and a NULL value gives ftUnknown.
    TFieldType GetFieldType(int index) override
    {
        switch (m_statement->ColumnType(index)) {
        case SQLITE_INTEGER: return TFieldType::ftInteger;
        case SQLITE_FLOAT: return TFieldType::ftFloat;
        case SQLITE_TEXT: return TFieldType::ftWideString;
        case SQLITE_BLOB: return TFieldType::ftBlob;
        default: return TFieldType::ftUnknown;
        }
    }
    QVariant GetItem(const QString& name) override
    {
        const int i = GetFieldIndex(name);
        if (i < 0)
            throw Exception(Format(QStringLiteral("No such field name: %s"), name));
        return GetValue(i);
    }
    int GetFieldIndex(const QString& name) override
    {
        for (int i = 0; i < m_fieldNames.size(); ++i)
            if (m_fieldNames.at(i).compare(name, Qt::CaseInsensitive) == 0)
                return i;
        return -1;
    }
    // A negative index counts as NULL, so GetFieldIndex's -1 for an unknown name can be passed
    // straight in.
    bool IsDBNull(int index) override { return index < 0 || m_statement->ColumnType(index) == SQLITE_NULL; }
    // Only the low 8 bits decide: 256 reads as false and 257 as true.
    bool GetBoolean(int index) override { return (m_statement->ColumnInt(index) & 0xFF) != 0; }
    std::uint8_t GetByte(int index) override { return static_cast<std::uint8_t>(m_statement->ColumnInt(index)); }
    int GetInteger(int index) override { return m_statement->ColumnInt(index); }
    std::int64_t GetInt64(int index) override { return m_statement->ColumnInt64(index); }
    // The double is scaled by 10000 and rounded to the nearest integer, with halves away from
    // zero; e.g. 2.75 gives 27500.
    std::int64_t GetCurrency(int index) override { return std::llround(m_statement->ColumnDouble(index) * 10000.0); }
    double GetDouble(int index) override { return m_statement->ColumnDouble(index); }
    double GetDateTime(int index) override { return m_statement->ColumnDouble(index); }
    QString GetString(int index) override { return m_statement->ColumnText(index); }
    // Text that does not parse as a UUID gives the null QUuid.
    QUuid GetGuid(int index) override { return QUuid::fromString(m_statement->ColumnText(index)); }
    // Integers become qlonglong and floats become double. Blobs come back as text just like text
    // columns. NULL becomes an invalid QVariant.
    QVariant GetValue(int index) override
    {
        switch (m_statement->ColumnType(index)) {
        case SQLITE_INTEGER: return QVariant::fromValue<qlonglong>(m_statement->ColumnInt64(index));
        case SQLITE_FLOAT: return m_statement->ColumnDouble(index);
        case SQLITE_TEXT:
        case SQLITE_BLOB: return m_statement->ColumnText(index);
        default: return QVariant();
        }
    }

    // Closed when there is no statement or its handle is gone.
    bool GetIsClosed() override { return !m_statement || !m_statement->Handle(); }
    int GetRowsAffected() override
    {
        TSQLite3Database* db = m_statement->OwnerDatabase();
        return db ? db->LastChanges() : 0;
    }
    // Only clears bindings. The statement stays with the command and is not reset here.
    void Close() override { m_statement->ClearBindings(); }
    bool Next() override
    {
        // On SQLITE_LOCKED the statement is reset and stepped exactly once more. A second lock
        // falls through to the error below.
        int rc = m_statement->Step();
        if (rc == SQLITE_LOCKED) {
            m_statement->Reset();
            rc = m_statement->Step();
        }
        if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
            AppLogFormat(LogLevel::Debug, QStringLiteral("SQLITE Step Return Code: %d"), rc);
            // Ending the rows quietly would make a partial load look complete.
            TSQLite3Database* db = m_statement->OwnerDatabase();
            throw ESQLite3Error(Format(QStringLiteral("SQLite3 error: %s"), db ? db->ErrorMessage() : QStringLiteral("statement is not prepared")), rc,
                                db ? db->FileName() : QString());
        }
        // SQLITE_DONE ends the rows with false.
        return rc == SQLITE_ROW;
    }

private:
    TSQLite3Statement* m_statement;
    QStringList m_fieldNames;
};

// Owns its statement, which comes from the database's prepared-statement cache. Parameters are
// created lazily, and the statement is compiled on the first Prepare.
class TSqliteCommand final : public IDBCommand {
public:
    explicit TSqliteCommand(TSQLite3Database* db) : m_db(db) {}
    ~TSqliteCommand() override
    {
        // Back to its connection's cache; a connection closed meanwhile
        // already finalized it and left no owner.
        if (m_statement) {
            // A statement without an owner is simply dropped along with the unique_ptr.
            if (TSQLite3Database* owner = m_statement->OwnerDatabase())
                owner->ReturnStatement(std::move(m_statement));
        }
    }

    QString GetCommandText() const override { return m_commandText; }
    TDBCommandType GetCommandType() const override { return m_commandType; }
    int GetCommandTimeout() const override { return m_commandTimeout; }
    IDBParametersPtr GetParameters() override
    {
        // Created on first request. ExecuteNonQuery tests m_parameters directly, so a command that
        // never asked for parameters runs as a script.
        if (!m_parameters)
            m_parameters = std::make_shared<TSqliteParameters>();
        return m_parameters;
    }
    void SetCommandText(const QString& text) override { m_commandText = text; }
    void SetCommandType(TDBCommandType type) override { m_commandType = type; }
    void SetCommandTimeout(int timeout) override { m_commandTimeout = timeout; }
    IDBParameterPtr AddPrameter(const QString& name, const QVariant& value) override
    {
        IDBParameterPtr p = CreatePrameter();
        p->SetName(name);
        p->SetValue(value);
        GetParameters()->Add(p);
        return p;
    }
    IDBParameterPtr CreatePrameter() override { return std::make_shared<TSqliteParameter>(); }

    void Prepare() override
    {
        // Prepared at most once: setting new command text after the first Prepare does not change
        // the statement that runs.
        if (m_isPrepared)
            return;
        m_statement = m_db->PrepareCached(m_commandText);
        m_isPrepared = true;
    }

    int ExecuteNonQuery() override
    {
        if (!m_parameters || m_parameters->Count() == 0) {
            // Run as a script (it may hold several statements): compiling
            // its first statement as well would be wasted work.
            m_db->Execute(m_commandText);
        } else {
            Prepare();
            bind();
            // Same single retry on SQLITE_LOCKED as in the reader's Next.
            int rc = m_statement->Step();
            if (rc == SQLITE_LOCKED) {
                m_statement->Reset();
                rc = m_statement->Step();
            }
            m_db->Check(rc, {SQLITE_DONE});
        }
        // The count comes from the database, so the script branch reports it too.
        return m_db->LastChanges();
    }

    IDataReaderPtr ExecuteReader() override
    {
        Prepare();
        bind();
        // The reader holds a raw pointer to m_statement, so the command must outlive the reader.
        // The command's destructor hands the statement back to the cache.
        return std::make_shared<TSqliteDataReader>(m_statement.get());
    }

    QVariant ExecuteScalar() override
    {
        Prepare();
        bind();
        int rc = m_statement->Step();
        if (rc == SQLITE_LOCKED) {
            m_statement->Reset();
            rc = m_statement->Step();
        }
        // The first column is read as text whatever its type, so an integer 42 comes back as
        // QVariant("42").
        if (rc == SQLITE_ROW && m_statement->ColumnCount() > 0)
            return QVariant(m_statement->ColumnText(0));
        if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
            // A failed query is not an empty answer.
            TSQLite3Database* db = m_statement->OwnerDatabase();
            throw ESQLite3Error(Format(QStringLiteral("SQLite3 error: %s"),
                                       db ? db->ErrorMessage() : QStringLiteral("statement is not prepared")),
                                rc, db ? db->FileName() : QString());
        }
        // No row, or a row with no columns, gives an invalid QVariant.
        return QVariant();
    }

private:
    // Binds every parameter as text. Named parameters bind to ":" + name. Unnamed ones bind by
    // position i + 1, because SQLite parameter indexes start at 1. The position counts named
    // parameters too, so an unnamed parameter third in the list binds to index 3.
    void bind()
    {
        // bind requires Prepare to have set m_statement first.
        if (!m_statement)
            throw Exception(QStringLiteral("Assertion failure"));
        if (!m_parameters)
            return;
        for (int i = 0; i < m_parameters->Count(); ++i) {
            const IDBParameterPtr& p = m_parameters->At(i);
            const QString text = VariantToBindText(p->GetValue());
            if (!p->GetName().isEmpty())
                m_statement->BindUnicodeText(QLatin1Char(':') + p->GetName(), text);
            else
                m_statement->BindUnicodeText(i + 1, text);
        }
    }

    TSQLite3Database* m_db;
    std::unique_ptr<TSQLite3Statement> m_statement;
    QString m_commandText;
    TDBCommandType m_commandType = TDBCommandType::SQL;
    int m_commandTimeout = 0;
    // Kept as the concrete type, and null until GetParameters or AddPrameter runs.
    std::shared_ptr<TSqliteParameters> m_parameters;
    bool m_isPrepared = false;
};

class TSqliteConnectionAdapter;

// Forwards Commit and Rollback to the database. It holds a shared pointer to the connection, which
// keeps the adapter alive as long as the transaction.
class TSqliteTransaction final : public IDBTransaction {
public:
    TSqliteTransaction(TSQLite3Database* db, IDBConnectionPtr connection)
        : m_db(db), m_connection(std::move(connection)) {}
    IDBConnectionPtr GetConnection() const override { return m_connection; }
    void Commit() override { m_db->Commit(); }
    void Rollback() override { m_db->Rollback(); }

private:
    TSQLite3Database* m_db;
    IDBConnectionPtr m_connection;
};

// enable_shared_from_this lets BeginTransaction give the transaction a shared pointer to this
// adapter. This only works when the adapter is owned by a shared_ptr, as CreateSqliteConnection
// ensures.
class TSqliteConnectionAdapter final : public IDBConnection, public std::enable_shared_from_this<TSqliteConnectionAdapter> {
public:
    TSqliteConnectionAdapter(TSQLite3Database* db, QString fileName) : m_db(db), m_fileName(std::move(fileName)) {}
    bool GetConnected() const override { return m_db->IsOpen(); }
    bool GetInTransaction() const override { return m_db->TransactionOpen(); }
    void SetConnected(bool connected) override
    {
        // Does nothing when the connection is already in the requested state.
        if (connected == GetConnected())
            return;
        if (connected)
            Open();
        else
            Close();
    }
    // Always reopens the file name fixed at construction.
    void Open() override { m_db->Open(m_fileName); }
    void Close() override { m_db->Close(); }
    IDBTransactionPtr BeginTransaction() override
    {
        m_db->BeginTransaction();
        return std::make_shared<TSqliteTransaction>(m_db, shared_from_this());
    }
    IDBCommandPtr CreateCommand() override { return std::make_shared<TSqliteCommand>(m_db); }
    TSQLite3Database* Database() const override { return m_db; }

private:
    TSQLite3Database* m_db;
    QString m_fileName;
};

} // namespace

IDBConnectionPtr CreateSqliteConnection(TSQLite3Database* db, const QString& fileName)
{
    // An empty file name falls back to the database's FileName at the moment the adapter is
    // created.
    return std::make_shared<TSqliteConnectionAdapter>(db, fileName.isEmpty() ? db->FileName() : fileName);
}

} // namespace qx
