/*
 * Exercises TNoteStore against a real SQLite note database kept in a temporary data folder. The
 * fixture signs in user u1 and loads a store, and reopen() rebuilds it from disk so tests can tell
 * persisted state from in-memory state. Helpers open a second connection to read, edit or lock the
 * same database independently of the store. Entities come from the store's _Create factories, are
 * placed through Access(), and become durable with SaveChanges. Nested stores from
 * _CreateNestedNoteStore play sync workers: their saved change entries are collected and handed to
 * MergeChanges on the main store.
 */
#include "model/notestore.h"

#include "core/cryptography.h"
#include "core/datafilestoragebase.h"
#include "core/sqlite3wrap.h"
#include "model/currentuser.h"
#include "model/settings.h"
#include "model/userstore.h"
#include "platform/specialfolders.h"
#include "testenv.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <memory>

#include <unistd.h>

using namespace qx;

namespace {

// Runs one statement on the note database past the store (a second
// connection), as another program or an older version would have written it.
void execOn(const QString& fileName, const QString& sql)
{
    TSQLite3Database db;
    db.Open(fileName);
    db.ExecuteChecked(sql);
}

QString scalarOn(const QString& fileName, const QString& sql)
{
    TSQLite3Database db;
    db.Open(fileName);
    auto s = db.Prepare(sql);
    return s->Step() == SQLITE_ROW ? s->ColumnText(0) : QStringLiteral("<none>");
}

// Keeps the list's order, so comparing against a vector checks both membership and sorting.
std::vector<QString> names(const TEntityList<TCategory>& list)
{
    std::vector<QString> out;
    for (const TCategoryPtr& c : list)
        out.push_back(c->GetName());
    return out;
}

// Looks only at the filter list's current note set; the tests query it after SaveChanges, when the
// lists are expected to reflect that save.
bool holds(TNoteFilterList& list, const TNotePtr& note)
{
    return list.GetNotes().Contains(note);
}

// Every statement a connection prepares and runs.
class TStatementLog {
public:
    // The handle keeps this pointer as its trace context, so the log must stay at its address
    // while registered. Every statement the connection runs from now on is appended.
    explicit TStatementLog(sqlite3* handle) : fHandle(handle)
    {
        sqlite3_trace_v2(fHandle, SQLITE_TRACE_STMT, &TStatementLog::trace, this);
    }
    // A zero mask unregisters the callback, so the handle never calls into a destroyed log.
    ~TStatementLog() { sqlite3_trace_v2(fHandle, 0, nullptr, nullptr); }

    // Statements that write or open a transaction.
    QStringList Writes() const
    {
        QStringList out;
        for (const QString& s : fStatements) {
            // Classifies each statement by its first word, upper-cased: 'select ...' counts as a
            // read, while BEGIN, COMMIT, INSERT or UPDATE land in the returned list.
            const QString head = s.trimmed().section(QLatin1Char(' '), 0, 0).toUpper();
            if (head != QLatin1String("SELECT"))
                out << s;
        }
        return out;
    }
    int Count() const { return static_cast<int>(fStatements.size()); }

private:
    // For SQLITE_TRACE_STMT the last argument is the statement's SQL text in UTF-8; SQLite ignores
    // the callback's return value.
    static int trace(unsigned, void* context, void*, void* x)
    {
        static_cast<TStatementLog*>(context)->fStatements << QString::fromUtf8(static_cast<const char*>(x));
        return 0;
    }
    sqlite3* fHandle;
    QStringList fStatements;
};

// Stands in for a running attachment transfer. It counts Terminate calls atomically and reports
// terminated once any call arrived, so a test can check whether the store asked it to stop and how
// many times.
class TFakeTransfer : public ITerminatable {
public:
    bool GetIsTerminated() const override { return fTerminated > 0; }
    void Terminate() override { ++fTerminated; }
    std::atomic<int> fTerminated{0};
};

// Each test gets a fresh temporary folder as the data path, a signed-in user u1 and a loaded
// store. TearDown releases the store before clearing the current user, so the store never outlives
// the account it was opened for.
class NoteStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The folder is given a trailing separator, and the store derives the user's data file and
        // folders from this path.
        SystemSettings().DataPath = dir.path() + QLatin1Char('/');
        user = std::make_shared<TUser>();
        user->SetUserID(QStringLiteral("u1"));
        // This limit is read back as the attachment quota in QuotaPublicUrlsAndSettingsIni: 10
        // becomes 10 * 1024 * 1024 = 10485760 bytes.
        user->SetMaxFileSize(10);
        SetCurrentUser(user);
        reopen();
    }
    void TearDown() override
    {
        store.reset();
        SetCurrentUser(nullptr);
    }

    // The old store is destroyed before the new one is built, so two main stores never hold the
    // database at once. LoadUserData then reads everything back from disk.
    void reopen()
    {
        store.reset();
        store = std::make_unique<TNoteStore>();
        store->LoadUserData();
    }

    // The store's factory gives the category an ID from the store's generator; Access() then
    // attaches it under parent. Nothing is written until SaveChanges.
    TCategoryPtr newCategory(const QString& name, const TCategoryPtr& parent)
    {
        TCategoryPtr c = store->_CreateCategory();
        c->SetName(name);
        parent->Access().AddCategory(c);
        return c;
    }

    // Same pattern for notes: the ID comes from the store, MoveTo places the note in the category,
    // and nothing is stored before a save.
    TNotePtr newNote(const QString& name, const TCategoryPtr& category)
    {
        TNotePtr n = store->_CreateNote();
        n->SetName(name);
        n->Access().MoveTo(category);
        return n;
    }

    // The database path comes from the same user object the store was opened for.
    QString dbFile() const { return user->GetDataFile(); }

    qxtest::TempDir dir;
    TUserPtr user;
    std::unique_ptr<TNoteStore> store;
};

} // namespace

// The percent uses integer arithmetic that truncates rather than rounds: 1 of 3 gives 33, 2 of 3
// gives 66, and 1 of 200 gives 0. A total of zero or below reports 100 whatever the worked amount,
// including a worked value above a negative total.
TEST(AttachmentProgressTest, Percent)
{
    struct Case {
        std::int64_t total, worked;
        int expected;
    } cases[] = {{0, 0, 100}, {-5, 3, 100}, {3, 1, 33}, {3, 2, 66}, {3, 3, 100}, {200, 1, 0}};
    for (const Case& c : cases) {
        TAttachmentProgressEventArgs a;
        a.TotalWork = c.total;
        a.Worked = c.worked;
        EXPECT_EQ(a.GetPercent(), c.expected) << c.total << "/" << c.worked;
    }
}

// With no current user, the store stays closed, reports a zero quota and creates no settings file.
// LoadUserData throws instead of opening anything.
TEST(NoteStoreWithoutUserTest, OpensNothing)
{
    SetCurrentUser(nullptr);
    TNoteStore store;
    store.Open(true);
    EXPECT_FALSE(store.IsOpen());
    EXPECT_EQ(store.UserAttachmentQuota(), 0);
    EXPECT_FALSE(store._CreateCurrentUserSettingsIniFile());
    EXPECT_THROW(store.LoadUserData(), Exception);
}

