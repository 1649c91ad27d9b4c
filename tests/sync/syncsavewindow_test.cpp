// A user's save that lands in the last moment before a sync's store writes
// its result: after the sync's last look at the row, before its commit; or
// just after that commit, while what the sync wrote is still on its way to
// the main store. The sync's hook runs the save there, on the main store as
// the window does.

#include "syncfixture.h"

#include "core/cryptography.h"
#include "sync/httpsession.h"

#include <QJsonArray>
#include <QMetaObject>
#include <QThread>

#include <atomic>

using namespace qx;
using namespace qxtest;

namespace {

enum class Window {
    ServiceVersionStored, // another device's edit is about to replace the note here
    UploadMarkedSent,     // the note went up and is about to be marked as sent
    DeletedHere,          // another device deleted the note; it is about to go here
    ConflictResolved,     // both sides changed; the copy is about to be made
    ConflictLocalWins,    // only the title changed there; this client's text is about to go up over it
    CategoryMarkedSent,   // a new category went up and is about to be marked as sent
    CreationMarkedSent,   // a new note went up and is about to be marked as sent
};

struct WindowCase {
    const char* label;
    Window window;
    // After the sync's commit, before its merge into the main store.
    bool afterCommit = false;
};

void PrintTo(const WindowCase& c, std::ostream* os)
{
    *os << c.label;
}

class SaveWindowTest : public SyncScenarioTest {
protected:
    // Runs the user's save once, on the main thread, when the sync's store
    // is about to write the note (or category) of that ID.
    void SaveInTheWindow(SyncClient& c, std::int64_t id, bool category, std::function<void()> userSave)
    {
        SaveWhen(
            c,
            [id, category](const TSyncAgent::TSavedItems& items) {
                return Holds(category ? items.Categories : items.Notes, id);
            },
            std::move(userSave));
    }

    // The same, before the first save that `wanted` picks.
    void SaveWhen(SyncClient& c, std::function<bool(const TSyncAgent::TSavedItems&)> wanted, std::function<void()> userSave)
    {
        auto hook = [this, wanted, userSave](const TSyncAgent::TSavedItems& items) {
            if (!wanted(items) || fired.exchange(true))
                return;
            if (QThread::currentThread() == QCoreApplication::instance()->thread())
                userSave();
            else
                QMetaObject::invokeMethod(QCoreApplication::instance(), userSave, Qt::BlockingQueuedConnection);
        };
        if (afterCommit)
            c.agent->SetAfterSaveHook(std::move(hook));
        else
            c.agent->SetBeforeSaveHook(std::move(hook));
    }

    static bool Holds(const std::vector<std::int64_t>& ids, std::int64_t id)
    {
        return std::find(ids.cbegin(), ids.cend(), id) != ids.cend();
    }

    static void Type(SyncClient& c, const TNotePtr& note, const QString& html)
    {
        note->Access().SaveContent(html, false);
        note->Modified();
        c.S().SaveChanges();
    }

    QStringList ServiceContents() const
    {
        QStringList out;
        for (const QJsonObject& n : service->Notes(token)) {
            if (!n.value("deleted").toBool())
                out << n.value("content").toString();
        }
        return out;
    }

    static QStringList ContentsHere(SyncClient& c)
    {
        QStringList out;
        for (const TNotePtr& n : c.S().RecentNotes().GetNotes())
            out << n->GetContent();
        return out;
    }

    // A note with one file, both sent.
    std::pair<TNotePtr, TAttachmentPtr> SyncedNoteWithFile(SyncClient& c)
    {
        const TNotePtr note = NewLocalNote(c, "with a file", "<p>base</p>");
        const TAttachmentPtr file = AddLocalAttachment(c, note, "file.bin", "old bytes");
        SyncNow(c);
        return {note, file};
    }

