// The two schema scripts, run straight through the SQLite C API: every table's
// columns in order, the deleted twins and their triggers, the indexes, and that
// running a script again on an existing database changes nothing.
#include "core/databasescripts.h"
#include "testenv.h"

#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <map>
#include <vector>

namespace {

// The scripts as the program loads them (compiled-in resources).
QString loadScript(const QString& name)
{
    // Only the exact name "system.sql" selects the system script; any other name, "user.sql"
    // included, gets the user script.
    return name == QLatin1String("system.sql") ? qx::TDatabaseScripts::SystemScript() : qx::TDatabaseScripts::UserScript();
}

// Owns one SQLite connection for its whole life: opened in the constructor, closed in the
// destructor. Every helper below runs on that connection, so one object sees the effects of
// earlier exec calls.
class Db {
public:
    explicit Db(const QString& path)
    {
        // A failed open is only recorded as a test failure. The handle SQLite returns is still
        // closed by the destructor, as SQLite requires even when the open fails.
        EXPECT_EQ(sqlite3_open(path.toUtf8().constData(), &m_db), SQLITE_OK);
    }
    ~Db() { sqlite3_close(m_db); }

    void exec(const QString& sql)
    {
        char* err = nullptr;
        // sqlite3_exec runs each statement in the string in turn, so a whole multi-statement
        // script goes through in one call. It stops at the first statement that fails.
        const int rc = sqlite3_exec(m_db, sql.toUtf8().constData(), nullptr, nullptr, &err);
        // This fatal assertion returns only from exec, not from the calling test. After a failed
        // script the test keeps going and its later checks report what is missing.
        ASSERT_EQ(rc, SQLITE_OK) << (err ? err : "");
    }

    // Every row of a query, each column as text ("<null>" for NULL).
    std::vector<QStringList> rows(const QString& sql)
    {
        std::vector<QStringList> out;
        sqlite3_stmt* st = nullptr;
        // A length of -1 reads the SQL up to its terminating NUL. Only the first statement is
        // prepared, because the tail pointer is not asked for.
        EXPECT_EQ(sqlite3_prepare_v2(m_db, sql.toUtf8().constData(), -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(m_db);
        // The null check covers a failed prepare, which leaves st null. In that case the result is
        // an empty vector, not a crash.
        while (st && sqlite3_step(st) == SQLITE_ROW) {
            QStringList row;
            for (int i = 0; i < sqlite3_column_count(st); ++i) {
                // NULL is turned into the "<null>" marker so that a NULL column can be told apart
                // from an empty text value.
                if (sqlite3_column_type(st, i) == SQLITE_NULL)
                    row << QStringLiteral("<null>");
                else
                    row << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, i)));
            }
            out.push_back(row);
        }
        // sqlite3_finalize accepts a null statement and does nothing with it, so the
        // failed-prepare path needs no separate branch.
        sqlite3_finalize(st);
        return out;
    }

    QString scalar(const QString& sql)
    {
        const auto r = rows(sql);
        // Returns the first column of the first row, or a null QString when there are no rows.
        // Example: "SELECT COUNT(*) FROM Users" on one user gives "1".
        return r.empty() ? QString() : r.front().value(0);
    }

    // "Name Type [NOT NULL] [PK]" per column, in table order.
    QStringList columns(const QString& table)
    {
        QStringList out;
        for (const auto& r : rows(QStringLiteral("PRAGMA table_info(%1)").arg(table))) {
            QString c = r[1] + QLatin1Char(' ') + r[2];
            if (r[3] == QLatin1String("1"))
                c += QStringLiteral(" NOT NULL");
            // pk holds the column's 1-based position in the key and 0 otherwise. Any non-zero
            // value therefore marks a key column.
            if (r[5] != QLatin1String("0"))
                c += QStringLiteral(" PK");
            out << c;
        }
        return out;
    }

    sqlite3* handle() const { return m_db; }

private:
    sqlite3* m_db = nullptr;
};

// Keeps the text before the first space of each entry, so "ParentID INTEGER NOT NULL" becomes
// "ParentID". This lets the deleted twins be compared by column names alone.
QStringList names(const QStringList& columns)
{
    QStringList out;
    for (const QString& c : columns)
        out << c.section(QLatin1Char(' '), 0, 0);
    return out;
}