// The first load writes two default categories, one private and one public, under the same
// expected name, both still marked soCreate for sync. The SQL count checks the two stored rows
// directly, and the two roots carry their own expected names.
TEST_F(NoteStoreTest, FirstLoadCreatesTheDefaultCategoriesOnce)
{
    const TCategoryPtr priv = store->GetDefaultPrivateCategory();
    const TCategoryPtr pub = store->GetDefaultPublicCategory();
    EXPECT_EQ(priv->GetName(), QStringLiteral("默认分类"));
    EXPECT_EQ(pub->GetName(), QStringLiteral("默认分类"));
    EXPECT_TRUE(priv->IsPrivate());
    EXPECT_TRUE(pub->IsPublic());
    EXPECT_EQ(priv->GetSyncOperation(), soCreate);
    EXPECT_EQ(store->PrivateCategories()->Categories().First(), priv);
    EXPECT_EQ(store->PublicCategories()->Categories().First(), pub);
    EXPECT_EQ(scalarOn(dbFile(), QStringLiteral("SELECT COUNT(*) FROM Categories WHERE Type=1 AND SyncOperation=1")),
              QStringLiteral("2"));
    EXPECT_EQ(store->PrivateCategories()->GetName(), QStringLiteral("私人笔记"));
    EXPECT_EQ(store->PublicCategories()->GetName(), QStringLiteral("共享笔记"));

    // Later categories sort behind the default one, by name.
    newCategory(QStringLiteral("b"), store->PrivateCategories());
    // Thanks to its leading space, ' a' sorts before 'b'. The default category still comes first,
    // so the expected order is neither creation order nor plain alphabetical order.
    newCategory(QStringLiteral(" a"), store->PrivateCategories());
    store->SaveChanges();
    reopen();
    // Two defaults plus two new categories give 4 rows. The private default keeps its ID across
    // the reopen, so loading does not create it again.
    EXPECT_EQ(scalarOn(dbFile(), QStringLiteral("SELECT COUNT(*) FROM Categories")), QStringLiteral("4"));
    EXPECT_EQ(store->GetDefaultPrivateCategory()->GetID(), priv->GetID());
    EXPECT_EQ(names(store->PrivateCategories()->Categories()),
              (std::vector<QString>{QStringLiteral("默认分类"), QStringLiteral(" a"), QStringLiteral("b")}));
    // SaveChanges returns -1 when nothing is pending, as right after a load. Later tests use the
    // same value to show that a merge left nothing to save.
    EXPECT_EQ(store->SaveChanges(), -1);
}

TEST_F(NoteStoreTest, OwnerIsStoredAndAnotherAccountsDatabaseIsRefused)
{
    EXPECT_EQ(scalarOn(dbFile(), QStringLiteral("SELECT Value FROM Settings WHERE Key='User.UserID'")),
              QStringLiteral("u1"));
    // The store is released before the database is edited from outside, so the next open reads the
    // edited owner.
    store.reset();

    execOn(dbFile(), QStringLiteral("UPDATE Settings SET Value='u2' WHERE Key='User.UserID'"));
    auto other = std::make_unique<TNoteStore>();
    // The inner catch checks the message text and then rethrows, so EXPECT_THROW still sees the
    // exception type.
    EXPECT_THROW(
        {
            try {
                other->LoadUserData();
            } catch (const EAccountDatabaseMismatch& e) {
                EXPECT_EQ(e.message(), QStringLiteral("您的登录账户与本地数据不匹配。"));
                throw;
            }
        },
        EAccountDatabaseMismatch);
    // A refused open must leave the store closed.
    EXPECT_FALSE(other->IsOpen());

    // Without a stored owner the current user takes it.
    execOn(dbFile(), QStringLiteral("DELETE FROM Settings WHERE Key='User.UserID'"));
    reopen();
    EXPECT_TRUE(store->IsOpen());
    // The reopened store writes u1 as the owner again, so the next open by a different account
    // would be refused.
    EXPECT_EQ(scalarOn(dbFile(), QStringLiteral("SELECT Value FROM Settings WHERE Key='User.UserID'")),
              QStringLiteral("u1"));
}

TEST_F(NoteStoreTest, NotesWithoutCategoryLandInThePrivateDefault)
{
    const TNotePtr note = newNote(QStringLiteral("n"), store->GetDefaultPublicCategory());
    store->SaveChanges();
    const std::int64_t id = note->GetID();
    store.reset();
    // Points every note at category 999. No category has that ID, since only the two defaults and
    // no others were created, so the note refers to a missing category.
    execOn(dbFile(), QStringLiteral("UPDATE Notes SET CategoryID=999"));

    reopen();
    const TNotePtr loaded = store->FindNote(id);
    ASSERT_TRUE(loaded);
    // On load, the note goes to the private default rather than the public one it came from. The
    // test also expects the corrected CategoryID to be written back to the database.
    EXPECT_EQ(loaded->GetCategory(), store->GetDefaultPrivateCategory());
    EXPECT_TRUE(store->GetDefaultPrivateCategory()->Notes().Contains(loaded));
    EXPECT_EQ(scalarOn(dbFile(), QStringLiteral("SELECT CategoryID FROM Notes")),
              QString::number(store->GetDefaultPrivateCategory()->GetID()));
}

TEST_F(NoteStoreTest, FilterListsFollowCreateModifyDeleteAndRestore)
{
    const TCategoryPtr work = newCategory(QStringLiteral("work"), store->PrivateCategories());
    const TNotePtr a = newNote(QStringLiteral("a"), work);
    const TNotePtr b = newNote(QStringLiteral("b"), work);
    // b is starred before its first save, so it enters Starred as it is created.
    b->SetIsStarred(true);
    store->SaveChanges();
    for (const TNotePtr& n : {a, b})
        EXPECT_TRUE(holds(store->RecentNotes(), n));
    EXPECT_FALSE(holds(store->Starred(), a));
    EXPECT_TRUE(holds(store->Starred(), b));

    // Modify: the content lists take the note in.
    a->Access().SaveContent(QStringLiteral("<p><img src=\"x.png\"><a href=\"http://e.org\">e</a></p>"), false);
    // The saved body contains both an image tag and a link, so one save is expected to put a into
    // the image list and the URL list. The encrypted flag adds the third list.
    a->SetIsEncrypted(true);
    store->SaveChanges();
    EXPECT_TRUE(holds(store->IncludeImages(), a));
    EXPECT_TRUE(holds(store->IncludeUrls(), a));
    EXPECT_TRUE(holds(store->IncludeEncrypted(), a));

    const TAttachmentPtr file = store->_CreateAttachment();
    file->SetName(QStringLiteral("f.txt"));
    a->Access().AddAttachment(file);
    // Modified() is called after adding the attachment, and the following save is then expected to
    // list a under IncludeAttachments.
    a->Modified();
    store->SaveChanges();
    EXPECT_TRUE(holds(store->IncludeAttachments(), a));

    // Delete: into the trash, out of every other list.
    a->Access().Delete();
    store->SaveChanges();
    EXPECT_TRUE(holds(store->Trash(), a));
    // A deleted note must leave every content list as well as RecentNotes. The list name in the
    // failure message shows which list kept it.
    for (TNoteFilterList* l : {&store->RecentNotes(), &store->IncludeImages(), &store->IncludeUrls(),
                               &store->IncludeEncrypted(), &store->IncludeAttachments()})
        EXPECT_FALSE(holds(*l, a)) << l->GetName().toStdString();

    // Restore: its category still exists, so it goes back there.
    store->RestoreNote(a);
    // RestoreNote moves the note back at once, before any save. The filter lists follow only after
    // the save.
    EXPECT_EQ(a->GetCategory(), work);
    store->SaveChanges();
    EXPECT_TRUE(holds(store->RecentNotes(), a));
    EXPECT_FALSE(holds(store->Trash(), a));

    // Deleted twice: in none of the lists.
    b->Access().Delete();
    store->SaveChanges();
    // A second Delete on a note already in the trash marks it soDelete. After the save, it is
    // expected in no list, not even Trash.
    b->Access().Delete();
    EXPECT_EQ(b->GetSyncOperation(), soDelete);
    store->SaveChanges();
    for (TNoteFilterList* l : {&store->RecentNotes(), &store->Trash(), &store->Starred()})
        EXPECT_FALSE(holds(*l, b)) << l->GetName().toStdString();

    // The lists rebuilt from the database agree.
    reopen();
    // After the reopen, a is the only live note because b was deleted twice. The trash is empty,
    // and a still carries its attachment.
    EXPECT_EQ(store->RecentNotes().GetNotes().Count(), 1);
    EXPECT_EQ(store->Trash().GetNotes().Count(), 0);
    EXPECT_EQ(store->IncludeAttachments().GetNotes().Count(), 1);
}