    // The client's database agrees with what it shows, and each note is in
    // step with the service: the text it holds is the one known there.
    static void ExpectSavedInStep(SyncClient& c)
    {
        const std::unique_ptr<TNoteStore> saved = c.S()._CreateNestedNoteStore();
        for (const TNotePtr& n : c.S().RecentNotes().GetNotes()) {
            const TNotePtr row = saved->FindNote(n->GetID());
            ASSERT_TRUE(row) << n->GetName().toStdString();
            EXPECT_EQ(row->GetContent(), n->GetContent());
            EXPECT_EQ(row->GetSyncOperation(), soNone) << n->GetName().toStdString();
            EXPECT_EQ(row->GetLastRemoteContentChecksum().toLower(), MD5Hex(row->GetContent()).toLower())
                << n->GetName().toStdString() << ": " << row->GetContent().toStdString();
        }
    }

    std::atomic<bool> fired{false};
    bool afterCommit = false;
};

class SyncSaveWindowTest : public SaveWindowTest, public ::testing::WithParamInterface<WindowCase> {};

} // namespace

// Whatever the sync was about to write, the user's save survives it: here,
// and on the service after the next passes; the other device's change too.
TEST_P(SyncSaveWindowTest, AUserSaveJustBeforeTheSyncWritesIsKept)
{
    const Window window = GetParam().window;
    afterCommit = GetParam().afterCommit;
    const QString id = service->AddNote(token, ServerNote("shared", "<p>base</p>"));
    SyncClient& c = NewClient();
    SyncNow(c);
    TNotePtr note = NoteByName(c, "shared");
    ASSERT_TRUE(note);

    QStringList expectedThere;
    const QString typed = QStringLiteral("<p>typed in the window</p>");
    switch (window) {
    case Window::ServiceVersionStored:
        EditOnService(id, {{"content", "<p>elsewhere</p>"}});
        expectedThere = {typed, "<p>elsewhere</p>"};
        break;
    case Window::UploadMarkedSent:
        Type(c, note, "<p>first edit</p>");
        expectedThere = {typed};
        break;
    case Window::DeletedHere: {
        THttpSession del;
        del.AddHeader(GetAuthorizationHeader());
        del.AddHeader(QStringLiteral("If-Match: \"version:%1\"").arg(service->Note(token, id).value("version").toString()));
        del.Delete(url("/v1.2/note/" + id));
        expectedThere = {typed};
        break;
    }
    case Window::ConflictResolved:
        Type(c, note, "<p>mine</p>");
        EditOnService(id, {{"content", "<p>elsewhere</p>"}});
        expectedThere = {typed, "<p>elsewhere</p>"};
        break;
    case Window::ConflictLocalWins:
        Type(c, note, "<p>mine</p>");
        EditOnService(id, {{"title", "renamed elsewhere"}});
        expectedThere = {typed};
        break;
    case Window::CategoryMarkedSent:
        break;
    case Window::CreationMarkedSent:
        note = NewLocalNote(c, "fresh", "<p>first</p>");
        expectedThere = {"<p>base</p>", typed};
        break;
    }

    if (window == Window::CategoryMarkedSent) {
        const TCategoryPtr category = NewLocalCategory(c, "work");
        SaveInTheWindow(c, category->GetID(), true, [&] {
            category->SetName(QStringLiteral("renamed"));
            c.S().SaveChanges();
        });
        SyncNow(c);
        ASSERT_TRUE(fired) << "the sync never wrote the category";
        SyncNow(c);
        EXPECT_TRUE(c.agent->SyncStatistics().IsSuccessful) << c.agent->SyncStatistics().ErrorMessage.toStdString();
        QStringList names;
        for (const QJsonObject& cat : service->Categories(token)) {
            if (cat.value("type").toString() == "normal")
                names << cat.value("name").toString();
        }
        EXPECT_EQ(names, QStringList{"renamed"}) << "the rename saved in the window never reached the service";
        return;
    }

    SaveInTheWindow(c, note->GetID(), false, [&] { Type(c, note, typed); });
    SyncNow(c);
    ASSERT_TRUE(fired) << "the sync never wrote the note";
    // The window that shows the note goes on showing it.
    EXPECT_EQ(c.S().FindNote(note->GetID()).get(), note.get());
    SyncNow(c);
    SyncNow(c);
    EXPECT_TRUE(c.agent->SyncStatistics().IsSuccessful) << c.agent->SyncStatistics().ErrorMessage.toStdString();

    const QStringList there = ServiceContents();
    const QStringList here = ContentsHere(c);
    EXPECT_EQ(there.size(), expectedThere.size()) << there.join(" | ").toStdString();
    for (const QString& content : expectedThere) {
        EXPECT_TRUE(there.contains(content)) << "the service lacks " << content.toStdString() << "; it has "
                                             << there.join(" | ").toStdString();
        EXPECT_TRUE(here.contains(content)) << "this client lacks " << content.toStdString() << "; it has "
                                            << here.join(" | ").toStdString();
    }
    ExpectSavedInStep(c);
}

