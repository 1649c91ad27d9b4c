// The clean-up of a data folder against writers that are still at work, in
// this process or another, and against what a dead process left; and saves
// of more files than the process may hold open.
#include "core/datafilestoragebase.h"

#include "testenv.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <functional>
#include <memory>
#include <vector>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using namespace qx;

namespace {

const char* const kChildFolderEnv = "QX_RECOVERY_CHILD_FOLDER";
const char* const kChildModeEnv = "QX_RECOVERY_CHILD_MODE";

QStringList temporaries(const QString& folder)
{
    return QDir(folder).entryList({QStringLiteral("*.tmp")}, QDir::Files | QDir::Hidden);
}

QByteArray contentOf(const QString& fileName)
{
    TQxDataReaderStream reader(fileName);
    return reader.ReadAllContent();
}

std::unique_ptr<TQxDataWriterStream> prepared(const QString& fileName, const QByteArray& content)
{
    auto writer = std::make_unique<TQxDataWriterStream>(kDataTypeAttachment, fileName);
    writer->Write(content);
    writer->Prepare();
    return writer;
}

// A copy of this test program that prepares "7.db" in the folder and says so
// on its standard output; "live" then waits for its standard input to end,
// "dead" ends at once without letting the writer clean up, as a crash would.
class TChildWriter {
public:
    TChildWriter(const QString& folder, const char* mode)
    {
        int out[2], in[2];
        if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(in, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        setenv(kChildFolderEnv, QFile::encodeName(folder).constData(), 1);
        setenv(kChildModeEnv, mode, 1);
        const QByteArray self = QFile::encodeName(QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget());
        char filter[] = "--gtest_filter=DataFolderRecoveryChild.*";
        char* argv[] = {const_cast<char*>(self.constData()), filter, nullptr};
        const int spawned = posix_spawn(&fPid, self.constData(), &actions, nullptr, argv, environ);
        unsetenv(kChildFolderEnv);
        unsetenv(kChildModeEnv);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        ::close(in[0]);
        fOut = out[0];
        fIn = in[1];
        if (spawned != 0)
            throw std::runtime_error("spawn");
    }
    ~TChildWriter() { Finish(); }

    // The child's line naming its temporary file; empty when it ended first.
    QString ReadTempFile()
    {
        QByteArray all;
        for (;;) {
            pollfd p{fOut, POLLIN, 0};
            // Only a guard against a hang: the child answers as soon as it
            // has written its file.
            if (::poll(&p, 1, 120000) <= 0)
                return QString();
            char chunk[512];
            const ssize_t n = ::read(fOut, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            all.append(chunk, n);
            const qsizetype at = all.indexOf("temp ");
            if (at >= 0 && all.indexOf('\n', at) > at)
                return QFile::decodeName(all.mid(at + 5, all.indexOf('\n', at) - at - 5));
        }
        return QString();
    }
    // Lets a live child go and waits for it.
    int Finish()
    {
        if (fPid <= 0)
            return fStatus;
        ::close(fIn);
        ::close(fOut);
        ::waitpid(fPid, &fStatus, 0);
        fPid = -1;
        return fStatus;
    }

private:
    pid_t fPid = -1;
    int fOut = -1, fIn = -1;
    int fStatus = 0;
};

} // namespace

// The child of the cases below; runs only when they start it.
TEST(DataFolderRecoveryChild, PreparesAFile)
{
    const QByteArray folder = qgetenv(kChildFolderEnv);
    if (folder.isEmpty())
        GTEST_SKIP() << "runs only as the clean-up test's child";
    const auto writer = prepared(QFile::decodeName(folder) + QStringLiteral("/7.db"), "child's content");
    const QByteArray line = "temp " + QFile::encodeName(writer->TempFileName()) + "\n";
    if (::write(1, line.constData(), size_t(line.size())) != line.size())
        _exit(2);
    if (qgetenv(kChildModeEnv) == "dead")
        _exit(0);
    char c;
    while (::read(0, &c, 1) > 0) {
    }
}

// A clean-up touches no temporary file while a writer of any process may
// still commit it, and takes everything a dead writer left once none is at
// work: a complete file its commit asked for replaces the target, anything
// else goes.
TEST(DataFolderRecovery, LeavesFilesInProgressAndTakesLeftovers)
{
    enum TOutcome { kStays, kGone, kReplaced };
    struct TCase {
        const char* name;
        // Makes the temporary file in the folder; returns it. What it must
        // keep alive during the clean-up goes into `alive`.
        std::function<QString(const QString& folder, std::shared_ptr<void>& alive)> make;
        TOutcome outcome;
    };
    const TCase cases[] = {
        {"prepared by this process",
         [](const QString& folder, std::shared_ptr<void>& alive) {
             auto writer = std::shared_ptr<TQxDataWriterStream>(prepared(folder + "/7.db", "new"));
             alive = writer;
             return writer->TempFileName();
         },
         kStays},
        {"prepared by another live process",
         [](const QString& folder, std::shared_ptr<void>& alive) {
             auto child = std::make_shared<TChildWriter>(folder, "live");
             alive = child;
             return child->ReadTempFile();
         },
         kStays},
        {"left by a dead process",
         [](const QString& folder, std::shared_ptr<void>&) {
             TChildWriter child(folder, "dead");
             const QString temp = child.ReadTempFile();
             child.Finish();
             return temp;
         },
         kReplaced},
        {"kept after its commit by this process",
         [](const QString& folder, std::shared_ptr<void>&) {
             const auto writer = prepared(folder + "/7.db", "new");
             const QString temp = writer->TempFileName();
             writer->Keep();
             return temp;
         },
         kReplaced},
        {"damaged, left by a crash",
         [](const QString& folder, std::shared_ptr<void>&) {
             const QString temp = folder + "/7.db.Ab12Cd.tmp";
             qxtest::writeFile(temp, "not a data file");
             return temp;
         },
         kGone},
        {"of an earlier version",
         [](const QString& folder, std::shared_ptr<void>&) {
             const QString temp = folder + "/7.tmp";
             qxtest::writeFile(temp, "old");
             return temp;
         },
         kGone},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        qxtest::TempDir dir;
        const QString target = dir.file("7.db");
        {
            TQxDataWriterStream committed(kDataTypeAttachment, target);
            committed.Write(QByteArray("old"));
            committed.Commit();
        }
        std::shared_ptr<void> alive;
        const QString temp = c.make(dir.path(), alive);
        ASSERT_FALSE(temp.isEmpty());
        ASSERT_TRUE(QFile::exists(temp));
        // The commit asked for every complete file; a damaged one cannot be
        // read and so cannot be asked for.
        int asked = 0;
        const auto finish = [&](const QString& t, const QString& tempFile) {
            ++asked;
            EXPECT_EQ(t, target);
            contentOf(tempFile);
            return true;
        };
        const int replaced = RecoverDataFolder(dir.path(), finish);
        switch (c.outcome) {
        case kStays:
            EXPECT_EQ(asked, 0);
            EXPECT_TRUE(QFile::exists(temp));
            EXPECT_EQ(contentOf(target), "old") << "the committed file was touched";
            break;
        case kGone:
            EXPECT_EQ(replaced, 0);
            EXPECT_FALSE(QFile::exists(temp));
            EXPECT_EQ(contentOf(target), "old");
            break;
        case kReplaced:
            EXPECT_EQ(replaced, 1);
            EXPECT_FALSE(QFile::exists(temp));
            EXPECT_NE(contentOf(target), "old");
            break;
        }
        // Once the writer is done, the next clean-up has nothing left to do
        // but what the writer itself left behind.
        alive.reset();
        RecoverDataFolder(dir.path(), nullptr);
        EXPECT_TRUE(temporaries(dir.path()).isEmpty()) << temporaries(dir.path()).join(' ').toStdString();
        EXPECT_TRUE(QFile::exists(target));
    }
}

// A leftover beside a writer at work waits for the next clean-up: nothing of
// the folder is touched while the writer may still commit.
TEST(DataFolderRecovery, LeftoverBesideAWriterAtWorkIsTakenLater)
{
    qxtest::TempDir dir;
    const QString leftover = dir.file("3.db.Zz99Yy.tmp");
    qxtest::writeFile(leftover, "crash");
    auto writer = prepared(dir.file("4.db"), "in progress");
    RecoverDataFolder(dir.path(), nullptr);
    EXPECT_TRUE(QFile::exists(leftover));
    EXPECT_TRUE(QFile::exists(writer->TempFileName()));
    writer->Publish();
    RecoverDataFolder(dir.path(), nullptr);
    EXPECT_FALSE(QFile::exists(leftover));
    EXPECT_EQ(contentOf(dir.file("4.db")), "in progress");
}

// A file still being written has no name a clean-up could take: the write
// goes on after the clean-up and commits in full, and the clean-up leaves the
// committed file alone.
TEST(DataFolderRecovery, WriteInProgressCommitsAfterACleanUp)
{
    qxtest::TempDir dir;
    const QString target = dir.file("7.db");
    {
        TQxDataWriterStream committed(kDataTypeAttachment, target);
        committed.Write(QByteArray("old"));
        committed.Commit();
    }
    TQxDataWriterStream writer(kDataTypeAttachment, target);
    writer.Write(QByteArray("first half, "));
    int asked = 0;
    EXPECT_EQ(RecoverDataFolder(dir.path(), [&](const QString&, const QString&) { return ++asked > 0; }), 0);
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(contentOf(target), "old");
    writer.Write(QByteArray("second half"));
    writer.Commit();
    EXPECT_EQ(contentOf(target), "first half, second half");
    EXPECT_TRUE(temporaries(dir.path()).isEmpty()) << temporaries(dir.path()).join(' ').toStdString();
}

// Files prepared and synced as one group, many more than the process may
// hold open at once, each published afterwards (as a save or a sync does
// before and after its database commit).
TEST(DataFolderRecovery, PreparesMoreFilesThanTheProcessMayHoldOpen)
{
    qxtest::TempDir dir;
    const int limit = qxtest::openDescriptorCount() + 48;
    const int count = limit + 16;
    std::vector<std::unique_ptr<TQxDataWriterStream>> writers;
    {
        qxtest::DescriptorLimit lowered(limit);
        ASSERT_TRUE(lowered.ok());
        {
            TDataFolderSyncBatch batch;
            for (int i = 0; i < count; ++i)
                writers.push_back(prepared(dir.file(QString::number(i) + ".db"), QByteArray::number(i)));
            batch.Flush();
            for (const auto& writer : writers) {
                ASSERT_TRUE(writer->IsPrepared());
                writer->Publish();
            }
        }
        // Outside a batch, too.
        for (int i = 0; i < count; ++i)
            writers[i] = prepared(dir.file(QString::number(i) + ".db"), "again " + QByteArray::number(i));
        for (const auto& writer : writers)
            writer->Publish();
    }
    for (int i = 0; i < count; ++i)
        ASSERT_EQ(contentOf(dir.file(QString::number(i) + ".db")), "again " + QByteArray::number(i)) << i;
    EXPECT_TRUE(temporaries(dir.path()).isEmpty());
}