TEST_F(NoteStoreTest, RestoringANoteOfADeletedCategoryUsesThePrivateDefault)
{
    const TCategoryPtr gone = newCategory(QStringLiteral("gone"), store->PublicCategories());
    const TNotePtr note = newNote(QStringLiteral("n"), gone);
    store->SaveChanges();
    gone->Access().Delete();
    store->SaveChanges();
    // Clearing the sync state makes the later soUpdate observable as the result of the restore
    // rather than as leftover creation state.
    note->SetSyncOperation(soNone);
    store->SaveChanges();
    ASSERT_TRUE(holds(store->Trash(), note));

    // RestoreAllNotes finds the note's category deleted and uses the private default, even though
    // the note came from a public category.
    store->RestoreAllNotes();
    EXPECT_EQ(note->GetCategory(), store->GetDefaultPrivateCategory());
    EXPECT_FALSE(note->GetIsDeleted());
    EXPECT_EQ(note->GetSyncOperation(), soUpdate);
    store->SaveChanges();
    EXPECT_TRUE(holds(store->RecentNotes(), note));
}

TEST_F(NoteStoreTest, CreatedEntitiesAreNewAndNumberedByTheGenerator)
{
    // A fresh note starts as added, soCreate, with content flagged as changed. Notes and
    // attachments each start at ID 1, so they use separate generators, while categories continue
    // at 3 after the two defaults.
    const TNotePtr note = store->_CreateNote();
    EXPECT_EQ(note->GetSyncOperation(), soCreate);
    EXPECT_EQ(note->GetEntityState(), TEntityState::esAdded);
    EXPECT_TRUE(note->GetIsContentChanged());
    EXPECT_EQ(note->GetContent(), QString());
    EXPECT_EQ(note->GetID(), 1);
    const TAttachmentPtr attachment = store->_CreateAttachment();
    EXPECT_EQ(attachment->GetID(), 1);
    EXPECT_TRUE(attachment->GetIsDataChanged());
    EXPECT_EQ(store->_CreateCategory()->GetID(), 3); // after the two defaults
    note->Access().MoveTo(store->GetDefaultPrivateCategory());
    note->Access().SaveContent(QStringLiteral("<p>hello</p>"), true);
    store->SaveChanges();
    // SaveContent stores the body as Data/Notes/<id>.db under the user's data path; for note 1
    // that is 1.db.
    EXPECT_TRUE(QFileInfo::exists(user->GetDataPath() + QStringLiteral("Data/Notes/1.db")));

    reopen();
    const TNotePtr loaded = store->FindNote(1);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->GetContent(), QStringLiteral("<p>hello</p>"));
    // FindNote returns null for an ID that no note has.
    EXPECT_EQ(store->FindNote(77), nullptr);
}

TEST_F(NoteStoreTest, ContentChangesAreAnnounced)
{
    std::vector<TNotePtr> announced;
    store->OnNoteContentChanged().Add([&](const TNotePtr& n) { announced.push_back(n); });
    const TNotePtr note = newNote(QStringLiteral("n"), store->GetDefaultPrivateCategory());
    store->SaveChanges();
    EXPECT_TRUE(announced.empty()); // a new note is not a content change

    // Starring is a property change, not a content change, so nothing is announced.
    note->SetIsStarred(true);
    store->SaveChanges();
    EXPECT_TRUE(announced.empty());
    // Only the body save raises OnNoteContentChanged, exactly once, carrying the note itself.
    note->Access().SaveContent(QStringLiteral("<p>x</p>"), false);
    store->SaveChanges();
    ASSERT_EQ(announced.size(), 1u);
    EXPECT_EQ(announced[0], note);
}

TEST_F(NoteStoreTest, LocalPassword)
{
    EXPECT_FALSE(store->NeedValidateLocalPassword());
    // An empty old password is accepted while no password is set.
    store->ChangeLocalPassword(QString(), QStringLiteral("secret"));
    EXPECT_TRUE(store->NeedValidateLocalPassword());
    EXPECT_TRUE(store->ValidateLocalPassword(QStringLiteral("secret")));
    // Validation is case-sensitive: 'Secret' fails where 'secret' passes. The stored value is the
    // MD5 hex digest, not the text.
    EXPECT_FALSE(store->ValidateLocalPassword(QStringLiteral("Secret")));
    EXPECT_EQ(scalarOn(dbFile(), QStringLiteral("SELECT Value FROM Settings WHERE Key='User.LocalPassword'")),
              MD5Hex(QStringLiteral("secret")));

    reopen();
    EXPECT_TRUE(store->ValidateLocalPassword(QStringLiteral("secret")));
    // Changing to an empty password turns validation off, and that setting survives a reopen.
    store->ChangeLocalPassword(QStringLiteral("secret"), QString());
    EXPECT_FALSE(store->NeedValidateLocalPassword());
    reopen();
    EXPECT_FALSE(store->NeedValidateLocalPassword());
}

TEST_F(NoteStoreTest, AttachmentDataFromALocalFile)
{
    const QString source = dir.file(QStringLiteral("in/report.pdf"));
    qxtest::writeFile(source, QByteArray("PDF-DATA"));
    const TNotePtr note = newNote(QStringLiteral("n"), store->GetDefaultPrivateCategory());
    const TAttachmentPtr attachment = store->_CreateAttachment();
    attachment->SetName(QStringLiteral("report.pdf"));
    attachment->SetLocalSource(source);
    note->Access().AddAttachment(attachment);
    store->SaveChanges();
    // Saving the attachment row does not copy the local source. The data file appears only when
    // EnsureAttachmentDataReady runs.
    EXPECT_FALSE(store->IsAttachmentDataFileExists(attachment));

    int ready = 0;
    // For a local attachment without a remote ID, the source is copied into the store, the ready
    // flag is set and stored, and the callback runs synchronously, once.
    store->EnsureAttachmentDataReady(attachment, [&](const TAttachmentPtr&) { ++ready; });
    EXPECT_EQ(ready, 1);
    EXPECT_TRUE(attachment->GetIsDataReady());
    EXPECT_TRUE(store->IsAttachmentDataFileExists(attachment));
    EXPECT_EQ(scalarOn(dbFile(), QStringLiteral("SELECT IsDataReady FROM Attachments")), QStringLiteral("1"));
    // Attachment data lives under Data/Files/ in the user's data path, one file per attachment,
    // named after its ID with a .db extension.
    EXPECT_EQ(store->GetAttachmentDataFileName(attachment->GetID()),
              user->GetDataPath() + QStringLiteral("Data/Files/") + QString::number(attachment->GetID()) + ".db");
    {
        TQxDataReaderStream reader(store->GetAttachmentDataFileName(attachment->GetID()));
        EXPECT_EQ(reader.ReadAllContent(), QByteArray("PDF-DATA"));
        // The copy is a wrapped stream: its header records the attachment data type, and
        // ReadAllContent returns the original bytes unchanged.
        EXPECT_EQ(reader.Header().DataType, kDataTypeAttachment);
    }

    // Ready now: answered at once.
    store->EnsureAttachmentDataReady(attachment, [&](const TAttachmentPtr&) { ++ready; });
    EXPECT_EQ(ready, 2);

    // A server attachment waits for sync; a missing source does nothing.
    const TAttachmentPtr remote = store->_CreateAttachment();
    remote->SetRemoteID(QStringLiteral("r-1"));
    remote->SetLocalSource(source);
    store->EnsureAttachmentDataReady(remote, [&](const TAttachmentPtr&) { ++ready; });
    const TAttachmentPtr lost = store->_CreateAttachment();
    lost->SetLocalSource(dir.file(QStringLiteral("missing.bin")));
    store->EnsureAttachmentDataReady(lost, [&](const TAttachmentPtr&) { ++ready; });
    // Neither attachment triggered the callback. With a remote ID, the data is left for sync; with
    // a missing source, nothing is written.
    EXPECT_EQ(ready, 2);
    EXPECT_FALSE(remote->GetIsDataReady());
    EXPECT_FALSE(store->IsAttachmentDataFileExists(lost));

    // A copy carries the remote identifier in the header.
    store->CopyAttachmentLocalSource(remote, QString());
    // An empty second argument makes the copy use the attachment's own local source. The remote ID
    // lands in the header's Reserve bytes, and the encrypt flag is 0.
    TQxDataReaderStream reader(store->GetAttachmentDataFileName(remote->GetID()));
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(reader.Header().Reserve)), QByteArray("r-1"));
    EXPECT_EQ(reader.Header().EncryptFlag, 0);
}

