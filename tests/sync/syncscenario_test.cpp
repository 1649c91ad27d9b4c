#include "syncfixture.h"

#include "core/cryptography.h"
#include "sync/httpsession.h"

#include <QBuffer>
#include <QFile>
#include <QLocale>
#include <QJsonArray>

#include <atomic>
#include <map>
#include <numeric>
#include <thread>

using namespace qx;
using namespace qxtest;

namespace {

const QString kNotes = QStringLiteral("/v1.2/notes/");
const QString kNote = QStringLiteral("/v1.2/note");
const QString kMetadata = QStringLiteral("/v1.2/metadata-and-note-categories");
const QString kAttachment = QStringLiteral("/v1.2/note-attachment");

int idCount(const LoggedRequest& r)
{
    return r.Path.mid(kNotes.size()).split(QLatin1Char(',')).size();
}

} // namespace

TEST_F(SyncScenarioTest, FirstSyncFetchesADozenNotesInBatchesOfFive)
{
    for (int i = 0; i < 12; ++i)
        service->AddNote(token, ServerNote(QStringLiteral("note %1").arg(i), QStringLiteral("<p>body %1</p>").arg(i)));
    SyncClient& c = NewClient();
    SyncNow(c);

    EXPECT_TRUE(c.agent->SyncStatistics().IsSuccessful);
    EXPECT_EQ(c.statuses, (std::vector<TSyncStatus>{Synchronizing, syncFinished}));
    std::vector<int> sizes;
    for (const LoggedRequest& r : RequestsMatching("GET", kNotes))
        sizes.push_back(idCount(r));
    std::sort(sizes.begin(), sizes.end());
    EXPECT_EQ(sizes, (std::vector<int>{2, 5, 5}));
    EXPECT_TRUE(RequestsMatching("GET", kNote + "/").isEmpty()) << "notes were read one by one";

    // The main store has every note, with its body, in step with the server.
    int found = 0;
    for (const TNotePtr& n : LiveNotes(c)) {
        const QJsonObject remote = service->Note(token, n->GetRemoteID());
        ASSERT_FALSE(remote.isEmpty());
        EXPECT_EQ(n->GetName(), remote.value("title").toString());
        EXPECT_EQ(n->GetContent(), remote.value("content").toString());
        EXPECT_EQ(n->GetSyncOperation(), soNone);
        EXPECT_EQ(n->GetCategory().get(), c.S().GetDefaultPrivateCategory().get());
        ++found;
    }
    EXPECT_EQ(found, 12);
    EXPECT_TRUE(c.S().GetDefaultPrivateCategory()->HasRemoteID());
    ASSERT_FALSE(c.progress.empty());
    EXPECT_EQ(c.progress.back().CompletedTasks, 12);
    EXPECT_EQ(c.progress.back().CompletedPercent, 100);

    // A second sync finds nothing to do.
    service->ClearRequests();
    SyncNow(c);
    EXPECT_EQ(service->Requests().size(), 1);
}

TEST_F(SyncScenarioTest, LocalChangesReachTheServer)
{
    SyncClient& c = NewClient();
    SyncNow(c);
    const TNotePtr created = NewLocalNote(c, "created", "<p>new</p>");
    const TNotePtr edited = NewLocalNote(c, "edited", "<p>v1</p>");
    const TNotePtr moved = NewLocalNote(c, "moved", "<p>m</p>");
    const TNotePtr trashed = NewLocalNote(c, "trashed", "<p>t</p>");
    const TNotePtr deleted = NewLocalNote(c, "deleted", "<p>d</p>");
    SyncNow(c);
    ASSERT_EQ(service->Notes(token).size(), 5);

    // A new category, an edit, a move into it, one note to the trash and
    // one deleted for good.
    const TCategoryPtr category = c.S()._CreateCategory();
    category->SetName("work");
    c.S().PrivateCategories()->Access().AddCategory(category);
    edited->Access().SaveContent("<p>v2</p>", false);
    edited->Modified();
    moved->Access().MoveTo(category);
    moved->Modified();
    trashed->Access().Delete();
    deleted->Access().Delete();
    deleted->Access().Delete();
    c.S().SaveChanges();
    SyncNow(c);

    EXPECT_TRUE(c.agent->SyncStatistics().IsSuccessful);
    ASSERT_TRUE(category->HasRemoteID());
    EXPECT_EQ(ServerNoteByTitle("edited").value("content").toString(), "<p>v2</p>");
    EXPECT_EQ(ServerNoteByTitle("moved").value("categoryId").toString(), category->GetRemoteID());
    EXPECT_TRUE(ServerNoteByTitle("trashed").value("deleted").toBool());
    EXPECT_TRUE(ServerNoteByTitle("deleted").isEmpty());
    EXPECT_EQ(ServerNoteByTitle("created").value("content").toString(), "<p>new</p>");
    for (const TNotePtr& n : {created, edited, moved, trashed})
        EXPECT_EQ(n->GetSyncOperation(), soNone) << n->GetName().toStdString();
    EXPECT_FALSE(IsSaved(c, deleted->GetID()));
    EXPECT_FALSE(NoteByName(c, "deleted"));
    EXPECT_TRUE(NoteByName(c, "trashed"));
}

TEST_F(SyncScenarioTest, ServerChangesReachTheClient)
{
    const QString keep = service->AddNote(token, ServerNote("keep", "<p>1</p>"));
    const QString gone = service->AddNote(token, ServerNote("gone", "<p>2</p>"));
    SyncClient& c = NewClient();
    SyncNow(c);

    // Changed, deleted and added on the server through its own interface
    // (as another client would).
    THttpSession session;
    session.AddHeader(GetAuthorizationHeader());
    QJsonObject update = ServerNote("kept", "<p>1b</p>");
    session.AddHeader(QStringLiteral("If-Match: \"version:%1\"").arg(service->Note(token, keep).value("version").toString()));
    session.PostJson(url("/v1.2/note/" + keep), update);
    THttpSession del;
    del.AddHeader(GetAuthorizationHeader());
    del.AddHeader(QStringLiteral("If-Match: \"version:%1\"").arg(service->Note(token, gone).value("version").toString()));
    del.Delete(url("/v1.2/note/" + gone));
    service->AddNote(token, ServerNote("added", "<p>3</p>"));
    SyncNow(c);

    EXPECT_TRUE(c.agent->SyncStatistics().IsSuccessful);
    ASSERT_TRUE(NoteByName(c, "kept"));
    EXPECT_EQ(NoteByName(c, "kept")->GetContent(), "<p>1b</p>");
    EXPECT_FALSE(NoteByName(c, "gone"));
    ASSERT_TRUE(NoteByName(c, "added"));
    EXPECT_EQ(NoteByName(c, "added")->GetContent(), "<p>3</p>");
}

