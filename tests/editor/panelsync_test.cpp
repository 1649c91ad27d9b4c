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
#include <QJsonArray>
#include <QJsonDocument>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineScript>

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

namespace {

// Types at the end of the note's text from the page's own script, as keys do.
void typeInPage(TFrameEditor* frame, const QString& text)
{
    const QByteArray literal = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    frame->Page()->runJavaScript(
        QStringLiteral("(function(){var e=document.getElementById('qx-editor');e.focus();"
                       "var r=document.createRange();r.selectNodeContents(e);r.collapse(false);"
                       "var s=getSelection();s.removeAllRanges();s.addRange(r);"
                       "document.execCommand('insertText',false,%1[0]);})()")
            .arg(QString::fromUtf8(literal)),
        QWebEngineScript::ApplicationWorld);
}

} // namespace

// Another device edited the note; here the user types into it, and the page
// holds the typing when the sync brings the other device's edit (the save
// before the sync came first, or the sync started on its own), or the typing
// comes right after the merge, before the panel takes the news up, or an
// automatic sync follows a second after the typing with its save first.
// Both texts must live on, as a conflict does when both sides saved, on the
// service and on both devices. The note was shown here before or after its
// first upload: the text the typing was made on is the same either way.
TEST_F(SyncScenarioTest, TypingThatASyncMeetsWithAnotherDevicesEditKeepsBoth)
{
    enum When { AfterTheSaveBeforeTheSync, WhileTheServicesCopyIsRead, RightAfterTheMerge, AutomaticSyncASecondLater };
    const struct {
        const char* name;
        When when;
    } whens[] = {{"typed after the save before the sync", AfterTheSaveBeforeTheSync},
                 {"typed while the service's copy is read", WhileTheServicesCopyIsRead},
                 {"typed right after the merge", RightAfterTheMerge},
                 {"typed a second before an automatic sync", AutomaticSyncASecondLater}};
    int round = 0;
    for (const bool shownBeforeUpload : {false, true}) {
        for (const auto& k : whens) {
            SCOPED_TRACE(std::string(shownBeforeUpload ? "shown before its first upload, " : "shown after its first upload, ")
                         + k.name);
            ++round;
            StartFreshService();
            clients.clear();
            SyncClient& b = NewClient(QStringLiteral("other%1").arg(round));
            SyncClient& a = NewClient(QStringLiteral("here%1").arg(round));
            const TNotePtr note = NewLocalNote(a, QStringLiteral("shared"), QStringLiteral("<p>first</p>"));

            TfrmNestedNoteEditor panel;
            panel.resize(900, 600);
            panel.show();
            panel.InitializeData(&a.S(), a.agent.get());
            TFrameEditor* frame = panel.ContentEditorFrame();
            ASSERT_TRUE(waitFor([&] { return frame->IsPageReady(); }));
            const auto show = [&] {
                panel.EditNote(note);
                ASSERT_TRUE(waitFor([&] { return frame->CurrentNote() == note && frame->GetEditModeSuccess(); }));
            };
            if (shownBeforeUpload)
                ASSERT_NO_FATAL_FAILURE(show());
            SyncNow(a);
            ASSERT_TRUE(note->HasRemoteID());
            SyncNow(b);
            const TNotePtr there = NoteByName(b, QStringLiteral("shared"));
            ASSERT_TRUE(there);
            there->Access().SaveContent(QStringLiteral("<p>first</p><p>from the other device</p>"), false);
            there->Modified();
            b.S().SaveChanges();
            SyncNow(b);
            if (!shownBeforeUpload)
                ASSERT_NO_FATAL_FAILURE(show());

            switch (k.when) {
            case AfterTheSaveBeforeTheSync:
                panel.SaveCurrentNote();
                typeInPage(frame, QStringLiteral(" typed here"));
                ASSERT_TRUE(waitFor([&] { return frame->IsChanged(); }));
                SyncNow(a);
                break;
            case WhileTheServicesCopyIsRead: {
                FaultRule hold{"GET", QStringLiteral("/v1.2/note")};
                hold.Hold = true;
                service->AddFault(hold);
                a.agent->Sync();
                ASSERT_TRUE(service->WaitForHeldRequests(1));
                typeInPage(frame, QStringLiteral(" typed here"));
                ASSERT_TRUE(waitFor([&] { return frame->IsChanged(); }));
                service->ReleaseHeld();
                ASSERT_TRUE(ProcessUntil([&] { return a.agent->IsIdle(); }));
                break;
            }
            case RightAfterTheMerge: {
                // The keys reach the page before the panel hears of the
                // merge, which it takes up from the event loop.
                bool typed = false;
                const EventHandlerId id = a.S().OnEndUpdate().Add([&](void*) {
                    if (!typed && note->GetContent().contains(QStringLiteral("from the other device"))) {
                        typed = true;
                        typeInPage(frame, QStringLiteral(" typed here"));
                    }
                });
                SyncNow(a);
                a.S().OnEndUpdate().Remove(id);
                ASSERT_TRUE(typed);
                break;
            }
            case AutomaticSyncASecondLater: {
                typeInPage(frame, QStringLiteral(" typed here"));
                ASSERT_TRUE(waitFor([&] { return frame->IsChanged(); }));
                // What the automatic sync runs: the open editors save, then the sync.
                bool started = false;
                QTimer::singleShot(1000, [&] {
                    EXPECT_TRUE(TFrameEditor::SaveAllEditors());
                    a.agent->Sync();
                    started = true;
                });
                ASSERT_TRUE(ProcessUntil([&] { return started && a.agent->IsIdle(); }));
                break;
            }
            }
            // The typing is saved once the sync's news reach the panel.
            ASSERT_TRUE(waitFor([&] { return !frame->IsChanged(); }));
            SyncNow(a);
            SyncNow(a);
            SyncNow(b);
            EXPECT_TRUE(a.agent->SyncStatistics().IsSuccessful) << a.agent->SyncStatistics().ErrorMessage.toStdString();

            QStringList onService;
            for (const QJsonObject& n : service->Notes(token))
                onService << n.value("title").toString() + QStringLiteral(": ") + n.value("content").toString();
            const QString all = onService.join(QStringLiteral(" | "));
            EXPECT_EQ(onService.size(), 2) << all.toStdString();
            EXPECT_TRUE(all.contains(QStringLiteral("from the other device")))
                << "the other device's edit was lost: " << all.toStdString();
            EXPECT_TRUE(all.contains(QStringLiteral("typed here"))) << "the typing was lost: " << all.toStdString();
            EXPECT_TRUE(all.contains(QStringLiteral("shared（内容副本）"))) << all.toStdString();
            for (SyncClient* c : {&a, &b}) {
                QStringList local;
                for (const TNotePtr& n : LiveNotes(*c))
                    local << n->GetName() + QStringLiteral(": ") + n->GetContent();
                const QString text = local.join(QStringLiteral(" | "));
                EXPECT_EQ(local.size(), 2) << text.toStdString();
                EXPECT_TRUE(text.contains(QStringLiteral("from the other device"))) << text.toStdString();
                EXPECT_TRUE(text.contains(QStringLiteral("typed here"))) << text.toStdString();
            }
            panel.EditNote(nullptr);
        }
    }
}
