// Every kind of request of a sync failing for the whole pass: the item it
// carries stays as it was, the user hears of it, the client does not sync
// again at once, and the next pass against a sound service does the work.

#include "syncfixture.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>

#include <mutex>
#include <optional>
#include <set>

using namespace qx;
using namespace qxtest;

namespace {

const QString kMetadata = QStringLiteral("/v1.2/metadata-and-note-categories");
const QString kNote = QStringLiteral("/v1.2/note");
const QString kNotes = QStringLiteral("/v1.2/notes/");
const QString kCategory = QStringLiteral("/v1.2/note-category");
const QString kAttachment = QStringLiteral("/v1.2/note-attachment");

enum Kind {
    Metadata,
    NoteList,
    FileDownload,
    NoteCreate,
    NoteUpdate,
    FileUpload,
    NoteDelete,
    FileDelete,
    CategoryCreate,
    CategoryDelete,
};
enum Failure { Status500, Dropped, NotJson, Truncated, TimedOut };

struct Request {
    Kind kind;
    const char* name;
    const char* method;
    QString path;
    bool answersJson; // the client reads a JSON answer
};

const Request kRequests[] = {
    {Metadata, "metadata list", "GET", kMetadata, true},
    {NoteList, "note download", "GET", kNotes, true},
    {FileDownload, "data file download", "GET", QStringLiteral("/files/"), false},
    {NoteCreate, "note creation", "POST", kNote, true},
    {NoteUpdate, "note upload", "POST", kNote + QLatin1Char('/'), true},
    {FileUpload, "data file upload", "POST", kAttachment, true},
    {NoteDelete, "note delete", "DELETE", kNote + QLatin1Char('/'), false},
    {FileDelete, "attachment delete", "DELETE", kAttachment + QLatin1Char('/'), true},
    {CategoryCreate, "category creation", "POST", kCategory, true},
    {CategoryDelete, "category delete", "DELETE", kCategory + QLatin1Char('/'), false},
};

struct FailureKind {
    Failure failure;
    const char* name;
};

const FailureKind kFailures[] = {
    {Status500, "500 every time"},
    {Dropped, "connection cut every time"},
    {NotJson, "a page that is not JSON"},
    {Truncated, "JSON cut short"},
    {TimedOut, "no answer in time"},
};

class SyncFailedRequestsTest : public SyncScenarioTest {
protected:
    // Each kind of request in turn fails with the failure for the whole of
    // one pass; checks what is left, what the user is told, and the pass
    // after it against a sound service.
    void FailEveryKindOfRequest(Failure kind);
    void TearDown() override
    {
        SetCurrentNetworkSettings(TNetworkSettings());
        SyncScenarioTest::TearDown();
    }
    int CategoriesNamed(const QString& name) const
    {
        int n = 0;
        for (const QJsonObject& c : service->Categories(token))
            n += c.value("name").toString() == name ? 1 : 0;
        return n;
    }
    int NotesTitled(const QString& title) const
    {
        int n = 0;
        for (const QJsonObject& note : service->Notes(token))
            n += note.value("title").toString() == title ? 1 : 0;
        return n;
    }
};

} // namespace

