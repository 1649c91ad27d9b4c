/*
 * Tests the user model and the store that keeps users in a keyed System.db. The user tests cover
 * per-user paths, the fallback for the maximum file size, refusal of identifiers that cannot name
 * a folder, and the writing of style files. The store tests cover numbering, lookup, updates and
 * the remembered last user. The UserStoreTest fixture opens a store on a file in a temporary
 * folder and reloads SystemSettings from it, and open() repeats this to stand for a restart.
 * userRows reads the rows back through a separate database handle with the same key, to check what
 * reached the disk.
 */
#include "model/userstore.h"

#include "core/paths.h"
#include "core/sqlite3wrap.h"
#include "model/currentuser.h"
#include "model/settings.h"
#include "model/systemdatabasekey.h"
#include "testenv.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <memory>

using namespace qx;

namespace {

// Builds account data in which the quotas are fixed and only the identifier, VIP flag and maximum
// file size vary. The user name is built from the identifier, and GetUniqueName later returns it.
TAccountInfo account(const QString& userID, bool vip = false, std::int64_t maxFileSize = 0)
{
    TAccountInfo a;
    a.UserID = userID;
    a.UserName = userID + QStringLiteral("@example.org");
    a.NickName = QStringLiteral("昵称 ") + userID;
    a.IsVip = vip;
    a.TotalQuota = 1000;
    a.UsedQuota = 10;
    a.MaxFileSize = maxFileSize;
    return a;
}

// Every row of Users as "ID|UserID|AuthToken|MaxFileSize", read past the store.
QStringList userRows(const QString& fileName, const QByteArray& key = kDefaultSystemDatabaseKey)
{
    // Opened directly with the key rather than through TUserStore, so the check sees only what was
    // saved to the file.
    TSQLite3Database db;
    db.Open(fileName, key.constData(), static_cast<int>(key.size()));
    auto s = db.Prepare(QStringLiteral("SELECT ID, UserID, AuthToken, MaxFileSize FROM Users ORDER BY ID"));
    QStringList rows;
    // 100 is SQLite's result for "a row is available"; any other result, done or an error, ends
    // the loop.
    while (s->Step() == 100 /* SQLITE_ROW */)
        rows << QStringLiteral("%1|%2|%3|%4").arg(s->ColumnText(0), s->ColumnText(1), s->ColumnText(2), s->ColumnText(3));
    return rows;
}

class UserStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fileName = dir.file(QStringLiteral("V5/System.db"));
        // Settings are reached through a shared accessor, so each test resets them to defaults
        // before the store loads them.
        SystemSettings() = TSystemSettings();
        open();
    }
    void TearDown() override { store.reset(); }

    void open()
    {
        // The old store is released before the new one opens the same file, so two stores never
        // have it open at once.
        store.reset();
        store = std::make_unique<TUserStore>(fileName, QByteArray(kDefaultSystemDatabaseKey));
        // Loaded only once the store exists, because settings are read through the store's
        // database; loading without a store throws, as SettingsGoThroughTheStoresDatabase shows.
        SystemSettings().Load();
    }

    qxtest::TempDir dir;
    QString fileName;
    std::unique_ptr<TUserStore> store;
};

} // namespace

TEST(UserTest, MaxFileSizeFallsBackByAccountKind)
{
    struct Case {
        std::int64_t stored;
        bool vip;
        std::int64_t expected;
    } cases[] = {{0, true, 50}, {0, false, 25}, {100, true, 100}, {100, false, 100}, {-1, false, 25}};
    for (const Case& c : cases) {
        TUser u;
        u.SetMaxFileSize(c.stored);
        u.SetIsVip(c.vip);
        EXPECT_EQ(u.GetMaxFileSize(), c.expected) << c.stored << " " << c.vip;
    }
}

