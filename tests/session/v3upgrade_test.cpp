/*
 * Tests the conversion of a previous version's installation into the current user store, data
 * folders and system settings. That installation is an encrypted account list, one SQLite note
 * database with a Files/ folder per account, and a Settings.ini in UTF-16 or UTF-8. Helpers build
 * the old layout on disk (writeUsers, writeV3Account) and fingerprint folders with MD5
 * (checksums), so tests can prove the upgrade never alters the old files. The fixture gives each
 * test a temporary System.db user store whose settings point DataPath at "data/". runUpgrade runs
 * a fresh TV3DatabaseUpgrader against "QxNote/", and openAccount signs a user in and loads that
 * user's note store. SystemSettings() and the current user are global, so tests reset them before
 * leaving.
 */
#include "session/v3databaseupgrader.h"

#include "core/databasescripts.h"
#include "core/datafilestoragebase.h"
#include "core/sqlite3wrap.h"
#include "model/currentuser.h"
#include "model/notestore.h"
#include "model/settings.h"
#include "model/systemdatabasekey.h"
#include "model/userstore.h"
#include "session/v3settingsini.h"
#include "testenv.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QStringEncoder>

#include <map>
#include <memory>

using namespace qx;

namespace {

// The previous version's schema of an account's note database, as far as
// the upgrade reads it.
const char kV3NotesSchema[] =
    "CREATE TABLE Settings(DBVersion TEXT);"
    "CREATE TABLE Categories(ID INTEGER PRIMARY KEY, SyncOperation INTEGER, RemoteID TEXT, RemoteVersion TEXT,"
    " ParentID INTEGER, Name TEXT, AccessLevel INTEGER, Type INTEGER, IsDeleted INTEGER);"
    "CREATE TABLE Notes(ID INTEGER PRIMARY KEY, SyncOperation INTEGER, RemoteID TEXT, RemoteVersion TEXT,"
    " CategoryID INTEGER, Name TEXT, Tags TEXT, Source TEXT, Password TEXT, PasswordHint TEXT, IsStarred INTEGER,"
    " IsEncrypted INTEGER, IsDeleted INTEGER, IsDestroyed INTEGER, ContentChanged INTEGER, Content TEXT,"
    " ContentText TEXT, ContentSize INTEGER, ContentTypes INTEGER, LastRemoteContentChecksum TEXT,"
    " HasLocalUrl INTEGER, CreatedTime INTEGER, UpdatedTime INTEGER);"
    "CREATE TABLE Attachments(ID INTEGER PRIMARY KEY, SyncOperation INTEGER, RemoteID TEXT, RemoteVersion TEXT,"
    " NoteID INTEGER, Name TEXT, Type INTEGER, Size INTEGER, Url TEXT, Checksum TEXT, LocalSource TEXT,"
    " IsDeleted INTEGER, IsDestroyed INTEGER, IsDataReady INTEGER, IsDataChanged INTEGER, CreatedTime INTEGER,"
    " UpdatedTime INTEGER, LocalFileName TEXT);";

// Runs a whole script in one call, which is how the several CREATE statements of kV3NotesSchema go
// in together.
void exec(TSQLite3Database& db, const QString& sql)
{
    db.ExecuteChecked(sql);
}

QString scalar(const QString& fileName, const QString& sql)
{
    TSQLite3Database db;
    db.Open(fileName);
    auto s = db.Prepare(sql);
    return s->Step() == SQLITE_ROW ? s->ColumnText(0) : QStringLiteral("<none>");
}

// Makes an SQL string literal by doubling inner quotes, e.g. O'Brien becomes 'O''Brien'. The
// folder name and the note body in the first test both hold quotes and depend on this.
QString quoted(const QString& text)
{
    return QLatin1Char('\'') + QString(text).replace(QLatin1Char('\''), QStringLiteral("''")) + QLatin1Char('\'');
}

// A small picture file (a real PNG header and some bytes that are not text).
QByteArray pictureBytes(int seed)
{
    // The signature's length is passed explicitly so its eight bytes are taken exactly, without a
    // search for a terminator.
    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    // Appends 3000 bytes whose pattern depends on seed, e.g. seed 1 gives 7, 38, 69, … so seeds 1
    // and 2 produce different files.
    for (int i = 0; i < 3000; ++i)
        png.append(char((i * 31 + seed * 7) & 0xFF));
    return png;
}

// One Notes row. A null remoteID is written as SQL NULL, while an empty content or name is written
// as ''.
struct V3Note {
    qint64 id;
    qint64 categoryID;
    QString name;
    QString content;
    QString remoteID;
};

// One Attachments row. dataReady goes to IsDataReady, and localFileName goes both to LocalFileName
// and to the file's name under Files/.
struct V3Attachment {
    qint64 id;
    qint64 noteID;
    QString name;
    QString localFileName;
    bool dataReady;
    QByteArray data; // written to Files/ under localFileName when not empty
};

// One account's folder of the previous version: "quexa.db" and "Files/".
void writeV3Account(const QString& folder, const std::vector<V3Note>& notes, const std::vector<V3Attachment>& attachments,
                    const QString& dbVersion = QStringLiteral("1.1"))
{
    // mkpath creates the account folder and its Files/ subfolder in one step.
    QDir().mkpath(folder + QStringLiteral("/Files"));
    TSQLite3Database db;
    db.Open(folder + QStringLiteral("/quexa.db"));
    exec(db, QString::fromLatin1(kV3NotesSchema));
    // DBVersion defaults to "1.1"; the duplicate-identifier test passes "1.0" to trigger that
    // repair.
    exec(db, QStringLiteral("INSERT INTO Settings VALUES(%1);").arg(quoted(dbVersion)));
    // Category 4 is a child of 3. Category 5 is top level (ParentID -1) with SyncOperation 1 and
    // no remote identifier or version.
    exec(db, QStringLiteral("INSERT INTO Categories VALUES(3, 0, 'c-3', 'v1', -1, '工作', 0, 0, 0);"
                            "INSERT INTO Categories VALUES(4, 0, 'c-4', 'v1', 3, '周报', 0, 0, 0);"
                            "INSERT INTO Categories VALUES(5, 1, NULL, NULL, -1, '分享', 1, 0, 0);"));
    // Columns in schema order. ContentText takes the first 300 characters, and ContentSize is
    // twice the character count (UTF-16 bytes), e.g. 20011 characters give 40022. The
    // multi-argument arg fills %4, %5 and %6 in one pass, and %7 is filled last.
    for (const V3Note& n : notes)
        exec(db, QStringLiteral("INSERT INTO Notes VALUES(%1, 0, %2, 'v', %3, %4, '', '', NULL, NULL, 0, 0, 0, 0, 0,"
                                " %5, %6, %7, 1, NULL, 1, 1000, 2000);")
                     .arg(n.id)
                     .arg(n.remoteID.isNull() ? QStringLiteral("NULL") : quoted(n.remoteID))
                     .arg(n.categoryID)
                     .arg(quoted(n.name), quoted(n.content), quoted(n.content.left(300)))
                     .arg(n.content.size() * 2));
    // The remote identifier reuses the row ID ("a-21"), Size is the byte count of data, and
    // Created/Updated are fixed at 1 and 2.
    for (const V3Attachment& a : attachments) {
        exec(db, QStringLiteral("INSERT INTO Attachments VALUES(%1, 0, 'a-%1', 'v', %2, %3, 1, %4, '', '', NULL, 0, 0,"
                                " %5, 0, 1, 2, %6);")
                     .arg(a.id)
                     .arg(a.noteID)
                     .arg(quoted(a.name))
                     .arg(a.data.size())
                     .arg(a.dataReady ? 1 : 0)
                     .arg(quoted(a.localFileName)));
        // The row is written either way. A file is made only for non-empty data whose name stays
        // inside Files/, so attachment 23 gets a file despite IsDataReady 0, while 24 gets none.
        if (!a.data.isEmpty() && !a.localFileName.contains(QLatin1String("..")))
            qxtest::writeFile(folder + QStringLiteral("/Files/") + a.localFileName, a.data);
    }
}

// Every file below a folder with the MD5 of its bytes.
std::map<QString, QByteArray> checksums(const QString& folder)
{
    // Keys are paths relative to folder, so two snapshots compare regardless of where the
    // temporary directory lies. In the ordered map, an added, removed or changed file all make the
    // maps unequal.
    std::map<QString, QByteArray> out;
    // Hidden and system files and every subfolder are included, so no file escapes the comparison.
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        out[QDir(folder).relativeFilePath(file)] = QCryptographicHash::hash(qxtest::readFile(file), QCryptographicHash::Md5).toHex();
    }
    return out;
}