INSTANTIATE_TEST_SUITE_P(Cases, SyncSaveWindowTest,
                         ::testing::Values(WindowCase{"ServiceVersionStored", Window::ServiceVersionStored},
                                           WindowCase{"UploadMarkedSent", Window::UploadMarkedSent},
                                           WindowCase{"DeletedHere", Window::DeletedHere},
                                           WindowCase{"ConflictResolved", Window::ConflictResolved},
                                           WindowCase{"ConflictLocalWins", Window::ConflictLocalWins},
                                           WindowCase{"CategoryMarkedSent", Window::CategoryMarkedSent},
                                           WindowCase{"ServiceVersionStoredThenSavedHere", Window::ServiceVersionStored, true},
                                           WindowCase{"UploadMarkedSentThenSavedHere", Window::UploadMarkedSent, true},
                                           WindowCase{"DeletedHereThenSavedHere", Window::DeletedHere, true},
                                           WindowCase{"ConflictResolvedThenSavedHere", Window::ConflictResolved, true},
                                           WindowCase{"ConflictLocalWinsThenSavedHere", Window::ConflictLocalWins, true},
                                           WindowCase{"CategoryMarkedSentThenSavedHere", Window::CategoryMarkedSent, true},
                                           WindowCase{"CreationMarkedSent", Window::CreationMarkedSent},
                                           WindowCase{"CreationMarkedSentThenSavedHere", Window::CreationMarkedSent, true}),
                         [](const auto& info) { return std::string(info.param.label); });

// A file removed here leaves the service while the user types into its note:
// the service moves the note's version, and a picture sent after it has its
// local address in the note replaced. Neither may put the sync's older copy
// of the text over the typing, nor mark the typing as sent.
TEST_F(SaveWindowTest, TypingWhileARemovedFileLeavesTheServiceIsKept)
{
    SyncClient& c = NewClient();
    const auto [note, removed] = SyncedNoteWithFile(c);
    ASSERT_TRUE(removed->HasRemoteID());

    removed->Access().Delete();
    const TAttachmentPtr picture = AddLocalAttachment(c, note, "pic.png", "picture bytes");
    picture->SetAttachmentType(Embedded);
    const QString shown = QStringLiteral("<img src=\"quexa://attachment/pic.png\">");
    Type(c, note, "<p>first edit " + shown + "</p>");
    const QString typed = QStringLiteral("<p>typed in the window ") + shown + "</p>";
    SaveWhen(
        c,
        [&](const TSyncAgent::TSavedItems& items) {
            return Holds(items.Notes, note->GetID()) && Holds(items.Attachments, removed->GetID());
        },
        [&] { Type(c, note, typed); });
    SyncNow(c);
    ASSERT_TRUE(fired) << "the sync never removed the file";
    c.agent->SetBeforeSaveHook({});
    SyncNow(c);
    SyncNow(c);
    EXPECT_TRUE(c.agent->SyncStatistics().IsSuccessful) << c.agent->SyncStatistics().ErrorMessage.toStdString();

    ASSERT_FALSE(picture->GetUrl().isEmpty());
    QString expected = typed;
    expected.replace(QStringLiteral("quexa://attachment/pic.png"), picture->GetUrl());
    EXPECT_EQ(note->GetContent(), expected);
    EXPECT_EQ(service->Note(token, note->GetRemoteID()).value("content").toString(), expected);
    const QJsonArray files = service->Note(token, note->GetRemoteID()).value("attachments").toArray();
    ASSERT_EQ(files.size(), 1);
    EXPECT_EQ(files.at(0).toObject().value("id").toString(), picture->GetRemoteID());
    ExpectSavedInStep(c);
}

