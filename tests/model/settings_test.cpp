// The settings store over real SQLite files: the ini interface over the
// Settings table, the two settings records, window placements, the autostart
// entry and the system database key setting.
#include "core/databasescripts.h"
#include "core/dbcommand.h"
#include "core/paths.h"
#include "core/sqlite3wrap.h"
#include "model/settings.h"
#include "model/sqliteini.h"
#include "model/systemdatabasekey.h"
#include "testenv.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <gtest/gtest.h>

#include <clocale>
#include <memory>
#include <stdexcept>

using namespace qx;

namespace {

// Fixture: each test gets a fresh System.db in a temporary folder, built with the system script,
// plus a connection over it that every ini made by ini() or factory() shares.
class SettingsStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The file path is kept because TSqliteIni takes both the file and the connection.
        file = dir.file(QStringLiteral("System.db"));
        OpenOrCreateDatabase(db, file, TDatabaseScripts::SystemScript());
        connection = CreateSqliteConnection(&db, file);
        // Remove the autostart entry so no test inherits one; the defaults test below expects Load
        // to write it anew.
        QFile::remove(AutoStartFileName());
    }
    void TearDown() override
    {
        // The connection was made from &db, so it is dropped before the database it points at is
        // closed.
        connection.reset();
        db.Close();
    }

    TIniFileFactory factory()
    {
        // The factory builds a new TSqliteIni on each call, all over the same file and connection,
        // so settings objects see what the fixture's own ini and raw() see.
        return [this]() -> std::unique_ptr<TSettingsIniFile> { return std::make_unique<TSqliteIni>(file, connection); };
    }
    std::unique_ptr<TSqliteIni> ini() { return std::make_unique<TSqliteIni>(file, connection); }

    // The stored text of a key, or "<none>" when there is no row.
    QString raw(const QString& key)
    {
        // Reads the Settings table directly, bypassing TSqliteIni, so tests check the exact stored
        // text.
        auto st = db.Prepare(QStringLiteral("SELECT Value FROM Settings WHERE Key=:Key"));
        st->BindUnicodeText(QStringLiteral(":Key"), key);
        // 100 is SQLITE_ROW; any other step result means the key has no row.
        if (st->Step() != 100)
            return QStringLiteral("<none>");
        // 5 is SQLITE_NULL, so a NULL value is told apart from an empty text.
        return st->ColumnType(0) == 5 ? QStringLiteral("<null>") : st->ColumnText(0);
    }
    void exec(const QString& sql) { db.Execute(sql); }

    qxtest::TempDir dir;
    QString file;
    TSQLite3Database db;
    IDBConnectionPtr connection;
};

// Autostart checks compare text, so the entry's bytes are read as UTF-8.
QString autoStartText()
{
    return QString::fromUtf8(qxtest::readFile(AutoStartFileName()));
}

// ---------------------------------------------------------------------------
// TSqliteIni

TEST_F(SettingsStoreTest, ReadStringGivesDefaultForMissingNullAndEmpty)
{
    // Rows are inserted by hand to cover a NULL value and an empty text, neither of which
    // WriteString is used to make.
    exec(QStringLiteral("INSERT INTO Settings VALUES('A.Null', NULL);"
                        "INSERT INTO Settings VALUES('A.Empty', '');"
                        "INSERT INTO Settings VALUES('A.Text', 'x y');"));
    auto i = ini();
    // A missing row, a NULL and an empty text all give the default; only a non-empty text is
    // returned.
    EXPECT_EQ(i->ReadString("A", "Missing", "d"), "d");
    EXPECT_EQ(i->ReadString("A", "Null", "d"), "d");
    EXPECT_EQ(i->ReadString("A", "Empty", "d"), "d");
    EXPECT_EQ(i->ReadString("A", "Text", "d"), "x y");

    // WriteString overwrites an existing row and inserts a new one, keyed as Section.Key; a
    // non-Latin text round-trips unchanged.
    i->WriteString("A", "Text", "中文");
    i->WriteString("B", "New", "v");
    EXPECT_EQ(raw("A.Text"), "中文");
    EXPECT_EQ(raw("B.New"), "v");
    EXPECT_EQ(i->ReadString("A", "Text", "d"), "中文");
}

