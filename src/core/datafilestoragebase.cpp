#include "datafilestoragebase.h"

#include "format.h"

#include <QFile>
#include <QDir>
#include <QFileInfo>

#include <zlib.h>

#include <QHash>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <random>
#include <mutex>
#include <utility>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/utsname.h>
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
    // Nearly always the folder is there already. Looking it up takes no
    // lock, while each mkdir of an existing component locks its parent
    // folder for writing against every thread and process creating files
    // there.
    struct stat info {};
    if (::stat(QFile::encodeName(absolute).constData(), &info) == 0 && S_ISDIR(info.st_mode))
        return;
    QString path;
    const QStringList parts = absolute.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString& part : parts) {
        path += QLatin1Char('/') + part;
        const QByteArray native = QFile::encodeName(path);
        if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
            throw EWriteError(Format(QStringLiteral("Cannot create folder \"%s\". %s"), path, lastError()));
    }
}

// A file opened with O_TMPFILE gets its name through its /proc entry
// (linking by descriptor alone needs a privilege the user lacks); without
// /proc every file is created under its temporary name instead.
bool unnamedFilesLinkable()
{
    static const bool linkable = ::access("/proc/self/fd", X_OK) == 0;
    return linkable;
}

// The file system (or kernel) has no unnamed files: a named temporary file
// does the same job.
bool unnamedFileUnsupported(int error)
{
    return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

// Six characters as mkstemp would pick them, for a name linked in later.
QByteArray randomTempPart()
{
    static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937_64 random{std::random_device{}()};
    QByteArray part(6, Qt::Uninitialized);
    for (char& c : part)
        c = kChars[random() % (sizeof kChars - 1)];
    return part;
}

// Deferred file syncs the whole process holds before a batch syncs its own
// anyway: each keeps a descriptor open, and a save of thousands of notes, or
// several threads saving downloads at once, must not run out. The budget is
// the process's, not a batch's, or every thread would add its own share: a
// quarter of the descriptors it may open now, within bounds.
std::size_t deferredFileSyncBudget()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 32;
    if (limit.rlim_cur == RLIM_INFINITY)
        return 256;
    return std::clamp<std::size_t>(std::size_t(limit.rlim_cur / 4), 32, 256);
}
std::atomic<std::size_t> g_deferredFileSyncs{0};

// A batch's files are made durable together by one sync of their file
// system: one disk cache flush for all of them, where a sync per file costs
// one each, and a flush takes longer than writing a note. syncfs only says
// whether anything failed to reach the disk since Linux 5.8; before that a
// lost write would go unnoticed and a commit refer to it, so older kernels
// sync file by file.
bool groupSyncSupported()
{
    static const bool supported = [] {
        utsname name{};
        int major = 0;
        int minor = 0;
        if (::uname(&name) != 0 || std::sscanf(name.release, "%d.%d", &major, &minor) != 2)
            return false;
        return major > 5 || (major == 5 && minor >= 8);
    }();
    return supported;
}

// syncfs also writes whatever else waits to be written on the file system.
// While that is much (a large copy under way), the files are synced one by
// one instead, which waits for theirs alone.
std::atomic<qint64> g_groupSyncPendingLimit{TDataFolderSyncBatch::kDefaultGroupSyncPendingLimit};

