#pragma once

// The user session against the real pieces: an encrypted System.db and
// account databases in a temporary folder, the local note service as the
// note service and its sign-in endpoint, the real finder program.

#include "core/findprotocol.h"
#include "model/currentuser.h"
#include "model/searchengine.h"
#include "model/settings.h"
#include "model/userstore.h"
#include "notesvc.h"
#include "platform/messagewindow.h"
#include "platform/shell.h"
#include "session/loginthread.h"
#include "session/usersession.h"
#include "sync/clientstrings.h"
#include "sync/proxy.h"
#include "sync/urls.h"
#include "testenv.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonObject>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace qxtest {

// The windows and controllers of the program, as the session sees them.
class RecordingHost : public qx::ISessionHost {
public:
    qx::TLoginResult ExecuteLoginForm() override
    {
        ++loginForms;
        return login ? login() : qx::TLoginResult();
    }
    qx::TUnlockExit ExecuteUnlockForm(qx::TNoteStore& store) override
    {
        ++unlockForms;
        return unlock ? unlock(store) : qx::TUnlockExit::exitCancel;
    }
    void InitializeSyncManager(qx::TSyncAgentBase* agent) override { agents.push_back(agent); }
    void InitializeData() override { ++dataLoads; }
    void ChangeUser() override { ++changeUser; }

    std::function<qx::TLoginResult()> login;
    std::function<qx::TUnlockExit(qx::TNoteStore&)> unlock;
    int loginForms = 0;
    int unlockForms = 0;
    int dataLoads = 0;
    int changeUser = 0;
    std::vector<qx::TSyncAgentBase*> agents;
};

class SessionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        service = std::make_unique<LocalNoteService>(LocalNoteService::ForTests());
        qx::SetSyncBaseUrl(service->BaseUrl());
        qx::SetFileServiceUrlPrefix(service->BaseUrl() + QStringLiteral("/files"));
        qx::InitializeSyncUrls();
        qx::TProxySettings none;
        none.ProxyKind = qx::TProxyKind::proxyKindNone;
        qx::SetCurrentProxySettings(none);
        qx::SetClientUserAgent(QStringLiteral("QxNoteTest/5.0"));
        qx::TNoteSearchEngine::SetFinderProgram(QStringLiteral(QX_FINDER_PROGRAM));
        qx::platform::SetDesktopOpener([this](const QString& url) {
            opened << url;
            return true;
        });
        // The finder lives as long as the client's main window.
        mainWindow = qx::platform::TMessageWindow::create(qx::kMainWindowClass);
        ASSERT_TRUE(mainWindow);
        // The search engine hears the window's messages on its own.
        mainWindow->setWindowProc([](const qx::platform::TWindowMessage&) -> qint64 { return 0; });
        openUserStore();
        qx::SystemSettings().DataPath = dir.path() + QStringLiteral("/data/");
        newSession();
    }

    void TearDown() override
    {
        session.reset();
        qx::SetCurrentUserSession(nullptr);
        qx::GetNoteSearchEngine()->FreeFinder();
        qx::FreeNoteSearchEngine();
        qx::SetCurrentUser(nullptr);
        qx::SetCurrentAuthToken(QString());
        qx::platform::SetDesktopOpener({});
        userStore.reset();
        service.reset();
        mainWindow.reset();
    }

    void openUserStore()
    {
        userStore = std::make_unique<qx::TUserStore>(dir.file(QStringLiteral("System.db")), QByteArray("test-key"));
        qx::SystemSettings().Load();
    }

    void newSession()
    {
        session.reset();
        session = std::make_unique<qx::TUserSession>(userStore.get());
        session->SetHost(&host);
        qx::SetCurrentUserSession(session.get());
    }

    // An account of the service that the user store remembers as signed in.
    qx::TUserPtr rememberAccount(const ServiceAccount& account)
    {
        qx::TAccountInfo info;
        info.UserID = account.UserID;
        info.NickName = account.NickName;
        info.UserName = account.UserID + QStringLiteral("@example");
        const qx::TUserPtr user = userStore->GetUser(info, account.Token);
        userStore->RememberLastUser(user);
        userStore->SaveChanges();
        return user;
    }

    // A sign-in through the HTTP endpoint of the service, run on its thread.
    std::unique_ptr<qx::TLoginThread> signIn(const QString& userName, const QString& password,
                                             qx::ISignInClientPtr client = nullptr)
    {
        auto t = std::make_unique<qx::TLoginThread>(client ? client : std::make_shared<qx::THttpSignInClient>(), userName,
                                                    password);
        t->Start(QCoreApplication::instance());
        return t;
    }
    static bool finish(qx::TLoginThread& t)
    {
        return waitFor([&] { return t.IsFinished(); });
    }

    // Open descriptors of this process that lead into the folder.
    static QStringList openFilesBelow(const QString& folder)
    {
        QStringList out;
        const QString canonical = QFileInfo(folder).canonicalFilePath();
        for (const QFileInfo& fd : QDir(QStringLiteral("/proc/self/fd")).entryInfoList(QDir::Files | QDir::System)) {
            const QString target = fd.symLinkTarget();
            if (!canonical.isEmpty() && target.startsWith(canonical))
                out << target;
        }
        return out;
    }

    static bool finderRunning() { return qx::platform::FindWindow(qx::kFinderWindowClass); }

    TempDir dir;
    std::unique_ptr<qx::platform::TMessageWindow> mainWindow;
    std::unique_ptr<LocalNoteService> service;
    std::unique_ptr<qx::TUserStore> userStore;
    std::unique_ptr<qx::TUserSession> session;
    RecordingHost host;
    QStringList opened;
};

} // namespace qxtest
