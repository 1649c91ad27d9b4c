// What opening the index of an account of 100,000 notes costs the finder's
// worker: comparing every note file with the stamp its row was read from,
// against the earlier look-up that only listed the files and the rows to
// find notes without a row (a scan of the whole text table). Both run in
// turns within one benchmark, on the same files and index, warm. A third
// side opens an index made before stamps (every note then to be read again);
// a fourth is the part of the comparison during which searches wait.
#include "core/datafilestorage.h"
#include "core/sqlite3wrap.h"
#include "finder/finddb.h"
#include "finder/updatedb.h"
#include "ratio_reporter.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unordered_set>
#include <vector>

namespace {

constexpr int kNotes = 100000;

// A body of some kilobytes of text, as a real note's row holds.
QString noteText(int n)
{
    QString text;
    for (int p = 0; p < 12; ++p)
        text += QStringLiteral("今天的会议讨论了项目的进度和下一步的计划。 The meeting notes cover the roadmap %1. ").arg(n * 13 + p);
    return text;
}

// The account's Data folder: 100,000 note files and a fed index whose rows
// hold their texts and (unless `stamped` is false) the stamps of the files.
struct Account {
    QTemporaryDir root;
    QString notesFolder;
    QString indexPath;
    // `filesOf`: an account whose note files this one shares (one set of
    // files to make and remove).
    explicit Account(bool stamped, const Account* filesOf = nullptr)
    {
        const QString data = root.path() + QStringLiteral("/Data/");
        notesFolder = data + QStringLiteral("Notes/");
        indexPath = data + QStringLiteral("QxSearch.db");
        QDir().mkpath(data);
        if (filesOf)
            QFile::link(filesOf->notesFolder.chopped(1), notesFolder.chopped(1));
        else
            QDir().mkpath(notesFolder);
        // The files' contents do not matter here, only that each is there.
        qx::TNoteContentDataFile(nullptr, root.path() + QStringLiteral("/one.db")).SaveToFile(QStringLiteral("<p>note</p>"));
        QFile one(root.path() + QStringLiteral("/one.db"));
        one.open(QIODevice::ReadOnly);
        const QByteArray bytes = one.readAll();
        for (int id = 1; id <= kNotes && !filesOf; ++id) {
            QFile f(notesFolder + QString::number(id) + QStringLiteral(".db"));
            f.open(QIODevice::WriteOnly);
            f.write(bytes);
        }
        bool fed = false;
        qx::TFindIndexDatabase::PrepareIndexFile(indexPath, fed);
        sqlite3* db = nullptr;
        sqlite3_open(QFile::encodeName(indexPath).constData(), &db);
        sqlite3_exec(db, "BEGIN; INSERT INTO CFG(CType) VALUES (101);", nullptr, nullptr, nullptr);
        sqlite3_stmt* row = nullptr;
        sqlite3_stmt* stamp = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO NOTECONTENT(OBJID,CONTENTTYPE,CONTENTSIZE,CONTENT) VALUES(?1,1,?2,?3)", -1, &row, nullptr);
        sqlite3_prepare_v2(db, "INSERT INTO NOTEFILESTAMP(OBJID,FILETIME,FILESIZE,FILEINODE) VALUES(?1,?2,?3,?4)", -1, &stamp, nullptr);
        for (int id = 1; id <= kNotes; ++id) {
            const QByteArray text = noteText(id).toUtf8();
            struct stat info;
            ::stat(QFile::encodeName(notesFolder + QString::number(id) + QStringLiteral(".db")).constData(), &info);
            sqlite3_bind_int64(row, 1, id);
            sqlite3_bind_int64(row, 2, info.st_size);
            sqlite3_bind_text(row, 3, text.constData(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
            sqlite3_step(row);
            sqlite3_reset(row);
            if (stamped) {
                sqlite3_bind_int64(stamp, 1, id);
                sqlite3_bind_int64(stamp, 2, std::int64_t(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec);
                sqlite3_bind_int64(stamp, 3, info.st_size);
                sqlite3_bind_int64(stamp, 4, std::int64_t(info.st_ino));
                sqlite3_step(stamp);
                sqlite3_reset(stamp);
            }
        }
        sqlite3_finalize(row);
        sqlite3_finalize(stamp);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(db);
        // The substring index is made once, as the finder's first open does.
        qx::TFindIndexDatabase index;
        index.SetPath(indexPath);
        auto lock = index.Lock();
        index.GetIndexDatabase();
    }
};

const Account& stamped()
{
    static Account a(true);
    return a;
}

const Account& unstamped()
{
    static Account a(false, &stamped());
    return a;
}

// The earlier look-up: the folder's list of files, and every row's note
// read from the text table; answers the files without a row.
size_t earlierLookUp(qx::TFindIndexDatabase& index)
{
    std::vector<std::int64_t> onDisk;
    for (const QString& name : QDir(index.IndexNotesFolder()).entryList({QStringLiteral("*.db")}, QDir::Files)) {
        bool ok = false;
        const std::int64_t id = name.chopped(3).toLongLong(&ok);
        if (ok && id > 0)
            onDisk.push_back(id);
    }
    auto lock = index.Lock();
    qx::TSQLite3Database* db = index.GetIndexDatabase();
    {
        auto fed = db->Prepare(QStringLiteral(" SELECT ID FROM CFG WHERE (CType=101)"));
        qx::TFindIndexDatabase::StepStatement(fed.get());
    }
    std::unordered_set<std::int64_t> known;
    auto rows = db->Prepare(QStringLiteral(" SELECT OBJID FROM NOTECONTENT WHERE (CONTENTTYPE=1)"));
    while (qx::TFindIndexDatabase::StepStatement(rows.get()))
        known.insert(rows->ColumnInt64(0));
    lock.unlock();
    return std::count_if(onDisk.begin(), onDisk.end(), [&](std::int64_t id) { return !known.count(id); });
}

// The part of the new comparison that holds the index (searches wait for
// it meanwhile): the notes of the rows and the stamps, both in note order.
size_t lockedPart(qx::TFindIndexDatabase& index)
{
    auto lock = index.Lock();
    qx::TSQLite3Database* db = index.GetIndexDatabase();
    size_t n = 0;
    for (const char* sql : {" SELECT OBJID FROM NOTECONTENT ORDER BY OBJID",
                            " SELECT OBJID, FILETIME, FILESIZE, FILEINODE FROM NOTEFILESTAMP ORDER BY OBJID"}) {
        auto q = db->Prepare(QString::fromLatin1(sql));
        while (qx::TFindIndexDatabase::StepStatement(q.get()))
            n += q->ColumnInt64(0) > 0;
    }
    return n - 2 * kNotes;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void BM_OpenIndexOf100000Notes(benchmark::State& state)
{
    enum { Earlier, Stamped, Unstamped, Locked, kSides };
    std::vector<double> seconds[kSides];
    qx::TFindIndexDatabase indexes[kSides];
    indexes[Earlier].SetPath(stamped().indexPath);
    indexes[Stamped].SetPath(stamped().indexPath);
    indexes[Unstamped].SetPath(unstamped().indexPath);
    indexes[Locked].SetPath(stamped().indexPath);
    const auto runOnce = [&](int side) -> size_t {
        if (side == Earlier)
            return earlierLookUp(indexes[side]);
        if (side == Locked)
            return lockedPart(indexes[side]);
        qx::TUpdateQueue queue(indexes[side]);
        return queue.CollectNoteFileWork().size();
    };
    for (int side = 0; side < kSides; ++side)
        runOnce(side);
    int round = 0;
    for (auto _ : state) {
        for (int k = 0; k < kSides; ++k) {
            const int side = (round + k) % kSides;
            const auto start = std::chrono::steady_clock::now();
            const size_t work = runOnce(side);
            const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
            seconds[side].push_back(took.count());
            if (work != (side == Unstamped ? size_t(kNotes) : 0))
                state.SkipWithError("unexpected work");
        }
        state.SetIterationTime(seconds[Stamped].back());
        ++round;
    }
    state.counters["earlier_ms"] = median(seconds[Earlier]) * 1000;
    state.counters["stamped_ms"] = median(seconds[Stamped]) * 1000;
    state.counters["unstamped_ms"] = median(seconds[Unstamped]) * 1000;
    state.counters["stamped_locked_ms"] = median(seconds[Locked]) * 1000;
    state.counters["stamped/earlier"] = median(seconds[Stamped]) / median(seconds[Earlier]);
    state.counters["unstamped/earlier"] = median(seconds[Unstamped]) / median(seconds[Earlier]);
}

} // namespace

BENCHMARK(BM_OpenIndexOf100000Notes)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(7);

int main(int argc, char** argv)
{
    stamped(); // made before anything is timed
    unstamped();
    return qxbench::RunWithRatios(argc, argv, {});
}
