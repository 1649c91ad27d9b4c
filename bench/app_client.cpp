// The real qxnote program as its own process, against the local note service
// with an account of 10,000 notes that it remembers from an earlier run:
// - quit: from the quit message (what the tray menu's "退出" and a second
//   start's uninstall send) until the process has ended, once the sign-in's
//   sync has finished and nothing is left to save;
// - memory: the resident size of qxnote and of its browser processes
//   (renderers, GPU and zygote helpers started by the embedded browser),
//   summed, idle after the sign-in's sync, and the finder's beside it; the
//   proportional set size of the same processes beside the sum, and each
//   browser process by its kind.
// Each round starts the client afresh in the same home, with the statistics
// endpoint answering, and with it taking the usage reports and never
// answering (a provider that cannot be reached). The quit has no baseline
// doing the same job in another way: its figure is the wall time.
#include "core/findprotocol.h"
#include "model/settings.h"
#include "model/systemdatabasekey.h"
#include "model/userstore.h"
#include "notesvc.h"
#include "platform/messagewindow.h"
#include "testenv.h"

using qxtest::FaultRule;

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>

#include <chrono>
#include <cstdio>
#include <map>
#include <set>

#include <unistd.h>

using namespace qx;

namespace {

constexpr int kNotes = 10000;

qxtest::LocalNoteService* g_service = nullptr;
QString g_home;
QString g_runtime;
qxtest::RuntimeFolder* g_runtimeFolder = nullptr;

void fillService()
{
    const QString token = qxtest::LocalNoteService::DefaultAccount().Token;
    const QString category = g_service->DefaultCategoryId(token, QStringLiteral("private"));
    const QString body = QStringLiteral("<p>") + QString(600, QLatin1Char('x')) + QStringLiteral(" 笔记内容</p>");
    for (int i = 0; i < kNotes; ++i) {
        QJsonObject n;
        n[QStringLiteral("title")] = QStringLiteral("note %1").arg(i);
        n[QStringLiteral("content")] = body + QString::number(i);
        n[QStringLiteral("categoryId")] = category;
        g_service->AddNote(token, n);
    }
}

void rememberAccount()
{
    {
        QSettings ini(ProgramIniFileName(g_home + QStringLiteral("/.config/QxNote/V5/")), QSettings::IniFormat);
        for (const char* key : {"SyncServiceUrl", "UpdateServiceUrl", "HelpServiceUrl", "ResourceServiceUrl", "StatisticsServiceUrl"})
            ini.setValue(QLatin1String(key), g_service->BaseUrl());
        ini.setValue(QStringLiteral("FileServiceUrl"), g_service->BaseUrl() + QStringLiteral("/files"));
    }
    QDir().mkpath(g_home + QStringLiteral("/.local/share/QxNote/V5"));
    // An installed client: it sends its usage reports (launch, sign-in, quit).
    qxtest::writeFile(g_home + QStringLiteral("/.local/share/QxNote/V5/installation.ini"),
                      "[System]\r\nversion=5.0.0\r\nchannel=Default\r\n");
    TUserStore store(g_home + QStringLiteral("/.local/share/QxNote/V5/System.db"), QByteArray(kDefaultSystemDatabaseKey));
    SystemSettings().Load();
    SystemSettings().DataPath = g_home + QStringLiteral("/Documents/Quexa/");
    TAccountInfo info;
    info.UserID = qxtest::LocalNoteService::DefaultAccount().UserID;
    info.NickName = qxtest::LocalNoteService::DefaultAccount().NickName;
    info.UserName = QStringLiteral("tester");
    const TUserPtr user = store.GetUser(info, qxtest::LocalNoteService::DefaultAccount().Token);
    store.SaveChanges();
    store.RememberLastUser(user);
    store.SaveChanges();
    SystemSettings().SetIniFileFactory({});
}

QProcessEnvironment environment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), g_home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), g_home + QStringLiteral("/.config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), g_home + QStringLiteral("/.local/share"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), g_home + QStringLiteral("/.cache"));
    env.insert(QStringLiteral("XDG_DOCUMENTS_DIR"), g_home + QStringLiteral("/Documents"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), g_runtimeFolder->path());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    if (getuid() == 0)
        env.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));
    return env;
}

QString logText()
{
    const QString folder = g_home + QStringLiteral("/.config/QxNote/V5/");
    const QStringList logs = QDir(folder).entryList({QStringLiteral("quexalog*.txt")}, QDir::Files);
    return logs.isEmpty() ? QString() : QString::fromUtf8(qxtest::readFile(folder + logs.first()));
}

int countOf(const QString& text, const QString& what)
{
    return int(text.count(what));
}

