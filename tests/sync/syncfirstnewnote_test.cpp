// A note the user makes and types into while an account's first sync is
// still bringing the account down. Nobody else ever had that note: it must
// reach the service once, with the last text typed, and never come back as
// a conflict copy.

#include "syncfixture.h"

#include <QJsonArray>
#include <QMetaObject>
#include <QThread>

#include <atomic>

using namespace qx;
using namespace qxtest;

namespace {

const QString kNote = QStringLiteral("/v1.2/note");
const QString kNoteList = QStringLiteral("/v1.2/notes/");
constexpr int kServiceNotes = 60;

enum class Moment {
    WhileDownloading,  // made and typed into while the service's notes are stored here
    CreationInFlight,  // typed into while its creation waits at the service
    CreationAnswered,  // typed into between the creation's answer and its store
    CreationAnswerLost, // typed into while its creation is stored but its answer gets lost
    UpdateAnsweredUnsaved, // typed into, not saved yet, when the answer to the sending of its last typing comes
};

struct MomentCase {
    const char* label;
    Moment moment;
    bool withFile = false; // the note holds a file, which goes up after it
};

void PrintTo(const MomentCase& c, std::ostream* os)
{
    *os << c.label;
}

class SyncFirstNewNoteTest : public SyncScenarioTest, public ::testing::WithParamInterface<MomentCase> {
protected:
    // Runs `userWork` once on the main thread, right before the sync's store
    // writes a save that `wanted` picks.
    void OnceBeforeSave(SyncClient& c, std::function<bool(const TSyncAgent::TSavedItems&)> wanted,
                        std::function<void()> userWork)
    {
        c.agent->SetBeforeSaveHook([this, wanted, userWork](const TSyncAgent::TSavedItems& items) {
            if (!wanted(items) || fired.exchange(true))
                return;
            if (QThread::currentThread() == QCoreApplication::instance()->thread())
                userWork();
            else
                QMetaObject::invokeMethod(QCoreApplication::instance(), userWork, Qt::BlockingQueuedConnection);
        });
    }

    // What the editor does with typed text: the body, the title taken from
    // it, the note marked and saved.
    static void Type(SyncClient& c, const TNotePtr& note, const QString& html)
    {
        note->Access().SaveContent(html, true);
        note->Modified();
        c.S().SaveChanges();
    }

    std::atomic<bool> fired{false};
};

} // namespace

