#include "datafilestoragebase.h"

#include "format.h"

#include <QFile>
#include <QFileInfo>

#include <zlib.h>

#include <atomic>
#include <utility>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qx {

namespace {

constexpr quint8 kSignature[8] = {0x54, 0x0B, 0x16, 0x51, 0x78, 0x45, 0x4E, 0x00};
constexpr qint64 kChunkSize = 64 * 1024;

QString lastError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// Creates the folder and every missing parent, private to the user.
void makeFolder(const QString& folder)
{
    const QString absolute = QFileInfo(folder).absoluteFilePath();
    QString path;
    const QStringList parts = absolute.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString& part : parts) {
        path += QLatin1Char('/') + part;
        const QByteArray native = QFile::encodeName(path);
        if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
            throw EWriteError(Format(QStringLiteral("Cannot create folder \"%s\". %s"), path, lastError()));
    }
}

std::atomic<long long> g_folderSyncs{0};
thread_local TDataFolderSyncBatch* t_folderBatch = nullptr;

// Flushes a folder's entries (the rename) to disk.
void syncFolder(const QString& folder)
{
    ++g_folderSyncs;
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    // Deliberately unchecked: the new file is in place and complete by now; a
    // folder that cannot be synced only weakens what survives a power cut.
    (void)::fsync(fd);
    ::close(fd);
}

} // namespace

TDataFolderSyncBatch::TDataFolderSyncBatch() : fOuter(t_folderBatch)
{
    t_folderBatch = this;
}

TDataFolderSyncBatch::~TDataFolderSyncBatch()
{
    Flush();
    t_folderBatch = fOuter;
}

void TDataFolderSyncBatch::Flush()
{
    const QStringList folders = std::exchange(fFolders, QStringList());
    for (const QString& folder : folders)
        syncFolder(folder);
}

long long TDataFolderSyncBatch::SyncCount()
{
    return g_folderSyncs.load();
}

void SetHeaderReserve(TQxV5DataHeader& header, const QString& remoteID)
{
    std::memset(header.Reserve, 0, sizeof header.Reserve);
    const QByteArray bytes = remoteID.trimmed().toUtf8();
    if (bytes.size() < qsizetype(sizeof header.Reserve))
        std::memcpy(header.Reserve, bytes.constData(), bytes.size());
}

// --- writer ------------------------------------------------------------------

struct TQxDataWriterStream::Compressor {
    z_stream z{};
    bool initialized = false;
    ~Compressor()
    {
        if (initialized)
            deflateEnd(&z);
    }
};

TQxDataWriterStream::TQxDataWriterStream(quint16 dataType, const QString& fileName, quint64 maxContentLength)
    : fFileName(fileName), fMaxContentLength(maxContentLength)
{
    std::memset(&fHeader, 0, sizeof fHeader);
    std::memcpy(fHeader.Signature, kSignature, sizeof kSignature);
    fHeader.MajorDataVersion = 5;
    fHeader.MinorDataVersion = 620;
    fHeader.DataType = dataType;
    fHeader.CompressFlag = 1;
    fHeader.EncryptFlag = 0;
    QIODevice::open(QIODevice::WriteOnly | QIODevice::Unbuffered);
}

TQxDataWriterStream::~TQxDataWriterStream()
{
    if (!fCommitted)
        discard();
}

void TQxDataWriterStream::fail(const QString& message)
{
    if (fError.isEmpty())
        fError = message;
    discard();
    throw EWriteError(message);
}

void TQxDataWriterStream::discard() noexcept
{
    fCompressionStream.reset();
    if (fFd >= 0) {
        ::close(fFd);
        fFd = -1;
    }
    if (!fTempFileName.isEmpty()) {
        ::unlink(QFile::encodeName(fTempFileName).constData());
        fTempFileName.clear();
    }
}

