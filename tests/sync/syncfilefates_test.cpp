// Files the service no longer has, and files whose upload a quit of the
// client left without an answer.

#include "syncfixture.h"

#include "sync/httpsession.h"

#include <QBuffer>
#include <QJsonArray>

using namespace qx;
using namespace qxtest;

namespace {

const QString kAttachment = QStringLiteral("/v1.2/note-attachment");

// Deletes an attachment on the service as another device would.
void serverDeleteAttachment(LocalNoteService& service, const QString& token, const QString& id)
{
    THttpSession del;
    del.AddHeader(GetAuthorizationHeader());
    del.AddHeader(QStringLiteral("If-Match: \"version:%1\"")
                      .arg(service.AttachmentInfo(token, id).value("version").toString()));
    del.Delete(service.BaseUrl() + kAttachment + QLatin1Char('/') + id);
}

// Saves new bytes for an attachment, as the watcher of an opened file does.
void editAttachment(SyncClient& c, const TAttachmentPtr& att, const QByteArray& bytes)
{
    QByteArray data = bytes;
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    att->Access().LoadDataFromStream(&buffer);
    att->Modified();
    if (const TNotePtr note = att->GetNote())
        note->Modified();
    c.S().SaveChanges();
    c.agent->SyncNeeded();
}

} // namespace

// Another device removed a file from the service that was edited here: as a
// note edited here and gone there, it goes up again as a new file with what
// was saved here, and the passes end clean instead of failing on it.
TEST_F(SyncScenarioTest, AFileTheServiceDroppedButEditedHereGoesUpAgain)
{
    struct Case {
        const char* name;
        bool noteEditedToo;
    };
    const Case cases[] = {{"only the file edited", false}, {"the note edited as well", true}};
    int round = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const QString noteId = service->AddNote(token, ServerNote(QStringLiteral("files %1").arg(++round), "<p>files</p>"));
        const QString gone = service->AddAttachment(token, noteId, "gone.txt", "as it came");
        const QString kept = service->AddAttachment(token, noteId, "kept.txt", "kept");
        SyncClient& c = NewClient(QStringLiteral("client%1").arg(round));
        SyncNow(c);
        const TNotePtr note = NoteByName(c, QStringLiteral("files %1").arg(round));
        ASSERT_TRUE(note);
        const TAttachmentPtr att = note->Access().FindAttachmentByRemoteID(gone);
        ASSERT_TRUE(att);

        serverDeleteAttachment(*service, token, gone);
        editAttachment(c, att, "edited here");
        if (k.noteEditedToo) {
            note->Access().SaveContent(QStringLiteral("<p>edited here too</p>"), false);
            note->Modified();
            c.S().SaveChanges();
        }
        SyncNow(c);
        EXPECT_TRUE(c.agent->SyncStatistics().IsSuccessful) << c.agent->SyncStatistics().ErrorMessage.toStdString();
        EXPECT_FALSE(c.agent->RetryNeeded());

        ASSERT_TRUE(att->HasRemoteID());
        EXPECT_NE(att->GetRemoteID(), gone);
        EXPECT_EQ(att->GetSyncOperation(), soNone);
        EXPECT_EQ(AttachmentBytes(att), "edited here");
        EXPECT_EQ(service->AttachmentData(token, att->GetRemoteID()), "edited here");
        const QJsonArray onService = service->Note(token, note->GetRemoteID()).value("attachments").toArray();
        EXPECT_EQ(onService.size(), 2);
        EXPECT_EQ(note->Attachments().Count(), 2);
        EXPECT_TRUE(note->Access().FindAttachmentByRemoteID(kept));
        EXPECT_EQ(note->GetSyncOperation(), soNone);

        // The next pass has nothing left to do.
        service->ClearRequests();
        SyncNow(c);
        EXPECT_TRUE(c.agent->SyncStatistics().IsSuccessful);
        EXPECT_TRUE(RequestsMatching("POST", kAttachment).isEmpty());
    }
}