// These are the expected columns of the user script, in declared order. The map is built once, and
// std::map iterates its keys alphabetically: Attachments, Categories, Notes, Settings, Tables.
const std::map<QString, QStringList>& userTables()
{
    static const std::map<QString, QStringList> t = {
        {QStringLiteral("Categories"),
         {"ID INTEGER PK", "SyncOperation INTEGER NOT NULL", "RemoteID TEXT", "RemoteVersion TEXT",
          "ParentID INTEGER NOT NULL", "Name TEXT", "AccessLevel INTEGER", "Type INTEGER", "IsDeleted INTEGER"}},
        {QStringLiteral("Notes"),
         {"ID INTEGER PK", "SyncOperation INTEGER NOT NULL", "RemoteID TEXT", "RemoteVersion TEXT",
          "CategoryID INTEGER NOT NULL", "Name TEXT", "Tags TEXT", "SourceUrl TEXT", "Password TEXT",
          "PasswordHint TEXT", "IsStarred INTEGER", "IsEncrypted INTEGER", "IsDeleted INTEGER",
          "IsContentChanged INTEGER", "ContentSummary TEXT", "ContentSize INTEGER", "ContentTypes INTEGER",
          "ContentChecksum TEXT", "LastRemoteContentChecksum TEXT", "LocalUrls TEXT", "HasLocalUrl INTEGER",
          "CreatedTime INTEGER", "UpdatedTime INTEGER"}},
        {QStringLiteral("Attachments"),
         {"ID INTEGER PK", "SyncOperation INTEGER NOT NULL", "RemoteID TEXT", "RemoteVersion TEXT",
          "NoteID INTEGER NOT NULL", "Name TEXT", "Type INTEGER", "Size TEXT", "Url TEXT", "Checksum TEXT",
          "LocalSource TEXT", "IsDeleted INTEGER", "IsDataReady INTEGER", "IsDataChanged INTEGER",
          "CreatedTime INTEGER", "UpdatedTime INTEGER"}},
        {QStringLiteral("Settings"), {"Key TEXT PK", "Value TEXT"}},
        {QStringLiteral("Tables"), {"Type TEXT PK", "NextID INTEGER"}},
    };
    return t;
}

// Each test gets its own temporary folder, so every database file starts out absent.
class SchemaTest : public ::testing::Test {
protected:
    qxtest::TempDir dir;
};

TEST_F(SchemaTest, SystemScriptCreatesUsersAndSettingsAndIsRepeatable)
{
    Db db(dir.file(QStringLiteral("System.db")));
    const QString script = loadScript(QStringLiteral("system.sql"));
    // The marker text shows that the compiled-in resource was really loaded and is the system
    // script, before its effects are checked.
    ASSERT_TRUE(script.contains(QStringLiteral("系统数据库")));
    db.exec(script);

    EXPECT_EQ(db.columns(QStringLiteral("Users")),
              (QStringList{"ID INTEGER PK", "UserID TEXT NOT NULL", "NickName TEXT", "UniqueName TEXT",
                           "IsVip INTEGER", "TotalQuota INTEGER", "UsedQuota INTEGER", "MaxFileSize INTEGER",
                           "AuthToken TEXT", "UserSID TEXT"}));
    EXPECT_EQ(db.columns(QStringLiteral("Settings")), (QStringList{"Key TEXT PK", "Value TEXT"}));
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT Value FROM Settings WHERE Key='DB.Version'")), QStringLiteral("5.0"));

    // Again on the existing database: no error, rows and the version row kept.
    db.exec(QStringLiteral("INSERT INTO Users(ID, UserID) VALUES(1, 'u1');"
                           "UPDATE Settings SET Value='5.1' WHERE Key='DB.Version';"));
    // The second run of the script must leave the inserted user and the changed version in place,
    // not recreate the tables or reset the version to "5.0".
    db.exec(script);
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT COUNT(*) FROM Users")), QStringLiteral("1"));
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT Value FROM Settings WHERE Key='DB.Version'")), QStringLiteral("5.1"));
    // Sorting in the inner query makes the joined list stable. Exactly these two tables exist
    // after both runs.
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT group_concat(name) FROM (SELECT name FROM sqlite_master WHERE type='table' ORDER BY name)")),
              QStringLiteral("Settings,Users"));
}

