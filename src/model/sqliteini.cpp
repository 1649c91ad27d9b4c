#include "sqliteini.h"

#include "core/format.h"
#include "core/sqlite3wrap.h"

#include <sqlite3.h>

#include <exception>

namespace qx {

namespace {

// Section names are the program's own constants, but a "%" or "_" in one
// must still match only itself.
QString escapeLike(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (c == QLatin1Char('\\') || c == QLatin1Char('%') || c == QLatin1Char('_'))
            out += QLatin1Char('\\');
        out += c;
    }
    return out;
}

QString keyOf(const QString& section, const QString& ident)
{
    return section + QLatin1Char('.') + ident;
}

} // namespace

TSqliteIni::TSqliteIni(const QString& fileName, IDBConnectionPtr connection)
    : TSqliteIni(fileName, std::move(connection), QStringLiteral("Settings"), QStringLiteral("Key"), QStringLiteral("Value"))
{
}

TSqliteIni::TSqliteIni(const QString& fileName, IDBConnectionPtr connection, const QString& tableName,
                       const QString& keyColumn, const QString& valueColumn)
    : TSettingsIniFile(fileName)
    , m_connection(std::move(connection))
    , m_table(tableName)
    , m_keyColumn(keyColumn)
    , m_valueColumn(valueColumn)
{
    if (!m_connection)
        throw EArgumentException(QStringLiteral("TSqliteIni needs a connection."));
}

TSqliteIni::~TSqliteIni()
{
    if (!m_transaction)
        return;
    // Nothing half-written may stay behind; a failing rollback cannot be
    // reported from a destructor, and SQLite rolls back itself when the
    // connection closes.
    try {
        m_transaction->Rollback();
    } catch (...) {
    }
}

// Runs a one-parameter query and collects its first column as texts. Unlike
// the command layer's scalar and reader calls, a failed step raises: a read
// error must not pass for a missing value, or the next save would overwrite
// the stored settings with defaults.
QStringList TSqliteIni::queryTexts(const QString& sql, const QString& paramName, const QString& value, bool firstOnly,
                                   bool* firstIsNull)
{
    TSQLite3Database* db = m_connection->Database();
    if (!db)
        throw ESQLite3Error(QStringLiteral("SQLite3 error: database is not connected."), 0);
    auto statement = db->Prepare(sql);
    statement->BindUnicodeText(QLatin1Char(':') + paramName, value);
    QStringList out;
    if (firstIsNull)
        *firstIsNull = true;
    for (;;) {
        int rc = statement->Step();
        if (rc == SQLITE_LOCKED) {
            statement->Reset();
            rc = statement->Step();
        }
        db->Check(rc, {SQLITE_ROW, SQLITE_DONE});
        if (rc != SQLITE_ROW)
            break;
        const bool isNull = statement->ColumnType(0) == SQLITE_NULL;
        if (firstIsNull && out.isEmpty())
            *firstIsNull = isNull;
        out << (isNull ? QString() : statement->ColumnText(0));
        if (firstOnly)
            break;
    }
    return out;
}

QString TSqliteIni::ReadString(const QString& section, const QString& ident, const QString& def)
{
    const QString sql = Format(QStringLiteral("SELECT %1:s FROM %0:s WHERE %2:s=:Key"), m_table, m_valueColumn, m_keyColumn);
    bool isNull = true;
    const QStringList values = queryTexts(sql, QStringLiteral("Key"), keyOf(section, ident), true, &isNull);
    if (values.isEmpty() || isNull || values.front().isEmpty())
        return def;
    return values.front();
}

void TSqliteIni::WriteString(const QString& section, const QString& ident, const QString& value)
{
    IDBCommandPtr command = m_connection->CreateCommand();
    // A value that is stored already is not written again: the settings
    // are saved whole, and an unchanged save must leave the database alone.
    command->SetCommandText(Format(QStringLiteral("INSERT OR REPLACE INTO %0:s(%1:s, %2:s) SELECT :Key, :Value"
                                                  " WHERE NOT EXISTS(SELECT 1 FROM %0:s WHERE %1:s=:Key AND %2:s IS :Value)"),
                                   m_table, m_keyColumn, m_valueColumn));
    command->AddPrameter(QStringLiteral("Key"), keyOf(section, ident));
    command->AddPrameter(QStringLiteral("Value"), value);
    command->ExecuteNonQuery();
}

void TSqliteIni::ReadSection(const QString& section, QStringList& strings)
{
    const QString sql = Format(QStringLiteral("SELECT %0:s FROM %1:s WHERE %0:s LIKE :Section ESCAPE '\\'"), m_keyColumn, m_table);
    const int prefix = section.size() + 1;
    for (const QString& key : queryTexts(sql, QStringLiteral("Section"), escapeLike(section) + QStringLiteral(".%"), false, nullptr))
        strings << key.mid(prefix);
}

void TSqliteIni::ReadSections(QStringList&)
{
    throw ENotImplemented(QStringLiteral("ReadSections"));
}

void TSqliteIni::ReadSectionValues(const QString&, QStringList&)
{
    throw ENotImplemented(QStringLiteral("ReadSectionValues"));
}

void TSqliteIni::DeleteKey(const QString&, const QString&)
{
    throw ENotImplemented(QStringLiteral("DeleteKey"));
}

void TSqliteIni::EraseSection(const QString& section)
{
    IDBCommandPtr command = m_connection->CreateCommand();
    command->SetCommandText(Format(QStringLiteral("DELETE FROM %0:s WHERE %1:s LIKE :Key ESCAPE '\\'"), m_table, m_keyColumn));
    command->AddPrameter(QStringLiteral("Key"), escapeLike(section) + QStringLiteral(".%"));
    command->ExecuteNonQuery();
}

void TSqliteIni::BeginUpdate()
{
    m_transaction = m_connection->BeginTransaction();
}

void TSqliteIni::CancelUpdate() noexcept
{
    if (!m_transaction)
        return;
    IDBTransactionPtr transaction = std::move(m_transaction);
    m_transaction.reset();
    // A failing rollback is left to the connection's close, which rolls back.
    try {
        transaction->Rollback();
    } catch (...) {
    }
}

void TSqliteIni::EndUpdate()
{
    if (!m_transaction)
        return;
    IDBTransactionPtr transaction = std::move(m_transaction);
    m_transaction.reset();
    try {
        transaction->Commit();
    } catch (...) {
        // A refused COMMIT (a busy database, say) leaves the transaction
        // open: undo it so that nothing of this update stays, then report.
        TSQLite3Database* db = m_connection->Database();
        try {
            if (db && db->TransactionOpen())
                transaction->Rollback();
        } catch (...) {
        }
        throw;
    }
}

} // namespace qx