void SyncFailedRequestsTest::FailEveryKindOfRequest(Failure kind)
{
    // A stalled answer ends after a second, in the failing pass only (a
    // busy machine must not fail the others).
    TNetworkSettings limits;
    limits.StallTimeoutSeconds = 1;
    const QByteArray fileBytes("the bytes of a data file");
    int round = 0;
    for (const Request& request : kRequests) {
        for (const FailureKind& failure : kFailures) {
            if (failure.failure != kind)
                continue;
            if (!request.answersJson && (failure.failure == NotJson || failure.failure == Truncated))
                continue;
            SCOPED_TRACE(std::string(request.name) + ", " + failure.name);
            StartFreshService();
            clients.clear();
            SyncClient& c = NewClient(QStringLiteral("client%1").arg(++round));
            // Each request is tried twice (a stall once: its second wait
            // would show nothing new).
            qx::TSyncRetryPolicy policy = c.agent->RetryPolicy();
            policy.WaitsMs = kind == TimedOut ? std::vector<int>{} : std::vector<int>{0};
            c.agent->SetRetryPolicy(policy);
            c.agent->SetRetryDelays({600000});
            SyncNow(c);

            const QString title = QStringLiteral("note %1").arg(round);
            const QString categoryName = QStringLiteral("分类%1").arg(round);
            TNotePtr note;
            TAttachmentPtr attachment;
            TCategoryPtr category;
            std::int64_t noteID = 0, attachmentID = 0, categoryID = 0;
            switch (request.kind) {
            case Metadata:
            case NoteCreate:
                note = NewLocalNote(c, title, "<p>made here</p>");
                break;
            case NoteList:
                service->AddNote(token, ServerNote(title, "<p>made there</p>"));
                break;
            case FileDownload: {
                const QString id = service->AddNote(token, ServerNote(title, "<p>with a file</p>"));
                service->AddAttachment(token, id, QStringLiteral("f.bin"), fileBytes);
                break;
            }
            case NoteUpdate:
                note = NewLocalNote(c, title, "<p>first</p>");
                SyncNow(c);
                note->Access().SaveContent("<p>edited</p>", false);
                note->Modified();
                c.S().SaveChanges();
                break;
            case FileUpload:
                note = NewLocalNote(c, title, "<p>a file comes</p>");
                SyncNow(c);
                attachment = AddLocalAttachment(c, note, QStringLiteral("f.bin"), fileBytes);
                break;
            case NoteDelete:
                note = NewLocalNote(c, title, "<p>to go</p>");
                SyncNow(c);
                note->Access().Delete();
                note->Access().Delete();
                c.S().SaveChanges();
                break;
            case FileDelete:
                note = NewLocalNote(c, title, "<p>a file goes</p>");
                attachment = AddLocalAttachment(c, note, QStringLiteral("f.bin"), fileBytes);
                SyncNow(c);
                ASSERT_TRUE(attachment->HasRemoteID());
                attachment->Access().Delete();
                c.S().SaveChanges();
                break;
            case CategoryCreate:
                category = NewLocalCategory(c, categoryName);
                break;
            case CategoryDelete:
                category = NewLocalCategory(c, categoryName);
                SyncNow(c);
                ASSERT_EQ(CategoriesNamed(categoryName), 1);
                category->Access().Delete();
                c.S().SaveChanges();
                break;
            }
            noteID = note ? note->GetID() : 0;
            attachmentID = attachment ? attachment->GetID() : 0;
            categoryID = category ? category->GetID() : 0;
            ASSERT_TRUE(c.agent->SyncStatistics().IsSuccessful) << c.agent->SyncStatistics().ErrorMessage.toStdString();

            FaultRule fault{QString::fromLatin1(request.method), request.path, 0, 1000};
            switch (failure.failure) {
            case Status500:
                fault.Status = 500;
                fault.Body = R"({"error":"internal"})";
                break;
            case Dropped:
                fault.Drop = true;
                break;
            case NotJson:
                fault.Status = 200;
                fault.Body = "<html><body>Sign in to the Wi-Fi</body></html>";
                fault.ContentType = "text/html";
                break;
            case Truncated:
                fault.Status = 200;
                fault.Body = R"({"id":"cut-1","version":"v-1","categories":[{"id":"c)";
                break;
            case TimedOut:
                fault.StallMs = 60000;
                break;
            }
            service->AddFault(fault);
            service->ClearRequests();
            c.agent->SyncNeeded();
            SetCurrentNetworkSettings(limits);
            SyncNow(c);
            SetCurrentNetworkSettings(TNetworkSettings());

            // The user hears that the pass did not do everything.
            const TSyncStatistics& failed = c.agent->SyncStatistics();
            const bool told = !failed.IsSuccessful || c.agent->RetryNeeded();
            EXPECT_TRUE(told) << "the failed pass reads as a clean sync";
            if (!failed.IsSuccessful)
                EXPECT_FALSE(failed.ErrorMessage.isEmpty());
            if (failure.failure == NotJson || failure.failure == Truncated)
                EXPECT_EQ(failed.ErrorClass, QStringLiteral("EMalformedAnswer"));
            // No pass started at once after the failed one: the list was read
            // once (twice when it failed and was tried again, or after a
            // category delete, which plans the notes on a fresh reading; a
            // service that does not answer in time ends the pass before that).
            const bool listTriedAgain = request.kind == Metadata && (kind == Status500 || kind == Dropped);
            const bool listReadAfresh = request.kind == CategoryDelete && kind != TimedOut;
            EXPECT_EQ(RequestsMatching("GET", kMetadata).size(), listTriedAgain || listReadAfresh ? 2 : 1);

            // Nothing is lost or stored as done.
            {
                std::unique_ptr<TNoteStore> saved = c.S()._CreateNestedNoteStore();
                saved->CategoriesNeeded();
                const TNotePtr n = noteID ? saved->FindNote(noteID) : nullptr;
                const TAttachmentPtr a = attachmentID ? saved->FindAttachment(attachmentID) : nullptr;
                const TCategoryPtr k = categoryID ? saved->FindCategory(categoryID) : nullptr;
                switch (request.kind) {
                case Metadata:
                case NoteCreate:
                    ASSERT_TRUE(n);
                    EXPECT_EQ(n->GetSyncOperation(), soCreate);
                    EXPECT_FALSE(n->HasRemoteID());
                    EXPECT_EQ(n->GetContent(), "<p>made here</p>");
                    break;
                case NoteList:
                    break;
                case FileDownload:
                    for (const TAttachmentPtr& any : saved->Attachments().FindAll())
                        EXPECT_FALSE(any->GetIsDataReady()) << "a file that did not come down is ready";
                    break;
                case NoteUpdate:
                    ASSERT_TRUE(n);
                    EXPECT_EQ(n->GetSyncOperation(), soUpdate);
                    EXPECT_TRUE(n->GetIsContentChanged());
                    EXPECT_EQ(n->GetContent(), "<p>edited</p>");
                    break;
                case FileUpload:
                    ASSERT_TRUE(a);
                    EXPECT_EQ(a->GetSyncOperation(), soCreate);
                    EXPECT_FALSE(a->HasRemoteID());
                    break;
                case NoteDelete:
                    ASSERT_TRUE(n) << "the note left before the service deleted it";
                    EXPECT_EQ(n->GetSyncOperation(), soDelete);
                    break;
                case FileDelete:
                    ASSERT_TRUE(a) << "the attachment left before the service deleted it";
                    EXPECT_EQ(a->GetSyncOperation(), soDelete);
                    break;
                case CategoryCreate:
                    ASSERT_TRUE(k);
                    EXPECT_EQ(k->GetSyncOperation(), soCreate);
                    EXPECT_FALSE(k->HasRemoteID());
                    break;
                case CategoryDelete:
                    EXPECT_EQ(CategoriesNamed(categoryName), 1);
                    break;
                }
            }

            // A sound service gets the work done by the next pass.
            service->ClearFaults();
            SyncNow(c);
            const TSyncStatistics& next = c.agent->SyncStatistics();
            EXPECT_TRUE(next.IsSuccessful) << next.ErrorClass.toStdString() << ": " << next.ErrorMessage.toStdString();
            EXPECT_FALSE(c.agent->RetryNeeded());
            std::unique_ptr<TNoteStore> saved = c.S()._CreateNestedNoteStore();
            switch (request.kind) {
            case Metadata:
            case NoteCreate:
            case NoteUpdate: {
                EXPECT_EQ(NotesTitled(title), 1);
                const QJsonObject there = ServerNoteByTitle(title);
                EXPECT_EQ(there.value("id").toString(), note->GetRemoteID());
                EXPECT_EQ(there.value("content").toString(), note->GetContent());
                EXPECT_EQ(saved->FindNote(noteID)->GetSyncOperation(), soNone);
                break;
            }
            case NoteList:
            case FileDownload: {
                const TNotePtr here = NoteByName(c, title);
                ASSERT_TRUE(here);
                EXPECT_EQ(here->GetContent(), ServerNoteByTitle(title).value("content").toString());
                if (request.kind == FileDownload) {
                    ASSERT_EQ(here->Attachments().Count(), 1);
                    const std::map<QString, QByteArray> files = AttachmentBytesByRemoteID(c);
                    ASSERT_EQ(files.size(), 1u);
                    EXPECT_EQ(files.begin()->second, fileBytes);
                }
                break;
            }
            case FileUpload: {
                ASSERT_TRUE(attachment->HasRemoteID());
                EXPECT_EQ(service->Note(token, note->GetRemoteID()).value("attachments").toArray().size(), 1);
                EXPECT_EQ(service->AttachmentData(token, attachment->GetRemoteID()), fileBytes);
                EXPECT_EQ(saved->FindAttachment(attachmentID)->GetSyncOperation(), soNone);
                break;
            }
            case NoteDelete:
                EXPECT_EQ(NotesTitled(title), 0);
                EXPECT_FALSE(saved->FindNote(noteID));
                break;
            case FileDelete:
                EXPECT_EQ(service->Note(token, note->GetRemoteID()).value("attachments").toArray().size(), 0);
                EXPECT_FALSE(saved->FindAttachment(attachmentID));
                break;
            case CategoryCreate:
                EXPECT_EQ(CategoriesNamed(categoryName), 1);
                ASSERT_TRUE(category->HasRemoteID());
                break;
            case CategoryDelete:
                EXPECT_EQ(CategoriesNamed(categoryName), 0);
                break;
            }
        }
    }
}

