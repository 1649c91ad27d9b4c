// The user keeps working while a sync runs: edits saved after the sync has
// stored its result but before the main store has heard of it.

#include "syncfixture.h"

#include "sync/httpsession.h"

#include <QJsonArray>

using namespace qx;
using namespace qxtest;

namespace {

const QString kNote = QStringLiteral("/v1.2/note");
const QString kAttachment = QStringLiteral("/v1.2/note-attachment");
const QString kCategory = QStringLiteral("/v1.2/note-category");

class SyncInFlightTest : public SyncScenarioTest {
protected:
    // The note's row as the database holds it (what the next sync reads).
    static TNotePtr SavedNote(SyncClient& c, std::int64_t id, std::unique_ptr<TNoteStore>& holder)
    {
        holder = c.S()._CreateNestedNoteStore();
        return holder->FindNote(id);
    }
};

} // namespace

// The worker has sent the note and stored that it is sent; the user saves a
// new edit of it before that result reaches the main store (the collector
// hands results over about twice a second). The edit must stay marked in
// the database and reach the service with the next sync.
TEST_F(SyncInFlightTest, AnEditSavedBeforeTheSentMarkReachesTheWindowIsSentNextTime)
{
    enum Edit { Content, Title, Star, Trash };
    struct Case {
        const char* name;
        Edit edit;
        bool newNote; // the sync creates the note rather than updating it
    };
    const Case cases[] = {
        {"content of an updated note", Content, false},
        {"title of an updated note", Title, false},
        {"star of an updated note", Star, false},
        {"content of a new note", Content, true},
        {"title of a new note", Title, true},
        {"updated note moved to the trash", Trash, false},
    };
    int round = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        SyncClient& c = NewClient(QStringLiteral("inflight%1").arg(++round));
        SyncNow(c);
        const QString title = QStringLiteral("note %1").arg(round);
        const TNotePtr note = NewLocalNote(c, title, "<p>first</p>");
        if (!k.newNote) {
            SyncNow(c);
            ASSERT_TRUE(note->HasRemoteID());
            note->Access().SaveContent("<p>second</p>", false);
            note->Modified();
            c.S().SaveChanges();
        }
        // The note's new file goes up after the note: holding it keeps the
        // sync between the note's stored result and its end.
        AddLocalAttachment(c, note, QStringLiteral("f.txt"), "bytes");
        c.agent->SyncNeeded();
        FaultRule hold{"POST", kAttachment, 0, 1};
        hold.Hold = true;
        service->AddFault(hold);
        c.agent->Sync();
        // Blocks the main thread: no result of the sync can reach the main
        // store meanwhile.
        ASSERT_TRUE(service->WaitForHeldRequests(round));
        switch (k.edit) {
        case Content:
            note->Access().SaveContent("<p>third</p>", false);
            note->Modified();
            break;
        case Title:
            note->Access().Rename(QStringLiteral("renamed %1").arg(round));
            break;
        case Star:
            note->SetIsStarred(true);
            note->Modified();
            break;
        case Trash:
            note->Access().Delete();
            break;
        }
        c.S().SaveChanges();
        service->ReleaseHeld();
        ASSERT_TRUE(ProcessUntil([&] { return c.agent->IsIdle(); }));

        std::unique_ptr<TNoteStore> reader;
        const TNotePtr saved = SavedNote(c, note->GetID(), reader);
        ASSERT_TRUE(saved);
        EXPECT_NE(saved->GetSyncOperation(), soNone) << "the edit is stored as sent";
        if (k.edit == Content)
            EXPECT_TRUE(saved->GetIsContentChanged());
        reader.reset();

        SyncNow(c);
        SyncNow(c);
        EXPECT_TRUE(c.agent->SyncStatistics().IsSuccessful) << c.agent->SyncStatistics().ErrorMessage.toStdString();
        ASSERT_TRUE(note->HasRemoteID());
        const QJsonObject remote = service->Note(token, note->GetRemoteID());
        switch (k.edit) {
        case Content:
            EXPECT_EQ(remote.value("content").toString(), "<p>third</p>");
            break;
        case Title:
            EXPECT_EQ(remote.value("title").toString(), QStringLiteral("renamed %1").arg(round));
            break;
        case Star:
            EXPECT_EQ(remote.value("importance").toInt(), 1);
            break;
        case Trash:
            EXPECT_TRUE(remote.value("deleted").toBool());
            break;
        }
        EXPECT_EQ(note->GetSyncOperation(), soNone);
        EXPECT_EQ(SavedNote(c, note->GetID(), reader)->GetSyncOperation(), soNone);
        reader.reset();
        int copies = 0;
        for (const QJsonObject& n : service->Notes(token)) {
            const QString t = n.value("title").toString();
            copies += t == title || t == QStringLiteral("renamed %1").arg(round) ? 1 : 0;
        }
        EXPECT_EQ(copies, 1) << "the note reached the service more than once";
    }
}

