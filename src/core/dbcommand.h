#pragma once

// A small provider-neutral set of database interfaces (connection,
// transaction, command, parameters, data reader) and their implementation over
// the SQLite access layer. Every parameter is bound as text; a statement that
// meets a locked table is stepped exactly once more.

#include <QList>
#include <QString>
#include <QUuid>
#include <QVariant>

#include <cstdint>
#include <memory>

namespace qx {

class TSQLite3Database;
class TSQLite3Statement;

enum class TDBCommandType { SQL, StoredProcedure, Table };
enum class TDBParameterDirection { Input, Output, InputOutput, ReturnValue };
// The general field-type enumeration; only the values the layer reports occur.
enum class TFieldType { ftUnknown, ftString, ftInteger, ftBoolean, ftFloat, ftCurrency, ftDateTime, ftLargeint, ftWideString, ftBlob, ftGuid };

class IDBConnection;
class IDBTransaction;
class IDBCommand;
class IDBParameter;
class IDBParameters;
class IDataReader;
using IDBConnectionPtr = std::shared_ptr<IDBConnection>;
using IDBTransactionPtr = std::shared_ptr<IDBTransaction>;
using IDBCommandPtr = std::shared_ptr<IDBCommand>;
using IDBParameterPtr = std::shared_ptr<IDBParameter>;
using IDBParametersPtr = std::shared_ptr<IDBParameters>;
using IDataReaderPtr = std::shared_ptr<IDataReader>;

class IDBParameter {
public:
    virtual ~IDBParameter() = default;
    virtual QString GetName() const = 0;
    virtual TFieldType GetDataType() const = 0;
    virtual TDBParameterDirection GetDirection() const = 0;
    virtual QVariant GetValue() const = 0;
    virtual void SetName(const QString& name) = 0;
    virtual void SetDataType(TFieldType type) = 0;
    virtual void SetDirection(TDBParameterDirection direction) = 0;
    virtual void SetValue(const QVariant& value) = 0;
};

class IDBParameters {
public:
    virtual ~IDBParameters() = default;
    virtual int Count() const = 0;
    virtual IDBParameterPtr At(int index) const = 0;
    virtual void Add(IDBParameterPtr parameter) = 0;
    virtual void Clear() = 0;
    // The first parameter of that name, compared without regard to case.
    virtual IDBParameterPtr GetParameterByName(const QString& name) const = 0;
    IDBParameterPtr Items(const QString& name) const { return GetParameterByName(name); }
};

class IDataRecord {
public:
    virtual ~IDataRecord() = default;
    virtual int GetFieldCount() = 0;
    virtual QString GetFieldName(int index) = 0;
    virtual TFieldType GetFieldType(int index) = 0;
    // Raises "No such field name: %s" for a name that is not a column.
    virtual QVariant GetItem(const QString& name) = 0;
    virtual int GetFieldIndex(const QString& name) = 0;
    // An index of -1 counts as NULL.
    virtual bool IsDBNull(int index) = 0;
    virtual bool GetBoolean(int index) = 0;
    virtual std::uint8_t GetByte(int index) = 0;
    virtual int GetInteger(int index) = 0;
    virtual std::int64_t GetInt64(int index) = 0;
    // Currency: the fixed-point value times 10000.
    virtual std::int64_t GetCurrency(int index) = 0;
    virtual double GetDouble(int index) = 0;
    virtual double GetDateTime(int index) = 0;
    virtual QString GetString(int index) = 0;
    virtual QUuid GetGuid(int index) = 0;
    virtual QVariant GetValue(int index) = 0;

    bool GetBooleanOrDefault(const QString& name, bool def);
    std::uint8_t GetByteOrDefault(const QString& name, std::uint8_t def);
    int GetIntegerOrDefault(const QString& name, int def);
    std::int64_t GetInt64OrDefault(const QString& name, std::int64_t def);
    std::int64_t GetCurrencyOrDefault(const QString& name, std::int64_t def);
    double GetDoubleOrDefault(const QString& name, double def);
    double GetDateTimeOrDefault(const QString& name, double def);
    QString GetStringOrDefault(const QString& name, const QString& def);
    QUuid GetGuidOrDefault(const QString& name);
    QVariant GetValueOrDefault(const QString& name, const QVariant& def);
};

class IDataReader : public IDataRecord {
public:
    virtual bool GetIsClosed() = 0;
    virtual int GetRowsAffected() = 0;
    virtual void Close() = 0;
    // Steps to the next row; false at the end. A failed step is logged and
    // raises ESQLite3Error, so that a partial load never looks complete.
    virtual bool Next() = 0;
};

class IDBCommand {
public:
    virtual ~IDBCommand() = default;
    virtual QString GetCommandText() const = 0;
    virtual TDBCommandType GetCommandType() const = 0;
    virtual int GetCommandTimeout() const = 0;
    virtual IDBParametersPtr GetParameters() = 0;
    virtual void SetCommandText(const QString& text) = 0;
    virtual void SetCommandType(TDBCommandType type) = 0;
    virtual void SetCommandTimeout(int timeout) = 0;
    virtual IDBParameterPtr AddPrameter(const QString& name, const QVariant& value) = 0;
    virtual IDBParameterPtr CreatePrameter() = 0;
    virtual int ExecuteNonQuery() = 0;
    // The reader borrows this command's statement: keep the command alive while reading.
    virtual IDataReaderPtr ExecuteReader() = 0;
    virtual QVariant ExecuteScalar() = 0;
    virtual void Prepare() = 0;
};

class IDBTransaction {
public:
    virtual ~IDBTransaction() = default;
    virtual IDBConnectionPtr GetConnection() const = 0;
    virtual void Commit() = 0;
    virtual void Rollback() = 0;
};

class IDBConnection {
public:
    virtual ~IDBConnection() = default;
    virtual bool GetConnected() const = 0;
    virtual bool GetInTransaction() const = 0;
    virtual void SetConnected(bool connected) = 0;
    virtual void Open() = 0;
    virtual void Close() = 0;
    virtual IDBTransactionPtr BeginTransaction() = 0;
    virtual IDBCommandPtr CreateCommand() = 0;
    virtual TSQLite3Database* Database() const = 0;
};

// The text a value is bound as: Null/empty -> "", Booleans "1"/"0", numbers in
// the C locale, everything else its string conversion.
QString VariantToBindText(const QVariant& value);

// Wraps a database object that its creator keeps owning (and must keep alive
// while the connection is used).
IDBConnectionPtr CreateSqliteConnection(TSQLite3Database* db, const QString& fileName = {});

} // namespace qx