TEST_F(NoteStoreTest, TemporaryCopiesStayInThePrivateCacheFolder)
{
    const TAttachmentPtr attachment = store->_CreateAttachment();
    attachment->SetNoteID(5);
    // The temporary root is the platform cache folder plus QxNote/<user id>/. Each attachment then
    // gets a subfolder named after its note ID, 5 here.
    const QString cache = platform::GetSpecialFolder(platform::SpecialFolder::Cache) + QStringLiteral("QxNote/u1/");
    EXPECT_EQ(store->GetTempAttachmentDataPath(), cache);
    // Only the last path component survives, with either separator: '../../../.bashrc' becomes
    // '.bashrc'. A name with no usable component, such as '..' or a trailing slash, falls back to
    // the attachment ID, and a newline becomes an underscore.
    struct Case {
        QString name, expected;
    } cases[] = {
        {QStringLiteral("a.txt"), QStringLiteral("a.txt")},
        {QStringLiteral("../../../.bashrc"), QStringLiteral(".bashrc")},
        {QStringLiteral("..\\..\\x.exe"), QStringLiteral("x.exe")},
        {QStringLiteral(".."), QString::number(attachment->GetID())},
        {QStringLiteral("dir/"), QString::number(attachment->GetID())},
        {QStringLiteral("a\nb.txt"), QStringLiteral("a_b.txt")},
    };
    for (const Case& c : cases) {
        attachment->SetName(c.name);
        EXPECT_EQ(store->GetLocalTempFileName(attachment), cache + QStringLiteral("5/") + c.expected)
            << c.name.toStdString();
    }
    // The cache folder must grant no read to the group and no read or execute to others.
    EXPECT_EQ(QFileInfo(cache).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::ExeOther), 0);
    // The note's subfolder is expected to exist once a name has been handed out, without any file
    // being written.
    EXPECT_TRUE(QFileInfo(cache + QStringLiteral("5")).isDir());

    // 300 CJK characters take three UTF-8 bytes each, 900 bytes in total. The name must be cut to
    // at most 255 bytes while keeping its .txt extension.
    const QString longName = QString(300, QChar(0x4E2D)) + QStringLiteral(".txt");
    attachment->SetName(longName);
    const QString cut = QFileInfo(store->GetLocalTempFileName(attachment)).fileName();
    EXPECT_LE(cut.toUtf8().size(), 255);
    EXPECT_TRUE(cut.endsWith(QStringLiteral(".txt")));
}

TEST_F(NoteStoreTest, QuotaPublicUrlsAndSettingsIni)
{
    // The quota is the user's maximum file size in MiB turned into bytes.
    EXPECT_EQ(store->UserAttachmentQuota(), 10 * 1024 * 1024);
    const TNotePtr note = newNote(QStringLiteral("n"), store->GetDefaultPublicCategory());
    EXPECT_EQ(store->GetPublicUrl(note), QString());
    note->SetRemoteID(QStringLiteral("N1"));
    EXPECT_EQ(store->GetPublicUrl(note), QString()); // nobody builds addresses yet
    // The builder receives whether the target is a note, the user ID and the remote ID. The public
    // default category, which was never given a remote ID, still yields an empty string.
    SetPublicUrlBuilder([](bool isNote, const QString& userID, const QString& remoteID) {
        return QStringLiteral("https://example.org/%1/%2/%3").arg(isNote ? "n" : "c", userID, remoteID);
    });
    EXPECT_EQ(store->GetPublicUrl(note), QStringLiteral("https://example.org/n/u1/N1"));
    EXPECT_EQ(store->GetPublicUrl(store->GetDefaultPublicCategory()), QString());
    // The builder is set through a free function rather than on this store, so it is reset to null
    // for the tests that follow.
    SetPublicUrlBuilder(nullptr);

    // The settings ini writes through to the Settings table under the key Section.Name, so Editor
    // and FontName become Editor.FontName.
    auto ini = store->_CreateCurrentUserSettingsIniFile();
    ASSERT_TRUE(ini);
    ini->WriteString(QStringLiteral("Editor"), QStringLiteral("FontName"), QStringLiteral("宋体"));
    EXPECT_EQ(scalarOn(dbFile(), QStringLiteral("SELECT Value FROM Settings WHERE Key='Editor.FontName'")),
              QStringLiteral("宋体"));
}

TEST_F(NoteStoreTest, AttachmentMonitors)
{
    auto transfer = std::make_shared<TFakeTransfer>();
    store->TerminateAttachmentMonitor(7); // none registered: nothing
    store->AddAttachmentMonitor(transfer, 7);
    store->TerminateAttachmentMonitor(7);
    EXPECT_EQ(transfer->fTerminated, 1);
    EXPECT_EQ(store->FindAttachmentMonitor(7), transfer); // until the transfer removes it
    store->RemoveAttachmentMonitor(7);
    // Once removed, the monitor is no longer found by terminate, so the count stays at 1.
    store->TerminateAttachmentMonitor(7);
    EXPECT_EQ(transfer->fTerminated, 1);
}

TEST_F(NoteStoreTest, FindCategoryByRemoteIDAndParent)
{
    const TCategoryPtr c = newCategory(QStringLiteral("c"), store->PublicCategories());
    c->SetRemoteID(QStringLiteral("AbC"));
    // Remote ID lookups ignore case: AbC is found as abc and as ABC.
    EXPECT_EQ(store->FindCategoryByRemoteID(QStringLiteral("abc")), c);
    // A match is returned even though the category is public and alPrivate was asked for; the
    // level only picks the fallback root.
    EXPECT_EQ(store->FindParentCategory(QStringLiteral("ABC"), alPrivate), c);
    // When no category has the remote ID, or the ID is empty, the fallback is the root for the
    // requested access level.
    EXPECT_EQ(store->FindParentCategory(QStringLiteral("zzz"), alPrivate), store->PrivateCategories());
    EXPECT_EQ(store->FindParentCategory(QString(), alPublic), store->PublicCategories());
}

// --- nested stores and merging ----------------------------------------------------------

namespace {

// Saves a nested store and hands back what its save changed, as the sync
// pipeline does.
TObjectContextChangeEntries saveAndCollect(TNoteStore& nested)
{
    // The handler copies the change entries just before the context raises its events during
    // SaveChanges. It is removed afterwards because the lambda captures a local by reference,
    // which would dangle after return.
    TObjectContextChangeEntries entries;
    const EventHandlerId id =
        nested.Context().GetOnBeforeRaiseEvents().Add([&](TObjectContext* c) { entries = c->GetChangeEntries(); });
    nested.SaveChanges();
    nested.Context().GetOnBeforeRaiseEvents().Remove(id);
    return entries;
}

} // namespace

