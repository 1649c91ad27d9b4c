// A content conflict met while a note's pictures are half sent: one is on
// the service, the other is not, and the text still shows both by their
// local addresses (its links are replaced only once every picture is up).

#include "syncfixture.h"

#include "core/html.h"
#include "sync/httpsession.h"

#include <QJsonArray>

using namespace qx;
using namespace qxtest;

namespace {

const QString kAttachment = QStringLiteral("/v1.2/note-attachment");

class SyncConflictPictureTest : public SyncScenarioTest {
protected:
    // Every picture link of the note's text must show one of its own
    // attachments, whole: by its local address or by its service address.
    // A local link holds the name as the editor writes it (escaped).
    static void ExpectPicturesShow(const TNotePtr& note, const std::map<QString, QByteArray>& pictures, const char* where)
    {
        QStringList links;
        QString ignored;
        ReplaceLocalUrls(note->GetContent(), nullptr, ignored, [&](QString& link, void*) { links << link; });
        const auto shows = [&](const QString& link) {
            for (const QString& name : LinkedFileNames(link.mid(LocalAttachmentUrlPrefix.size()))) {
                if (const TAttachmentPtr a = note->Access().FindAttachmentByFileName(name))
                    return a;
            }
            return TAttachmentPtr();
        };
        const QString html = note->GetContent();
        for (const auto& [name, bytes] : pictures) {
            const TAttachmentPtr own = note->Access().FindAttachmentByFileName(name);
            ASSERT_TRUE(own) << where << ": the note lacks " << name.toStdString();
            ASSERT_TRUE(own->GetIsDataReady()) << where << ": " << name.toStdString();
            EXPECT_EQ(AttachmentBytes(own), bytes) << where << ": " << name.toStdString();
            bool shownLocally = false;
            for (const QString& link : links)
                shownLocally = shownLocally || (link.startsWith(LocalAttachmentUrlPrefix) && shows(link) == own);
            const bool shownFromService = !own->GetUrl().isEmpty() && html.contains(own->GetUrl());
            EXPECT_TRUE(shownLocally || shownFromService)
                << where << ": the text does not show " << name.toStdString() << ": " << html.toStdString();
        }
        for (const QString& link : links) {
            if (!link.startsWith(LocalAttachmentUrlPrefix))
                continue;
            EXPECT_TRUE(shows(link)) << where << ": " << link.toStdString() << " shows nothing";
        }
    }

    void RunHalfSentConflict(const std::map<QString, QByteArray>& pictures, const std::map<QString, QString>& linked);

    // The pictures the service holds for the note of that title.
    std::map<QString, QByteArray> ServicePictures(const QString& title)
    {
        std::map<QString, QByteArray> out;
        const QJsonObject note = ServerNoteByTitle(title);
        if (note.isEmpty())
            return out;
        THttpSession read;
        read.AddHeader(GetAuthorizationHeader());
        const QJsonArray listed =
            read.GetJson(url("/v1.2/note/" + note.value("id").toString())).toObject().value("attachments").toArray();
        for (const QJsonValue& a : listed) {
            const QJsonObject o = a.toObject();
            out[o.value("filename").toString()] = service->AttachmentData(token, o.value("id").toString());
        }
        return out;
    }
};

} // namespace

