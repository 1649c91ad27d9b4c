// A note written with every formatting tool goes through the local note
// service to a second client of the account and looks the same there: the
// same HTML in its store and in its editor, the picture with its bytes.
#include "../sync/syncfixture.h"
#include "editor/frameeditor.h"
#include "editor/nestednoteeditorform.h"
#include "editor/noteurlscheme.h"
#include "everytoolnote.h"

#include <QImage>

using namespace qx;
using namespace qxtest;

static qxtest::BeforeApplication reg([] { RegisterNoteUrlScheme(); });

namespace {

bool editing(TfrmNestedNoteEditor& panel, const TNotePtr& note)
{
    return waitFor([&] {
        return panel.ContentEditorFrame()->CurrentNote() == note && panel.ContentEditorFrame()->GetEditModeSuccess();
    });
}

} // namespace

TEST_F(SyncScenarioTest, NoteWrittenWithEveryToolLooksTheSameInASecondClient)
{
    SyncClient& first = NewClient(QStringLiteral("first"));
    SyncNow(first);
    const TNotePtr note = NewLocalNote(first, QStringLiteral("每个工具"), QString());
    TfrmNestedNoteEditor panel;
    panel.resize(1000, 700);
    panel.show();
    panel.InitializeData(&first.S(), first.agent.get());
    ASSERT_TRUE(waitFor([&] { return panel.ContentEditorFrame()->IsPageReady(); }));
    panel.EditNote(note);
    ASSERT_TRUE(editing(panel, note));

    TempDir in;
    QImage image(48, 32, QImage::Format_RGB32);
    image.fill(QColor(200, 80, 40));
    const QString picture = in.file(QStringLiteral("图片.png"));
    ASSERT_TRUE(image.save(picture));
    const QByteArray pictureBytes = readFile(picture);
    ASSERT_TRUE(WriteNoteWithEveryTool(*panel.ContentEditorFrame(), picture));
    panel.SaveCurrentNote();
    // Written and still open: the picture goes up with the note, and both the
    // sync (in the body it sends) and the open editor (in its page, which it
    // saves) put the picture's server address in place of the local one.
    // They must come to the same text, or the note would be its own conflict.
    SyncNow(first);
    ASSERT_TRUE(first.agent->SyncStatistics().IsSuccessful);
    SyncNow(first);
    ASSERT_TRUE(first.agent->SyncStatistics().IsSuccessful);
    for (const QJsonObject& n : service->Notes(token))
        EXPECT_FALSE(n.value(QStringLiteral("title")).toString().contains(QStringLiteral("（内容副本）"))) << "a false conflict copy";
    const QString written = note->GetContent();
    EXPECT_EQ(panel.ContentEditorFrame()->CallPage(QStringLiteral("getNoteContent")).toString().toStdString(),
              written.toStdString());
    EXPECT_EQ(service->Note(token, note->GetRemoteID()).value(QStringLiteral("content")).toString().toStdString(),
              written.toStdString());
    // The attribute the page keeps a picture's source in is the page's own:
    // in the body it would make the page's text differ from the one the sync
    // sent for the same picture address.
    const QString pageOnly = panel.ContentEditorFrame()->CallPage(QStringLiteral("getDataSrcHelper")).toString();
    ASSERT_FALSE(pageOnly.isEmpty());
    EXPECT_FALSE(written.contains(pageOnly)) << written.toStdString();
    ASSERT_FALSE(written.contains(LocalAttachmentUrlPrefix)) << written.toStdString();
    ASSERT_TRUE(written.contains(QStringLiteral("<h1>"))) << written.toStdString();
    ASSERT_TRUE(written.contains(QStringLiteral("<table"))) << written.toStdString();

    SyncClient& second = NewClient(QStringLiteral("second"));
    SyncNow(second);
    ASSERT_TRUE(second.agent->SyncStatistics().IsSuccessful);
    const TNotePtr there = NoteByName(second, QStringLiteral("每个工具"));
    ASSERT_TRUE(there);
    EXPECT_EQ(there->GetContent().toStdString(), written.toStdString());
    const std::vector<TAttachmentPtr> attachments = there->Attachments().ToVector();
    ASSERT_EQ(attachments.size(), 1u);
    EXPECT_EQ(attachments.front()->GetName(), QStringLiteral("图片.png"));
    EXPECT_EQ(attachments.front()->GetAttachmentType(), Embedded);
    EXPECT_EQ(AttachmentBytes(attachments.front()), pictureBytes);

    // Opened in the second client's editor: the same HTML, the picture shown.
    TfrmNestedNoteEditor secondPanel;
    secondPanel.resize(1000, 700);
    secondPanel.show();
    secondPanel.InitializeData(&second.S(), second.agent.get());
    ASSERT_TRUE(waitFor([&] { return secondPanel.ContentEditorFrame()->IsPageReady(); }));
    secondPanel.EditNote(there);
    ASSERT_TRUE(editing(secondPanel, there));
    EXPECT_EQ(secondPanel.ContentEditorFrame()->CallPage(QStringLiteral("getNoteContent")).toString().toStdString(), written.toStdString());
    EXPECT_TRUE(waitFor([&] {
        return EvalInEditor(*secondPanel.ContentEditorFrame(),
                            QStringLiteral("(function(){var i=document.querySelector('#qx-editor img');"
                                           "return i&&i.complete?i.naturalWidth:0;})()"))
                   .toInt() == 48;
    }));
    secondPanel.EditNote(nullptr);
    panel.EditNote(nullptr);
}
