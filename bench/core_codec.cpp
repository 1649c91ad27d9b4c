// The same insert-and-scan workload on a plain and on an encrypted database.
#include "core/sqlite3wrap.h"
#include "ratio_reporter.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <sqlite3.h>

namespace {

const QByteArray kKey = "bench-key-material";

void workload(benchmark::State& state, bool encrypted)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("bench.db"));
    const QString text = QString(200, QLatin1Char('n')) + QStringLiteral("笔记");
    for (auto _ : state) {
        QFile::remove(path);
        qx::TSQLite3Database db;
        db.Open(path, encrypted ? kKey.constData() : nullptr, encrypted ? static_cast<int>(kKey.size()) : 0);
        db.Execute(QStringLiteral("CREATE TABLE Notes(ID INTEGER PRIMARY KEY, Name TEXT, Body TEXT)"));
        db.BeginTransaction();
        auto ins = db.Prepare(QStringLiteral("INSERT INTO Notes(ID, Name, Body) VALUES(?1, ?2, ?3)"));
        for (int i = 0; i < 20000; ++i) {
            ins->BindUnicodeText(1, QString::number(i));
            ins->BindUnicodeText(2, QStringLiteral("note ") + QString::number(i));
            ins->BindUnicodeText(3, text);
            ins->Step();
            ins->Reset();
            ins->ClearBindings();
        }
        ins.reset();
        db.Commit();
        db.Close();
        db.Open(path, encrypted ? kKey.constData() : nullptr, encrypted ? static_cast<int>(kKey.size()) : 0);
        db.Execute(QStringLiteral("PRAGMA cache_size=100")); // force the scan through the file, not the cache
        auto scan = db.Prepare(QStringLiteral("SELECT ID, Name, Body FROM Notes"));
        std::int64_t sum = 0;
        while (scan->Step() == SQLITE_ROW)
            sum += scan->ColumnInt64(0) + scan->ColumnBytes(2);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * 20000);
}

void BM_PlainDatabase(benchmark::State& state) { workload(state, false); }
void BM_EncryptedDatabase(benchmark::State& state) { workload(state, true); }

} // namespace

BENCHMARK(BM_PlainDatabase)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_EncryptedDatabase)->Unit(benchmark::kMillisecond)->MinTime(2.0);

int main(int argc, char** argv)
{
    return qxbench::RunWithRatios(argc, argv, {{"BM_EncryptedDatabase", "BM_PlainDatabase"}});
}
