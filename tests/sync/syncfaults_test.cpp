// Sync against a service that misbehaves: answers that are not what a call
// expects, refused tasks, stalls, answers lost after the item was stored.

#include "syncfixture.h"

#include "sync/httpsession.h"

#include <QBuffer>
#include <QElapsedTimer>

using namespace qx;
using namespace qxtest;

namespace {

const QString kNote = QStringLiteral("/v1.2/note");
const QString kCategory = QStringLiteral("/v1.2/note-category");
const QString kAttachment = QStringLiteral("/v1.2/note-attachment");
const QString kMetadata = QStringLiteral("/v1.2/metadata-and-note-categories");

class SyncFaultsTest : public SyncScenarioTest {
protected:
    // Every request of the method whose path is exactly the given one or
    // the given one followed by "/".
    int CountTo(const QString& method, const QString& path) const
    {
        int n = 0;
        for (const LoggedRequest& r : service->Requests()) {
            if (r.Method == method && (r.Path == path || r.Path.startsWith(path + QLatin1Char('/'))))
                ++n;
        }
        return n;
    }
};

} // namespace

// The three answers of a misbehaving network to each kind of upload: a page
// of a captive portal, an empty body and an object without "id". Each one
// must leave the item pending and intact, fail the sync, and the next clean
// sync must send it once.
TEST_F(SyncFaultsTest, AnAnswerThatIsNotTheExpectedJsonLeavesTheChangePending)
{
    struct Answer {
        const char* name;
        QByteArray body;
        QByteArray type;
    } answers[] = {
        {"a captive portal's page", "<html><body>Sign in to the Wi-Fi</body></html>", "text/html"},
        {"an empty body", "", "application/json"},
        {"an object without id", R"({"version":"v-99","ok":true})", "application/json"},
    };
    enum Kind { NoteCreate, NoteUpdate, CategoryCreate, AttachmentUpload };
    const char* const kindNames[] = {"note create", "note update", "category create", "attachment upload"};

    int run = 0;
    for (const Answer& answer : answers) {
        for (Kind kind : {NoteCreate, NoteUpdate, CategoryCreate, AttachmentUpload}) {
            SCOPED_TRACE(std::string(kindNames[kind]) + " answered with " + answer.name);
            StartFreshService();
            clients.clear();
            SyncClient& c = NewClient(QStringLiteral("client%1").arg(++run));
            SyncNow(c);

            TNotePtr note;
            TCategoryPtr category;
            TAttachmentPtr attachment;
            FaultRule fault;
            fault.Method = QStringLiteral("POST");
            fault.Status = 200;
            fault.Body = answer.body;
            fault.ContentType = answer.type;
            const QString title = QStringLiteral("note of %1").arg(int(kind));
            switch (kind) {
            case NoteCreate:
                note = NewLocalNote(c, title, QStringLiteral("<p>body</p>"));
                fault.PathPrefix = kNote;
                break;
            case NoteUpdate:
                note = NewLocalNote(c, title, QStringLiteral("<p>body</p>"));
                SyncNow(c);
                note->Access().SaveContent(QStringLiteral("<p>edited</p>"), false);
                note->Modified();
                c.S().SaveChanges();
                fault.PathPrefix = kNote + QLatin1Char('/');
                break;
            case CategoryCreate:
                category = c.S()._CreateCategory();
                category->SetName(QStringLiteral("新分类"));
                c.S().PrivateCategories()->Access().AddCategory(category);
                c.S().SaveChanges();
                fault.PathPrefix = kCategory;
                break;
            case AttachmentUpload:
                note = NewLocalNote(c, title, QStringLiteral("<p>body</p>"));
                SyncNow(c);
                attachment = AddLocalAttachment(c, note, QStringLiteral("a.txt"), "attachment bytes");
                fault.PathPrefix = kAttachment;
                break;
            }
            const QString remoteIdBefore = note ? note->GetRemoteID() : QString();
            service->AddFault(fault);
            c.agent->SyncNeeded();
            SyncNow(c);

            const TSyncStatistics& failed = c.agent->SyncStatistics();
            EXPECT_FALSE(failed.IsSuccessful);
            EXPECT_EQ(failed.ErrorClass, QStringLiteral("EMalformedAnswer"));
            EXPECT_FALSE(failed.ErrorMessage.isEmpty());
            if (note) {
                ASSERT_TRUE(IsSaved(c, note->GetID())) << "the note was deleted";
                EXPECT_EQ(note->GetRemoteID(), remoteIdBefore);
            }
            switch (kind) {
            case NoteCreate:
                EXPECT_EQ(note->GetSyncOperation(), soCreate);
                break;
            case NoteUpdate:
                EXPECT_EQ(note->GetSyncOperation(), soUpdate);
                EXPECT_TRUE(note->GetIsContentChanged());
                break;
            case CategoryCreate:
                EXPECT_EQ(category->GetSyncOperation(), soCreate);
                EXPECT_FALSE(category->HasRemoteID());
                break;
            case AttachmentUpload:
                EXPECT_EQ(attachment->GetSyncOperation(), soCreate);
                EXPECT_FALSE(attachment->HasRemoteID());
                ASSERT_EQ(note->Attachments().Count(), 1);
                break;
            }

            // A second pass against a sound service sends it, once.
            SyncNow(c);
            EXPECT_TRUE(c.agent->SyncStatistics().IsSuccessful) << c.agent->SyncStatistics().ErrorMessage.toStdString();
            switch (kind) {
            case NoteCreate:
            case NoteUpdate: {
                EXPECT_EQ(note->GetSyncOperation(), soNone);
                const QJsonObject there = ServerNoteByTitle(title);
                ASSERT_FALSE(there.isEmpty());
                EXPECT_EQ(there.value("id").toString(), note->GetRemoteID());
                EXPECT_EQ(there.value("content").toString(), note->GetContent());
                EXPECT_EQ(service->Notes(token).size(), 1);
                break;
            }
            case CategoryCreate: {
                EXPECT_EQ(category->GetSyncOperation(), soNone);
                int named = 0;
                for (const QJsonObject& cat : service->Categories(token))
                    named += cat.value("name").toString() == QStringLiteral("新分类");
                EXPECT_EQ(named, 1);
                break;
            }
            case AttachmentUpload:
                EXPECT_EQ(attachment->GetSyncOperation(), soNone);
                ASSERT_TRUE(attachment->HasRemoteID());
                EXPECT_EQ(service->AttachmentData(token, attachment->GetRemoteID()), QByteArray("attachment bytes"));
                break;
            }
        }
    }
}

