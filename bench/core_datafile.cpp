// Writing and reading note bodies as data files, against raw zlib doing the
// same job with the same durability, interleaved in one run:
//   write: the data-file writer (temporary file, header and deflate at the
//   default level, fsync, rename, folder fsync) against deflate
//   into memory + open + one write + fsync + rename + folder fsync by hand;
//   read: the data-file reader against open + read header + inflate by hand.
// Both sides produce byte-identical files and read back identical text; a
// difference stops the benchmark. The order of the two sides alternates per
// iteration, and both run once untimed first, so neither pays the warm-up.
#include "core/datafilestoragebase.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kFiles = 200;
using Clock = std::chrono::steady_clock;

// Note bodies as the editor saves them: HTML as UTF-16LE, 4 to 40 KB.
const std::vector<QByteArray>& bodies()
{
    static const std::vector<QByteArray> b = [] {
        std::vector<QByteArray> out;
        for (int i = 0; i < kFiles; ++i) {
            QString html = QStringLiteral("<html><body>");
            const int paragraphs = 10 + (i * 37) % 90;
            for (int p = 0; p < paragraphs; ++p)
                html += QStringLiteral("<p>第%1段 paragraph %2 of note %3: 今天的会议记录 and some English words.</p>")
                            .arg(p)
                            .arg(p * 7919 % 1000)
                            .arg(i);
            html += QStringLiteral("</body></html>");
            out.emplace_back(reinterpret_cast<const char*>(html.utf16()), html.size() * 2);
        }
        return out;
    }();
    return b;
}

void syncFolder(const QByteArray& folder)
{
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        (void)::fsync(fd);
        ::close(fd);
    }
}

bool writeAll(int fd, const char* p, size_t n)
{
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w <= 0)
            return false;
        p += w;
        n -= size_t(w);
    }
    return true;
}

// The same file as the data-file writer makes, by hand.
bool rawWrite(const QString& target, const QByteArray& content)
{
    static const quint8 kSignature[8] = {0x54, 0x0B, 0x16, 0x51, 0x78, 0x45, 0x4E, 0x00};
    qx::TQxV5DataHeader header;
    std::memset(&header, 0, sizeof header);
    std::memcpy(header.Signature, kSignature, sizeof kSignature);
    header.MajorDataVersion = 5;
    header.MinorDataVersion = 620;
    header.DataType = qx::kDataTypeNoteContent;
    header.CompressFlag = 1;
    header.ContentLength = quint32(content.size());
    // The whole file in memory first (its length is known), then one write:
    // the plain way's best form. Writing the header, the stream and the
    // header again made the disk sync that follows slower.
    z_stream z{};
    if (deflateInit(&z, Z_DEFAULT_COMPRESSION) != Z_OK)
        return false;
    QByteArray file(qsizetype(sizeof header + deflateBound(&z, uLong(content.size()))), Qt::Uninitialized);
    std::memcpy(file.data(), &header, sizeof header);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.constData()));
    z.avail_in = uInt(content.size());
    z.next_out = reinterpret_cast<Bytef*>(file.data() + sizeof header);
    z.avail_out = uInt(file.size() - qsizetype(sizeof header));
    const int ret = deflate(&z, Z_FINISH);
    file.resize(qsizetype(sizeof header + z.total_out));
    deflateEnd(&z);
    if (ret != Z_STREAM_END)
        return false;
    const QByteArray path = QFile::encodeName(target);
    const QByteArray temp = path + ".tmp";
    const int fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    bool ok = writeAll(fd, file.constData(), size_t(file.size()));
    ok = ok && ::fsync(fd) == 0;
    ::close(fd);
    ok = ok && ::rename(temp.constData(), path.constData()) == 0;
    syncFolder(QFile::encodeName(QFileInfo(target).path()));
    return ok;
}

