#pragma once

#include "core/dbcommand.h"
#include "settingsinifile.h"

namespace qx {

// The ini-file interface over a key/value table of an SQLite database: each
// value is one row whose key is the section name, a dot and the value's name.
// The file name only names the object; all data goes through the connection.
class TSqliteIni : public TSettingsIniFile {
public:
    // Table "Settings" with the columns "Key" and "Value".
    TSqliteIni(const QString& fileName, IDBConnectionPtr connection);
    TSqliteIni(const QString& fileName, IDBConnectionPtr connection, const QString& tableName,
               const QString& keyColumn, const QString& valueColumn);
    // An update still open here was never ended: it is rolled back.
    ~TSqliteIni() override;

    // def when there is no row, the value is NULL or the text is empty.
    // SQLite errors raise ESQLite3Error.
    QString ReadString(const QString& section, const QString& ident, const QString& def) override;
    void WriteString(const QString& section, const QString& ident, const QString& value) override;
    void ReadSection(const QString& section, QStringList& strings) override;
    // Not offered: raise ENotImplemented.
    void ReadSections(QStringList& strings) override;
    void ReadSectionValues(const QString& section, QStringList& strings) override;
    void EraseSection(const QString& section) override;
    void DeleteKey(const QString& section, const QString& ident) override;
    void UpdateFile() override {}
    // Opens a transaction on the connection.
    void BeginUpdate() override;
    // Commits the open transaction. A commit that SQLite refused is rolled
    // back and raises.
    void EndUpdate() override;
    // Rolls the open transaction back.
    void CancelUpdate() noexcept override;

    const IDBConnectionPtr& Connection() const { return m_connection; }

private:
    QStringList queryTexts(const QString& sql, const QString& paramName, const QString& value, bool firstOnly,
                           bool* firstIsNull);

    IDBConnectionPtr m_connection;
    QString m_table;
    QString m_keyColumn;
    QString m_valueColumn;
    IDBTransactionPtr m_transaction;
};

} // namespace qx
