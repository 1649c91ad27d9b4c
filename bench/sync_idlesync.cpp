// A sync with nothing to do: an account of 10,000 notes in step with the
// local note service, synced again and again. Timed from the press of the
// sync until the pass has done its work (the data is in step and the
// pipeline has stopped), beside the requests the pass sends, against the
// same metadata read sent alone through the client's own REST calls (the
// least an idle sync must do). The two run interleaved after an untimed
// round of each. The sync's busy state is kept on screen for a least time
// so that a quick sync is seen at all; that showing is not the sync's work
// and is left out here.
#include "model/currentuser.h"
#include "model/notestore.h"
#include "model/settings.h"
#include "notesvc.h"
#include "ratio_reporter.h"
#include "sync/agent.h"
#include "sync/apis.h"
#include "sync/clientstrings.h"
#include "sync/proxy.h"
#include "sync/urls.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <memory>

namespace {

constexpr int kNotes = 10000;

qxtest::LocalNoteService* g_service = nullptr;
QString g_token;
qx::TNoteStore* g_store = nullptr;
qx::TSyncAgent* g_agent = nullptr;

void fillService()
{
    const QString category = g_service->DefaultCategoryId(g_token, QStringLiteral("private"));
    for (int i = 0; i < kNotes; ++i) {
        QJsonObject n;
        n[QStringLiteral("title")] = QStringLiteral("note %1").arg(i);
        n[QStringLiteral("content")] = QStringLiteral("<p>body %1 笔记</p>").arg(i);
        n[QStringLiteral("categoryId")] = category;
        g_service->AddNote(g_token, n);
    }
}

// Runs one sync until the agent is idle again.
struct IdleRun {
    double WorkSeconds = 0;
    int Requests = 0;
    bool Ok = false;
};

IdleRun syncOnce()
{
    IdleRun run;
    g_service->ClearRequests();
    const auto start = std::chrono::steady_clock::now();
    g_agent->Sync();
    while (!g_agent->IsIdle())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    run.WorkSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.Requests = int(g_service->Requests().size());
    const qx::TSyncStatistics& s = g_agent->SyncStatistics();
    run.Ok = s.IsSuccessful;
    return run;
}

// The metadata read alone, as the client's REST call sends it.
IdleRun metadataOnce()
{
    IdleRun run;
    g_service->ClearRequests();
    const auto start = std::chrono::steady_clock::now();
    const qx::TRemoteMetadata metadata = qx::TSyncApis().GetRemoteMetadata();
    run.WorkSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.Requests = int(g_service->Requests().size());
    run.Ok = metadata.Notes.size() == kNotes;
    return run;
}

void report(benchmark::State& state, const IdleRun& run)
{
    state.SetIterationTime(run.WorkSeconds);
    state.counters["requests"] = run.Requests;
    if (!run.Ok)
        state.SkipWithError("the run did not end in step with the service");
}

void BM_IdleSync(benchmark::State& state)
{
    for (auto _ : state) {
        const IdleRun run = syncOnce();
        std::printf("idle sync: %d requests, %.1f ms\n", run.Requests, run.WorkSeconds * 1000);
        report(state, run);
    }
}

void BM_MetadataRead(benchmark::State& state)
{
    for (auto _ : state) {
        const IdleRun run = metadataOnce();
        report(state, run);
    }
}

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir home;
    for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"})
        qputenv(name, home.path().toUtf8() + "/" + name);
    QCoreApplication app(argc, argv);
    qx::SystemSettings().DataPath = home.path() + QStringLiteral("/data/");

    qxtest::LocalNoteService service(qxtest::LocalNoteService::ForTests());
    g_service = &service;
    g_token = qxtest::LocalNoteService::DefaultAccount().Token;
    fillService();

    const QString baseUrl = service.BaseUrl();
    qx::SetSyncBaseUrl(baseUrl);
    qx::SetFileServiceUrlPrefix(baseUrl + QStringLiteral("/files"));
    qx::InitializeSyncUrls();
    qx::TProxySettings none;
    none.ProxyKind = qx::TProxyKind::proxyKindNone;
    qx::SetCurrentProxySettings(none);
    qx::SetCurrentAuthToken(g_token);
    qx::SetClientUserAgent(QStringLiteral("QxNoteBench/5.0"));

    auto user = std::make_shared<qx::TUser>();
    user->SetUserID(QStringLiteral("idle"));
    qx::SetCurrentUser(user);
    auto store = std::make_unique<qx::TNoteStore>();
    store->LoadUserData();
    g_store = store.get();
    auto agent = std::make_unique<qx::TSyncAgent>(store.get());
    agent->SetMinimumBusyMs(0);
    g_agent = agent.get();

    // The first sync brings the account; the next ones have nothing to do.
    const IdleRun first = syncOnce();
    std::printf("first sync: %.1f s, %d requests\n", first.WorkSeconds, first.Requests);
    if (!first.Ok || store->Context().GetLocalMetadata().Notes.size() != std::size_t(kNotes)) {
        std::printf("the first sync did not bring the account\n");
        return 1;
    }
    // Untimed rounds of each side.
    const IdleRun warm = syncOnce();
    const IdleRun warmRead = metadataOnce();
    std::printf("untimed: idle sync %.1f ms (%d requests), metadata read %.1f ms (%d requests)\n",
                warm.WorkSeconds * 1000, warm.Requests, warmRead.WorkSeconds * 1000, warmRead.Requests);

    for (const bool sync : {true, false, false, true, true, false}) {
        auto* b = sync ? benchmark::RegisterBenchmark("BM_IdleSync", BM_IdleSync)
                       : benchmark::RegisterBenchmark("BM_MetadataRead", BM_MetadataRead);
        b->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
    }
    const int result = qxbench::RunWithRatios(argc, argv, {{"BM_IdleSync", "BM_MetadataRead"}});
    agent.reset();
    store.reset();
    qx::SetCurrentUser(nullptr);
    return result;
}