TEST_F(SchemaTest, UserScriptTablesColumnsInOrder)
{
    Db db(dir.file(QStringLiteral("QxNote.db")));
    const QString script = loadScript(QStringLiteral("user.sql"));
    ASSERT_TRUE(script.contains(QStringLiteral("用户个人数据库")));
    db.exec(script);
    // Running the script twice on a fresh file must neither fail nor duplicate the seeded version
    // row.
    db.exec(script);

    for (const auto& [table, cols] : userTables())
        EXPECT_EQ(db.columns(table), cols) << table.toStdString();

    // The twins: same column names, no key or constraint, no rows.
    for (const QString& table : {QStringLiteral("Categories"), QStringLiteral("Notes"), QStringLiteral("Attachments")}) {
        const QString twin = table + QStringLiteral("_Deleted");
        const QStringList cols = db.columns(twin);
        EXPECT_EQ(names(cols), names(userTables().at(table))) << twin.toStdString();
        for (const QString& c : cols)
            EXPECT_FALSE(c.contains(QLatin1String("NOT NULL")) || c.endsWith(QLatin1String(" PK"))) << c.toStdString();
        EXPECT_EQ(db.scalar(QStringLiteral("SELECT COUNT(*) FROM %1").arg(twin)), QStringLiteral("0"));
    }

    EXPECT_EQ(db.scalar(QStringLiteral("SELECT group_concat(name) FROM (SELECT name FROM sqlite_master WHERE type='table' ORDER BY name)")),
              QStringLiteral("Attachments,Attachments_Deleted,Categories,Categories_Deleted,Notes,Notes_Deleted,Settings,Tables"));
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT Value FROM Settings WHERE Key='DB.Version'")), QStringLiteral("5.0"));
    // The Tables table starts empty; the script adds no NextID rows.
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT COUNT(*) FROM Tables")), QStringLiteral("0"));
}

TEST_F(SchemaTest, UserScriptIndexes)
{
    Db db(dir.file(QStringLiteral("QxNote.db")));
    db.exec(loadScript(QStringLiteral("user.sql")));
    // Each entry is an index name, its table, and its one column.
    const std::vector<std::tuple<QString, QString, QString>> expected = {
        {"Idx_Categories", "Categories", "ParentID"},
        {"Idx_Notes", "Notes", "CategoryID"},
        {"Idx_Attachments", "Attachments", "NoteID"},
        {"Idx_Categories_RemoteID", "Categories", "RemoteID"},
        {"Idx_Notes_RemoteID", "Notes", "RemoteID"},
        {"Idx_Attachments_RemoteID", "Attachments", "RemoteID"},
    };
    for (const auto& [index, table, column] : expected) {
        EXPECT_EQ(db.scalar(QStringLiteral("SELECT tbl_name FROM sqlite_master WHERE type='index' AND name='%1'").arg(index)), table);
        const auto cols = db.rows(QStringLiteral("PRAGMA index_info(%1)").arg(index));
        ASSERT_EQ(cols.size(), 1u) << index.toStdString();
        EXPECT_EQ(cols[0][2], column);
    }
}

TEST_F(SchemaTest, DeletedRowsSurviveInTheirTwinsAndRerunKeepsData)
{
    Db db(dir.file(QStringLiteral("QxNote.db")));
    const QString script = loadScript(QStringLiteral("user.sql"));
    db.exec(script);

    // Every column gets a distinct value so that a trigger that drops or
    // swaps a column shows up.
    for (const auto& [table, cols] : userTables()) {
        // Settings and Tables have no deleted twin and no ID column, so they get no test rows.
        if (table == QLatin1String("Settings") || table == QLatin1String("Tables"))
            continue;
        QStringList values;
        for (int i = 0; i < cols.size(); ++i)
            values << (i == 0 ? QStringLiteral("7") : QStringLiteral("'%1-%2'").arg(table).arg(i));
        db.exec(QStringLiteral("INSERT INTO %1 VALUES(%2);").arg(table, values.join(QLatin1Char(','))));
        // A second row with ID 8 fills only the NOT NULL columns. names(cols)[4] is ParentID,
        // CategoryID or NoteID, depending on the table.
        db.exec(QStringLiteral("INSERT INTO %1(ID, SyncOperation, %2) VALUES(8, 0, 1);")
                    .arg(table, names(cols)[4]));
    }
    db.exec(QStringLiteral("INSERT INTO Settings(Key, Value) VALUES('User.UserID', 'abc');"));

    // Running the script again touches no data.
    db.exec(script);
    for (const QString& table : {QStringLiteral("Categories"), QStringLiteral("Notes"), QStringLiteral("Attachments")})
        EXPECT_EQ(db.scalar(QStringLiteral("SELECT COUNT(*) FROM %1").arg(table)), QStringLiteral("2"));
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT Value FROM Settings WHERE Key='User.UserID'")), QStringLiteral("abc"));

    for (const QString& table : {QStringLiteral("Categories"), QStringLiteral("Notes"), QStringLiteral("Attachments")}) {
        const auto live = db.rows(QStringLiteral("SELECT * FROM %1 WHERE ID=7").arg(table));
        ASSERT_EQ(live.size(), 1u);
        db.exec(QStringLiteral("DELETE FROM %1 WHERE ID=7;").arg(table));
        const auto twin = db.rows(QStringLiteral("SELECT * FROM %1_Deleted").arg(table));
        ASSERT_EQ(twin.size(), 1u) << table.toStdString();
        // The twin row must match the live row read before the delete, column for column as text.
        // This shows that the copy keeps both the order and the values.
        EXPECT_EQ(twin[0], live[0]) << table.toStdString();
        // Only row 8 remains in the live table.
        EXPECT_EQ(db.scalar(QStringLiteral("SELECT COUNT(*) FROM %1").arg(table)), QStringLiteral("1"));
    }

    // The highest identifier ever used is still visible after the delete.
    db.exec(QStringLiteral("DELETE FROM Notes WHERE ID=8;"));
    // Notes is now empty, but its twin holds IDs 7 and 8, so the union still yields 8 as the
    // highest ID.
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT MAX(ID) FROM (SELECT ID FROM Notes UNION ALL SELECT ID FROM Notes_Deleted)")),
              QStringLiteral("8"));
}

