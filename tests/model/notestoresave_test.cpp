// Saves of many note bodies in one go through the real note store.
#include "model/notestore.h"

#include "core/cryptography.h"
#include "core/datafilestorage.h"
#include "core/datafilestoragebase.h"
#include "core/sqlite3wrap.h"
#include "model/currentuser.h"
#include "model/settings.h"
#include "model/userstore.h"
#include "accountstorefixture.h"
#include "testenv.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

#include <functional>
#include <memory>
#include <utility>

using namespace qx;

namespace {

// An account of its own for each test, signed in while the test runs.
class NoteStoreSave : public qxtest::StoreFixture {
protected:
    // A note of the private category in step with the service ("n1", "v1").
    TNotePtr syncedNote(const QString& body)
    {
        const TNotePtr note = store->_CreateNote();
        note->Access().MoveTo(store->GetDefaultPrivateCategory());
        note->Access().SaveContent(body, false);
        note->SetRemoteID(QStringLiteral("n1"));
        note->SetRemoteVersion(QStringLiteral("v1"));
        note->SetLastRemoteContentChecksum(MD5Hex(body));
        note->SetSyncOperation(soNone);
        store->SaveChanges();
        return note;
    }
};

} // namespace

// One save of more new notes than the process may hold files open: every
// body is written, every row commits with it, and nothing is left over.
TEST_F(NoteStoreSave, MoreNewNotesThanOpenFilesInOneSave)
{

    const int limit = qxtest::openDescriptorCount() + 64;
    const int count = limit + 16;
    std::vector<std::pair<std::int64_t, QString>> bodies;
    {
        qxtest::DescriptorLimit lowered(limit);
        ASSERT_TRUE(lowered.ok());
        for (int i = 0; i < count; ++i) {
            const TNotePtr note = store->_CreateNote();
            note->Access().MoveTo(store->GetDefaultPrivateCategory());
            const QString body = QStringLiteral("<p>笔记 %1</p>").arg(i);
            note->Access().SaveContent(body, true);
            bodies.emplace_back(note->GetID(), body);
        }
        EXPECT_NO_THROW(store->SaveChanges());
    }

    reopen();
    for (const auto& [id, body] : bodies) {
        const TNotePtr note = store->FindNote(id);
        ASSERT_TRUE(note) << id;
        EXPECT_EQ(note->GetContentChecksum(), MD5Hex(body)) << id;
        EXPECT_EQ(TNoteContentDataFile(nullptr, store->GetNoteContentFileName(id)).LoadFromFile(), body) << id;
    }
    const QString notesFolder = QFileInfo(store->GetNoteContentFileName(bodies.front().first)).path();
    EXPECT_TRUE(QDir(notesFolder).entryList({QStringLiteral("*.tmp")}, QDir::Files | QDir::Hidden).isEmpty());
}

// A body save syncs the notes folder once before its row commits (the
// temporary name a crash falls back on); the rename's sync comes with the
// folder's next save or the store's close.
TEST_F(NoteStoreSave, OneFolderSyncPerSaveAndTheLastAtClose)
{
    TDataFolderSyncBatch::SyncDeferredFolders();
    const TNotePtr a = store->_CreateNote();
    const TNotePtr b = store->_CreateNote();
    for (const TNotePtr& note : {a, b})
        note->Access().MoveTo(store->GetDefaultPrivateCategory());

    const long long before = TDataFolderSyncBatch::SyncCount();
    const QString saves[] = {QStringLiteral("<p>one</p>"), QStringLiteral("<p>two</p>"), QStringLiteral("<p>三</p>")};
    int count = 0;
    for (const QString& body : saves) {
        a->Access().SaveContent(body, true);
        b->Access().SaveContent(body + body, true);
        store->SaveChanges();
        EXPECT_EQ(TDataFolderSyncBatch::SyncCount(), before + ++count) << body.toStdString();
    }
    const std::int64_t id = a->GetID();
    store.reset();
    EXPECT_EQ(TDataFolderSyncBatch::SyncCount(), before + count + 1) << "the last renames were not synced at close";

    reopen();
    EXPECT_EQ(store->FindNote(id)->GetContent(), saves[2]);
}