// Bytes the machine has waiting to be written (Dirty and Writeback), or -1.
qint64 pendingWriteBytes()
{
    const int fd = ::open("/proc/meminfo", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    char text[4096];
    const ssize_t size = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (size <= 0)
        return -1;
    text[size] = '\0';
    qint64 total = 0;
    int found = 0;
    for (const char* key : {"\nDirty:", "\nWriteback:"}) {
        const char* at = std::strstr(text, key);
        long long kib = 0;
        if (at && std::sscanf(at + std::strlen(key), "%lld", &kib) == 1) {
            total += kib * 1024;
            ++found;
        }
    }
    return found == 2 ? total : -1;
}

// While any writer of this process has a temporary file in a folder, the
// process holds a shared flock on the folder itself (one descriptor per
// folder, not one per file, so any number of prepared files can wait for
// their commit). A clean-up that cannot lock the folder exclusively knows
// that some temporary file in it may still be in progress, in this process
// or another.
struct TFolderHold {
    int Fd = -1;
    int Writers = 0;
};
std::mutex g_folderHoldsLock;
QHash<QString, TFolderHold>& folderHolds()
{
    static QHash<QString, TFolderHold> holds;
    return holds;
}

void holdFolder(const QString& folder)
{
    const std::lock_guard<std::mutex> guard(g_folderHoldsLock);
    TFolderHold& hold = folderHolds()[folder];
    if (hold.Writers++ > 0)
        return;
    hold.Fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Waits only while a clean-up lists the folder. A folder that cannot be
    // locked (a file system without flock) still takes the write: the
    // clean-up then relies on the lock each writer holds on its open file.
    if (hold.Fd >= 0) {
        while (::flock(hold.Fd, LOCK_SH) != 0 && errno == EINTR) {
        }
    }
}

void releaseFolder(const QString& folder)
{
    const std::lock_guard<std::mutex> guard(g_folderHoldsLock);
    auto it = folderHolds().find(folder);
    if (it == folderHolds().end() || --it->Writers > 0)
        return;
    if (it->Fd >= 0)
        ::close(it->Fd);
    folderHolds().erase(it);
}

std::atomic<long long> g_folderSyncs{0};
std::atomic<long long> g_fileSyncs{0};
thread_local TDataFolderSyncBatch* t_folderBatch = nullptr;

// Folders with renames not yet synced (see TDataFolderSyncBatch::kDeferFolders).
std::mutex g_deferredLock;
QStringList& deferredFolders()
{
    static QStringList folders;
    return folders;
}

// Flushes a folder's entries (the rename) to disk.
void syncFolder(const QString& folder)
{
    {
        // This sync covers every entry of the folder, deferred ones too.
        const std::lock_guard<std::mutex> guard(g_deferredLock);
        deferredFolders().removeAll(folder);
    }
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

TDataFolderSyncBatch::TDataFolderSyncBatch(TFolderSync folders) : fOuter(t_folderBatch), fFolderSync(folders)
{
    t_folderBatch = this;
}

TDataFolderSyncBatch::~TDataFolderSyncBatch()
{
    Flush();
    t_folderBatch = fOuter;
}

bool TDataFolderSyncBatch::syncFiles(dev_t* device)
{
    const std::vector<TQxDataWriterStream*> files = std::exchange(fFiles, {});
    g_deferredFileSyncs -= files.size();
    if (syncTogether(files, device))
        return true;
    for (TQxDataWriterStream* file : files) {
        file->fSyncBatch = nullptr;
        file->finishSync();
    }
    return false;
}

bool TDataFolderSyncBatch::syncTogether(const std::vector<TQxDataWriterStream*>& files, dev_t* device)
{
    if (files.size() < 2 || !groupSyncSupported())
        return false;
    struct stat first {};
    if (::fstat(files.front()->fFd, &first) != 0)
        return false;
    for (const TQxDataWriterStream* file : files) {
        struct stat info {};
        if (::fstat(file->fFd, &info) != 0 || info.st_dev != first.st_dev)
            return false;
    }
    const qint64 pending = pendingWriteBytes();
    if (pending < 0 || pending > g_groupSyncPendingLimit.load())
        return false;
    // Any failure leaves the files to their own syncs, which tell which of
    // them did not reach the disk. Without a journal, syncfs writes some of
    // the file system's records (a new file's size and blocks) after its
    // flush: a file sync after it flushes them too.
    if (::syncfs(files.front()->fFd) != 0 || ::fsync(files.back()->fFd) != 0)
        return false;
    g_fileSyncs += static_cast<long long>(files.size());
    for (TQxDataWriterStream* file : files) {
        file->fSyncBatch = nullptr;
        ::close(std::exchange(file->fFd, -1));
    }
    if (device)
        *device = first.st_dev;
    return true;
}

void TDataFolderSyncBatch::SetGroupSyncPendingLimit(qint64 bytes)
{
    g_groupSyncPendingLimit = bytes;
}

void TDataFolderSyncBatch::Flush()
{
    dev_t synced = 0;
    const bool grouped = syncFiles(&synced);
    QStringList folders = std::exchange(fFolders, QStringList());
    if (grouped) {
        // The file system's sync also wrote every entry made in its folders
        // so far: the names linked and renamed before this flush.
        QStringList covered;
        folders.erase(std::remove_if(folders.begin(), folders.end(),
                                     [&](const QString& folder) {
                                         struct stat info {};
                                         const bool same = ::stat(QFile::encodeName(folder).constData(), &info) == 0
                                                           && info.st_dev == synced;
                                         if (same)
                                             covered.append(folder);
                                         return same;
                                     }),
                      folders.end());
        g_folderSyncs += covered.size();
        const std::lock_guard<std::mutex> guard(g_deferredLock);
        for (const QString& folder : covered)
            deferredFolders().removeAll(folder);
    }
    if (fFolderSync == kDeferFolders) {
        const std::lock_guard<std::mutex> guard(g_deferredLock);
        for (const QString& folder : folders) {
            if (!deferredFolders().contains(folder))
                deferredFolders().append(folder);
        }
        return;
    }
    for (const QString& folder : folders)
        syncFolder(folder);
}

void TDataFolderSyncBatch::SyncDeferredFolders()
{
    QStringList folders;
    {
        const std::lock_guard<std::mutex> guard(g_deferredLock);
        folders = deferredFolders();
    }
    for (const QString& folder : folders)
        syncFolder(folder);
}

long long TDataFolderSyncBatch::SyncCount()
{
    return g_folderSyncs.load();
}

long long TDataFolderSyncBatch::FileSyncCount()
{
    return g_fileSyncs.load();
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

namespace {

// A thread writes body after body (a sync saves thousands): the compressor's
// state, a few hundred kilobytes to allocate and clear, is kept for its
// next file instead of being made anew for each one.
thread_local std::unique_ptr<TQxDataWriterStream::Compressor> t_spareCompressor;

} // namespace

std::unique_ptr<TQxDataWriterStream::Compressor> TQxDataWriterStream::takeCompressor()
{
    std::unique_ptr<Compressor> c = std::move(t_spareCompressor);
    if (c && deflateReset(&c->z) == Z_OK)
        return c;
    c = std::make_unique<Compressor>();
    if (deflateInit(&c->z, Z_DEFAULT_COMPRESSION) != Z_OK)
        return nullptr;
    c->initialized = true;
    return c;
}

void TQxDataWriterStream::returnCompressor() noexcept
{
    if (fCompressionStream && !t_spareCompressor)
        t_spareCompressor = std::move(fCompressionStream);
    fCompressionStream.reset();
}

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

void TQxDataWriterStream::leaveBatch() noexcept
{
    if (!fSyncBatch)
        return;
    g_deferredFileSyncs -= std::erase(fSyncBatch->fFiles, this);
    fSyncBatch = nullptr;
}

bool TQxDataWriterStream::finishSync() noexcept
{
    leaveBatch();
    ++g_fileSyncs;
    if (fFd >= 0 && ::fsync(fFd) == 0) {
        // Complete on disk: the folder hold keeps the clean-up away from it
        // until it is published.
        ::close(std::exchange(fFd, -1));
        return true;
    }
    if (fError.isEmpty())
        fError = Format(QStringLiteral("Cannot write file \"%s\". %s"), fFileName, lastError());
    fPrepared = false;
    discard();
    return false;
}

void TQxDataWriterStream::discard() noexcept
{
    leaveBatch();
    returnCompressor();
    fPending.clear();
    if (fFd >= 0) {
        ::close(fFd);
        fFd = -1;
    }
    if (!fTempFileName.isEmpty()) {
        ::unlink(QFile::encodeName(fTempFileName).constData());
        fTempFileName.clear();
    }
    releaseHold();
}

void TQxDataWriterStream::releaseHold() noexcept
{
    if (fHeldFolder.isEmpty())
        return;
    releaseFolder(std::exchange(fHeldFolder, QString()));
}

void TQxDataWriterStream::EnsureOpened()
{
    if (fFd >= 0)
        return;
    const QFileInfo target(fFileName);
    // Earlier versions wrote to the target's name with ".tmp" as extension and
    // could leave such a file behind. It does not hinder this write, which
    // uses a name of its own, and the folder's clean-up takes it: looking for
    // it here, on every write, would queue each save behind the others
    // creating files in the folder.
    try {
        makeFolder(target.path());
    } catch (const Exception& e) {
        fail(e.message());
    }
    // Held before the file exists: a clean-up that sees the file also sees
    // the hold.
    if (fHeldFolder.isEmpty()) {
        fHeldFolder = target.path();
        holdFolder(fHeldFolder);
    }
    // The content goes into a file with no name yet: creating a named file
    // locks the folder while the file system finds an inode for it, and
    // every other thread saving into the folder waits behind that. The name
    // comes once the content is complete (nameTempFile()).
    int fd = -1;
    if (unnamedFilesLinkable()) {
        fd = ::open(QFile::encodeName(target.path()).constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
        if (fd < 0 && !unnamedFileUnsupported(errno))
            fail(Format(QStringLiteral("Cannot create file \"%s\". %s"), fFileName + QStringLiteral(".tmp"), lastError()));
    }
    if (fd < 0) {
        QByteArray name = QFile::encodeName(fFileName + QStringLiteral(".XXXXXX.tmp"));
        fd = ::mkostemps(name.data(), 4, O_CLOEXEC);
        if (fd < 0)
            fail(Format(QStringLiteral("Cannot create file \"%s\". %s"), fFileName + QStringLiteral(".tmp"), lastError()));
        fTempFileName = QFile::decodeName(name);
    }
    fFd = fd;
    // Also marks the file itself while it is open, as earlier versions did
    // (their clean-up looks at this lock only). A fresh file cannot be held
    // by anybody else.
    (void)::flock(fd, LOCK_EX | LOCK_NB);
    // The header goes first with the sizes still zero; a file that fits the
    // buffer gets its final header in its one write.
    fPending.assign(reinterpret_cast<const char*>(&fHeader), sizeof fHeader);
    fPendingHasHeader = true;
    fCompressionStream = takeCompressor();
    if (!fCompressionStream)
        fail(QStringLiteral("zlib compression could not start."));
}

void TQxDataWriterStream::buffered(const char* data, qint64 count)
{
    fPending.append(data, std::size_t(count));
    if (qint64(fPending.size()) >= kChunkSize)
        flushPending();
}

void TQxDataWriterStream::flushPending()
{
    if (fPending.empty())
        return;
    writeFully(fPending.data(), qint64(fPending.size()));
    fPending.clear();
    fPendingHasHeader = false;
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
            buffered(out, qint64(sizeof out) - z.avail_out);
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
    prepareFile(false);
    Publish();
}

void TQxDataWriterStream::Prepare()
{
    prepareFile(true);
}

void TQxDataWriterStream::nameTempFile()
{
    if (!fTempFileName.isEmpty())
        return;
    // Only complete content gets a name, so a crash can leave an incomplete
    // file only as an unnamed one, which the file system drops by itself.
    char self[32];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fFd);
    const QByteArray target = QFile::encodeName(fFileName);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QByteArray name = target + '.' + randomTempPart() + ".tmp";
        if (::linkat(AT_FDCWD, self, AT_FDCWD, name.constData(), AT_SYMLINK_FOLLOW) == 0) {
            fTempFileName = QFile::decodeName(name);
            return;
        }
        if (errno != EEXIST)
            break;
    }
    fail(Format(QStringLiteral("Cannot create file \"%s\". %s"), fFileName + QStringLiteral(".tmp"), lastError()));
}

void TQxDataWriterStream::prepareFile(bool nameOnDisk)
{
    if (fCommitted || fPrepared)
        return;
    if (!fError.isEmpty())
        throw EWriteError(fError);
    EnsureOpened();
    deflateInto(nullptr, 0, true);
    returnCompressor();
    if (fPendingHasHeader) {
        // The whole file is still in the buffer: one write, header included.
        std::memcpy(fPending.data(), &fHeader, sizeof fHeader);
        flushPending();
    } else {
        flushPending();
        if (::pwrite(fFd, &fHeader, sizeof fHeader, 0) != qint64(sizeof fHeader))
            fail(Format(QStringLiteral("Cannot write file \"%s\". %s"), fFileName, lastError()));
    }
    // A prepared file may wait for its batch a while: the buffer goes now.
    std::string().swap(fPending);
    nameTempFile();
    if (nameOnDisk && t_folderBatch) {
        // The batch syncs it with the others before anything refers to it;
        // its writing-back starts now.
        (void)::sync_file_range(fFd, 0, 0, SYNC_FILE_RANGE_WRITE);
        fSyncBatch = t_folderBatch;
        fSyncBatch->fFiles.push_back(this);
        fPrepared = true;
        if (++g_deferredFileSyncs >= deferredFileSyncBudget()) {
            t_folderBatch->syncFiles();
            if (!fPrepared)
                throw EWriteError(fError);
        }
    } else {
        ++g_fileSyncs;
        if (::fsync(fFd) != 0)
            fail(Format(QStringLiteral("Cannot write file \"%s\". %s"), fFileName, lastError()));
        // Complete on disk; the folder hold stands in for the file's lock.
        ::close(std::exchange(fFd, -1));
    }
    fPrepared = true;
    // The temporary file's own name must be on disk before anything that
    // refers to it commits; a commit in one go only needs its rename there.
    if (!nameOnDisk)
        return;
    fTempNameOnDisk = true;
    const QString folder = QFileInfo(fFileName).path();
    if (t_folderBatch && t_folderBatch->fFolderSync == TDataFolderSyncBatch::kSyncFolders) {
        if (!t_folderBatch->fFolders.contains(folder))
            t_folderBatch->fFolders.append(folder);
    } else {
        syncFolder(folder);
    }
}

void TQxDataWriterStream::Publish()
{
    if (fCommitted)
        return;
    if (!fPrepared)
        throw EInvalidOperation(QStringLiteral("TQxDataWriterStream.Publish"));
    // Never a name for content that is not on disk yet.
    if (fSyncBatch && !finishSync())
        throw EWriteError(fError);
    if (::rename(QFile::encodeName(fTempFileName).constData(), QFile::encodeName(fFileName).constData()) != 0) {
        // The complete file stays until the writer goes (or Keep() leaves it
        // for the next clean-up of the folder).
        const QString message = Format(QStringLiteral("Cannot replace file \"%s\". %s"), fFileName, lastError());
        if (fError.isEmpty())
            fError = message;
        throw EWriteError(message);
    }
    fTempFileName.clear();
    fCommitted = true;
    if (fFd >= 0)
        ::close(std::exchange(fFd, -1));
    releaseHold();
    const QString folder = QFileInfo(fFileName).path();
    // Only a file whose temporary name is on disk may leave its rename to a
    // later sync: that name is what a crash falls back on.
    if (t_folderBatch && (fTempNameOnDisk || t_folderBatch->fFolderSync == TDataFolderSyncBatch::kSyncFolders)) {
        if (!t_folderBatch->fFolders.contains(folder))
            t_folderBatch->fFolders.append(folder);
    } else {
        syncFolder(folder);
    }
    QIODevice::close();
}

void TQxDataWriterStream::Keep()
{
    if (!fPrepared || fCommitted)
        return;
    // What is kept must be complete on disk for the clean-up to use it.
    if (fSyncBatch && !finishSync())
        return;
    fTempFileName.clear();
    if (fFd >= 0)
        ::close(std::exchange(fFd, -1));
    // From now on the file is a leftover for the clean-up to take.
    releaseHold();
    fCommitted = true; // nothing left for the destructor to remove
    QIODevice::close();
}

QString DataFileTempTarget(const QString& fileName)
{
    // "<target>.XXXXXX.tmp": six characters of mkstemp between two dots.
    static const QLatin1String kSuffix(".tmp");
    if (!fileName.endsWith(kSuffix) || fileName.size() < 12)
        return QString();
    const qsizetype dot = fileName.size() - 4 - 7;
    if (fileName.at(dot) != QLatin1Char('.'))
        return QString();
    const QString target = fileName.left(dot);
    if (!target.endsWith(QLatin1String(".db")) || QFileInfo(target).fileName().size() <= 3)
        return QString();
    return target;
}

int RecoverDataFolder(const QString& folder,
                      const std::function<bool(const QString& target, const QString& tempFile)>& finish)
{
    struct TLeftover {
        QString Path;
        dev_t Device;
        ino_t Inode;
    };
    std::vector<TLeftover> leftovers;
    {
        const int folderFd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folderFd < 0)
            return 0;
        // A writer at work anywhere holds the folder: its temporary files
        // may be waiting for their commit, so nothing is touched now.
        if (::flock(folderFd, LOCK_EX | LOCK_NB) != 0) {
            ::close(folderFd);
            return 0;
        }
        // What exists while no writer holds the folder is left over for
        // good: no writer takes up an existing file again. The folder is let
        // go before the leftovers are looked into, so writers never wait for
        // that; the file's identity is checked again before it is touched.
        const QDir dir(folder);
        for (const QString& name : dir.entryList({QStringLiteral("*.tmp")}, QDir::Files | QDir::Hidden | QDir::System)) {
            const QString path = dir.filePath(name);
            struct stat st;
            if (::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode))
                leftovers.push_back({path, st.st_dev, st.st_ino});
        }
        ::close(folderFd);
    }
    int replaced = 0;
    bool changed = false;
    for (const TLeftover& leftover : leftovers) {
        const QString& path = leftover.Path;
        const QByteArray native = QFile::encodeName(path);
        const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0)
            continue;
        struct stat st;
        // Taken by another clean-up meanwhile, or held by a writer of an
        // earlier version, which locks only its file.
        if (::fstat(fd, &st) != 0 || st.st_dev != leftover.Device || st.st_ino != leftover.Inode
            || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            continue;
        }
        const QString target = DataFileTempTarget(path);
        bool keep = false;
        if (!target.isEmpty() && finish) {
            try {
                keep = finish(target, path);
            } catch (const std::exception&) {
                // An unreadable or damaged leftover is what an interrupted
                // write leaves: it goes.
                keep = false;
            }
        }
        if (keep && ::rename(native.constData(), QFile::encodeName(target).constData()) == 0) {
            ++replaced;
        } else if (::unlink(native.constData()) != 0 && errno != ENOENT) {
            ::close(fd);
            throw EWriteError(Format(QStringLiteral("Cannot delete file \"%s\". %s"), path, lastError()));
        }
        changed = true;
        ::close(fd);
    }
    if (changed)
        syncFolder(folder);
    return replaced;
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
    char in[kChunkSize]; // left as it is: every byte used was read into it first
    ~Decompressor()
    {
        if (initialized)
            inflateEnd(&z);
    }
};