TEST_F(SettingsStoreTest, SectionsListAndEraseOnlyTheirOwnKeys)
{
    // Neighbouring sections test matching: a longer name sharing the prefix, and names that differ
    // from "Tool_Form" only where '_' would be a LIKE wildcard.
    exec(QStringLiteral("INSERT INTO Settings VALUES('Tool.Left', '1');"
                        "INSERT INTO Settings VALUES('Tool.Top', '2');"
                        "INSERT INTO Settings VALUES('ToolbarForm.Left', '3');"
                        "INSERT INTO Settings VALUES('ToolXForm.Left', '4');"
                        "INSERT INTO Settings VALUES('Tool_Form.Left', '5');"));
    auto i = ini();
    // ReadSection adds to the list rather than replacing it, so "kept" stays.
    QStringList names{QStringLiteral("kept")};
    i->ReadSection("Tool", names);
    names.sort();
    // "Tool" lists only keys after "Tool." itself, not those of ToolbarForm or ToolXForm.
    EXPECT_EQ(names, (QStringList{"Left", "Top", "kept"}));

    names.clear();
    // '_' is matched literally: ToolXForm.Left is not listed under Tool_Form.
    i->ReadSection("Tool_Form", names);
    EXPECT_EQ(names, QStringList{"Left"});
    EXPECT_TRUE(i->SectionExists("Tool"));
    EXPECT_FALSE(i->SectionExists("Nothing"));
    EXPECT_TRUE(i->ValueExists("Tool", "Top"));
    EXPECT_FALSE(i->ValueExists("Tool", "Width"));

    // Erasing Tool_Form must leave ToolXForm alone, and erasing Tool must leave ToolbarForm alone.
    i->EraseSection("Tool_Form");
    EXPECT_EQ(raw("ToolXForm.Left"), "4");
    EXPECT_EQ(raw("Tool_Form.Left"), "<none>");
    i->EraseSection("Tool");
    EXPECT_EQ(raw("Tool.Left"), "<none>");
    EXPECT_EQ(raw("Tool.Top"), "<none>");
    EXPECT_EQ(raw("ToolbarForm.Left"), "3");
}

TEST_F(SettingsStoreTest, UnofferedOperationsRaiseWithTheirNames)
{
    auto i = ini();
    QStringList l;
    // Each unsupported call must raise ENotImplemented whose message is the method's name; FAIL()
    // catches a call that returns normally.
    try {
        i->ReadSections(l);
        FAIL();
    } catch (const ENotImplemented& e) {
        EXPECT_EQ(e.message(), "ReadSections");
    }
    try {
        i->ReadSectionValues("A", l);
        FAIL();
    } catch (const ENotImplemented& e) {
        EXPECT_EQ(e.message(), "ReadSectionValues");
    }
    try {
        i->DeleteKey("A", "B");
        FAIL();
    } catch (const ENotImplemented& e) {
        EXPECT_EQ(e.message(), "DeleteKey");
    }
}

TEST_F(SettingsStoreTest, OtherTableAndColumns)
{
    exec(QStringLiteral("CREATE TABLE Prefs(Name TEXT PRIMARY KEY, Data TEXT);"));
    // The table, key column and value column can be named; reads, writes and section lists then
    // use Prefs instead of Settings.
    TSqliteIni i(file, connection, "Prefs", "Name", "Data");
    i.WriteString("S", "K", "v");
    EXPECT_EQ(i.ReadString("S", "K", "d"), "v");
    QStringList names;
    i.ReadSection("S", names);
    EXPECT_EQ(names, QStringList{"K"});
    // The value went only to Prefs, so Settings has no S.K row.
    EXPECT_EQ(raw("S.K"), "<none>");

    // A read that SQLite cannot answer raises rather than pass for a missing value.
    TSqliteIni missing(file, connection, "NoSuchTable", "Key", "Value");
    EXPECT_THROW(missing.ReadString("S", "K", "d"), ESQLite3Error);
    EXPECT_THROW(missing.WriteString("S", "K", "v"), ESQLite3Error);
}