// The processes below pid (not pid itself), by their parent links.
std::set<int> descendants(int pid)
{
    std::map<int, int> parent;
    std::map<int, QString> name;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool ok = false;
        const int p = entry.toInt(&ok);
        if (!ok)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(p));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray s = stat.readAll();
        const int close = s.lastIndexOf(')');
        const QList<QByteArray> fields = s.mid(close + 2).split(' ');
        if (fields.size() > 1)
            parent[p] = fields[1].toInt();
    }
    std::set<int> found;
    bool grew = true;
    while (grew) {
        grew = false;
        for (const auto& [p, pp] : parent)
            if ((pp == pid || found.count(pp)) && !found.count(p)) {
                found.insert(p);
                grew = true;
            }
    }
    return found;
}

double rssMB(int pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    return 0;
}

// The proportional set size: pages shared between the processes (the
// browser's libraries in qxnote and its renderers) counted once in all.
double pssMB(int pid)
{
    QFile rollup(QStringLiteral("/proc/%1/smaps_rollup").arg(pid));
    if (!rollup.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : rollup.readAll().split('\n'))
        if (line.startsWith("Pss:"))
            return line.mid(4).trimmed().split(' ').first().toDouble() / 1024.0;
    return 0;
}

QStringList threadNames(int pid)
{
    QStringList names;
    for (const QString& task : QDir(QStringLiteral("/proc/%1/task").arg(pid)).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(QStringLiteral("/proc/%1/task/%2/comm").arg(pid).arg(task));
        if (comm.open(QIODevice::ReadOnly))
            names << QString::fromUtf8(comm.readAll()).trimmed();
    }
    return names;
}

// The browser process's kind (its --type= argument). A child forked from a
// zygote keeps the zygote's arguments: a zygote is a single thread, a
// renderer has its compositor thread; the zygote for processes that set up
// no sandbox of the zygote's is told apart too.
QString kindOf(int pid)
{
    QFile f(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QList<QByteArray> args = f.readAll().split('\0');
    QString kind;
    for (const QByteArray& arg : args)
        if (arg.startsWith("--type="))
            kind = QString::fromUtf8(arg.mid(7));
    if (kind != QLatin1String("zygote"))
        return kind;
    if (args.contains("--no-zygote-sandbox"))
        return QStringLiteral("zygote(unsandboxed)");
    const QStringList threads = threadNames(pid);
    if (threads.size() <= 1)
        return kind;
    return threads.contains(QStringLiteral("Compositor")) ? QStringLiteral("renderer") : QStringLiteral("zygote-child");
}

QString commandOf(int pid)
{
    QFile f(QStringLiteral("/proc/%1/comm").arg(pid));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).trimmed() : QString();
}

struct ClientRun {
    double QuitSeconds = -1;
    double ClientMB = 0;
    double BrowserMB = 0;
    double FinderMB = 0;
    double ClientPssMB = 0;
    double BrowserPssMB = 0;
    int BrowserProcesses = 0;
    QString BrowserKinds;
};

// One start: signed in, the sync finished and every window settled; then the
// memory, then the quit.
ClientRun runClient()
{
    ClientRun run;
    const int finishedBefore = countOf(logText(), QStringLiteral("Sync Finished"));
    const int exitsBefore = countOf(logText(), QStringLiteral("Exit OK"));
    QProcess client;
    client.setProcessEnvironment(environment());
    client.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    client.start(QStringLiteral(QX_CLIENT_PROGRAM), {});
    if (!client.waitForStarted())
        return run;
    if (!qxtest::waitFor([&] { return countOf(logText(), QStringLiteral("Sync Finished")) > finishedBefore; }, 300000)) {
        client.kill();
        client.waitForFinished();
        return run;
    }
    // Idle: the sync's merges and the list's refresh are over once the
    // client's CPU time stops moving.
    const auto cpuOf = [&] {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(client.processId()));
        if (!stat.open(QIODevice::ReadOnly))
            return 0LL;
        const QByteArray s = stat.readAll();
        const QList<QByteArray> f = s.mid(s.lastIndexOf(')') + 2).split(' ');
        return f.size() > 12 ? f[11].toLongLong() + f[12].toLongLong() : 0LL;
    };
    long long last = -1;
    qxtest::waitFor(
        [&] {
            const long long now = cpuOf();
            const bool still = now == last;
            last = now;
            return still;
        },
        60000);
    run.ClientMB = rssMB(int(client.processId()));
    run.ClientPssMB = pssMB(int(client.processId()));
    for (const int p : descendants(int(client.processId()))) {
        const QString name = commandOf(p);
        if (name.startsWith(QStringLiteral("qxfinder"))) {
            run.FinderMB += rssMB(p);
        } else {
            run.BrowserMB += rssMB(p);
            run.BrowserPssMB += pssMB(p);
            ++run.BrowserProcesses;
            run.BrowserKinds += QStringLiteral(" %1:%2/%3MB").arg(kindOf(p)).arg(int(rssMB(p))).arg(int(pssMB(p)));
        }
    }
    platform::TWindowLink link(kMainWindowClass, g_runtime);
    const auto start = std::chrono::steady_clock::now();
    if (!link.post(WM_MAINAPP_NOTIFY, MAINAPP_QUIT, 0)) {
        client.kill();
        client.waitForFinished();
        return run;
    }
    client.waitForFinished(60000);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (client.exitStatus() == QProcess::NormalExit && client.exitCode() == 0
        && countOf(logText(), QStringLiteral("Exit OK")) > exitsBefore)
        run.QuitSeconds = seconds;
    return run;
}