TEST_F(SyncScenarioTest, TitleOnlyConflictTakesTheServersVersion)
{
    const QString id = service->AddNote(token, ServerNote("title", "<p>one</p>"));
    SyncClient& c = NewClient();
    SyncNow(c);
    const TNotePtr note = NoteByName(c, "title");
    ASSERT_TRUE(note);
    note->Access().Rename("local title");
    c.S().SaveChanges();
    EditOnService(id, {{"content", "<p>two</p>"}});
    SyncNow(c);

    EXPECT_TRUE(c.agent->SyncStatistics().IsSuccessful);
    EXPECT_EQ(note->GetName(), "title");
    EXPECT_EQ(note->GetContent(), "<p>two</p>");
    EXPECT_EQ(note->GetSyncOperation(), soNone);
    EXPECT_EQ(service->Notes(token).size(), 1);
}

TEST_F(SyncScenarioTest, BothChangedConflictKeepsBothVersions)
{
    const QString id = service->AddNote(token, ServerNote("plan", "<p>base <img src=\"x\"></p>"));
    const QString pictureId = service->AddAttachment(token, id, "a.png", QByteArray("PNGDATA"), "embedded");
    SyncClient& c = NewClient();
    SyncNow(c);
    const TNotePtr note = NoteByName(c, "plan");
    ASSERT_TRUE(note);
    ASSERT_EQ(note->Attachments().Count(), 1);
    ASSERT_TRUE(note->Attachments()[0]->GetIsDataReady());
    const TCategoryPtr category = NewLocalCategory(c, QStringLiteral("elsewhere"));
    SyncNow(c);

    note->Access().SaveContent("<p>local edit</p>", false);
    note->Modified();
    c.S().SaveChanges();
    EditOnService(id, {{"content", "<p>server edit</p>"}, {"categoryId", category->GetRemoteID()}});
    SyncNow(c);
    EXPECT_TRUE(c.agent->SyncStatistics().IsSuccessful);

    // The local content lives on as a new note under the copy's name ...
    const TNotePtr copy = NoteByName(c, "plan（内容副本）");
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->GetContent(), "<p>local edit</p>");
    EXPECT_EQ(copy->GetSyncOperation(), soNone);
    ASSERT_TRUE(copy->HasRemoteID());
    EXPECT_NE(copy->GetRemoteID(), id);
    EXPECT_EQ(service->Note(token, copy->GetRemoteID()).value("content").toString(), "<p>local edit</p>");
    // ... without the picture: the service holds it once, with the server's
    // version.
    EXPECT_EQ(copy->Attachments().Count(), 0);
    EXPECT_TRUE(service->Note(token, copy->GetRemoteID()).value("attachments").toArray().isEmpty());

    // The server's version keeps the remote ID, in the server's category,
    // with the server's attachment.
    const TNotePtr server = NoteByName(c, "plan");
    ASSERT_TRUE(server);
    EXPECT_EQ(server->GetRemoteID(), id);
    EXPECT_EQ(server->GetContent(), "<p>server edit</p>");
    EXPECT_EQ(server->GetCategoryID(), category->GetID());
    ASSERT_EQ(server->Attachments().Count(), 1);
    EXPECT_EQ(server->Attachments()[0]->GetRemoteID(), pictureId);
    EXPECT_TRUE(server->Attachments()[0]->GetIsDataReady());
    EXPECT_EQ(service->Notes(token).size(), 2);
}

TEST_F(SyncScenarioTest, UnchangedServerContentLetsTheLocalEditWin)
{
    const QString id = service->AddNote(token, ServerNote("n", "<p>base</p>"));
    SyncClient& c = NewClient();
    SyncNow(c);
    const TNotePtr note = NoteByName(c, "n");
    note->Access().SaveContent("<p>mine</p>", false);
    note->Modified();
    c.S().SaveChanges();
    EditOnService(id, {{"title", "renamed on the server"}});
    SyncNow(c);
    EXPECT_EQ(service->Note(token, id).value("content").toString(), "<p>mine</p>");
    EXPECT_EQ(service->Notes(token).size(), 1);
    EXPECT_EQ(note->GetSyncOperation(), soNone);
}