TEST_F(SyncFailedRequestsTest, EveryRequestAnswered500LeavesItsWorkForTheNextPass)
{
    FailEveryKindOfRequest(Status500);
}

TEST_F(SyncFailedRequestsTest, EveryRequestWhoseConnectionIsCutLeavesItsWorkForTheNextPass)
{
    FailEveryKindOfRequest(Dropped);
}

TEST_F(SyncFailedRequestsTest, EveryAnswerThatIsNotJsonLeavesItsWorkForTheNextPass)
{
    FailEveryKindOfRequest(NotJson);
}

TEST_F(SyncFailedRequestsTest, EveryAnswerCutShortLeavesItsWorkForTheNextPass)
{
    FailEveryKindOfRequest(Truncated);
}

TEST_F(SyncFailedRequestsTest, EveryRequestThatTimesOutLeavesItsWorkForTheNextPass)
{
    FailEveryKindOfRequest(TimedOut);
}

// A file the service stored although the answer never came, with no second
// try in the same pass: the next pass first meets the note's new version
// (the file moved it) and must take the stored copy over for the attachment
// here, not download it as a second attachment and send this one again.
TEST_F(SyncFailedRequestsTest, AFileStoredWithoutAnAnswerIsTakenOverByTheNextPass)
{
    TNetworkSettings limits;
    limits.StallTimeoutSeconds = 1;
    struct Case {
        const char* name;
        bool stall;
    };
    const Case cases[] = {{"answer cut off", false}, {"answer timed out", true}};
    int round = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        SyncClient& c = NewClient(QStringLiteral("client%1").arg(++round));
        qx::TSyncRetryPolicy policy = c.agent->RetryPolicy();
        policy.WaitsMs = {};
        c.agent->SetRetryPolicy(policy);
        c.agent->SetRetryDelays({600000});
        const TNotePtr note = NewLocalNote(c, QStringLiteral("stored %1").arg(round), "<p>x</p>");
        SyncNow(c);
        const TAttachmentPtr att = AddLocalAttachment(c, note, QStringLiteral("kept.bin"), "kept bytes");
        FaultRule lost{"POST", kAttachment, 0, 1};
        lost.StoredThenDrop = true;
        lost.Drop = !k.stall;
        lost.StallMs = k.stall ? 60000 : 0;
        service->AddFault(lost);
        c.agent->SyncNeeded();
        SetCurrentNetworkSettings(limits);
        SyncNow(c);
        SetCurrentNetworkSettings(TNetworkSettings());
        EXPECT_TRUE(c.agent->RetryNeeded() || !c.agent->SyncStatistics().IsSuccessful);
        SyncNow(c);
        SyncNow(c);
        EXPECT_TRUE(c.agent->SyncStatistics().IsSuccessful) << c.agent->SyncStatistics().ErrorMessage.toStdString();
        const QJsonArray files = service->Note(token, note->GetRemoteID()).value("attachments").toArray();
        ASSERT_EQ(files.size(), 1) << "the file reached the service twice";
        EXPECT_EQ(note->Attachments().Count(), 1) << "the stored copy came down as a second attachment";
        EXPECT_EQ(att->GetRemoteID(), files.at(0).toObject().value("id").toString());
        EXPECT_EQ(att->GetSyncOperation(), soNone);
        EXPECT_TRUE(att->GetIsDataReady());
    }
}