// The same for categories and attachments: renamed while their creation is
// on its way, or right after the sync stored them as created. The rename
// goes out, and nothing is created on the service a second time.
TEST_F(SyncInFlightTest, ARenameDuringOrJustAfterACreationIsSentOnce)
{
    enum Item { Category, Attachment };
    struct Case {
        const char* name;
        Item item;
        bool afterStored; // else while its creation is held
    };
    const Case cases[] = {
        {"category renamed while it is created", Category, false},
        {"category renamed after its creation was stored", Category, true},
        {"attachment renamed after its upload was stored", Attachment, true},
    };
    int round = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        SyncClient& c = NewClient(QStringLiteral("renamer%1").arg(++round));
        // One worker: the files go up one after the other.
        c.agent->SetWorkerCount(1);
        SyncNow(c);
        TCategoryPtr category;
        TAttachmentPtr first, second;
        const QString oldName = QStringLiteral("新分类%1").arg(round);
        const TNotePtr note = NewLocalNote(c, QStringLiteral("holder %1").arg(round), "<p>x</p>");
        if (k.item == Category) {
            category = NewLocalCategory(c, oldName);
            note->Access().MoveTo(category);
            c.S().SaveChanges();
            // Categories go first; either their creation or the note's
            // creation after it waits.
            if (k.afterStored)
                service->AddFault({"POST", kCategory, 0, 1});
            FaultRule hold{"POST", k.afterStored ? kNote : kCategory, 0, 1};
            hold.Hold = true;
            service->AddFault(hold);
        } else {
            SyncNow(c);
            first = AddLocalAttachment(c, note, QStringLiteral("one.txt"), "one");
            second = AddLocalAttachment(c, note, QStringLiteral("two.txt"), "two");
            // The first file goes through, the second waits.
            service->AddFault({"POST", kAttachment, 0, 1});
            FaultRule hold{"POST", kAttachment, 0, 1};
            hold.Hold = true;
            service->AddFault(hold);
        }
        c.agent->SyncNeeded();
        c.agent->Sync();
        ASSERT_TRUE(service->WaitForHeldRequests(round));
        QString newName;
        if (k.item == Category) {
            newName = QStringLiteral("改名%1").arg(round);
            category->Access().Rename(newName);
        } else {
            // Whichever file went up first is renamed.
            std::unique_ptr<TNoteStore> reader = c.S()._CreateNestedNoteStore();
            if (!reader->FindAttachment(first->GetID())->HasRemoteID())
                std::swap(first, second);
            ASSERT_TRUE(reader->FindAttachment(first->GetID())->HasRemoteID());
            newName = QStringLiteral("renamed.txt");
            first->SetName(newName);
            first->Modified();
        }
        c.S().SaveChanges();
        service->ReleaseHeld();
        ASSERT_TRUE(ProcessUntil([&] { return c.agent->IsIdle(); }));
        SyncNow(c);
        SyncNow(c);
        EXPECT_TRUE(c.agent->SyncStatistics().IsSuccessful) << c.agent->SyncStatistics().ErrorMessage.toStdString();

        if (k.item == Category) {
            int named = 0, old = 0;
            for (const QJsonObject& cat : service->Categories(token)) {
                named += cat.value("name").toString() == newName ? 1 : 0;
                old += cat.value("name").toString() == oldName ? 1 : 0;
            }
            EXPECT_EQ(named, 1) << "the rename did not reach the service once";
            EXPECT_EQ(old, 0);
            EXPECT_EQ(category->GetSyncOperation(), soNone);
            EXPECT_EQ(ServerNoteByTitle(note->GetName()).value("categoryId").toString(), category->GetRemoteID());
        } else {
            const QJsonArray files = service->Note(token, note->GetRemoteID()).value("attachments").toArray();
            EXPECT_EQ(files.size(), 2) << "a file reached the service twice";
            EXPECT_EQ(service->AttachmentInfo(token, first->GetRemoteID()).value("filename").toString(), newName);
            EXPECT_EQ(first->GetSyncOperation(), soNone);
        }
    }
}