QByteArray rawRead(const QString& fileName)
{
    const int fd = ::open(QFile::encodeName(fileName).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    qx::TQxV5DataHeader header;
    if (::read(fd, &header, sizeof header) != qint64(sizeof header)) {
        ::close(fd);
        return {};
    }
    QByteArray content(qsizetype(header.ContentLength), Qt::Uninitialized);
    z_stream z{};
    inflateInit(&z);
    static char in[64 * 1024];
    z.next_out = reinterpret_cast<Bytef*>(content.data());
    z.avail_out = uInt(content.size());
    int ret = Z_OK;
    while (ret != Z_STREAM_END && z.avail_out > 0) {
        if (z.avail_in == 0) {
            const ssize_t n = ::read(fd, in, sizeof in);
            if (n <= 0)
                break;
            z.next_in = reinterpret_cast<Bytef*>(in);
            z.avail_in = uInt(n);
        }
        ret = inflate(&z, Z_NO_FLUSH);
        if (ret != Z_OK && ret != Z_STREAM_END)
            break;
    }
    inflateEnd(&z);
    ::close(fd);
    return content;
}

QByteArray streamRead(const QString& fileName)
{
    qx::TQxDataReaderStream reader(fileName);
    QByteArray content(reader.ActualSize(), Qt::Uninitialized);
    qint64 got = 0;
    while (got < content.size()) {
        const qint64 n = reader.Read(content.data() + got, content.size() - got);
        if (n <= 0)
            break;
        got += n;
    }
    return content;
}

QString name(const QString& folder, int i)
{
    return folder + QLatin1Char('/') + QString::number(i + 1) + QStringLiteral(".db");
}

struct TSide {
    QString folder;
    double writeMs = 0;
    double readMs = 0;
};

void writeSide(TSide& side, bool stream)
{
    const auto t0 = Clock::now();
    for (int i = 0; i < kFiles; ++i) {
        if (stream) {
            qx::TQxDataWriterStream writer(qx::kDataTypeNoteContent, name(side.folder, i));
            writer.Write(bodies()[size_t(i)]);
            writer.Commit();
        } else if (!rawWrite(name(side.folder, i), bodies()[size_t(i)])) {
            std::abort();
        }
    }
    side.writeMs += std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

bool readSide(TSide& side, bool stream)
{
    bool same = true;
    const auto t0 = Clock::now();
    for (int i = 0; i < kFiles; ++i) {
        const QByteArray content = stream ? streamRead(name(side.folder, i)) : rawRead(name(side.folder, i));
        same = same && content == bodies()[size_t(i)];
    }
    side.readMs += std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    return same;
}

bool sameFiles(const TSide& a, const TSide& b)
{
    for (int i = 0; i < kFiles; ++i) {
        QFile fa(name(a.folder, i)), fb(name(b.folder, i));
        if (!fa.open(QIODevice::ReadOnly) || !fb.open(QIODevice::ReadOnly) || fa.readAll() != fb.readAll())
            return false;
    }
    return true;
}

std::map<std::string, double> gRatios;

void BM_DataFilesAgainstRawZlib(benchmark::State& state)
{
    QTemporaryDir dir;
    TSide stream{dir.filePath(QStringLiteral("stream"))};
    TSide raw{dir.filePath(QStringLiteral("raw"))};
    QDir().mkpath(stream.folder);
    QDir().mkpath(raw.folder);
    bodies();
    {
        // Untimed first round of both.
        TSide s{stream.folder}, r{raw.folder};
        writeSide(s, true);
        writeSide(r, false);
        readSide(s, true);
        readSide(r, false);
    }
    int round = 0;
    for (auto _ : state) {
        const bool streamFirst = round++ % 2 == 0;
        for (int k = 0; k < 2; ++k) {
            const bool s = (k == 0) == streamFirst;
            writeSide(s ? stream : raw, s);
        }
        if (!sameFiles(stream, raw)) {
            state.SkipWithError("the files differ");
            return;
        }
        for (int k = 0; k < 2; ++k) {
            const bool s = (k == 0) == streamFirst;
            if (!readSide(s ? stream : raw, s)) {
                state.SkipWithError("the content read back differs");
                return;
            }
        }
    }
    const double n = double(state.iterations());
    state.counters["write_stream_ms"] = stream.writeMs / n;
    state.counters["write_raw_ms"] = raw.writeMs / n;
    state.counters["read_stream_ms"] = stream.readMs / n;
    state.counters["read_raw_ms"] = raw.readMs / n;
    gRatios["write data files / raw zlib"] = stream.writeMs / raw.writeMs;
    gRatios["read data files / raw zlib"] = stream.readMs / raw.readMs;
}

} // namespace

BENCHMARK(BM_DataFilesAgainstRawZlib)->Unit(benchmark::kMillisecond)->Iterations(6);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (const auto& [what, ratio] : gRatios)
        std::printf("ratio %s = %.2f\n", what.c_str(), ratio);
    return 0;
}