// A note deleted on another device between the note list and its read: the
// read answers 404. Nothing failed; the sync looks again at once and ends
// clean, with every note the service still has.
TEST_F(SyncFailedRequestsTest, ANoteThatLeavesTheServiceBeforeItIsReadIsNoFailure)
{
    service->AddNote(token, ServerNote("one", "<p>one</p>"));
    service->AddNote(token, ServerNote("two", "<p>two</p>"));
    SyncClient& c = NewClient();
    // The batch answer lacks both notes; the first one read alone is gone.
    FaultRule empty{"GET", kNotes, 200, 1};
    empty.Body = "[]";
    service->AddFault(empty);
    service->AddFault({"GET", kNote + QLatin1Char('/'), 404, 1, 0, false, R"({"error":"not found"})"});
    SyncNow(c);
    const TSyncStatistics& s = c.agent->SyncStatistics();
    EXPECT_TRUE(s.IsSuccessful) << s.ErrorClass.toStdString() << ": " << s.ErrorMessage.toStdString();
    EXPECT_TRUE(s.ErrorClass.isEmpty());
    // Both are still on the service (the 404 was the service's word only),
    // and the pass after it brought them.
    EXPECT_TRUE(NoteByName(c, "one"));
    EXPECT_TRUE(NoteByName(c, "two"));
}

// A service that keeps listing a note its single read never finds (a stale
// list, a note stuck half deleted) must not keep the client syncing back to
// back: the fresh look at once is taken once, after which the note waits for
// the retry delays like any failed task.
TEST_F(SyncFailedRequestsTest, ANoteListedButNeverFoundDoesNotKeepTheClientSyncing)
{
    service->AddNote(token, ServerNote("ghost", "<p>ghost</p>"));
    service->AddNote(token, ServerNote("real", "<p>real</p>"));
    SyncClient& c = NewClient();
    c.agent->SetRetryDelays({600000});
    FaultRule empty{"GET", kNotes, 200, 1000};
    empty.Body = "[]";
    service->AddFault(empty);
    service->AddFault({"GET", kNote + QLatin1Char('/'), 404, 1000, 0, false, R"({"error":"not found"})"});
    SyncNow(c);
    const int reads = RequestsMatching("GET", kNote + QLatin1Char('/')).size();
    // Two notes, each read alone in the pass and in the one fresh look.
    EXPECT_LE(reads, 4) << "the client kept reading the notes again";
    EXPECT_LE(RequestsMatching("GET", kMetadata).size(), 2);
    EXPECT_TRUE(c.agent->RetryNeeded());
    EXPECT_EQ(c.agent->ScheduledRetryDelayMs(), 600000);

    // The service finds them again: the next pass brings both.
    service->ClearFaults();
    SyncNow(c);
    EXPECT_TRUE(c.agent->SyncStatistics().IsSuccessful) << c.agent->SyncStatistics().ErrorMessage.toStdString();
    EXPECT_TRUE(NoteByName(c, "ghost"));
    EXPECT_TRUE(NoteByName(c, "real"));
}