// The sync has stored the service's newer version of a note; before that
// reaches the window, the user saves an edit of the version it showed. The
// edit was made on the older version: both must survive, as in any
// conflict, and nothing may be written over on either side.
TEST_F(SyncInFlightTest, AnEditOfTheOlderVersionSavedBeforeTheNewerOneReachesTheWindowKeepsBoth)
{
    const QString id = service->AddNote(token, ServerNote("shared", "<p>base</p>"));
    SyncClient& c = NewClient();
    SyncNow(c);
    const TNotePtr note = NoteByName(c, "shared");
    ASSERT_TRUE(note);
    EditOnService(id, {{"content", "<p>from elsewhere</p>"}});
    // A new file of the note comes down after the note: holding its download
    // keeps the sync between the note's stored update and its end.
    service->AddAttachment(token, id, QStringLiteral("late.bin"), "late bytes");
    FaultRule hold{"GET", QStringLiteral("/files/"), 0, 1};
    hold.Hold = true;
    service->AddFault(hold);
    c.agent->Sync();
    ASSERT_TRUE(service->WaitForHeldRequests(1));
    note->Access().SaveContent("<p>typed here</p>", false);
    note->Modified();
    c.S().SaveChanges();
    service->ReleaseHeld();
    ASSERT_TRUE(ProcessUntil([&] { return c.agent->IsIdle(); }));
    SyncNow(c);
    SyncNow(c);
    EXPECT_TRUE(c.agent->SyncStatistics().IsSuccessful) << c.agent->SyncStatistics().ErrorMessage.toStdString();

    QStringList contents;
    for (const QJsonObject& n : service->Notes(token))
        contents << n.value("content").toString();
    EXPECT_TRUE(contents.contains("<p>from elsewhere</p>")) << "the other device's edit was written over";
    EXPECT_TRUE(contents.contains("<p>typed here</p>")) << "the edit made here was lost";
    QStringList here;
    for (const TNotePtr& n : LiveNotes(c))
        here << n->GetContent();
    EXPECT_TRUE(here.contains("<p>from elsewhere</p>"));
    EXPECT_TRUE(here.contains("<p>typed here</p>"));
}

// Notes whose newer versions come from the service in one batch are stored
// together at its end; one of them sends a new file of its own on the way.
// Notes the user saves while that file goes up, before or after the batch
// read them, must not be written over: every edit and every version of the
// other device survives.
TEST_F(SyncInFlightTest, NotesSavedWhileTheirBatchIsOnItsWayAreNotWrittenOver)
{
    for (const bool senderFirst : {true, false}) {
        SCOPED_TRACE(senderFirst ? "the file goes up before the others are read" : "the file goes up after them");
        StartFreshService();
        clients.clear();
        // The batch takes the newest notes of the service first.
        QString senderId;
        if (!senderFirst)
            senderId = service->AddNote(token, ServerNote("sender", "<p>sender</p>"));
        QStringList ids;
        for (int i = 0; i < 4; ++i)
            ids << service->AddNote(token, ServerNote(QStringLiteral("edited %1").arg(i), QStringLiteral("<p>base %1</p>").arg(i)));
        if (senderFirst)
            senderId = service->AddNote(token, ServerNote("sender", "<p>sender</p>"));
        SyncClient& c = NewClient(senderFirst ? QStringLiteral("first") : QStringLiteral("last"));
        SyncNow(c);
        const TNotePtr sender = NoteByName(c, "sender");
        ASSERT_TRUE(sender);
        const TAttachmentPtr file = c.S()._CreateAttachment();
        file->SetName(QStringLiteral("goes up.txt"));
        QByteArray bytes("goes up");
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::ReadOnly);
        file->Access().LoadDataFromStream(&buffer);
        file->SetIsDataReady(true);
        sender->Access().AddAttachment(file);
        c.S().SaveChanges();
        // Versions in the order the notes were made.
        if (!senderFirst)
            EditOnService(senderId, {{"content", "<p>sender elsewhere</p>"}});
        for (int i = 0; i < 4; ++i)
            EditOnService(ids[i], {{"content", QStringLiteral("<p>elsewhere %1</p>").arg(i)}});
        if (senderFirst)
            EditOnService(senderId, {{"content", "<p>sender elsewhere</p>"}});

        FaultRule hold{"POST", kAttachment, 0, 1};
        hold.Hold = true;
        service->AddFault(hold);
        c.agent->Sync();
        ASSERT_TRUE(service->WaitForHeldRequests(1));
        for (int i = 0; i < 4; ++i) {
            const TNotePtr n = NoteByName(c, QStringLiteral("edited %1").arg(i));
            ASSERT_TRUE(n);
            n->Access().SaveContent(QStringLiteral("<p>typed %1</p>").arg(i), false);
            n->Modified();
        }
        c.S().SaveChanges();
        service->ReleaseHeld();
        ASSERT_TRUE(ProcessUntil([&] { return c.agent->IsIdle(); }));
        SyncNow(c);
        SyncNow(c);
        EXPECT_TRUE(c.agent->SyncStatistics().IsSuccessful) << c.agent->SyncStatistics().ErrorMessage.toStdString();

        QStringList there, here;
        for (const QJsonObject& n : service->Notes(token))
            there << n.value("content").toString();
        for (const TNotePtr& n : LiveNotes(c))
            here << n->GetContent();
        for (int i = 0; i < 4; ++i) {
            SCOPED_TRACE(i);
            EXPECT_TRUE(there.contains(QStringLiteral("<p>typed %1</p>").arg(i))) << "an edit made here was lost";
            EXPECT_TRUE(there.contains(QStringLiteral("<p>elsewhere %1</p>").arg(i)))
                << "the other device's edit was written over";
            EXPECT_TRUE(here.contains(QStringLiteral("<p>typed %1</p>").arg(i)));
            EXPECT_TRUE(here.contains(QStringLiteral("<p>elsewhere %1</p>").arg(i)));
        }
        EXPECT_EQ(service->AttachmentData(token, file->GetRemoteID()), "goes up");
    }
}