TEST_F(NoteStoreTest, NestedStoreChangesMergeWithoutSql)
{
    const TCategoryPtr home = newCategory(QStringLiteral("home"), store->PrivateCategories());
    const TNotePtr old = newNote(QStringLiteral("old"), home);
    old->SetTags(QStringLiteral("keep"));
    old->Access().SaveContent(QStringLiteral("<p>v1</p>"), false);
    const TNotePtr doomed = newNote(QStringLiteral("doomed"), home);
    store->SaveChanges();
    // old is marked synced, so the test can check that the merge leaves it synced and unchanged.
    old->SetSyncOperation(soNone);
    store->SaveChanges();

    // A sync task's work in its own store.
    std::unique_ptr<TNoteStore> nested = store->_CreateNestedNoteStore();
    ASSERT_TRUE(nested->IsOpen());
    // A nested store opens lazily and without the category roots, so its PrivateCategories is
    // null.
    EXPECT_TRUE(nested->Context().IsLazy());
    EXPECT_FALSE(nested->PrivateCategories());
    const TCategoryPtr travel = nested->_CreateCategory();
    travel->SetName(QStringLiteral("travel"));
    travel->SetAccessLevel(alPublic);
    const TNotePtr created = nested->_CreateNote();
    created->SetName(QStringLiteral("new"));
    created->SetCategory(travel);
    created->SetTags(QStringLiteral("trip, keep"));
    created->Access().SaveContent(QStringLiteral("<p>hi</p>"), false);
    const TAttachmentPtr file = nested->_CreateAttachment();
    file->SetName(QStringLiteral("map.pdf"));
    file->SetNote(created);
    const TNotePtr changed = nested->FindNote(old->GetID());
    ASSERT_TRUE(changed);
    changed->Access().SaveContent(QStringLiteral("<p>v2</p>"), false);
    changed->SetIsStarred(true);
    const TNotePtr removed = nested->FindNote(doomed->GetID());
    // RemoveObject removes the row itself, rather than moving the note to the trash.
    nested->RemoveObject(removed);
    const TObjectContextChangeEntries entries = saveAndCollect(*nested);
    // Five entries: the new category, note and attachment, the changed note, and the removed note.
    ASSERT_EQ(entries.size(), 5u);
    // Identifiers come from the shared generators.
    EXPECT_NE(created->GetID(), old->GetID());
    EXPECT_NE(created->GetID(), doomed->GetID());
    // The main store's next note ID is one past the nested store's, so the generator is shared.
    // That probe note is removed and saved away again so it does not disturb the merge.
    EXPECT_EQ(store->_CreateNote()->GetID(), created->GetID() + 1);
    store->RemoveObject(store->FindNote(created->GetID() + 1));
    store->SaveChanges();

    int begin = 0, end = 0;
    std::vector<TNotePtr> contentChanged;
    store->OnBeginUpdate().Add([&](void* s) { EXPECT_EQ(s, store.get()); ++begin; });
    store->OnEndUpdate().Add([&](void*) { ++end; });
    store->OnNoteContentChanged().Add([&](const TNotePtr& n) { contentChanged.push_back(n); });

    // Tracing starts just before the merge. An empty Writes list shows that merging only updates
    // memory, since the nested save already wrote the rows.
    const TStatementLog log(store->Connection()->Database()->Handle());
    store->MergeChanges(entries);
    EXPECT_EQ(log.Writes(), QStringList());
    EXPECT_EQ(begin, 1);
    EXPECT_EQ(end, 1);
    EXPECT_EQ(store->SaveChanges(), -1); // nothing marked for saving or sync

    const TCategoryPtr mergedTravel = store->FindCategory(travel->GetID());
    ASSERT_TRUE(mergedTravel);
    // The merged category is a new object of the main store, not the nested store's instance. It
    // hangs under the public root because travel was given alPublic.
    EXPECT_NE(mergedTravel, travel);
    EXPECT_EQ(mergedTravel->GetParent(), store->PublicCategories());
    const TNotePtr mergedNew = store->FindNote(created->GetID());
    ASSERT_TRUE(mergedNew);
    EXPECT_EQ(mergedNew->GetCategory(), mergedTravel);
    EXPECT_TRUE(mergedTravel->Notes().Contains(mergedNew));
    EXPECT_EQ(mergedNew->GetContent(), QStringLiteral("<p>hi</p>"));
    EXPECT_TRUE(holds(store->RecentNotes(), mergedNew));
    ASSERT_TRUE(store->TagManager().FindTag(QStringLiteral("trip")));
    EXPECT_TRUE(store->TagManager().FindTag(QStringLiteral("trip"))->GetNotes().Contains(mergedNew));
    // keep now has two notes, old and the merged new one, and the merged note uses the main
    // store's TagManager rather than a copy.
    EXPECT_EQ(store->TagManager().FindTag(QStringLiteral("keep"))->GetNotes().Count(), 2);
    EXPECT_EQ(mergedNew->GetTagManager().get(), &store->TagManager());
    EXPECT_EQ(mergedNew->Attachments().Count(), 1);
    EXPECT_TRUE(holds(store->IncludeAttachments(), mergedNew));

    EXPECT_TRUE(old->GetIsStarred());
    EXPECT_EQ(old->GetContent(), QStringLiteral("<p>v2</p>"));
    EXPECT_TRUE(holds(store->Starred(), old));
    // Only old is announced: the new note's content arrives with its insert and is not reported as
    // a change.
    EXPECT_EQ(contentChanged, std::vector<TNotePtr>{old});
    // The sync state and entity state stay clean because the merged values are already stored.
    EXPECT_EQ(old->GetSyncOperation(), soNone);
    EXPECT_EQ(old->GetEntityState(), TEntityState::esUnchanged);

    EXPECT_FALSE(holds(store->RecentNotes(), doomed));
    // The removed note leaves both its category's note list and the filter lists, without a save.
    EXPECT_FALSE(home->Notes().Contains(doomed));
    EXPECT_TRUE(home->Notes().Contains(old));
}

TEST_F(NoteStoreTest, MergedCategoryDeletionRescuesNotesWithLocalChanges)
{
    const TCategoryPtr top = newCategory(QStringLiteral("top"), store->PrivateCategories());
    const TCategoryPtr sub = newCategory(QStringLiteral("sub"), top);
    const TNotePtr changedA = newNote(QStringLiteral("a"), sub);
    const TNotePtr changedB = newNote(QStringLiteral("b"), sub);
    const TNotePtr synced = newNote(QStringLiteral("c"), sub);
    const TNotePtr topNote = newNote(QStringLiteral("d"), top);
    store->SaveChanges();
    for (const TNotePtr& n : {synced, topNote})
        n->SetSyncOperation(soNone);
    changedA->SetSyncOperation(soUpdate);
    store->SaveChanges();

    std::unique_ptr<TNoteStore> nested = store->_CreateNestedNoteStore();
    // Removing top in the nested store yields a single entry; its subcategory and notes are not
    // listed separately.
    nested->RemoveObject(nested->FindCategory(top->GetID()));
    const TObjectContextChangeEntries entries = saveAndCollect(*nested);
    ASSERT_EQ(entries.size(), 1u);

    store->MergeChanges(entries);
    EXPECT_FALSE(store->PrivateCategories()->Categories().Contains(top));
    const TCategoryPtr fallback = store->GetDefaultPrivateCategory();
    // Notes under the removed tree that carry unsynced changes move to the private default and
    // keep their sync state. The clean notes keep their old category objects untouched.
    for (const TNotePtr& n : {changedA, changedB}) {
        EXPECT_EQ(n->GetCategory(), fallback) << n->GetName().toStdString();
        EXPECT_TRUE(fallback->Notes().Contains(n));
    }
    EXPECT_EQ(changedA->GetSyncOperation(), soUpdate);
    EXPECT_EQ(changedB->GetSyncOperation(), soCreate);
    EXPECT_EQ(synced->GetCategory(), sub);
    EXPECT_EQ(topNote->GetCategory(), top);
    // The moves are local changes, saved by the next save.
    EXPECT_GT(store->SaveChanges(), 0);
    // The move is written as a normal update, so b's stored CategoryID becomes the default's ID.
    EXPECT_EQ(scalarOn(dbFile(), QStringLiteral("SELECT CategoryID FROM Notes WHERE Name='b'")),
              QString::number(fallback->GetID()));
}

TEST_F(NoteStoreTest, MergedReadOnlyCategoryIsPlacedAndTheMergeGoesOn)
{
    const TCategoryPtr target = newCategory(QStringLiteral("target"), store->PublicCategories());
    const TCategoryPtr system = newCategory(QStringLiteral("system"), store->PrivateCategories());
    // Marked as a system category before the save, so the nested store loads it as one.
    system->SetCategoryType(ctSystem);
    const TNotePtr note = newNote(QStringLiteral("n"), store->GetDefaultPrivateCategory());
    store->SaveChanges();

    // The service moves a default and a system category; a later entry of
    // the same merge changes a note.
    std::unique_ptr<TNoteStore> nested = store->_CreateNestedNoteStore();
    const TCategoryPtr def = nested->FindCategory(store->GetDefaultPrivateCategory()->GetID());
    // Moving the private default under a public category and making the system category public are
    // the two category changes. The note rename is the third entry and must still be applied after
    // them.
    def->SetParentID(target->GetID());
    const TCategoryPtr sys = nested->FindCategory(system->GetID());
    sys->SetAccessLevel(alPublic);
    nested->FindNote(note->GetID())->SetName(QStringLiteral("renamed"));
    const TObjectContextChangeEntries entries = saveAndCollect(*nested);
    ASSERT_EQ(entries.size(), 3u);

    // No throw: both category changes are applied, with the default now under target and the
    // system category under the public root.
    EXPECT_NO_THROW(store->MergeChanges(entries));
    const TCategoryPtr defMain = store->GetDefaultPrivateCategory();
    EXPECT_EQ(defMain->GetParent(), target);
    EXPECT_TRUE(target->Categories().Contains(defMain));
    EXPECT_FALSE(store->PrivateCategories()->Categories().Contains(defMain));
    EXPECT_EQ(system->GetParent(), store->PublicCategories());
    EXPECT_TRUE(store->PublicCategories()->Categories().Contains(system));
    EXPECT_EQ(note->GetName(), QStringLiteral("renamed"));
    // The merge leaves nothing pending even after relocating categories.
    EXPECT_EQ(store->SaveChanges(), -1);
}

