#pragma once

#include "platform/exceptions.h"

#include <QIODevice>
#include <QString>
#include <QStringList>
#include <QtEndian>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <sys/types.h>

namespace qx {

// Data files: a fixed 128-byte header followed by the content as one zlib
// stream. Note bodies (UTF-16LE text) and attachment data are kept this way;
// the finder program reads the same files, so this unit depends on nothing
// of the note model.

constexpr quint16 kDataTypeNoteContent = 258;
constexpr quint16 kDataTypeAttachment = 259;
constexpr int kDataHeaderSize = 128;
// ContentLength is a 32-bit field.
constexpr quint64 kMaxDataContentLength = 0xFFFFFFFFull;

#pragma pack(push, 1)
// All numbers little-endian on disk.
struct TQxV5DataHeader {
    quint8 Signature[8];
    quint16 MajorDataVersion;
    quint16 MinorDataVersion;
    quint16 DataType;
    quint8 CompressFlag;
    // Note body: 1 when the note is encrypted. Attachment: 2 without a note,
    // 1 when its note is encrypted. Otherwise 0. Marks the file only.
    quint8 EncryptFlag;
    quint16 Flags;
    quint32 ContentLength; // content bytes before compression
    quint8 ContentChecksum[17];
    quint8 Credential[64];
    // The entity's remote identifier, zero-terminated, when it fits.
    quint8 Reserve[25];
};
#pragma pack(pop)
static_assert(sizeof(TQxV5DataHeader) == kDataHeaderSize);
static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "the header is copied to and from disk as it is in memory");
using PQxV5DataHeader = TQxV5DataHeader*;

// Stores the trimmed identifier (UTF-8, the Linux system code page) with a
// zero terminator when it is shorter than the field; otherwise the field stays
// all zero.
void SetHeaderReserve(TQxV5DataHeader& header, const QString& remoteID);

// A zlib body that cannot be inflated, or that ends early.
class EZDecompressionError : public EReadError {
public:
    using EReadError::EReadError;
    const char* className() const noexcept override { return "EZDecompressionError"; }
};

// Content that would not fit the 32-bit length field.
class EDataFileTooLarge : public EWriteError {
public:
    using EWriteError::EWriteError;
    const char* className() const noexcept override { return "EDataFileTooLarge"; }
};

// Write-only stream producing one data file. The content goes, compressed on
// the fly, to a file in the target's folder that gets a unique temporary name
// ("<target>.XXXXXX.tmp") once it is complete (where the file system has no
// unnamed files, it has that name from the start); Commit() finishes it,
// syncs it to disk and moves it over the target in one rename. A caller that must tie the file to something
// else (a database row) splits the commit: Prepare() completes the temporary
// file on disk, Publish() renames it. A writer destroyed without a successful
// commit removes its temporary file and leaves the target as it was, so a
// failed or abandoned write never replaces good data. While its temporary
// file is in progress the writer's process holds a shared flock on the
// folder, so a clean-up of the folder never takes a file that is still being
// written or waits for its commit; a prepared file keeps no descriptor open
// once it is on disk, so a save may prepare any number of them.
class TQxDataWriterStream;

// While one lives on a thread, the data files that thread commits sync their
// folder (the rename) once, when Flush() runs or the batch ends, instead of
// each time; and the files it prepares are synced together by Flush(): their
// writing-back is started at once and then waited for file by file, so the
// disk commits them in one go instead of one journal commit per file. A save
// that writes several files before its database commit flushes the batch
// before that commit, so the rows never describe a file whose content or
// rename could still be lost.
class TDataFolderSyncBatch {
public:
    // kDeferFolders is for renames whose content is safe without them: a
    // committed row that the next open finishes from the synced temporary
    // file. Their folder is not synced at the end of the batch but with the
    // folder's next sync (the next save's, which must sync it anyway) or by
    // SyncDeferredFolders(), whichever comes first.
    enum TFolderSync { kSyncFolders, kDeferFolders };
    explicit TDataFolderSyncBatch(TFolderSync folders = kSyncFolders);
    ~TDataFolderSyncBatch();
    TDataFolderSyncBatch(const TDataFolderSyncBatch&) = delete;
    TDataFolderSyncBatch& operator=(const TDataFolderSyncBatch&) = delete;

