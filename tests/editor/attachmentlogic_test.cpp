/*
 * Exercises the free functions behind the attachment panel: guessing a file's kind from its name,
 * panel height and column arithmetic, and the header, hint and progress texts. It also covers
 * adding files under a per-file size limit, what is left after a failed copy, deletion, unique
 * names in a folder, and the checks on what may be attached and where. Notes are built through
 * qxtest::StoreFixture. attachmentRows reads the Attachments table straight from the user's SQLite
 * file, so a test sees what really reached the database. names reduces an attachment list to file
 * names for comparison.
 */
#include "editor/attachmentlogic.h"
#include "editor/frameeditor.h"

#include "core/security.h"
#include "core/sqlite3wrap.h"
#include "panelfixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>
#include <sqlite3.h>

using namespace qx;

namespace {

// Opens the data file on a connection of its own and returns the row count, or -1 when the query
// yields no row.
int attachmentRows(const QString& dbFile)
{
    TSQLite3Database db;
    db.Open(dbFile);
    auto s = db.Prepare(QStringLiteral("SELECT COUNT(*) FROM Attachments"));
    return s->Step() == SQLITE_ROW ? s->ColumnText(0).toInt() : -1;
}

QStringList names(const std::vector<TAttachmentPtr>& list)
{
    QStringList out;
    for (const TAttachmentPtr& a : list)
        out << a->GetFileName();
    return out;
}

} // namespace

TEST(AttachmentListTest, KindsHeightsAndTexts)
{
    struct KindCase {
        const char* name;
        TAttachmentKind kind;
    } kinds[] = {
        {"a.PNG", TAttachmentKind::Picture},     {"b.pdf", TAttachmentKind::Pdf},
        {"c.docx", TAttachmentKind::Document},   {"d.xlsx", TAttachmentKind::Spreadsheet},
        {"e.pptx", TAttachmentKind::Presentation}, {"f.tar.gz", TAttachmentKind::Archive},
        {"g.mp3", TAttachmentKind::Audio},       {"h.mkv", TAttachmentKind::Video},
        {"i.txt", TAttachmentKind::Text},        {"j.exe", TAttachmentKind::Program},
        {"noext", TAttachmentKind::Other},       {"k.qqqzz", TAttachmentKind::Other},
    };
    // Matching ignores case (a.PNG is a picture), and a double suffix such as f.tar.gz still
    // counts as an archive. No extension, or one not known, falls to Other. The streamed name
    // marks which case failed.
    for (const KindCase& c : kinds)
        EXPECT_EQ(AttachmentKindOf(QString::fromLatin1(c.name)), c.kind) << c.name;

    // Panel height by attachment count: header + (48 + 10) per row, 6 per
    // row, at most 4 rows, never below 100.
    const int header = 30;
    // Worked cases, with 6 per row and rows of 58: 7 attachments need 2 rows, 30 + 116 = 146; 13
    // need 3, 204; 30 and 100 are capped at 4, 262. One row gives 88, which the floor lifts to
    // 100. With no note the height is also 100, and a collapsed panel is only the header, 30,
    // below the floor.
    struct HeightCase {
        int count;
        bool hasNote, collapsed;
        int height;
    } heights[] = {
        {1, true, false, 100},       {6, true, false, 100},       {7, true, false, 30 + 58 * 2},
        {13, true, false, 30 + 58 * 3}, {30, true, false, 30 + 58 * 4}, {100, true, false, 30 + 58 * 4},
        {0, false, false, 100},      {13, true, true, 30},
    };
    for (const HeightCase& c : heights)
        EXPECT_EQ(AttachmentPanelHeight(c.count, c.hasNote, c.collapsed, header), c.height) << c.count;
    // Rows counted with the columns that fit: five items four a row make two.
    EXPECT_EQ(AttachmentPanelHeight(5, true, false, header, AttachmentColumnsThatFit(4 * 142 + 100)), 30 + 58 * 2);
    // Each column takes 142 pixels: 100 still gives one column, 852 gives exactly six, and 2000
    // stays capped at six.
    EXPECT_EQ(AttachmentColumnsThatFit(100), 1);
    EXPECT_EQ(AttachmentColumnsThatFit(6 * 142), 6);
    EXPECT_EQ(AttachmentColumnsThatFit(2000), 6);

    // The limit is given in bytes and printed in whole megabytes: 10 * 1024 * 1024 prints as 10
    // MB.
    EXPECT_EQ(AttachmentLimitMessage(10 * 1024 * 1024), QStringLiteral("提醒：您能上传的最大附件大小为10 MB。"));
}