// The editor puts the picture's server address into the open note as soon
// as the picture is up and saves it with what was typed meanwhile, while the
// sync's own copy of the relinked body is still on its way: the row must
// know that copy for the service's body at its version, or the editor's
// next save, made on it, reads as an edit against another device's.
TEST_F(SyncScenarioTest, APictureRelinkedByTheEditorWhileTheSyncSendsItIsNoConflict)
{
    for (const bool newNote : {true, false}) {
        SCOPED_TRACE(newNote ? "new note" : "note on the service");
        SyncClient& c = NewClient(newNote ? QStringLiteral("new") : QStringLiteral("old"));
        SyncNow(c);
        const QString title = newNote ? QStringLiteral("relinked new") : QStringLiteral("relinked old");
        const TNotePtr note = NewLocalNote(c, title, "<p>text</p>");
        if (!newNote)
            SyncNow(c);
        const QString link = QStringLiteral("quexa://attachment/pic.png");
        const TAttachmentPtr picture = AddLocalAttachment(c, note, QStringLiteral("pic.png"), "picture bytes");
        picture->SetAttachmentType(Embedded);
        note->Access().SaveContent("<p>text</p><p><img src=\"" + link + "\"></p>", false);
        note->SetHasLocalUrl(true);
        note->Modified();
        c.S().SaveChanges();
        c.uploads.clear();

        // The update that carries the server's address waits at the service.
        FaultRule hold{"POST", kNote + QLatin1Char('/'), 0, newNote ? 1 : 2};
        hold.Hold = true;
        service->AddFault(hold);
        const int held = service->HeldRequests();
        c.agent->Sync();
        if (!newNote) {
            // The edit that brought the picture goes first.
            ASSERT_TRUE(ProcessUntil([&] { return service->HeldRequests() > held; }));
            service->ReleaseHeld();
        }
        ASSERT_TRUE(ProcessUntil([&] { return service->HeldRequests() > held + (newNote ? 0 : 1) && c.uploads.size() == 1; }));
        // The word of the upload may overtake the sync's record of the
        // note's creation on its way here: the save below is made once the
        // note knows its place on the service, as this case means it.
        ASSERT_TRUE(ProcessUntil([&] { return note->HasRemoteID(); }));
        const QString typed = "<p>text</p><p><img src=\"" + c.uploads[0].Url + "\"></p><p>typed</p>";
        note->Access().SaveContent(typed, false);
        note->Modified();
        c.S().SaveChanges();
        // The pass the save asks for waits at the service in turn, so the
        // row is seen as the first pass left it.
        FaultRule again{"POST", kNote + QLatin1Char('/'), 0, 1};
        again.Hold = true;
        service->AddFault(again);
        const int heldBefore = service->HeldRequests();
        service->ReleaseHeld();
        ASSERT_TRUE(ProcessUntil([&] { return service->HeldRequests() > heldBefore; }));
        // The row knows the service's body at the version it records: the
        // one the sync sent, not the one from before the picture went up.
        {
            const std::unique_ptr<TNoteStore> saved = c.S()._CreateNestedNoteStore();
            const TNotePtr row = saved->FindNote(note->GetID());
            ASSERT_TRUE(row);
            const QJsonObject remote = service->Note(token, row->GetRemoteID());
            EXPECT_EQ(row->GetRemoteVersion(), remote.value("version").toString());
            EXPECT_EQ(row->GetLastRemoteContentChecksum().toLower().toStdString(), MD5Hex(remote.value("content").toString()).toLower().toStdString());
            EXPECT_EQ(row->GetSyncOperation(), soUpdate);
        }
        service->ReleaseHeld();
        ASSERT_TRUE(ProcessUntil([&] { return c.agent->IsIdle(); }));
        SyncNow(c);
        SyncNow(c);
        EXPECT_TRUE(c.agent->SyncStatistics().IsSuccessful);

        int copies = 0;
        for (const QJsonObject& n : service->Notes(token))
            copies += n.value("title").toString().startsWith(title) ? 1 : 0;
        EXPECT_EQ(copies, 1) << "a false conflict copy";
        EXPECT_EQ(service->Note(token, note->GetRemoteID()).value("content").toString(), typed);
    }
}

TEST_F(SyncScenarioTest, AttachmentsGoUpWithLinkReplacementAndComeDown)
{
    SyncClient& c = NewClient();
    SyncNow(c);
    TempDir files;
    writeFile(files.file("pic.png"), QByteArray("picture bytes"));
    const TNotePtr note = NewLocalNote(c, "with picture", "<p><img src=\"quexa://attachment/pic.png\"></p>");
    const TAttachmentPtr picture = c.S()._CreateAttachment();
    picture->SetName("pic.png");
    picture->SetAttachmentType(Embedded);
    picture->Access().LoadDataFromFile(files.file("pic.png"));
    picture->SetIsDataReady(true);
    note->Access().AddAttachment(picture);
    note->SetHasLocalUrl(true);
    c.S().SaveChanges();
    std::vector<TAttachmentDataStatus> seen;
    bool monitorRegistered = false;
    c.S().OnAttachmentProgress().Add([&](void* sender, const TAttachmentProgressEventArgs& args) {
        EXPECT_EQ(sender, &c.S());
        EXPECT_EQ(args.AttachmentID, picture->GetID());
        if (seen.empty() || seen.back() != args.Status)
            seen.push_back(args.Status);
        monitorRegistered |= c.S().FindAttachmentMonitor(args.AttachmentID) != nullptr;
    });
    SyncNow(c);

    EXPECT_TRUE(c.agent->SyncStatistics().IsSuccessful);
    // The transfer showed in the store, which held its monitor meanwhile.
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front(), attachTransfering);
    EXPECT_EQ(seen.back(), attachCompleted);
    EXPECT_TRUE(monitorRegistered);
    EXPECT_FALSE(c.S().FindAttachmentMonitor(picture->GetID()));
    ASSERT_TRUE(picture->HasRemoteID());
    EXPECT_EQ(service->AttachmentData(token, picture->GetRemoteID()), QByteArray("picture bytes"));
    ASSERT_FALSE(picture->GetUrl().isEmpty());
    // The local link became the server's address, here and on the server.
    EXPECT_EQ(note->GetContent(), "<p><img src=\"" + picture->GetUrl() + "\"></p>");
    EXPECT_FALSE(note->GetHasLocalUrl());
    EXPECT_EQ(service->Note(token, note->GetRemoteID()).value("content").toString(), note->GetContent());
    ASSERT_EQ(c.uploads.size(), 1u);
    EXPECT_EQ(c.uploads[0].Url, picture->GetUrl());
    EXPECT_EQ(note->GetSyncOperation(), soNone);
    ASSERT_FALSE(c.progress.empty());
    EXPECT_LE(c.progress.back().CompletedTasks, c.progress.back().TotalTasks);

    // Downloads: a second client gets the note and its data.
    SyncClient& other = NewClient("other");
    SyncNow(other);
    const TNotePtr there = NoteByName(other, "with picture");
    ASSERT_TRUE(there);
    ASSERT_EQ(there->Attachments().Count(), 1);
    const TAttachmentPtr downloaded = there->Attachments()[0];
    EXPECT_TRUE(downloaded->GetIsDataReady());
    QByteArray data;
    {
        QBuffer buffer(&data);
        buffer.open(QIODevice::WriteOnly);
        downloaded->Access().SaveDataToStream(&buffer);
    }
    EXPECT_EQ(data, QByteArray("picture bytes"));
}