    // Syncs the prepared files, then the folders. A file that cannot be
    // synced is given up: its writer is no longer prepared (IsPrepared()
    // tells) and its temporary file is gone, so its caller must not commit
    // what refers to it.
    void Flush();
    // Syncs every folder whose sync was deferred and not done since.
    static void SyncDeferredFolders();
    // Folders synced by this process so far, on their own or with their
    // file system (tests count them).
    static long long SyncCount();
    // Files synced by this process so far, on their own or together (tests
    // count them).
    static long long FileSyncCount();
    // A batch's files are synced together (one sync of their file system)
    // only while the machine has at most this many bytes waiting to be
    // written; below zero, never (tests take the per-file path with it).
    static constexpr qint64 kDefaultGroupSyncPendingLimit = 64LL << 20;
    static void SetGroupSyncPendingLimit(qint64 bytes);

private:
    friend class TQxDataWriterStream;
    // true when the files were synced together, by a sync of the file
    // system *device (whose folders' entries that sync covered as well).
    bool syncFiles(dev_t* device = nullptr);
    bool syncTogether(const std::vector<TQxDataWriterStream*>& files, dev_t* device);
    TDataFolderSyncBatch* fOuter;
    TFolderSync fFolderSync;
    QStringList fFolders;
    std::vector<TQxDataWriterStream*> fFiles;
};

class TQxDataWriterStream : public QIODevice {
public:
    // zlib's state for one file (defined in the source).
    struct Compressor;

    // maxContentLength exists for tests; the format's limit is the default.
    TQxDataWriterStream(quint16 dataType, const QString& fileName,
                        quint64 maxContentLength = kMaxDataContentLength);
    ~TQxDataWriterStream() override;

    // The creator sets EncryptFlag and Reserve through this before Commit().
    PQxV5DataHeader Header() { return &fHeader; }
    quint32 ActualSize() const { return fHeader.ContentLength; }
    const QString& FileName() const { return fFileName; }

    // Compresses and counts count bytes; raises on any failure.
    void Write(const void* buffer, qint64 count);
    void Write(const QByteArray& bytes) { Write(bytes.constData(), bytes.size()); }
    // Copies the rest of a stream (raises for a null stream or a read error).
    void CopyFrom(QIODevice* source);
    // Copies a whole file; one of 4 GiB or more is refused before anything is
    // written.
    void LoadFromFile(const QString& fileName);
    // Completes the file and replaces the target; raises when anything failed,
    // including an earlier write through the QIODevice interface.
    void Commit();
    // Completes the temporary file and syncs it to disk; the target is not
    // touched yet. Raises like Commit(). Under a folder batch the sync waits
    // for the batch's Flush() (or this writer's Publish(), whichever comes
    // first), or for enough others to be synced as a group.
    void Prepare();
    bool IsPrepared() const { return fPrepared; }
    // Moves a prepared file over the target.
    void Publish();
    // Leaves a prepared temporary file where it is (the writer no longer
    // removes it), for RecoverDataFolder to finish or discard.
    void Keep();
    bool IsCommitted() const { return fCommitted; }
    // Empty until the content is complete, unless the file system gave the
    // file its name from the start.
    const QString& TempFileName() const { return fTempFileName; }

    bool isSequential() const override { return true; }

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char* data, qint64 len) override;

