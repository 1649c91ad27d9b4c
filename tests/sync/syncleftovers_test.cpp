// What a sync leaves in the client's main store when it removes rows, and
// downloads under a tight limit of open files.

#include "syncfixture.h"

#include "core/sqlite3wrap.h"
#include "sync/httpsession.h"

#include <QBuffer>
#include <QFile>
#include <QJsonArray>

#include <map>

using namespace qx;
using namespace qxtest;

namespace {

// Deletes a note on the service as another client would.
void serverDelete(LocalNoteService& service, const QString& token, const QString& id)
{
    THttpSession del;
    del.AddHeader(GetAuthorizationHeader());
    del.AddHeader(QStringLiteral("If-Match: \"version:%1\"").arg(service.Note(token, id).value("version").toString()));
    del.Delete(service.BaseUrl() + "/v1.2/note/" + id);
}

bool listed(TNoteListSource& list, const TNotePtr& note)
{
    return list.GetNotes().Contains(note);
}

} // namespace

// A note and its file the service deleted: the main store forgets both once
// its listeners have heard of them, and a window that still holds the note
// can neither write it back nor show it in a list again.
TEST_F(SyncScenarioTest, ANoteTheServiceDeletedIsGoneFromTheMainStoreAndStaysGone)
{
    QJsonObject gone = ServerNote("gone", "<p>gone</p>");
    gone[QStringLiteral("tags")] = QJsonArray{"only", "shared"};
    const QString goneID = service->AddNote(token, gone);
    const QString fileID = service->AddAttachment(token, goneID, QStringLiteral("a.bin"), QByteArray("bytes"));
    QJsonObject stay = ServerNote("stay", "<p>stay</p>");
    stay[QStringLiteral("tags")] = QJsonArray{"shared"};
    service->AddNote(token, stay);

    SyncClient& c = NewClient();
    SyncNow(c);
    const TNotePtr note = NoteByName(c, "gone");
    ASSERT_TRUE(note);
    ASSERT_EQ(note->Attachments().Count(), 1);
    const TAttachmentPtr attachment = note->Attachments().ToVector().front();
    const std::int64_t noteID = note->GetID();
    const std::int64_t attachmentID = attachment->GetID();
    const TCategoryPtr category = note->GetCategory();
    ASSERT_TRUE(category);
    ASSERT_TRUE(c.S().TagManager().FindTag(QStringLiteral("only")));

    // Listeners get each object while the store still answers for it.
    std::vector<std::pair<TDomainObjectPtr, bool>> removed;
    c.S().Context().GetOnObjectRemoved().Add([&](TObjectContext*, const TDomainObjectPtr& e) {
        const bool findable = dynamic_cast<TNote*>(e.get()) ? c.S().FindNote(e->GetID()) == e
                                                             : c.S().FindAttachment(e->GetID()) == e;
        removed.emplace_back(e, findable);
    });

    serverDelete(*service, token, goneID);
    SyncNow(c);
    ASSERT_TRUE(c.agent->SyncStatistics().IsSuccessful) << c.agent->SyncStatistics().ErrorMessage.toStdString();
    ASSERT_FALSE(IsSaved(c, noteID));

    std::vector<TDomainObjectPtr> heard;
    for (const auto& [e, findable] : removed) {
        heard.push_back(e);
        EXPECT_TRUE(findable) << e->ClassInfo().ClassName().toStdString();
    }
    EXPECT_NE(std::find(heard.begin(), heard.end(), note), heard.end());
    EXPECT_NE(std::find(heard.begin(), heard.end(), attachment), heard.end());

    const auto notes = c.S().Notes().FindAll();
    const auto attachments = c.S().Attachments().FindAll();
    EXPECT_EQ(c.S().FindNote(noteID), nullptr);
    EXPECT_EQ(c.S().FindAttachment(attachmentID), nullptr);
    EXPECT_EQ(std::find(notes.begin(), notes.end(), note), notes.end());
    EXPECT_EQ(std::find(attachments.begin(), attachments.end(), attachment), attachments.end());
    EXPECT_FALSE(category->Notes().Contains(note));
    EXPECT_EQ(c.S().TagManager().FindTag(QStringLiteral("only")), nullptr);
    ASSERT_TRUE(c.S().TagManager().FindTag(QStringLiteral("shared")));
    EXPECT_FALSE(listed(*c.S().TagManager().FindTag(QStringLiteral("shared")), note));
    EXPECT_EQ(c.S().TagManager().FindTag(QStringLiteral("shared"))->GetNotes().Count(), 1);
    EXPECT_FALSE(listed(c.S().RecentNotes(), note));
    EXPECT_FALSE(listed(c.S().IncludeAttachments(), note));

    // An editor or sticky note still showing it saves what was typed.
    const QString body = c.S().GetNoteContentFileName(noteID);
    const bool bodyBefore = QFile::exists(body);
    service->ClearRequests();
    note->Access().SaveContent(QStringLiteral("<p>typed after the delete</p>"), false);
    note->SetTags(QStringLiteral("only,after"));
    note->Modified();
    attachment->SetName(QStringLiteral("renamed.bin"));
    attachment->Modified();
    c.S().SaveChanges();

    EXPECT_FALSE(IsSaved(c, noteID));
    EXPECT_EQ(c.S()._CreateNestedNoteStore()->FindAttachment(attachmentID), nullptr);
    EXPECT_EQ(QFile::exists(body), bodyBefore);
    EXPECT_EQ(c.S().FindNote(noteID), nullptr);
    EXPECT_FALSE(listed(c.S().RecentNotes(), note));
    EXPECT_EQ(c.S().TagManager().FindTag(QStringLiteral("only")), nullptr);
    EXPECT_EQ(c.S().TagManager().FindTag(QStringLiteral("after")), nullptr);

    SyncNow(c);
    EXPECT_TRUE(c.agent->SyncStatistics().IsSuccessful);
    EXPECT_TRUE(RequestsMatching("POST", "/v1.2/note").isEmpty());
    EXPECT_TRUE(service->Note(token, goneID).isEmpty() || service->Note(token, goneID).value("deleted").toBool());
    EXPECT_TRUE(service->AttachmentInfo(token, fileID).isEmpty()
                || service->AttachmentInfo(token, fileID).value("deleted").toBool());

    // A reopened account agrees with the store it replaces.
    c.agent.reset();
    c.store = std::make_unique<TNoteStore>();
    c.store->LoadUserData();
    EXPECT_EQ(c.S().FindNote(noteID), nullptr);
    EXPECT_EQ(c.S().TagManager().FindTag(QStringLiteral("only")), nullptr);
}