TEST_F(SyncScenarioTest, ANoteTheServerLostIsSentAgainWithItsAttachments)
{
    SyncClient& c = NewClient();
    SyncNow(c);
    TempDir files;
    writeFile(files.file("doc.txt"), QByteArray("document"));
    const TNotePtr note = NewLocalNote(c, "lost", "<p>x</p>");
    const TAttachmentPtr doc = c.S()._CreateAttachment();
    doc->SetName("doc.txt");
    doc->Access().LoadDataFromFile(files.file("doc.txt"));
    doc->SetIsDataReady(true);
    note->Access().AddAttachment(doc);
    c.S().SaveChanges();
    SyncNow(c);
    const QString oldNoteId = note->GetRemoteID();
    ASSERT_FALSE(oldNoteId.isEmpty());

    // The server loses the note while the client edits it.
    THttpSession del;
    del.AddHeader(GetAuthorizationHeader());
    del.AddHeader(QStringLiteral("If-Match: \"version:%1\"").arg(service->Note(token, oldNoteId).value("version").toString()));
    del.Delete(url("/v1.2/note/" + oldNoteId));
    note->Access().SaveContent("<p>y</p>", false);
    note->Modified();
    c.S().SaveChanges();
    SyncNow(c);

    ASSERT_TRUE(note->HasRemoteID());
    EXPECT_NE(note->GetRemoteID(), oldNoteId);
    EXPECT_EQ(service->Note(token, note->GetRemoteID()).value("content").toString(), "<p>y</p>");
    ASSERT_TRUE(doc->HasRemoteID());
    EXPECT_EQ(service->AttachmentData(token, doc->GetRemoteID()), QByteArray("document"));
    THttpSession read;
    read.AddHeader(GetAuthorizationHeader());
    const QJsonArray listed = read.GetJson(url("/v1.2/note/" + note->GetRemoteID())).toObject().value("attachments").toArray();
    ASSERT_EQ(listed.size(), 1);
    EXPECT_EQ(listed[0].toObject().value("id").toString(), doc->GetRemoteID());
}

TEST_F(SyncScenarioTest, InvalidTokenAtTheMetadataReadFailsTheSync)
{
    SyncClient& c = NewClient();
    NewLocalNote(c, "n", "<p>x</p>");
    service->AddFault({"GET", kMetadata, 401, 1});
    SyncNow(c);
    const TSyncStatistics& s = c.agent->SyncStatistics();
    EXPECT_FALSE(s.IsSuccessful);
    EXPECT_EQ(s.ErrorClass, "ESyncInvalidAuthToken");
    EXPECT_EQ(s.ErrorMessage, "您的登录信息已无效，请重新登录。");
    EXPECT_EQ(service->Requests().size(), 1) << "requests after the 401";
    EXPECT_EQ(c.agent->SyncStatus(), syncFinished);
    EXPECT_TRUE(Waits().empty());
}

TEST_F(SyncScenarioTest, InvalidTokenInATaskStopsEverything)
{
    SyncClient& c = NewClient();
    SyncNow(c);
    for (int i = 0; i < 20; ++i)
        NewLocalNote(c, QStringLiteral("n%1").arg(i), "<p>x</p>");
    service->ClearRequests();
    service->AddFault({"POST", kNote, 401, 1});
    // Every creation after the refused one waits at the service, so the count
    // below does not depend on how soon the refusing worker gets the processor
    // back: each other worker has at most one request on its way, and the
    // stop must cut it and send nothing more.
    FaultRule hold{"POST", kNote};
    hold.Times = 100;
    hold.Hold = true;
    service->AddFault(hold);
    SyncNow(c);

    const TSyncStatistics& s = c.agent->SyncStatistics();
    EXPECT_FALSE(s.IsSuccessful) << "a 401 ended as a successful sync";
    EXPECT_EQ(s.ErrorClass, "ESyncInvalidAuthToken");
    EXPECT_EQ(c.statuses, (std::vector<TSyncStatus>{Synchronizing, syncFinished, syncError, syncFinished}));
    EXPECT_EQ(RequestsMatching("POST", kNote).size(), 1);
    EXPECT_LE(service->HeldRequests(), c.agent->WorkerCount() - 1);
    EXPECT_TRUE(c.agent->IsTerminated());
    EXPECT_EQ(c.agent->ScheduledRetryDelayMs(), -1);
}

TEST_F(SyncScenarioTest, ServiceUnavailableTwiceThenSuccess)
{
    service->AddNote(token, ServerNote("n", "<p>x</p>"));
    SyncClient& c = NewClient();
    service->AddFault({"GET", kNotes, 503, 2});
    SyncNow(c);
    EXPECT_TRUE(c.agent->SyncStatistics().IsSuccessful);
    EXPECT_EQ(Waits(), (std::vector<int>{0, 3000}));
    EXPECT_EQ(RequestsMatching("GET", kNotes).size(), 3);
    EXPECT_TRUE(NoteByName(c, "n"));
}

TEST_F(SyncScenarioTest, DroppedConnectionsAreTriedAgain)
{
    SyncClient& c = NewClient();
    SyncNow(c);
    const TNotePtr note = NewLocalNote(c, "n", "<p>x</p>");
    SyncNow(c);
    note->Access().SaveContent(QStringLiteral("<p>edited</p>"), false);
    note->Modified();
    c.S().SaveChanges();
    c.agent->SyncNeeded();
    // An update may be sent again; a creation is not (it may have been stored).
    FaultRule drop{"POST", kNote + QLatin1Char('/'), 0, 2};
    drop.Drop = true;
    service->AddFault(drop);
    SyncNow(c);
    EXPECT_TRUE(c.agent->SyncStatistics().IsSuccessful);
    EXPECT_EQ(Waits(), (std::vector<int>{0, 3000}));
    EXPECT_EQ(ServerNoteByTitle("n").value("content").toString(), QStringLiteral("<p>edited</p>"));
}

