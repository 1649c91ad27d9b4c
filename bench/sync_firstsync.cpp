// The first sync of an account of 10,000 notes (2,000 of them with an
// attachment) from the local note service: the sync pipeline (five workers,
// notes fetched five at a time, downloads at the end) against a serial
// client that reads one note per request, in the same run. Both write the
// same local data: notes saved five at a time, attachment data files.
#include "model/currentuser.h"
#include "model/notestore.h"
#include "model/settings.h"
#include "model/userstore.h"
#include "notesvc.h"
#include "ratio_reporter.h"
#include "sync/agent.h"
#include "sync/processor.h"
#include "sync/clientstrings.h"
#include "sync/proxy.h"
#include "sync/urls.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QTimer>

#include <chrono>
#include <memory>

namespace {

constexpr int kNotes = 10000;
constexpr int kAttachments = 2000;

qxtest::LocalNoteService* g_service = nullptr;
QString g_token;
QTemporaryDir* g_dir = nullptr;
int g_account = 0;

void fillService()
{
    const QString category = g_service->DefaultCategoryId(g_token, QStringLiteral("private"));
    const QString body = QStringLiteral("<p>") + QString(600, QLatin1Char('x')) + QStringLiteral(" 笔记内容</p>");
    const QByteArray data(4096, 'a');
    for (int i = 0; i < kNotes; ++i) {
        QJsonObject n;
        n[QStringLiteral("title")] = QStringLiteral("note %1").arg(i);
        n[QStringLiteral("content")] = body + QString::number(i);
        n[QStringLiteral("categoryId")] = category;
        n[QStringLiteral("tags")] = QJsonArray{QStringLiteral("t%1").arg(i % 20)};
        const QString id = g_service->AddNote(g_token, n);
        if (i % (kNotes / kAttachments) == 0)
            g_service->AddAttachment(g_token, id, QStringLiteral("file%1.bin").arg(i), data);
    }
}

// A fresh account folder with its note store.
std::unique_ptr<qx::TNoteStore> newStore()
{
    auto user = std::make_shared<qx::TUser>();
    user->SetUserID(QStringLiteral("bench%1").arg(++g_account));
    qx::SetCurrentUser(user);
    auto store = std::make_unique<qx::TNoteStore>();
    store->LoadUserData();
    return store;
}

int localNoteCount(qx::TNoteStore& store)
{
    return store._CreateNestedNoteStore()->Context().GetLocalMetadata().Notes.size();
}

void BM_PipelineFirstSync(benchmark::State& state)
{
    for (auto _ : state) {
        auto store = newStore();
        qx::TSyncAgent agent(store.get());
        agent.SetMinimumBusyMs(0);
        const auto start = std::chrono::steady_clock::now();
        agent.Sync();
        QTimer wake;
        wake.start(20);
        while (!agent.IsIdle())
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(elapsed.count());
        if (!agent.SyncStatistics().IsSuccessful || localNoteCount(*store) != kNotes)
            state.SkipWithError("the sync did not bring every note");
        state.counters["notes/s"] = kNotes / elapsed.count();
    }
}

// The same client code, serially and without batches: one task after the
// other on one thread, each note read with a request of its own and saved
// by its own task, then the downloads.
void BM_SerialFirstSync(benchmark::State& state)
{
    for (auto _ : state) {
        auto store = newStore();
        qx::TSyncAgent agent(store.get());
        std::stop_source never;
        qx::TSyncTaskContext task(agent, never.get_token());
        const auto start = std::chrono::steady_clock::now();
        {
            qx::TSyncProcessor processor(agent, task);
            processor.SyncCategories();
            int count = 0;
            qx::TSyncWorkList work;
            processor.GenerateSyncTasks(count, work);
            qx::TSyncTaskList downloads;
            for (qx::TSyncWorkItem& item : work) {
                for (qx::TSyncTaskInfo& t : item.Tasks) {
                    if (t.fTaskType == qx::taskDownloadRemoteAttachment)
                        downloads.push_back(t);
                    else
                        processor.ProcessTask(t);
                    for (qx::TSyncTaskInfo& d : processor.DownloadTasks())
                        downloads.push_back(d);
                    processor.DownloadTasks().clear();
                }
            }
            for (qx::TSyncTaskInfo& t : downloads)
                processor.ProcessTask(t);
        }
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(elapsed.count());
        if (localNoteCount(*store) != kNotes)
            state.SkipWithError("the serial client did not bring every note");
        state.counters["notes/s"] = kNotes / elapsed.count();
    }
}

} // namespace

BENCHMARK(BM_PipelineFirstSync)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_SerialFirstSync)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(1);

int main(int argc, char** argv)
{
    // A private home for the run's account folders and settings.
    QTemporaryDir home;
    for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"})
        qputenv(name, home.path().toUtf8() + "/" + name);
    QCoreApplication app(argc, argv);
    g_dir = &home;
    qx::SystemSettings().DataPath = home.path() + QStringLiteral("/data/");

    qxtest::LocalNoteService service;
    g_service = &service;
    g_token = qxtest::LocalNoteService::DefaultAccount().Token;
    qx::SetSyncBaseUrl(service.BaseUrl());
    qx::SetFileServiceUrlPrefix(service.BaseUrl() + QStringLiteral("/files"));
    qx::InitializeSyncUrls();
    qx::TProxySettings none;
    none.ProxyKind = qx::TProxyKind::proxyKindNone;
    qx::SetCurrentProxySettings(none);
    qx::SetCurrentAuthToken(g_token);
    qx::SetClientUserAgent(QStringLiteral("QxNoteBench/5.0"));
    fillService();

    const int result = qxbench::RunWithRatios(argc, argv, {{"BM_SerialFirstSync", "BM_PipelineFirstSync"}});
    qx::SetCurrentUser(nullptr);
    return result;
}