// A file whose upload was cut is looked for on the service before it is
// sent again; when the note's read answers 404, no copy of it is there to
// take over, and the file simply goes up.
TEST_F(SyncFailedRequestsTest, AFileLookedForInVainIsSentAgain)
{
    SyncClient& c = NewClient();
    c.agent->SetRetryDelays({600000});
    const TNotePtr note = NewLocalNote(c, QStringLiteral("looked for"), "<p>x</p>");
    SyncNow(c);
    const TAttachmentPtr att = AddLocalAttachment(c, note, QStringLiteral("sent.bin"), "sent bytes");
    FaultRule cut{"POST", kAttachment, 0, 1};
    cut.Drop = true;
    service->AddFault(cut);
    service->AddFault({"GET", kNote + QLatin1Char('/'), 404, 1, 0, false, R"({"error":"not found"})"});
    service->ClearRequests();
    c.agent->SyncNeeded();
    SyncNow(c);
    ASSERT_EQ(RequestsMatching("GET", kNote + QLatin1Char('/')).size(), 1) << "the copy was not looked for";
    const TSyncStatistics& s = c.agent->SyncStatistics();
    EXPECT_TRUE(s.IsSuccessful) << s.ErrorClass.toStdString() << ": " << s.ErrorMessage.toStdString();
    EXPECT_FALSE(c.agent->RetryNeeded());
    const QJsonArray files = service->Note(token, note->GetRemoteID()).value("attachments").toArray();
    ASSERT_EQ(files.size(), 1);
    EXPECT_EQ(att->GetRemoteID(), files.at(0).toObject().value("id").toString());
    EXPECT_EQ(service->AttachmentData(token, att->GetRemoteID()), "sent bytes");
    EXPECT_EQ(att->GetSyncOperation(), soNone);
}

// A creation the service stored while its answer was lost, then the client
// starts anew (signing out and in, a restart) before the next pass: the new
// agent must still know the creation is in doubt and take the stored copy
// over instead of sending it a second time.
TEST_F(SyncFailedRequestsTest, ACreationInDoubtIsStillTakenOverAfterARestart)
{
    enum What { NewNote, NewFile };
    struct Case {
        const char* name;
        What what;
    };
    const Case cases[] = {{"a new note", NewNote}, {"a new file", NewFile}};
    int round = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const QString folder = QStringLiteral("restart%1").arg(++round);
        const QString title = QStringLiteral("made before the restart %1").arg(round);
        SyncClient* c = &NewClient(folder);
        qx::TSyncRetryPolicy policy = c->agent->RetryPolicy();
        policy.WaitsMs = {};
        c->agent->SetRetryPolicy(policy);
        c->agent->SetRetryDelays({600000});
        const TNotePtr note = NewLocalNote(*c, title, "<p>made</p>");
        if (k.what == NewFile) {
            SyncNow(*c);
            AddLocalAttachment(*c, note, QStringLiteral("once.bin"), "once");
            c->agent->SyncNeeded();
        }
        FaultRule lost{"POST", k.what == NewNote ? kNote : kAttachment, 0, 1};
        lost.StoredThenDrop = true;
        lost.Drop = true;
        service->AddFault(lost);
        SyncNow(*c);
        ASSERT_TRUE(c->agent->RetryNeeded() || !c->agent->SyncStatistics().IsSuccessful);

        // Start anew on the same account folder.
        const std::int64_t noteID = note->GetID();
        c->agent.reset();
        c->store.reset();
        c = &NewClient(folder);
        SyncNow(*c);
        SyncNow(*c);
        EXPECT_TRUE(c->agent->SyncStatistics().IsSuccessful) << c->agent->SyncStatistics().ErrorMessage.toStdString();
        ASSERT_EQ(NotesTitled(title), 1) << "the note reached the service twice";
        const TNotePtr here = c->S().FindNote(noteID);
        ASSERT_TRUE(here);
        EXPECT_EQ(here->GetSyncOperation(), soNone);
        const QJsonObject there = ServerNoteByTitle(title);
        EXPECT_EQ(here->GetRemoteID(), there.value("id").toString());
        if (k.what == NewFile) {
            const QJsonArray files = there.value("attachments").toArray();
            ASSERT_EQ(files.size(), 1) << "the file reached the service twice";
            ASSERT_EQ(here->Attachments().Count(), 1) << "the stored copy came down as a second attachment";
            const TAttachmentPtr att = here->Attachments().ToVector().front();
            EXPECT_EQ(att->GetRemoteID(), files.at(0).toObject().value("id").toString());
            EXPECT_EQ(att->GetSyncOperation(), soNone);
        }
    }
}

