/*
 * Checks moving the user data folder. The fixture writes two user folders under old/ and makes it
 * the data path; a custom data path then asks for a move. A move is refused when one folder is
 * inside the other or both are the same. CopyUserData copies without touching the source or the
 * settings, and CommitUserDataMove switches and saves the data path, clears the custom one and
 * moves the old user folders away. MoveAllUserData runs these at start and passes the copy step to
 * a runner it is given.
 */
#include "sessionfixture.h"

#include "session/datamove.h"

using namespace qx;

namespace qxtest {

class DataMoveTest : public SessionTest {
protected:
    void SetUp() override
    {
        SessionTest::SetUp();
        source = dir.file(QStringLiteral("old/"));
        // A 100000-byte database, so the copy is checked on more than a few bytes.
        writeFile(source + QStringLiteral("u1/Data/QxNote.db"), QByteArray(100000, 'n'));
        writeFile(source + QStringLiteral("u1/Data/Notes/1.db"), "note");
        writeFile(source + QStringLiteral("u2/Styles/default.css"), "css");
        SystemSettings().DataPath = source;
    }
    void expectUntouched()
    {
        EXPECT_EQ(readFile(source + QStringLiteral("u1/Data/Notes/1.db")), QByteArray("note"));
        EXPECT_EQ(SystemSettings().DataPath, source);
    }
    QString source;
};

TEST_F(DataMoveTest, RefusesAFolderInsideTheOther)
{
    struct Case {
        const char* name;
        QString destination;
    };
    // Nested either way and the same folder: the check and the copy must each refuse every case,
    // giving an error text and changing nothing.
    const Case cases[] = {
        {"inside the source", source + QStringLiteral("u1/moved/")},
        {"the source's parent", dir.path() + QLatin1Char('/')},
        {"the same folder", source},
    };
    for (const Case& c : cases) {
        SystemSettings().CustomDataPath = c.destination;
        QString error;
        EXPECT_FALSE(CheckUserDataMove(source, c.destination).isEmpty()) << c.name;
        EXPECT_FALSE(CopyUserData(source, c.destination, &error)) << c.name;
        EXPECT_FALSE(error.isEmpty()) << c.name;
        expectUntouched();
    }
    // Neither the root folder nor the data folder itself asks for a move.
    SystemSettings().CustomDataPath = QStringLiteral("/");
    EXPECT_FALSE(UserDataMoveWanted());
    SystemSettings().CustomDataPath = source;
    EXPECT_FALSE(UserDataMoveWanted());
    SystemSettings().CustomDataPath = dir.file(QStringLiteral("new/"));
    EXPECT_TRUE(UserDataMoveWanted());
}

TEST_F(DataMoveTest, CopiesVerifiesThenSwitchesAndTrashesTheOldData)
{
    const QString destination = dir.file(QStringLiteral("new/"));
    // A file already in the destination must survive the move.
    writeFile(destination + QStringLiteral("unrelated.txt"), "mine");
    SystemSettings().CustomDataPath = destination;
    QString from;
    QString to;
    // UserDataMoveWanted also hands out the source and destination the move will use.
    ASSERT_TRUE(UserDataMoveWanted(&from, &to));
    QString error;
    ASSERT_TRUE(CopyUserData(from, to, &error)) << error.toStdString();
    expectUntouched(); // nothing changes before the main thread commits
    CommitUserDataMove(from, to);
    EXPECT_EQ(SystemSettings().DataPath, destination);
    EXPECT_TRUE(SystemSettings().CustomDataPath.isEmpty());
    EXPECT_EQ(readFile(destination + QStringLiteral("u1/Data/QxNote.db")), QByteArray(100000, 'n'));
    EXPECT_EQ(readFile(destination + QStringLiteral("u2/Styles/default.css")), QByteArray("css"));
    EXPECT_EQ(readFile(destination + QStringLiteral("unrelated.txt")), QByteArray("mine"));
    EXPECT_FALSE(QFileInfo::exists(source + QStringLiteral("u1"))) << "the old data went to the trash";
    // The settings were saved: a fresh load sees the new folder.
    SystemSettings().DataPath.clear();
    // DataPath is cleared first, so only the saved settings can bring it back.
    SystemSettings().Load();
    EXPECT_EQ(SystemSettings().DataPath, destination);
}

TEST_F(DataMoveTest, AFailedCopyLeavesEverythingAsItWas)
{
    // The destination's place holds a file: nothing can be copied there.
    const QString blocked = dir.file(QStringLiteral("blocked"));
    writeFile(blocked, "a file");
    QString error;
    // The destination lies below a file, so not even its folder can be made.
    EXPECT_FALSE(CopyUserData(source, blocked + QLatin1Char('/'), &error));
    EXPECT_FALSE(error.isEmpty());
    expectUntouched();
    EXPECT_EQ(readFile(blocked), QByteArray("a file"));

    // A half copy is taken back: an existing destination keeps only its own files.
    const QString destination = dir.file(QStringLiteral("half/"));
    writeFile(destination + QStringLiteral("own.txt"), "own");
    // A file named u2 stands where the source's u2 folder must go, so the copy fails after
    // whatever came before it; the part already copied is removed.
    writeFile(destination + QStringLiteral("u2"), "a file where a folder must go");
    EXPECT_FALSE(CopyUserData(source, destination, &error));
    expectUntouched();
    EXPECT_EQ(QDir(destination).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              (QStringList{QStringLiteral("own.txt"), QStringLiteral("u2")}));
}

// The move at start: a refused one forgets the custom folder (it would be
// refused again at every start), a failed one is tried again at the next
// start, a good one switches; each is in the log.
TEST_F(DataMoveTest, TheMoveAtStartRefusesFailsOrSwitches)
{
    int copies = 0;
    // run is the runner MoveAllUserData hands its copy step to; it counts each call and runs the
    // copy at once.
    const auto run = [&](const std::function<void()>& copy) {
        ++copies;
        copy();
    };
    SystemSettings().CustomDataPath = source + QStringLiteral("u1/moved/");
    SystemSettings().Save();
    EXPECT_FALSE(MoveAllUserData(run));
    EXPECT_EQ(copies, 0);
    EXPECT_TRUE(SystemSettings().CustomDataPath.isEmpty());
    // A wrong value is set and the settings reloaded, to show the cleared path was saved.
    SystemSettings().CustomDataPath = QStringLiteral("x");
    SystemSettings().Load();
    EXPECT_TRUE(SystemSettings().CustomDataPath.isEmpty()) << "forgotten in the saved settings too";
    expectUntouched();

    const QString blocked = dir.file(QStringLiteral("blocked"));
    writeFile(blocked, "a file");
    SystemSettings().CustomDataPath = blocked + QLatin1Char('/');
    EXPECT_FALSE(MoveAllUserData(run));
    EXPECT_EQ(copies, 1);
    // After the failed copy the custom path is kept, so the next start tries again.
    EXPECT_EQ(SystemSettings().CustomDataPath, blocked + QLatin1Char('/'));
    expectUntouched();

    const QString destination = dir.file(QStringLiteral("new/"));
    SystemSettings().CustomDataPath = destination;
    EXPECT_TRUE(MoveAllUserData(run));
    EXPECT_EQ(copies, 2);
    EXPECT_EQ(SystemSettings().DataPath, destination);
    EXPECT_TRUE(SystemSettings().CustomDataPath.isEmpty());
    // With the custom path now empty, a further call does nothing and never runs the copy.
    EXPECT_FALSE(MoveAllUserData(run)) << "nothing more to move";
    EXPECT_EQ(copies, 2);
}

} // namespace qxtest