// The user saves a note while the first of its two new files goes up, in the
// pass that also brings another device's newer version of it. The note is
// set aside for a conflict; the second file's answer moves the note's
// version on the service, and must not pick the set-aside note up again:
// both versions survive, on the service and here.
TEST_F(SyncInFlightTest, ANoteSetAsideForAConflictStaysAsideWhileItsFilesGoUp)
{
    const QString id = service->AddNote(token, ServerNote("shared", "<p>base</p>"));
    SyncClient& there = NewClient(QStringLiteral("there"));
    SyncNow(there);
    SyncClient& c = NewClient(QStringLiteral("here"));
    SyncNow(c);
    const TNotePtr note = NoteByName(c, "shared");
    ASSERT_TRUE(note);
    const TAttachmentPtr first = AddLocalAttachment(c, note, QStringLiteral("first.txt"), "first");
    const TAttachmentPtr second = AddLocalAttachment(c, note, QStringLiteral("second.txt"), "second");

    const TNotePtr theirs = NoteByName(there, "shared");
    ASSERT_TRUE(theirs);
    theirs->Access().SaveContent(QStringLiteral("<p>there</p>"), false);
    theirs->Modified();
    there.S().SaveChanges();
    SyncNow(there);
    ASSERT_EQ(service->Note(token, id).value("content").toString(), "<p>there</p>");

    FaultRule hold{"POST", kAttachment, 0, 1};
    hold.Hold = true;
    service->AddFault(hold);
    c.agent->Sync();
    ASSERT_TRUE(service->WaitForHeldRequests(1));
    note->Access().SaveContent(QStringLiteral("<p>here</p>"), false);
    note->Modified();
    c.S().SaveChanges();
    service->ReleaseHeld();
    ASSERT_TRUE(ProcessUntil([&] { return c.agent->IsIdle(); }));
    SyncNow(c);
    SyncNow(c);
    EXPECT_TRUE(c.agent->SyncStatistics().IsSuccessful) << c.agent->SyncStatistics().ErrorMessage.toStdString();
    SyncNow(there);

    QStringList onService, here, onOther;
    for (const QJsonObject& n : service->Notes(token))
        onService << n.value("content").toString();
    for (const TNotePtr& n : LiveNotes(c))
        here << n->GetContent();
    for (const TNotePtr& n : LiveNotes(there))
        onOther << n->GetContent();
    for (const QStringList* side : {&onService, &here, &onOther}) {
        EXPECT_TRUE(side->contains("<p>here</p>")) << "the edit made here was lost: " << side->join('|').toStdString();
        EXPECT_TRUE(side->contains("<p>there</p>"))
            << "the other device's edit was written over: " << side->join('|').toStdString();
    }
    // The files went up before the conflict: the service holds each once,
    // with the version that kept the service's note; the copy of the edit
    // does not send them again.
    for (const QJsonObject& n : service->Notes(token)) {
        QStringList names;
        for (const QJsonValue& a : n.value("attachments").toArray())
            names << a.toObject().value("filename").toString();
        SCOPED_TRACE(n.value("content").toString().toStdString());
        const int expected = n.value("id").toString() == id ? 1 : 0;
        EXPECT_EQ(names.count("first.txt"), expected) << names.join('|').toStdString();
        EXPECT_EQ(names.count("second.txt"), expected) << names.join('|').toStdString();
    }
}
