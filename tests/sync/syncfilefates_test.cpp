// Files the service no longer has, and files whose upload a quit of the
// client left without an answer.

#include "syncfixture.h"

#include "model/currentuser.h"
#include "model/settings.h"
#include "sync/httpsession.h"

#include <QBuffer>
#include <QJsonArray>

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

using namespace qx;
using namespace qxtest;

namespace {

const QString kAttachment = QStringLiteral("/v1.2/note-attachment");
const QString kNote = QStringLiteral("/v1.2/note");

// What the syncing child needs, one value a line: the data folder, the
// service's address, the token and the client's folder name.
const char* const kChildEnv = "QX_SYNC_KILLED_CHILD";

// Starts this test program as a child that opens the client's account and
// syncs it until it is killed.
pid_t startSyncingChild(const QString& dataPath, const QString& baseUrl, const QString& token, const QString& client)
{
    const QByteArray self = QFile::encodeName(QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget());
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const QByteArray spec = QStringList{dataPath, baseUrl, token, client}.join(QLatin1Char('\n')).toUtf8();
    setenv(kChildEnv, spec.constData(), 1);
    char filter[] = "--gtest_filter=SyncKilledChild.*";
    char* argv[] = {const_cast<char*>(self.constData()), filter, nullptr};
    pid_t child = -1;
    const int spawned = posix_spawn(&child, self.constData(), &actions, nullptr, argv, environ);
    unsetenv(kChildEnv);
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0 ? child : -1;
}

// Deletes an attachment on the service as another device would.
void serverDeleteAttachment(LocalNoteService& service, const QString& token, const QString& id)
{
    THttpSession del;
    del.AddHeader(GetAuthorizationHeader());
    del.AddHeader(QStringLiteral("If-Match: \"version:%1\"")
                      .arg(service.AttachmentInfo(token, id).value("version").toString()));
    del.Delete(service.BaseUrl() + kAttachment + QLatin1Char('/') + id);
}

// Saves new bytes for an attachment, as the watcher of an opened file does.
void editAttachment(SyncClient& c, const TAttachmentPtr& att, const QByteArray& bytes)
{
    QByteArray data = bytes;
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    att->Access().LoadDataFromStream(&buffer);
    att->SetIsDataChanged(true);
    att->Modified();
    if (const TNotePtr note = att->GetNote())
        note->Modified();
    c.S().SaveChanges();
    c.agent->SyncNeeded();
}

} // namespace

// Another device removed a file from the service that was edited here: as a
// note edited here and gone there, it goes up again as a new file with what
// was saved here, and the passes end clean instead of failing on it.
TEST_F(SyncScenarioTest, AFileTheServiceDroppedButEditedHereGoesUpAgain)
{
    struct Case {
        const char* name;
        bool noteEditedToo;
    };
    const Case cases[] = {{"only the file edited", false}, {"the note edited as well", true}};
    int round = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const QString noteId = service->AddNote(token, ServerNote(QStringLiteral("files %1").arg(++round), "<p>files</p>"));
        const QString gone = service->AddAttachment(token, noteId, "gone.txt", "as it came");
        const QString kept = service->AddAttachment(token, noteId, "kept.txt", "kept");
        SyncClient& c = NewClient(QStringLiteral("client%1").arg(round));
        SyncNow(c);
        const TNotePtr note = NoteByName(c, QStringLiteral("files %1").arg(round));
        ASSERT_TRUE(note);
        const TAttachmentPtr att = note->Access().FindAttachmentByRemoteID(gone);
        ASSERT_TRUE(att);

        serverDeleteAttachment(*service, token, gone);
        editAttachment(c, att, "edited here");
        if (k.noteEditedToo) {
            note->Access().SaveContent(QStringLiteral("<p>edited here too</p>"), false);
            note->Modified();
            c.S().SaveChanges();
        }
        SyncNow(c);
        EXPECT_TRUE(c.agent->SyncStatistics().IsSuccessful) << c.agent->SyncStatistics().ErrorMessage.toStdString();
        EXPECT_FALSE(c.agent->RetryNeeded());

        ASSERT_TRUE(att->HasRemoteID());
        EXPECT_NE(att->GetRemoteID(), gone);
        EXPECT_EQ(att->GetSyncOperation(), soNone);
        EXPECT_EQ(AttachmentBytes(att), "edited here");
        EXPECT_EQ(service->AttachmentData(token, att->GetRemoteID()), "edited here");
        const QJsonArray onService = service->Note(token, note->GetRemoteID()).value("attachments").toArray();
        EXPECT_EQ(onService.size(), 2);
        EXPECT_EQ(note->Attachments().Count(), 2);
        EXPECT_TRUE(note->Access().FindAttachmentByRemoteID(kept));
        EXPECT_EQ(note->GetSyncOperation(), soNone);

        // The next pass has nothing left to do.
        service->ClearRequests();
        SyncNow(c);
        EXPECT_TRUE(c.agent->SyncStatistics().IsSuccessful);
        EXPECT_TRUE(RequestsMatching("POST", kAttachment).isEmpty());
    }
}

