// Opening an account of 100,000 notes (1,000 categories, 20,000 attachments)
// through the note store, against a bare SELECT of the same rows into plain
// structs in the same run. Each measurement runs in a child process of its
// own, so that its peak memory is its own and not what an earlier one left
// in the allocator.
#include "core/databasescripts.h"
#include "core/sqlite3wrap.h"
#include "model/currentuser.h"
#include "model/notestore.h"
#include "model/settings.h"
#include "model/userstore.h"
#include "ratio_reporter.h"

#include <QTemporaryDir>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <malloc.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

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

// --- the baseline: the same rows into plain structs -----------------------------

struct TPlainCategory {
    std::int64_t ID, ParentID;
    int SyncOperation, AccessLevel, Type;
    bool IsDeleted;
    QString RemoteID, RemoteVersion, Name;
};

struct TPlainNote {
    std::int64_t ID, CategoryID, ContentSize, CreatedTime, UpdatedTime;
    int SyncOperation, ContentTypes;
    bool IsStarred, IsEncrypted, IsDeleted, IsContentChanged, HasLocalUrl;
    QString RemoteID, RemoteVersion, Name, Tags, SourceUrl, Password, PasswordHint, ContentSummary, ContentChecksum,
        LastRemoteContentChecksum;
};

struct TPlainAttachment {
    std::int64_t ID, NoteID, Size, CreatedTime, UpdatedTime;
    int SyncOperation, Type;
    bool IsDeleted, IsDataReady, IsDataChanged;
    QString RemoteID, RemoteVersion, Name, Url, Checksum, LocalSource;
};

std::size_t bareSelect(const QString& fileName)
{
    qx::TSQLite3Database db;
    db.Open(fileName);
    std::vector<TPlainCategory> categories;
    std::vector<TPlainNote> notes;
    std::vector<TPlainAttachment> attachments;
    {
        auto s = db.Prepare(QStringLiteral(
            "SELECT ID, SyncOperation, RemoteID, RemoteVersion, ParentID, Name, AccessLevel, Type, IsDeleted FROM Categories"));
        while (s->Step() == SQLITE_ROW)
            categories.push_back({s->ColumnInt64(0), s->ColumnInt64(4), s->ColumnInt(1), s->ColumnInt(6),
                                  s->ColumnInt(7), s->ColumnInt(8) != 0, s->ColumnText(2), s->ColumnText(3),
                                  s->ColumnText(5)});
    }
    {
        auto s = db.Prepare(QStringLiteral(
            "SELECT ID, SyncOperation, RemoteID, RemoteVersion, CategoryID, Name, Tags, SourceUrl, Password, "
            "PasswordHint, IsStarred, IsEncrypted, IsDeleted, IsContentChanged, ContentSummary, ContentSize, "
            "ContentTypes, ContentChecksum, LastRemoteContentChecksum, HasLocalUrl, CreatedTime, UpdatedTime FROM Notes"));
        while (s->Step() == SQLITE_ROW)
            notes.push_back({s->ColumnInt64(0), s->ColumnInt64(4), s->ColumnInt64(15), s->ColumnInt64(20),
                             s->ColumnInt64(21), s->ColumnInt(1), s->ColumnInt(16), s->ColumnInt(10) != 0,
                             s->ColumnInt(11) != 0, s->ColumnInt(12) != 0, s->ColumnInt(13) != 0, s->ColumnInt(19) != 0,
                             s->ColumnText(2), s->ColumnText(3), s->ColumnText(5), s->ColumnText(6), s->ColumnText(7),
                             s->ColumnText(8), s->ColumnText(9), s->ColumnText(14), s->ColumnText(17),
                             s->ColumnText(18)});
    }
    {
        auto s = db.Prepare(QStringLiteral(
            "SELECT ID, SyncOperation, RemoteID, RemoteVersion, NoteID, Name, Type, Size, Url, Checksum, LocalSource, "
            "IsDeleted, IsDataReady, IsDataChanged, CreatedTime, UpdatedTime FROM Attachments"));
        while (s->Step() == SQLITE_ROW)
            attachments.push_back({s->ColumnInt64(0), s->ColumnInt64(4), s->ColumnInt64(7), s->ColumnInt64(14),
                                   s->ColumnInt64(15), s->ColumnInt(1), s->ColumnInt(6), s->ColumnInt(11) != 0,
                                   s->ColumnInt(12) != 0, s->ColumnInt(13) != 0, s->ColumnText(2), s->ColumnText(3),
                                   s->ColumnText(5), s->ColumnText(8), s->ColumnText(9), s->ColumnText(10)});
    }
    return categories.size() + notes.size() + attachments.size();
}