TEST_F(SettingsStoreTest, TypedValuesAreLocaleIndependentTexts)
{
    // Each stored text is read both as an integer with default 7 and as a bool with default true.
    struct Case {
        const char* stored;
        int asInteger; // default 7
        bool asBool;   // default true
    };
    // "0x10" reads as 16, so hex is accepted; texts that are not whole numbers, and "99999999999",
    // which exceeds int, give the default 7; "0" is the only false.
    const Case cases[] = {
        {"0", 0, false}, {"1", 1, true}, {"2", 2, true}, {"-1", -1, true}, {"0x10", 16, true},
        {"abc", 7, true}, {"1.5", 7, true}, {"99999999999", 7, true}, {"true", 7, true},
    };
    auto i = ini();
    for (const Case& c : cases) {
        i->WriteString("T", "V", QString::fromLatin1(c.stored));
        // Streaming the stored text names the failing case in the message.
        EXPECT_EQ(i->ReadInteger("T", "V", 7), c.asInteger) << c.stored;
        EXPECT_EQ(i->ReadBool("T", "V", true), c.asBool) << c.stored;
    }
    i->WriteBool("T", "B1", true);
    i->WriteBool("T", "B0", false);
    i->WriteInteger("T", "I", -1234567);
    // 9007199254740993 is 2^53+1, which a double cannot hold exactly, so the round trip shows the
    // value is not passed through floating point.
    i->WriteInt64("T", "L", 9007199254740993LL);
    // Booleans are stored as "1" and "0", and integers as plain decimal text.
    EXPECT_EQ(raw("T.B1"), "1");
    EXPECT_EQ(raw("T.B0"), "0");
    EXPECT_EQ(raw("T.I"), "-1234567");
    EXPECT_EQ(raw("T.L"), "9007199254740993");
    EXPECT_EQ(i->ReadInt64("T", "L", -1), 9007199254740993LL);
}