// The syncing child. Runs only when a test of this file starts this program
// with the account in its environment.
TEST(SyncKilledChild, SyncsUntilKilled)
{
    const QStringList spec = QString::fromUtf8(qgetenv(kChildEnv)).split(QLatin1Char('\n'));
    if (spec.size() != 4)
        GTEST_SKIP() << "runs only as the child of a test that kills it";
    qx::SetSyncBaseUrl(spec[1]);
    qx::SetFileServiceUrlPrefix(spec[1] + QStringLiteral("/files"));
    qx::InitializeSyncUrls();
    qx::TProxySettings none;
    none.ProxyKind = qx::TProxyKind::proxyKindNone;
    qx::SetCurrentProxySettings(none);
    qx::SetCurrentAuthToken(spec[2]);
    qx::SetClientUserAgent(QStringLiteral("QxNoteTest/5.0"));
    qx::SystemSettings().DataPath = spec[0];
    const auto user = std::make_shared<qx::TUser>();
    user->SetUserID(spec[3]);
    user->SetAuthToken(spec[2]);
    qx::SetCurrentUser(user);
    qx::TNoteStore store;
    store.LoadUserData();
    qx::TSyncAgent agent(&store);
    agent.SetMinimumBusyMs(0);
    agent.SyncNeeded();
    agent.Sync();
    // The parent kills the child while the sync waits for the service; the
    // limit only guards against a parent that never does.
    qxtest::waitFor([] { return false; }, 120000);
    _exit(2);
}