// The service goes away in the middle of a sync: the pass ends at once and
// what it had left waits for a later pass, instead of every item trying four
// times with waits in between (minutes for a few hundred items).
TEST_F(SyncScenarioTest, AServiceThatGoesAwayEndsTheSyncAtOnce)
{
    SyncClient& c = NewClient();
    std::vector<TNotePtr> notes;
    for (int i = 0; i < 30; ++i)
        notes.push_back(NewLocalNote(c, QStringLiteral("n%1").arg(i), "<p>x</p>"));
    SyncNow(c);
    ASSERT_TRUE(c.agent->SyncStatistics().IsSuccessful);
    for (const TNotePtr& n : notes) {
        n->Access().SaveContent(QStringLiteral("<p>edited</p>"), false);
        n->Modified();
    }
    c.S().SaveChanges();
    c.agent->SyncNeeded();
    c.agent->SetRetryDelays({600000});
    // Every worker's first upload waits at the service, which then stops.
    FaultRule hold{"POST", kNote + QLatin1Char('/')};
    hold.Times = 1000;
    hold.Hold = true;
    service->AddFault(hold);
    std::thread stopper([&] {
        service->WaitForHeldRequests(c.agent->WorkerCount());
        service->Stop();
    });
    SyncNow(c);
    stopper.join();

    EXPECT_LE(Waits().size(), std::size_t(c.agent->WorkerCount())) << "the items kept trying an unreachable service";
    EXPECT_FALSE(c.agent->SyncStatistics().IsSuccessful);
    EXPECT_EQ(c.agent->SyncStatistics().ErrorClass, QStringLiteral("EHttpSocketError"));
    EXPECT_FALSE(c.agent->IsTerminated());
    EXPECT_TRUE(c.agent->RetryNeeded());
    EXPECT_EQ(c.agent->ScheduledRetryDelayMs(), 600000);
    EXPECT_EQ(c.agent->SyncStatus(), syncFinished);
    // The held uploads, and any that slipped in while the service wound
    // down, were stored there; how many depends on the machine. Every edit
    // the service does not hold waits for the next pass.
    const std::unique_ptr<TNoteStore> saved = c.S()._CreateNestedNoteStore();
    for (const TNotePtr& n : notes) {
        const TNotePtr row = saved->FindNote(n->GetID());
        ASSERT_TRUE(row);
        EXPECT_EQ(row->GetContent(), QStringLiteral("<p>edited</p>"));
        const bool there = service->Note(token, row->GetRemoteID()).value(QStringLiteral("content")).toString()
                           == QStringLiteral("<p>edited</p>");
        if (!there)
            EXPECT_EQ(row->GetSyncOperation(), soUpdate) << "an edit the service never got read as sent";
    }
}

// A service that answers 5xx or 429 to the requests of a pass: the pass ends
// after a few answers instead of every note trying four times with waits in
// between (a hundred new notes kept one pass going for minutes), a long
// Retry-After ends it at once, a short one is waited for. Nothing is lost: the
// next pass against the sound service sends every note, each once.
TEST_F(SyncScenarioTest, ABusyServiceEndsThePassSoonAndTheNextSendsEverything)
{
    struct Case {
        const char* name;
        QString method; // empty: every request
        QString path;
        int status;
        int times;
        QByteArray retryAfter;
        int maxRequests; // that the fault answered, in the busy pass
        bool passSucceeds; // the fault ran out within the pass
        int scheduledRetryMs; // after the busy pass
    };
    const int workers = 5;
    const Case cases[] = {
        // The list is read as any single request is (four times, 9 s of
        // waits); the pass ends there.
        {"503 to every request", QString(), QStringLiteral("/"), 503, 1000, {}, 4, false, 0},
        {"503 to every upload", QStringLiteral("POST"), kNote, 503, 1000, {}, 3 * workers, false, 60000},
        {"502 to every upload", QStringLiteral("POST"), kNote, 502, 1000, {}, 3 * workers, false, 60000},
        {"429 to every upload, no Retry-After", QStringLiteral("POST"), kNote, 429, 1000, {}, 3 * workers, false, 60000},
        {"429 once, Retry-After 2 s", QStringLiteral("POST"), kNote, 429, 1, "2", 1, true, 0},
        {"429 to every upload, Retry-After 120 s", QStringLiteral("POST"), kNote, 429, 1000, "120", workers, false, 120000},
        // Five minutes from when the fault is set.
        {"503 to every upload, Retry-After as a date", QStringLiteral("POST"), kNote, 503, 1000, "date", workers, false,
         300000},
    };
    int round = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        StartFreshService();
        clients.clear();
        {
            std::lock_guard l(waitLock);
            waits.clear();
        }
        SyncClient& c = NewClient(QStringLiteral("busy%1").arg(++round));
        ASSERT_EQ(c.agent->WorkerCount(), workers);
        SyncNow(c);
        std::vector<TNotePtr> notes;
        for (int i = 0; i < 20; ++i)
            notes.push_back(NewLocalNote(c, QStringLiteral("n%1").arg(i), QStringLiteral("<p>%1</p>").arg(i)));
        c.agent->SetRetryDelays({60000});
        FaultRule fault{k.method, k.path, k.status, k.times};
        fault.RetryAfter = k.retryAfter;
        if (k.retryAfter == "date") {
            fault.RetryAfter =
                QLocale::c().toString(QDateTime::currentDateTimeUtc().addSecs(300), "ddd, dd MMM yyyy hh:mm:ss 'GMT'").toLatin1();
        }
        service->AddFault(fault);
        service->ClearRequests();
        SyncNow(c);

        int answered = 0;
        for (const LoggedRequest& r : service->Requests())
            answered += r.Status == k.status ? 1 : 0;
        EXPECT_GE(answered, 1);
        EXPECT_LE(answered, k.maxRequests) << "the pass kept asking a busy service";
        const std::vector<int> waited = Waits();
        EXPECT_LE(std::accumulate(waited.begin(), waited.end(), 0), 9000) << "the pass kept waiting for a busy service";
        if (!k.retryAfter.isEmpty() && k.passSucceeds)
            EXPECT_EQ(waited, std::vector<int>{k.retryAfter.toInt() * 1000});
        EXPECT_EQ(RequestsMatching("GET", kMetadata).size(), k.status == 503 && k.method.isEmpty() ? 4 : 1)
            << "another pass started at once";
        // The user hears that the pass did not do everything (a busy service
        // only as work left for a later pass, the list unread as an error).
        if (k.passSucceeds)
            EXPECT_TRUE(c.agent->SyncStatistics().IsSuccessful);
        else
            EXPECT_TRUE(!c.agent->SyncStatistics().IsSuccessful || c.agent->RetryNeeded());
        // The pass that ended early is tried again later, not at once; a
        // Retry-After beyond the usual delay puts that try off as long (to
        // the second: a date is read to the second). A list that could not
        // be read leaves the next try to the timers, as it always does.
        if (k.passSucceeds)
            EXPECT_FALSE(c.agent->RetryNeeded());
        if (k.scheduledRetryMs > 0) {
            EXPECT_TRUE(c.agent->RetryNeeded());
            EXPECT_LE(c.agent->ScheduledRetryDelayMs(), k.scheduledRetryMs);
            EXPECT_GE(c.agent->ScheduledRetryDelayMs(), k.scheduledRetryMs - 10000);
        }

        service->ClearFaults();
        SyncNow(c);
        EXPECT_TRUE(c.agent->SyncStatistics().IsSuccessful) << c.agent->SyncStatistics().ErrorMessage.toStdString();
        const std::unique_ptr<TNoteStore> saved = c.S()._CreateNestedNoteStore();
        for (const TNotePtr& n : notes) {
            const TNotePtr row = saved->FindNote(n->GetID());
            ASSERT_TRUE(row);
            EXPECT_EQ(row->GetSyncOperation(), soNone) << row->GetName().toStdString();
            int copies = 0;
            for (const QJsonObject& there : service->Notes(token))
                copies += there.value("title").toString() == row->GetName() ? 1 : 0;
            EXPECT_EQ(copies, 1) << row->GetName().toStdString();
            EXPECT_EQ(service->Note(token, row->GetRemoteID()).value("content").toString(), row->GetContent());
        }
    }
}

