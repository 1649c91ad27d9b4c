/*
 * Checks where the special-folder lookups point, and what the machine-id provider returns for a
 * list of id files. The XDG folders resolve below the test home and end with one slash. An
 * absolute XDG variable is used as given, while a relative or unset one falls back below home. The
 * documents folder can come from user-dirs.dirs. ScopedEnv sets or removes a variable for one test
 * and restores the earlier value, or its absence, when it goes out of scope, so no test leaves its
 * environment to the next.
 */
#include "platform/machineidentity.h"
#include "platform/specialfolders.h"
#include "testenv.h"

#include <QDir>
#include <gtest/gtest.h>

#include <optional>
#include <unistd.h>

using namespace qx::platform;

namespace {

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
public:
    // The old value is read before set() overwrites it; nullopt records that the variable was
    // absent, so the destructor removes it instead of setting it to an empty value.
    ScopedEnv(const char* name, const std::optional<QByteArray>& value)
        : m_name(name), m_old(qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt)
    {
        set(value);
    }
    ~ScopedEnv() { set(m_old); }

private:
    void set(const std::optional<QByteArray>& v)
    {
        // An engaged optional sets the variable, even to an empty value; nullopt removes it
        // entirely.
        if (v)
            qputenv(m_name, *v);
        else
            qunsetenv(m_name);
    }
    const char* m_name;
    std::optional<QByteArray> m_old;
};

} // namespace

TEST(SpecialFoldersTest, XdgFoldersEndWithSlash)
{
    const QString home = qxtest::homeDir();
    EXPECT_EQ(GetSpecialFolder(SpecialFolder::CommonAppData), home + QStringLiteral("/.local/share/"));
    EXPECT_EQ(GetSpecialFolder(SpecialFolder::AppData), home + QStringLiteral("/.config/"));
    EXPECT_EQ(GetSpecialFolder(SpecialFolder::Cache), home + QStringLiteral("/.cache/"));
    EXPECT_EQ(GetSpecialFolder(SpecialFolder::Documents), home + QStringLiteral("/Documents/"));
    // The lookup only computes the path: the folder it names must still not exist afterwards.
    EXPECT_FALSE(QDir(home + QStringLiteral("/.local/share")).exists()); // looked up, not created
}

TEST(SpecialFoldersTest, UnsetOrRelativeVariablesFallBackBelowHome)
{
    const QString home = qxtest::homeDir();
    // The relative XDG_DATA_HOME must be ignored in favour of ~/.local/share, while the absolute
    // XDG_CACHE_HOME is returned as given, still with one trailing slash.
    ScopedEnv data("XDG_DATA_HOME", QByteArray("relative/data"));
    ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
    ScopedEnv cache("XDG_CACHE_HOME", QByteArray("/somewhere/else/"));
    EXPECT_EQ(GetSpecialFolder(SpecialFolder::CommonAppData), home + QStringLiteral("/.local/share/"));
    EXPECT_EQ(GetSpecialFolder(SpecialFolder::AppData), home + QStringLiteral("/.config/"));
    EXPECT_EQ(GetSpecialFolder(SpecialFolder::Cache), QStringLiteral("/somewhere/else/"));
}

TEST(SpecialFoldersTest, DocumentsFromUserDirsFile)
{
    const QString home = qxtest::homeDir();
    // Removing the variable makes the lookup fall through to user-dirs.dirs, where $HOME is
    // expanded to the test home and the non-ASCII folder name is kept.
    ScopedEnv docs("XDG_DOCUMENTS_DIR", std::nullopt);
    qxtest::writeFile(home + QStringLiteral("/.config/user-dirs.dirs"), "XDG_DOCUMENTS_DIR=\"$HOME/文档\"\n");
    EXPECT_EQ(GetSpecialFolder(SpecialFolder::Documents), home + QStringLiteral("/文档/"));
    QFile::remove(home + QStringLiteral("/.config/user-dirs.dirs"));
}

TEST(SpecialFoldersTest, ExecutableAndUser)
{
    const QString exe = ExecutableFolder();
    EXPECT_TRUE(exe.endsWith(QLatin1Char('/')));
    EXPECT_TRUE(QFileInfo(exe).isDir());
    EXPECT_EQ(CurrentUserId(), QString::number(::getuid()));
}

TEST(MachineIdentityTest, HashedMachineIdFromFirstUsableFile)
{
    qxtest::TempDir dir;
    const QString missing = dir.file(QStringLiteral("missing"));
    const QString bad = dir.file(QStringLiteral("uninitialized"));
    const QString good = dir.file(QStringLiteral("machine-id"));
    const QString other = dir.file(QStringLiteral("other-id"));
    // A missing file and one reading "uninitialized" are both skipped, so "good", the third path,
    // is the first one used.
    qxtest::writeFile(bad, "uninitialized\n");
    qxtest::writeFile(good, "0123456789abcdef0123456789ABCDEF\n");
    qxtest::writeFile(other, "fedcba9876543210fedcba9876543210\n");

    const QString id = TMachineIdFileProvider({missing, bad, good}).GetIdentify();
    EXPECT_EQ(id.size(), 32);
    EXPECT_EQ(id, id.toLower());
    // The result must not contain the raw id text, although it is 32 lowercase characters long.
    EXPECT_FALSE(id.contains(QStringLiteral("0123456789abcdef")));
    // Giving only the good file yields the same id, so the skipped entries have no effect on the
    // result.
    EXPECT_EQ(TMachineIdFileProvider({good}).GetIdentify(), id); // stable
    EXPECT_NE(TMachineIdFileProvider({other}).GetIdentify(), id);

    // No usable file, an empty list and an empty file all give an empty string.
    EXPECT_EQ(TMachineIdFileProvider({missing, bad}).GetIdentify(), QString());
    EXPECT_EQ(TMachineIdFileProvider(QStringList{}).GetIdentify(), QString());
    qxtest::writeFile(bad, "");
    EXPECT_EQ(TMachineIdFileProvider({bad}).GetIdentify(), QString());
}