TEST(AttachmentListTest, HeaderHintsAndProgress)
{
    qxtest::StoreFixture fx;
    const TNotePtr note = fx.newNote(QStringLiteral("n"), QStringLiteral("<p>n</p>"));
    // A note with nothing listed gets an empty header, not a zero count.
    EXPECT_EQ(AttachmentListHeader(note), QString());
    const TAttachmentPtr local = fx.addAttachment(note, QStringLiteral("plan.v2.pdf"), QByteArray(2048, 'x'));
    const TAttachmentPtr remote = fx.store->_CreateAttachment();
    remote->SetName(QStringLiteral("big.zip"));
    remote->SetRemoteID(QStringLiteral("R1"));
    remote->SetSize(3 * 1024 * 1024);
    note->Access().AddAttachment(remote);
    const TAttachmentPtr embedded = fx.store->_CreateAttachment();
    embedded->SetName(QStringLiteral("pic.png"));
    embedded->SetAttachmentType(Embedded);
    embedded->SetSize(999999);
    note->Access().AddAttachment(embedded);

    // The embedded picture is left out, and the other two keep the order they were added in.
    EXPECT_EQ(names(ListedAttachments(note)), (QStringList{QStringLiteral("plan.v2.pdf"), QStringLiteral("big.zip")}));
    // The header counts only the two listed attachments, and their sizes print as 3 MB.
    EXPECT_EQ(AttachmentListHeader(note), QStringLiteral("共2个附件 (3 MB)"));
    // Only the last suffix is dropped, so the dot inside plan.v2 stays.
    EXPECT_EQ(AttachmentItemText(local), QStringLiteral("plan.v2"));

    // The time is built from local wall-clock fields and stored as UTC, so the hint, which prints
    // local time, reads back the same digits in any time zone.
    local->SetUpdatedTime(QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7), Qt::LocalTime).toUTC());
    const QString when = QStringLiteral("\r\n修改时间：2026/03/04 05:06:07");
    // A local attachment that has not been sent yet is marked as not uploaded, and its progress
    // text speaks of uploading. A remote one without data is marked as not downloaded and speaks
    // of downloading.
    EXPECT_EQ(AttachmentHint(local), QStringLiteral("plan.v2.pdf（未上传）") + when);
    EXPECT_EQ(AttachmentProgressHint(local, 40), QStringLiteral("plan.v2.pdf已上传 40%") + when);
    remote->SetUpdatedTime(local->GetUpdatedTime());
    EXPECT_EQ(AttachmentHint(remote), QStringLiteral("big.zip（未下载）") + when);
    EXPECT_EQ(AttachmentProgressHint(remote, 7), QStringLiteral("big.zip已下载 7%") + when);
    // Once the remote attachment's data is ready, its hint carries only the name and the time.
    remote->SetIsDataReady(true);
    EXPECT_EQ(AttachmentHint(remote), QStringLiteral("big.zip") + when);

    // Cases: waiting, and an early transfer of 3 of 100, both show 5, so a started bar is never
    // empty. 100 of 200 shows 50, and 2833 of 100 is capped at 100. Completed and ready hide the
    // bar and report 100 even with a total of zero.
    struct ProgressCase {
        TAttachmentDataStatus status;
        std::int64_t total, worked;
        bool visible;
        int value;
    } progress[] = {
        {attachWaiting, 100, 0, true, 5},      {attachTransfering, 100, 3, true, 5},
        {attachTransfering, 200, 100, true, 50}, {attachCompleted, 100, 100, false, 100},
        {attachReady, 0, 0, false, 100},        {attachTransfering, 100, 2833, true, 100},
    };
    for (const ProgressCase& c : progress) {
        TAttachmentProgressEventArgs args;
        args.Status = c.status;
        args.TotalWork = c.total;
        args.Worked = c.worked;
        EXPECT_EQ(AttachmentProgressVisible(args), c.visible) << c.status;
        EXPECT_EQ(AttachmentProgressValue(args), c.value) << c.status;
    }
}

