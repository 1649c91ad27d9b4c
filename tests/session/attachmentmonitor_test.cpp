/*
 * Checks TAttachmentDataMonitor, which reports a registered attachment copy when something other
 * than the client changes it. Each test starts from a copy written with the monitor off,
 * registered under id 42, marked opened and then watched. The callback records the path, the id
 * and the bytes read at the moment of the report. Reports come through ProcessPendingEvents
 * (settle) or through waitFor, which polls until the expected count arrives or gives up.
 */
#include "session/attachmentmonitor.h"
#include "testenv.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

using namespace qx;

namespace {

struct Taken {
    QString file;
    std::int64_t id;
    QByteArray bytes; // what the file held when it was reported
};

class AttachmentMonitor : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The copy sits in a subfolder of the watched top directory: the temporary folder, then
        // QxNote/7/12/, then the file name.
        top = dir.path() + QStringLiteral("/QxNote/7/");
        copy = top + QStringLiteral("12/报告.docx");
        monitor.SetTopDirectory(top);
        // The file is read inside the callback, so bytes shows what was on disk when the report
        // came, not after the test wrote more.
        monitor.OnAttachmentDataModified = [this](const QString& f, std::int64_t id) { taken.push_back({f, id, qxtest::readFile(f)}); };
        // The session writes the copy with the monitor off, then hands it over.
        monitor.SetEnabled(false);
        qxtest::writeFile(copy, "v1");
        monitor.AddEntry(copy, 42);
        monitor.MarkOpened();
        monitor.SetEnabled(true);
    }
    // Lets the watcher report what the kernel queued.
    void settle() { monitor.ProcessPendingEvents(); }

    qxtest::TempDir dir;
    QString top, copy;
    TAttachmentDataMonitor monitor;
    std::vector<Taken> taken;
};

// Truncates, writes the first byte, flushes, then writes the rest before closing; for v2-longer
// the file briefly holds only v. The tests expect one report per call, holding all the bytes.
void rewriteInPlace(const QString& path, const QByteArray& data)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // Written in pieces, as a program saving a large file would.
    f.write(data.left(1));
    f.flush();
    f.write(data.mid(1));
    f.close();
}

} // namespace

TEST_F(AttachmentMonitor, TheClientsOwnWriteIsNotTakenBack)
{
    settle();
    EXPECT_TRUE(taken.empty());
}

TEST_F(AttachmentMonitor, InPlaceSavesAreTakenBackOncePerSaveWithTheirWholeBytes)
{
    rewriteInPlace(copy, "v2-longer");
    ASSERT_TRUE(qxtest::waitFor([&] { return taken.size() == 1; }));
    rewriteInPlace(copy, "v3");
    ASSERT_TRUE(qxtest::waitFor([&] { return taken.size() == 2; }));
    // A last settle after the second report proves that no third report follows.
    settle();
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_EQ(taken[0].id, 42);
    EXPECT_EQ(taken[0].file, copy);
    EXPECT_EQ(taken[0].bytes, QByteArray("v2-longer"));
    EXPECT_EQ(taken[1].bytes, QByteArray("v3"));
}

TEST_F(AttachmentMonitor, WriteAndRenameSavesAreTakenBackEvenWhileDisabled)
{
    // Written next to it, then renamed onto it.
    const QString temp = top + QStringLiteral("12/.~报告.tmp");
    qxtest::writeFile(temp, "renamed-in");
    ASSERT_TRUE(QFile::remove(copy));
    // The copy is removed first, then the temporary file is renamed onto its path with the C
    // library call.
    ASSERT_EQ(::rename(QFile::encodeName(temp).constData(), QFile::encodeName(copy).constData()), 0);
    ASSERT_TRUE(qxtest::waitFor([&] { return taken.size() == 1; }));
    EXPECT_EQ(taken[0].bytes, QByteArray("renamed-in"));

    // Moved in from outside the watched tree, with the monitor off.
    qxtest::TempDir outside;
    qxtest::writeFile(outside.file(QStringLiteral("x")), "from-outside");
    settle();
    monitor.SetEnabled(false);
    ASSERT_EQ(::rename(QFile::encodeName(outside.file(QStringLiteral("x"))).constData(), QFile::encodeName(copy).constData()), 0);
    // No waitFor here: this one call reports the move, although the monitor is disabled.
    monitor.ProcessPendingEvents();
    monitor.SetEnabled(true);
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_EQ(taken[1].bytes, QByteArray("from-outside"));
}

TEST_F(AttachmentMonitor, ACopyDeletedAndWrittenAgainIsTakenBackOnceItIsClosed)
{
    ASSERT_TRUE(QFile::remove(copy));
    settle();
    EXPECT_TRUE(taken.empty());
    qxtest::writeFile(copy, "again");
    ASSERT_TRUE(qxtest::waitFor([&] { return taken.size() == 1; }));
    EXPECT_EQ(taken[0].bytes, QByteArray("again"));
}

TEST_F(AttachmentMonitor, OtherFilesAndChangesAfterResetAreIgnored)
{
    qxtest::writeFile(top + QStringLiteral("12/other.txt"), "x");
    qxtest::writeFile(top + QStringLiteral("13/new-note-folder.txt"), "x");
    settle();
    EXPECT_TRUE(taken.empty());

    // After Reset the same in-place save gives no report, neither through the monitor nor through
    // the event loop.
    monitor.Reset();
    rewriteInPlace(copy, "after reset");
    settle();
    QCoreApplication::processEvents();
    EXPECT_TRUE(taken.empty());
}

TEST_F(AttachmentMonitor, ACopyInANoteFolderMadeAfterTheWatchStartedIsWatched)
{
    const QString second = top + QStringLiteral("99/图片.png");
    // Folder 99 did not exist when the watch began; the new copy is added with the monitor off,
    // like the fixture's.
    monitor.SetEnabled(false);
    qxtest::writeFile(second, "p1");
    monitor.AddEntry(second, 7);
    monitor.SetEnabled(true);
    rewriteInPlace(second, "p2");
    ASSERT_TRUE(qxtest::waitFor([&] { return taken.size() == 1; }));
    EXPECT_EQ(taken[0].id, 7);
    EXPECT_EQ(taken[0].bytes, QByteArray("p2"));
}
