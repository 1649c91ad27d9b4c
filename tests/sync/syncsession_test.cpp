// The account's token is refused in the middle of a sync: the sync stops
// and asks the user to sign in again, keeps every change for the pass after
// the new sign-in, and the token never reaches the log.

#include "syncfixture.h"

#include "core/logging.h"

#include <QFile>
#include <QJsonArray>

using namespace qx;
using namespace qxtest;

namespace {

const QString kMetadata = QStringLiteral("/v1.2/metadata-and-note-categories");

// Fixture that points the log at a file in the scenario's directory, so a test can read back
// everything the sync wrote and look for the token in it.
class SyncSessionEndsTest : public SyncScenarioTest {
protected:
    void SetUp() override
    {
        SyncScenarioTest::SetUp();
        // The log is closed before it is reopened so that the lines from this test go to the file
        // below and not to a file left open by an earlier test.
        CloseLogFileForTests();
        logFile = dir.path() + QStringLiteral("/sync-log.txt");
        OpenLogFile(logFile);
    }
    void TearDown() override
    {
        CloseLogFileForTests();
        SyncScenarioTest::TearDown();
    }
    // Reads the whole log each time and returns an empty array if the file cannot be opened;
    // callers slice the result with mid(logStart) so they see only the lines from the refused pass
    // onward.
    QByteArray Log() const
    {
        QFile f(LogFileName());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    QString logFile;
};

} // namespace

TEST_F(SyncSessionEndsTest, ATokenRefusedMidSyncAsksToSignInAgainAndKeepsEveryChange)
{
    // One kind of request to refuse, given by its HTTP method and a path prefix for the fault
    // rule.
    struct Case {
        const char* name;
        const char* method;
        QString path;
    };
    const Case cases[] = {
        {"note download", "GET", QStringLiteral("/v1.2/notes/")},
        {"note upload", "POST", QStringLiteral("/v1.2/note/")},
        {"note creation", "POST", QStringLiteral("/v1.2/note")},
        {"data file upload", "POST", QStringLiteral("/v1.2/note-attachment")},
        {"data file download", "GET", QStringLiteral("/files/")},
        {"note delete", "DELETE", QStringLiteral("/v1.2/note/")},
    };
    // The service and the client list start fresh for each case, so the round number gives each
    // case's client its own name.
    int round = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        StartFreshService();
        clients.clear();
        ++round;
        SyncClient& c = NewClient(QStringLiteral("client%1").arg(round));
        // A retry delay is set so that the check at the end of the refused pass shows that the
        // sync schedules no retry anyway.
        c.agent->SetRetryDelays({1000});
        const QString remote = service->AddNote(token, ServerNote("there", "<p>there</p>"));
        SyncNow(c);
        // Work of every kind waits: a note edited, one deleted, a new note
        // with a file, a new file on the service, a note new on the service.
        const TNotePtr edited = NoteByName(c, "there");
        ASSERT_TRUE(edited);
        // "gone" is synced before it is deleted, so that its deletion is a change the service must
        // still receive.
        const TNotePtr gone = NewLocalNote(c, "gone", "<p>gone</p>");
        SyncNow(c);
        edited->Access().SaveContent("<p>edited here</p>", false);
        edited->Modified();
        gone->Access().Delete();
        gone->Access().Delete();
        c.S().SaveChanges();
        const TNotePtr fresh = NewLocalNote(c, "fresh", "<p>fresh</p>");
        const TAttachmentPtr file = AddLocalAttachment(c, fresh, QStringLiteral("fresh.bin"), "fresh bytes");
        service->AddAttachment(token, remote, QStringLiteral("down.bin"), "down bytes");
        service->AddNote(token, ServerNote("new there", "<p>new there</p>"));
        // Versions moved on the service for "there": make its edit an update
        // of the current version again.
        SyncNow(c);
        // The request log is cleared so that later counts cover only the passes after this point.
        service->ClearRequests();
        edited->Access().SaveContent("<p>edited again</p>", false);
        edited->Modified();
        c.S().SaveChanges();
        const TNotePtr fresher = NewLocalNote(c, "fresher", "<p>fresher</p>");
        AddLocalAttachment(c, fresher, QStringLiteral("fresher.bin"), "fresher bytes");
        service->AddNote(token, ServerNote("newer there", "<p>newer there</p>"));
        const QString other = service->AddNote(token, ServerNote("with file", "<p>f</p>"));
        service->AddAttachment(token, other, QStringLiteral("other.bin"), "other bytes");
        // "fresh" was uploaded by the sync above, so deleting it here leaves a delete waiting to
        // go out.
        const TNotePtr doomed = NoteByName(c, "fresh");
        ASSERT_TRUE(doomed);
        doomed->Access().Delete();
        doomed->Access().Delete();
        c.S().SaveChanges();

        // The service answers the kind with 401 from now on, and names the
        // token it refused.
        const qsizetype logStart = Log().size();
        FaultRule refuse{QString::fromLatin1(k.method), k.path, 401, 1000};
        // The error body holds the token, so the log check below also fails if the sync copies the
        // service's error text into the log.
        refuse.Body = QByteArray(R"({"error":"token )") + token.toUtf8() + R"( is no longer valid"})";
        service->AddFault(refuse);
        service->ClearRequests();
        c.agent->SyncNeeded();
        SyncNow(c);

        const TSyncStatistics& s = c.agent->SyncStatistics();
        EXPECT_FALSE(s.IsSuccessful);
        EXPECT_EQ(s.ErrorClass, QStringLiteral("ESyncInvalidAuthToken"));
        EXPECT_EQ(s.ErrorMessage, QStringLiteral("您的登录信息已无效，请重新登录。"));
        EXPECT_TRUE(c.agent->IsTerminated());
        // -1 means no retry is scheduled, even though a 1000 ms delay was set at the start.
        EXPECT_EQ(c.agent->ScheduledRetryDelayMs(), -1) << "a refused token is tried again on its own";
        // Exactly one metadata request means the sync did not start the pass over after the 401.
        EXPECT_EQ(RequestsMatching("GET", kMetadata).size(), 1);
        EXPECT_FALSE(Log().mid(logStart).contains(token.toUtf8())) << "the token reached the log";

        // What did not reach the service is still marked here.
        {
            // The saved marks are read through a separate nested store, so these checks see what
            // was stored.
            std::unique_ptr<TNoteStore> saved = c.S()._CreateNestedNoteStore();
            const QJsonObject there = service->Note(token, remote);
            // How far the pass got before the 401 depends on the kind refused. Each mark is
            // therefore checked only if its change is not yet on the service. For example, when
            // the note delete is refused, the edit of "there" may already have been uploaded.
            if (there.value("content").toString() != QStringLiteral("<p>edited again</p>"))
                EXPECT_NE(saved->FindNote(edited->GetID())->GetSyncOperation(), soNone);
            if (const TNotePtr n = saved->FindNote(fresher->GetID()); n && !n->HasRemoteID())
                EXPECT_EQ(n->GetSyncOperation(), soCreate);
            // If "fresh" is still on the service, its delete never went out, so its local row must
            // still be marked soDelete.
            if (!ServerNoteByTitle("fresh").isEmpty()) {
                ASSERT_TRUE(saved->FindNote(doomed->GetID()));
                EXPECT_EQ(saved->FindNote(doomed->GetID())->GetSyncOperation(), soDelete);
            }
        }

        // Signed in again, the next sync does all of it.
        service->ClearFaults();
        SyncNow(c);
        SyncNow(c);
        EXPECT_TRUE(c.agent->SyncStatistics().IsSuccessful) << c.agent->SyncStatistics().ErrorMessage.toStdString();
        EXPECT_EQ(service->Note(token, remote).value("content").toString(), "<p>edited again</p>");
        EXPECT_TRUE(ServerNoteByTitle("gone").isEmpty());
        EXPECT_TRUE(ServerNoteByTitle("fresh").isEmpty());
        // Counting titles catches a "fresher" that was created once in the refused pass and again
        // after the new sign-in.
        int copies = 0;
        for (const QJsonObject& n : service->Notes(token))
            copies += n.value("title").toString() == QLatin1String("fresher") ? 1 : 0;
        EXPECT_EQ(copies, 1) << "a note reached the service twice";
        const QJsonObject up = ServerNoteByTitle("fresher");
        ASSERT_FALSE(up.isEmpty());
        // On failure the log of these passes is printed, to show why the attachment is missing.
        ASSERT_EQ(up.value("attachments").toArray().size(), 1) << Log().mid(logStart).toStdString();
        EXPECT_EQ(service->AttachmentData(token, up.value("attachments").toArray().at(0).toObject().value("id").toString()),
                  "fresher bytes");
        ASSERT_TRUE(NoteByName(c, "newer there"));
        const std::map<QString, QByteArray> files = AttachmentBytesByRemoteID(c);
        // The map is keyed by remote ID: one entry for each file on the service and one for the
        // uploaded file; fresh.bin is not counted because its note was deleted.
        EXPECT_EQ(files.size(), 3u); // down.bin, other.bin, fresher.bin
        // Each note on the service is either marked deleted or found here by its title.
        for (const QJsonObject& n : service->Notes(token))
            EXPECT_TRUE(n.value("deleted").toBool() || NoteByName(c, n.value("title").toString()))
                << n.value("title").toString().toStdString();
        EXPECT_FALSE(Log().mid(logStart).contains(token.toUtf8())) << "the token reached the log";
    }
}
