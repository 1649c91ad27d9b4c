#include "syncfixture.h"

#include "core/cryptography.h"
#include "sync/httpsession.h"

#include <QFile>
#include <QJsonArray>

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