TEST_F(SyncScenarioTest, AnItemThatAlwaysFailsWaitsForTheNextTry)
{
    SyncClient& c = NewClient();
    SyncNow(c);
    c.agent->SetRetryDelays({600000});
    NewLocalNote(c, "refused", "<p>x</p>");
    NewLocalNote(c, "fine", "<p>y</p>");
    service->AddFault({"POST", kNote, 400, 1000});
    service->ClearRequests();
    SyncNow(c);
    EXPECT_EQ(RequestsMatching("GET", kMetadata).size(), 1) << "the failing item restarted the sync";
    EXPECT_EQ(c.agent->ScheduledRetryDelayMs(), 600000);
    EXPECT_EQ(c.agent->SyncStatus(), syncFinished);
}

TEST_F(SyncScenarioTest, CancellingStopsTheSync)
{
    // One batch, so one request is on its way when the sync is cancelled.
    for (int i = 0; i < 5; ++i)
        service->AddNote(token, ServerNote(QStringLiteral("n%1").arg(i), "<p>x</p>"));
    SyncClient& c = NewClient();
    service->AddFault({"GET", kNotes, 503, 1000});
    std::atomic<bool> waiting{false};
    onWait = [&](int, std::stop_token stop) {
        waiting = true;
        // Held until the sync is cancelled.
        SleepUnlessStopped(std::chrono::hours(1), stop);
    };
    c.agent->Sync();
    ASSERT_TRUE(ProcessUntil([&] { return waiting.load(); }));
    const int before = service->Requests().size();
    c.agent->Terminate();
    ASSERT_TRUE(ProcessUntil([&] { return c.agent->IsIdle(); }));
    const TSyncStatistics& s = c.agent->SyncStatistics();
    EXPECT_FALSE(s.IsSuccessful);
    EXPECT_TRUE(s.IsCancelled);
    EXPECT_EQ(s.ErrorClass, "ESyncCancelled");
    EXPECT_EQ(service->Requests().size(), before) << "requests after the cancel";
    EXPECT_EQ(c.agent->SyncStatus(), syncFinished);
}

TEST_F(SyncScenarioTest, AnEditSavedWhileTheNoteIsSentIsNotLost)
{
    SyncClient& c = NewClient();
    SyncNow(c);
    const TNotePtr note = NewLocalNote(c, "n", "<p>first</p>");
    SyncNow(c);
    note->Access().SaveContent("<p>second</p>", false);
    note->Modified();
    c.S().SaveChanges();

    // The upload of "second" fails once; while the worker waits to try
    // again, the user saves "third".
    service->AddFault({"POST", kNote + "/", 503, 1});
    std::atomic<bool> waiting{false}, edited{false};
    onWait = [&](int, std::stop_token stop) {
        waiting = true;
        while (!edited && !stop.stop_requested())
            std::this_thread::yield();
    };
    c.agent->Sync();
    ASSERT_TRUE(ProcessUntil([&] { return waiting.load(); }));
    note->Access().SaveContent("<p>third</p>", false);
    note->Modified();
    c.S().SaveChanges();
    edited = true;
    ASSERT_TRUE(ProcessUntil([&] { return c.agent->IsIdle(); }));

    EXPECT_EQ(service->Note(token, note->GetRemoteID()).value("content").toString(), "<p>third</p>");
    EXPECT_EQ(note->GetSyncOperation(), soNone);
    EXPECT_FALSE(note->GetIsContentChanged());
}

TEST_F(SyncScenarioTest, ACategoryCycleFromTheServerDoesNotStopTheSync)
{
    const QString a = service->AddCategory(token, "A");
    const QString b = service->AddCategory(token, "B", a);
    // A's parent becomes B: a loop.
    THttpSession session;
    session.AddHeader(GetAuthorizationHeader());
    QString version;
    for (const QJsonObject& c : service->Categories(token)) {
        if (c.value("id").toString() == a)
            version = c.value("version").toString();
    }
    session.AddHeader(QStringLiteral("If-Match: \"version:%1\"").arg(version));
    session.PostJson(url("/v1.2/note-category/" + a), QJsonObject{{"name", "A"}, {"parentId", b}, {"accessLevel", "private"}});
    service->AddNote(token, ServerNote("in A", "<p>a</p>", a));
    service->AddNote(token, ServerNote("in B", "<p>b</p>", b));

    SyncClient& c = NewClient();
    SyncNow(c);
    EXPECT_TRUE(c.agent->SyncStatistics().IsSuccessful);
    const TCategoryPtr ca = c.S().FindCategoryByRemoteID(a);
    const TCategoryPtr cb = c.S().FindCategoryByRemoteID(b);
    ASSERT_TRUE(ca && cb);
    EXPECT_FALSE(ca->Access().IsAncestorOf(ca->GetParent()) && cb->Access().IsAncestorOf(ca));
    ASSERT_TRUE(NoteByName(c, "in A"));
    EXPECT_EQ(NoteByName(c, "in A")->GetCategory().get(), ca.get());
    EXPECT_EQ(NoteByName(c, "in B")->GetCategory().get(), cb.get());
    // A second sync is calm.
    SyncNow(c);
    EXPECT_TRUE(c.agent->SyncStatistics().IsSuccessful);
}