TEST_F(SyncFaultsTest, RefusedTasksAndWaitingNotesFailTheSyncWithTheFirstError)
{
    SyncClient& c = NewClient();
    SyncNow(c);
    NewLocalNote(c, "refused", "<p>x</p>");
    service->AddFault({"POST", kNote, 403, 1, 0, false, R"({"error":"quota"})"});
    SyncNow(c);
    TSyncStatistics s = c.agent->SyncStatistics();
    EXPECT_FALSE(s.IsSuccessful);
    EXPECT_EQ(s.ErrorClass, QStringLiteral("EHttpProtocolException"));
    EXPECT_TRUE(s.ErrorMessage.contains(QStringLiteral("403"))) << s.ErrorMessage.toStdString();

    // Once the service takes it, the sync is clean again.
    SyncNow(c);
    EXPECT_TRUE(c.agent->SyncStatistics().IsSuccessful);
    EXPECT_FALSE(ServerNoteByTitle("refused").isEmpty());

    // A note in a category the service refuses waits for it.
    const TCategoryPtr category = NewLocalCategory(c, QStringLiteral("不收"));
    const TNotePtr waiting = NewLocalNote(c, "waiting", "<p>y</p>");
    waiting->Access().MoveTo(category);
    c.S().SaveChanges();
    service->AddFault({"POST", kCategory, 400, 1});
    SyncNow(c);
    s = c.agent->SyncStatistics();
    EXPECT_FALSE(s.IsSuccessful);
    // The refused category came first; the note waiting for it is not sent.
    EXPECT_EQ(s.ErrorClass, QStringLiteral("EHttpProtocolException"));
    EXPECT_TRUE(ServerNoteByTitle("waiting").isEmpty());
    EXPECT_EQ(waiting->GetSyncOperation(), soCreate);

    // A conflict is met by the next sync and does not count as a failure.
    SyncNow(c);
    EXPECT_TRUE(c.agent->SyncStatistics().IsSuccessful);
    EXPECT_FALSE(ServerNoteByTitle("waiting").isEmpty());
    const TNotePtr edited = NoteByName(c, "refused");
    edited->Access().SaveContent(QStringLiteral("<p>z</p>"), false);
    edited->Modified();
    c.S().SaveChanges();
    service->AddFault({"POST", kNote + QLatin1Char('/'), 409, 1});
    c.agent->SyncNeeded();
    SyncNow(c);
    EXPECT_TRUE(c.agent->SyncStatistics().IsSuccessful) << c.agent->SyncStatistics().ErrorMessage.toStdString();
}