void TQxDataWriterStream::EnsureOpened()
{
    if (fFd >= 0)
        return;
    const QFileInfo target(fFileName);
    // Earlier versions wrote to the target's name with ".tmp" as extension and
    // could leave such a file behind.
    const QString oldTemp = target.path() + QLatin1Char('/') + target.completeBaseName() + QStringLiteral(".tmp");
    if (oldTemp != target.filePath() && QFileInfo::exists(oldTemp)) {
        // A leftover that cannot be removed does not hinder this write, which
        // uses a name of its own.
        QFile::remove(oldTemp);
    }
    try {
        makeFolder(target.path());
    } catch (const Exception& e) {
        fail(e.message());
    }
    QByteArray name = QFile::encodeName(fFileName + QStringLiteral(".XXXXXX.tmp"));
    const int fd = ::mkostemps(name.data(), 4, O_CLOEXEC);
    if (fd < 0)
        fail(Format(QStringLiteral("Cannot create file \"%s\". %s"), fFileName + QStringLiteral(".tmp"), lastError()));
    fFd = fd;
    fTempFileName = QFile::decodeName(name);
    writeFully(reinterpret_cast<const char*>(&fHeader), sizeof fHeader);
    fCompressionStream = std::make_unique<Compressor>();
    if (deflateInit(&fCompressionStream->z, Z_DEFAULT_COMPRESSION) != Z_OK)
        fail(QStringLiteral("zlib compression could not start."));
    fCompressionStream->initialized = true;
}

void TQxDataWriterStream::writeFully(const char* data, qint64 count)
{
    while (count > 0) {
        const ssize_t n = ::write(fFd, data, size_t(count));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail(Format(QStringLiteral("Cannot write file \"%s\". %s"), fFileName, lastError()));
        }
        data += n;
        count -= n;
    }
}

void TQxDataWriterStream::deflateInto(const char* data, qint64 count, bool finish)
{
    z_stream& z = fCompressionStream->z;
    char out[kChunkSize];
    do {
        const uInt part = uInt(std::min<qint64>(count, 1 << 30));
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
        z.avail_in = part;
        const bool lastPart = part == count;
        const int flush = finish && lastPart ? Z_FINISH : Z_NO_FLUSH;
        int ret;
        do {
            z.next_out = reinterpret_cast<Bytef*>(out);
            z.avail_out = sizeof out;
            ret = deflate(&z, flush);
            if (ret == Z_STREAM_ERROR)
                fail(QStringLiteral("zlib compression failed."));
            writeFully(out, qint64(sizeof out) - z.avail_out);
        } while (z.avail_out == 0 || (flush == Z_FINISH && ret != Z_STREAM_END));
        data += part;
        count -= part;
    } while (count > 0);
}

void TQxDataWriterStream::Write(const void* buffer, qint64 count)
{
    if (fCommitted)
        throw EInvalidOperation(QStringLiteral("TQxDataWriterStream.Write"));
    if (!fError.isEmpty())
        throw EWriteError(fError);
    if (count < 0)
        throw EArgumentOutOfRangeException(QStringLiteral("count"));
    if (quint64(fHeader.ContentLength) + quint64(count) > fMaxContentLength) {
        const QString message =
            Format(QStringLiteral("Content of data file \"%s\" exceeds %u bytes."), fFileName, fMaxContentLength);
        fError = message;
        discard();
        throw EDataFileTooLarge(message);
    }
    EnsureOpened();
    if (count == 0)
        return;
    deflateInto(static_cast<const char*>(buffer), count, false);
    fHeader.ContentLength += quint32(count);
}

void TQxDataWriterStream::CopyFrom(QIODevice* source)
{
    if (!source)
        throw EArgumentNullException(QStringLiteral("stream"));
    QByteArray chunk(kChunkSize, Qt::Uninitialized);
    for (;;) {
        const qint64 n = source->read(chunk.data(), chunk.size());
        if (n < 0) {
            // The content would be incomplete: this writer must not commit.
            const QString message = QStringLiteral("Stream read error: ") + source->errorString();
            if (fError.isEmpty())
                fError = message;
            discard();
            throw EReadError(message);
        }
        if (n == 0)
            break;
        Write(chunk.constData(), n);
    }
}