TEST_F(NoteStoreTest, MergedAttachmentMovesAndDeletions)
{
    const TNotePtr a = newNote(QStringLiteral("a"), store->GetDefaultPrivateCategory());
    const TNotePtr b = newNote(QStringLiteral("b"), store->GetDefaultPrivateCategory());
    const TAttachmentPtr file = store->_CreateAttachment();
    file->SetName(QStringLiteral("f.txt"));
    a->Access().AddAttachment(file);
    const TAttachmentPtr picture = store->_CreateAttachment();
    picture->SetAttachmentType(Embedded);
    picture->SetName(QStringLiteral("p.png"));
    b->Access().AddAttachment(picture);
    store->SaveChanges();
    ASSERT_TRUE(holds(store->IncludeAttachments(), a));
    // The embedded picture does not count as a listed file, so b starts outside
    // IncludeAttachments.
    ASSERT_FALSE(holds(store->IncludeAttachments(), b));

    {
        // Moved from a to b.
        std::unique_ptr<TNoteStore> nested = store->_CreateNestedNoteStore();
        // Changing only NoteID in the nested store is enough for the merge to move the attachment
        // between the notes' lists and the filter list.
        nested->FindAttachment(file->GetID())->SetNoteID(b->GetID());
        store->MergeChanges(saveAndCollect(*nested));
        EXPECT_FALSE(a->Attachments().Contains(file));
        EXPECT_TRUE(b->Attachments().Contains(file));
        EXPECT_EQ(file->GetNote(), b);
        EXPECT_FALSE(holds(store->IncludeAttachments(), a));
        EXPECT_TRUE(holds(store->IncludeAttachments(), b));
    }
    {
        // An embedded picture added to a: a still has no listed file.
        std::unique_ptr<TNoteStore> nested = store->_CreateNestedNoteStore();
        const TAttachmentPtr p = nested->_CreateAttachment();
        p->SetAttachmentType(Embedded);
        p->SetNoteID(a->GetID());
        store->MergeChanges(saveAndCollect(*nested));
        // a now holds one attachment, the embedded picture, yet stays out of IncludeAttachments
        // because that picture does not count there.
        EXPECT_EQ(a->Attachments().Count(), 1);
        EXPECT_FALSE(holds(store->IncludeAttachments(), a));
    }
    {
        // Deleted: b keeps only its picture and leaves the list.
        std::unique_ptr<TNoteStore> nested = store->_CreateNestedNoteStore();
        nested->RemoveObject(nested->FindAttachment(file->GetID()));
        store->MergeChanges(saveAndCollect(*nested));
        EXPECT_FALSE(b->Attachments().Contains(file));
        EXPECT_TRUE(b->Attachments().Contains(picture));
        // With the file gone, b holds only its embedded picture, so it leaves IncludeAttachments.
        EXPECT_FALSE(holds(store->IncludeAttachments(), b));
    }
    {
        // Marked deleted: leaves its note.
        std::unique_ptr<TNoteStore> nested = store->_CreateNestedNoteStore();
        // Setting IsDeleted rather than removing the row is also enough for the merge to drop the
        // attachment from its note.
        nested->FindAttachment(picture->GetID())->SetIsDeleted(true);
        store->MergeChanges(saveAndCollect(*nested));
        EXPECT_FALSE(b->Attachments().Contains(picture));
    }
    // None of the four merges left anything pending in the main store.
    EXPECT_EQ(store->SaveChanges(), -1);
}

TEST_F(NoteStoreTest, EndUpdateIsRaisedWhenTheMergeFails)
{
    int end = 0;
    store->OnEndUpdate().Add([&](void*) { ++end; });
    TObjectContextChangeEntry broken;
    // The entry sets only its change type and class. MergeChanges throws EInvalidOperation on it,
    // yet OnEndUpdate still fires once, so listeners that pair begin and end are not left inside
    // an update.
    broken.ChangeType = TObjectChangeType::octInsert;
    broken.EntityClass = &TNote::StaticClassInfo();
    EXPECT_THROW(store->MergeChanges({broken}), EInvalidOperation);
    EXPECT_EQ(end, 1);
}

// A note database that is gone or empty while note bodies are still there is
// not taken for a new account: opening refuses and overwrites nothing.
TEST_F(NoteStoreTest, MissingOrEmptyDatabaseBesideBodiesIsRefused)
{
    const TNotePtr note = newNote(QStringLiteral("kept"), store->GetDefaultPrivateCategory());
    note->Access().SaveContent(QStringLiteral("<p>body</p>"), false);
    store->SaveChanges();
    const QString body = store->GetNoteContentFileName(note->GetID());
    const QByteArray bodyBytes = qxtest::readFile(body);
    store.reset();

    // The cases run in order and their damage accumulates: the database is emptied, then deleted,
    // then the body goes too. Only while a body remains must the open throw
    // EAccountDatabaseMissing naming the data path and change no bytes.
    struct Case {
        const char* name;
        std::function<void()> damage;
        bool refused;
    } const cases[] = {
        {"database emptied", [&] { QFile(dbFile()).resize(0); }, true},
        {"database deleted", [&] { QFile::remove(dbFile()); }, true},
        {"nothing left at all",
         [&] {
             QFile::remove(dbFile());
             QFile::remove(body);
         },
         false},
    };
    for (const Case& c : cases) {
        c.damage();
        // Records the bytes, or a marker when the file is absent, so a refused open that creates
        // or rewrites the file is also caught.
        const QByteArray dbBefore = QFile::exists(dbFile()) ? qxtest::readFile(dbFile()) : QByteArray("<none>");
        TNoteStore again;
        bool refused = false;
        try {
            again.LoadUserData();
        } catch (const EAccountDatabaseMissing& e) {
            refused = true;
            EXPECT_TRUE(e.message().contains(user->GetDataPath())) << c.name;
        }
        EXPECT_EQ(refused, c.refused) << c.name;
        if (c.refused) {
            EXPECT_EQ(QFile::exists(dbFile()) ? qxtest::readFile(dbFile()) : QByteArray("<none>"), dbBefore) << c.name;
            EXPECT_EQ(qxtest::readFile(body), bodyBytes) << c.name;
        }
    }
}

// A sync worker's store gets the account's paths from the main store: what
// the main thread changes in the settings or the user meanwhile (a new data
// folder chosen, the next account signing in) never redirects it.
TEST_F(NoteStoreTest, NestedStoresTakeTheAccountsPathsFromTheMainStore)
{
    const QString attachments = store->UserAttachmentsPath();
    const QString dataPath = SystemSettings().DataPath;
    // Both the data path and the user ID change before the nested store is made, so any path it
    // derived from these globals would differ.
    SystemSettings().DataPath = dir.path() + QStringLiteral("/elsewhere/");
    user->SetUserID(QStringLiteral("someone-else"));
    std::unique_ptr<TNoteStore> nested = store->_CreateNestedNoteStore();
    ASSERT_TRUE(nested->IsOpen()) << "the nested store looked for the account elsewhere";
    EXPECT_EQ(nested->UserAttachmentsPath(), attachments);
    EXPECT_EQ(nested->GetAttachmentDataFileName(7), store->GetAttachmentDataFileName(7));
    // The temporary path still ends in the old account's folder, not in someone-else.
    EXPECT_TRUE(nested->GetTempAttachmentDataPath().endsWith(QStringLiteral("/u1/")));
    // The globals are restored for TearDown and the tests that follow.
    SystemSettings().DataPath = dataPath;
    user->SetUserID(QStringLiteral("u1"));
}

