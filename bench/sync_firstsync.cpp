// The first sync of an account of 10,000 notes (2,000 of them with an
// attachment) from the local note service: the sync pipeline (five workers,
// notes fetched five at a time, downloads at the end) against a serial
// client. The serial client is the same agent with one worker: the same
// batching, the same commits and the same disk syncs, only one batch at a
// time. After an untimed round of each, the two run interleaved (serial,
// pipeline, pipeline, serial) so that neither pays the warm-up alone, and
// every run must leave the same notes, bodies and attachment bytes in its
// store. The service runs in a process and session of its own, so that the
// CPU time reported (user + system, counter cpu_s) is the client's alone: on
// a loaded machine it says more than the wall time.
//
// With --searchable, the first sync is then run once more as the client runs
// it, with the real qxfinder beside it fed by the bodies the sync writes, and
// timed until every note is in the finder's index (its rows filled, no
// postings pending) and one search through the finder names all of them.
// The finder's worker keeps its pauses here (bench_finder_index times the
// indexing with them off): the pause after each body it indexes spreads a
// first feed out on purpose, and its least cost is printed beside.
#include "core/cryptography.h"
#include "core/findprotocol.h"
#include "finder/updatedb.h"
#include "model/searchengine.h"
#include "model/currentuser.h"
#include "model/notestore.h"
#include "model/settings.h"
#include "model/userstore.h"
#include "notesvc.h"
#include "platform/messagewindow.h"
#include "ratio_reporter.h"
#include "sync/agent.h"
#include "sync/clientstrings.h"
#include "sync/proxy.h"
#include "sync/urls.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QTimer>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>

#include <sqlite3.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int kNotes = 10000;
constexpr int kAttachments = 2000;

QString g_token;
int g_account = 0;
// What each run left in its store, by run.
std::map<std::string, QByteArray> g_results;