// A trashed note keeps the local ID of a category a sync deleted. That ID is
// never given to another category, in this session or after a reopen, so a
// restore can only land in the default category.
TEST_F(SyncScenarioTest, TheIDOfADeletedCategoryIsNeverGivenAgain)
{
    SyncClient& c = NewClient();
    SyncNow(c);
    const TCategoryPtr doomed = NewLocalCategory(c, QStringLiteral("doomed"));
    const TNotePtr note = c.S()._CreateNote();
    note->SetName("kept");
    note->Access().SaveContent(QStringLiteral("<p>kept</p>"), false);
    note->Access().MoveTo(doomed);
    c.S().SaveChanges();

    // The newest category (the highest rowid) goes; its note waits in the trash.
    const std::int64_t doomedID = doomed->GetID();
    for (const TCategoryPtr& other : c.S().Categories().FindAll())
        ASSERT_LE(other->GetID(), doomedID);
    doomed->Access().Delete();
    c.S().SaveChanges();
    SyncNow(c);
    ASSERT_TRUE(c.agent->SyncStatistics().IsSuccessful) << c.agent->SyncStatistics().ErrorMessage.toStdString();
    ASSERT_TRUE(note->GetIsDeleted());
    ASSERT_EQ(c.S()._CreateNestedNoteStore()->FindCategory(doomedID), nullptr);
    const std::int64_t noteID = note->GetID();

    // New categories from every source: made here, made in a sync's own
    // store, downloaded from the service, and made after a reopen.
    std::vector<std::int64_t> fresh;
    const TCategoryPtr here = NewLocalCategory(c, QStringLiteral("here"));
    fresh.push_back(here->GetID());
    fresh.push_back(c.S()._CreateNestedNoteStore()->_CreateCategory()->GetID());
    service->AddCategory(token, QStringLiteral("from the service"));
    SyncNow(c);
    ASSERT_TRUE(c.agent->SyncStatistics().IsSuccessful);
    for (const TCategoryPtr& cat : c.S().Categories().FindAll()) {
        if (cat->GetName() == "from the service")
            fresh.push_back(cat->GetID());
    }
    ASSERT_EQ(fresh.size(), 3u);

    c.agent.reset();
    c.store = std::make_unique<TNoteStore>();
    c.store->LoadUserData();
    const TCategoryPtr afterReopen = NewLocalCategory(c, QStringLiteral("after reopen"));
    fresh.push_back(afterReopen->GetID());
    for (std::int64_t id : fresh)
        EXPECT_GT(id, doomedID);

    const TNotePtr trashed = c.S().FindNote(noteID);
    ASSERT_TRUE(trashed);
    EXPECT_EQ(trashed->GetCategoryID(), doomedID);
    c.S().RestoreNote(trashed);
    c.S().SaveChanges();
    EXPECT_EQ(trashed->GetCategory(), c.S().GetDefaultPrivateCategory());
}