void runRounds(benchmark::State& state, bool reportsAnswered)
{
    g_service->ClearFaults();
    if (!reportsAnswered) {
        // The statistics endpoint takes the reports and never answers: a
        // provider that cannot be reached from this machine.
        FaultRule hold;
        hold.PathPrefix = QStringLiteral("/v1/report");
        hold.Hold = true;
        hold.Times = 1000000;
        g_service->AddFault(hold);
    }
    double client = 0, browser = 0, finder = 0, pss = 0;
    int processes = 0;
    for (auto _ : state) {
        const ClientRun run = runClient();
        if (run.QuitSeconds < 0) {
            state.SkipWithError("the client did not sign in, sync and quit cleanly");
            return;
        }
        state.SetIterationTime(run.QuitSeconds);
        std::printf("quit %.0f ms; RSS qxnote %.0f MB + %d browser processes %.0f MB = %.0f MB (qxfinder %.0f MB);%s; "
                    " (RSS/PSS each); PSS qxnote %.0f MB + browser %.0f MB = %.0f MB\n",
                    run.QuitSeconds * 1000, run.ClientMB, run.BrowserProcesses, run.BrowserMB,
                    run.ClientMB + run.BrowserMB, run.FinderMB, qPrintable(run.BrowserKinds), run.ClientPssMB,
                    run.BrowserPssMB, run.ClientPssMB + run.BrowserPssMB);
        client += run.ClientMB;
        browser += run.BrowserMB;
        finder += run.FinderMB;
        pss += run.ClientPssMB + run.BrowserPssMB;
        processes = run.BrowserProcesses;
    }
    const double n = double(state.iterations());
    state.counters["rss_client_MB"] = client / n;
    state.counters["rss_browser_MB"] = browser / n;
    state.counters["rss_total_MB"] = (client + browser) / n;
    state.counters["rss_finder_MB"] = finder / n;
    state.counters["pss_total_MB"] = pss / n;
    state.counters["browser_procs"] = processes;
    g_service->ReleaseHeld();
    g_service->ClearFaults();
}

void BM_ClientIdleThenQuit(benchmark::State& state)
{
    runRounds(state, true);
}

void BM_QuitWithReportsUnanswered(benchmark::State& state)
{
    runRounds(state, false);
}

} // namespace

BENCHMARK(BM_ClientIdleThenQuit)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_QuitWithReportsUnanswered)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    qxtest::TempDir home;
    qxtest::RuntimeFolder runtime;
    g_home = home.path();
    g_runtimeFolder = &runtime;
    g_runtime = runtime.path() + QStringLiteral("/qxnote");
    QDir().mkpath(g_home + QStringLiteral("/Documents"));
    qxtest::LocalNoteService service;
    g_service = &service;
    fillService();
    rememberAccount();
    // Run by root, the browser refuses its sandbox and runs without its
    // zygote helpers; a desktop user's client runs sandboxed, with them: run
    // the benchmark as a user other than root for those figures.
    std::printf("browser sandbox: %s\n", getuid() == 0 ? "off (run by root)" : "on where the system allows it");
    // An untimed first start brings the account down.
    const ClientRun first = runClient();
    // The sync's own time, as the client logs it: a heap set up to hold
    // less must not make the first sync slower.
    const QRegularExpressionMatch elapsed =
        QRegularExpression(QStringLiteral("Sync Finished\\. Elapsed: (\\d+) ms")).match(logText());
    std::printf("untimed first start (first sync of %d notes, %s ms): quit %.0f ms, RSS qxnote %.0f MB + browser %.0f MB = "
                "%.0f MB;%s\n",
                kNotes, elapsed.hasMatch() ? qPrintable(elapsed.captured(1)) : "?", first.QuitSeconds * 1000,
                first.ClientMB, first.BrowserMB, first.ClientMB + first.BrowserMB, qPrintable(first.BrowserKinds));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
