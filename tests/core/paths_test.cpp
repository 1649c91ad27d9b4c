/*
 * Tests the path helpers and per-machine settings: the data, config, document and program folders
 * and the files under them, and the Themes folder lookup. It also covers parsing of
 * installation.ini, the cached machine id and the stored user agent. PathsTest restores the
 * program folder and identity provider and deletes the common data folder after each test. The
 * helpers keep that state between calls, and some tests create folders there.
 */
#include "core/paths.h"
#include "platform/machineidentity.h"
#include "testenv.h"

#include <QDir>
#include <gtest/gtest.h>

#include <unistd.h>

using namespace qx;

namespace {

QString Home()
{
    return qxtest::homeDir();
}

class PathsTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        SetProgramFolder(QString());
        SetMachineIdentityProvider(nullptr);
        QDir(GetCommonDataPath()).removeRecursively();
    }
};

// Counts calls and either throws or returns answer, so a test can see when GetLocalMachineID asks
// the provider again.
class FakeIdentity : public platform::IMachineIdentityProvider {
public:
    QString GetIdentify() override
    {
        ++calls;
        if (fail)
            throw std::runtime_error("provider failed");
        return answer;
    }
    QString answer;
    bool fail = false;
    int calls = 0;
};

} // namespace

TEST_F(PathsTest, FoldersAndFilesUnderTheSessionFolders)
{
    const QString data = Home() + QStringLiteral("/.local/share/");
    const QString config = Home() + QStringLiteral("/.config/");
    struct Case {
        QString got;
        QString want;
    };
    const Case cases[] = {
        {GetCommonAppDataFolder(), data},
        {GetAppDataFolder(), config},
        {GetCommonDataPath(), data + QStringLiteral("QxNote/V5/")},
        {GetUserAppDataPath(), config + QStringLiteral("QxNote/V5/")},
        {GetDefaultDataPath(), Home() + QStringLiteral("/Documents/Quexa/")},
        {GetSystemDatabaseFile(), data + QStringLiteral("QxNote/V5/System.db")},
        {GetLogFileName(QDate(2012, 3, 17)), config + QStringLiteral("QxNote/V5/quexalog201203.txt")},
        {GetFeedbackFileName(), config + QStringLiteral("QxNote/V5/quexafeedback.txt")},
        {GetFeedbackUserFileName(), config + QStringLiteral("QxNote/V5/quexafuser.txt")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.got, c.want);
    // The default log name embeds the current year and month as yyyyMM.
    EXPECT_TRUE(GetLogFileName().endsWith(QDate::currentDate().toString(QStringLiteral("yyyyMM")) + QStringLiteral(".txt")));
    // Asking for a path must not create its folder.
    EXPECT_FALSE(QDir(GetCommonDataPath()).exists());
    EXPECT_FALSE(QDir(GetUserAppDataPath()).exists());
}

TEST_F(PathsTest, ProgramFolderDefaultsToInstalledFiles)
{
    const QString folder = GetProgramFolder();
    EXPECT_TRUE(folder.endsWith(QLatin1Char('/')));
    EXPECT_TRUE(QFileInfo(folder).isDir()) << folder.toStdString();
    EXPECT_EQ(GetCustomFolder(), folder + QStringLiteral("Custom/"));
}

TEST_F(PathsTest, ThemesFolderPrefersTheProgramFolder)
{
    qxtest::TempDir program;
    SetProgramFolder(program.path());
    EXPECT_EQ(GetProgramFolder(), program.path() + QLatin1Char('/'));
    // With no Themes folder in either place the result is empty. The common data copy is used
    // next, and the program folder's copy wins once it exists.
    EXPECT_EQ(GetThemesFolder(), QString());

    QDir().mkpath(GetCommonDataPath() + QStringLiteral("Themes"));
    EXPECT_EQ(GetThemesFolder(), GetCommonDataPath() + QStringLiteral("Themes/"));

    QDir().mkpath(program.file(QStringLiteral("Themes")));
    EXPECT_EQ(GetThemesFolder(), program.path() + QStringLiteral("/Themes/"));
}

TEST_F(PathsTest, InstallationInfo)
{
    const QString ini = GetCommonDataPath() + QStringLiteral("installation.ini");
    struct Case {
        const char* content; // null: no file
        bool ok;
        const char* version;
        const char* channel;
        const char* installChannel;
    };
    // No file returns false and still clears both outputs, and a missing Version reads as 0.0.0.
    // Section and key names match regardless of case, and spaces and quotes around a value are
    // dropped. A leading byte order mark and a ';' comment line are skipped, keys in other
    // sections are ignored, and the first Channel in the section wins. GetInstallChannel falls
    // back to Default when the channel is empty.
    const Case cases[] = {
        {nullptr, false, "", "", "Default"},
        {"[System]\r\nVersion=5.1.2\r\n", true, "5.1.2", "", "Default"},
        {"[System]\nChannel=\n", true, "0.0.0", "", "Default"},
        {"\xEF\xBB\xBF; by the installer\n[Other]\nChannel=no\n[system]\n channel = \"百度\" \nVERSION=5.0.1\nChannel=second\n",
         true, "5.0.1", "百度", "百度"},
        {"", true, "0.0.0", "", "Default"},
    };
    for (const Case& c : cases) {
        QFile::remove(ini);
        if (c.content)
            qxtest::writeFile(ini, c.content);
        // Seeding both outputs with a stale value shows they are overwritten even when reading
        // fails.
        QString version = QStringLiteral("stale");
        QString channel = QStringLiteral("stale");
        EXPECT_EQ(ReadInstallationInfo(version, channel), c.ok) << (c.content ? c.content : "(none)");
        EXPECT_EQ(version, QString::fromUtf8(c.version));
        EXPECT_EQ(channel, QString::fromUtf8(c.channel));
        EXPECT_EQ(GetInstallChannel(), QString::fromUtf8(c.installChannel));
    }

    // A folder in the file's place cannot be read.
    QFile::remove(ini);
    QDir().mkpath(ini);
    QString version, channel;
    EXPECT_FALSE(ReadInstallationInfo(version, channel));
}

TEST_F(PathsTest, MachineIdFromTheMachineIdFile)
{
    qxtest::TempDir dir;
    const QString file = dir.file(QStringLiteral("machine-id"));
    SetMachineIdentityProvider(std::make_shared<platform::TMachineIdFileProvider>(QStringList{file}));
    EXPECT_EQ(GetLocalMachineID(), QString()); // no file: empty, allowed

    qxtest::writeFile(file, "00112233445566778899aabbccddeeff\n");
    // The first call found nothing and did not cache the empty answer, so this call reads the
    // newly written file.
    const QString id = GetLocalMachineID(); // asked again while empty
    EXPECT_EQ(id.size(), 32);

    QFile::remove(file);
    EXPECT_EQ(GetLocalMachineID(), id); // kept once found
}

TEST_F(PathsTest, MachineIdIsAskedAgainUntilFound)
{
    auto fake = std::make_shared<FakeIdentity>();
    SetMachineIdentityProvider(fake);
    fake->fail = true;
    EXPECT_EQ(GetLocalMachineID(), QString());
    fake->fail = false;
    EXPECT_EQ(GetLocalMachineID(), QString());
    fake->answer = QStringLiteral("abc");
    EXPECT_EQ(GetLocalMachineID(), QStringLiteral("abc"));
    fake->answer = QStringLiteral("changed");
    EXPECT_EQ(GetLocalMachineID(), QStringLiteral("abc"));
    // Three provider calls: the throwing one, the empty one and the one that found abc. The fourth
    // call is served from the cache without asking.
    EXPECT_EQ(fake->calls, 3);
}

TEST_F(PathsTest, UserAgentAndUser)
{
    EXPECT_EQ(GetIEUserAgent(), QString());
    SetIEUserAgent(QStringLiteral("Mozilla/5.0 (X11; Linux x86_64)"));
    EXPECT_EQ(GetIEUserAgent(), QStringLiteral("Mozilla/5.0 (X11; Linux x86_64)"));
    // Clearing the user agent keeps the stored value out of later tests. The user sid is the
    // numeric uid.
    SetIEUserAgent(QString());
    EXPECT_EQ(GetCurrentUserSid(), QString::number(::getuid()));
}
