/*
 * Checks the attachment list model on one note from qxtest::StoreFixture that holds three
 * attachments: a local file, an embedded picture and a remote attachment with no data yet. It
 * covers which rows the model lists and what their display, size, icon and tooltip roles give. It
 * also covers drag flags, how progress events change a row and outlast a Refresh, and what
 * mimeData hands out when rows are dragged. Since the embedded picture is not listed, the remote
 * attachment is row 1.
 */
#include "editor/attachmentlistview.h"

#include "core/utils.h"
#include "editor/attachmentlogic.h"
#include "panelfixture.h"

#include <QMimeData>
#include <QUrl>

#include <gtest/gtest.h>

using namespace qx;

TEST(AttachmentListModelTest, RowsProgressAndFilesDraggedOut)
{
    qxtest::StoreFixture fx;
    const TNotePtr note = fx.newNote(QStringLiteral("n"), QStringLiteral("<p>n</p>"));
    const TAttachmentPtr doc = fx.addAttachment(note, QStringLiteral("plan.pdf"), QByteArray(3000, 'p'));
    const TAttachmentPtr pic = fx.addAttachment(note, QStringLiteral("a.png"), QByteArray("PNG"));
    pic->SetAttachmentType(Embedded); // in the document, not listed
    const TAttachmentPtr remote = fx.store->_CreateAttachment();
    remote->SetName(QStringLiteral("far.zip"));
    remote->SetRemoteID(QStringLiteral("R"));
    note->Access().AddAttachment(remote);

    TAttachmentListModel model;
    model.SetStore(fx.store.get());
    model.SetNote(note);
    ASSERT_EQ(model.rowCount(), 2);
    EXPECT_EQ(model.index(0).data(Qt::DisplayRole).toString(), QStringLiteral("plan"));
    EXPECT_EQ(model.index(0).data(TAttachmentListModel::SizeTextRole).toString(), FormatFileSize(3000));
    EXPECT_FALSE(model.index(0).data(Qt::DecorationRole).value<QIcon>().isNull());
    EXPECT_TRUE(model.index(1).data(Qt::ToolTipRole).toString().startsWith(QStringLiteral("far.zip（未下载）")));
    EXPECT_TRUE(model.flags(model.index(0)) & Qt::ItemIsDragEnabled);
    EXPECT_FALSE(model.flags(model.index(1)) & Qt::ItemIsDragEnabled); // no data here yet

    // A download of the remote one moves on, then ends.
    TAttachmentProgressEventArgs args;
    args.AttachmentID = remote->GetID();
    args.NoteID = note->GetID();
    args.Status = attachTransfering;
    args.TotalWork = 1000;
    args.Worked = 420;
    model.ApplyProgress(args);
    EXPECT_TRUE(model.index(1).data(TAttachmentListModel::ProgressVisibleRole).toBool());
    // 420 worked of a total of 1000 gives a ProgressValueRole of 42, the same percentage the
    // tooltip prints.
    EXPECT_EQ(model.index(1).data(TAttachmentListModel::ProgressValueRole).toInt(), 42);
    EXPECT_TRUE(model.index(1).data(Qt::ToolTipRole).toString().startsWith(QStringLiteral("far.zip已下载 42%")));
    model.Refresh(); // a refresh keeps a running transfer's state
    EXPECT_TRUE(model.index(1).data(TAttachmentListModel::ProgressVisibleRole).toBool());
    args.Status = attachCompleted;
    args.Worked = 1000;
    model.ApplyProgress(args);
    // attachCompleted hides the bar, although the row itself stays in the list.
    EXPECT_FALSE(model.index(1).data(TAttachmentListModel::ProgressVisibleRole).toBool());

    // Dragged out: private copies of the attachments whose data is here.
    std::unique_ptr<QMimeData> mime(model.mimeData({model.index(0), model.index(1)}));
    ASSERT_TRUE(mime);
    // Of the two rows asked for, only row 0 has its data locally, so one URL comes back. It names
    // the store's temp file for doc, not the data file, and holds the same 3000 bytes.
    ASSERT_EQ(mime->urls().size(), 1);
    const QString copy = mime->urls().front().toLocalFile();
    EXPECT_EQ(copy, fx.store->GetLocalTempFileName(doc));
    EXPECT_EQ(qxtest::readFile(copy), QByteArray(3000, 'p'));

    // A null note empties the model rather than keeping the last note's rows.
    model.SetNote(nullptr);
    EXPECT_EQ(model.rowCount(), 0);
}