TEST(UserTest, PathsLieBelowTheDataFolder)
{
    SystemSettings().DataPath = QStringLiteral("/data/Quexa/");
    TUser u;
    u.SetUserID(QStringLiteral("u42"));
    // The data path is DataPath plus the user identifier and a slash; the other files lie in its
    // Data and Styles subfolders.
    EXPECT_EQ(u.GetDataPath(), QStringLiteral("/data/Quexa/u42/"));
    EXPECT_EQ(u.GetDataFile(), QStringLiteral("/data/Quexa/u42/Data/QxNote.db"));
    EXPECT_EQ(u.GetSearchFile(), QStringLiteral("/data/Quexa/u42/Data/QxSearch.db"));
    EXPECT_EQ(u.GetDefaultStyleFile(), QStringLiteral("/data/Quexa/u42/Styles/defaultStyle.css"));
    EXPECT_EQ(u.GetStickyNoteStyleFile(), QStringLiteral("/data/Quexa/u42/Styles/stickNoteStyle.css"));
}

TEST(UserTest, IdentifiersThatCannotNameAFolderAreRefused)
{
    SystemSettings().DataPath = QStringLiteral("/data/Quexa/");
    // These are refused: the empty name, "." and "..", anything holding a slash, a backslash or a
    // control character, and a 300-character name. For each one, the path getter throws
    // EInvalidUserID rather than building a path.
    const QString bad[] = {QString(), QStringLiteral("."), QStringLiteral(".."), QStringLiteral("../other"),
                           QStringLiteral("a/b"), QStringLiteral("a\\b"), QStringLiteral("a\nb"),
                           QString(300, QLatin1Char('x'))};
    for (const QString& id : bad) {
        EXPECT_FALSE(IsValidUserIDFolderName(id)) << id.toStdString();
        TUser u;
        u.SetUserID(id);
        EXPECT_THROW(u.GetDataPath(), EInvalidUserID) << id.toStdString();
    }
    // Digits, dotted names and non-Latin names are accepted.
    for (const QString& id : {QStringLiteral("12345"), QStringLiteral("user.name"), QStringLiteral("用户")})
        EXPECT_TRUE(IsValidUserIDFolderName(id)) << id.toStdString();
}

TEST(UserTest, StyleFilesAreWrittenWithTheirFolder)
{
    qxtest::TempDir dir;
    SystemSettings().DataPath = dir.path() + QLatin1Char('/');
    UserSettings().EditorFontName = QStringLiteral("宋体");
    UserSettings().EditorFontSize = 16;
    TUser u;
    u.SetUserID(QStringLiteral("u1"));
    // The Styles folder does not exist yet, so the refresh below must create it.
    ASSERT_FALSE(QDir(u.GetStylesPath()).exists());

    u.RefreshDefaultStyleFile();
    const QByteArray css = qxtest::readFile(u.GetDefaultStyleFile());
    // The file starts with a UTF-8 byte order mark, so the text is compared from byte 3 on.
    ASSERT_TRUE(css.startsWith("\xEF\xBB\xBF"));
    EXPECT_TRUE(QString::fromUtf8(css.mid(3)).contains(QStringLiteral("宋体")));
    // Every newline is part of a CRLF pair. Carriage returns are stripped from both sides before
    // comparing with the CSS the user builds in memory.
    EXPECT_EQ(css.count("\n"), css.count("\r\n"));
    EXPECT_EQ(QString::fromUtf8(css.mid(3)).remove(QLatin1Char('\r')),
              QString(u.GetDefaultStyleCss(false, false)).remove(QLatin1Char('\r')));

    // Present: left alone unless a refresh is asked for.
    qxtest::writeFile(u.GetStickyNoteStyleFile(), "old");
    // Without the refresh flag an existing file is kept as is; with the flag it is rewritten from
    // the sticky-note CSS.
    u.EnsureStickyNoteStyleFileCreated(false);
    EXPECT_EQ(qxtest::readFile(u.GetStickyNoteStyleFile()), QByteArray("old"));
    u.EnsureStickyNoteStyleFileCreated(true);
    EXPECT_EQ(QString::fromUtf8(qxtest::readFile(u.GetStickyNoteStyleFile()).mid(3)).remove(QLatin1Char('\r')),
              QString(u.GetDefaultStyleCss(false, true)).remove(QLatin1Char('\r')));
}