TEST_P(SyncFirstNewNoteTest, ANoteMadeDuringTheFirstSyncIsSentOnceAndNeverCopied)
{
    const Moment moment = GetParam().moment;
    const bool withFile = GetParam().withFile;
    for (int i = 0; i < kServiceNotes; ++i)
        service->AddNote(token, ServerNote(QStringLiteral("there %1").arg(i), QStringLiteral("<p>body %1</p>").arg(i)));
    SyncClient& c = NewClient();

    const QString first = QStringLiteral("<p>second</p>");
    const QString last = QStringLiteral("<p>second note beta</p>");
    TNotePtr note;
    const auto makeAndType = [&] {
        note = NewLocalNote(c, QStringLiteral("无标题"), QString());
        if (withFile)
            AddLocalAttachment(c, note, QStringLiteral("f.txt"), "bytes");
        Type(c, note, first);
    };

    switch (moment) {
    case Moment::WhileDownloading: {
        // The first read of the service's notes waits at the service: the
        // user makes the note meanwhile, and types into it again when the
        // pass after sends it.
        FaultRule hold{"GET", kNoteList, 0, 1};
        hold.Hold = true;
        service->AddFault(hold);
        c.agent->Sync();
        ASSERT_TRUE(service->WaitForHeldRequests(1));
        makeAndType();
        OnceBeforeSave(c,
                       [&](const TSyncAgent::TSavedItems& items) {
                           return std::find(items.Notes.cbegin(), items.Notes.cend(), note->GetID()) != items.Notes.cend();
                       },
                       [&] { Type(c, note, last); });
        service->ReleaseHeld();
        ASSERT_TRUE(ProcessUntil([&] { return c.agent->IsIdle(); }));
        ASSERT_TRUE(fired) << "the sync never sent the new note";
        break;
    }
    case Moment::CreationInFlight:
    case Moment::CreationAnswerLost: {
        makeAndType();
        FaultRule hold{"POST", kNote, 0, 1};
        hold.Hold = true;
        hold.StoredThenDrop = moment == Moment::CreationAnswerLost;
        service->AddFault(hold);
        c.agent->Sync();
        ASSERT_TRUE(service->WaitForHeldRequests(1));
        Type(c, note, last);
        service->ReleaseHeld();
        ASSERT_TRUE(ProcessUntil([&] { return c.agent->IsIdle(); }));
        break;
    }
    case Moment::UpdateAnsweredUnsaved:
        makeAndType();
        SyncNow(c);
        ASSERT_TRUE(note->HasRemoteID());
        Type(c, note, QStringLiteral("<p>second note</p>"));
        c.agent->SyncNeeded();
        OnceBeforeSave(c,
                       [&](const TSyncAgent::TSavedItems& items) {
                           return std::find(items.Notes.cbegin(), items.Notes.cend(), note->GetID()) != items.Notes.cend();
                       },
                       [&] {
                           note->Access().SaveContent(last, true);
                           note->Modified();
                       });
        SyncNow(c);
        ASSERT_TRUE(fired) << "the sync never sent the typing";
        c.S().SaveChanges();
        break;
    case Moment::CreationAnswered:
        makeAndType();
        OnceBeforeSave(c,
                       [&](const TSyncAgent::TSavedItems& items) {
                           return std::find(items.Notes.cbegin(), items.Notes.cend(), note->GetID()) != items.Notes.cend();
                       },
                       [&] { Type(c, note, last); });
        SyncNow(c);
        ASSERT_TRUE(fired) << "the sync never sent the new note";
        break;
    }
    c.agent->SetBeforeSaveHook({});
    SyncNow(c);
    SyncNow(c);
    EXPECT_TRUE(c.agent->SyncStatistics().IsSuccessful) << c.agent->SyncStatistics().ErrorMessage.toStdString();

    QStringList mineThere;
    int there = 0;
    for (const QJsonObject& n : service->Notes(token)) {
        if (n.value("deleted").toBool())
            continue;
        ++there;
        const QString title = n.value("title").toString();
        EXPECT_FALSE(title.contains(QStringLiteral("副本"))) << "a copy reached the service: " << title.toStdString();
        if (!title.startsWith(QStringLiteral("there ")))
            mineThere << n.value("content").toString();
    }
    EXPECT_EQ(there, kServiceNotes + 1);
    EXPECT_EQ(mineThere, QStringList{last}) << "the new note on the service: " << mineThere.join(" | ").toStdString();

    int here = 0;
    for (const TNotePtr& n : LiveNotes(c)) {
        ++here;
        EXPECT_FALSE(n->GetName().contains(QStringLiteral("副本"))) << "a copy here: " << n->GetName().toStdString();
    }
    EXPECT_EQ(here, kServiceNotes + 1);
    EXPECT_EQ(note->GetContent(), last);
    EXPECT_EQ(note->GetSyncOperation(), soNone);
    const std::unique_ptr<TNoteStore> saved = c.S()._CreateNestedNoteStore();
    const TNotePtr row = saved->FindNote(note->GetID());
    ASSERT_TRUE(row);
    EXPECT_EQ(row->GetContent(), last);
    EXPECT_EQ(row->GetSyncOperation(), soNone);
    EXPECT_EQ(row->GetRemoteID(), note->GetRemoteID());
    if (withFile) {
        const QJsonArray files = service->Note(token, note->GetRemoteID()).value("attachments").toArray();
        EXPECT_EQ(files.size(), 1) << "the note's file on the service";
    }
}

INSTANTIATE_TEST_SUITE_P(Moments, SyncFirstNewNoteTest,
                         ::testing::Values(MomentCase{"WhileDownloading", Moment::WhileDownloading},
                                           MomentCase{"CreationInFlight", Moment::CreationInFlight},
                                           MomentCase{"CreationAnswered", Moment::CreationAnswered},
                                           MomentCase{"CreationAnswerLost", Moment::CreationAnswerLost},
                                           MomentCase{"UpdateAnsweredUnsaved", Moment::UpdateAnsweredUnsaved},
                                           MomentCase{"WhileDownloadingWithFile", Moment::WhileDownloading, true},
                                           MomentCase{"CreationInFlightWithFile", Moment::CreationInFlight, true},
                                           MomentCase{"CreationAnsweredWithFile", Moment::CreationAnswered, true},
                                           MomentCase{"CreationAnswerLostWithFile", Moment::CreationAnswerLost, true}),
                         [](const auto& info) { return std::string(info.param.label); });