// A creation stored while its answer was lost, and the user types on twice
// before a pass finds the stored copy: the service holds the first text
// only. Whether the pass in between could not look for the copy or there was
// none, the note reaches the service once, with the last text typed.
TEST_F(SyncFailedRequestsTest, ANoteInDoubtTypedIntoTwiceReachesTheServiceOnce)
{
    struct Case {
        const char* name;
        bool passInBetween; // a pass whose look for the stored copy fails
    };
    const Case cases[] = {{"the look in between failed", true}, {"no pass in between", false}};
    int round = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        StartFreshService();
        SyncClient& c = NewClient(QStringLiteral("twice%1").arg(++round));
        qx::TSyncRetryPolicy policy = c.agent->RetryPolicy();
        policy.WaitsMs = {};
        c.agent->SetRetryPolicy(policy);
        c.agent->SetRetryDelays({600000});
        const auto type = [&](const TNotePtr& note, const QString& html) {
            note->Access().SaveContent(html, true);
            note->Modified();
            c.S().SaveChanges();
            c.agent->SyncNeeded();
        };
        const TNotePtr note = NewLocalNote(c, QStringLiteral("first text"), QStringLiteral("<p>first text</p>"));
        FaultRule lost{"POST", kNote, 0, 1};
        lost.StoredThenDrop = true;
        lost.Drop = true;
        service->AddFault(lost);
        SyncNow(c);
        ASSERT_EQ(service->Notes(token).size(), 1);
        ASSERT_FALSE(note->HasRemoteID());

        type(note, QStringLiteral("<p>second text</p>"));
        if (k.passInBetween) {
            // A creation sent in this pass would be cut off before the
            // service stores it.
            service->AddFault({"GET", kNotes, 400, 1});
            FaultRule cut{"POST", kNote, 0, 1};
            cut.Drop = true;
            service->AddFault(cut);
            SyncNow(c);
            service->ClearFaults();
        }
        const QString last = QStringLiteral("<p>third text</p>");
        type(note, last);
        SyncNow(c);
        SyncNow(c);
        EXPECT_TRUE(c.agent->SyncStatistics().IsSuccessful) << c.agent->SyncStatistics().ErrorMessage.toStdString();
        QStringList there;
        for (const QJsonObject& n : service->Notes(token))
            there << n.value("content").toString();
        EXPECT_EQ(there.join(" | ").toStdString(), last.toStdString());
        EXPECT_EQ(LiveNotes(c).size(), 1u) << "the stored copy came down as a note of its own";
        const std::unique_ptr<TNoteStore> saved = c.S()._CreateNestedNoteStore();
        const TNotePtr row = saved->FindNote(note->GetID());
        ASSERT_TRUE(row);
        EXPECT_EQ(row->GetContent().toStdString(), last.toStdString());
        EXPECT_EQ(row->GetSyncOperation(), soNone);
        ASSERT_EQ(service->Notes(token).size(), 1);
        EXPECT_EQ(row->GetRemoteID(), service->Notes(token).front().value("id").toString());
    }
}