TEST(AttachmentAddTest, FilesOverTheLimitAreSkippedWithOneMessage)
{
    // The argument sets a 1 MB limit per file. big.bin, one byte over, is refused, while exact.bin
    // at exactly 1024 * 1024 bytes is accepted, so the limit is inclusive.
    qxtest::StoreFixture fx(1); // 1 MB per file
    const TNotePtr note = fx.newNote(QStringLiteral("n"), QStringLiteral("<p>n</p>"));
    fx.store->SaveChanges();
    const QString small = fx.dir.file(QStringLiteral("in/small.txt"));
    const QString picture = fx.dir.file(QStringLiteral("in/shot.png"));
    const QString big = fx.dir.file(QStringLiteral("in/big.bin"));
    const QString exact = fx.dir.file(QStringLiteral("in/exact.bin"));
    qxtest::writeFile(small, QByteArray("hello"));
    qxtest::writeFile(picture, QByteArray("PNG"));
    qxtest::writeFile(big, QByteArray(1024 * 1024 + 1, 'b'));
    qxtest::writeFile(exact, QByteArray(1024 * 1024, 'e'));

    // Added files keep input order with the refused one taken out. The limit message appears once
    // for the whole batch, and HasPictures is true because shot.png is among those added.
    const TAddAttachmentsResult r = AddFilesToAttachments(*fx.store, note, {small, big, picture, exact});
    EXPECT_EQ(names(r.Added), (QStringList{QStringLiteral("small.txt"), QStringLiteral("shot.png"), QStringLiteral("exact.bin")}));
    EXPECT_EQ(r.TooLarge, QStringList{big});
    EXPECT_TRUE(r.Failed.isEmpty());
    EXPECT_TRUE(r.HasPictures());
    EXPECT_EQ(r.Message, QStringLiteral("提醒：您能上传的最大附件大小为1 MB。"));
    for (const TAttachmentPtr& a : r.Added) {
        EXPECT_TRUE(a->GetIsDataReady());
        EXPECT_TRUE(fx.store->IsAttachmentDataFileExists(a));
    }
    EXPECT_EQ(r.Added[0]->GetSize(), 5);
    // No SaveChanges is called after the add, yet the database already has three rows, so
    // AddFilesToAttachments saves by itself.
    EXPECT_EQ(attachmentRows(fx.user->GetDataFile()), 3); // saved
    // The header totals 5 + 3 + 1048576 bytes, which prints as 1 MB.
    EXPECT_EQ(AttachmentListHeader(note), QStringLiteral("共3个附件 (1 MB)"));
}

TEST(AttachmentAddTest, AFailedCopyReportsTheErrorAndLeavesNoHalfAttachment)
{
    qxtest::StoreFixture fx;
    const TNotePtr note = fx.newNote(QStringLiteral("n"), QStringLiteral("<p>n</p>"));
    fx.store->SaveChanges();
    const QString good = fx.dir.file(QStringLiteral("in/good.txt"));
    qxtest::writeFile(good, QByteArray("good"));
    const QString missing = fx.dir.file(QStringLiteral("in/missing.txt"));

    // A missing source file: the copy's own error is shown.
    TAddAttachmentsResult r = AddFilesToAttachments(*fx.store, note, {missing, good});
    EXPECT_EQ(names(r.Added), QStringList{QStringLiteral("good.txt")});
    ASSERT_EQ(r.Failed.size(), 1);
    EXPECT_TRUE(r.Failed[0].startsWith(QStringLiteral("missing.txt："))) << r.Failed[0].toStdString();
    EXPECT_TRUE(r.Failed[0].contains(QStringLiteral("missing.txt"))) << r.Failed[0].toStdString();
    EXPECT_TRUE(r.Message.startsWith(QStringLiteral("添加附件失败：missing.txt："))) << r.Message.toStdString();

    // The attachment data folder cannot be written: nothing is added.
    const QString dataFolder = QFileInfo(fx.store->GetAttachmentDataFileName(1)).absolutePath();
    ASSERT_TRUE(QDir(dataFolder).removeRecursively());
    qxtest::writeFile(dataFolder, QByteArray("not a folder"));
    // before lets the store-wide list be shown unchanged. The note keeps only good.txt from the
    // first call, and the database still has its one row.
    const int before = fx.store->Attachments().Count();
    r = AddFilesToAttachments(*fx.store, note, {good});
    EXPECT_TRUE(r.Added.empty());
    ASSERT_EQ(r.Failed.size(), 1);
    EXPECT_EQ(note->Attachments().Count(), 1);
    EXPECT_EQ(fx.store->Attachments().Count(), before);
    EXPECT_EQ(fx.store->SaveChanges(), -1); // nothing half made is waiting to be saved
    EXPECT_EQ(attachmentRows(fx.user->GetDataFile()), 1);
}

