// Saves of values that end where they began: nothing is written, nothing is
// marked to be sent; a real change after them still reaches the service.
#include "syncfixture.h"

#include "core/sqlite3wrap.h"

#include <sqlite3.h>

#include <functional>

using namespace qx;
using namespace qxtest;

namespace {

int totalChanges(TNoteStore& store)
{
    return sqlite3_total_changes(store.Connection()->Database()->Handle());
}

} // namespace

TEST_F(SyncScenarioTest, ValuesSetBackBeforeTheSaveWriteNothingAndARealChangeStillGoesOut)
{
    SyncClient& c = NewClient();
    SyncNow(c);
    const TCategoryPtr work = NewLocalCategory(c, "work");
    const TNotePtr note = NewLocalNote(c, "plan", "<p>plan</p>");
    note->SetTags(QStringLiteral("a"));
    c.S().SaveChanges();
    SyncNow(c);
    ASSERT_EQ(note->GetSyncOperation(), soNone);
    const QDateTime updated = note->GetUpdatedTime();
    const QString home = c.S().GetDefaultPrivateCategory()->GetRemoteID();

    struct TCase {
        const char* name;
        std::function<void()> there;
        std::function<void()> back;
    };
    const TCase cases[] = {
        {"title", [&] { note->SetName("plan B"); }, [&] { note->SetName("plan"); }},
        {"star", [&] { note->SetIsStarred(true); }, [&] { note->SetIsStarred(false); }},
        {"tags", [&] { note->SetTags(QStringLiteral("a,b")); }, [&] { note->SetTags(QStringLiteral("a")); }},
        {"category", [&] { note->Access().MoveTo(work); }, [&] { note->Access().MoveTo(c.S().GetDefaultPrivateCategory()); }},
        {"category and title, back in another order",
         [&] {
             note->SetName("x");
             note->Access().MoveTo(work);
         },
         [&] {
             note->Access().MoveTo(c.S().GetDefaultPrivateCategory());
             note->SetName("y");
             note->SetName("plan");
         }},
    };
    for (const TCase& k : cases) {
        SCOPED_TRACE(k.name);
        const int before = totalChanges(c.S());
        k.there();
        k.back();
        EXPECT_EQ(c.S().SaveChanges(), -1);
        EXPECT_EQ(totalChanges(c.S()), before);
        EXPECT_EQ(note->GetEntityState(), TEntityState::esUnchanged);
        EXPECT_EQ(note->GetSyncOperation(), soNone);
        EXPECT_EQ(note->GetUpdatedTime(), updated);
    }
    EXPECT_EQ(c.S()._CreateNestedNoteStore()->FindNote(note->GetID())->GetName(), "plan");

    // Undone and real changes in one save: only the real one is written.
    const int before = totalChanges(c.S());
    note->SetIsStarred(true);
    note->SetIsStarred(false);
    note->Access().Rename("plan 2");
    c.S().SaveChanges();
    EXPECT_EQ(totalChanges(c.S()), before + 1);
    EXPECT_EQ(note->GetSyncOperation(), soUpdate);
    SyncNow(c);
    EXPECT_TRUE(c.agent->SyncStatistics().IsSuccessful);
    const QJsonObject sent = ServerNoteByTitle("plan 2");
    ASSERT_FALSE(sent.isEmpty());
    EXPECT_EQ(sent.value("categoryId").toString(), home);
    EXPECT_EQ(sent.value("importance").toInt(), 0);
    EXPECT_EQ(note->GetSyncOperation(), soNone);
}

// A title typed and taken back while a sync brings another device's title is
// no edit: the window, the row and the service end with the other device's,
// and an unsaved real edit beside it stays.
TEST_F(SyncScenarioTest, AValueSetBackDuringASyncTakesTheOtherDevicesChange)
{
    const QString id = service->AddNote(token, ServerNote("n", "<p>base</p>"));
    SyncClient& c = NewClient();
    SyncNow(c);
    const TNotePtr note = NoteByName(c, "n");
    ASSERT_TRUE(note);
    EditOnService(id, {{"title", "n from elsewhere"}});

    note->SetName("typo");
    note->SetName("n");
    note->SetIsStarred(true);
    SyncNow(c);
    EXPECT_EQ(note->GetName(), "n from elsewhere");
    EXPECT_TRUE(note->GetIsStarred()) << "the sync replaced an unsaved edit";
    c.S().SaveChanges();
    const TNotePtr row = c.S()._CreateNestedNoteStore()->FindNote(note->GetID());
    ASSERT_TRUE(row);
    EXPECT_EQ(row->GetName(), "n from elsewhere");
    EXPECT_TRUE(row->GetIsStarred());
    EXPECT_EQ(service->Note(token, id).value("title").toString(), "n from elsewhere");
}