// More files come down in one sync than the process may hold open at once:
// each arrives once, whole and ready.
TEST_F(SyncScenarioTest, MoreDownloadsThanOpenFilesArriveWhole)
{
    SyncClient& c = NewClient();
    SyncNow(c);
    const int limit = qxtest::openDescriptorCount() + 96;
    const int files = limit + 24;
    std::map<QString, QByteArray> expected; // by the service's attachment ID
    for (int n = 0; n * 10 < files; ++n) {
        const QString id = service->AddNote(token, ServerNote(QStringLiteral("files %1").arg(n), "<p>files</p>"));
        for (int a = 0; a < 10; ++a) {
            const QByteArray bytes = QByteArray("file ") + QByteArray::number(n * 10 + a) + QByteArray(97 * a, char('a' + a));
            expected[service->AddAttachment(token, id, QStringLiteral("f%1.bin").arg(a), bytes)] = bytes;
        }
    }
    {
        qxtest::DescriptorLimit lowered(limit);
        ASSERT_TRUE(lowered.ok());
        SyncNow(c);
    }
    EXPECT_TRUE(c.agent->SyncStatistics().IsSuccessful) << c.agent->SyncStatistics().ErrorMessage.toStdString();
    EXPECT_EQ(int(RequestsMatching("GET", "/files/").size()), int(expected.size()));
    const std::map<QString, QByteArray> here = AttachmentBytesByRemoteID(c);
    EXPECT_EQ(here.size(), expected.size());
    EXPECT_TRUE(here == expected);
}