QByteArray dataFileContent(const QString& fileName)
{
    // Reads the stored content back through the data-file reader; the tests check the header's
    // DataType separately through Header().
    TQxDataReaderStream reader(fileName);
    return reader.ReadAllContent();
}

QByteArray utf16(const QString& text)
{
    // Raw UTF-16 code units of text in the host's byte order with no byte-order mark, size()*2
    // bytes long.
    return QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
}

class V3UpgradeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Both paths keep a trailing slash so names can be appended directly, as in v3Folder +
        // "Users.db".
        v3Folder = dir.file(QStringLiteral("QxNote/"));
        dataPath = dir.file(QStringLiteral("data/"));
        // Only the old folder is created; the data folder is left for the upgrade to make.
        QDir().mkpath(v3Folder);
        // The store must exist first because the settings INI file is created through it.
        openUserStore();
        // Only the data folder is stored; everything else keeps its default
        // (no row), as on a machine where the client never ran.
        userStore->CreateSystemSettingsIniFile()->WriteString(QStringLiteral("UserData"), QStringLiteral("DataPath"), dataPath);
        SystemSettings().Load();
    }
    void TearDown() override
    {
        // The global current user is cleared before the store it came from is released.
        SetCurrentUser(nullptr);
        userStore.reset();
    }

    void openUserStore()
    {
        // The old store is released before a new one opens the same System.db.
        userStore.reset();
        userStore = std::make_unique<TUserStore>(dir.file(QStringLiteral("System.db")), QByteArray("system-key"));
        // Settings are replaced by a default object so later reads reflect only what was stored,
        // not values left in memory. The INI factory is saved and restored because the assignment
        // would drop it.
        const TIniFileFactory factory = SystemSettings().IniFileFactory();
        SystemSettings() = TSystemSettings();
        SystemSettings().SetIniFileFactory(factory);
        SystemSettings().Load();
    }

    // The encrypted account list: (ID, UserID, NickName, DataPath) rows.
    void writeUsers(const std::vector<std::tuple<int, QString, QString, QString>>& users, int lastLoginID)
    {
        // Opened with the default key the upgrader reads with, so the list converts unless a test
        // chooses another key.
        TSQLite3Database db;
        const QByteArray key(kDefaultV3UsersDatabaseKey);
        db.Open(v3Folder + QStringLiteral("Users.db"), key.constData(), key.size());
        exec(db, QStringLiteral("CREATE TABLE Users(ID INTEGER PRIMARY KEY, UserID TEXT, NickName TEXT, IsVip INTEGER,"
                                " TotalQuota INTEGER, UsedQuota INTEGER, DataPath TEXT);"
                                "CREATE TABLE Settings(LastLoginUserID INTEGER, LastLoginUserSID TEXT);"));
        for (const auto& [id, userID, nick, path] : users)
            exec(db, QStringLiteral("INSERT INTO Users VALUES(%1, %2, %3, 1, 1000, 10, %4);")
                         .arg(id)
                         .arg(quoted(userID), quoted(nick), quoted(path)));
        // The Settings row carries the last sign-in, which becomes LastLoginUserEntityID.
        exec(db, QStringLiteral("INSERT INTO Settings VALUES(%1, 'S-1-5-21');").arg(lastLoginID));
    }

    bool runUpgrade()
    {
        // A new upgrader per call, so runs share nothing except what is on disk and in the store.
        TV3DatabaseUpgrader upgrader(*userStore, v3Folder);
        return upgrader.Run();
    }

    // The account signed in and its note store loaded from what the upgrade wrote.
    std::unique_ptr<TNoteStore> openAccount(const QString& userID)
    {
        // A missing user is reported but does not abort here; returning nullptr lets the caller's
        // ASSERT stop the test.
        const TUserPtr user = userStore->FindUser(userID);
        EXPECT_TRUE(user) << userID.toStdString();
        if (!user)
            return nullptr;
        // LoadUserData takes no user, so the current user has to be set before the note store
        // loads.
        SetCurrentUser(user);
        auto store = std::make_unique<TNoteStore>();
        store->LoadUserData();
        return store;
    }

    qxtest::TempDir dir;
    QString v3Folder;
    QString dataPath;
    std::unique_ptr<TUserStore> userStore;
};

} // namespace

