// Start-up of the client with a remembered account of 100,000 notes (1,000
// categories, 20,000 attachments), up to the point where the account's
// stores are open and the main window would be shown, against opening the
// same note store alone, in the same run. Each measurement runs in a child
// process of its own, the start-up with its own application object.
#include "app/launcher.h"
#include "core/databasescripts.h"
#include "core/paths.h"
#include "core/sqlite3wrap.h"
#include "model/currentuser.h"
#include "model/notestore.h"
#include "model/settings.h"
#include "model/userstore.h"
#include "ratio_reporter.h"
#include "session/usersession.h"

#include <QApplication>
#include <QTemporaryDir>
#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int kCategories = 1000;
constexpr int kNotes = 100000;
constexpr int kAttachments = 20000;
const QString kUserID = QStringLiteral("bench-user");

struct TAccountFixture {
    QTemporaryDir dir;
    qx::TUserPtr user;
    QString dataFile;

    TAccountFixture()
    {
        qx::SystemSettings().DataPath = dir.path() + QLatin1Char('/');
        user = std::make_shared<qx::TUser>();
        user->SetUserID(kUserID);
        dataFile = user->GetDataFile();
        // Built by a child: the inserts' garbage must not stay in this
        // process's allocator, which every measuring child inherits.
        const pid_t pid = fork();
        if (pid == 0) {
            build();
            _exit(0);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            std::abort();
    }

    void build()
    {
        qx::TSQLite3Database db;
        qx::OpenOrCreateDatabase(db, dataFile, qx::TDatabaseScripts::UserScript());
        db.BeginTransaction();
        db.Execute(QStringLiteral("INSERT OR REPLACE INTO Settings(Key, Value) VALUES('User.UserID', '%1')").arg(kUserID));
        {
            auto s = db.Prepare(QStringLiteral(
                "INSERT INTO Categories(ID, SyncOperation, RemoteID, RemoteVersion, ParentID, Name, AccessLevel, Type, "
                "IsDeleted) VALUES(?1, 0, ?2, '3', ?3, ?4, ?5, ?6, 0)"));
            for (int id = 1; id <= kCategories; ++id) {
                // Two defaults, 98 top categories, the rest below them.
                const bool top = id <= 100;
                const int parent = top ? -1 : 3 + (id % 98);
                const int level = id == 2 || (top && id % 2 == 0) ? 1 : 0;
                s->BindUnicodeText(1, QString::number(id));
                s->BindUnicodeText(2, QStringLiteral("c-%1").arg(id));
                s->BindUnicodeText(3, QString::number(parent));
                s->BindUnicodeText(4, id <= 2 ? QStringLiteral("默认分类") : QStringLiteral("分类 %1").arg(id));
                s->BindUnicodeText(5, QString::number(level));
                s->BindUnicodeText(6, id <= 2 ? QStringLiteral("1") : QStringLiteral("0"));
                s->Step();
                s->Reset();
                s->ClearBindings();
            }
        }
        {
            auto s = db.Prepare(QStringLiteral(
                "INSERT INTO Notes(ID, SyncOperation, RemoteID, RemoteVersion, CategoryID, Name, Tags, SourceUrl, "
                "Password, PasswordHint, IsStarred, IsEncrypted, IsDeleted, IsContentChanged, ContentSummary, "
                "ContentSize, ContentTypes, ContentChecksum, LastRemoteContentChecksum, LocalUrls, HasLocalUrl, "
                "CreatedTime, UpdatedTime) VALUES(?1, 0, ?2, '7', ?3, ?4, ?5, ?6, '', '', ?7, 0, ?8, 0, ?9, ?10, ?11, "
                "?12, ?12, '', 0, ?13, ?14)"));
            const QString summary = QString(100, QChar(0x6587)) + QStringLiteral(" summary text");
            for (int id = 1; id <= kNotes; ++id) {
                s->BindUnicodeText(1, QString::number(id));
                s->BindUnicodeText(2, QStringLiteral("n-%1-0123456789abcdef").arg(id));
                s->BindUnicodeText(3, QString::number(1 + id % kCategories));
                s->BindUnicodeText(4, QStringLiteral("笔记标题 %1").arg(id));
                s->BindUnicodeText(5, id % 3 == 0 ? QStringLiteral("tag%1, t%2").arg(id % 200).arg(id % 7) : QString());
                s->BindUnicodeText(6, id % 4 == 0 ? QStringLiteral("https://example.org/page/%1").arg(id) : QString());
                s->BindUnicodeText(7, id % 10 == 0 ? QStringLiteral("1") : QStringLiteral("0"));
                s->BindUnicodeText(8, id % 50 == 0 ? QStringLiteral("1") : QStringLiteral("0"));
                s->BindUnicodeText(9, summary);
                s->BindUnicodeText(10, QString::number(2000 + id % 5000));
                s->BindUnicodeText(11, QString::number(2 | (id % 5 == 0 ? 4 : 0) | (id % 6 == 0 ? 64 : 0)));
                s->BindUnicodeText(12, QStringLiteral("%1").arg(id, 32, 16, QLatin1Char('0')));
                s->BindUnicodeText(13, QString::number(1300000000000LL + id * 1000LL));
                s->BindUnicodeText(14, QString::number(1300000000000LL + (kNotes - id) * 7919LL % 100000000LL));
                s->Step();
                s->Reset();
                s->ClearBindings();
            }
        }
        {
            auto s = db.Prepare(QStringLiteral(
                "INSERT INTO Attachments(ID, SyncOperation, RemoteID, RemoteVersion, NoteID, Name, Type, Size, Url, "
                "Checksum, LocalSource, IsDeleted, IsDataReady, IsDataChanged, CreatedTime, UpdatedTime) "
                "VALUES(?1, 0, ?2, '2', ?3, ?4, ?5, ?6, ?7, ?8, '', 0, 1, 0, ?9, ?9)"));
            for (int id = 1; id <= kAttachments; ++id) {
                s->BindUnicodeText(1, QString::number(id));
                s->BindUnicodeText(2, QStringLiteral("a-%1").arg(id));
                s->BindUnicodeText(3, QString::number(1 + (id * 5) % kNotes));
                s->BindUnicodeText(4, id % 3 == 0 ? QStringLiteral("图片%1.png").arg(id) : QStringLiteral("file %1.pdf").arg(id));
                s->BindUnicodeText(5, id % 3 == 0 ? QStringLiteral("1") : QStringLiteral("0"));
                s->BindUnicodeText(6, QString::number(100000 + id));
                s->BindUnicodeText(7, QStringLiteral("https://files.example.org/%1").arg(id));
                s->BindUnicodeText(8, QStringLiteral("%1").arg(id, 32, 16, QLatin1Char('0')));
                s->BindUnicodeText(9, QString::number(1300000000000LL + id * 1000LL));
                s->Step();
                s->Reset();
                s->ClearBindings();
            }
        }
        db.Commit();
    }
};

TAccountFixture& fixture()
{
    static TAccountFixture f;
    return f;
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

void run(benchmark::State& state, bool startUp)
{
    for (auto _ : state) {
        const double s = measureInChild(startUp);
        if (s < 0) {
            state.SkipWithError("the measuring child failed");
            return;
        }
        state.SetIterationTime(s);
    }
}

void BM_OpenNoteStore(benchmark::State& state) { run(state, false); }
void BM_StartUpToMainWindow(benchmark::State& state) { run(state, true); }

} // namespace

BENCHMARK(BM_OpenNoteStore)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_StartUpToMainWindow)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

int main(int argc, char** argv)
{
    return qxbench::RunWithRatios(argc, argv, {{"BM_StartUpToMainWindow", "BM_OpenNoteStore"}});
}