TEST_F(SchemaTest, AttachmentSizeDeclaredTextReadsBackAsInteger)
{
    Db db(dir.file(QStringLiteral("QxNote.db")));
    db.exec(loadScript(QStringLiteral("user.sql")));
    // Size is declared TEXT, so the value '1048576' is stored as text.
    db.exec(QStringLiteral("INSERT INTO Attachments(ID, SyncOperation, NoteID, Size) VALUES(1, 0, 1, '1048576');"));
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db.handle(), "SELECT Size FROM Attachments WHERE ID=1", -1, &st, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    // sqlite3_column_int64 converts the stored text to an integer on read, so callers can read
    // Size as a number.
    EXPECT_EQ(sqlite3_column_int64(st, 0), 1048576);
    sqlite3_finalize(st);
}

} // namespace

// The previous version's upgrade scripts copy its accounts, settings and note
// rows into the current schema; the database path goes in as a literal, so a
// folder name with quotes neither breaks nor changes the script.
TEST_F(SchemaTest, UpgradeScriptsCopyThePreviousVersionsRowsWhateverItsPath)
{
    // The folder name holds single quotes, a closing parenthesis, a semicolon and a comment
    // marker. If the path were pasted into the SQL unquoted, the script would break off or run
    // extra statements, and Users would not keep its row.
    const QString folder = dir.file(QStringLiteral("O'Brien's x'); DROP TABLE Users; --"));
    QDir().mkpath(folder);
    const QString v3Users = folder + QStringLiteral("/Users.db");
    const QString v3Notes = folder + QStringLiteral("/quexa.db");
    {
        Db v3(v3Users);
        // These tables are built by hand in the previous layout: Users has a DataPath column, and
        // Settings is a single row of columns instead of key/value pairs.
        v3.exec(QStringLiteral(
            "CREATE TABLE Users(ID INTEGER PRIMARY KEY, UserID TEXT, NickName TEXT, IsVip INTEGER, TotalQuota INTEGER,"
            " UsedQuota INTEGER, DataPath TEXT);"
            "CREATE TABLE Settings(LastLoginUserID INTEGER, LastLoginUserSID TEXT);"
            "INSERT INTO Users VALUES(7, 'old-user', '旧用户', 1, 100, 5, '/old');"
            "INSERT INTO Settings VALUES(7, 'sid-7');"));
    }
    {
        Db v3(v3Notes);
        // The old Notes table uses Source and ContentChanged and has Content and ContentText
        // columns. Its ContentText is 150 'z' characters, so the length of the copied summary can
        // be checked.
        v3.exec(QString::fromUtf8(
            "CREATE TABLE Categories(ID INTEGER PRIMARY KEY, SyncOperation INTEGER, RemoteID TEXT, RemoteVersion TEXT,"
            " ParentID INTEGER, Name TEXT, AccessLevel INTEGER, Type INTEGER, IsDeleted INTEGER);"
            "CREATE TABLE Notes(ID INTEGER PRIMARY KEY, SyncOperation INTEGER, RemoteID TEXT, RemoteVersion TEXT,"
            " CategoryID INTEGER, Name TEXT, Tags TEXT, Source TEXT, Password TEXT, PasswordHint TEXT, IsStarred INTEGER,"
            " IsEncrypted INTEGER, IsDeleted INTEGER, ContentChanged INTEGER, Content TEXT, ContentText TEXT,"
            " ContentSize INTEGER, ContentTypes INTEGER, LastRemoteContentChecksum TEXT, HasLocalUrl INTEGER,"
            " CreatedTime INTEGER, UpdatedTime INTEGER);"
            "CREATE TABLE Attachments(ID INTEGER PRIMARY KEY, SyncOperation INTEGER, RemoteID TEXT, RemoteVersion TEXT,"
            " NoteID INTEGER, Name TEXT, Type INTEGER, Size INTEGER, Url TEXT, Checksum TEXT, LocalSource TEXT,"
            " IsDeleted INTEGER, IsDataReady INTEGER, IsDataChanged INTEGER, CreatedTime INTEGER, UpdatedTime INTEGER,"
            " LocalFileName TEXT);"
            "INSERT INTO Categories VALUES(3, 0, 'c-r', 'v1', -1, '工作', 0, 0, 0);"
            "INSERT INTO Notes VALUES(11, 1, 'n-r', 'v2', 3, '周报', 'a,b', 'http://s', NULL, NULL, 1, 0, 0, 1,"
            " '<p>x</p>', '") + QString(150, QLatin1Char('z')) + QString::fromUtf8("', 16, 2, 'ck', 0, 1000, 2000);"
            "INSERT INTO Attachments VALUES(21, 0, 'a-r', 'v3', 11, 'f.txt', 1, 4, 'u', 'c', NULL, 0, 1, 0, 1, 2, 'f.txt');"));
    }
    Db system(dir.file(QStringLiteral("System.db")));
    system.exec(loadScript(QStringLiteral("system.sql")));
    // The upgrade can only fill Users and Settings because the system script has already created
    // them on this connection.
    system.exec(qx::TDatabaseScripts::FillDatabasePath(qx::TDatabaseScripts::UpgradeV3SystemScript(), v3Users));
    EXPECT_EQ(system.rows(QStringLiteral("SELECT ID, UserID, NickName, IsVip, TotalQuota, UsedQuota FROM Users")),
              (std::vector<QStringList>{{"7", "old-user", "旧用户", "1", "100", "5"}}));
    EXPECT_EQ(system.scalar(QStringLiteral("SELECT Value FROM Settings WHERE Key='LastLogin.UserSID'")), "sid-7");
    // Each column of the old Settings row becomes a key/value row: LastLoginUserSID becomes
    // LastLogin.UserSID, and LastLoginUserID becomes LastLogin.UserEntityID.
    EXPECT_EQ(system.scalar(QStringLiteral("SELECT Value FROM Settings WHERE Key='LastLogin.UserEntityID'")), "7");

    Db user(dir.file(QStringLiteral("QxNote.db")));
    user.exec(loadScript(QStringLiteral("user.sql")));
    // Any case of the placeholder is replaced.
    const QString script = qx::TDatabaseScripts::UpgradeV3UserScript();
    ASSERT_TRUE(script.contains(QStringLiteral("%DATABASE%")));
    // The placeholder is rewritten in lower case before filling, which checks that the replacement
    // ignores case.
    user.exec(qx::TDatabaseScripts::FillDatabasePath(QString(script).replace("%DATABASE%", "%database%"), v3Notes));
    EXPECT_EQ(user.rows(QStringLiteral("SELECT ID, ParentID, Name FROM Categories")),
              (std::vector<QStringList>{{"3", "-1", "工作"}}));
    EXPECT_EQ(user.rows(QStringLiteral("SELECT ID, SourceUrl, IsContentChanged, length(ContentSummary), ContentChecksum,"
                                       " LocalUrls, UpdatedTime FROM Notes")),
              (std::vector<QStringList>{{"11", "http://s", "1", "100", "<null>", "<null>", "2000"}}));
    EXPECT_EQ(user.rows(QStringLiteral("SELECT ID, NoteID, Name, Size, IsDataReady FROM Attachments")),
              (std::vector<QStringList>{{"21", "11", "f.txt", "4", "1"}}));
    EXPECT_EQ(user.scalar(QStringLiteral("SELECT COUNT(*) FROM pragma_database_list")), "1") << "v3 is detached";
}
