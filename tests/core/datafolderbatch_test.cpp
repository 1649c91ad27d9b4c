#include "core/datafilestoragebase.h"

#include "testenv.h"

#include <gtest/gtest.h>

#include <QFile>

#include <limits>
#include <memory>
#include <vector>

using namespace qx;

namespace {

void writeData(const QString& fileName, const QByteArray& bytes)
{
    TQxDataWriterStream writer(kDataTypeAttachment, fileName);
    writer.Write(bytes);
    writer.Commit();
}

} // namespace

TEST(DataFolderSyncBatch, OneFolderSyncPerFolderAndBatch)
{
    qxtest::TempDir a, b;
    const long long before = TDataFolderSyncBatch::SyncCount();
    writeData(a.file("0.db"), "x");
    EXPECT_EQ(TDataFolderSyncBatch::SyncCount(), before + 1) << "a commit outside a batch syncs at once";
    {
        TDataFolderSyncBatch batch;
        for (int i = 1; i <= 5; ++i)
            writeData(a.file(QString::number(i) + ".db"), "x");
        writeData(b.file("1.db"), "y");
        // The files are in place before the folders are synced.
        EXPECT_TRUE(QFile::exists(a.file("5.db")));
        EXPECT_EQ(TDataFolderSyncBatch::SyncCount(), before + 1);
        batch.Flush();
        EXPECT_EQ(TDataFolderSyncBatch::SyncCount(), before + 3);
        writeData(a.file("6.db"), "x");
    }
    EXPECT_EQ(TDataFolderSyncBatch::SyncCount(), before + 4) << "the batch's end syncs what is left";
    writeData(a.file("7.db"), "x");
    EXPECT_EQ(TDataFolderSyncBatch::SyncCount(), before + 5);
}

// Whether a batch's files are synced with one sync of their file system or
// each on its own (as where much else waits to be written), they behave alike.
// (Together, whatever the machine has waiting to be written; on a kernel
// without error reports from syncfs they are synced one by one anyway.)
class DataFolderSyncBatchPaths : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        TDataFolderSyncBatch::SetGroupSyncPendingLimit(GetParam() ? std::numeric_limits<qint64>::max() : -1);
    }
    void TearDown() override { TDataFolderSyncBatch::SetGroupSyncPendingLimit(TDataFolderSyncBatch::kDefaultGroupSyncPendingLimit); }
};

INSTANTIATE_TEST_SUITE_P(SyncedTogetherOrOneByOne, DataFolderSyncBatchPaths, ::testing::Bool());

// Files prepared under a batch are synced by its flush, not one by one; one
// published or given up before the flush is synced on its own first or
// leaves the batch with its temporary file.
TEST_P(DataFolderSyncBatchPaths, PreparedFilesAreSyncedTogetherBeforeTheyTakeTheirNames)
{
    qxtest::TempDir a;
    const long long before = TDataFolderSyncBatch::FileSyncCount();
    TDataFolderSyncBatch batch;
    std::vector<std::unique_ptr<TQxDataWriterStream>> writers;
    for (int i = 0; i < 4; ++i) {
        auto writer = std::make_unique<TQxDataWriterStream>(kDataTypeAttachment, a.file(QString::number(i) + ".db"));
        writer->Write(QByteArray("data ") + QByteArray::number(i));
        writer->Prepare();
        EXPECT_TRUE(writer->IsPrepared());
        writers.push_back(std::move(writer));
    }
    EXPECT_EQ(TDataFolderSyncBatch::FileSyncCount(), before) << "a file was synced on its own";

    writers[0]->Publish();
    EXPECT_EQ(TDataFolderSyncBatch::FileSyncCount(), before + 1) << "a name given before the file was on disk";
    const QString abandoned = writers[1]->TempFileName();
    writers[1].reset();
    EXPECT_FALSE(QFile::exists(abandoned));

    batch.Flush();
    EXPECT_EQ(TDataFolderSyncBatch::FileSyncCount(), before + 3);
    for (int i : {2, 3}) {
        ASSERT_TRUE(writers[i]->IsPrepared());
        writers[i]->Publish();
    }
    EXPECT_EQ(TDataFolderSyncBatch::FileSyncCount(), before + 3) << "a file synced twice";
    for (int i : {0, 2, 3}) {
        TQxDataReaderStream reader(a.file(QString::number(i) + ".db"));
        EXPECT_EQ(reader.ReadAllContent(), QByteArray("data ") + QByteArray::number(i));
    }
    EXPECT_FALSE(QFile::exists(a.file("1.db")));
}

// A deferring batch leaves the folder sync of a rename to the folder's next
// sync only where a crash has the synced temporary name to fall back on; a
// file committed in one go has none and is synced as ever.
TEST(DataFolderSyncBatch, DeferredRenamesAreSyncedWithTheFolderLater)
{
    qxtest::TempDir a;
    const auto preparedWriter = [&](const QString& name) {
        auto writer = std::make_unique<TQxDataWriterStream>(kDataTypeAttachment, a.file(name));
        writer->Write(QByteArray("x"));
        writer->Prepare();
        return writer;
    };
    auto first = preparedWriter("1.db");
    long long before = TDataFolderSyncBatch::SyncCount();
    {
        TDataFolderSyncBatch deferring(TDataFolderSyncBatch::kDeferFolders);
        first->Publish();
    }
    EXPECT_EQ(TDataFolderSyncBatch::SyncCount(), before) << "the rename was synced at once";
    EXPECT_TRUE(QFile::exists(a.file("1.db")));
    {
        TDataFolderSyncBatch deferring(TDataFolderSyncBatch::kDeferFolders);
        writeData(a.file("2.db"), "y");
    }
    EXPECT_EQ(TDataFolderSyncBatch::SyncCount(), before + 1) << "a commit in one go had its sync deferred";
    TDataFolderSyncBatch::SyncDeferredFolders();
    EXPECT_EQ(TDataFolderSyncBatch::SyncCount(), before + 1) << "that sync covered the deferred rename too";

    auto second = preparedWriter("3.db");
    before = TDataFolderSyncBatch::SyncCount();
    {
        TDataFolderSyncBatch deferring(TDataFolderSyncBatch::kDeferFolders);
        second->Publish();
    }
    TDataFolderSyncBatch::SyncDeferredFolders();
    EXPECT_EQ(TDataFolderSyncBatch::SyncCount(), before + 1);
    TDataFolderSyncBatch::SyncDeferredFolders();
    EXPECT_EQ(TDataFolderSyncBatch::SyncCount(), before + 1) << "a deferred sync was done twice";
}
