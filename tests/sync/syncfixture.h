#pragma once

// Sync scenarios: real account databases in temporary folders, the local
// note service, real agents with five workers. Waits are recorded, not slept.

#include "model/currentuser.h"
#include "model/notestore.h"
#include "model/settings.h"
#include "model/userstore.h"
#include "sync/agent.h"
#include "sync/httpsession.h"
#include "synctest.h"
#include "testenv.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QJsonArray>

#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace qxtest {

// One client: its own account folder, main note store and agent.
struct SyncClient {
    std::shared_ptr<qx::TUser> user;
    std::unique_ptr<qx::TNoteStore> store;
    std::unique_ptr<qx::TSyncAgent> agent;
    std::vector<qx::TSyncStatus> statuses;
    std::vector<qx::TSyncProgressEventArgs> progress;
    std::vector<qx::TAttachmentUploadInfo> uploads;

    qx::TNoteStore& S() { return *store; }
};

// The bytes an attachment holds here.
inline QByteArray AttachmentBytes(const qx::TAttachmentPtr& a)
{
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    a->Access().SaveDataToStream(&buffer);
    return data;
}

class SyncScenarioTest : public ServiceTest {
protected:
    void SetUp() override
    {
        ServiceTest::SetUp();
        qx::SystemSettings().DataPath = dir.path() + QLatin1Char('/');
    }
    void TearDown() override
    {
        clients.clear();
        qx::SetCurrentUser(nullptr);
        ServiceTest::TearDown();
    }

    // A client of the test account; its folder is named after localName.
    SyncClient& NewClient(const QString& localName = QStringLiteral("client"))
    {
        auto c = std::make_unique<SyncClient>();
        c->user = std::make_shared<qx::TUser>();
        c->user->SetUserID(localName);
        c->user->SetAuthToken(token);
        qx::SetCurrentUser(c->user);
        c->store = std::make_unique<qx::TNoteStore>();
        c->store->LoadUserData();
        c->agent = std::make_unique<qx::TSyncAgent>(c->store.get());
        c->agent->SetMinimumBusyMs(0);
        c->agent->SetRetryDelays({});
        c->agent->SetCollectorTimings(20, 0);
        qx::TSyncRetryPolicy policy;
        policy.Wait = [this](int ms, std::stop_token stop) {
            std::function<void(int, std::stop_token)> hook;
            {
                std::lock_guard l(waitLock);
                waits.push_back(ms);
                hook = onWait;
            }
            if (hook)
                hook(ms, stop);
        };
        c->agent->SetRetryPolicy(policy);
        SyncClient* raw = c.get();
        c->agent->OnSyncStatusChanged().Add([raw](qx::TSyncAgentBase* a) { raw->statuses.push_back(a->SyncStatus()); });
        c->agent->OnSyncProgress().Add(
            [raw](qx::TSyncAgentBase*, const qx::TSyncProgressEventArgs& args) { raw->progress.push_back(args); });
        c->agent->OnAttachmentUploaded().Add([raw](const qx::TAttachmentUploadInfo& i) { raw->uploads.push_back(i); });
        clients.push_back(std::move(c));
        return *clients.back();
    }

    // Runs the event loop until the condition holds (bounded for a broken run).
    template <typename F>
    static bool ProcessUntil(F condition)
    {
        // Sleeps in the event loop; the timer wakes it to look again.
        QTimer wake;
        wake.start(20);
        QElapsedTimer t;
        t.start();
        while (!condition() && t.elapsed() < 120000)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        return condition();
    }

    // One whole sync (with the passes it starts at once).
    void SyncNow(SyncClient& c)
    {
        c.statuses.clear();
        c.progress.clear();
        c.agent->Sync();
        ASSERT_TRUE(ProcessUntil([&] { return c.agent->IsIdle(); })) << "the sync did not end";
    }

    QJsonObject ServerNote(const QString& title, const QString& content, const QString& categoryId = QString())
    {
        QJsonObject n;
        n[QStringLiteral("title")] = title;
        n[QStringLiteral("content")] = content;
        n[QStringLiteral("categoryId")] = categoryId.isEmpty() ? service->DefaultCategoryId(token, QStringLiteral("private"))
                                                               : categoryId;
        return n;
    }

