#include "core/datafilestoragebase.h"

#include "testenv.h"

#include <gtest/gtest.h>

#include <QFile>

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

// Files prepared under a batch are synced by its flush, not one by one; one
// published or given up before the flush is synced on its own first or
// leaves the batch with its temporary file.
TEST(DataFolderSyncBatch, PreparedFilesAreSyncedTogetherBeforeTheyTakeTheirNames)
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