// The check a save runs before its writes (the sync's last look at rows the
// user may have saved) holds the database's write lock: no other store can
// commit until the save has; and a note the check takes out of the save
// keeps its row and its body.
TEST_F(NoteStoreSave, ASaveCheckHoldsTheWriteLockAndWhatItTakesOutStays)
{
    const TNotePtr kept = store->_CreateNote();
    const TNotePtr written = store->_CreateNote();
    for (const TNotePtr& note : {kept, written}) {
        note->Access().MoveTo(store->GetDefaultPrivateCategory());
        note->Access().SaveContent(QStringLiteral("<p>before</p>"), false);
    }
    store->SaveChanges();

    const std::unique_ptr<TNoteStore> nested = store->_CreateNestedNoteStore();
    for (const std::int64_t id : {kept->GetID(), written->GetID()})
        nested->FindNote(id)->Access().SaveContent(QStringLiteral("<p>nested</p>"), false);
    const std::uint32_t busyLimit = MainThreadBusyLimitMs();
    SetMainThreadBusyLimitMs(50);
    bool otherStoreCommitted = true;
    nested->Context().SetSaveCheck([&](TNoteStoreDataContext& context) {
        written->SetIsStarred(true);
        try {
            store->SaveChanges();
        } catch (const std::exception&) {
            otherStoreCommitted = false;
        }
        context.GetChangeTracker().Remove(*nested->FindNote(kept->GetID()));
    });
    nested->SaveChanges();
    SetMainThreadBusyLimitMs(busyLimit);
    EXPECT_FALSE(otherStoreCommitted) << "another store committed inside the check";
    // The refused save lost nothing: it goes through once the lock is free.
    EXPECT_NO_THROW(store->SaveChanges());

    reopen();
    EXPECT_EQ(store->FindNote(kept->GetID())->GetContent(), QStringLiteral("<p>before</p>"));
    EXPECT_EQ(store->FindNote(kept->GetID())->GetContentChecksum(), MD5Hex(QStringLiteral("<p>before</p>")));
    EXPECT_EQ(store->FindNote(written->GetID())->GetContent(), QStringLiteral("<p>nested</p>"));
    EXPECT_TRUE(store->FindNote(written->GetID())->GetIsStarred());
    const QString notesFolder = QFileInfo(store->GetNoteContentFileName(kept->GetID())).path();
    EXPECT_TRUE(QDir(notesFolder).entryList({QStringLiteral("*.tmp")}, QDir::Files | QDir::Hidden).isEmpty());
}

// A sync's store commits the service's newer body of a note just as the user's
// save of an edit made on the older body begins. The row must keep the
// version and checksum the edit was made on (and its mark to be sent), so
// that the next sync meets the service's body as a conflict rather than
// sending the edit over it.
TEST_F(NoteStoreSave, AnEditSavedJustAfterAnotherStoreStoredANewerVersionKeepsItsOwnBase)
{
    const TNotePtr note = syncedNote(QStringLiteral("<p>base</p>"));
    const std::int64_t id = note->GetID();

    const QString serviceBody = QStringLiteral("<p>base</p><p>there</p>");
    bool stored = false;
    const std::unique_ptr<TNoteStore> sync = store->_CreateNestedNoteStore();
    const TNotePtr there = sync->FindNote(id);
    ASSERT_TRUE(there);
    store->Context().SetBeforeSaveTransaction([&] {
        if (std::exchange(stored, true))
            return;
        there->Access().SaveContent(serviceBody, false);
        there->SetRemoteVersion(QStringLiteral("v2"));
        there->SetLastRemoteContentChecksum(MD5Hex(serviceBody));
        there->SetIsContentChanged(false);
        there->SetSyncOperation(soNone);
        sync->SaveChanges();
    });
    note->Access().SaveContent(QStringLiteral("<p>base</p><p>here</p>"), false);
    note->Modified();
    store->SaveChanges();
    store->Context().SetBeforeSaveTransaction({});
    ASSERT_TRUE(stored);

    reopen();
    const TNotePtr row = store->FindNote(id);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->GetContent(), QStringLiteral("<p>base</p><p>here</p>"));
    EXPECT_EQ(row->GetRemoteVersion(), QStringLiteral("v1"));
    EXPECT_EQ(row->GetLastRemoteContentChecksum().toLower(), MD5Hex(QStringLiteral("<p>base</p>")).toLower());
    EXPECT_NE(row->GetSyncOperation(), soNone);
}

namespace {

// Runs the main store's save when the other store tells the index that the
// note is gone: after that store's delete committed, before it takes the
// note's body file away.
class SaveWhenTheNoteLeaves final : public INoteBodyListener {
public:
    explicit SaveWhenTheNoteLeaves(std::function<void()> save) : fSave(std::move(save)) {}
    void NotifyDeleteNote(qint64) override
    {
        if (fSave)
            std::exchange(fSave, {})();
    }
    void NotifyUpdateSearchFlush(const QString&, qint64) override {}

private:
    std::function<void()> fSave;
};

} // namespace

// A sync deletes a note another device deleted while the user edits it here;
// the user's save lands after the sync's commit and writes the note again.
// The sync's removal of the deleted row's body must not take the body the
// user's save just put in place.
TEST_F(NoteStoreSave, AnEditSavedAfterAnotherStoreDeletedTheNoteKeepsItsBody)
{
    const TNotePtr note = syncedNote(QStringLiteral("<p>base</p>"));
    const std::int64_t id = note->GetID();

    const QString typed = QStringLiteral("<p>typed</p>");
    note->Access().SaveContent(typed, false);
    note->Modified();
    const auto listener = std::make_shared<SaveWhenTheNoteLeaves>([&] { store->SaveChanges(); });
    store->SetNoteBodyListener(listener);
    {
        const std::unique_ptr<TNoteStore> sync = store->_CreateNestedNoteStore();
        const TNotePtr there = sync->FindNote(id);
        ASSERT_TRUE(there);
        there->Access().Delete();
        sync->RemoveObject(there);
        sync->SaveChanges();
    }
    store->SetNoteBodyListener({});

    reopen();
    const TNotePtr row = store->FindNote(id);
    ASSERT_TRUE(row) << "the edit went with the deleted row";
    EXPECT_EQ(row->GetContent().toStdString(), typed.toStdString());
    EXPECT_EQ(row->GetSyncOperation(), soCreate);
    EXPECT_FALSE(row->HasRemoteID());
}