TEST_F(SyncScenarioTest, AnUnsavedEditDuringASyncMeetsTheServerAsAConflict)
{
    const QString id = service->AddNote(token, ServerNote("n", "<p>base</p>"));
    SyncClient& c = NewClient();
    SyncNow(c);
    const TNotePtr note = NoteByName(c, "n");
    ASSERT_TRUE(note);
    EditOnService(id, {{"content", "<p>server</p>"}});

    // The editor holds an unsaved edit while the sync brings the server's.
    note->Access().SaveContent("<p>mine</p>", false);
    note->Modified();
    SyncNow(c);
    EXPECT_EQ(note->GetContent(), "<p>mine</p>") << "the sync replaced an unsaved edit";
    EXPECT_EQ(note->GetSyncOperation(), soUpdate);
    c.S().SaveChanges();
    SyncNow(c);

    // Both versions survive.
    EXPECT_EQ(service->Note(token, id).value("content").toString(), "<p>server</p>");
    const QJsonObject copy = ServerNoteByTitle("n（内容副本）");
    ASSERT_FALSE(copy.isEmpty());
    EXPECT_EQ(copy.value("content").toString(), "<p>mine</p>");
    EXPECT_TRUE(NoteByName(c, "n（内容副本）"));
    EXPECT_EQ(NoteByName(c, "n")->GetContent(), "<p>server</p>");
}

TEST_F(SyncScenarioTest, AServerWithoutDefaultCategoryFailsTheSync)
{
    const QString privateDefault = service->DefaultCategoryId(token, "private");
    THttpSession del;
    del.AddHeader(GetAuthorizationHeader());
    QString version;
    for (const QJsonObject& cat : service->Categories(token)) {
        if (cat.value("id").toString() == privateDefault)
            version = cat.value("version").toString();
    }
    del.AddHeader(QStringLiteral("If-Match: \"version:%1\"").arg(version));
    del.Delete(url("/v1.2/note-category/" + privateDefault));
    service->AddNote(token, ServerNote("n", "<p>x</p>", service->DefaultCategoryId(token, "public")));

    SyncClient& c = NewClient();
    SyncNow(c);
    EXPECT_FALSE(c.agent->SyncStatistics().IsSuccessful) << "nothing was done, yet the sync reads as clean";
    EXPECT_FALSE(c.agent->SyncStatistics().ErrorClass.isEmpty());
    EXPECT_FALSE(NoteByName(c, "n"));
    EXPECT_TRUE(RequestsMatching("GET", kNotes).isEmpty());
}

TEST_F(SyncScenarioTest, AShortDownloadLeavesTheAttachmentNotReady)
{
    const QString id = service->AddNote(token, ServerNote("n", "<p>x</p>"));
    const QString att = service->AddAttachment(token, id, "f.bin", QByteArray(1000, 'z'));
    FaultRule shortAnswer{"GET", "/files/", 200, 1};
    shortAnswer.Body = QByteArray(10, 'z');
    service->AddFault(shortAnswer);
    SyncClient& c = NewClient();
    SyncNow(c);
    const TNotePtr note = NoteByName(c, "n");
    ASSERT_TRUE(note);
    ASSERT_EQ(note->Attachments().Count(), 1);
    EXPECT_FALSE(note->Attachments()[0]->GetIsDataReady());

    // The next sync downloads it whole.
    SyncNow(c);
    EXPECT_TRUE(note->Attachments()[0]->GetIsDataReady());
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    note->Attachments()[0]->Access().SaveDataToStream(&buffer);
    EXPECT_EQ(data, QByteArray(1000, 'z'));
}

TEST_F(SyncScenarioTest, CategoriesFollowBothWays)
{
    const QString remoteOnly = service->AddCategory(token, "from server");
    const QString remoteChild = service->AddCategory(token, "server child", remoteOnly);
    SyncClient& c = NewClient();
    SyncNow(c);
    const TCategoryPtr fromServer = c.S().FindCategoryByRemoteID(remoteOnly);
    const TCategoryPtr child = c.S().FindCategoryByRemoteID(remoteChild);
    ASSERT_TRUE(fromServer && child);
    EXPECT_EQ(child->GetParent().get(), fromServer.get());
    EXPECT_EQ(fromServer->GetParent().get(), c.S().PrivateCategories().get());

    // Local: a new category with a subcategory, a rename, a delete.
    const TCategoryPtr mine = c.S()._CreateCategory();
    mine->SetName("mine");
    c.S().PrivateCategories()->Access().AddCategory(mine);
    const TCategoryPtr sub = c.S()._CreateCategory();
    sub->SetName("mine/sub");
    mine->Access().AddCategory(sub);
    fromServer->Access().Rename("renamed here");
    child->Access().Delete();
    c.S().SaveChanges();
    service->ClearRequests();
    SyncNow(c);

    EXPECT_TRUE(c.agent->SyncStatistics().IsSuccessful);
    std::map<QString, QJsonObject> server;
    for (const QJsonObject& cat : service->Categories(token))
        server[cat.value("id").toString()] = cat;
    ASSERT_TRUE(mine->HasRemoteID() && sub->HasRemoteID());
    EXPECT_EQ(server[sub->GetRemoteID()].value("parentId").toString(), mine->GetRemoteID());
    EXPECT_EQ(server[remoteOnly].value("name").toString(), "renamed here");
    EXPECT_FALSE(server.count(remoteChild));
    // A category deleted on the server moves notes there: the note work
    // plans on a second reading of the metadata.
    EXPECT_EQ(RequestsMatching("GET", kMetadata).size(), 2);

    // Server: a rename and a delete come down.
    THttpSession session;
    session.AddHeader(GetAuthorizationHeader());
    session.AddHeader(QStringLiteral("If-Match: \"version:%1\"").arg(server[mine->GetRemoteID()].value("version").toString()));
    session.PostJson(url("/v1.2/note-category/" + mine->GetRemoteID()),
                     QJsonObject{{"name", "renamed there"}, {"parentId", ""}, {"accessLevel", "private"}});
    THttpSession del;
    del.AddHeader(GetAuthorizationHeader());
    del.AddHeader(QStringLiteral("If-Match: \"version:%1\"").arg(server[sub->GetRemoteID()].value("version").toString()));
    del.Delete(url("/v1.2/note-category/" + sub->GetRemoteID()));
    SyncNow(c);
    EXPECT_EQ(mine->GetName(), "renamed there");
    EXPECT_FALSE(mine->HasCategory());
}