// The client ends while new pictures or their new note go up, and the
// service stores the one on its way only after that: the client was stopped
// (a quit) or killed before it could record anything (a quit cut short by
// the exit watchdog, a crash). After the next start the note and every
// picture are on the service and here exactly once, and the note shows each
// picture by its service address.
TEST_F(SyncScenarioTest, PicturesOnTheirWayUpWhenTheClientEndsAreNeverDoubled)
{
    struct Case {
        const char* name;
        bool newNote; // the note itself goes up in the same pass
        bool killed; // else the sync is stopped and the account closed
        bool noteHeld = false; // the note's creation is on its way, else a picture
    };
    const Case cases[] = {
        {"pictures of a note on the service, client stopped", false, false},
        {"pictures of a new note, client stopped", true, false},
        {"pictures of a note on the service, client killed", false, true},
        {"pictures of a new note, client killed", true, true},
        {"a new note with pictures, client killed while the note goes up", true, true, true},
    };
    int round = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const QString client = QStringLiteral("ending%1").arg(++round);
        const QString title = QStringLiteral("pictures %1").arg(round);
        SyncClient* c = &NewClient(client);
        SyncNow(*c);
        TNotePtr note = NewLocalNote(*c, title, "<p>text</p>");
        if (!k.newNote) {
            SyncNow(*c);
            ASSERT_TRUE(note->HasRemoteID());
        }
        const std::map<QString, QByteArray> pictures{{"one.png", QByteArray("first picture")},
                                                     {"two.png", QByteArray("second picture, longer")}};
        QString html = "<p>text</p>";
        for (const auto& [name, bytes] : pictures) {
            const TAttachmentPtr a = AddLocalAttachment(*c, note, name, bytes);
            a->SetAttachmentType(Embedded);
            html += QStringLiteral("<img src=\"%1%2\">").arg(LocalAttachmentUrlPrefix, name);
        }
        note->Access().SaveContent(html, false);
        note->SetHasLocalUrl(true);
        note->Modified();
        c->S().SaveChanges();
        const std::int64_t noteID = note->GetID();
        note.reset();

        FaultRule hold{"POST", k.noteHeld ? kNote : kAttachment, 0, 1};
        hold.Hold = true;
        service->AddFault(hold);
        if (k.killed) {
            c->agent.reset();
            c->store.reset();
            const pid_t child = startSyncingChild(qx::SystemSettings().DataPath, service->BaseUrl(), token, client);
            ASSERT_GT(child, 0);
            ASSERT_TRUE(service->WaitForHeldRequests(round));
            ::kill(child, SIGKILL);
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        } else {
            c->agent->SyncNeeded();
            c->agent->Sync();
            ASSERT_TRUE(service->WaitForHeldRequests(round));
            c->agent.reset();
            c->store.reset();
        }
        // Only now does the service store what it holds.
        service->ReleaseHeld();
        service->ClearFaults();
        // The note, or the note and one picture.
        const auto stored = [&] {
            int items = 0;
            for (const QJsonObject& n : service->Notes(token)) {
                if (n.value("title").toString() == title)
                    items += 1 + n.value("attachments").toArray().size();
            }
            return items;
        };
        ASSERT_TRUE(ProcessUntil([&] { return stored() == (k.noteHeld ? 1 : 2); }));

        c = &NewClient(client);
        note = c->S().FindNote(noteID);
        ASSERT_TRUE(note);
        SyncNow(*c);
        SyncNow(*c);
        EXPECT_TRUE(c->agent->SyncStatistics().IsSuccessful) << c->agent->SyncStatistics().ErrorMessage.toStdString();

        int copies = 0;
        QJsonObject remote;
        for (const QJsonObject& n : service->Notes(token)) {
            if (n.value("title").toString().startsWith(title)) {
                ++copies;
                remote = n;
            }
        }
        ASSERT_EQ(copies, 1) << "the note reached the service more than once";
        std::map<QString, QByteArray> onService;
        int filesOnService = 0;
        for (const QJsonValue& v : remote.value("attachments").toArray()) {
            const QJsonObject a = v.toObject();
            onService[a.value("filename").toString()] = service->AttachmentData(token, a.value("id").toString());
            ++filesOnService;
        }
        EXPECT_EQ(filesOnService, 2) << "a picture reached the service more than once";
        EXPECT_EQ(onService, pictures);
        std::map<QString, QByteArray> here;
        for (const TAttachmentPtr& a : note->Attachments().ToVector()) {
            EXPECT_EQ(a->GetSyncOperation(), soNone) << a->GetName().toStdString();
            here[a->GetName()] = AttachmentBytes(a);
        }
        EXPECT_EQ(note->Attachments().Count(), 2) << "a picture came down a second time";
        EXPECT_EQ(here, pictures);
        EXPECT_FALSE(note->GetContent().contains(LocalAttachmentUrlPrefix)) << note->GetContent().toStdString();
        EXPECT_FALSE(note->GetHasLocalUrl());
        EXPECT_EQ(note->GetSyncOperation(), soNone);
        EXPECT_EQ(remote.value("content").toString(), note->GetContent());
    }
}

// A file renamed or saved anew on one device reaches the other: the note's
// update brings the service's newer version of its file, which replaces the
// name and, when the bytes changed, the data kept here.
TEST_F(SyncScenarioTest, AFileChangedOnAnotherDeviceIsChangedHereToo)
{
    const struct {
        const char* name;
        const char* newName;
        const char* newBytes;
    } cases[] = {
        {"renamed", "新 名字.txt", nullptr},
        {"saved anew", nullptr, "saved anew there"},
        {"both", "both.txt", "both there"},
    };
    int round = 0;
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        ++round;
        const QString title = QStringLiteral("changed file %1").arg(round);
        const QString noteId = service->AddNote(token, ServerNote(title, "<p>files</p>"));
        const QString fileId = service->AddAttachment(token, noteId, "file.txt", "as it came");
        SyncClient& there = NewClient(QStringLiteral("there%1").arg(round));
        SyncClient& here = NewClient(QStringLiteral("here%1").arg(round));
        SyncNow(there);
        SyncNow(here);
        const TNotePtr noteHere = NoteByName(here, title);
        ASSERT_TRUE(noteHere);
        const TAttachmentPtr fileHere = noteHere->Access().FindAttachmentByRemoteID(fileId);
        ASSERT_TRUE(fileHere);
        ASSERT_EQ(AttachmentBytes(fileHere), "as it came");

        const TNotePtr noteThere = NoteByName(there, title);
        ASSERT_TRUE(noteThere);
        const TAttachmentPtr fileThere = noteThere->Access().FindAttachmentByRemoteID(fileId);
        ASSERT_TRUE(fileThere);
        if (k.newName) {
            fileThere->SetName(QString::fromUtf8(k.newName));
            fileThere->Modified();
            noteThere->Modified();
            there.S().SaveChanges();
        }
        if (k.newBytes)
            editAttachment(there, fileThere, k.newBytes);
        SyncNow(there);
        ASSERT_TRUE(there.agent->SyncStatistics().IsSuccessful);

        SyncNow(here);
        EXPECT_TRUE(here.agent->SyncStatistics().IsSuccessful) << here.agent->SyncStatistics().ErrorMessage.toStdString();
        EXPECT_EQ(fileHere->GetFileName(), QString::fromUtf8(k.newName ? k.newName : "file.txt"));
        EXPECT_EQ(AttachmentBytes(fileHere), QByteArray(k.newBytes ? k.newBytes : "as it came"));
        EXPECT_EQ(fileHere->GetSyncOperation(), soNone);
        EXPECT_TRUE(fileHere->GetIsDataReady());
        EXPECT_EQ(noteHere->Attachments().Count(), 1);
        EXPECT_EQ(service->AttachmentData(token, fileId), QByteArray(k.newBytes ? k.newBytes : "as it came"));
        EXPECT_EQ(service->Note(token, noteId).value("attachments").toArray().size(), 1);
    }
}

