/*
 * Opens the database file, wraps it in a connection, and registers a SQLite statement trace that
 * appends each statement's text to fTrace. takeTrace hands that list over and empties it, and
 * scalar drops its own query from it.
 */
#include "ormfixture.h"

#include <sqlite3.h>

namespace qxtest {

TTestDatabase::TTestDatabase(const QString& fileName)
{
    fDb.Open(fileName);
    fConnection = qx::CreateSqliteConnection(&fDb);
    sqlite3_trace_v2(
        fDb.Handle(), SQLITE_TRACE_STMT,
        [](unsigned, void* self, void*, void* sql) -> int {
            static_cast<TTestDatabase*>(self)->fTrace << QString::fromUtf8(static_cast<const char*>(sql));
            return 0;
        },
        this);
}

TTestDatabase::~TTestDatabase()
{
    // Unregisters the callback, which holds this object's address.
    sqlite3_trace_v2(fDb.Handle(), 0, nullptr, nullptr);
}

QStringList TTestDatabase::takeTrace()
{
    QStringList t = fTrace;
    fTrace.clear();
    return t;
}

QString TTestDatabase::scalar(const QString& sql)
{
    qx::IDBCommandPtr c = fConnection->CreateCommand();
    c->SetCommandText(sql);
    const QString v = c->ExecuteScalar().toString();
    takeTrace();
    return v;
}

} // namespace qxtest