TEST_F(SyncScenarioTest, ANoteThatCannotBeAppliedIsLeftForTheNextSync)
{
    service->AddNote(token, ServerNote("good 1", "<p>1</p>"));
    const QString bad = service->AddNote(token, ServerNote("bad", "<p>2</p>"));
    service->AddAttachment(token, bad, "x.bin", QByteArray("x"), "no-such-type");
    service->AddNote(token, ServerNote("good 2", "<p>3</p>"));
    SyncClient& c = NewClient();
    c.agent->SetRetryDelays({600000});
    SyncNow(c);

    // The batch went on without it and nothing half-applied was saved.
    EXPECT_TRUE(NoteByName(c, "good 1"));
    EXPECT_TRUE(NoteByName(c, "good 2"));
    EXPECT_FALSE(NoteByName(c, "bad"));
    EXPECT_EQ(c.S()._CreateNestedNoteStore()->Context().GetLocalMetadata().Notes.size(), 2u);
    EXPECT_TRUE(c.S()._CreateNestedNoteStore()->Context().GetLocalMetadata().Attachments.empty());
    EXPECT_EQ(c.agent->ScheduledRetryDelayMs(), 600000);
}

TEST_F(SyncScenarioTest, ATreeDeeperThanTwoLevelsFromTheServerIsTakenAsItIs)
{
    const QString a = service->AddCategory(token, "A");
    const QString b = service->AddCategory(token, "B", a);
    const QString c3 = service->AddCategory(token, "C", b);
    service->AddNote(token, ServerNote("in C", "<p>c</p>", c3));
    SyncClient& c = NewClient();
    SyncNow(c);
    EXPECT_TRUE(c.agent->SyncStatistics().IsSuccessful);
    const TCategoryPtr ca = c.S().FindCategoryByRemoteID(a);
    const TCategoryPtr cb = c.S().FindCategoryByRemoteID(b);
    const TCategoryPtr cc = c.S().FindCategoryByRemoteID(c3);
    ASSERT_TRUE(ca && cb && cc);
    EXPECT_EQ(cb->GetParent().get(), ca.get());
    EXPECT_EQ(cc->GetParent().get(), cb.get());
    ASSERT_TRUE(NoteByName(c, "in C"));
    EXPECT_EQ(NoteByName(c, "in C")->GetCategory().get(), cc.get());
}

// Enough files that the downloads share several threads: each one comes
// down once, whole and ready, with the progress of every one counted, and
// the next sync has nothing left to fetch.
TEST_F(SyncScenarioTest, ManyDownloadsComeDownOnceAndWhole)
{
    std::map<QString, QByteArray> expected; // by the service's attachment ID
    for (int n = 0; n < 13; ++n) {
        const QString id = service->AddNote(token, ServerNote(QStringLiteral("files %1").arg(n), "<p>files</p>"));
        for (int a = 0; a < 10; ++a) {
            const QByteArray bytes = QByteArray("file ") + QByteArray::number(n * 10 + a) + QByteArray(200 * a, 'x');
            expected[service->AddAttachment(token, id, QStringLiteral("f%1.bin").arg(a), bytes)] = bytes;
        }
    }
    SyncClient& c = NewClient();
    SyncNow(c);
    EXPECT_TRUE(c.agent->SyncStatistics().IsSuccessful);
    EXPECT_EQ(int(RequestsMatching("GET", "/files/").size()), int(expected.size()));
    const std::map<QString, QByteArray> here = AttachmentBytesByRemoteID(c);
    EXPECT_TRUE(here == expected);
    ASSERT_FALSE(c.progress.empty());
    EXPECT_EQ(c.progress.back().CompletedTasks, c.progress.back().TotalTasks);

    service->ClearRequests();
    SyncNow(c);
    EXPECT_TRUE(RequestsMatching("GET", "/files/").isEmpty());
}

TEST_F(SyncScenarioTest, ACategoryDeletedHereLeavesItsTrashedNotesWithoutIt)
{
    SyncClient& c = NewClient();
    SyncNow(c);
    const TCategoryPtr doomed = NewLocalCategory(c, QStringLiteral("doomed"));
    SyncNow(c);
    ASSERT_TRUE(doomed->HasRemoteID());

    // A note the service has never seen goes to the trash with the category.
    const TNotePtr note = c.S()._CreateNote();
    note->SetName("kept");
    note->Access().SaveContent(QStringLiteral("<p>kept</p>"), false);
    note->Access().MoveTo(doomed);
    c.S().SaveChanges();
    const std::int64_t doomedID = doomed->GetID();
    doomed->Access().Delete();
    c.S().SaveChanges();
    ASSERT_TRUE(note->GetIsDeleted());
    SyncNow(c);
    ASSERT_TRUE(c.agent->SyncStatistics().IsSuccessful) << c.agent->SyncStatistics().ErrorMessage.toStdString();

    const QJsonObject sent = ServerNoteByTitle("kept");
    ASSERT_FALSE(sent.isEmpty());
    EXPECT_TRUE(sent.value("deleted").toBool());
    EXPECT_EQ(sent.value("categoryId").toString(), QString());
    // The store answers as the database and the service do.
    EXPECT_EQ(c.S().FindCategory(doomedID), nullptr);
    EXPECT_EQ(c.S().FindCategoryByRemoteID(doomed->GetRemoteID()), nullptr);

    c.S().RestoreNote(note);
    c.S().SaveChanges();
    SyncNow(c);
    EXPECT_EQ(note->GetCategory(), c.S().GetDefaultPrivateCategory());
    EXPECT_EQ(ServerNoteByTitle("kept").value("categoryId").toString(), service->DefaultCategoryId(token, "private"));
}
