#pragma once

#include <QDate>
#include <QString>
#include <memory>

namespace qx {

namespace platform {
class IMachineIdentityProvider;
}

// Folders and fixed file names shared across the program. Every folder text
// ends with "/". Each call asks the environment again; none of these creates
// a folder. A folder the session does not name gives the empty text, and the
// appended part then stands alone.

// The session's data folder ($XDG_DATA_HOME/) and configuration folder
// ($XDG_CONFIG_HOME/).
QString GetCommonAppDataFolder();
QString GetAppDataFolder();
// The per-machine program folder: GetCommonAppDataFolder() + "QxNote/V5/".
QString GetCommonDataPath();
// The per-user program folder: GetAppDataFolder() + "QxNote/V5/".
QString GetUserAppDataPath();
// The default data folder of the accounts: the documents folder + "Quexa/".
QString GetDefaultDataPath();

// The folder of the files installed with the program: <exe dir>/../share/qxnote/
// when it exists, else the source tree's resources/ when that exists (a run
// from the build), else the executable's own folder.
QString GetProgramFolder();
// Sets the program folder (a trailing "/" is added); an empty text goes back
// to finding it as above.
void SetProgramFolder(const QString& folder);
// GetProgramFolder() + "Custom/".
QString GetCustomFolder();
// GetProgramFolder() + "Themes/" when it exists, else GetCommonDataPath() +
// "Themes/" when that exists, else empty.
QString GetThemesFolder();

// GetCommonDataPath() + "System.db".
QString GetSystemDatabaseFile();
// GetUserAppDataPath() + "quexalog" + yyyyMM of the local date + ".txt".
QString GetLogFileName(const QDate& today = QDate::currentDate());
// GetUserAppDataPath() + "quexafeedback.txt" and + "quexafuser.txt".
QString GetFeedbackFileName();
QString GetFeedbackUserFileName();

// Reads "installation.ini" of the per-machine program folder, section
// "System": channel := "Channel" (default empty), version := "Version"
// (default "0.0.0"). Both start empty; false when the file is missing or
// cannot be read.
bool ReadInstallationInfo(QString& version, QString& channel);
// The channel of the installation, "Default" when none is named.
QString GetInstallChannel();

// The machine identifier, possibly empty. Once found it is kept for the life
// of the process; while it is empty every call asks the provider again.
QString GetLocalMachineID();
// Replaces the identity provider (by default the machine-id file provider)
// and forgets an identifier already found. A null provider restores the default.
void SetMachineIdentityProvider(std::shared_ptr<platform::IMachineIdentityProvider> provider);

// The user agent of the embedded browser; empty until the user interface,
// which owns the browser, has told it with SetIEUserAgent.
QString GetIEUserAgent();
void SetIEUserAgent(const QString& userAgent);
// Whether a browser user agent can go into the header of every request as it
// is: not empty, printable ASCII only (no line breaks or other control
// characters), at most 512 characters.
bool IsUsableUserAgent(const QString& userAgent);

// The current account's identity: the numeric user id as text.
QString GetCurrentUserSid();

} // namespace qx
