// The first sync of an account of 10,000 notes (2,000 of them with an
// attachment) from the local note service: the sync pipeline (five workers,
// notes fetched five at a time, downloads at the end) against a serial
// client. The serial client is the same agent with one worker: the same
// batching, the same commits and the same disk syncs, only one batch at a
// time. The two run interleaved (serial, pipeline, pipeline, serial) so that
// neither pays the warm-up alone, and every run must leave the same notes,
// bodies and attachment bytes in its store.
#include "core/cryptography.h"
#include "model/currentuser.h"
#include "model/notestore.h"
#include "model/settings.h"
#include "model/userstore.h"
#include "notesvc.h"
#include "ratio_reporter.h"
#include "sync/agent.h"
#include "sync/clientstrings.h"
#include "sync/proxy.h"
#include "sync/urls.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>

namespace {

constexpr int kNotes = 10000;
constexpr int kAttachments = 2000;

qxtest::LocalNoteService* g_service = nullptr;
QString g_token;
int g_account = 0;
// What each run left in its store, by run.
std::map<std::string, QByteArray> g_results;

void fillService()
{
    const QString category = g_service->DefaultCategoryId(g_token, QStringLiteral("private"));
    const QString body = QStringLiteral("<p>") + QString(600, QLatin1Char('x')) + QStringLiteral(" 笔记内容</p>");
    QByteArray data(4096, 'a');
    for (int i = 0; i < kNotes; ++i) {
        QJsonObject n;
        n[QStringLiteral("title")] = QStringLiteral("note %1").arg(i);
        n[QStringLiteral("content")] = body + QString::number(i);
        n[QStringLiteral("categoryId")] = category;
        n[QStringLiteral("tags")] = QJsonArray{QStringLiteral("t%1").arg(i % 20)};
        const QString id = g_service->AddNote(g_token, n);
        if (i % (kNotes / kAttachments) == 0) {
            data.replace(0, 8, QByteArray::number(i).rightJustified(8, '0'));
            g_service->AddAttachment(g_token, id, QStringLiteral("file%1.bin").arg(i), data);
        }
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

// Every note's remote ID, title and body, and every attachment's remote ID
// and bytes, as a fresh store reads them from the disk, in one digest; and
// the counts.
QByteArray storeDigest(qx::TNoteStore& store, int& notes, int& attachments)
{
    const std::unique_ptr<qx::TNoteStore> fresh = store._CreateNestedNoteStore();
    std::map<QString, QByteArray> lines;
    notes = 0;
    attachments = 0;
    for (const qx::TNoteInfo& info : fresh->Context().GetLocalMetadata().Notes) {
        const qx::TNotePtr note = fresh->FindNote(info.ID);
        if (!note)
            continue;
        ++notes;
        QByteArray line = note->GetName().toUtf8() + '\x1f' + qx::MD5Hex(note->GetContent()).toLatin1();
        for (const qx::TAttachmentPtr& a : note->Attachments().ToVector()) {
            ++attachments;
            const std::unique_ptr<QIODevice> reader = a->GetData()->CreateReader();
            line += '\x1f' + a->GetRemoteID().toUtf8() + '=' + (a->GetIsDataReady() ? "ready:" : "missing:")
                    + QCryptographicHash::hash(reader->readAll(), QCryptographicHash::Md5).toHex();
        }
        lines[note->GetRemoteID()] = line;
    }
    QCryptographicHash all(QCryptographicHash::Md5);
    for (const auto& [id, line] : lines) {
        all.addData(id.toUtf8());
        all.addData(line);
    }
    return all.result().toHex();
}

void runFirstSync(benchmark::State& state, int workers)
{
    for (auto _ : state) {
        auto store = newStore();
        qx::TSyncAgent agent(store.get());
        agent.SetMinimumBusyMs(0);
        agent.SetWorkerCount(workers);
        const auto start = std::chrono::steady_clock::now();
        agent.Sync();
        QTimer wake;
        wake.start(20);
        while (!agent.IsIdle())
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(elapsed.count());
        state.counters["notes/s"] = kNotes / elapsed.count();
        int notes = 0;
        int attachments = 0;
        const QByteArray digest = storeDigest(*store, notes, attachments);
        if (!agent.SyncStatistics().IsSuccessful || notes != kNotes || attachments != kAttachments) {
            state.SkipWithError("the sync did not bring every note and attachment");
            continue;
        }
        g_results[std::to_string(workers) + "#" + std::to_string(g_results.size())] = digest;
    }
}

void BM_SerialFirstSync(benchmark::State& state)
{
    runFirstSync(state, 1);
}

void BM_PipelineFirstSync(benchmark::State& state)
{
    runFirstSync(state, 5);
}

} // namespace

int main(int argc, char** argv)
{
    // A private home for the run's account folders and settings.
    QTemporaryDir home;
    for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"})
        qputenv(name, home.path().toUtf8() + "/" + name);
    QCoreApplication app(argc, argv);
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

    // Serial, pipeline, pipeline, serial: each side is measured once early
    // and once late in the run; the ratio (serial time over pipeline time)
    // takes the mean of each.
    for (const bool serial : {true, false, false, true}) {
        auto* b = serial ? benchmark::RegisterBenchmark("BM_SerialFirstSync", BM_SerialFirstSync)
                         : benchmark::RegisterBenchmark("BM_PipelineFirstSync", BM_PipelineFirstSync);
        b->Unit(benchmark::kSecond)->UseManualTime()->Iterations(1);
    }
    const int result = qxbench::RunWithRatios(argc, argv, {{"BM_SerialFirstSync", "BM_PipelineFirstSync"}});
    qx::SetCurrentUser(nullptr);

    // Both sides must have brought the same account.
    bool identical = !g_results.empty();
    for (const auto& [run, digest] : g_results)
        identical = identical && digest == g_results.begin()->second;
    std::printf("stores identical across %d runs: %s\n", int(g_results.size()), identical ? "yes" : "NO");
    return identical ? result : 1;
}