std::size_t openAccount()
{
    qx::SetCurrentUser(fixture().user);
    qx::TNoteStore store;
    store.LoadUserData();
    const std::size_t n = static_cast<std::size_t>(store.Categories().Count() + store.Notes().Count()
                                                   + store.Attachments().Count());
    if (store.RecentNotes().GetNotes().IsEmpty())
        std::abort();
    return n;
}

// --- measuring in a child process -------------------------------------------------

long statusKb(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::size_t len = std::strlen(field);
    while (std::getline(status, line)) {
        if (line.compare(0, len, field) == 0)
            return std::stol(line.substr(len + 1));
    }
    return 0;
}

struct TMeasurement {
    double Seconds = 0;
    double PeakMiB = 0;
    std::size_t Rows = 0;
};

TMeasurement measureInChild(std::size_t (*work)())
{
    fixture();
    malloc_trim(0);
    int fds[2];
    if (pipe(fds) != 0)
        std::abort();
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        // The peak counts from here: what this child allocates for the work.
        { std::ofstream("/proc/self/clear_refs") << "5"; }
        const long before = statusKb("VmRSS:");
        const auto start = std::chrono::steady_clock::now();
        const std::size_t rows = work();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        TMeasurement m{seconds, (statusKb("VmHWM:") - before) / 1024.0, rows};
        if (write(fds[1], &m, sizeof m) != static_cast<ssize_t>(sizeof m))
            _exit(2);
        _exit(0);
    }
    close(fds[1]);
    TMeasurement m;
    const ssize_t got = read(fds[0], &m, sizeof m);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (got != static_cast<ssize_t>(sizeof m) || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        m.Seconds = -1;
    return m;
}

double gPeak[2] = {0, 0};

void run(benchmark::State& state, std::size_t (*work)(), int slot)
{
    double peak = 0;
    std::size_t rows = 0;
    for (auto _ : state) {
        const TMeasurement m = measureInChild(work);
        if (m.Seconds < 0) {
            state.SkipWithError("the measuring child failed");
            return;
        }
        state.SetIterationTime(m.Seconds);
        peak = std::max(peak, m.PeakMiB);
        rows = m.Rows;
    }
    state.counters["peak_MiB"] = peak;
    state.counters["rows"] = static_cast<double>(rows);
    gPeak[slot] = peak;
}

void BM_BareSelect(benchmark::State& state)
{
    run(state, [] { return bareSelect(fixture().dataFile); }, 0);
}

void BM_OpenAccount(benchmark::State& state)
{
    run(state, &openAccount, 1);
}

} // namespace

BENCHMARK(BM_BareSelect)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(BM_OpenAccount)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

int main(int argc, char** argv)
{
    const int rc = qxbench::RunWithRatios(argc, argv, {{"BM_OpenAccount", "BM_BareSelect"}});
    if (gPeak[0] > 0 && gPeak[1] > 0)
        std::printf("peak memory BM_OpenAccount / BM_BareSelect = %.2f (%.1f MiB / %.1f MiB)\n", gPeak[1] / gPeak[0],
                    gPeak[1], gPeak[0]);
    return rc;
}
