// Start-up of the client with a remembered account of 100,000 notes (1,000
// categories, 20,000 attachments) in a home that also remembers the category
// last selected, up to the point where the main window's note list shows
// that category's notes, against opening the same note store alone, in the
// same run, the two interleaved. Each measurement runs in a child process of
// its own, the start-up with its own application object. The list's rows
// are checked against the notes the store holds in that category and below.
#include "app/launcher.h"
#include "core/databasescripts.h"
#include "core/paths.h"
#include "core/sqlite3wrap.h"
#include "editor/noteurlscheme.h"
#include "model/currentuser.h"
#include "model/notestore.h"
#include "model/settings.h"
#include "model/userstore.h"
#include "bench_account.h"
#include <benchmark/benchmark.h>
#include "session/usersession.h"
#include "ui/virtuallistbox.h"

#include <QApplication>
#include <QDeadlineTimer>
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

constexpr std::int64_t kRememberedCategory = 3;
const QString kRememberedCategoryPath = QStringLiteral("n:tviMyNote.n:tviPrivateNotes.c:3");

// The main window's note list once it holds rows (null before).
qx::TvgVirtualListBox* filledNoteList()
{
    for (QWidget* top : QApplication::topLevelWidgets())
        for (auto* box : top->findChildren<qx::TvgVirtualListBox*>(QStringLiteral("NoteListControl")))
            if (box->NodeCount() > 0)
                return box;
    return nullptr;
}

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
        // A private category with a few subcategories (about 1,000 notes).
        qx::SystemSettings().LastCategory = kRememberedCategoryPath;
        qx::SystemSettings().Save();
    }
};

TProgramHome& home()
{
    static TProgramHome h;
    return h;
}

// What a child measured: its time, and the notes it shows (start-up) or the
// store holds (opening the store) in the remembered category.
struct Measured {
    double seconds = -1;
    double rows = -1;
};

Measured measureInChild(bool startUp)
{
    fixture();
    home();
    int fds[2];
    if (pipe(fds) != 0)
        std::abort();
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        Measured m;
        const auto start = std::chrono::steady_clock::now();
        if (startUp) {
            int argc = 1;
            char name[] = "qxnote";
            char* argv[] = {name, nullptr};
            // As the program starts: the browser shares the windows' graphics
            // context, and the editor's URL scheme is known before the
            // application object.
            QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
            qx::RegisterNoteUrlScheme();
            QApplication app(argc, argv);
            // The browser's own part of the user agent is not what is measured.
            qx::SetIEUserAgent(QStringLiteral("bench"));
            qx::app::TQxNoteLauncher launcher({});
            if (!launcher.EnsureSingleInstance() || !launcher.StartComponents() || !launcher.Session().NoteStore())
                _exit(3);
            // Shown is not filled: the rows come from the events that follow.
            QDeadlineTimer limit(120000);
            qx::TvgVirtualListBox* list = nullptr;
            while (!(list = filledNoteList()) && !limit.hasExpired())
                QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
            if (!list)
                _exit(4);
            m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            m.rows = list->NodeCount();
        } else {
            qx::SetCurrentUser(fixture().user);
            qx::TNoteStore store;
            store.LoadUserData();
            if (store.RecentNotes().GetNotes().IsEmpty())
                _exit(3);
            m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            const qx::TCategoryPtr category = store.FindCategory(kRememberedCategory);
            if (!category)
                _exit(4);
            m.rows = category->CreateNoteListSource()->GetNotes().Count();
        }
        if (write(fds[1], &m, sizeof m) != static_cast<ssize_t>(sizeof m))
            _exit(2);
        _exit(0);
    }
    close(fds[1]);
    Measured m;
    const ssize_t got = read(fds[0], &m, sizeof m);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (got != static_cast<ssize_t>(sizeof m) || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return {};
    return m;
}

// The two in turn within each iteration, the order alternating, after one
// untimed round of each, so that neither pays the other's warm-up and a change
// of the machine's load falls on both alike.
double gSeconds[2] = {0, 0};

void BM_StartUpAgainstOpenNoteStore(benchmark::State& state)
{
    const Measured store = measureInChild(false);
    const Measured shown = measureInChild(true);
    if (store.seconds < 0 || shown.seconds < 0) {
        state.SkipWithError("the measuring child failed");
        return;
    }
    std::printf("remembered category: %.0f notes in the store, %.0f rows in the main window's list\n", store.rows, shown.rows);
    if (store.rows <= 0 || store.rows != shown.rows) {
        state.SkipWithError("the main window's list does not show the remembered category's notes");
        return;
    }
    double seconds[2] = {0, 0};
    int round = 0;
    for (auto _ : state) {
        const bool startUpFirst = round++ % 2 == 1;
        for (int k = 0; k < 2; ++k) {
            const bool startUp = (k == 0) == startUpFirst;
            const Measured m = measureInChild(startUp);
            if (m.seconds < 0 || m.rows != store.rows) {
                state.SkipWithError("the measuring child failed or showed other rows");
                return;
            }
            seconds[startUp] += m.seconds;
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
        std::printf("ratio start-up to the main window's filled list / open note store = %.2f\n", gSeconds[1] / gSeconds[0]);
    return 0;
}
