/*
 * Tests the process-wide log file and the format helper. The log tests cover the line layout,
 * creating the file and its folders with a single byte order mark, appending from several threads,
 * ignoring a second OpenLogFile, logging with no file open, and the error raised when the folder
 * cannot be made. The fixture closes the file after each test because the open file is shared
 * state that the next test would otherwise inherit.
 */
#include "platform/exceptions.h"
#include "core/logging.h"
#include "testenv.h"

#include <QFile>
#include <gtest/gtest.h>
#include <thread>

using namespace qx;

class LoggingTest : public ::testing::Test {
protected:
    void TearDown() override { CloseLogFileForTests(); }
    qxtest::TempDir dir;
};

TEST_F(LoggingTest, LineFormat)
{
    const QDateTime t(QDate(2012, 8, 10), QTime(9, 15, 2, 345));
    EXPECT_EQ(FormatLogLine(t, QStringLiteral("main"), QStringLiteral("App"), QStringLiteral("Creating components...")),
              QStringLiteral("[2012-08-10 09:15:02 tid:main] App: Creating components...\r\n"));
}

TEST_F(LoggingTest, NewFileGetsOneByteOrderMarkAndLinesAppend)
{
    // The folders sub/dir do not exist yet, so OpenLogFile must create them.
    const QString name = dir.file(QStringLiteral("sub/dir/quexalog201208.txt"));
    OpenLogFile(name);
    auto app = CreatePlainFileLogger(QStringLiteral("App"));
    app->Info(QStringLiteral("第一行"));
    // The worker's line must carry a thread id other than main and must leave out the exception's
    // own text.
    std::thread([&] { app->Error(QStringLiteral("from worker"), std::runtime_error("hidden")); }).join();
    CloseLogFileForTests();
    OpenLogFile(name); // existing non-empty file: no second mark
    app->DebugFormat(QStringLiteral("n=%d s=%s"), 42, QStringLiteral("x"));
    CloseLogFileForTests();

    const QByteArray data = qxtest::readFile(name);
    ASSERT_TRUE(data.startsWith("\xEF\xBB\xBF"));
    EXPECT_EQ(data.count("\xEF\xBB\xBF"), 1);
    // Skipping the three mark bytes and splitting on '\n' leaves three lines plus an empty tail
    // after the final \r\n, hence four parts.
    const QList<QByteArray> lines = data.mid(3).split('\n');
    ASSERT_EQ(lines.size(), 4);
    EXPECT_TRUE(lines[0].endsWith("tid:main] App: 第一行\r"));
    EXPECT_TRUE(lines[1].contains("] App: from worker\r"));
    EXPECT_FALSE(lines[1].contains("tid:main"));
    EXPECT_FALSE(lines[1].contains("hidden"));
    EXPECT_TRUE(lines[2].endsWith("App: n=42 s=x\r"));
    // The log file must not be readable by group or others.
    EXPECT_EQ(QFile::permissions(name) & (QFileDevice::ReadGroup | QFileDevice::ReadOther), QFileDevice::Permissions{});
}

TEST_F(LoggingTest, FirstNameWinsAndLoggingWithoutFileDoesNotThrow)
{
    // Logging before any file is open is dropped without throwing, and WriteLogText reports the
    // loss by returning false.
    SyncLogger().Info(QStringLiteral("lost: no file yet"));
    EXPECT_FALSE(WriteLogText(QStringLiteral("x")));
    OpenLogFile(dir.file(QStringLiteral("a.txt")));
    OpenLogFile(dir.file(QStringLiteral("b.txt")));
    EXPECT_EQ(LogFileName(), dir.file(QStringLiteral("a.txt")));
    EXPECT_FALSE(QFile::exists(dir.file(QStringLiteral("b.txt"))));
}

TEST_F(LoggingTest, UncreatableFolderRaises)
{
    // A plain file sits where the folder should be, so the folder cannot be created.
    qxtest::writeFile(dir.file(QStringLiteral("plainfile")), "x");
    try {
        OpenLogFile(dir.file(QStringLiteral("plainfile/log.txt")));
        FAIL();
    } catch (const Exception& e) {
        EXPECT_TRUE(e.message().startsWith(QStringLiteral("Logfile path [")));
        EXPECT_TRUE(e.message().endsWith(QStringLiteral("] is invalid or unaccessable")));
    }
}

TEST(FormatTest, Conversions)
{
    // '%1:d' picks an argument by index, so '%1:d px %0:s' with a name and 14 yields 14 px
    // followed by the name. '%%' is a literal percent, and a width pads on the left, or on the
    // right with '-'. A missing argument prints nothing.
    struct Case { QString fmt; QVariantList args; QString want; };
    const Case cases[] = {
        {QStringLiteral("SQLite Error: %s. ErrorCode: %d"), {QStringLiteral("boom"), 5}, QStringLiteral("SQLite Error: boom. ErrorCode: 5")},
        {QStringLiteral("%1:d px %0:s"), {QStringLiteral("Arial"), 14}, QStringLiteral("14 px Arial")},
        {QStringLiteral("100%% %5d|%-3s|"), {7, QStringLiteral("a")}, QStringLiteral("100%     7|a  |")},
        {QStringLiteral("%.2f %x %X"), {1.5, 255, 255}, QStringLiteral("1.50 ff FF")},
        {QStringLiteral("missing %s end"), {}, QStringLiteral("missing  end")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FormatList(c.fmt, c.args), c.want) << c.fmt.toStdString();
}
