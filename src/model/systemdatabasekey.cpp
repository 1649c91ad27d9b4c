/*
 * Finds the program ini file in a per-user folder and reads two database keys from its General
 * section. Each key falls back to a built-in default when its value is missing or empty. The
 * overloads without a path use the per-user program folder.
 */
#include "systemdatabasekey.h"

#include "core/paths.h"

#include <QSettings>

namespace qx {

QString ProgramIniFileName(const QString& userAppDataPath)
{
    QString dir = userAppDataPath;
    // A slash is added only when missing, so "a/b" and "a/b/" both lead to "a/b/" plus the file
    // name; an empty path leaves the bare file name.
    if (!dir.isEmpty() && !dir.endsWith(QLatin1Char('/')))
        dir += QLatin1Char('/');
    return dir + QStringLiteral("qxnote.ini");
}

QByteArray GetSystemDatabaseKey(const QString& userAppDataPath)
{
    const QSettings ini(ProgramIniFileName(userAppDataPath), QSettings::IniFormat);
    // A missing value reads as an invalid QVariant whose text is empty, so an absent and an empty
    // value both give the default.
    const QString key = ini.value(QStringLiteral("SystemDatabaseKey")).toString();
    return key.isEmpty() ? QByteArray(kDefaultSystemDatabaseKey) : key.toUtf8();
}

QByteArray GetSystemDatabaseKey()
{
    return GetSystemDatabaseKey(GetUserAppDataPath());
}

QByteArray GetV3UsersDatabaseKey(const QString& userAppDataPath)
{
    const QSettings ini(ProgramIniFileName(userAppDataPath), QSettings::IniFormat);
    const QString key = ini.value(QStringLiteral("V3UsersDatabaseKey")).toString();
    return key.isEmpty() ? QByteArray(kDefaultV3UsersDatabaseKey) : key.toUtf8();
}

QByteArray GetV3UsersDatabaseKey()
{
    return GetV3UsersDatabaseKey(GetUserAppDataPath());
}

} // namespace qx