// Loaded notes and attachments get their data objects only when first asked
// for: each must still find its own file, also after an edit, after a sync
// update merged from a nested store, and after the store that made it is gone.
TEST_F(NoteStoreTest, DataObjectsMadeOnFirstUseFindTheirFiles)
{
    const TCategoryPtr home = newCategory(QStringLiteral("home"), store->PrivateCategories());
    const TNotePtr a = newNote(QStringLiteral("a"), home);
    const TNotePtr b = newNote(QStringLiteral("b"), home);
    const TNotePtr c = newNote(QStringLiteral("c"), home);
    const TNotePtr d = newNote(QStringLiteral("d"), home);
    // Bodies are saved in the order d, a, b, c, so the files are not written in ID order.
    d->Access().SaveContent(QStringLiteral("<p>body d</p>"), false);
    a->Access().SaveContent(QStringLiteral("<p>body a</p>"), false);
    b->Access().SaveContent(QStringLiteral("<p>body b</p>"), false);
    c->Access().SaveContent(QStringLiteral("<p>body c</p>"), false);
    const TAttachmentPtr file = store->_CreateAttachment();
    file->SetName(QStringLiteral("data.bin"));
    a->Access().AddAttachment(file);
    store->SaveChanges();
    // The attachment's bytes are loaded only after its row was saved, then saved again.
    file->Access().LoadDataFromStream([](QIODevice& out) { out.write("attached bytes"); });
    store->SaveChanges();
    const std::int64_t ids[] = {a->GetID(), b->GetID(), c->GetID(), d->GetID()};
    const std::int64_t fileID = file->GetID();
    reopen();

    // Read as loaded.
    EXPECT_EQ(store->FindNote(ids[0])->GetContent(), QStringLiteral("<p>body a</p>"));
    const TAttachmentPtr loadedFile = store->FindAttachment(fileID);
    // A loaded attachment must offer a data object whose reader returns the stored bytes.
    ASSERT_TRUE(loadedFile && loadedFile->GetData());
    {
        const std::unique_ptr<QIODevice> reader = loadedFile->GetData()->CreateReader();
        EXPECT_EQ(reader->readAll(), QByteArray("attached bytes"));
    }

    // An edit of a note whose body was never read.
    const TNotePtr edited = store->FindNote(ids[1]);
    // b's body was never read in this session before the edit, so the new data object must still
    // point at b's own file.
    edited->Access().SaveContent(QStringLiteral("<p>edited b</p>"), false);
    store->SaveChanges();

    // A sync update of another such note, merged from a nested store, and an
    // attachment the sync added.
    std::unique_ptr<TNoteStore> nested = store->_CreateNestedNoteStore();
    nested->FindNote(ids[2])->Access().SaveContent(QStringLiteral("<p>synced c</p>"), false);
    const TAttachmentPtr added = nested->_CreateAttachment();
    added->SetName(QStringLiteral("more.bin"));
    added->SetNote(nested->FindNote(ids[2]));
    const TObjectContextChangeEntries entries = saveAndCollect(*nested);
    // The sync-added attachment's bytes are written after the nested save and before the merge.
    // The merged object in the main store must then read them.
    added->Access().LoadDataFromStream([](QIODevice& out) { out.write("more bytes"); });
    store->MergeChanges(entries);
    const TNotePtr synced = store->FindNote(ids[2]);
    EXPECT_EQ(synced->GetContent(), QStringLiteral("<p>synced c</p>"));
    const TAttachmentPtr mergedAdded = store->FindAttachment(added->GetID());
    ASSERT_TRUE(mergedAdded && mergedAdded->GetData());
    EXPECT_EQ(mergedAdded->GetData()->CreateReader()->readAll(), QByteArray("more bytes"));

    // Read back from the files by a fresh store, and by a note that outlives
    // the store that loaded it without having read its body.
    reopen();
    EXPECT_EQ(store->FindNote(ids[1])->GetContent(), QStringLiteral("<p>edited b</p>"));
    EXPECT_EQ(store->FindNote(ids[2])->GetContent(), QStringLiteral("<p>synced c</p>"));
    const TNotePtr survivor = store->FindNote(ids[3]);
    // survivor is held past the store's destruction and must still load its body lazily from its
    // file.
    store.reset();
    EXPECT_EQ(survivor->GetContent(), QStringLiteral("<p>body d</p>"));
    reopen();
}

// A delete takes the data files only once its rows are committed: a save
// that cannot commit leaves every file (the rows still describe them), and
// the same delete committed later removes them.
TEST_F(NoteStoreTest, DeletedRowsTakeTheirDataFilesOnlyAfterTheCommit)
{
    const TNotePtr note = newNote(QStringLiteral("n"), store->GetDefaultPrivateCategory());
    note->Access().SaveContent(QStringLiteral("<p>body</p>"), false);
    const TAttachmentPtr file = store->_CreateAttachment();
    file->SetName(QStringLiteral("data.bin"));
    note->Access().AddAttachment(file);
    const TNotePtr other = newNote(QStringLiteral("other"), store->GetDefaultPrivateCategory());
    other->Access().SaveContent(QStringLiteral("<p>other</p>"), false);
    store->SaveChanges();
    file->Access().LoadDataFromStream([](QIODevice& out) { out.write("attached bytes"); });
    store->SaveChanges();
    const QString body = store->GetNoteContentFileName(note->GetID());
    const QString data = store->GetAttachmentDataFileName(file->GetID());
    const QString otherBody = store->GetNoteContentFileName(other->GetID());
    ASSERT_TRUE(QFile::exists(body) && QFile::exists(data) && QFile::exists(otherBody));

    // The nested store deletes the note row and the attachment row; the other note is left alone,
    // and its body must survive.
    std::unique_ptr<TNoteStore> nested = store->_CreateNestedNoteStore();
    nested->RemoveObject(nested->FindNote(note->GetID()));
    nested->RemoveObject(nested->FindAttachment(file->GetID()));
    {
        // Another connection holds the write lock past the save's patience.
        TSQLite3Database blocker;
        // BEGIN IMMEDIATE takes the database's write lock on this second connection.
        blocker.Open(dbFile());
        blocker.ExecuteChecked(QStringLiteral("BEGIN IMMEDIATE"));
        // The busy limit is cut to 50 ms so the save gives up quickly, then restored to 30000 ms
        // for the rest of the run.
        SetMainThreadBusyLimitMs(50);
        EXPECT_ANY_THROW(nested->SaveChanges());
        SetMainThreadBusyLimitMs(30000);
        blocker.ExecuteChecked(QStringLiteral("ROLLBACK"));
    }
    // The failed commit left both rows in place, so both files must still be there.
    EXPECT_TRUE(QFile::exists(body));
    EXPECT_TRUE(QFile::exists(data));

    // The same nested store saves again without redoing the removals. This time the commit
    // succeeds, and only the deleted note's body and the attachment data go.
    nested->SaveChanges();
    EXPECT_FALSE(QFile::exists(body));
    EXPECT_FALSE(QFile::exists(data));
    EXPECT_TRUE(QFile::exists(otherBody));
    EXPECT_EQ(scalarOn(dbFile(), QStringLiteral("SELECT COUNT(*) FROM Notes WHERE ID=") + QString::number(note->GetID())),
              QStringLiteral("0"));
}

