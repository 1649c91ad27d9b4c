// Opening an account of 100,000 notes (1,000 categories, 20,000 attachments)
// through the note store, against a bare SELECT of the same rows into plain
// structs in the same run, the two interleaved, both checked to hold the same
// rows (every field but what the tree derives). Each measurement runs in a
// child process of its own, so that its peak memory is its own and not what
// an earlier one left in the allocator. Bars: at most 1.5 times the time and
// 1.3 times the peak memory of the bare read.
#include "core/databasescripts.h"
#include "core/sqlite3wrap.h"
#include "model/currentuser.h"
#include "model/notestore.h"
#include "model/settings.h"
#include "model/userstore.h"
#include "bench_account.h"
#include <benchmark/benchmark.h>

#include <QTemporaryDir>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <malloc.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace qxbench;

namespace {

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

// What each side read, left in memory when it returns: the clock stops when
// the data is ready, not after it was freed again (each runs in a child that
// ends right after), and the data is checked after the clock stopped.
struct TPlainAccount {
    std::vector<TPlainCategory> Categories;
    std::vector<TPlainNote> Notes;
    std::vector<TPlainAttachment> Attachments;
};
TPlainAccount* gBare = nullptr;
qx::TNoteStore* gStore = nullptr;

std::size_t bareSelect(const QString& fileName)
{
    qx::TSQLite3Database db;
    db.Open(fileName);
    gBare = new TPlainAccount;
    auto& categories = gBare->Categories;
    auto& notes = gBare->Notes;
    auto& attachments = gBare->Attachments;
    // Sized from the row counts first, as the store sizes its identity maps.
    const auto rows = [&db](const char* table) {
        auto s = db.Prepare(QStringLiteral("SELECT COUNT(*) FROM ") + QLatin1String(table));
        return s->Step() == SQLITE_ROW ? static_cast<std::size_t>(s->ColumnInt64(0)) : 0;
    };
    categories.reserve(rows("Categories"));
    notes.reserve(rows("Notes"));
    attachments.reserve(rows("Attachments"));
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
    gStore = new qx::TNoteStore;
    qx::TNoteStore& store = *gStore;
    store.LoadUserData();
    const std::size_t n = static_cast<std::size_t>(store.Categories().Count() + store.Notes().Count()
                                                   + store.Attachments().Count());
    if (store.RecentNotes().GetNotes().IsEmpty())
        std::abort();
    return n;
}

// --- both sides hold the same account ------------------------------------------------

// The store's entities as the bare side's structs, so that one digest serves
// both. A category's access level is left out: the store gives a subcategory
// its top category's level, which is the tree's work, not a different read.
TPlainAccount plainFromStore(qx::TNoteStore& store)
{
    TPlainAccount a;
    const auto ms = [](const QDateTime& t) -> std::int64_t { return t.isValid() ? t.toMSecsSinceEpoch() : 0; };
    for (const qx::TCategoryPtr& c : store.Categories().FindAll())
        a.Categories.push_back({c->GetID(), c->GetParentID(), int(c->GetSyncOperation()), 0, int(c->GetCategoryType()),
                                c->GetIsDeleted(), c->GetRemoteID(), c->GetRemoteVersion(), c->GetName()});
    for (const qx::TNotePtr& n : store.Notes().FindAll())
        a.Notes.push_back({n->GetID(), n->GetCategoryID(), n->GetContentSize(), ms(n->GetCreatedTime()),
                           ms(n->GetUpdatedTime()), int(n->GetSyncOperation()), int(n->GetContentTypes()),
                           n->GetIsStarred(), n->GetIsEncrypted(), n->GetIsDeleted(), n->GetIsContentChanged(),
                           n->GetHasLocalUrl(), n->GetRemoteID(), n->GetRemoteVersion(), n->GetName(), n->GetTags(),
                           n->GetSourceUrl(), n->GetPassword(), n->GetPasswordHint(), n->GetContentSummary(),
                           n->GetContentChecksum(), n->GetLastRemoteContentChecksum()});
    for (const qx::TAttachmentPtr& t : store.Attachments().FindAll())
        a.Attachments.push_back({t->GetID(), t->GetNoteID(), t->GetSize(), ms(t->GetCreatedTime()),
                                 ms(t->GetUpdatedTime()), int(t->GetSyncOperation()), int(t->GetAttachmentType()),
                                 t->GetIsDeleted(), t->GetIsDataReady(), t->GetIsDataChanged(), t->GetRemoteID(),
                                 t->GetRemoteVersion(), t->GetName(), t->GetUrl(), t->GetChecksum(), t->GetLocalSource()});
    return a;
}

// FNV-1a over every field of every row, the rows in identifier order.
class TDigest {
public:
    void Add(std::int64_t v) { bytes(&v, sizeof v); }
    void Add(const QString& v)
    {
        Add(std::int64_t(v.size()));
        bytes(v.utf16(), std::size_t(v.size()) * 2);
    }
    template <typename... T>
    void AddAll(const T&... v)
    {
        (Add(std::int64_t(v)), ...);
    }
    std::uint64_t Value() const { return fHash; }

private:
    void bytes(const void* p, std::size_t n)
    {
        for (std::size_t i = 0; i < n; ++i)
            fHash = (fHash ^ static_cast<const unsigned char*>(p)[i]) * 1099511628211ULL;
    }
    std::uint64_t fHash = 14695981039346656037ULL;
};

template <typename T>
std::vector<const T*> byID(const std::vector<T>& rows)
{
    std::vector<const T*> sorted;
    for (const T& r : rows)
        sorted.push_back(&r);
    std::sort(sorted.begin(), sorted.end(), [](const T* l, const T* r) { return l->ID < r->ID; });
    return sorted;
}

std::uint64_t digestOf(const TPlainAccount& a)
{
    TDigest d;
    for (const TPlainCategory* c : byID(a.Categories)) {
        d.AddAll(c->ID, c->ParentID, c->SyncOperation, c->Type, c->IsDeleted);
        d.Add(c->RemoteID), d.Add(c->RemoteVersion), d.Add(c->Name);
    }
    for (const TPlainNote* n : byID(a.Notes)) {
        d.AddAll(n->ID, n->CategoryID, n->ContentSize, n->CreatedTime, n->UpdatedTime, n->SyncOperation,
                 n->ContentTypes, n->IsStarred, n->IsEncrypted, n->IsDeleted, n->IsContentChanged, n->HasLocalUrl);
        for (const QString* t : {&n->RemoteID, &n->RemoteVersion, &n->Name, &n->Tags, &n->SourceUrl, &n->Password,
                                 &n->PasswordHint, &n->ContentSummary, &n->ContentChecksum, &n->LastRemoteContentChecksum})
            d.Add(*t);
    }
    for (const TPlainAttachment* t : byID(a.Attachments)) {
        d.AddAll(t->ID, t->NoteID, t->Size, t->CreatedTime, t->UpdatedTime, t->SyncOperation, t->Type, t->IsDeleted,
                 t->IsDataReady, t->IsDataChanged);
        for (const QString* x : {&t->RemoteID, &t->RemoteVersion, &t->Name, &t->Url, &t->Checksum, &t->LocalSource})
            d.Add(*x);
    }
    return d.Value();
}

// Run in the child after the clock stopped.
std::uint64_t bareDigest()
{
    return digestOf(*gBare);
}

std::uint64_t storeDigest()
{
    return digestOf(plainFromStore(*gStore));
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
    std::uint64_t Digest = 0;
};

struct TSide {
    std::size_t (*Work)();
    std::uint64_t (*Digest)();
};

TMeasurement measureInChild(const TSide& side)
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
        const std::size_t rows = side.Work();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        TMeasurement m{seconds, (statusKb("VmHWM:") - before) / 1024.0, rows, 0};
        m.Digest = side.Digest();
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
double gSeconds[2] = {0, 0};

// Both in turn within each iteration, the order alternating, so that a change
// of the machine's load during the run falls on both alike. Each child is a
// fresh process, so neither inherits the other's warm-up; one untimed round of
// each goes first all the same (the fixture's file in the OS cache).
void BM_OpenAccountAgainstBareSelect(benchmark::State& state)
{
    const TSide work[2] = {{[] { return bareSelect(fixture().dataFile); }, &bareDigest}, {&openAccount, &storeDigest}};
    TMeasurement untimed[2] = {measureInChild(work[0]), measureInChild(work[1])};
    if (untimed[0].Seconds < 0 || untimed[1].Seconds < 0 || untimed[0].Rows != untimed[1].Rows
        || untimed[0].Digest != untimed[1].Digest) {
        state.SkipWithError("the measuring child failed or the two read different rows");
        return;
    }
    double seconds[2] = {0, 0};
    double peak[2] = {0, 0};
    int round = 0;
    for (auto _ : state) {
        const bool storeFirst = round++ % 2 == 1;
        for (int k = 0; k < 2; ++k) {
            const int side = (k == 0) == storeFirst ? 1 : 0;
            const TMeasurement m = measureInChild(work[side]);
            if (m.Seconds < 0 || m.Rows != untimed[0].Rows || m.Digest != untimed[0].Digest) {
                state.SkipWithError("the measuring child failed or read other rows");
                return;
            }
            seconds[side] += m.Seconds;
            peak[side] = std::max(peak[side], m.PeakMiB);
        }
    }
    const double n = double(state.iterations());
    state.counters["bare_ms"] = 1000 * seconds[0] / n;
    state.counters["store_ms"] = 1000 * seconds[1] / n;
    state.counters["bare_peak_MiB"] = peak[0];
    state.counters["store_peak_MiB"] = peak[1];
    state.counters["rows"] = double(untimed[0].Rows);
    gSeconds[0] = seconds[0];
    gSeconds[1] = seconds[1];
    gPeak[0] = peak[0];
    gPeak[1] = peak[1];
}

} // namespace

BENCHMARK(BM_OpenAccountAgainstBareSelect)->Unit(benchmark::kMillisecond)->Iterations(5);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (gSeconds[0] > 0)
        std::printf("ratio open account / bare select = %.2f\n", gSeconds[1] / gSeconds[0]);
    if (gPeak[0] > 0 && gPeak[1] > 0)
        std::printf("peak memory open account / bare select = %.2f (%.1f MiB / %.1f MiB)\n", gPeak[1] / gPeak[0],
                    gPeak[1], gPeak[0]);
    return 0;
}