void fillService(qxtest::LocalNoteService* service)
{
    const QString category = service->DefaultCategoryId(g_token, QStringLiteral("private"));
    const QString body = QStringLiteral("<p>") + QString(600, QLatin1Char('x')) + QStringLiteral(" 笔记内容</p>");
    QByteArray data(4096, 'a');
    for (int i = 0; i < kNotes; ++i) {
        QJsonObject n;
        n[QStringLiteral("title")] = QStringLiteral("note %1").arg(i);
        n[QStringLiteral("content")] = body + QString::number(i);
        n[QStringLiteral("categoryId")] = category;
        n[QStringLiteral("tags")] = QJsonArray{QStringLiteral("t%1").arg(i % 20)};
        const QString id = service->AddNote(g_token, n);
        if (i % (kNotes / kAttachments) == 0) {
            data.replace(0, 8, QByteArray::number(i).rightJustified(8, '0'));
            service->AddAttachment(g_token, id, QStringLiteral("file%1.bin").arg(i), data);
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

// The CPU time of this process so far, user and system, in seconds.
double processCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// One first sync into a fresh account folder: its wall and CPU time, and the
// digest of what it left (empty when it did not bring everything).
struct SyncRun {
    double Seconds = 0;
    double CpuSeconds = 0;
    QByteArray Digest;
};

SyncRun syncOnce(int workers)
{
    SyncRun run;
    auto store = newStore();
    qx::TSyncAgent agent(store.get());
    agent.SetMinimumBusyMs(0);
    agent.SetWorkerCount(workers);
    const double cpuBefore = processCpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    agent.Sync();
    QTimer wake;
    wake.start(20);
    while (!agent.IsIdle())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    run.Seconds = elapsed.count();
    run.CpuSeconds = processCpuSeconds() - cpuBefore;
    int notes = 0;
    int attachments = 0;
    const QByteArray digest = storeDigest(*store, notes, attachments);
    if (agent.SyncStatistics().IsSuccessful && notes == kNotes && attachments == kAttachments)
        run.Digest = digest;
    return run;
}

void runFirstSync(benchmark::State& state, int workers)
{
    for (auto _ : state) {
        const SyncRun run = syncOnce(workers);
        state.SetIterationTime(run.Seconds);
        state.counters["notes/s"] = kNotes / run.Seconds;
        state.counters["cpu_s"] = run.CpuSeconds;
        if (run.Digest.isEmpty()) {
            state.SkipWithError("the sync did not bring every note and attachment");
            continue;
        }
        g_results[std::to_string(workers) + "#" + std::to_string(g_results.size())] = run.Digest;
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

// Rows filled in the index file and postings still pending, read on a
// connection of its own that never holds the finder up (-1: not there yet).
std::pair<qint64, qint64> indexState(const QString& path)
{
    std::pair<qint64, qint64> state{-1, -1};
    if (!QFileInfo::exists(path))
        return state;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        const auto scalar = [db](const char* sql) {
            sqlite3_stmt* s = nullptr;
            qint64 v = -1;
            if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
                v = sqlite3_column_int64(s, 0);
            sqlite3_finalize(s);
            return v;
        };
        state = {scalar("SELECT COUNT(*) FROM NOTECONTENT WHERE CONTENTSIZE>0"), scalar("SELECT COUNT(*) FROM NOTEGRAMPENDING")};
    }
    sqlite3_close(db);
    return state;
}

// The first sync with the real finder beside it, until every note can be
// found through it; false when something did not come.
bool syncUntilSearchable(double& syncSeconds, double& searchableSeconds)
{
    auto store = newStore();
    const QString index = qx::CurrentUser()->GetSearchFile();
    QDir().mkpath(QFileInfo(index).absolutePath());
    const auto engine = qx::GetNoteSearchEngine();
    engine->SetNoteStore(store.get());
    store->SetNoteBodyListener(engine);
    // The finder running and told this account's index, as after a sign-in.
    const QDeadlineTimer started(60000);
    while (!(engine->CheckFinder() && engine->FinderSearchFile() == index) && !started.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    if (started.hasExpired())
        return false;
    qx::TSyncAgent agent(store.get());
    agent.SetMinimumBusyMs(0);
    agent.SetWorkerCount(5);
    const auto start = std::chrono::steady_clock::now();
    agent.Sync();
    QTimer wake;
    wake.start(20);
    while (!agent.IsIdle())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    syncSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!agent.SyncStatistics().IsSuccessful)
        return false;
    // Looked at every 100 ms while the notices still flow to the finder.
    const QDeadlineTimer limit(3600 * 1000);
    while (indexState(index) != std::pair<qint64, qint64>{kNotes, 0} && !limit.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 100);
    searchableSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (limit.hasExpired())
        return false;
    // One search of the whole index through the finder names every note.
    qx::TNoteSearchTask task;
    std::set<qint64> found;
    bool ended = false;
    QObject::connect(&task, &qx::TNoteSearchTask::resultsAdded, [&](int) {
        for (int i = 0; i < task.SearchResults().Count(); ++i)
            found.insert(task.SearchResults()[i]->GetID());
        ended = static_cast<int>(found.size()) >= kNotes;
    });
    task.Search(QStringLiteral("笔记内容"), nullptr);
    const QDeadlineTimer answered(600000);
    while (!ended && !answered.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    engine->SetNoteStore(nullptr);
    std::printf("a search through the finder names %d of %d notes\n", int(found.size()), kNotes);
    return static_cast<int>(found.size()) == kNotes;
}

// The service's process: fills the account, tells its port and serves until
// the benchmark ends (or dies).
[[noreturn]] void serveInChild(int portPipe)
{
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The service stands for a machine of its own. In a session of its own
    // the scheduler gives it a share of its own: with autogrouping, a loaded
    // machine otherwise hands the client and its service one share between
    // them, and the service's work is taken from the client's.
    ::setsid();
    qxtest::LocalNoteService service;
    fillService(&service);
    const int port = service.Port();
    if (::write(portPipe, &port, sizeof port) != sizeof port)
        _exit(1);
    ::close(portPipe);
    for (;;)
        ::pause();
}

} // namespace

int main(int argc, char** argv)
{
    bool searchable = false;
    {
        int out = 1;
        for (int i = 1; i < argc; ++i) {
            if (std::string(argv[i]) == "--searchable")
                searchable = true;
            else
                argv[out++] = argv[i];
        }
        argc = out;
    }
    g_token = qxtest::LocalNoteService::DefaultAccount().Token;
    // Forked before any thread starts.
    int portPipe[2];
    if (::pipe(portPipe) != 0)
        return 1;
    const pid_t servicePid = ::fork();
    if (servicePid < 0)
        return 1;
    if (servicePid == 0) {
        ::close(portPipe[0]);
        serveInChild(portPipe[1]);
    }
    ::close(portPipe[1]);
    int port = 0;
    if (::read(portPipe[0], &port, sizeof port) != sizeof port)
        return 1;
    ::close(portPipe[0]);
    const QString baseUrl = QStringLiteral("http://127.0.0.1:%1").arg(port);

    // A private home for the run's account folders and settings.
    QTemporaryDir home;
    for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"})
        qputenv(name, home.path().toUtf8() + "/" + name);
    QCoreApplication app(argc, argv);
    qx::SystemSettings().DataPath = home.path() + QStringLiteral("/data/");

    qx::SetSyncBaseUrl(baseUrl);
    qx::SetFileServiceUrlPrefix(baseUrl + QStringLiteral("/files"));
    qx::InitializeSyncUrls();
    qx::TProxySettings none;
    none.ProxyKind = qx::TProxyKind::proxyKindNone;
    qx::SetCurrentProxySettings(none);
    qx::SetCurrentAuthToken(g_token);
    qx::SetClientUserAgent(QStringLiteral("QxNoteBench/5.0"));

    // An untimed first round of each side: the service's answers, the page
    // cache and the allocator are warm before either side is measured.
    for (const int workers : {1, 5}) {
        const SyncRun run = syncOnce(workers);
        std::printf("untimed first round, %d worker(s): %.1f s, CPU %.1f s\n", workers, run.Seconds, run.CpuSeconds);
        if (run.Digest.isEmpty()) {
            std::printf("the untimed first round did not bring every note and attachment\n");
            return 1;
        }
        g_results["untimed " + std::to_string(workers)] = run.Digest;
    }

    // Serial, pipeline, pipeline, serial: each side is measured once early
    // and once late in the run; the ratio (serial time over pipeline time)
    // takes the mean of each.
    for (const bool serial : {true, false, false, true}) {
        auto* b = serial ? benchmark::RegisterBenchmark("BM_SerialFirstSync", BM_SerialFirstSync)
                         : benchmark::RegisterBenchmark("BM_PipelineFirstSync", BM_PipelineFirstSync);
        b->Unit(benchmark::kSecond)->UseManualTime()->Iterations(1);
    }
    const int result = qxbench::RunWithRatios(argc, argv, {{"BM_SerialFirstSync", "BM_PipelineFirstSync"}});
    if (searchable) {
        qx::TNoteSearchEngine::SetFinderProgram(QCoreApplication::applicationDirPath() + QStringLiteral("/../bin/qxfinder"));
        // The finder's messages to the client's main window, through the
        // session's private runtime folder.
        const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
        QDir().mkpath(QString::fromUtf8(runtime));
        ::chmod(runtime.constData(), 0700);
        const auto mainWindow = qx::platform::TMessageWindow::create(qx::kMainWindowClass);
        if (!mainWindow) {
            std::printf("no message window for the finder's answers\n");
            return 1;
        }
        mainWindow->setWindowProc([](const qx::platform::TWindowMessage& m) {
            qx::GetNoteSearchEngine()->HandleMainWindowMessage(m);
            return qint64(0);
        });
        double syncSeconds = 0, searchableSeconds = 0;
        const bool ok = syncUntilSearchable(syncSeconds, searchableSeconds);
        const double pauses = double(kNotes) * qx::TUpdateQueue::kItemPauseMs / 1000.0;
        std::printf("first sync of %d notes with the real qxfinder: synced in %.1f s, every note searchable after %.1f s%s\n"
                    "the finder's pause of %d ms after each body it indexes costs at least %.1f s of that (%d bodies)\n",
                    kNotes, syncSeconds, searchableSeconds, ok ? "" : " (FAILED: not every note came or was found)",
                    qx::TUpdateQueue::kItemPauseMs, pauses, kNotes);
        qx::FreeNoteSearchEngine();
        if (!ok)
            return 1;
    }
    qx::SetCurrentUser(nullptr);
    ::kill(servicePid, SIGTERM);
    ::waitpid(servicePid, nullptr, 0);

    // Both sides must have brought the same account.
    bool identical = !g_results.empty();
    for (const auto& [run, digest] : g_results)
        identical = identical && digest == g_results.begin()->second;
    std::printf("stores identical across %d runs: %s\n", int(g_results.size()), identical ? "yes" : "NO");
    return identical ? result : 1;
}