    // An attachment made here, as the window adds a file, saved with its note.
    qx::TAttachmentPtr AddLocalAttachment(SyncClient& c, const qx::TNotePtr& note, const QString& name,
                                          const QByteArray& bytes)
    {
        const qx::TAttachmentPtr att = c.S()._CreateAttachment();
        att->SetName(name);
        QByteArray data = bytes;
        QBuffer buffer(&data);
        buffer.open(QIODevice::ReadOnly);
        att->Access().LoadDataFromStream(&buffer);
        att->SetIsDataReady(true);
        note->Access().AddAttachment(att);
        c.S().SaveChanges();
        return att;
    }

    // Changes a note on the service as another device would.
    void EditOnService(const QString& id, const QJsonObject& changes)
    {
        QJsonObject note = service->Note(token, id);
        for (auto it = changes.begin(); it != changes.end(); ++it)
            note[it.key()] = it.value();
        qx::THttpSession session;
        session.AddHeader(qx::GetAuthorizationHeader());
        session.AddHeader(QStringLiteral("If-Match: \"version:%1\"").arg(note.value("version").toString()));
        session.PostJson(service->BaseUrl() + "/v1.2/note/" + id, note);
    }

    // The server's note with that title (empty object when none).
    QJsonObject ServerNoteByTitle(const QString& title) const
    {
        for (const QJsonObject& n : service->Notes(token)) {
            if (n.value(QStringLiteral("title")).toString() == title)
                return n;
        }
        return QJsonObject();
    }

    // The notes the client shows: every list note and the trash.
    static std::vector<qx::TNotePtr> LiveNotes(SyncClient& c)
    {
        std::vector<qx::TNotePtr> out = c.S().RecentNotes().GetNotes().ToVector();
        for (const qx::TNotePtr& n : c.S().Trash().GetNotes())
            out.push_back(n);
        return out;
    }

    // What the client holds of every attachment of its notes, by remote ID;
    // each must be downloaded.
    static std::map<QString, QByteArray> AttachmentBytesByRemoteID(SyncClient& c)
    {
        std::map<QString, QByteArray> here;
        for (const qx::TNotePtr& note : LiveNotes(c)) {
            for (const qx::TAttachmentPtr& a : note->Attachments().ToVector()) {
                EXPECT_TRUE(a->GetIsDataReady()) << a->GetName().toStdString();
                here[a->GetRemoteID()] = AttachmentBytes(a);
            }
        }
        return here;
    }

    static qx::TNotePtr NoteByName(SyncClient& c, const QString& name)
    {
        for (const qx::TNotePtr& n : LiveNotes(c)) {
            if (n->GetName() == name)
                return n;
        }
        return nullptr;
    }

    // Whether the note's row is still in the client's database.
    static bool IsSaved(SyncClient& c, std::int64_t noteID)
    {
        return c.S()._CreateNestedNoteStore()->FindNote(noteID) != nullptr;
    }

    // A new local private category, saved.
    static qx::TCategoryPtr NewLocalCategory(SyncClient& c, const QString& name)
    {
        const qx::TCategoryPtr category = c.S()._CreateCategory();
        category->SetName(name);
        c.S().PrivateCategories()->Access().AddCategory(category);
        c.S().SaveChanges();
        return category;
    }

    // A new local note in the private default category, saved.
    static qx::TNotePtr NewLocalNote(SyncClient& c, const QString& name, const QString& content)
    {
        const qx::TNotePtr note = c.S()._CreateNote();
        note->Access().SaveContent(content, false);
        note->SetName(name);
        note->Access().MoveTo(c.S().GetDefaultPrivateCategory());
        c.S().SaveChanges();
        c.agent->SyncNeeded();
        return note;
    }

    QList<LoggedRequest> RequestsMatching(const QString& method, const QString& prefix) const
    {
        QList<LoggedRequest> out;
        for (const LoggedRequest& r : service->Requests()) {
            if (r.Method == method && r.Path.startsWith(prefix))
                out.append(r);
        }
        return out;
    }

    std::vector<int> Waits()
    {
        std::lock_guard l(waitLock);
        return waits;
    }

    TempDir dir;
    std::vector<std::unique_ptr<SyncClient>> clients;
    std::mutex waitLock;
    std::vector<int> waits;
    // Runs on the worker inside each retry wait.
    std::function<void(int, std::stop_token)> onWait;
};

} // namespace qxtest