TEST_F(SyncFaultsTest, ANoteWaitingForItsCategoryFailsTheSync)
{
    SyncClient& c = NewClient();
    SyncNow(c);
    const TCategoryPtr category = NewLocalCategory(c, QStringLiteral("慢分类"));
    const TNotePtr note = NewLocalNote(c, "waits", "<p>y</p>");
    note->Access().MoveTo(category);
    c.S().SaveChanges();
    // The category's creation fails for good in this sync (beyond the retries).
    service->AddFault({"POST", kCategory, 503, 10});
    SyncNow(c);
    const TSyncStatistics& s = c.agent->SyncStatistics();
    EXPECT_FALSE(s.IsSuccessful);
    EXPECT_EQ(s.ErrorClass, QStringLiteral("ESyncWaitingForCategory"));
    EXPECT_EQ(note->GetSyncOperation(), soCreate);
    service->ClearFaults();
    SyncNow(c);
    EXPECT_TRUE(c.agent->SyncStatistics().IsSuccessful);
    EXPECT_EQ(ServerNoteByTitle("waits").value("categoryId").toString(), category->GetRemoteID());
}

TEST_F(SyncFaultsTest, ACreationStoredWhoseAnswerWasLostIsNotSentTwice)
{
    SyncClient& c = NewClient();
    SyncNow(c);
    const TNotePtr note = NewLocalNote(c, "once", "<p>only one</p>");
    const TCategoryPtr category = NewLocalCategory(c, QStringLiteral("一次"));
    FaultRule noteLost{"POST", kNote, 0, 1};
    noteLost.StoredThenDrop = true;
    FaultRule categoryLost{"POST", kCategory, 0, 1};
    categoryLost.StoredThenDrop = true;
    service->AddFault(noteLost);
    service->AddFault(categoryLost);
    SyncNow(c);
    EXPECT_EQ(service->Notes(token).size(), 1);
    for (int pass = 0; pass < 2; ++pass)
        SyncNow(c);
    EXPECT_TRUE(c.agent->SyncStatistics().IsSuccessful);
    EXPECT_EQ(service->Notes(token).size(), 1) << "the note reached the service twice";
    EXPECT_EQ(note->GetRemoteID(), ServerNoteByTitle("once").value("id").toString());
    EXPECT_EQ(note->GetSyncOperation(), soNone);
    int named = 0;
    for (const QJsonObject& cat : service->Categories(token))
        named += cat.value("name").toString() == QStringLiteral("一次");
    EXPECT_EQ(named, 1) << "the category reached the service twice";
    EXPECT_EQ(category->GetSyncOperation(), soNone);
    int local = 0;
    for (const TCategoryPtr& cat : c.S().PrivateCategories()->Categories().ToVector())
        local += cat->GetName() == QStringLiteral("一次");
    EXPECT_EQ(local, 1);
}