void TQxDataWriterStream::LoadFromFile(const QString& fileName)
{
    QFile source(fileName);
    if (!source.open(QIODevice::ReadOnly))
        throw EFOpenError(Format(QStringLiteral("Cannot open file \"%s\". %s"), fileName, source.errorString()));
    if (quint64(fHeader.ContentLength) + quint64(source.size()) > fMaxContentLength)
        throw EDataFileTooLarge(
            Format(QStringLiteral("Content of data file \"%s\" exceeds %u bytes."), fFileName, fMaxContentLength));
    CopyFrom(&source);
}

void TQxDataWriterStream::Commit()
{
    if (fCommitted)
        return;
    if (!fError.isEmpty())
        throw EWriteError(fError);
    EnsureOpened();
    deflateInto(nullptr, 0, true);
    fCompressionStream.reset();
    if (::pwrite(fFd, &fHeader, sizeof fHeader, 0) != qint64(sizeof fHeader))
        fail(Format(QStringLiteral("Cannot write file \"%s\". %s"), fFileName, lastError()));
    if (::fsync(fFd) != 0)
        fail(Format(QStringLiteral("Cannot write file \"%s\". %s"), fFileName, lastError()));
    const int fd = fFd;
    fFd = -1;
    if (::close(fd) != 0)
        fail(Format(QStringLiteral("Cannot write file \"%s\". %s"), fFileName, lastError()));
    if (::rename(QFile::encodeName(fTempFileName).constData(), QFile::encodeName(fFileName).constData()) != 0)
        fail(Format(QStringLiteral("Cannot replace file \"%s\". %s"), fFileName, lastError()));
    fTempFileName.clear();
    fCommitted = true;
    const QString folder = QFileInfo(fFileName).path();
    if (t_folderBatch) {
        if (!t_folderBatch->fFolders.contains(folder))
            t_folderBatch->fFolders.append(folder);
    } else {
        syncFolder(folder);
    }
    QIODevice::close();
}

qint64 TQxDataWriterStream::readData(char*, qint64)
{
    setErrorString(QStringLiteral("TQxDataWriterStream.Read"));
    return -1;
}

qint64 TQxDataWriterStream::writeData(const char* data, qint64 len)
{
    try {
        Write(data, len);
        return len;
    } catch (const Exception& e) {
        setErrorString(e.message());
        return -1;
    }
}

// --- reader ------------------------------------------------------------------

struct TQxDataReaderStream::Decompressor {
    z_stream z{};
    bool initialized = false;
    bool ended = false;
    char in[kChunkSize];
    ~Decompressor()
    {
        if (initialized)
            inflateEnd(&z);
    }
};