// An update the service stored while its answer was lost, then the user types
// on: the service's copy is the text sent from here, not another device's
// edit. Whether the next pass runs before or after another edit, and whether
// the client starts anew (a restart, a kill) before it, the note stays one
// note with the last text, and no "（内容副本）" comes of it. The record of
// what was sent is the account's alone; when it is damaged or gone, the sync
// still ends in step, and no text is lost.
TEST_F(SyncFailedRequestsTest, AnUpdateStoredWithoutAnAnswerIsNoConflictWithTheNextEdit)
{
    enum Record { Kept, Damaged, Missing };
    struct Case {
        const char* name;
        bool passInBetween; // a pass before the next edit (ends on the conflict it meets)
        bool restart; // the client starts anew after the lost answer
        Record record;
    };
    const Case cases[] = {
        {"edited again at once", false, false, Kept},
        {"a pass, then edited again", true, false, Kept},
        {"a restart, then edited again", false, true, Kept},
        {"a restart, a pass, then edited again", true, true, Kept},
        {"a restart with the record damaged", false, true, Damaged},
        {"a restart with the record gone", false, true, Missing},
    };
    int round = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        StartFreshService();
        const QString folder = QStringLiteral("update%1").arg(++round);
        SyncClient* client = &NewClient(folder);
        client->agent->SetRetryDelays({600000});
        const auto type = [&](const TNotePtr& note, const QString& html) {
            note->Access().SaveContent(html, false);
            note->Modified();
            client->S().SaveChanges();
            client->agent->SyncNeeded();
        };
        const QString title = QStringLiteral("updated");
        TNotePtr note = NewLocalNote(*client, title, QStringLiteral("<p>first text</p>"));
        SyncNow(*client);
        ASSERT_TRUE(note->HasRemoteID());

        type(note, QStringLiteral("<p>second text</p>"));
        FaultRule lost{"POST", kNote + QLatin1Char('/'), 0, 1};
        lost.StoredThenDrop = true;
        lost.Drop = true;
        service->AddFault(lost);
        SyncNow(*client);
        ASSERT_EQ(service->Note(token, note->GetRemoteID()).value("content").toString(),
                  QStringLiteral("<p>second text</p>"));
        const QString record = TSyncDoubts::SentRecordFileName(client->S().DatabaseFileName());
        ASSERT_TRUE(QFileInfo::exists(record)) << "nothing here says what the lost update sent";
        const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
                                                | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
        EXPECT_EQ(QFileInfo(record).permissions() & others, QFileDevice::Permissions()) << "others may read the record";
        if (k.restart) {
            const std::int64_t id = note->GetID();
            client->agent.reset();
            client->store.reset();
            if (k.record == Damaged) {
                QFile damaged(record);
                ASSERT_TRUE(damaged.open(QIODevice::WriteOnly | QIODevice::Truncate));
                damaged.write("{\"12\": [\"not a check");
            } else if (k.record == Missing) {
                ASSERT_TRUE(QFile::remove(record));
            }
            client = &NewClient(folder);
            client->agent->SetRetryDelays({600000});
            note = client->S().FindNote(id);
            ASSERT_TRUE(note);
        }
        if (k.passInBetween)
            SyncNow(*client);

        const QString last = QStringLiteral("<p>third text</p>");
        type(note, last);
        SyncNow(*client);
        SyncNow(*client);
        const std::vector<TNotePtr> here = LiveNotes(*client);
        if (k.record != Kept) {
            // Without the record the service's copy reads as another
            // device's edit: both texts are kept, and all ends in step.
            EXPECT_TRUE(client->agent->SyncStatistics().IsSuccessful);
            EXPECT_EQ(here.size(), service->Notes(token).size());
            QString everything;
            for (const QJsonObject& n : service->Notes(token))
                everything += n.value("content").toString();
            EXPECT_TRUE(everything.contains(last)) << everything.toStdString();
            for (const TNotePtr& n : here) {
                EXPECT_EQ(n->GetSyncOperation(), soNone) << n->GetName().toStdString();
                EXPECT_EQ(service->Note(token, n->GetRemoteID()).value("content").toString(), n->GetContent());
            }
            continue;
        }
        QStringList there;
        for (const QJsonObject& n : service->Notes(token))
            there << n.value("title").toString() + QStringLiteral(": ") + n.value("content").toString();
        EXPECT_EQ(there.join(" | ").toStdString(), (title + QStringLiteral(": ") + last).toStdString());
        ASSERT_EQ(here.size(), 1u) << "the note was split into a conflict copy";
        EXPECT_EQ(here.front()->GetContent().toStdString(), last.toStdString());
        EXPECT_EQ(here.front()->GetSyncOperation(), soNone);
        EXPECT_FALSE(QFileInfo::exists(record)) << "the record keeps an update the service confirmed";
    }
}

// The disk fills while a sync creates new notes: the service stores them, and
// the client can record neither their service IDs nor (for those sent after)
// a mark that they are on their way. Once there is room again, the next pass
// (or the next start) takes the stored copies over: every note reaches the
// service once.
TEST_F(SyncFailedRequestsTest, NewNotesSentWhileTheDiskFillsReachTheServiceOnce)
{
    struct Case {
        const char* name;
        bool restart; // the client starts anew before the next pass
    };
    const Case cases[] = {{"the next pass", false}, {"the next start", true}};
    int round = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        StartFreshService();
        const QString folder = QStringLiteral("full%1").arg(++round);
        SyncClient* c = &NewClient(folder);
        SyncNow(*c);
        std::set<std::int64_t> mine;
        QStringList titles;
        for (int i = 0; i < 5; ++i) {
            titles << QStringLiteral("new note %1").arg(i);
            mine.insert(NewLocalNote(*c, titles.last(), QStringLiteral("<p>body %1</p>").arg(i))->GetID());
        }
        // The first save that records a creation's answer finds the disk full.
        std::mutex lock;
        std::optional<FileSizeLimit> full;
        c->agent->SetBeforeSaveHook([&](const TSyncAgent::TSavedItems& items) {
            for (const std::int64_t id : items.Notes) {
                if (mine.count(id)) {
                    std::lock_guard guard(lock);
                    if (!full)
                        full.emplace(1);
                    return;
                }
            }
        });
        SyncNow(*c);
        {
            std::lock_guard guard(lock);
            ASSERT_TRUE(full && full->ok());
            full.reset();
        }
        c->agent->SetBeforeSaveHook(nullptr);
        ASSERT_GE(service->Notes(token).size(), 1);
        if (k.restart) {
            c->agent.reset();
            c->store.reset();
            c = &NewClient(folder);
        }
        SyncNow(*c);
        SyncNow(*c);
        EXPECT_TRUE(c->agent->SyncStatistics().IsSuccessful) << c->agent->SyncStatistics().ErrorMessage.toStdString();
        for (const QString& title : titles)
            EXPECT_EQ(NotesTitled(title), 1) << title.toStdString() << " reached the service that often";
        EXPECT_EQ(service->Notes(token).size(), 5);
        const std::vector<TNotePtr> here = LiveNotes(*c);
        ASSERT_EQ(here.size(), 5u);
        for (const TNotePtr& n : here) {
            EXPECT_EQ(n->GetSyncOperation(), soNone) << n->GetName().toStdString();
            EXPECT_EQ(service->Note(token, n->GetRemoteID()).value("title").toString(), n->GetName());
        }
    }
}

