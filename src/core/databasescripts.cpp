/*
 * Loads the program's SQL scripts from Qt resources and runs them against a SQLite database. Each
 * named accessor loads its resource once into a function-local static. Upgrade scripts carry a
 * %DATABASE% placeholder, which is either filled in as a quoted literal or bound as a statement
 * parameter while the script is stepped one statement at a time through the raw sqlite3 handle.
 * OpenOrCreateDatabase prepares a private folder and file before it opens the database and runs a
 * script.
 */
#include "databasescripts.h"

#include "platform/exceptions.h"
#include "format.h"
#include "platform/fsutil.h"
#include "sqlite3wrap.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <sqlite3.h>

namespace qx {

QString TDatabaseScripts::LoadScript(const QString& resourceName)
{
    // "Script_UpgradeV3_User" -> ":/qxnote/scripts/upgradev3_user.sql"
    QString base = resourceName;
    // The prefix check ignores case, and mid(7) drops exactly its seven characters; a name without
    // the prefix is used whole.
    if (base.startsWith(QStringLiteral("Script_"), Qt::CaseInsensitive))
        base = base.mid(7);
    QFile f(QStringLiteral(":/qxnote/scripts/") + base.toLower() + QStringLiteral(".sql"));
    if (!f.open(QIODevice::ReadOnly))
        throw Exception(Format(QStringLiteral("Resource %s not found"), resourceName));
    QByteArray data = f.readAll();
    // The text stops at the first zero byte, so nothing after one in the resource is ever run.
    const qsizetype zero = data.indexOf('\0');
    if (zero >= 0)
        data.truncate(zero);
    return QString::fromUtf8(data);
}

QString TDatabaseScripts::FillDatabasePath(const QString& script, const QString& databasePath)
{
    if (databasePath.contains(QChar(0)))
        throw EArgumentException(QStringLiteral("A database path cannot hold a zero character."));
    QString literal = databasePath;
    // Doubling single quotes keeps the path inside the SQL literal: a'b.db becomes a''b.db.
    literal.replace(QLatin1Char('\''), QStringLiteral("''"));
    QString filled = script;
    filled.replace(QStringLiteral("%DATABASE%"), literal, Qt::CaseInsensitive);
    return filled;
}

void TDatabaseScripts::ExecuteWithDatabasePath(TSQLite3Database& database, const QString& script,
                                               const QString& databasePath)
{
    if (databasePath.contains(QChar(0)))
        throw EArgumentException(QStringLiteral("A database path cannot hold a zero character."));
    static const QString kParameter = QStringLiteral(":qx_database_path");
    QString sql = script;
    // Only the placeholder together with its quotes is replaced, so '%DATABASE%' in any case
    // becomes the named parameter :qx_database_path.
    sql.replace(QRegularExpression(QStringLiteral("'%DATABASE%'"), QRegularExpression::CaseInsensitiveOption), kParameter);
    QString code = sql;
    // Comments are stripped from a copy used only for this check, so a placeholder named in a
    // comment does not raise; the statements still run from sql.
    code.remove(QRegularExpression(QStringLiteral("/\\*.*?\\*/|--[^\n]*"), QRegularExpression::DotMatchesEverythingOption));
    if (code.contains(QStringLiteral("%DATABASE%"), Qt::CaseInsensitive))
        throw EArgumentException(QStringLiteral("The script names its database outside a text literal."));
    if (!database.IsOpen())
        throw ESQLite3Error(QStringLiteral("The database is not open."), 0);
    sqlite3* db = database.Handle();
    const QByteArray text = sql.toUtf8();
    const QByteArray path = databasePath.toUtf8();
    const char* tail = text.constData();
    const char* end = text.constData() + text.size();
    while (tail < end) {
        sqlite3_stmt* stmt = nullptr;
        const char* next = nullptr;
        // Each call compiles one statement starting at tail and sets next to the text after it;
        // the byte count lets SQLite stop at end.
        int rc = sqlite3_prepare_v2(db, tail, static_cast<int>(end - tail), &stmt, &next);
        if (rc != SQLITE_OK) {
            // The statement is finalized before Check raises, so the remaining statements are
            // never run.
            sqlite3_finalize(stmt);
            database.Check(rc, {SQLITE_OK});
        }
        tail = next;
        if (!stmt)
            continue; // a comment or white space
        // A statement that does not name the placeholder gets index 0 and is run without a
        // binding.
        const int index = sqlite3_bind_parameter_index(stmt, kParameter.toUtf8().constData());
        if (index > 0)
            sqlite3_bind_text(stmt, index, path.constData(), static_cast<int>(path.size()), SQLITE_TRANSIENT);
        // Returned rows are stepped past and dropped; the loop ends on SQLITE_DONE or an error
        // code, which Check raises after finalizing.
        do
            rc = sqlite3_step(stmt);
        while (rc == SQLITE_ROW);
        sqlite3_finalize(stmt);
        database.Check(rc, {SQLITE_DONE});
    }
}

const QString& TDatabaseScripts::SystemScript()
{
    // Initialised once, on the first call; if LoadScript throws, the next call tries again.
    static const QString s = LoadScript(QStringLiteral("Script_System"));
    return s;
}

const QString& TDatabaseScripts::UserScript()
{
    static const QString s = LoadScript(QStringLiteral("Script_User"));
    return s;
}

const QString& TDatabaseScripts::UpgradeV3SystemScript()
{
    static const QString s = LoadScript(QStringLiteral("Script_UpgradeV3_System"));
    return s;
}

const QString& TDatabaseScripts::UpgradeV3UserScript()
{
    static const QString s = LoadScript(QStringLiteral("Script_UpgradeV3_User"));
    return s;
}

void OpenOrCreateDatabase(TSQLite3Database& database, const QString& fileName, const QString& script, const QByteArray& key)
{
    const QFileInfo info(fileName);
    platform::MakePrivatePath(info.absolutePath());
    if (!info.exists())
        platform::CreatePrivateFile(info.absoluteFilePath());
    // An empty key passes a null pointer and a size of 0.
    database.Open(fileName, key.isEmpty() ? nullptr : key.constData(), static_cast<int>(key.size()));
    database.ExecuteChecked(script);
}

} // namespace qx