TEST_F(SettingsStoreTest, UpdateCommitsOrRollsBackWithTheException)
{
    {
        auto i = ini();
        // The scope opens an update on the ini; Commit keeps the writes made inside it.
        TSettingsUpdateScope update(*i);
        i->WriteString("U", "A", "1");
        update.Commit();
    }
    EXPECT_EQ(raw("U.A"), "1");
    // A scope left without its commit (an early return) keeps nothing.
    {
        auto i = ini();
        TSettingsUpdateScope update(*i);
        // No Commit: leaving the scope rolls the write back, and no transaction stays open on the
        // shared database.
        i->WriteString("U", "A", "left");
    }
    EXPECT_EQ(raw("U.A"), "1");
    EXPECT_FALSE(db.TransactionOpen());

    try {
        auto i = ini();
        // An exception unwinding the scope rolls back both writes; neither "2" reaches the table.
        TSettingsUpdateScope update(*i);
        i->WriteString("U", "A", "2");
        i->WriteString("U", "B", "2");
        throw std::runtime_error("stop");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(raw("U.A"), "1");
    EXPECT_EQ(raw("U.B"), "<none>");
    EXPECT_FALSE(db.TransactionOpen());

    // An update that was never ended leaves nothing behind.
    {
        auto i = ini();
        // BeginUpdate without a matching end: destroying the ini discards the write and closes the
        // transaction.
        i->BeginUpdate();
        i->WriteString("U", "C", "3");
    }
    EXPECT_EQ(raw("U.C"), "<none>");
    EXPECT_FALSE(db.TransactionOpen());
}

// ---------------------------------------------------------------------------
// Window placements

TEST_F(SettingsStoreTest, FormInfoReadWriteAndErase)
{
    auto i = ini();
    std::optional<TFormInfo> info;
    // A section with no rows leaves the optional empty.
    ReadFormInfo(*i, "ToolbarForm", info);
    EXPECT_FALSE(info.has_value());

    // Negative coordinates are kept; wsMaximized is stored as "2".
    WriteFormInfo(*i, "ToolbarForm", TFormInfo{10, -20, 300, 400, TWindowState::wsMaximized});
    EXPECT_EQ(raw("ToolbarForm.Top"), "-20");
    EXPECT_EQ(raw("ToolbarForm.WindowState"), "2");
    ReadFormInfo(*i, "ToolbarForm", info);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(*info, (TFormInfo{10, -20, 300, 400, TWindowState::wsMaximized}));

    // A section with some of the names: the others read 0.
    exec(QStringLiteral("INSERT INTO Settings VALUES('Other.Width', '50');"
                        "INSERT INTO Settings VALUES('Other.WindowState', '7');"));
    std::optional<TFormInfo> other;
    ReadFormInfo(*i, "Other", other);
    // A partial section still yields a placement: absent names read 0, and the out-of-range state
    // '7' reads as wsNormal.
    EXPECT_EQ(other, (TFormInfo{0, 0, 50, 0, TWindowState::wsNormal}));

    exec(QStringLiteral("INSERT INTO Settings VALUES('ToolbarForm.Extra', 'x');"));
    // Writing no placement erases the whole section, including keys that are not placement names,
    // such as Extra.
    WriteFormInfo(*i, "ToolbarForm", std::nullopt);
    QStringList names;
    i->ReadSection("ToolbarForm", names);
    EXPECT_TRUE(names.isEmpty());
}

TEST(FormInfo, GetFormInfoTakesRestoredRectWhenMaximized)
{
    const QRect current(0, 0, 1920, 1080);
    const QRect restored(100, 50, 800, 600);
    // When maximized, the stored rect is the restored one, not the current full-screen rect;
    // otherwise the first rect is taken as it is.
    EXPECT_EQ(GetFormInfo(current, restored, true), (TFormInfo{100, 50, 800, 600, TWindowState::wsMaximized}));
    EXPECT_EQ(GetFormInfo(restored, current, false), (TFormInfo{100, 50, 800, 600, TWindowState::wsNormal}));
}

// ---------------------------------------------------------------------------
// Machine-wide settings

TEST_F(SettingsStoreTest, SystemSettingsDefaultsOnAFreshDatabase)
{
    // Load on an empty Settings table gives every default checked below.
    TSystemSettings s;
    s.SetIniFileFactory(factory());
    s.Load();
    EXPECT_EQ(s.LastLoginUserEntityID, -1);
    EXPECT_TRUE(s.LastLoginUserSID.isEmpty());
    EXPECT_EQ(s.DataPath, GetDefaultDataPath());
    EXPECT_TRUE(s.DataPath.endsWith(QStringLiteral("/Quexa/"))) << s.DataPath.toStdString();
    EXPECT_FALSE(s.CheckV3UpgradingDone);
    EXPECT_TRUE(s.AutoRun());
    EXPECT_TRUE(s.ShowToolbarForm);
    EXPECT_TRUE(s.CheckAutoLogin);
    EXPECT_EQ(s.HotKeyShowQxNote, "Ctrl+Shift+F11");
    EXPECT_EQ(s.HotKeyNewNote, "Win+N");
    EXPECT_EQ(s.HotKeyCaptureScreen, "Win+C");
    EXPECT_EQ(s.HotKeySearch, "Win+S");
    EXPECT_EQ(s.Proxy, TProxySettings{});
    EXPECT_EQ(s.Proxy.ProxyKind, TProxyKind::proxyIE);
    EXPECT_FALSE(s.MainFormInfo.has_value());
    EXPECT_FALSE(s.ToolbarFormInfo.has_value());
    EXPECT_EQ(s.MainFormFoldState, std::optional<bool>(false));
    EXPECT_EQ(s.NavigationTagFoldState, std::optional<bool>(true));
    EXPECT_EQ(s.Theme, "Blue");
    EXPECT_EQ(s.MainDisplayMode, 0);

    // AutoRun True wrote the autostart entry: the quoted program path and /tray.
    const QString text = autoStartText();
    // The Exec line holds the quoted program path followed by /tray.
    EXPECT_TRUE(text.contains(QStringLiteral("Exec=\"") + QCoreApplication::applicationFilePath() + QStringLiteral("\" /tray\n")))
        << text.toStdString();
}

// The notes that did not finish loading are written at once (the program
// may be ended while a page is busy) and read back at the next start.
TEST_F(SettingsStoreTest, UnfinishedNotesAreWrittenAtOnceAndReadBack)
{
    TSystemSettings s;
    s.SetIniFileFactory(factory());
    // Each call writes at once, without Save; setting 7 twice is harmless, and an ID above 32 bits
    // is kept.
    s.SetUnfinishedNote(7, true);
    s.SetUnfinishedNote(9000000000LL, true);
    s.SetUnfinishedNote(7, true);
    // A second object loads what the first wrote, as at the next start.
    TSystemSettings next;
    next.SetIniFileFactory(factory());
    next.Load();
    EXPECT_TRUE(next.IsUnfinishedNote(7));
    EXPECT_TRUE(next.IsUnfinishedNote(9000000000LL));
    EXPECT_FALSE(next.IsUnfinishedNote(8));
    // Clearing 7 is also written at once, and the other ID survives it.
    next.SetUnfinishedNote(7, false);
    TSystemSettings after;
    after.SetIniFileFactory(factory());
    after.Load();
    EXPECT_FALSE(after.IsUnfinishedNote(7));
    EXPECT_TRUE(after.IsUnfinishedNote(9000000000LL));
}

TEST_F(SettingsStoreTest, SystemSettingsRoundTripUnderAGermanLocale)
{
    std::setlocale(LC_ALL, "de_DE.UTF-8"); // may be missing; QLocale below is enough
    const QLocale previous;
    // German formatting uses a dot to group thousands and a comma for decimals; the raw checks
    // below show integers still stored as plain "1234567".
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));

    TSystemSettings s;
    s.SetIniFileFactory(factory());
    // AutoRun is set through its setter, which also touches the autostart entry, unlike the plain
    // fields.
    s.SetAutoRun(false);
    s.LastLoginUserEntityID = 42;
    s.LastLoginUserSID = "S-1-5-21-1";
    s.TempDeletedUserSID = "S-1-5-21-2";
    s.DataPath = "/data/notes/";
    s.LastUserName = "张三";
    s.CustomDataPath = "/custom";
    s.CheckV3UpgradingDone = true;
    s.ShowToolbarForm = false;
    s.CheckAutoLogin = false;
    s.HotKeyShowQxNote = "Ctrl+1";
    s.HotKeyNewNote = "Ctrl+2";
    s.HotKeyCaptureScreen = "Ctrl+3";
    s.HotKeySearch = "Ctrl+4";
    // The password holds a space, to check that the text is stored as given.
    s.Proxy = TProxySettings{TProxyKind::proxyCustom, TProxyType::proxySocks5, "proxy.local", "1080", "u", "p w"};
    s.MainFormInfo = TFormInfo{-8, -8, 1936, 1056, TWindowState::wsMaximized};
    s.ToolbarFormInfo = TFormInfo{1200, 0, 64, 300, TWindowState::wsNormal};
    s.NavigationWidth = 1234567;
    s.NoteListWidth = 321;
    s.MainFormFoldState = true;
    s.NavigationTagFoldState = false;
    s.MainGroupType = 2;
    s.MainDisplayMode = 1;
    s.MainSortType = 3;
    s.MainSortDirection = 1;
    s.Theme = "Green";
    s.LastCategory = "c1";
    s.LastNote = "n1";
    // Everything is written by one Save, then checked raw and by a fresh Load.
    s.Save();

    EXPECT_EQ(raw("General.AutoRun"), "0");
    EXPECT_EQ(raw("General.CheckAutoLogin"), "0");
    EXPECT_EQ(raw("UserData.CheckV3UpgradingDone"), "1");
    EXPECT_EQ(raw("MainForm.NavigationWidth"), "1234567");
    EXPECT_EQ(raw("MainForm.Left"), "-8");
    EXPECT_EQ(raw("Proxy.Kind"), "2");
    EXPECT_EQ(raw("Proxy.Type"), "4");
    // MainSortDirection is stored under the key MainSortTo, not under its field name.
    EXPECT_EQ(raw("MainForm.MainSortTo"), "1");

    TSystemSettings t;
    t.SetIniFileFactory(factory());
    t.Load();
    // The locale is restored right after Load, since only Save and Load need to run under it.
    QLocale::setDefault(previous);
    std::setlocale(LC_ALL, "C");

    EXPECT_FALSE(t.AutoRun());
    EXPECT_EQ(t.LastLoginUserEntityID, 42);
    EXPECT_EQ(t.LastLoginUserSID, s.LastLoginUserSID);
    EXPECT_EQ(t.TempDeletedUserSID, s.TempDeletedUserSID);
    EXPECT_EQ(t.DataPath, s.DataPath);
    EXPECT_EQ(t.LastUserName, s.LastUserName);
    EXPECT_EQ(t.CustomDataPath, s.CustomDataPath);
    EXPECT_EQ(t.CheckV3UpgradingDone, true);
    EXPECT_EQ(t.ShowToolbarForm, false);
    EXPECT_EQ(t.CheckAutoLogin, false);
    EXPECT_EQ(t.HotKeyShowQxNote, s.HotKeyShowQxNote);
    EXPECT_EQ(t.HotKeyNewNote, s.HotKeyNewNote);
    EXPECT_EQ(t.HotKeyCaptureScreen, s.HotKeyCaptureScreen);
    EXPECT_EQ(t.HotKeySearch, s.HotKeySearch);
    EXPECT_EQ(t.Proxy, s.Proxy);
    EXPECT_EQ(t.MainFormInfo, s.MainFormInfo);
    EXPECT_EQ(t.ToolbarFormInfo, s.ToolbarFormInfo);
    EXPECT_EQ(t.NavigationWidth, s.NavigationWidth);
    EXPECT_EQ(t.NoteListWidth, s.NoteListWidth);
    EXPECT_EQ(t.MainFormFoldState, s.MainFormFoldState);
    EXPECT_EQ(t.NavigationTagFoldState, s.NavigationTagFoldState);
    EXPECT_EQ(t.MainGroupType, s.MainGroupType);
    EXPECT_EQ(t.MainDisplayMode, s.MainDisplayMode);
    EXPECT_EQ(t.MainSortType, s.MainSortType);
    EXPECT_EQ(t.MainSortDirection, s.MainSortDirection);
    EXPECT_EQ(t.Theme, s.Theme);
    EXPECT_EQ(t.LastCategory, s.LastCategory);
    EXPECT_EQ(t.LastNote, s.LastNote);
}