// Creations stored while their answers got lost, and edited on another
// device before this client looks for them: the service's copy no longer
// holds the text sent from here, yet it is still this client's note. Each
// is taken over, not sent again; nothing typed on either side is lost.
TEST_F(SyncFaultsTest, ACreationStoredWithoutAnAnswerAndEditedElsewhereIsNotSentTwice)
{
    SyncClient& c = NewClient();
    SyncNow(c);
    const TNotePtr untouched = NewLocalNote(c, "untouched here", "<p>sent</p>");
    const TNotePtr typedOn = NewLocalNote(c, "typed on here", "<p>sent</p>");
    FaultRule lost{"POST", kNote, 0, 2};
    lost.StoredThenDrop = true;
    service->AddFault(lost);
    SyncNow(c);
    service->ClearFaults();
    ASSERT_EQ(service->Notes(token).size(), 2);
    const QString elsewhere = QStringLiteral("<p>sent</p><p>elsewhere</p>");
    for (const char* title : {"untouched here", "typed on here"})
        EditOnService(ServerNoteByTitle(title).value("id").toString(), {{"content", elsewhere}});
    const QString mine = QStringLiteral("<p>sent</p><p>mine</p>");
    typedOn->Access().SaveContent(mine, false);
    typedOn->Modified();
    c.S().SaveChanges();

    for (int pass = 0; pass < 3; ++pass)
        SyncNow(c);
    EXPECT_TRUE(c.agent->SyncStatistics().IsSuccessful) << c.agent->SyncStatistics().ErrorMessage.toStdString();
    QStringList there;
    for (const QJsonObject& n : service->Notes(token)) {
        if (!n.value("deleted").toBool())
            there << n.value("title").toString() + ": " + n.value("content").toString();
    }
    there.sort();
    const QStringList expected{"typed on here: " + elsewhere, QStringLiteral("typed on here（内容副本）: ") + mine,
                               "untouched here: " + elsewhere};
    EXPECT_EQ(there.join('\n').toStdString(), expected.join('\n').toStdString());
    EXPECT_EQ(untouched->GetContent(), elsewhere);
    EXPECT_EQ(untouched->GetSyncOperation(), soNone);
    EXPECT_EQ(LiveNotes(c).size(), 3u);
}

TEST_F(SyncFaultsTest, TerminateEndsAStalledRequestAtOnce)
{
    service->AddNote(token, ServerNote("n", "<p>x</p>"));
    SyncClient& c = NewClient();
    FaultRule stall;
    stall.Method = QStringLiteral("GET");
    stall.PathPrefix = kMetadata;
    stall.StallMs = 600000;
    service->AddFault(stall);
    c.agent->Sync();
    ASSERT_TRUE(service->WaitForStalledAnswers(1));
    QElapsedTimer t;
    t.start();
    c.agent->Terminate();
    ASSERT_TRUE(ProcessUntil([&] { return c.agent->IsIdle(); }));
    // Within a second or so; the bound only guards against a hang.
    EXPECT_LT(t.elapsed(), 5000);
    EXPECT_FALSE(c.agent->SyncStatistics().IsSuccessful);

    // Destroying an agent whose request hangs does not wait for the service.
    service->AddFault(stall);
    SyncClient& d = NewClient(QStringLiteral("second"));
    d.agent->Sync();
    ASSERT_TRUE(service->WaitForStalledAnswers(2));
    t.restart();
    d.agent.reset();
    EXPECT_LT(t.elapsed(), 5000);
}

// A dropped file's upload that the service stored although its answer was
// cut off or timed out, or that never reached it: the retry leaves exactly
// one copy of the file on the service, and the client's attachment stands
// for that copy.
TEST_F(SyncFaultsTest, ARetriedAttachmentUploadLeavesOneCopyOnTheService)
{
    struct Case {
        const char* name;
        bool stored;
        bool drop;
        int stallMs;
    };
    const Case cases[] = {
        {"stored, answer cut off", true, true, 0},
        {"stored, answer timed out", true, false, 60000},
        {"never stored, connection cut", false, true, 0},
    };
    TNetworkSettings limits;
    limits.StallTimeoutSeconds = 1;
    SetCurrentNetworkSettings(limits);
    int round = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        SyncClient& c = NewClient(QStringLiteral("client%1").arg(++round));
        const TNotePtr note = NewLocalNote(c, QStringLiteral("dropped %1").arg(round), "<p>a file</p>");
        SyncNow(c);
        ASSERT_TRUE(note->HasRemoteID());
        const QByteArray bytes = QByteArray("file bytes ") + QByteArray::number(round);
        const TAttachmentPtr att = AddLocalAttachment(c, note, QStringLiteral("dropped.bin"), bytes);
        // A second file of the same name dropped at the same moment is not
        // the lost one: its bytes differ.
        const TAttachmentPtr twin = AddLocalAttachment(c, note, QStringLiteral("dropped.bin"), bytes + "!");
        twin->SetCreatedTime(att->GetCreatedTime());
        c.S().SaveChanges();
        FaultRule lost{"POST", kAttachment, 0, 1};
        lost.StoredThenDrop = k.stored;
        lost.Drop = k.drop;
        lost.StallMs = k.stallMs;
        service->AddFault(lost);
        SyncNow(c);
        SyncNow(c);
        service->ClearFaults();
        EXPECT_TRUE(c.agent->SyncStatistics().IsSuccessful);
        const QJsonArray onService = service->Note(token, note->GetRemoteID()).value("attachments").toArray();
        ASSERT_EQ(onService.size(), 2) << "an upload reached the service twice";
        ASSERT_TRUE(att->HasRemoteID());
        ASSERT_TRUE(twin->HasRemoteID());
        EXPECT_NE(att->GetRemoteID(), twin->GetRemoteID());
        EXPECT_EQ(service->AttachmentData(token, att->GetRemoteID()), bytes);
        EXPECT_EQ(service->AttachmentData(token, twin->GetRemoteID()), bytes + "!");
        EXPECT_EQ(att->GetSyncOperation(), soNone);
        EXPECT_EQ(twin->GetSyncOperation(), soNone);
    }
    SetCurrentNetworkSettings(TNetworkSettings());
}

