#include "core/datafilestoragebase.h"

#include "testenv.h"

#include <gtest/gtest.h>

#include <QFile>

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