// Each way a note or attachment row leaves the database for good takes its
// data file with it, and each way that keeps the row keeps the file: a
// trashed note, or one emptied from the trash but not yet synced, still has
// everything the next sync (or a restore) needs.
TEST_F(SyncScenarioTest, DataFilesLeaveWithTheirRowsAndOnlyThen)
{
    using TStep = std::function<void(SyncClient&, const TNotePtr&)>;
    struct TCase {
        const char* name;
        bool neverUploaded; // the note is made here after the first sync
        TStep act;
        bool noteRowStays;
        bool attachmentRowStays;
    };
    const auto emptyFromTrash = [](SyncClient& c, const TNotePtr& note) {
        note->Access().Delete();
        c.S().SaveChanges();
        note->Access().Delete();
        c.S().SaveChanges();
    };
    const TStep deleteAttachmentAndSync = [this](SyncClient& c, const TNotePtr& note) {
        note->Attachments().ToVector().front()->Access().Delete();
        note->Modified();
        c.S().SaveChanges();
        SyncNow(c);
    };
    const std::vector<TCase> cases = {
        {"the service deleted the note", false,
         [this](SyncClient& c, const TNotePtr& note) {
             serverDelete(*service, token, note->GetRemoteID());
             SyncNow(c);
         },
         false, false},
        {"emptied from the trash, then synced", false,
         [&](SyncClient& c, const TNotePtr& note) {
             emptyFromTrash(c, note);
             SyncNow(c);
         },
         false, false},
        {"never uploaded, emptied from the trash, then synced", true,
         [&](SyncClient& c, const TNotePtr& note) {
             emptyFromTrash(c, note);
             SyncNow(c);
         },
         false, false},
        {"the attachment deleted here, then synced", false,
         deleteAttachmentAndSync,
         true, false},
        {"an attachment never uploaded, deleted here, then synced", true,
         deleteAttachmentAndSync,
         true, false},
        {"the service deleted the attachment", false,
         [this](SyncClient& c, const TNotePtr& note) {
             const QString remoteID = note->Attachments().ToVector().front()->GetRemoteID();
             THttpSession del;
             del.AddHeader(GetAuthorizationHeader());
             del.AddHeader(QStringLiteral("If-Match: \"version:%1\"")
                               .arg(service->AttachmentInfo(token, remoteID).value("version").toString()));
             del.Delete(service->BaseUrl() + "/v1.2/note-attachment/" + remoteID);
             SyncNow(c);
         },
         true, false},
        {"moved to the trash and synced", false,
         [this](SyncClient& c, const TNotePtr& note) {
             note->Access().Delete();
             c.S().SaveChanges();
             SyncNow(c);
         },
         true, true},
        {"emptied from the trash, not synced yet", false, emptyFromTrash, true, true},
    };

    int n = 0;
    for (const TCase& tc : cases) {
        SCOPED_TRACE(tc.name);
        const QString title = QString::fromLatin1(tc.name);
        SyncClient& c = NewClient(QStringLiteral("client%1").arg(++n));
        TNotePtr note;
        if (tc.neverUploaded) {
            SyncNow(c);
            note = NewLocalNote(c, title, QStringLiteral("<p>local</p>"));
            const QString source = dir.file(QStringLiteral("local.bin"));
            qxtest::writeFile(source, QByteArray("local bytes"));
            const TAttachmentPtr a = c.S()._CreateAttachment();
            a->SetName(QStringLiteral("local.bin"));
            c.S().CopyAttachmentLocalSource(a, source);
            a->SetIsDataReady(true);
            note->Access().AddAttachment(a);
            c.S().SaveChanges();
        } else {
            const QString id = service->AddNote(token, ServerNote(title, "<p>body</p>"));
            service->AddAttachment(token, id, QStringLiteral("a.bin"), QByteArray("attached bytes"));
            SyncNow(c);
            note = NoteByName(c, title);
        }
        ASSERT_TRUE(note);
        ASSERT_EQ(note->Attachments().Count(), 1);
        const std::int64_t noteID = note->GetID();
        const std::int64_t attachmentID = note->Attachments().ToVector().front()->GetID();
        const QString body = c.S().GetNoteContentFileName(noteID);
        const QString data = c.S().GetAttachmentDataFileName(attachmentID);
        ASSERT_TRUE(QFile::exists(body));
        ASSERT_TRUE(QFile::exists(data));
        // The attachment opened once: its copy waits in the note's folder.
        const TAttachmentPtr opened = note->Attachments().ToVector().front();
        const QString copy = c.S().GetLocalTempFileName(opened);
        opened->Access().SaveDataToFile(copy);
        ASSERT_TRUE(QFile::exists(copy));
        const QString copies = QFileInfo(copy).absolutePath();

        tc.act(c, note);
        ASSERT_TRUE(c.agent->SyncStatistics().IsSuccessful) << c.agent->SyncStatistics().ErrorMessage.toStdString();
        const std::unique_ptr<TNoteStore> rows = c.S()._CreateNestedNoteStore();
        EXPECT_EQ(rows->FindNote(noteID) != nullptr, tc.noteRowStays);
        EXPECT_EQ(rows->FindAttachment(attachmentID) != nullptr, tc.attachmentRowStays);
        EXPECT_EQ(QFile::exists(body), tc.noteRowStays);
        EXPECT_EQ(QFile::exists(data), tc.attachmentRowStays);
        EXPECT_EQ(QFileInfo::exists(copies), tc.noteRowStays) << "the note's folder of opened attachments";
        // Nor does anything of a removed row stay behind under another name.
        const QStringList bodies = QDir(QFileInfo(body).absolutePath()).entryList(QDir::Files);
        const QStringList files = QDir(QFileInfo(data).absolutePath()).entryList(QDir::Files);
        EXPECT_EQ(bodies.size(), rows->Notes().Count()) << bodies.join(' ').toStdString();
        EXPECT_EQ(files.size(), rows->Attachments().Count()) << files.join(' ').toStdString();
    }
}