TEST_F(V3UpgradeTest, AccountsNotesAndAttachmentsComeOverAndABrokenAccountIsRetriedUntilItConverts)
{
    // Account 1 lives in a folder whose name holds a quote; account 2's note
    // database is broken; account 3 never had one.
    const QString goodFolder = dir.file(QStringLiteral("v3users/10001 O'Brien"));
    // Account 2's DataPath is stored with a trailing slash, unlike the other two.
    const QString brokenFolder = dir.file(QStringLiteral("v3users/10002"));
    const QString emptyFolder = dir.file(QStringLiteral("v3users/10003"));
    writeUsers({{1, QStringLiteral("10001"), QStringLiteral("小明"), goodFolder},
                {2, QStringLiteral("10002"), QStringLiteral("小红"), brokenFolder + QLatin1Char('/')},
                {3, QStringLiteral("10003"), QStringLiteral("小刚"), emptyFolder}},
               1);
    // The body references attachment 21 and holds both quote kinds, so conversion must keep it
    // byte for byte.
    const QString body = QStringLiteral("<p>本周完成了升级工作，附图：</p><img src=\"quexa://21\"><p>'引号' 和 \"双引号\"</p>");
    // 20011 characters in all, far beyond the 300-character ContentText and the 100-character
    // summary.
    const QString longBody = QStringLiteral("<div>") + QString(20000, QChar(0x6587)) + QStringLiteral("</div>");
    const QByteArray picture = pictureBytes(1);
    // Holds NUL and control bytes, so the attachment's data must be copied as binary.
    const QByteArray report = QByteArrayLiteral("quarterly report\r\n\x00\x01\x02 binary tail");
    // Note 12 has null content and no remote identifier, and note 13 sits in the local-only
    // category 5. The attachments cover a name with a space, a non-ASCII name, data not ready, and
    // a name that climbs out of Files/.
    writeV3Account(goodFolder,
                   {{11, 3, QStringLiteral("周报"), body, QStringLiteral("r-11")},
                    {12, 4, QStringLiteral("空白笔记"), QString(), QString()},
                    {13, 5, QStringLiteral("长笔记"), longBody, QStringLiteral("r-13")}},
                   {{21, 11, QStringLiteral("图片.png"), QStringLiteral("pic 21.png"), true, picture},
                    {22, 11, QStringLiteral("报告.bin"), QStringLiteral("报告.bin"), true, report},
                    {23, 13, QStringLiteral("未下载.txt"), QStringLiteral("later.txt"), false, QByteArray("not ready")},
                    {24, 13, QStringLiteral("外面.txt"), QStringLiteral("../outside.txt"), true, QByteArray()}});
    // A file beside "Files" that an attachment row points at: it is not
    // taken into the account.
    qxtest::writeFile(goodFolder + QStringLiteral("/outside.txt"), "private");
    // 8192 bytes of 'x' are not a readable SQLite database, so this account's conversion fails.
    QDir().mkpath(brokenFolder + QStringLiteral("/Files"));
    qxtest::writeFile(brokenFolder + QStringLiteral("/quexa.db"), QByteArray(8192, 'x'));
    QDir().mkpath(emptyFolder);
    // Settings.ini in UTF-16LE with its byte-order mark.
    QStringEncoder toUtf16(QStringConverter::Utf16LE, QStringConverter::Flag::WriteBom);
    qxtest::writeFile(v3Folder + QStringLiteral("Settings.ini"),
                      toUtf16(QStringLiteral("[HotKeys]\r\nSearch=Ctrl+Alt+F\r\n[MainForm]\r\nNavigationWidth=210\r\n")));

    // Snapshots taken before any run, to prove below that the old files are left alone.
    const auto before = checksums(dir.file(QStringLiteral("v3users")));
    const auto beforeMachine = checksums(v3Folder);

    // A single failed account makes the whole run report false.
    EXPECT_FALSE(runUpgrade()) << "one account did not convert";
    EXPECT_FALSE(SystemSettings().CheckV3UpgradingDone);
    // Reopening reads the flag back from storage instead of from memory.
    openUserStore();
    EXPECT_FALSE(SystemSettings().CheckV3UpgradingDone) << "the flag is not stored either";

    // The previous version's files are exactly as they were.
    EXPECT_EQ(checksums(dir.file(QStringLiteral("v3users"))), before);
    EXPECT_EQ(checksums(v3Folder), beforeMachine);

    // The accounts, the last sign-in and the settings came over.
    ASSERT_EQ(userStore->Users().Count(), 3);
    const TUserPtr first = userStore->FindUser(QStringLiteral("10001"));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->GetID(), 1);
    EXPECT_EQ(first->GetNickName(), QStringLiteral("小明"));
    EXPECT_TRUE(first->GetIsVip());
    EXPECT_EQ(first->GetTotalQuota(), 1000);
    EXPECT_EQ(SystemSettings().LastLoginUserEntityID, 1);
    EXPECT_EQ(SystemSettings().HotKeySearch, QStringLiteral("Ctrl+Alt+F"));
    // The old INI has no entry for this hotkey, so the default stays.
    EXPECT_EQ(SystemSettings().HotKeyNewNote, QStringLiteral("Win+N"));
    EXPECT_EQ(SystemSettings().NavigationWidth, 210);
    // A new account gets an identifier past the imported ones.
    EXPECT_EQ(userStore->CreateUser()->GetID(), 4);

    {
        const auto store = openAccount(QStringLiteral("10001"));
        ASSERT_TRUE(store);
        EXPECT_EQ(store->FindCategory(3)->GetName(), QStringLiteral("工作"));
        EXPECT_EQ(store->FindCategory(4)->GetName(), QStringLiteral("周报"));
        EXPECT_EQ(store->FindCategory(5)->GetName(), QStringLiteral("分享"));
        const TNotePtr note = store->FindNote(11);
        ASSERT_TRUE(note);
        EXPECT_EQ(note->GetName(), QStringLiteral("周报"));
        EXPECT_EQ(note->GetContent(), body);
        EXPECT_EQ(store->FindNote(12)->GetContent(), QString());
        EXPECT_EQ(store->FindNote(13)->GetContent(), longBody);
        // The old row's ContentText held 300 characters, but the summary is expected at 100.
        EXPECT_EQ(store->FindNote(13)->GetContentSummary().size(), 100);
        // The body files are of the note type, UTF-16LE without a mark.
        const QString bodyFile = store->GetNoteContentFileName(11);
        EXPECT_EQ(dataFileContent(bodyFile), utf16(body));
        {
            TQxDataReaderStream reader(bodyFile);
            EXPECT_EQ(reader.Header().DataType, kDataTypeNoteContent);
        }
        // All four rows come over, including the two whose data is not copied.
        EXPECT_EQ(store->Attachments().Count(), 4);
        EXPECT_EQ(store->FindAttachment(21)->GetName(), QStringLiteral("图片.png"));
        EXPECT_EQ(dataFileContent(store->GetAttachmentDataFileName(21)), picture);
        EXPECT_EQ(dataFileContent(store->GetAttachmentDataFileName(22)), report);
        {
            TQxDataReaderStream reader(store->GetAttachmentDataFileName(22));
            EXPECT_EQ(reader.Header().DataType, kDataTypeAttachment);
        }
        // A file named later.txt does exist under Files/, but the row's IsDataReady is 0, so
        // nothing is copied.
        EXPECT_FALSE(QFileInfo::exists(store->GetAttachmentDataFileName(23))) << "its data was never downloaded";
        // The row names "../outside.txt", which points at the file written beside Files/ above.
        EXPECT_FALSE(QFileInfo::exists(store->GetAttachmentDataFileName(24))) << "a name leading out of Files/";
    }
    // The broken account left nothing behind that would keep it from opening
    // (or from converting next time); the one without a database got nothing.
    const QString brokenData = dataPath + QStringLiteral("10002/Data/");
    EXPECT_FALSE(QFileInfo::exists(brokenData + QStringLiteral("QxNote.db")));
    EXPECT_TRUE(QDir(brokenData + QStringLiteral("Notes")).entryList(QDir::Files).isEmpty());
    // No subfolder may remain, such as the work folder a failed conversion leaves behind.
    EXPECT_EQ(QDir(brokenData).entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList{}) << "work folder removed";
    // Account 3 had no quexa.db, so no data folder is made for it.
    EXPECT_FALSE(QFileInfo::exists(dataPath + QStringLiteral("10003")));

    // The user changes a setting and works in the converted account before
    // the next start.
    SystemSettings().HotKeySearch = QStringLiteral("Ctrl+K");
    SystemSettings().Save();
    const QString firstDatabase = dataPath + QStringLiteral("10001/Data/QxNote.db");
    {
        // The converted database is edited in place; the edit surviving the next run proves
        // account 1 is not converted twice.
        TSQLite3Database db;
        db.Open(firstDatabase);
        exec(db, QStringLiteral("UPDATE Notes SET Name='改过' WHERE ID=11;"));
    }
    // Signed out so the next run starts without a current user.
    SetCurrentUser(nullptr);

    // The broken database is repaired; the next start converts that account
    // and only that one, and the upgrade is done.
    QFile::remove(brokenFolder + QStringLiteral("/quexa.db"));
    writeV3Account(brokenFolder, {{31, 3, QStringLiteral("修好了"), QStringLiteral("<p>终于</p>"), QStringLiteral("r-31")}},
                   {{41, 31, QStringLiteral("图.png"), QStringLiteral("p.png"), true, pictureBytes(2)}});
    // A fresh snapshot, since the repaired folder differs from the first one.
    const auto repaired = checksums(dir.file(QStringLiteral("v3users")));
    EXPECT_TRUE(runUpgrade());
    openUserStore();
    EXPECT_TRUE(SystemSettings().CheckV3UpgradingDone);
    EXPECT_EQ(SystemSettings().HotKeySearch, QStringLiteral("Ctrl+K")) << "settings are converted once only";
    EXPECT_EQ(scalar(firstDatabase, QStringLiteral("SELECT Name FROM Notes WHERE ID=11")), QStringLiteral("改过"));
    EXPECT_EQ(checksums(dir.file(QStringLiteral("v3users"))), repaired);
    {
        const auto store = openAccount(QStringLiteral("10002"));
        ASSERT_TRUE(store);
        EXPECT_EQ(store->FindNote(31)->GetContent(), QStringLiteral("<p>终于</p>"));
        EXPECT_EQ(dataFileContent(store->GetAttachmentDataFileName(41)), pictureBytes(2));
    }
    SetCurrentUser(nullptr);

    // Once done, nothing is done again, even with the old files still there.
    QFile::remove(firstDatabase);
    EXPECT_TRUE(runUpgrade());
    EXPECT_FALSE(QFileInfo::exists(firstDatabase));
}

