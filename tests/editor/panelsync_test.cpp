// The editor panel over a real sync with the local note service: transfer
// progress in the attachment list, and pictures that reach the server take
// their server address in the open document.
#include "editor/nestednoteeditorform.h"

#include "../sync/syncfixture.h"
#include "editor/attachmentlistview.h"
#include "editor/frameeditor.h"
#include "editor/noteurlscheme.h"

#include <QBuffer>
#include <QImage>

using namespace qx;
using namespace qxtest;

static qxtest::BeforeApplication reg([] { RegisterNoteUrlScheme(); });

TEST_F(SyncScenarioTest, PanelShowsUploadProgressAndTakesThePicturesServerAddress)
{
    SyncClient& c = NewClient();
    SyncNow(c);
    const TNotePtr note = NewLocalNote(c, "files", "<p>files</p>");
    TfrmNestedNoteEditor panel;
    panel.resize(900, 600);
    panel.show();
    panel.InitializeData(&c.S(), c.agent.get());
    ASSERT_TRUE(waitFor([&] { return panel.ContentEditorFrame()->IsPageReady(); }));
    panel.EditNote(note);
    ASSERT_TRUE(waitFor([&] {
        return panel.ContentEditorFrame()->CurrentNote() == note && panel.ContentEditorFrame()->GetEditModeSuccess();
    }));

    TempDir in;
    writeFile(in.file("data.bin"), QByteArray(600 * 1024, 'd'));
    QImage image(40, 40, QImage::Format_RGB32);
    image.fill(Qt::blue);
    image.save(in.file("blue.png"));
    // A name the markup holds escaped.
    image.save(in.file("a#1.png"), "PNG");
    panel.AddFilesToAttachments({in.file("data.bin"), in.file("blue.png"), in.file("a#1.png")});
    panel.SaveCurrentNote();
    // A sticky note's editor shows the same note, picture included.
    TFrameEditor sticky;
    sticky.SetNoteStore(&c.S());
    sticky.SetEditorMode(emStickNote);
    sticky.resize(300, 300);
    sticky.show();
    ASSERT_TRUE(sticky.EditNote(note));
    ASSERT_TRUE(waitFor([&] { return sticky.GetEditModeSuccess(); }));
    ASSERT_EQ(panel.AttachmentModel()->rowCount(), 3);
    ASSERT_TRUE(waitFor([&] {
        return panel.ContentEditorFrame()->CallPage(QStringLiteral("getNoteContent")).toString().contains(
            QStringLiteral("quexa://attachment/blue.png"));
    }));
    panel.SaveCurrentNote();

    // What the list shows while the sync runs.
    TAttachmentListModel* model = panel.AttachmentModel();
    std::vector<int> values;
    QObject::connect(model, &QAbstractItemModel::dataChanged, [&](const QModelIndex& i) {
        if (model->AttachmentAt(i.row())->GetFileName() == QLatin1String("data.bin") &&
            i.data(TAttachmentListModel::ProgressVisibleRole).toBool())
            values.push_back(i.data(TAttachmentListModel::ProgressValueRole).toInt());
    });
    SyncNow(c);
    EXPECT_TRUE(c.agent->SyncStatistics().IsSuccessful);

    ASSERT_FALSE(values.empty());
    for (int v : values) {
        EXPECT_GE(v, 5);
        EXPECT_LE(v, 100);
    }
    EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
    for (int row = 0; row < model->rowCount(); ++row) {
        EXPECT_FALSE(model->index(row).data(TAttachmentListModel::ProgressVisibleRole).toBool());
        EXPECT_TRUE(model->AttachmentAt(row)->HasRemoteID());
        EXPECT_FALSE(model->index(row).data(Qt::ToolTipRole).toString().contains(QStringLiteral("（未上传）")));
    }

    // The uploaded picture's server address replaced its local one in the
    // document that is open.
    TAttachmentPtr blue = note->Access().FindAttachmentByFileName(QStringLiteral("blue.png"));
    ASSERT_TRUE(blue);
    ASSERT_FALSE(blue->GetUrl().isEmpty());
    ASSERT_EQ(c.uploads.size() >= 1, true);
    const QString page = panel.ContentEditorFrame()->CallPage(QStringLiteral("getNoteContent")).toString();
    EXPECT_TRUE(page.contains(blue->GetUrl().toHtmlEscaped())) << page.toStdString();
    EXPECT_FALSE(page.contains(QStringLiteral("quexa://attachment/blue.png"))) << page.toStdString();
    const QString stickyPage = sticky.CallPage(QStringLiteral("getNoteContent")).toString();
    EXPECT_TRUE(stickyPage.contains(blue->GetUrl().toHtmlEscaped())) << stickyPage.toStdString();
    EXPECT_TRUE(sticky.IsChanged());
    const TAttachmentPtr hashed = note->Access().FindAttachmentByFileName(QStringLiteral("a#1.png"));
    ASSERT_TRUE(hashed);
    ASSERT_FALSE(hashed->GetUrl().isEmpty());
    for (const QString& shown : {page, stickyPage}) {
        EXPECT_TRUE(shown.contains(hashed->GetUrl().toHtmlEscaped())) << shown.toStdString();
        EXPECT_FALSE(shown.contains(LocalAttachmentUrlPrefix)) << shown.toStdString();
    }
    sticky.EditNote(nullptr);
    panel.EditNote(nullptr);
}