TEST_F(SettingsStoreTest, SystemSettingsOddStoredValues)
{
    // Odd rows: an empty theme, a data path without a trailing slash, a non-numeric ID and an
    // out-of-range proxy kind.
    exec(QStringLiteral("INSERT INTO Settings VALUES('MainForm.Theme', '');"
                        "INSERT INTO Settings VALUES('UserData.DataPath', '/somewhere');"
                        "INSERT INTO Settings VALUES('LastLogin.UserEntityID', 'x');"
                        "INSERT INTO Settings VALUES('Proxy.Kind', '9');"));
    TSystemSettings s;
    s.SetIniFileFactory(factory());
    s.Load();
    // Each odd value reads back repaired: the default theme, a path with "/" added, ID -1 and
    // proxyIE.
    EXPECT_EQ(s.Theme, "Blue");
    EXPECT_EQ(s.DataPath, "/somewhere/");
    EXPECT_EQ(s.LastLoginUserEntityID, -1);
    EXPECT_EQ(s.Proxy.ProxyKind, TProxyKind::proxyIE);
}

TEST_F(SettingsStoreTest, SavingWithoutPlacementsKeepsTheOtherMainFormValues)
{
    TSystemSettings s;
    s.SetIniFileFactory(factory());
    s.Load();
    s.NavigationWidth = 250;
    s.ToolbarFormInfo = TFormInfo{1, 2, 3, 4, TWindowState::wsNormal};
    s.Save();
    // The second Save, with no toolbar placement, erases the ToolbarForm section but must not
    // touch NavigationWidth in MainForm.
    s.ToolbarFormInfo.reset();
    s.Save();

    TSystemSettings t;
    t.SetIniFileFactory(factory());
    t.Load();
    EXPECT_EQ(t.NavigationWidth, 250);
    // MainFormInfo stays absent although the MainForm section holds NavigationWidth.
    EXPECT_FALSE(t.MainFormInfo.has_value());
    EXPECT_FALSE(t.ToolbarFormInfo.has_value());
    EXPECT_EQ(raw("ToolbarForm.Left"), "<none>");
}