private:
    friend class TDataFolderSyncBatch;
    void EnsureOpened();
    void prepareFile(bool nameOnDisk);
    // Links a file created without a name in under its temporary name.
    void nameTempFile();
    // Completes a sync left to the batch; false (and the writer given up)
    // when it failed.
    bool finishSync() noexcept;
    void leaveBatch() noexcept;
    void writeFully(const char* data, qint64 count);
    // Output goes out in large writes: a note's body is a few dozen bytes
    // compressed, and was three writes and a rewrite of the header.
    void buffered(const char* data, qint64 count);
    void flushPending();
    static std::unique_ptr<Compressor> takeCompressor();
    void returnCompressor() noexcept;
    void deflateInto(const char* data, qint64 count, bool finish);
    void discard() noexcept;
    void releaseHold() noexcept;
    [[noreturn]] void fail(const QString& message);

    QString fFileName;
    QString fTempFileName;
    TQxV5DataHeader fHeader;
    quint64 fMaxContentLength;
    int fFd = -1;
    std::unique_ptr<Compressor> fCompressionStream;
    std::string fPending;
    // The buffer still starts with the file's header (nothing written yet).
    bool fPendingHasHeader = false;
    bool fPrepared = false;
    bool fTempNameOnDisk = false;
    bool fCommitted = false;
    QString fError; // the first failure; Commit() raises it
    // The batch that still has to sync this file (null: synced, or none).
    TDataFolderSyncBatch* fSyncBatch = nullptr;
    // The folder this writer keeps the clean-up away from while its
    // temporary file is in progress (empty: none).
    QString fHeldFolder;
};

// The target a writer's temporary file stands for ("/f/12.db.a1B2c3.tmp" ->
// "/f/12.db"); empty for any other name.
QString DataFileTempTarget(const QString& fileName);

// Clears what interrupted writes left in a data folder: every temporary file,
// when no living writer of any process holds the folder (otherwise nothing is
// touched, and a later clean-up takes what is left). finish(target, tempFile) decides whether a
// complete temporary file replaces its target (its save committed before the
// rename happened); otherwise, and for files of earlier versions
// ("<name>.tmp"), it is removed. Returns the number of files replaced.
int RecoverDataFolder(const QString& folder,
                      const std::function<bool(const QString& target, const QString& tempFile)>& finish);

// Read-only stream over one data file. The file is opened and its header
// checked on first use; a missing file reads as empty content (and is looked
// for again on the next call).
class TQxDataReaderStream : public QIODevice {
public:
    explicit TQxDataReaderStream(const QString& fileName);
    ~TQxDataReaderStream() override;

    // Opens the file and checks the signature when that has not been done;
    // raises EInvalidOperation "Invalid signature.", EReadError for a file
    // shorter than the header, EFOpenError when it cannot be opened.
    void EnsureInitialized();
    // The header's ContentLength; decompresses nothing. 0 without a file.
    qint64 ActualSize();
    const TQxV5DataHeader& Header();
    const QString& FileName() const { return fFileName; }

    // Up to count decompressed bytes; 0 at the end of the content. Never
    // inflates past the header's length: a body that holds more raises
    // EReadError (a damaged or lying file), as does one that ends early.
    qint64 Read(void* buffer, qint64 count);
    // Exactly count bytes or EReadError.
    void ReadBuffer(void* buffer, qint64 count);
    // The whole remaining content. Raises EReadError when the body holds less
    // or more than the header says, and EOutOfMemory when it does not fit.
    QByteArray ReadAllContent();
    // Raises unless the body ends exactly at the header's length; call after
    // the content was read.
    void CheckAtEnd();

    bool isSequential() const override { return true; }
    // The content size from the header, as a seek to the end answers it.
    qint64 size() const override;
    qint64 bytesAvailable() const override;

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char* data, qint64 len) override;

private:
    qint64 inflateInto(char* buffer, qint64 count);
    struct Decompressor;
    static std::unique_ptr<Decompressor>& IdleDecompressor();
    static std::unique_ptr<Decompressor> TakeDecompressor();
    static void GiveBackDecompressor(std::unique_ptr<Decompressor> d);

    QString fFileName;
    int fFd = -1;
    TQxV5DataHeader fHeader;
    std::unique_ptr<Decompressor> fDecompressionStream;
    qint64 fProduced = 0;
};

} // namespace qx