// The connection of a creation dies after the request left: the service
// stored it and then closed the connection without a byte of an answer. On
// a reused connection the HTTP client itself would send the request again on
// a fresh one, and report only how that second try went (the service, gone,
// refused it). Whether the service stays or dies and comes back, the note or
// the file reaches it once: the next pass takes the stored copy over.
TEST_F(SyncFailedRequestsTest, ACreationWhoseConnectionDiesAfterItLeftIsNeverMadeTwice)
{
    enum What { NewNote, NewFile };
    struct Case {
        const char* name;
        What what;
        bool serviceDies;
    };
    const Case cases[] = {
        {"a new note, the service stays", NewNote, false},
        {"a new note, the service dies", NewNote, true},
        {"a new file, the service stays", NewFile, false},
        {"a new file, the service dies", NewFile, true},
    };
    int round = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        StartFreshService();
        const QString serviceFolder = dir.path() + QStringLiteral("/service%1").arg(++round);
        service->SetDataFolder(serviceFolder);
        SyncClient& c = NewClient(QStringLiteral("dies%1").arg(round));
        // One worker: the creation goes out on the connection the update
        // before it opened.
        c.agent->SetWorkerCount(1);
        qx::TSyncRetryPolicy policy = c.agent->RetryPolicy();
        policy.WaitsMs = {};
        c.agent->SetRetryPolicy(policy);
        c.agent->SetRetryDelays({600000});
        const TNotePtr first = NewLocalNote(c, QStringLiteral("first"), QStringLiteral("<p>first</p>"));
        SyncNow(c);
        ASSERT_TRUE(first->HasRemoteID());

        first->Access().SaveContent(QStringLiteral("<p>first, edited</p>"), false);
        first->Modified();
        c.S().SaveChanges();
        const QString title = QStringLiteral("made once");
        if (k.what == NewNote)
            NewLocalNote(c, title, QStringLiteral("<p>made once</p>"));
        else
            AddLocalAttachment(c, first, QStringLiteral("once.bin"), "once");
        FaultRule dies{"POST", k.what == NewNote ? kNote : kAttachment, 0, 1};
        dies.WholePath = true;
        dies.StoredThenDrop = true;
        dies.HangUp = true;
        dies.StopListening = k.serviceDies;
        service->AddFault(dies);
        service->ClearRequests();
        c.agent->SyncNeeded();
        SyncNow(c);

        // The scene this is about: the creation went out on a connection
        // that had carried a request before.
        const QList<LoggedRequest> log = service->Requests();
        const auto created = std::find_if(log.cbegin(), log.cend(), [&](const LoggedRequest& r) {
            return r.Method == QLatin1String("POST") && r.Path == dies.PathPrefix;
        });
        ASSERT_NE(created, log.cend());
        ASSERT_TRUE(std::any_of(log.cbegin(), created, [&](const LoggedRequest& r) { return r.RemotePort == created->RemotePort; }))
            << "the creation did not go out on a reused connection";

        if (k.serviceDies) {
            const int port = service->Port();
            service.reset();
            ServiceOptions options = LocalNoteService::ForTests();
            options.Port = port;
            service = std::make_unique<LocalNoteService>(options);
            service->SetDataFolder(serviceFolder);
        }
        SyncNow(c);
        SyncNow(c);
        EXPECT_TRUE(c.agent->SyncStatistics().IsSuccessful) << c.agent->SyncStatistics().ErrorMessage.toStdString();
        if (k.what == NewNote) {
            ASSERT_EQ(NotesTitled(title), 1) << "the note reached the service twice";
            const TNotePtr here = NoteByName(c, title);
            ASSERT_TRUE(here);
            EXPECT_EQ(here->GetRemoteID(), ServerNoteByTitle(title).value("id").toString());
            EXPECT_EQ(here->GetSyncOperation(), soNone);
            EXPECT_EQ(LiveNotes(c).size(), 2u) << "the stored copy came down as a note of its own";
        } else {
            const QJsonArray files = service->Note(token, first->GetRemoteID()).value("attachments").toArray();
            ASSERT_EQ(files.size(), 1) << "the file reached the service twice";
            ASSERT_EQ(first->Attachments().Count(), 1) << "the stored copy came down as a second attachment";
            const TAttachmentPtr att = first->Attachments().ToVector().front();
            EXPECT_EQ(att->GetRemoteID(), files.at(0).toObject().value("id").toString());
            EXPECT_EQ(att->GetSyncOperation(), soNone);
        }
    }
}