TEST_F(UserStoreTest, CreatesTheDatabaseAndNumbersUsersFromOne)
{
    EXPECT_TRUE(QFileInfo::exists(fileName));
    // The store hands out the numbers, starting at 1 in a new database.
    const TUserPtr a = store->CreateUser();
    const TUserPtr b = store->CreateUser();
    EXPECT_EQ(a->GetID(), 1);
    EXPECT_EQ(b->GetID(), 2);
    a->SetUserID(QStringLiteral("a"));
    b->SetUserID(QStringLiteral("b"));
    store->SaveChanges();
    // Written through the page codec with the system database key.
    EXPECT_FALSE(qxtest::readFile(fileName).startsWith("SQLite format 3"));

    open();
    EXPECT_EQ(store->Users().Count(), 2);
    // After reopening, numbering continues at 3 rather than starting over.
    EXPECT_EQ(store->CreateUser()->GetID(), 3);
}

TEST_F(UserStoreTest, FindUserIgnoresLetterCase)
{
    store->GetUser(account(QStringLiteral("AbC")), QStringLiteral("t"));
    store->SaveChanges();
    open();
    // Lookup ignores letter case but returns the identifier as it was stored; a longer identifier
    // is no match.
    const TUserPtr u = store->FindUser(QStringLiteral("aBc"));
    ASSERT_TRUE(u);
    EXPECT_EQ(u->GetUserID(), QStringLiteral("AbC"));
    EXPECT_FALSE(store->FindUser(QStringLiteral("abcd")));
}

TEST_F(UserStoreTest, GetUserUpdatesAnAccountSeenBefore)
{
    const TUserPtr first = store->GetUser(account(QStringLiteral("u1"), false, 0), QStringLiteral("token-1"));
    store->SaveChanges();
    EXPECT_EQ(userRows(fileName), QStringList{QStringLiteral("1|u1|token-1|0")});

    open();
    // The same account in other letter case reuses row 1. Its identifier, token, user name and
    // maximum file size take the new values, so SaveChanges reports changes.
    const TUserPtr again = store->GetUser(account(QStringLiteral("U1"), true, 100), QStringLiteral("token-2"));
    EXPECT_EQ(again->GetID(), 1);
    EXPECT_EQ(again->GetUniqueName(), QStringLiteral("U1@example.org"));
    EXPECT_EQ(again->GetMaxFileSize(), 100);
    EXPECT_GT(store->SaveChanges(), 0);
    EXPECT_EQ(userRows(fileName), QStringList{QStringLiteral("1|U1|token-2|100")});
}

TEST_F(UserStoreTest, GetUserRefusesAnIdentifierThatCannotNameAFolder)
{
    // The refusal comes before any user is added, so SaveChanges then returns -1 and the store
    // holds no user.
    EXPECT_THROW(store->GetUser(account(QStringLiteral("../../etc")), QStringLiteral("t")), EInvalidUserID);
    EXPECT_EQ(store->SaveChanges(), -1);
    EXPECT_EQ(store->Users().Count(), 0);
}

