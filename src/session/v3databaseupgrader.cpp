/*
 * Moves the previous version's (V3) data into the current layout, once per machine. Run returns at
 * once when the settings flag says this was done. Otherwise, when the old folder holds Users.db,
 * it decrypts a copy of the account list, imports it when the system database has no users yet,
 * converts the old settings file once, and converts each account's note database through a
 * background runner. Each account is converted from copies in a private work folder next to the
 * new database, and the result is put in place with one rename, so the old files are only read.
 * Failures are logged, not raised from Run; a run that did not finish returns false and leaves the
 * flag unset, so the next start tries again.
 */
#include "v3databaseupgrader.h"

#include "core/databasescripts.h"
#include "core/datafilestoragebase.h"
#include "core/format.h"
#include "core/logging.h"
#include "core/mainthread.h"
#include "core/paths.h"
#include "core/sqlite3wrap.h"
#include "model/settings.h"
#include "model/systemdatabasekey.h"
#include "model/userstore.h"
#include "platform/fsutil.h"
#include "session/v3settingsini.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sqlite3.h>


namespace qx {

namespace {

const QString kWorkFolderPrefix = QStringLiteral("upgrade-");

// Lets callers append file names directly: "/a/b" becomes "/a/b/", "/a/b/" stays as it is, and an
// empty string stays empty.
QString withSlash(QString folder)
{
    if (!folder.isEmpty() && !folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return folder;
}

// The program's own exceptions are logged with their class name and message; any other
// std::exception is logged with what().
void logFailure(const QString& prefix, const std::exception& e)
{
    if (const auto* ex = dynamic_cast<const Exception*>(&e))
        AppLogFormat(LogLevel::Error, QStringLiteral("%s%s: %s"), prefix, QString::fromLatin1(ex->className()),
                     ex->message());
    else
        AppLogFormat(LogLevel::Error, QStringLiteral("%s%s"), prefix, QString::fromUtf8(e.what()));
}

// Copies a file; the source is only read.
void copyFile(const QString& source, const QString& destination)
{
    // QFile::copy refuses to overwrite an existing file, so any earlier destination is removed
    // first.
    QFile::remove(destination);
    QFile in(source);
    if (!in.copy(destination))
        throw EFOpenError(Format(QStringLiteral("Cannot copy \"%s\" to \"%s\". %s"), source, destination, in.errorString()));
}

// The previous note database copied into the work folder, with the journal
// SQLite may need to bring it back to its last committed state.
QString copyDatabase(const QString& source, const QString& workFolder)
{
    const QString copy = withSlash(workFolder) + QFileInfo(source).fileName();
    copyFile(source, copy);
    // A "-journal" or "-wal" file next to the source is copied with the same suffix, so opening
    // the copy reaches the same committed state as the original. A side file that is missing is
    // skipped.
    for (const char* suffix : {"-journal", "-wal"}) {
        const QString side = source + QLatin1String(suffix);
        if (QFileInfo(side).isFile())
            copyFile(side, copy + QLatin1String(suffix));
    }
    return copy;
}

// A private work folder; removed with the object.
std::unique_ptr<QTemporaryDir> makeWorkFolder(const QString& templatePath)
{
    // The XXXXXX at the end of the template becomes random characters. The folder and everything
    // in it is deleted when the returned object is destroyed.
    auto dir = std::make_unique<QTemporaryDir>(templatePath);
    if (!dir->isValid())
        throw EWriteError(Format(QStringLiteral("Cannot create a temporary folder \"%s\". %s"), templatePath,
                                   dir->errorString()));
    return dir;
}

// The attachment file a previous attachment names, or empty when the name
// would lead out of the account's "Files" folder (the name comes from a
// database file, not from this program).
QString attachmentSource(const QString& filesFolder, QString localFileName)
{
    // Backslashes in stored names become slashes, so "sub\pic.png" is read as "sub/pic.png". Names
    // that are empty, absolute or contain NUL are refused.
    localFileName.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (localFileName.isEmpty() || QDir::isAbsolutePath(localFileName) || localFileName.contains(QChar(0)))
        return {};
    // cleanPath resolves ".." segments before the prefix check. With base "/v3/Files",
    // "../Users.db" becomes "/v3/Users.db" and is refused, while "a/../b.png" becomes
    // "/v3/Files/b.png" and is accepted.
    const QString base = QDir::cleanPath(filesFolder);
    const QString path = QDir::cleanPath(base + QLatin1Char('/') + localFileName);
    // The slash added to base also refuses a sibling such as "/v3/FilesX/a" and the folder itself.
    return path.startsWith(base + QLatin1Char('/')) ? path : QString();
}

} // namespace

QString GetV3DataFolder()
{
    return GetCommonAppDataFolder() + QStringLiteral("QxNote/");
}

// Empty arguments pick the default folder and the default key, so only callers that pass their own
// values change them. The folder always ends with a slash.
TV3DatabaseUpgrader::TV3DatabaseUpgrader(TUserStore& userStore, QString v3Folder, QByteArray usersKey)
    : fUserStore(userStore),
      fV3Folder(withSlash(v3Folder.isEmpty() ? GetV3DataFolder() : v3Folder)),
      fUsersKey(usersKey.isEmpty() ? GetV3UsersDatabaseKey() : usersKey)
{
}

// Each step that needs the scripts loads them when they are still empty, so UpgradeUsers and
// UpgradeUserData also work when called on their own.
void TV3DatabaseUpgrader::LoadScripts()
{
    fUpgradeSystemScriptTemplate = TDatabaseScripts::UpgradeV3SystemScript();
    fUpgradeUserScriptTemplate = TDatabaseScripts::UpgradeV3UserScript();
    fUserDatabaseScript = TDatabaseScripts::UserScript();
}

bool TV3DatabaseUpgrader::Run()
{
    TSystemSettings& settings = SystemSettings();
    // Once set, every later start skips the whole upgrade, including the check for Users.db.
    if (settings.CheckV3UpgradingDone)
        return true;
    bool done = true;
    // Without an old account list there is nothing to convert, and the run counts as done.
    if (QFileInfo(fV3Folder + QStringLiteral("Users.db")).isFile()) {
        done = false;
        try {
            LoadScripts();
            UpgradeUsers();
            // Once only: a later retry of an account must not bring the old
            // settings back over what the user has changed since.
            const std::unique_ptr<TSettingsIniFile> marks = fUserStore.CreateSystemSettingsIniFile();
            // The mark is written even when no Settings.ini exists, so the old settings are
            // applied at most once, even if the accounts are retried later.
            if (!marks->ReadBool(QStringLiteral("UserData"), QStringLiteral("V3SettingsConverted"), false)) {
                const QString ini = fV3Folder + QStringLiteral("Settings.ini");
                if (QFileInfo(ini).isFile()) {
                    ConvertSettings(ini);
                    if (fOnSettingsConverted)
                        fOnSettingsConverted();
                }
                marks->WriteBool(QStringLiteral("UserData"), QStringLiteral("V3SettingsConverted"), true);
            }
            // Only the account conversion decides whether the run is done. A throw in UpgradeUsers
            // or in the settings conversion leaves done false.
            done = UpgradeAllUserDataAsync();
        } catch (const std::exception& e) {
            logFailure(QStringLiteral("Failed to upgrade from V3. "), e);
        }
    }
    // Accounts converted in this run are skipped on the retry, because their new database already
    // exists.
    if (!done) {
        AppLog(LogLevel::Info, QStringLiteral("The upgrade from V3 is not complete; it is tried again at the next start."));
        return false;
    }
    settings.CheckV3UpgradingDone = true;
    try {
        // A failed save is only logged and the run still reports success. The flag then stays
        // unset on disk, so the next start runs the checks again.
        settings.Save();
    } catch (const std::exception& e) {
        logFailure(QStringLiteral("Failed to save the settings after the upgrade from V3. "), e);
    }
    return true;
}

void TV3DatabaseUpgrader::UpgradeUsers()
{
    if (fUpgradeSystemScriptTemplate.isEmpty())
        LoadScripts();
    // The decrypted account list lives only in a folder no one else can read.
    const std::unique_ptr<QTemporaryDir> work =
        makeWorkFolder(QDir::tempPath() + QStringLiteral("/qxnote-") + kWorkFolderPrefix + QStringLiteral("XXXXXX"));
    const QString copy = work->filePath(QStringLiteral("Users.db"));
    // Only the copy is opened and decrypted; the old Users.db stays as it was.
    copyFile(fV3Folder + QStringLiteral("Users.db"), copy);
    {
        TSQLite3Database db;
        // Opening with the key and rekeying to an empty key rewrites the copy unencrypted. The
        // second connection below opens it without a key, and the system script attaches it. A
        // failed rekey is reported as SQLITE_NOTADB.
        db.Open(copy, fUsersKey.constData(), static_cast<int>(fUsersKey.size()));
        if (!db.Rekey(nullptr, 0))
            throw ESQLite3Error(
                Format(QStringLiteral("The previous account list cannot be decrypted: %s"), db.ErrorMessage()),
                SQLITE_NOTADB);
    }

    fV3UserDataPaths.clear();
    {
        TSQLite3Database db;
        db.Open(copy);
        const auto statement = db.Prepare(QStringLiteral("SELECT UserID, DataPath FROM Users;"));
        int rc;
        // A repeated UserID keeps its first position and takes the last DataPath. For example,
        // rows (a,/x), (b,/y), (a,/z) give [(a,/z), (b,/y)].
        while ((rc = statement->Step()) == SQLITE_ROW) {
            const QString userID = statement->ColumnText(0);
            const QString dataPath = statement->ColumnText(1);
            auto it = std::find_if(fV3UserDataPaths.begin(), fV3UserDataPaths.end(),
                                   [&](const auto& entry) { return entry.first == userID; });
            if (it != fV3UserDataPaths.end())
                it->second = dataPath;
            else
                fV3UserDataPaths.emplace_back(userID, dataPath);
        }
        // Only SQLITE_DONE ends the loop normally, so a read error is raised instead of leaving
        // the list short.
        db.Check(rc, {SQLITE_DONE});
    }

    // Accounts are imported only into an empty user table. The data paths gathered above are used
    // for the account conversion either way.
    if (fUserStore.Users().Count() == 0) {
        try {
            // The script template gets the copy's path and attaches it under the name v3, which is
            // why the failure path detaches v3.
            TDatabaseScripts::ExecuteWithDatabasePath(fUserStore.DB(), fUpgradeSystemScriptTemplate, copy);
        } catch (...) {
            // A statement that failed after the ATTACH must not leave the
            // copy attached to the system database.
            fUserStore.DB().Execute(QStringLiteral("DETACH DATABASE v3;"));
            throw;
        }
        // The user list in memory is reloaded so it includes the imported accounts.
        fUserStore.ReloadUsers();
        // The last sign-in now stands in the table: the record in memory
        // takes it, so that saving the settings keeps it.
        SystemSettings().Load();
    }
}

void TV3DatabaseUpgrader::ConvertSettings(const QString& iniFileName)
{
    // Every value below falls back to the given default when the key is missing. So a missing
    // AutoRun turns autorun on, and a missing proxy Kind reads as ordinal 1.
    TV3SettingsIniFile ini(iniFileName);
    TSystemSettings& s = SystemSettings();
    const QString general = QStringLiteral("General");
    const QString hotKeys = QStringLiteral("HotKeys");
    const QString proxy = QStringLiteral("Proxy");
    const QString mainForm = QStringLiteral("MainForm");

    s.SetAutoRun(ini.ReadBool(general, QStringLiteral("AutoRun"), true));
    s.ShowToolbarForm = ini.ReadBool(general, QStringLiteral("ShowToolbarForm"), true);
    s.HotKeyShowQxNote = ini.ReadString(hotKeys, QStringLiteral("ShowQxNote"), QStringLiteral("Ctrl+Shift+F11"));
    s.HotKeyNewNote = ini.ReadString(hotKeys, QStringLiteral("NewNote"), QStringLiteral("Win+N"));
    s.HotKeyCaptureScreen = ini.ReadString(hotKeys, QStringLiteral("CaptureScreen"), QStringLiteral("Win+C"));
    s.HotKeySearch = ini.ReadString(hotKeys, QStringLiteral("Search"), QStringLiteral("Win+S"));
    s.Proxy.ProxyKind = ProxyKindFromOrdinal(ini.ReadInteger(proxy, QStringLiteral("Kind"), 1));
    s.Proxy.ProxyType = ProxyTypeFromOrdinal(ini.ReadInteger(proxy, QStringLiteral("Type"), 0));
    s.Proxy.ProxyServer = ini.ReadString(proxy, QStringLiteral("Server"), QString());
    s.Proxy.ProxyPort = ini.ReadString(proxy, QStringLiteral("Port"), QString());
    s.Proxy.ProxyUserName = ini.ReadString(proxy, QStringLiteral("UserName"), QString());
    s.Proxy.ProxyPassword = ini.ReadString(proxy, QStringLiteral("Password"), QString());
    ReadFormInfo(ini, mainForm, s.MainFormInfo);
    ReadFormInfo(ini, QStringLiteral("ToolbarForm"), s.ToolbarFormInfo);
    // The two widths are changed only when the old file has them, so the current values stay
    // otherwise. All the other settings are always overwritten.
    if (ini.ValueExists(mainForm, QStringLiteral("NavigationWidth")))
        s.NavigationWidth = ini.ReadInteger(mainForm, QStringLiteral("NavigationWidth"), 0);
    if (ini.ValueExists(mainForm, QStringLiteral("NoteListWidth")))
        s.NoteListWidth = ini.ReadInteger(mainForm, QStringLiteral("NoteListWidth"), 0);
    s.MainFormFoldState = ini.ReadBool(mainForm, QStringLiteral("MainFormFoldState"), false);
    s.NavigationTagFoldState = ini.ReadBool(mainForm, QStringLiteral("NavigationTagFoldState"), true);
    s.Save();
}

bool TV3DatabaseUpgrader::UpgradeAllUserDataAsync()
{
    if (fUserDatabaseScript.isEmpty())
        LoadScripts();
    const QString dataPath = withSlash(SystemSettings().DataPath);
    bool allDone = false;
    // The lambda refers to dataPath and allDone on this stack. The runner must finish the work
    // before it returns, because allDone is read right after.
    const std::function<void()> work = [this, &dataPath, &allDone] {
        // Nothing may leave a worker thread; the upgrade is simply not done.
        try {
            allDone = upgradeAccounts(dataPath);
        } catch (const std::exception& e) {
            logFailure(QStringLiteral("Failed to upgrade from V3. "), e);
        } catch (...) {
            AppLog(LogLevel::Error, QStringLiteral("Failed to upgrade from V3."));
        }
    };
    // A runner set by the caller is used instead of RunKeepingEventsMoving.
    if (fRunner)
        fRunner(work);
    else
        RunKeepingEventsMoving(work);
    return allDone;
}

// Runs in the background: only its own database objects and the data-file
// writer are used here.
bool TV3DatabaseUpgrader::upgradeAccounts(const QString& dataPath)
{
    // Accounts skipped for an unusable name or an empty path leave allDone true, so they do not
    // block the done flag. Only thrown failures make the whole run retry.
    bool allDone = true;
    for (const auto& [userID, v3Path] : fV3UserDataPaths) {
        // An account that can never be converted is not retried for ever.
        if (!IsValidUserIDFolderName(userID)) {
            AppLogFormat(LogLevel::Error, QStringLiteral("V3 account \"%s\" cannot name a data folder; its data is not converted."),
                         userID);
            continue;
        }
        if (v3Path.isEmpty()) {
            AppLogFormat(LogLevel::Error, QStringLiteral("V3 account \"%s\" has no data folder."), userID);
            continue;
        }
        const QString v3Dir = withSlash(v3Path);
        const QString userDir = dataPath + userID + QLatin1Char('/');
        try {
            // A false result (no old database, or the new one already exists) counts as success
            // for this account.
            if (UpgradeUserData(v3Dir, v3Dir + QStringLiteral("quexa.db"), userDir + QStringLiteral("Data/QxNote.db"), userDir))
                AppLogFormat(LogLevel::Info, QStringLiteral("The V3 data of account \"%s\" has been converted."), userID);
        } catch (const std::exception& e) {
            allDone = false;
            logFailure(Format(QStringLiteral("Failed to convert the V3 data of account \"%s\". "), userID), e);
        } catch (...) {
            allDone = false;
            AppLogFormat(LogLevel::Error, QStringLiteral("Failed to convert the V3 data of account \"%s\"."), userID);
        }
    }
    return allDone;
}

bool TV3DatabaseUpgrader::UpgradeUserData(const QString& v3Dir, const QString& v3Database, const QString& newDatabase,
                                          const QString& userDir)
{
    // An existing new database means the account is already converted. A missing old database
    // means there is nothing to convert.
    if (!QFileInfo(v3Database).isFile() || QFileInfo::exists(newDatabase))
        return false;
    if (fUserDatabaseScript.isEmpty())
        LoadScripts();
    const QString dataFolder = withSlash(QFileInfo(newDatabase).absolutePath());
    if (!platform::MakePrivatePath(dataFolder))
        throw EWriteError(Format(QStringLiteral("Cannot create the folder \"%s\"."), dataFolder));
    // What an interrupted run left (the process ended on the way).
    for (const QString& stale : QDir(dataFolder).entryList({kWorkFolderPrefix + QStringLiteral("??????")},
                                                           QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden))
        QDir(dataFolder + stale).removeRecursively();

    // The note database is worked on as a copy: the fix-up writes to it and
    // SQLite may roll a journal back, and the previous version's files must
    // stay as they are. The work folder sits beside the new database, so the
    // finished database moves into place with one rename.
    const std::unique_ptr<QTemporaryDir> work = makeWorkFolder(dataFolder + kWorkFolderPrefix + QStringLiteral("XXXXXX"));
    // The copy lives in the work folder, so it is removed with the folder whether this function
    // returns or throws.
    const QString copy = copyDatabase(v3Database, work->path());
    // Lists every body file written, so a failure later in the conversion can remove them all.
    QStringList written;
    try {
        {
            TSQLite3Database v3;
            v3.Open(copy);
            // The fix-up runs before the notes are read and before the user script copies rows, so
            // the copy already has duplicates marked destroyed.
            CheckDatabaseUpdates(v3);
            ConvertNotes(v3, userDir, written);
            ConvertAttachments(v3, v3Dir, userDir, written);
            v3.Close();
        }
        const QString temp = work->filePath(QStringLiteral("QxNote.db"));
        {
            TSQLite3Database db;
            // The new database is created from the current user schema in the work folder. It is
            // then filled from the closed copy by the upgrade template.
            OpenOrCreateDatabase(db, temp, fUserDatabaseScript);
            TDatabaseScripts::ExecuteWithDatabasePath(db, fUpgradeUserScriptTemplate, copy);
            db.Close();
        }
        // rename(2) refuses nothing that exists; the check above and this
        // one keep an account's own database from being replaced.
        if (QFileInfo::exists(newDatabase) || !QFile::rename(temp, newDatabase))
            throw EWriteError(Format(QStringLiteral("Cannot move the converted database to \"%s\"."), newDatabase));
    } catch (...) {
        // Bodies without their database would keep the account from opening
        // (and be overwritten by the retry anyway).
        for (const QString& fileName : written)
            QFile::remove(fileName);
        // The failure goes on to upgradeAccounts, which clears allDone so the account is retried.
        throw;
    }
    return true;
}

void TV3DatabaseUpgrader::CheckDatabaseUpdates(TSQLite3Database& database)
{
    if (!database.IsOpen())
        throw EInvalidOperation(QStringLiteral("CheckDatabaseUpdates: no database connection."));
    try {
        QString version;
        {
            const auto statement = database.Prepare(QStringLiteral("SELECT DBVersion FROM Settings"));
            if (statement->Step() == SQLITE_ROW)
                version = statement->ColumnText(0);
        }
        // Only version "1.0" gets the fix-up. Any other value, or a missing Settings row, returns
        // at once.
        if (version != QLatin1String("1.0"))
            return;
        const QString fileName = database.FileName();
        database.Close();
        database.Open(fileName);
        // Live notes (and attachments) that share a remote identifier: every
        // one of them is marked destroyed, the next sync brings the server's
        // copy back.
        database.ExecuteChecked(QStringLiteral(
            "BEGIN;"
            "update notes set isdestroyed=1 where ifnull(remoteid,'')<>'' and ifnull(isdestroyed,0)=0 and remoteid in"
            " (select remoteid from notes where ifnull(remoteid,'')<>'' and ifnull(isdestroyed,0)=0"
            " group by remoteid having count(remoteid)>1);"
            "update attachments set isdestroyed=1 where ifnull(remoteid,'')<>'' and ifnull(isdestroyed,0)=0 and remoteid in"
            " (select remoteid from attachments where ifnull(remoteid,'')<>'' and ifnull(isdestroyed,0)=0"
            " group by remoteid having count(remoteid)>1);"
            "update settings set dbversion='1.1';"
            "COMMIT;"));
    } catch (const std::exception& e) {
        // The conversion goes on without the fix-up; a half-done one is rolled back.
        if (database.IsOpen() && !sqlite3_get_autocommit(database.Handle()))
            database.Execute(QStringLiteral("ROLLBACK;"));
        // The failure is logged and not rethrown, so the conversion goes on.
        logFailure(QStringLiteral("CheckDatabaseUpdates "), e);
    }
}

void TV3DatabaseUpgrader::ConvertNotes(TSQLite3Database& database, const QString& userDir, QStringList& written)
{
    const QString folder = userDir + QStringLiteral("Data/Notes/");
    TDataFolderSyncBatch batch;
    const auto statement = database.Prepare(QStringLiteral("SELECT ID, Content FROM Notes;"));
    int rc;
    while ((rc = statement->Step()) == SQLITE_ROW) {
        // One body file per note, named after its ID. Note 42 becomes Data/Notes/42.db.
        const QString fileName = folder + QString::number(statement->ColumnInt64(0)) + QStringLiteral(".db");
        try {
            const QString content = statement->ColumnText(1);
            TQxDataWriterStream writer(kDataTypeNoteContent, fileName);
            // The body is stored as UTF-16 code units, two bytes each, so a 5-character note
            // writes 10 bytes. An empty note still gets a committed file with no content.
            if (!content.isEmpty())
                writer.Write(content.utf16(), qint64(content.size()) * 2);
            writer.Commit();
            // Only files that were committed are listed for removal on failure.
            written << fileName;
        } catch (const std::exception& e) {
            // One note's body is lost, the others still come over.
            logFailure(Format(QStringLiteral("%s "), fileName), e);
        }
    }
    database.Check(rc, {SQLITE_DONE});
    batch.Flush();
}

void TV3DatabaseUpgrader::ConvertAttachments(TSQLite3Database& database, const QString& v3Dir, const QString& userDir,
                                             QStringList& written)
{
    const QString folder = userDir + QStringLiteral("Data/Files/");
    const QString filesFolder = v3Dir + QStringLiteral("Files");
    TDataFolderSyncBatch batch;
    const auto statement =
        database.Prepare(QStringLiteral("SELECT ID, LocalFileName FROM Attachments WHERE IsDataReady=1;"));
    int rc;
    while ((rc = statement->Step()) == SQLITE_ROW) {
        const qint64 id = statement->ColumnInt64(0);
        const QString localFileName = statement->ColumnText(1);
        const QString source = attachmentSource(filesFolder, localFileName);
        // A name that leads outside Files is logged and skipped. A file that is simply missing is
        // skipped without a log entry. Either way that attachment gets no body file.
        if (source.isEmpty()) {
            AppLogFormat(LogLevel::Error, QStringLiteral("V3 attachment %d names a file outside its folder: \"%s\"; skipped."),
                         id, localFileName);
            continue;
        }
        if (!QFileInfo(source).isFile())
            continue;
        const QString fileName = folder + QString::number(id) + QStringLiteral(".db");
        // Unlike a note body, a failed attachment write is not caught here, so it fails the whole
        // account and removes what was written.
        TQxDataWriterStream writer(kDataTypeAttachment, fileName);
        writer.LoadFromFile(source);
        writer.Commit();
        written << fileName;
    }
    database.Check(rc, {SQLITE_DONE});
    batch.Flush();
}

bool CheckV3DatabaseUpgrading(TUserStore& userStore, const TV3DatabaseUpgrader::TBackgroundRunner& runner,
                              const std::function<void()>& onSettingsConverted)
{
    // Convenience entry point. The runner may be empty, and then the upgrader uses its default.
    TV3DatabaseUpgrader upgrader(userStore);
    upgrader.SetBackgroundRunner(runner);
    upgrader.SetOnSettingsConverted(onSettingsConverted);
    return upgrader.Run();
}

} // namespace qx