TEST_F(V3UpgradeTest, AnAccountListThatCannotBeReadLeavesTheUpgradeUndoneAndExistingAccountsKeepTheirs)
{
    // No previous installation: done at once.
    EXPECT_TRUE(runUpgrade());
    EXPECT_TRUE(SystemSettings().CheckV3UpgradingDone);

    // The flag is cleared and saved so the next run is attempted again.
    SystemSettings().CheckV3UpgradingDone = false;
    SystemSettings().Save();
    // An account list under another key is refused as a whole.
    {
        TSQLite3Database db;
        // Encrypted with a different five-byte key, so the upgrader cannot read it.
        db.Open(v3Folder + QStringLiteral("Users.db"), "other", 5);
        exec(db, QStringLiteral("CREATE TABLE Users(UserID TEXT, DataPath TEXT);"));
    }
    EXPECT_FALSE(runUpgrade());
    EXPECT_FALSE(SystemSettings().CheckV3UpgradingDone);

    // With accounts in the store already, the previous ones are not imported,
    // but their notes are still converted.
    QFile::remove(v3Folder + QStringLiteral("Users.db"));
    const QString folder = dir.file(QStringLiteral("v3users/20001"));
    // An account identifier that cannot name a folder is passed over (and
    // does not hold the upgrade back for ever).
    writeUsers({{7, QStringLiteral("20001"), QStringLiteral("旧"), folder},
                {8, QStringLiteral("../20001"), QStringLiteral("坏"), folder}},
               7);
    writeV3Account(folder, {{11, 3, QStringLiteral("笔记"), QStringLiteral("<b>正文</b>"), QString()}}, {});
    // What a run that was cut off left in the account's folder.
    qxtest::writeFile(dataPath + QStringLiteral("20001/Data/upgrade-a1B2c3/QxNote.db"), "half");
    // Saving one user makes the store non-empty, which is what turns off the import of old
    // accounts.
    const TUserPtr existing = userStore->CreateUser();
    existing->SetUserID(QStringLiteral("someone"));
    userStore->SaveChanges();
    EXPECT_TRUE(runUpgrade());
    EXPECT_EQ(userStore->Users().Count(), 1);
    EXPECT_FALSE(userStore->FindUser(QStringLiteral("20001")));
    // The body file is named by the note ID, in the data folder named by the old user identifier.
    EXPECT_EQ(dataFileContent(dataPath + QStringLiteral("20001/Data/Notes/11.db")), utf16(QStringLiteral("<b>正文</b>")));
    EXPECT_EQ(scalar(dataPath + QStringLiteral("20001/Data/QxNote.db"), QStringLiteral("SELECT Name FROM Notes")),
              QStringLiteral("笔记"));
    // The leftover work folder is removed during the conversion.
    EXPECT_FALSE(QFileInfo::exists(dataPath + QStringLiteral("20001/Data/upgrade-a1B2c3")));
    // Nothing was made outside the data folder for the unusable identifier.
    QStringList folders = QDir(dir.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    folders.sort();
    EXPECT_EQ(folders, (QStringList{QStringLiteral("QxNote"), QStringLiteral("data"), QStringLiteral("v3users")}));
}

TEST(V3UsersDatabaseKey, DefaultUnlessTheProgramIniSetsOne)
{
    qxtest::TempDir dir;
    // With no program INI, the built-in default key is returned.
    EXPECT_EQ(GetV3UsersDatabaseKey(dir.path()), QByteArray("ZRWbaf.K7"));
    // An empty value counts as not set, so the default still applies.
    qxtest::writeFile(ProgramIniFileName(dir.path()), "[General]\nV3UsersDatabaseKey=\n");
    EXPECT_EQ(GetV3UsersDatabaseKey(dir.path()), QByteArray("ZRWbaf.K7"));
    qxtest::writeFile(ProgramIniFileName(dir.path()), "[General]\nV3UsersDatabaseKey=另一个\n");
    // A non-empty value is returned as its UTF-8 bytes.
    EXPECT_EQ(GetV3UsersDatabaseKey(dir.path()), QStringLiteral("另一个").toUtf8());
}

TEST(V3SettingsIni, BothEncodingsConvertWithTheirDefaults)
{
    // The text exercises a comment line, the lower-case "[hotkeys]" and "search", spaces around "
    // 0 ", a quoted value, and a password holding '='. Key and section lookup must be
    // case-insensitive, values must be trimmed and unquoted, and each line must split at its first
    // '='.
    const QString text = QStringLiteral(
        "; written by the previous version\r\n"
        "[General]\r\nAutoRun=0\r\nShowToolbarForm = 0 \r\n"
        "[hotkeys]\r\nShowQxNote=Ctrl+Alt+Q\r\nsearch=\"Ctrl+Shift+S\"\r\n"
        "[Proxy]\r\nKind=2\r\nType=1\r\nServer=代理.example\r\nPort=8080\r\nUserName=张三\r\nPassword=p=w\r\n"
        "[MainForm]\r\nLeft=10\r\nTop=20\r\nWidth=800\r\nHeight=600\r\nWindowState=2\r\nNoteListWidth=333\r\n"
        "MainFormFoldState=1\r\nNavigationTagFoldState=0\r\n");
    QStringEncoder utf16(QStringConverter::Utf16LE, QStringConverter::Flag::WriteBom);
    QStringEncoder utf8bom(QStringConverter::Utf8, QStringConverter::Flag::WriteBom);
    const struct {
        const char* name;
        QByteArray bytes;
    } encodings[] = {{"UTF-16LE", utf16(text)}, {"UTF-8 with mark", utf8bom(text)}, {"UTF-8", text.toUtf8()}};
    for (const auto& e : encodings) {
        SCOPED_TRACE(e.name);
        qxtest::TempDir dir;
        TUserStore store(dir.file(QStringLiteral("System.db")), QByteArray("k"));
        // Each pass starts from default settings bound to its own temporary store.
        SystemSettings() = TSystemSettings();
        SystemSettings().SetIniFileFactory([&store] { return store.CreateSystemSettingsIniFile(); });
        SystemSettings().Load();
        TV3DatabaseUpgrader upgrader(store, dir.path());
        qxtest::writeFile(dir.file(QStringLiteral("Settings.ini")), e.bytes);
        // Called directly, without Run, so only the INI conversion is under test.
        upgrader.ConvertSettings(dir.file(QStringLiteral("Settings.ini")));

        // A separate settings object loaded from storage shows the values were saved, not just set
        // in memory.
        TSystemSettings s;
        s.SetIniFileFactory(SystemSettings().IniFileFactory());
        s.Load();
        EXPECT_FALSE(s.AutoRun());
        EXPECT_FALSE(s.ShowToolbarForm);
        EXPECT_EQ(s.HotKeyShowQxNote, QStringLiteral("Ctrl+Alt+Q"));
        EXPECT_EQ(s.HotKeySearch, QStringLiteral("Ctrl+Shift+S"));
        EXPECT_EQ(s.HotKeyNewNote, QStringLiteral("Win+N"));
        EXPECT_EQ(s.HotKeyCaptureScreen, QStringLiteral("Win+C"));
        EXPECT_EQ(int(s.Proxy.ProxyKind), 2);
        EXPECT_EQ(int(s.Proxy.ProxyType), 1);
        EXPECT_EQ(s.Proxy.ProxyServer, QStringLiteral("代理.example"));
        EXPECT_EQ(s.Proxy.ProxyPort, QStringLiteral("8080"));
        EXPECT_EQ(s.Proxy.ProxyUserName, QStringLiteral("张三"));
        EXPECT_EQ(s.Proxy.ProxyPassword, QStringLiteral("p=w"));
        ASSERT_TRUE(s.MainFormInfo);
        // WindowState 2 is expected as wsMaximized.
        EXPECT_EQ(*s.MainFormInfo, (TFormInfo{10, 20, 800, 600, TWindowState::wsMaximized}));
        EXPECT_FALSE(s.ToolbarFormInfo) << "no section, no placement";
        EXPECT_EQ(s.NoteListWidth, 333);
        // Unlike the first test's file, this one has no NavigationWidth, so it stays 0.
        EXPECT_EQ(s.NavigationWidth, 0);
        EXPECT_EQ(s.MainFormFoldState, true);
        EXPECT_EQ(s.NavigationTagFoldState, false);
        // The factory captures this pass's store by reference, so it is cleared before that store
        // goes out of scope.
        SystemSettings().SetIniFileFactory(nullptr);
    }
}

TEST(V3SettingsIni, WritesAreRefused)
{
    // Built straight from bytes, with section "A" and key "b".
    TV3SettingsIniFile ini(QStringLiteral("Settings.ini"), QByteArray("[A]\nb=1\n"));
    // The lookup uses "a" and "B", so it matches regardless of case.
    EXPECT_EQ(ini.ReadString(QStringLiteral("a"), QStringLiteral("B"), QString()), QStringLiteral("1"));
    EXPECT_THROW(ini.WriteString(QStringLiteral("A"), QStringLiteral("b"), QStringLiteral("2")), ENotImplemented);
}

TEST(V3NoteDatabase, DuplicateRemoteIdentifiersAreMarkedDestroyedOnlyAtVersionOnePointZero)
{
    for (const char* version : {"1.0", "1.1"}) {
        SCOPED_TRACE(version);
        qxtest::TempDir dir;
        // Notes 1 and 2 share the remote identifier "dup"; note 3 is unique and note 4 has an
        // empty one.
        writeV3Account(dir.path(),
                       {{1, 3, "a", "x", "dup"}, {2, 3, "b", "y", "dup"}, {3, 3, "c", "z", "single"}, {4, 3, "d", "w", ""}},
                       {}, QString::fromLatin1(version));
        const QString file = dir.file(QStringLiteral("quexa.db"));
        {
            TSQLite3Database db;
            db.Open(file);
            // The static check runs directly on the opened old database.
            TV3DatabaseUpgrader::CheckDatabaseUpdates(db);
        }
        // Only 1.0 is repaired. There, both rows of the duplicate pair are marked destroyed and
        // DBVersion is raised to 1.1; at 1.1 nothing changes.
        const bool fixed = QLatin1String(version) == QLatin1String("1.0");
        EXPECT_EQ(scalar(file, QStringLiteral("SELECT group_concat(ID) FROM Notes WHERE IsDestroyed=1")),
                  fixed ? QStringLiteral("1,2") : QString());
        EXPECT_EQ(scalar(file, QStringLiteral("SELECT DBVersion FROM Settings")),
                  fixed ? QStringLiteral("1.1") : QString::fromLatin1(version));
    }
}

TEST(V3UpgradeScripts, TheDatabasePathIsBoundNotPastedIntoTheScript)
{
    qxtest::TempDir dir;
    // A name that would end the literal and run a statement of its own.
    const QString path = dir.file(QStringLiteral("v3'; DROP TABLE Users; --.db"));
    {
        TSQLite3Database v3;
        // A real old account list created at the odd path, holding one user "u5".
        v3.Open(path);
        exec(v3, QStringLiteral("CREATE TABLE Users(ID INTEGER PRIMARY KEY, UserID TEXT, NickName TEXT, IsVip INTEGER,"
                                " TotalQuota INTEGER, UsedQuota INTEGER, DataPath TEXT);"
                                "CREATE TABLE Settings(LastLoginUserID INTEGER, LastLoginUserSID TEXT);"
                                "INSERT INTO Users VALUES(5, 'u5', 'n', 0, 0, 0, '/x');"));
    }
    TUserStore store(dir.file(QStringLiteral("System.db")), QByteArray("k"));
    // Runs the upgrade script against the store's database with the path supplied to it.
    TDatabaseScripts::ExecuteWithDatabasePath(store.DB(), TDatabaseScripts::UpgradeV3SystemScript(), path);
    store.ReloadUsers();
    // The user came over, so the script opened the file at the full path.
    EXPECT_TRUE(store.FindUser(QStringLiteral("u5")));
    // Had the path been pasted in, the literal would end after "v3" and a file named v3 would be
    // created there.
    EXPECT_FALSE(QFileInfo::exists(dir.file(QStringLiteral("v3"))));
    // A script that places the placeholder bare is rejected with EArgumentException.
    EXPECT_THROW(TDatabaseScripts::ExecuteWithDatabasePath(store.DB(), QStringLiteral("ATTACH %DATABASE% AS v3;"), path),
                 EArgumentException);
    // Leaves the global settings with no INI factory once this test's store is gone.
    SystemSettings().SetIniFileFactory(nullptr);
}