TEST_F(UserStoreTest, LastUserIsRememberedForThisLocalAccountOnly)
{
    TUserPtr found;
    // A fresh database has no remembered user.
    EXPECT_FALSE(store->TryGetLastLoginUser(found));

    const TUserPtr u = store->GetUser(account(QStringLiteral("u1")), QStringLiteral("t"));
    store->GetUser(account(QStringLiteral("u2")), QStringLiteral("t"));
    store->SaveChanges();
    // Remembering writes the user's entity ID and the current local account's SID into system
    // settings, which are stored in System.db.
    store->RememberLastUser(u);

    // Survives a restart: the settings went to System.db.
    open();
    ASSERT_TRUE(store->TryGetLastLoginUser(found));
    EXPECT_EQ(found->GetUserID(), QStringLiteral("u1"));

    // Remembered under another local account: nobody signs in here.
    SystemSettings().LastLoginUserSID = GetCurrentUserSid() + QStringLiteral("0");
    EXPECT_FALSE(store->TryGetLastLoginUser(found));
    EXPECT_FALSE(found);

    store->RememberLastUser(u);
    // Forgetting sets the stored entity ID to -1, and that also survives reopening.
    store->ForgetLastUser();
    open();
    EXPECT_FALSE(store->TryGetLastLoginUser(found));
    EXPECT_EQ(SystemSettings().LastLoginUserEntityID, -1);
}

TEST_F(UserStoreTest, SettingsGoThroughTheStoresDatabase)
{
    SystemSettings().LastUserName = QStringLiteral("张三");
    SystemSettings().Save();
    open();
    EXPECT_EQ(SystemSettings().LastUserName, QStringLiteral("张三"));
    store.reset();
    // With the store gone, settings have no database to read, so Load throws EInvalidOperation.
    EXPECT_THROW(SystemSettings().Load(), EInvalidOperation);
}

TEST(UserStoreDefaultTest, OpensSystemDbOfTheProgramFolder)
{
    {
        // Default construction opens the program's own System.db with the system key. The row is
        // counted after the store is destroyed, showing the save reached the file.
        TUserStore store;
        EXPECT_EQ(store.DB().FileName(), GetSystemDatabaseFile());
        store.CreateUser()->SetUserID(QStringLiteral("x"));
        store.SaveChanges();
    }
    EXPECT_EQ(userRows(GetSystemDatabaseFile(), GetSystemDatabaseKey()).size(), 1);
}

TEST(CurrentUserTest, SetAndCleared)
{
    // The current user starts null, holds the pointer it was given, and is cleared by setting
    // null.
    EXPECT_FALSE(CurrentUser());
    auto u = std::make_shared<TUser>();
    SetCurrentUser(u);
    EXPECT_EQ(CurrentUser(), u);
    SetCurrentUser(nullptr);
    EXPECT_FALSE(CurrentUser());
}

// A style file the disk cuts short must not replace the one in place: the
// editor would show notes with half a style sheet.
TEST(UserTest, AStyleFileTheDiskCutsShortLeavesTheOldOne)
{
    qxtest::TempDir dir;
    SystemSettings().DataPath = dir.path() + QLatin1Char('/');
    TUser u;
    u.SetUserID(QStringLiteral("u1"));
    u.RefreshDefaultStyleFile();
    const QByteArray before = qxtest::readFile(u.GetDefaultStyleFile());
    ASSERT_GT(before.size(), 100);
    qxtest::writeFile(u.GetDefaultStyleFile(), "old");
    {
        // While limit is in scope, writes past 100 bytes fail, and the style sheet is larger than
        // that, so the refresh must throw EWriteError.
        qxtest::FileSizeLimit limit(100);
        ASSERT_TRUE(limit.ok());
        EXPECT_THROW(u.RefreshDefaultStyleFile(), EWriteError);
    }
    // The old content remains, and the Styles folder holds only that one file, hidden files
    // included.
    EXPECT_EQ(qxtest::readFile(u.GetDefaultStyleFile()), QByteArray("old"));
    EXPECT_TRUE(QDir(u.GetStylesPath()).entryList(QDir::Files | QDir::Hidden).contains(QStringLiteral("defaultStyle.css")));
    EXPECT_EQ(QDir(u.GetStylesPath()).entryList(QDir::Files | QDir::Hidden).size(), 1) << "a temporary file was left";
}