// The copy keeps both pictures working in its text, here, on the service and
// on the other device; the server's version keeps the picture the service
// holds for it. `pictures` maps each file name to its bytes, `linked` to the
// name as the text's link holds it.
void SyncConflictPictureTest::RunHalfSentConflict(const std::map<QString, QByteArray>& pictures,
                                                  const std::map<QString, QString>& linked)
{
    const QString id = service->AddNote(token, ServerNote("trip", "<p>base</p>"));
    SyncClient& here = NewClient("here");
    SyncClient& there = NewClient("there");
    SyncNow(here);
    SyncNow(there);
    const TNotePtr note = NoteByName(here, "trip");
    ASSERT_TRUE(note);

    QString html = "<p>mine</p>";
    for (const auto& [name, bytes] : pictures) {
        AddLocalAttachment(here, note, name, bytes);
        html += QStringLiteral("<img src=\"%1%2\">").arg(LocalAttachmentUrlPrefix, linked.at(name));
    }
    note->Access().SaveContent(html, false);
    note->Modified();
    here.S().SaveChanges();
    // One picture goes up, the other is refused: the text keeps its local
    // links for both.
    FaultRule refuse{"POST", kAttachment, 400, 1};
    service->AddFault(refuse);
    SyncNow(here);
    service->ClearFaults();
    int sent = 0;
    for (const TAttachmentPtr& a : note->Attachments().ToVector())
        sent += a->HasRemoteID() ? 1 : 0;
    ASSERT_EQ(sent, 1);

    EditOnService(id, {{"content", "<p>there</p>"}});
    const QString mine = html.replace("<p>mine</p>", "<p>mine, again</p>");
    note->Access().SaveContent(mine, false);
    note->Modified();
    here.S().SaveChanges();

    // Everything the pass saves reaches the window in one handover: the
    // copy's text changes twice in it (links replaced, then a re-sent
    // picture's new address followed).
    here.agent->SetCollectorTimings(600000, 0);
    SyncNow(here);
    here.agent->SetCollectorTimings(20, 0);
    const TNotePtr copy = NoteByName(here, "trip（内容副本）");
    ASSERT_TRUE(copy);
    // Its links may hold service addresses by now: the copy's own pictures
    // went up with it.
    EXPECT_TRUE(copy->GetContent().startsWith("<p>mine, again</p>")) << copy->GetContent().toStdString();
    ExpectPicturesShow(copy, pictures, "the copy here, right after the conflict");

    SyncNow(here);
    SyncNow(there);
    EXPECT_TRUE(here.agent->SyncStatistics().IsSuccessful) << here.agent->SyncStatistics().ErrorMessage.toStdString();
    EXPECT_TRUE(there.agent->SyncStatistics().IsSuccessful) << there.agent->SyncStatistics().ErrorMessage.toStdString();
    ExpectPicturesShow(NoteByName(here, "trip（内容副本）"), pictures, "the copy here");
    const TNotePtr theirCopy = NoteByName(there, "trip（内容副本）");
    ASSERT_TRUE(theirCopy);
    ExpectPicturesShow(theirCopy, pictures, "the copy on the other device");
    EXPECT_EQ(ServicePictures("trip（内容副本）"), pictures);

    // The server's version holds the one picture the service had for it, once.
    const std::map<QString, QByteArray> serverVersion = ServicePictures("trip");
    ASSERT_EQ(serverVersion.size(), 1u);
    const TNotePtr theirs = NoteByName(here, "trip");
    ASSERT_TRUE(theirs);
    EXPECT_EQ(theirs->GetContent(), "<p>there</p>");
    ASSERT_EQ(theirs->Attachments().Count(), 1);
    EXPECT_EQ(AttachmentBytes(theirs->Attachments()[0]), serverVersion.begin()->second);
}

TEST_F(SyncConflictPictureTest, APictureSentButNotYetRelinkedStillShowsInTheCopy)
{
    RunHalfSentConflict({{"海滩.png", QByteArray("beach picture bytes")},
                         {"山.png", QByteArray("mountain picture bytes, longer")}},
                        {{"海滩.png", "海滩.png"}, {"山.png", "山.png"}});
}

// Names the text holds escaped, as the editor writes them.
TEST_F(SyncConflictPictureTest, APictureWithAnEscapedNameSentButNotYetRelinkedStillShowsInTheCopy)
{
    RunHalfSentConflict({{"a#1.png", QByteArray("beach picture bytes")},
                         {"50%&b.png", QByteArray("mountain picture bytes, longer")}},
                        {{"a#1.png", "a%231.png"}, {"50%&b.png", "50%25&amp;b.png"}});
}
