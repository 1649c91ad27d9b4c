// Start-up of the client with a remembered account of 100,000 notes (1,000
// categories, 20,000 attachments), up to the point where the account's
// stores are open and the main window would be shown, against opening the
// same note store alone, in the same run, the two interleaved. Each
// measurement runs in a child process of its own, the start-up with its own
// application object.
#include "app/launcher.h"
#include "core/databasescripts.h"
#include "core/paths.h"
#include "core/sqlite3wrap.h"
#include "model/currentuser.h"
#include "model/notestore.h"
#include "model/settings.h"
#include "model/userstore.h"
#include "bench_account.h"
#include <benchmark/benchmark.h>
#include "session/usersession.h"

#include <QApplication>
#include <QTemporaryDir>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace qxbench;

namespace {

// The remembered account in a System.db of a private home.
struct TProgramHome {
    QTemporaryDir dir;
    TProgramHome()
    {
        const QByteArray h = dir.path().toLocal8Bit();
        setenv("XDG_DATA_HOME", (h + "/data").constData(), 1);
        setenv("XDG_CONFIG_HOME", (h + "/config").constData(), 1);
        setenv("XDG_CACHE_HOME", (h + "/cache").constData(), 1);
        setenv("XDG_RUNTIME_DIR", (h + "/run").constData(), 1);
        mkdir((h + "/run").constData(), 0700);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        if (getuid() == 0)
            setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
        const QString data = fixture().dir.path() + QLatin1Char('/');
        qx::TUserStore store;
        qx::SystemSettings().Load();
        qx::SystemSettings().DataPath = data;
        qx::TAccountInfo info;
        info.UserID = kUserID;
        const qx::TUserPtr user = store.GetUser(info, QStringLiteral("token"));
        store.SaveChanges();
        store.RememberLastUser(user);
        store.SaveChanges();
    }
};

TProgramHome& home()
{
    static TProgramHome h;
    return h;
}

double measureInChild(bool startUp)
{
    fixture();
    home();
    int fds[2];
    if (pipe(fds) != 0)
        std::abort();
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        double seconds = -1;
        const auto start = std::chrono::steady_clock::now();
        if (startUp) {
            int argc = 1;
            char name[] = "qxnote";
            char* argv[] = {name, nullptr};
            QApplication app(argc, argv);
            // The browser's own part of the user agent is not what is measured.
            qx::SetIEUserAgent(QStringLiteral("bench"));
            qx::app::TQxNoteLauncher launcher({});
            if (!launcher.EnsureSingleInstance() || !launcher.StartComponents() || !launcher.Session().NoteStore())
                _exit(3);
            seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        } else {
            qx::SetCurrentUser(fixture().user);
            qx::TNoteStore store;
            store.LoadUserData();
            if (store.RecentNotes().GetNotes().IsEmpty())
                _exit(3);
            seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        }
        if (write(fds[1], &seconds, sizeof seconds) != static_cast<ssize_t>(sizeof seconds))
            _exit(2);
        _exit(0);
    }
    close(fds[1]);
    double seconds = -1;
    const ssize_t got = read(fds[0], &seconds, sizeof seconds);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (got != static_cast<ssize_t>(sizeof seconds) || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return seconds;
}

// The two in turn within each iteration, the order alternating, after one
// untimed round of each, so that neither pays the other's warm-up and a change
// of the machine's load falls on both alike.
double gSeconds[2] = {0, 0};

void BM_StartUpAgainstOpenNoteStore(benchmark::State& state)
{
    if (measureInChild(false) < 0 || measureInChild(true) < 0) {
        state.SkipWithError("the measuring child failed");
        return;
    }
    double seconds[2] = {0, 0};
    int round = 0;
    for (auto _ : state) {
        const bool startUpFirst = round++ % 2 == 1;
        for (int k = 0; k < 2; ++k) {
            const bool startUp = (k == 0) == startUpFirst;
            const double s = measureInChild(startUp);
            if (s < 0) {
                state.SkipWithError("the measuring child failed");
                return;
            }
            seconds[startUp] += s;
        }
    }
    const double n = double(state.iterations());
    state.counters["store_ms"] = 1000 * seconds[0] / n;
    state.counters["startup_ms"] = 1000 * seconds[1] / n;
    gSeconds[0] = seconds[0];
    gSeconds[1] = seconds[1];
}

} // namespace

BENCHMARK(BM_StartUpAgainstOpenNoteStore)->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (gSeconds[0] > 0)
        std::printf("ratio start-up to main window / open note store = %.2f\n", gSeconds[1] / gSeconds[0]);
    return 0;
}