// What a crash leaves between a delete's commit and the removal of its files:
// the files stay without their rows. Only such a file may go; anything that
// might still be, or become, somebody's data stays.
TEST_F(NoteStoreTest, OnlyDataFilesACrashLeftWithoutTheirRowsAreRemoved)
{
    std::vector<TNotePtr> notes;
    for (int i = 0; i < 9; ++i) {
        notes.push_back(newNote(QStringLiteral("n%1").arg(i), store->GetDefaultPrivateCategory()));
        notes.back()->Access().SaveContent(QStringLiteral("<p>%1</p>").arg(i), false);
    }
    std::vector<TAttachmentPtr> files;
    for (int i = 0; i < 2; ++i) {
        files.push_back(store->_CreateAttachment());
        files.back()->SetName(QStringLiteral("f%1.bin").arg(i));
        notes[0]->Access().AddAttachment(files.back());
    }
    store->SaveChanges();
    for (const TAttachmentPtr& file : files)
        file->Access().LoadDataFromStream([](QIODevice& out) { out.write("attached bytes"); });
    // Trashing keeps the note's row, so its body must survive the cleanup below.
    notes[8]->Access().Delete(); // in the trash: its row stays
    store->SaveChanges();
    const auto body = [&](int i) { return store->GetNoteContentFileName(notes[i]->GetID()); };
    const QString notesFolder = QFileInfo(body(0)).absolutePath() + QLatin1Char('/');
    const QString orphanData = store->GetAttachmentDataFileName(files[1]->GetID());
    const QString keptData = store->GetAttachmentDataFileName(files[0]->GetID());
    for (int i = 0; i < 9; ++i)
        ASSERT_TRUE(QFile::exists(body(i))) << i;
    ASSERT_TRUE(QFile::exists(orphanData) && QFile::exists(keptData));

    // The crash: rows gone (to their deleted twins), files still there.
    const QString gone = QStringLiteral("(%1,%2,%3,%4,%5)")
                             .arg(notes[1]->GetID()).arg(notes[2]->GetID()).arg(notes[3]->GetID())
                             .arg(notes[4]->GetID()).arg(notes[5]->GetID());
    // Notes 1 to 5 and the second attachment lose their rows from outside, leaving their files
    // behind as a crash would.
    execOn(dbFile(), QStringLiteral("DELETE FROM Notes WHERE ID IN ") + gone);
    execOn(dbFile(), QStringLiteral("DELETE FROM Attachments WHERE ID=%1").arg(files[1]->GetID()));
    // Rowless identifiers under other guises: a link to the user's own file,
    // a folder, the same number spelled with leading zeros, a file with a
    // second name elsewhere.
    const QString outside = dir.path() + QStringLiteral("/mine.txt");
    // This file lies outside the data folder and must never be touched.
    qxtest::writeFile(outside, "the user's own file");
    const QString link = body(2);
    QFile::remove(link);
    // body(2) becomes a symbolic link to the user's own file.
    ASSERT_TRUE(QFile::link(outside, link));
    const QString folder = body(3);
    QFile::remove(folder);
    // body(3) becomes a directory bearing the rowless body's name.
    ASSERT_TRUE(QDir().mkpath(folder));
    QFile::remove(body(4));
    // Note 4's own body is removed, and a copy is written under its ID padded with two leading
    // zeros, so only the padded name refers to that number.
    const QString padded = notesFolder + QStringLiteral("00") + QString::number(notes[4]->GetID()) + QStringLiteral(".db");
    QFile::copy(body(0), padded);
    const QString linked = body(5);
    const QString secondName = dir.path() + QStringLiteral("/second-name.db");
    // POSIX link() gives body(5) a second hard link outside the notes folder, so removing it would
    // not free the data.
    ASSERT_EQ(::link(QFile::encodeName(linked).constData(), QFile::encodeName(secondName).constData()), 0);
    const QString named = notesFolder + QStringLiteral("x.db");
    // x.db has a name that is no number.
    QFile::copy(body(0), named);

    reopen();
    // Handed out this session, rows not committed yet: a download or a copy
    // in flight, a body on its way.
    const TAttachmentPtr copying = store->_CreateAttachment();
    copying->SetName(QStringLiteral("copying.bin"));
    qxtest::writeFile(outside + QStringLiteral(".src"), "being copied");
    // The copy creates the data file at once, while the attachment row is still unsaved.
    store->CopyAttachmentLocalSource(copying, outside + QStringLiteral(".src"));
    const QString copyingData = store->GetAttachmentDataFileName(copying->GetID());
    const TNotePtr fresh = store->_CreateNote();
    const QString freshBody = store->GetNoteContentFileName(fresh->GetID());
    // The fresh note's body file exists before its row is committed.
    QFile::copy(body(0), freshBody);
    ASSERT_TRUE(QFile::exists(copyingData) && QFile::exists(freshBody));

    const std::unique_ptr<TNoteStore> nested = store->_CreateNestedNoteStore();
    bool complete = true;
    {
        // A file being written into the notes' folder: that folder waits.
        TQxDataWriterStream writing(kDataTypeNoteContent, freshBody);
        // While a writer stream is open in the notes folder, a pass removes 1 file, the rowless
        // attachment data from the other folder, and reports incomplete. body(1) is left for
        // later.
        writing.Write("x", 1);
        EXPECT_EQ(nested->RemoveOrphanDataFiles(&complete), 1);
        EXPECT_FALSE(complete);
        EXPECT_TRUE(QFile::exists(body(1)));
    }
    EXPECT_FALSE(QFile::exists(orphanData));
    // Once the writer has closed, the next pass removes body(1) and reports complete.
    EXPECT_EQ(nested->RemoveOrphanDataFiles(&complete), 1);
    EXPECT_TRUE(complete);

    const struct {
        const char* what;
        QString path;
        bool stays;
    } cases[] = {
        {"a body without its row", body(1), false},
        {"attachment data without its row", orphanData, false},
        {"a body with its row", body(0), true},
        {"a body of a note in the trash", body(8), true},
        {"attachment data with its row", keptData, true},
        {"a link named like a rowless body", link, true},
        {"the link's target", outside, true},
        {"a folder named like a rowless body", folder, true},
        {"a rowless number with leading zeros", padded, true},
        {"a rowless body with a second name", linked, true},
        {"a name that is no number", named, true},
        {"attachment data handed out this session", copyingData, true},
        {"a body handed out this session", freshBody, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // isSymLink is checked too, because exists follows links and would report a link as absent
        // if its target were gone.
        EXPECT_EQ(QFileInfo(c.path).isSymLink() || QFileInfo::exists(c.path), c.stays);
    }
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_TRUE(QFileInfo(folder).isDir());
    // A third pass finds nothing left to remove.
    EXPECT_EQ(nested->RemoveOrphanDataFiles(), 0);
}

// The stored level of a subcategory is its top category's. Opening an
// account whose levels are right writes nothing; a level stored wrong is
// put right once.
TEST_F(NoteStoreTest, OpeningWritesCategoryLevelsOnlyWhenOneIsWrong)
{
    const TCategoryPtr home = newCategory(QStringLiteral("home"), store->PrivateCategories());
    const TCategoryPtr shared = newCategory(QStringLiteral("shared"), store->PublicCategories());
    for (int i = 0; i < 3; ++i) {
        newNote(QStringLiteral("h%1").arg(i), newCategory(QStringLiteral("home %1").arg(i), home));
        newNote(QStringLiteral("s%1").arg(i), newCategory(QStringLiteral("shared %1").arg(i), shared));
    }
    const TCategoryPtr gone = newCategory(QStringLiteral("gone"), store->PublicCategories());
    newCategory(QStringLiteral("under gone"), gone);
    store->SaveChanges();
    // The deleted category and its child stay in the table, so the opens below also handle levels
    // of categories that are not live.
    gone->Access().Delete();
    store->SaveChanges();
    // sqlite3_total_changes on the new store's connection, read right after the reopen, counts
    // only the writes that opening made.
    const auto changesOfAnOpen = [&] {
        reopen();
        return sqlite3_total_changes(store->Connection()->Database()->Handle());
    };
    EXPECT_EQ(changesOfAnOpen(), 0);

    const std::int64_t wrong = shared->Categories().ToVector().front()->GetID();
    // The first subcategory of the public 'shared' gets level 0 written directly. The next open is
    // expected to make exactly 1 change, storing 1 again, which loads as alPublic.
    execOn(dbFile(), QStringLiteral("UPDATE Categories SET AccessLevel=0 WHERE ID=%1").arg(wrong));
    EXPECT_EQ(changesOfAnOpen(), 1);
    EXPECT_EQ(scalarOn(dbFile(), QStringLiteral("SELECT AccessLevel FROM Categories WHERE ID=%1").arg(wrong)),
              QStringLiteral("1"));
    EXPECT_EQ(store->FindCategory(wrong)->GetRawAccessLevel(), alPublic);
    // A second open finds every level right and writes nothing.
    EXPECT_EQ(changesOfAnOpen(), 0);
}