// The user works on a note while it or the file of its new attachment is on
// its way up: the note saved, or the attachment renamed, and either saved at
// once or still unsaved when the upload's result reaches the main store. The
// note and the file must reach the service once, and the edit must follow.
TEST_F(SyncFaultsTest, AnEditDuringAnUploadLeavesOneCopyAndIsSent)
{
    enum Edit { NoteContent, AttachmentName };
    struct Case {
        const char* name;
        bool newNote; // the note's own creation is held, else its attachment's
        Edit edit;
        bool savedAtOnce;
    };
    const Case cases[] = {
        {"note saved during the attachment's upload", false, NoteContent, true},
        {"note unsaved when the attachment's upload ends", false, NoteContent, false},
        {"attachment renamed during its upload", false, AttachmentName, true},
        {"attachment rename unsaved when its upload ends", false, AttachmentName, false},
        {"new note unsaved when its creation ends", true, NoteContent, false},
        {"attachment of a new note renamed during the note's creation", true, AttachmentName, true},
    };
    int round = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        SyncClient& c = NewClient(QStringLiteral("editor%1").arg(++round));
        const QString title = QStringLiteral("held %1").arg(round);
        const TNotePtr note = NewLocalNote(c, title, "<p>before</p>");
        if (!k.newNote) {
            SyncNow(c);
            ASSERT_TRUE(note->HasRemoteID());
        }
        const TAttachmentPtr att = AddLocalAttachment(c, note, QStringLiteral("held.txt"), "held bytes");
        c.agent->SyncNeeded();

        FaultRule hold{"POST", k.newNote ? kNote : kAttachment, 0, 1};
        hold.Hold = true;
        service->AddFault(hold);
        c.agent->Sync();
        ASSERT_TRUE(service->WaitForHeldRequests(round));
        const QString edited = QStringLiteral("<p>edited while it goes up</p>");
        if (k.edit == NoteContent) {
            note->Access().SaveContent(edited, false);
            note->Modified();
        } else {
            att->SetName(QStringLiteral("renamed.txt"));
            att->Modified();
        }
        if (k.savedAtOnce)
            c.S().SaveChanges();
        service->ReleaseHeld();
        ASSERT_TRUE(ProcessUntil([&] { return c.agent->IsIdle(); }));
        if (!k.savedAtOnce)
            c.S().SaveChanges();
        c.agent->SyncNeeded();
        SyncNow(c);
        SyncNow(c);
        EXPECT_TRUE(c.agent->SyncStatistics().IsSuccessful);

        int copies = 0;
        for (const QJsonObject& n : service->Notes(token))
            copies += n.value("title").toString().startsWith(title) ? 1 : 0;
        EXPECT_EQ(copies, 1) << "the note reached the service more than once";
        const QJsonObject remote = service->Note(token, note->GetRemoteID());
        const QJsonArray onService = remote.value("attachments").toArray();
        ASSERT_EQ(onService.size(), 1) << "the file reached the service more than once";
        EXPECT_EQ(att->GetRemoteID(), onService.at(0).toObject().value("id").toString());
        EXPECT_EQ(att->GetSyncOperation(), soNone);
        EXPECT_EQ(note->GetSyncOperation(), soNone);
        EXPECT_EQ(service->AttachmentData(token, att->GetRemoteID()), "held bytes");
        if (k.edit == NoteContent)
            EXPECT_EQ(remote.value("content").toString(), edited);
        else
            EXPECT_EQ(service->AttachmentInfo(token, att->GetRemoteID()).value("filename").toString(), "renamed.txt");
    }
}
