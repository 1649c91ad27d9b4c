#pragma once

#include <QByteArray>
#include <QString>

namespace qx {

// The key System.db has always been encrypted with.
inline constexpr char kDefaultSystemDatabaseKey[] = "{5C7E0B2F-3D84-4F61-9E2A-6B0C58D7E413}";

// The key the previous version encrypted its account list ("Users.db") with.
inline constexpr char kDefaultV3UsersDatabaseKey[] = "ZRWbaf.K7";

// The ini file of the per-user program folder that holds the program's
// per-user values (service address overrides, the system database key):
// userAppDataPath + "qxnote.ini".
QString ProgramIniFileName(const QString& userAppDataPath);

// The key System.db is opened with: the non-empty value "SystemDatabaseKey"
// of the program ini file ([General] section), else the default key. Its
// bytes are the text's UTF-8.
QByteArray GetSystemDatabaseKey(const QString& userAppDataPath);
// The same for the per-user program folder.
QByteArray GetSystemDatabaseKey();

// The key the previous version's account list is opened with: the non-empty
// value "V3UsersDatabaseKey" of the program ini file ([General] section),
// else the default key; its bytes are the text's UTF-8.
QByteArray GetV3UsersDatabaseKey(const QString& userAppDataPath);
QByteArray GetV3UsersDatabaseKey();

} // namespace qx