// A crash between a delete's commit and the removal of its files leaves the
// files without rows. The first sync after the next open takes them away,
// and nothing a running session made.
TEST_F(SyncScenarioTest, TheFirstSyncAfterAnOpenRemovesDataFilesACrashLeftWithoutRows)
{
    for (const char* title : {"kept", "crashed"}) {
        const QString id = service->AddNote(token, ServerNote(title, "<p>body</p>"));
        service->AddAttachment(token, id, QStringLiteral("a.bin"), QByteArray("attached bytes"));
    }
    SyncClient& first = NewClient();
    SyncNow(first);
    const TNotePtr kept = NoteByName(first, "kept");
    const TNotePtr crashed = NoteByName(first, "crashed");
    ASSERT_TRUE(kept && crashed);
    ASSERT_EQ(crashed->Attachments().Count(), 1);
    // The two notes download side by side, so either may hold the highest
    // identifiers; a later note keeps both below what the next open seeds
    // its generator with, where a clean-up may look.
    const QString laterID = service->AddNote(token, ServerNote("later", "<p>body</p>"));
    service->AddAttachment(token, laterID, QStringLiteral("a.bin"), QByteArray("later bytes"));
    SyncNow(first);
    const TNotePtr later = NoteByName(first, "later");
    ASSERT_TRUE(later);
    ASSERT_EQ(later->Attachments().Count(), 1);
    ASSERT_GT(later->GetID(), crashed->GetID());
    ASSERT_GT(later->Attachments().ToVector().front()->GetID(), crashed->Attachments().ToVector().front()->GetID());
    const QString keptBody = first.S().GetNoteContentFileName(kept->GetID());
    const QString keptData = first.S().GetAttachmentDataFileName(kept->Attachments().ToVector().front()->GetID());
    const QString orphanBody = first.S().GetNoteContentFileName(crashed->GetID());
    const QString orphanData = first.S().GetAttachmentDataFileName(crashed->Attachments().ToVector().front()->GetID());
    const QString dataFile = first.user->GetDataFile();
    {
        TSQLite3Database db;
        db.Open(dataFile);
        db.ExecuteChecked(QStringLiteral("DELETE FROM Attachments WHERE NoteID=%1; DELETE FROM Notes WHERE ID=%1;")
                              .arg(crashed->GetID()));
    }
    first.agent.reset();
    first.store.reset();
    ASSERT_TRUE(QFile::exists(orphanBody) && QFile::exists(orphanData));

    SyncClient& c = NewClient();
    // A file of this session whose row is not saved yet.
    const TNotePtr fresh = c.S()._CreateNote();
    const QString freshBody = c.S().GetNoteContentFileName(fresh->GetID());
    QFile::copy(keptBody, freshBody);
    SyncNow(c);
    ASSERT_TRUE(c.agent->SyncStatistics().IsSuccessful) << c.agent->SyncStatistics().ErrorMessage.toStdString();
    EXPECT_FALSE(QFile::exists(orphanBody));
    EXPECT_FALSE(QFile::exists(orphanData));
    EXPECT_TRUE(QFile::exists(keptBody));
    EXPECT_TRUE(QFile::exists(keptData));
    EXPECT_TRUE(QFile::exists(freshBody));
    // The service's note came back under a new identifier, with its files.
    const TNotePtr again = NoteByName(c, "crashed");
    ASSERT_TRUE(again);
    EXPECT_NE(again->GetID(), crashed->GetID());
    EXPECT_TRUE(QFile::exists(c.S().GetNoteContentFileName(again->GetID())));
}