// A client is killed while several new notes go up, and the service stores
// them (or drops them) only after the client has started again and looked
// at its list. A note is sent again only once a list read after its request
// can no longer arrive lacks it: no note is ever there twice, and every note
// gets there.
TEST_F(SyncScenarioTest, NotesOnTheirWayUpWhenTheClientIsKilledAreNotSentAgainTooEarly)
{
    struct Case {
        const char* name;
        bool land; // the service stores the requests on their way in the end
    };
    const Case cases[] = {{"they land after the look", true}, {"they never land", false}};
    int round = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        StartFreshService();
        const QString client = QStringLiteral("killed%1").arg(++round);
        SyncClient* c = &NewClient(client);
        SyncNow(*c);
        QStringList titles;
        for (int i = 0; i < 3; ++i) {
            titles << QStringLiteral("on its way %1").arg(i);
            NewLocalNote(*c, titles.last(), QStringLiteral("<p>on its way %1</p>").arg(i));
        }
        c->agent.reset();
        c->store.reset();
        FaultRule hold{"POST", kNote, 0, 3};
        hold.WholePath = true;
        hold.Hold = true;
        hold.Drop = !k.land;
        service->AddFault(hold);
        const pid_t child = startSyncingChild(qx::SystemSettings().DataPath, service->BaseUrl(), token, client);
        ASSERT_GT(child, 0);
        ASSERT_TRUE(service->WaitForHeldRequests(3));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);

        // Started again while the service still holds the requests.
        c = &NewClient(client);
        c->agent->SetRetryDelays({600000});
        SyncNow(*c);
        EXPECT_TRUE(service->Notes(token).isEmpty()) << "a note went out again while its request could still land";

        service->ClearRequests();
        service->ReleaseHeld();
        ASSERT_TRUE(ProcessUntil([&] { return RequestsMatching("POST", kNote).size() >= 3; }));
        if (!k.land) {
            // Long enough after: the requests can no longer arrive.
            const std::int64_t later = c->agent->Doubts().Now() + TSyncDoubts::InFlightLimitMs() + 1;
            c->agent->Doubts().SetClock([later] { return later; });
        }
        SyncNow(*c);
        SyncNow(*c);
        EXPECT_TRUE(c->agent->SyncStatistics().IsSuccessful) << c->agent->SyncStatistics().ErrorMessage.toStdString();
        for (const QString& title : titles) {
            int copies = 0;
            for (const QJsonObject& n : service->Notes(token))
                copies += n.value("title").toString() == title ? 1 : 0;
            EXPECT_EQ(copies, 1) << title.toStdString() << " reached the service that often";
        }
        std::vector<TNotePtr> here = c->S().RecentNotes().GetNotes().ToVector();
        EXPECT_EQ(here.size(), 3u);
        for (const TNotePtr& n : here) {
            EXPECT_EQ(n->GetSyncOperation(), soNone) << n->GetName().toStdString();
            EXPECT_EQ(service->Note(token, n->GetRemoteID()).value("title").toString(), n->GetName());
        }
    }
}