TEST_F(SettingsStoreTest, FailedSaveLeavesTheTableAsItWas)
{
    TSystemSettings s;
    s.SetIniFileFactory(factory());
    s.Load();
    // The first Save stores the defaults, so later changes differ from what is stored.
    s.Save();
    // The trigger aborts only the insert of MainForm.LastNote, so the save fails partway after
    // other rows were written.
    exec(QStringLiteral("CREATE TRIGGER Refuse BEFORE INSERT ON Settings WHEN NEW.Key = 'MainForm.LastNote' "
                        "BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
    s.HotKeySearch = "Ctrl+F";
    s.NavigationWidth = 99;
    // The refused row must be one the save writes: only changed values are.
    s.LastNote = "7";
    EXPECT_THROW(s.Save(), ESQLite3Error);
    EXPECT_EQ(raw("HotKeys.Search"), "Win+S");
    // "0" is what the first Save wrote; the changed HotKeys.Search and NavigationWidth were rolled
    // back with the failed row.
    EXPECT_EQ(raw("MainForm.NavigationWidth"), "0");
    EXPECT_FALSE(db.TransactionOpen());
}

TEST_F(SettingsStoreTest, LoadAndSaveNeedAFactory)
{
    TSystemSettings s;
    // Without an ini factory, Load and Save raise EInvalidOperation instead of touching storage.
    EXPECT_THROW(s.Load(), EInvalidOperation);
    TUserSettings u;
    EXPECT_THROW(u.Save(), EInvalidOperation);
}

// ---------------------------------------------------------------------------
// Autostart

TEST(AutoStart, WrittenRemovedAndKeptWhenItNamesTheProgram)
{
    // The entry lives under XDG_CONFIG_HOME as autostart/qxnote.desktop.
    EXPECT_EQ(AutoStartFileName(), qgetenv("XDG_CONFIG_HOME") + QStringLiteral("/autostart/qxnote.desktop"));
    QFile::remove(AutoStartFileName());
    TSystemSettings s;
    s.SetAutoRun(true);
    const QString program = QCoreApplication::applicationFilePath();
    EXPECT_TRUE(autoStartText().contains(QStringLiteral("Exec=\"") + program + QStringLiteral("\" /tray")));

    s.SetAutoRun(false);
    EXPECT_FALSE(QFile::exists(AutoStartFileName()));
    // Turning AutoRun off when no entry exists raises nothing.
    s.SetAutoRun(false); // nothing to remove: no error

    // An entry that already names the program (in other letter case, with
    // other switches) stays as it is.
    const QByteArray own = "[Desktop Entry]\nType=Application\nExec=\"" + program.toUpper().toUtf8() + "\" --other\n";
    qxtest::writeFile(AutoStartFileName(), own);
    // The entry already names this program, so it is left byte for byte.
    s.SetAutoRun(true);
    EXPECT_EQ(qxtest::readFile(AutoStartFileName()), own);

    // One that names another program is replaced.
    qxtest::writeFile(AutoStartFileName(), "[Desktop Entry]\nExec=/usr/bin/other\n");
    // An entry naming another program is replaced by this program's own entry.
    s.SetAutoRun(true);
    EXPECT_TRUE(autoStartText().contains(QStringLiteral("\" /tray")));
    EXPECT_TRUE(s.AutoRun());
}

TEST(AutoStart, AnEntryTheDiskCutsShortLeavesTheOldOne)
{
    const QByteArray other = "[Desktop Entry]\nExec=/usr/bin/other\n";
    qxtest::writeFile(AutoStartFileName(), other);
    TSystemSettings s;
    {
        // Files are limited to 40 bytes while the limit object lives, so the new entry cannot be
        // written in full; ok() checks the limit could be set.
        qxtest::FileSizeLimit limit(40);
        ASSERT_TRUE(limit.ok());
        s.SetAutoRun(true); // a convenience: a failure is not raised
    }
    // The cut-short write must not replace the old entry.
    EXPECT_EQ(qxtest::readFile(AutoStartFileName()), other);
    // Hidden files are listed too, so a leftover temporary dot-file would show up.
    const QStringList left = QDir(QFileInfo(AutoStartFileName()).absolutePath()).entryList(QDir::Files | QDir::Hidden);
    EXPECT_EQ(left, QStringList{QStringLiteral("qxnote.desktop")}) << "a temporary file was left";
    QFile::remove(AutoStartFileName());
}

// ---------------------------------------------------------------------------
// Per-user settings

TEST_F(SettingsStoreTest, UserSettingsDefaultsAndRoundTrip)
{
    // The per-user rows live in the note database.
    connection.reset();
    // Same order as TearDown: the connection was dropped first, then the database is closed and
    // reopened as Data/QxNote.db with the user script.
    db.Close();
    file = dir.file(QStringLiteral("Data/QxNote.db"));
    OpenOrCreateDatabase(db, file, TDatabaseScripts::UserScript());
    connection = CreateSqliteConnection(&db, file);
    TUserSettings u;
    u.SetIniFileFactory(factory());
    u.Load();
    EXPECT_TRUE(u.ConfirmOnDeletingCategory);
    EXPECT_TRUE(u.ConfirmOnDeletingNote);
    EXPECT_TRUE(u.ConfirmOnDeletingAttachment);
    EXPECT_EQ(u.FirstNewNoteHint, 0);
    EXPECT_EQ(u.FirstNewNoteButtonHint, 0);
    // The default editor font name is a Chinese font name.
    EXPECT_EQ(u.EditorFontName, "微软雅黑");
    EXPECT_EQ(u.EditorFontSize, 14);
    EXPECT_EQ(u.TitleMode, 0);
    EXPECT_FALSE(u.CheckV3UpgradingDone);
    EXPECT_TRUE(u.AutoSync);
    EXPECT_TRUE(u.AutoDownloadAttachments);
    EXPECT_EQ(u.LastNoteID, -1);

    u.ConfirmOnDeletingCategory = false;
    u.ConfirmOnDeletingNote = false;
    u.ConfirmOnDeletingAttachment = false;
    u.FirstNewNoteHint = 1;
    u.FirstNewNoteButtonHint = 2;
    u.EditorFontName = "Noto Sans CJK SC";
    u.EditorFontSize = 18;
    u.TitleMode = 1;
    u.CheckV3UpgradingDone = true;
    u.AutoSync = false;
    u.AutoDownloadAttachments = false;
    // 1<<40 is 1099511627776, beyond 32 bits, so the stored text shows a 64-bit round trip.
    u.LastNoteID = 1LL << 40;
    u.Save();
    EXPECT_EQ(raw("Confirmation.ConfirmOnDeletingNote"), "0");
    EXPECT_EQ(raw("Last.LastNoteID"), "1099511627776");

    TUserSettings v;
    v.SetIniFileFactory(factory());
    v.Load();
    EXPECT_FALSE(v.ConfirmOnDeletingCategory);
    EXPECT_FALSE(v.ConfirmOnDeletingNote);
    EXPECT_FALSE(v.ConfirmOnDeletingAttachment);
    EXPECT_EQ(v.FirstNewNoteHint, 1);
    EXPECT_EQ(v.FirstNewNoteButtonHint, 2);
    EXPECT_EQ(v.EditorFontName, "Noto Sans CJK SC");
    EXPECT_EQ(v.EditorFontSize, 18);
    EXPECT_EQ(v.TitleMode, 1);
    EXPECT_TRUE(v.CheckV3UpgradingDone);
    EXPECT_FALSE(v.AutoSync);
    EXPECT_FALSE(v.AutoDownloadAttachments);
    EXPECT_EQ(v.LastNoteID, 1LL << 40);

    // A non-numeric stored ID reads back as -1; Load on the same object overwrites the value it
    // held.
    exec(QStringLiteral("UPDATE Settings SET Value='n12' WHERE Key='Last.LastNoteID';"));
    v.Load();
    EXPECT_EQ(v.LastNoteID, -1);
}

// ---------------------------------------------------------------------------
// System database key

TEST(SystemDatabaseKey, DefaultUnlessTheProgramIniSetsOne)
{
    qxtest::TempDir dir;
    const QString folder = dir.path() + QStringLiteral("/");
    // With no program ini in the folder, the default key is returned.
    EXPECT_EQ(GetSystemDatabaseKey(folder), QByteArray("{5C7E0B2F-3D84-4F61-9E2A-6B0C58D7E413}"));
    qxtest::writeFile(ProgramIniFileName(folder), "[General]\nSystemDatabaseKey=\n");
    // An empty SystemDatabaseKey entry counts as absent and gives the default constant.
    EXPECT_EQ(GetSystemDatabaseKey(folder), QByteArray(kDefaultSystemDatabaseKey));
    qxtest::writeFile(ProgramIniFileName(folder), "[General]\nSystemDatabaseKey=my-own-key\n");
    EXPECT_EQ(GetSystemDatabaseKey(folder), QByteArray("my-own-key"));

    // The program's own place for it: the per-user program folder.
    EXPECT_EQ(GetSystemDatabaseKey(), QByteArray(kDefaultSystemDatabaseKey));
    qxtest::writeFile(ProgramIniFileName(GetUserAppDataPath()), "[General]\nSystemDatabaseKey=k2\n");
    EXPECT_EQ(GetSystemDatabaseKey(), QByteArray("k2"));
    // That per-user program ini lives under .config/QxNote/V5.
    EXPECT_TRUE(ProgramIniFileName(GetUserAppDataPath()).endsWith(QStringLiteral("/.config/QxNote/V5/qxnote.ini")));
}

} // namespace
