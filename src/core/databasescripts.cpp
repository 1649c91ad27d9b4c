#include "databasescripts.h"

#include "exceptions.h"
#include "format.h"
#include "platform/fsutil.h"
#include "sqlite3wrap.h"

#include <QFile>
#include <QFileInfo>

namespace qx {

QString TDatabaseScripts::LoadScript(const QString& resourceName)
{
    // "Script_UpgradeV3_User" -> ":/qxnote/scripts/upgradev3_user.sql"
    QString base = resourceName;
    if (base.startsWith(QStringLiteral("Script_"), Qt::CaseInsensitive))
        base = base.mid(7);
    QFile f(QStringLiteral(":/qxnote/scripts/") + base.toLower() + QStringLiteral(".sql"));
    if (!f.open(QIODevice::ReadOnly))
        throw Exception(Format(QStringLiteral("Resource %s not found"), resourceName));
    QByteArray data = f.readAll();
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
    literal.replace(QLatin1Char('\''), QStringLiteral("''"));
    QString filled = script;
    filled.replace(QStringLiteral("%DATABASE%"), literal, Qt::CaseInsensitive);
    return filled;
}

const QString& TDatabaseScripts::SystemScript()
{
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
    database.Open(fileName, key.isEmpty() ? nullptr : key.constData(), static_cast<int>(key.size()));
    database.ExecuteChecked(script);
}

} // namespace qx