TQxDataReaderStream::TQxDataReaderStream(const QString& fileName) : fFileName(fileName)
{
    std::memset(&fHeader, 0, sizeof fHeader);
    QIODevice::open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

TQxDataReaderStream::~TQxDataReaderStream()
{
    fDecompressionStream.reset();
    if (fFd >= 0)
        ::close(fFd);
}

void TQxDataReaderStream::EnsureInitialized()
{
    if (fFd >= 0)
        return;
    const int fd = ::open(QFile::encodeName(fFileName).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return; // no file: no content; looked for again next time
        throw EFOpenError(Format(QStringLiteral("Cannot open file \"%s\". %s"), fFileName, lastError()));
    }
    qint64 got = 0;
    auto* header = reinterpret_cast<char*>(&fHeader);
    while (got < kDataHeaderSize) {
        const ssize_t n = ::read(fd, header + got, size_t(kDataHeaderSize - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ::close(fd);
            std::memset(&fHeader, 0, sizeof fHeader);
            throw EReadError(QStringLiteral("Stream read error"));
        }
        got += n;
    }
    if (std::memcmp(fHeader.Signature, kSignature, sizeof kSignature) != 0) {
        ::close(fd);
        std::memset(&fHeader, 0, sizeof fHeader);
        throw EInvalidOperation(QStringLiteral("Invalid signature."));
    }
    auto d = std::make_unique<Decompressor>();
    if (inflateInit(&d->z) != Z_OK) {
        ::close(fd);
        throw EZDecompressionError(QStringLiteral("zlib decompression could not start."));
    }
    d->initialized = true;
    fDecompressionStream = std::move(d);
    fFd = fd;
}

qint64 TQxDataReaderStream::ActualSize()
{
    EnsureInitialized();
    return fFd >= 0 ? qint64(fHeader.ContentLength) : 0;
}

const TQxV5DataHeader& TQxDataReaderStream::Header()
{
    EnsureInitialized();
    return fHeader;
}

qint64 TQxDataReaderStream::Read(void* buffer, qint64 count)
{
    if (count < 0)
        throw EArgumentOutOfRangeException(QStringLiteral("count"));
    EnsureInitialized();
    if (fFd < 0 || count == 0 || fDecompressionStream->ended)
        return 0;
    z_stream& z = fDecompressionStream->z;
    z.next_out = static_cast<Bytef*>(buffer);
    z.avail_out = uInt(std::min<qint64>(count, 1 << 30));
    const uInt wanted = z.avail_out;
    while (z.avail_out > 0) {
        if (z.avail_in == 0) {
            ssize_t n;
            do
                n = ::read(fFd, fDecompressionStream->in, sizeof fDecompressionStream->in);
            while (n < 0 && errno == EINTR);
            if (n < 0)
                throw EReadError(Format(QStringLiteral("Cannot read file \"%s\". %s"), fFileName, lastError()));
            if (n == 0)
                throw EZDecompressionError(Format(QStringLiteral("Data file \"%s\" ends early."), fFileName));
            z.next_in = reinterpret_cast<Bytef*>(fDecompressionStream->in);
            z.avail_in = uInt(n);
        }
        const int ret = inflate(&z, Z_NO_FLUSH);
        if (ret == Z_STREAM_END) {
            fDecompressionStream->ended = true;
            break;
        }
        if (ret != Z_OK && !(ret == Z_BUF_ERROR && z.avail_in == 0))
            throw EZDecompressionError(Format(QStringLiteral("Data file \"%s\" is damaged: %s"), fFileName,
                                              QString::fromLatin1(z.msg ? z.msg : "zlib error")));
    }
    const qint64 produced = wanted - z.avail_out;
    fProduced += produced;
    return produced;
}

void TQxDataReaderStream::ReadBuffer(void* buffer, qint64 count)
{
    auto* p = static_cast<char*>(buffer);
    while (count > 0) {
        const qint64 n = Read(p, count);
        if (n == 0)
            throw EReadError(QStringLiteral("Stream read error"));
        p += n;
        count -= n;
    }
}

QByteArray TQxDataReaderStream::ReadAllContent()
{
    const qint64 expected = ActualSize();
    QByteArray all;
    // The header is outside input: reserve no more than a sane amount up front.
    all.reserve(qMin<qint64>(qMax<qint64>(expected - fProduced, 0), 64 * 1024 * 1024));
    char chunk[kChunkSize];
    for (;;) {
        const qint64 n = Read(chunk, sizeof chunk);
        if (n == 0)
            break;
        all.append(chunk, n);
    }
    if (fProduced < expected)
        throw EReadError(QStringLiteral("Stream read error"));
    return all;
}

qint64 TQxDataReaderStream::size() const
{
    try {
        return const_cast<TQxDataReaderStream*>(this)->ActualSize();
    } catch (const Exception& e) {
        // QIODevice's size() cannot raise; the error stays readable and the
        // next read raises it again.
        const_cast<TQxDataReaderStream*>(this)->setErrorString(e.message());
        return 0;
    }
}

qint64 TQxDataReaderStream::bytesAvailable() const
{
    return qMax<qint64>(size() - fProduced, 0) + QIODevice::bytesAvailable();
}

qint64 TQxDataReaderStream::readData(char* data, qint64 maxSize)
{
    try {
        return Read(data, maxSize);
    } catch (const Exception& e) {
        setErrorString(e.message());
        return -1;
    }
}

qint64 TQxDataReaderStream::writeData(const char*, qint64)
{
    setErrorString(QStringLiteral("TQxDataReaderStream.Write"));
    return -1;
}

} // namespace qx