// Another device removes a file of a note while the user saves new data for
// it here (as the watcher of an opened file does: the file and its note are
// marked changed). The note keeps what the user saved, and so does its file:
// the sync's store must not delete it under the saved data.
TEST_F(SaveWindowTest, AFileSavedHereWhileTheServiceDropsItIsKept)
{
    SyncClient& c = NewClient();
    const auto [note, file] = SyncedNoteWithFile(c);
    ASSERT_TRUE(file->HasRemoteID());
    THttpSession del;
    del.AddHeader(GetAuthorizationHeader());
    del.AddHeader(QStringLiteral("If-Match: \"version:%1\"")
                      .arg(service->AttachmentInfo(token, file->GetRemoteID()).value("version").toString()));
    del.Delete(url("/v1.2/note-attachment/" + file->GetRemoteID()));
    ASSERT_TRUE(service->AttachmentInfo(token, file->GetRemoteID()).isEmpty());

    const QByteArray edited("edited bytes");
    SaveWhen(
        c, [&](const TSyncAgent::TSavedItems& items) { return Holds(items.Attachments, file->GetID()); },
        [&] {
            QByteArray data = edited;
            QBuffer buffer(&data);
            buffer.open(QIODevice::ReadOnly);
            file->Access().LoadDataFromStream(&buffer);
            file->Modified();
            note->Modified();
            c.S().SaveChanges();
        });
    SyncNow(c);
    ASSERT_TRUE(fired) << "the sync never removed the file";
    c.agent->SetBeforeSaveHook({});

    const std::unique_ptr<TNoteStore> saved = c.S()._CreateNestedNoteStore();
    const TAttachmentPtr row = saved->FindAttachment(file->GetID());
    ASSERT_TRUE(row) << "the file saved here was deleted";
    EXPECT_FALSE(row->GetIsDeleted());
    EXPECT_EQ(AttachmentBytes(row), edited);
    EXPECT_EQ(AttachmentBytes(file), edited);
    // The pass that follows sends what was saved as a new file.
    EXPECT_EQ(row->GetSyncOperation(), soNone);
    ASSERT_TRUE(row->HasRemoteID());
    EXPECT_EQ(service->AttachmentData(token, row->GetRemoteID()), edited);
    EXPECT_EQ(file->GetRemoteID(), row->GetRemoteID());
}

// Both sides changed the text: the sync splits the note and its next step
// sends this client's text as a new note. The user saves in between, right
// after the split is stored. That save is a local change of the copy: the
// row must not be recorded as holding the text the service has, and the
// body the service has must be the one the row calls in step.
TEST_F(SaveWindowTest, ASaveJustAfterTheSplitIsStoredStaysALocalChange)
{
    const QString id = service->AddNote(token, ServerNote("shared", "<p>base</p>"));
    SyncClient& c = NewClient();
    SyncNow(c);
    const TNotePtr note = NoteByName(c, "shared");
    ASSERT_TRUE(note);
    Type(c, note, "<p>mine</p>");
    EditOnService(id, {{"content", "<p>elsewhere</p>"}});

    const QString typed = QStringLiteral("<p>mine</p><p>typed in the window</p>");
    afterCommit = true;
    // The split stores the service's version as a note of its own: the first
    // save that holds another note than this one.
    SaveWhen(
        c,
        [&](const TSyncAgent::TSavedItems& items) {
            return std::any_of(items.Notes.cbegin(), items.Notes.cend(), [&](std::int64_t n) { return n != note->GetID(); });
        },
        [&] { Type(c, note, typed); });
    SyncNow(c);
    ASSERT_TRUE(fired) << "the sync never split the note";
    c.agent->SetAfterSaveHook({});
    SyncNow(c);
    SyncNow(c);
    EXPECT_TRUE(c.agent->SyncStatistics().IsSuccessful) << c.agent->SyncStatistics().ErrorMessage.toStdString();

    const QStringList there = ServiceContents();
    EXPECT_EQ(there.size(), 2) << there.join(" | ").toStdString();
    EXPECT_TRUE(there.contains(typed)) << there.join(" | ").toStdString();
    EXPECT_TRUE(there.contains(QStringLiteral("<p>elsewhere</p>"))) << there.join(" | ").toStdString();
    ExpectSavedInStep(c);
}
