#pragma once

// The one-time take-over of the previous major version's data: its account
// list, its settings and, per account, its note database, note bodies and
// attachment files, rewritten into the current layout.
//
// The previous version's files are only read: the account list and every
// note database are copied into a private temporary folder and worked on
// there, so nothing of the old installation changes. Each account is
// converted on its own; one that fails leaves nothing half-made behind and is
// tried again at the next start, and the machine-wide "done" flag is set only
// once every account is converted.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <utility>
#include <vector>

namespace qx {

class TUserStore;
class TSQLite3Database;

// The previous version's folder: the session's data folder + "QxNote/" (the
// per-machine program folder without the version level).
QString GetV3DataFolder();

class TV3DatabaseUpgrader {
public:
    // Runs the account conversion off the main thread and returns once it
    // has ended, keeping the main thread's events going meanwhile. The start-up
    // fills it in with one that shows the blocking hint.
    using TBackgroundRunner = std::function<void(const std::function<void()>& work)>;

    // v3Folder: the previous version's folder (empty: GetV3DataFolder()).
    // usersKey: the account list's key (empty: GetV3UsersDatabaseKey()).
    explicit TV3DatabaseUpgrader(TUserStore& userStore, QString v3Folder = {}, QByteArray usersKey = {});

    void SetBackgroundRunner(TBackgroundRunner runner) { fRunner = std::move(runner); }
    // Called after the settings were converted (the start-up applies the
    // proxy choice).
    void SetOnSettingsConverted(std::function<void()> handler) { fOnSettingsConverted = std::move(handler); }

    // Does the whole upgrade unless it is done; answers whether it is done
    // now (UserData.CheckV3UpgradingDone). Never raises: failures are logged.
    bool Run();

    // --- the steps, public for tests ---
    void LoadScripts();
    // Reads the account list (decrypted in a private copy) and, while the
    // user store holds no account, takes its accounts and last sign-in over.
    void UpgradeUsers();
    // Settings.ini into the machine-wide settings, which are saved.
    void ConvertSettings(const QString& iniFileName);
    // Every account's data, through the background runner; whether every
    // account is converted (or had nothing to convert).
    bool UpgradeAllUserDataAsync();
    // The conversion of one account; raises when it failed (nothing of it is
    // left behind then). Answers false when there was nothing to do: no
    // previous note database, or the new one exists already.
    bool UpgradeUserData(const QString& v3Dir, const QString& v3Database, const QString& newDatabase,
                         const QString& userDir);
    // The duplicate fix-up of a note database at version "1.0"; failures are
    // logged and swallowed.
    static void CheckDatabaseUpdates(TSQLite3Database& database);

    // UserID -> previous data folder, in the account list's order.
    const std::vector<std::pair<QString, QString>>& V3UserDataPaths() const { return fV3UserDataPaths; }
    const QString& V3Folder() const { return fV3Folder; }

private:
    void ConvertNotes(TSQLite3Database& database, const QString& userDir, QStringList& written);
    void ConvertAttachments(TSQLite3Database& database, const QString& v3Dir, const QString& userDir,
                            QStringList& written);
    bool upgradeAccounts(const QString& dataPath);

    TUserStore& fUserStore;
    QString fV3Folder;
    QByteArray fUsersKey;
    std::vector<std::pair<QString, QString>> fV3UserDataPaths;
    QString fUpgradeSystemScriptTemplate;
    QString fUpgradeUserScriptTemplate;
    QString fUserDatabaseScript;
    TBackgroundRunner fRunner;
    std::function<void()> fOnSettingsConverted;
};

// Creates the upgrader on the user store and runs it; whether the upgrade is
// done.
bool CheckV3DatabaseUpgrading(TUserStore& userStore, const TV3DatabaseUpgrader::TBackgroundRunner& runner = {},
                              const std::function<void()>& onSettingsConverted = {});

} // namespace qx