namespace {

// Set once the thread's idle inflate state is gone (the thread is ending):
// a reader closed after that frees its state instead of keeping it.
thread_local bool t_idleStateGone = false;

} // namespace

// Each thread keeps the inflate state of its last closed reader, reset, for
// its next one: a worker that reads file after file then sets up zlib and
// its window once instead of for every file.
std::unique_ptr<TQxDataReaderStream::Decompressor>& TQxDataReaderStream::IdleDecompressor()
{
    struct Slot {
        std::unique_ptr<Decompressor> state;
        ~Slot()
        {
            state.reset();
            t_idleStateGone = true;
        }
    };
    thread_local Slot slot;
    return slot.state;
}

std::unique_ptr<TQxDataReaderStream::Decompressor> TQxDataReaderStream::TakeDecompressor()
{
    if (!t_idleStateGone) {
        if (auto& idle = IdleDecompressor())
            return std::move(idle);
    }
    std::unique_ptr<Decompressor> d(new Decompressor); // the input buffer is not zeroed
    if (inflateInit(&d->z) != Z_OK)
        return nullptr;
    d->initialized = true;
    return d;
}

void TQxDataReaderStream::GiveBackDecompressor(std::unique_ptr<Decompressor> d)
{
    if (!d || !d->initialized || t_idleStateGone)
        return;
    // Whatever the last file left (input not yet inflated, an error) must
    // not reach the next one.
    if (inflateReset(&d->z) != Z_OK)
        return;
    d->z.next_in = Z_NULL;
    d->z.avail_in = 0;
    d->ended = false;
    auto& idle = IdleDecompressor();
    if (!idle)
        idle = std::move(d);
}