// Another device deleted a category while a note moved into it here was not
// sent yet: the sync sends the note, which the service files in its default
// category, and the client shows and keeps it there as sent, not as waiting.
TEST_F(SyncScenarioTest, ANoteSentOutOfACategoryDeletedElsewhereIsShownAndSavedAsSent)
{
    SyncClient& c = NewClient();
    SyncNow(c);
    const TCategoryPtr doomed = NewLocalCategory(c, QStringLiteral("doomed"));
    const TNotePtr note = NewLocalNote(c, QStringLiteral("moved"), QStringLiteral("<p>moved</p>"));
    SyncNow(c);
    ASSERT_TRUE(doomed->HasRemoteID() && note->HasRemoteID());
    ASSERT_EQ(note->GetSyncOperation(), soNone);

    note->Access().MoveTo(doomed);
    note->Modified();
    c.S().SaveChanges();
    ASSERT_EQ(note->GetSyncOperation(), soUpdate);
    THttpSession del;
    del.AddHeader(GetAuthorizationHeader());
    del.AddHeader(QStringLiteral("If-Match: \"version:%1\"").arg(doomed->GetRemoteVersion()));
    del.Delete(service->BaseUrl() + "/v1.2/note-category/" + doomed->GetRemoteID());
    const QDateTime updated = note->GetUpdatedTime();
    SyncNow(c);
    ASSERT_TRUE(c.agent->SyncStatistics().IsSuccessful) << c.agent->SyncStatistics().ErrorMessage.toStdString();

    const TCategoryPtr fallback = c.S().GetDefaultPrivateCategory();
    const QJsonObject sent = service->Note(token, note->GetRemoteID());
    EXPECT_EQ(sent.value("categoryId").toString(), fallback->GetRemoteID());
    EXPECT_FALSE(sent.value("deleted").toBool());
    EXPECT_EQ(note->GetCategory(), fallback);
    EXPECT_TRUE(fallback->Notes().Contains(note));
    EXPECT_EQ(note->GetSyncOperation(), soNone);
    EXPECT_NE(note->GetEntityState(), TEntityState::esModified);
    EXPECT_EQ(note->GetUpdatedTime(), updated);
    const TNotePtr row = c.S()._CreateNestedNoteStore()->FindNote(note->GetID());
    ASSERT_TRUE(row);
    EXPECT_EQ(row->GetSyncOperation(), soNone);
    EXPECT_EQ(row->GetCategoryID(), fallback->GetID());

    // Nothing is left to send: the next pass uploads no note.
    service->ClearRequests();
    SyncNow(c);
    EXPECT_TRUE(RequestsMatching("POST", "/v1.2/note/").isEmpty());
}