TEST(AttachmentEditTest, DeleteSavesAndSavedFilesReplaceNothing)
{
    qxtest::StoreFixture fx;
    const TNotePtr note = fx.newNote(QStringLiteral("n"), QString());
    fx.addAttachment(note, QStringLiteral("photo.png"), QByteArray("P"));
    const TAttachmentPtr doc = fx.addAttachment(note, QStringLiteral("doc.pdf"), QByteArray("D"));
    fx.store->SaveChanges();

    DeleteAttachments(*fx.store, note, {doc});
    EXPECT_EQ(names(ListedAttachments(note)), QStringList{QStringLiteral("photo.png")});
    EXPECT_EQ(doc->GetSyncOperation(), soDelete);
    // DeleteAttachments takes the attachment off the list, marks it soDelete for the sync and
    // saves by itself, so SaveChanges then has nothing to write and returns -1.
    EXPECT_EQ(fx.store->SaveChanges(), -1);

    qxtest::TempDir folder;
    qxtest::writeFile(folder.file(QStringLiteral("a.txt")), "x");
    qxtest::writeFile(folder.file(QStringLiteral("a (2).txt")), "x");
    // a.txt and a (2).txt already exist, so the first free name is a (3).txt, with the counter put
    // before the extension. A name not taken yet, b, comes back unchanged.
    EXPECT_EQ(UniqueFileInFolder(folder.path(), QStringLiteral("a.txt")), folder.file(QStringLiteral("a (3).txt")));
    EXPECT_EQ(UniqueFileInFolder(folder.path(), QStringLiteral("b")), folder.file(QStringLiteral("b")));
}

// What may come in as a file to attach, however it comes: files that exist,
// within the system's path limit; and only into a note of this account
// whose password is not being asked for.
TEST(AttachmentAddTest, WhatMayBeAttachedAndWhere)
{
    qxtest::StoreFixture fx;
    qxtest::TempDir in;
    // A 150-character folder plus a 120-character file name makes a path of over 270 characters,
    // which AttachableFiles still keeps. The empty string, the folder itself and gone.txt, which
    // does not exist, are dropped.
    const QString deep = in.file(QString(150, QLatin1Char('d')));
    ASSERT_TRUE(QDir().mkpath(deep));
    const QString longPath = deep + QLatin1Char('/') + QString(120, QLatin1Char('f'));
    qxtest::writeFile(longPath, "x");
    qxtest::writeFile(in.file(QStringLiteral("a.txt")), "x");
    EXPECT_EQ(AttachableFiles({in.file(QStringLiteral("a.txt")), QString(), deep, in.file(QStringLiteral("gone.txt")),
                               longPath}),
              (QStringList{in.file(QStringLiteral("a.txt")), longPath}));

    const TNotePtr kept = fx.newNote(QStringLiteral("kept"), QString());
    const TNotePtr trashed = fx.newNote(QStringLiteral("trashed"), QString());
    fx.store->SaveChanges();
    trashed->Access().Delete();
    fx.store->SaveChanges();
    // The second argument is true while a password is being asked for, and then even the kept note
    // refuses. A note deleted after being saved refuses, and so does a null note.
    EXPECT_TRUE(CanAddAttachments(kept, false));
    EXPECT_FALSE(CanAddAttachments(kept, true));
    EXPECT_FALSE(CanAddAttachments(trashed, false));
    EXPECT_FALSE(CanAddAttachments(nullptr, false));
}