TQxDataReaderStream::TQxDataReaderStream(const QString& fileName) : fFileName(fileName)
{
    std::memset(&fHeader, 0, sizeof fHeader);
    QIODevice::open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

TQxDataReaderStream::~TQxDataReaderStream()
{
    GiveBackDecompressor(std::move(fDecompressionStream));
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
    auto d = TakeDecompressor();
    if (!d) {
        ::close(fd);
        throw EZDecompressionError(QStringLiteral("zlib decompression could not start."));
    }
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
    if (fFd < 0 || count == 0)
        return 0;
    if (fDecompressionStream->ended) {
        CheckAtEnd(); // a body that stopped short is an error, not an end
        return 0;
    }
    // The header is outside input: nothing past its length is inflated, so a
    // small file cannot blow up in memory.
    const qint64 remaining = qint64(fHeader.ContentLength) - fProduced;
    if (remaining <= 0) {
        CheckAtEnd();
        return 0;
    }
    const qint64 produced = inflateInto(static_cast<char*>(buffer), std::min(count, remaining));
    fProduced += produced;
    return produced;
}

qint64 TQxDataReaderStream::inflateInto(char* buffer, qint64 count)
{
    z_stream& z = fDecompressionStream->z;
    z.next_out = reinterpret_cast<Bytef*>(buffer);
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
    return wanted - z.avail_out;
}

void TQxDataReaderStream::CheckAtEnd()
{
    EnsureInitialized();
    if (fFd < 0)
        return;
    if (fProduced < qint64(fHeader.ContentLength))
        throw EReadError(Format(QStringLiteral("Data file \"%s\" holds less than its header says."), fFileName));
    if (fDecompressionStream->ended)
        return;
    char extra;
    if (inflateInto(&extra, 1) != 0)
        throw EReadError(Format(QStringLiteral("Data file \"%s\" holds more than its header says."), fFileName));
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
    ActualSize();
    QByteArray all;
    try {
        // Grown as the data really arrives: the header alone reserves
        // nothing big.
        char chunk[kChunkSize];
        for (;;) {
            const qint64 n = Read(chunk, sizeof chunk);
            if (n == 0)
                break;
            all.append(chunk, n);
        }
    } catch (const std::bad_alloc&) {
        throw EOutOfMemory(Format(QStringLiteral("Not enough memory to read data file \"%s\"."), fFileName));
    }
    CheckAtEnd();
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
