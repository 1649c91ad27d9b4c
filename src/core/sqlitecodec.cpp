#include "sqlitecodecparts.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace qx {

using namespace codec;

namespace {

const char kVfsName[] = "qxcodec";

enum class Kind { MainDb, MainJournal, Wal, Other };

// A page of the database on its way to the file: the page in clear as SQLite
// wrote it and, once encrypted, its cipher text. Encryption is a function of
// the key, the page number and the page alone, so an encrypted slot stays a
// right pair of the two for as long as it holds them.
struct PageSlot {
    std::uint32_t page = 0; // 0: empty
    bool encrypted = false;
    alignas(16) std::uint8_t plain[kCodecPageSize];
    alignas(16) std::uint8_t cipher[kCodecPageSize];
};

// A whole page as a database file gave it, and as it decrypted.
struct ReadPage {
    std::uint32_t page = 0; // 0: none
    alignas(16) std::uint8_t cipher[kCodecPageSize];
    alignas(16) std::uint8_t plain[kCodecPageSize];
};
constexpr unsigned kReadPages = 4;

// A read inside one page as the file gave it (with the cipher block before
// it, for CBC) and as it decrypted. Lives in SQLite's file slot, which is only
// 8-byte aligned: no over-aligned member (the ciphers load and store these
// bytes unaligned).
struct PartRead {
    std::uint32_t page = 0; // 0: none
    std::size_t from = 0;   // where the decrypted blocks start in the page
    std::size_t length = 0; // of the cipher text kept
    std::uint8_t cipher[64];
    std::uint8_t plain[64];
};

// Our part of every file the shim opens; the default VFS's file follows it.
struct CodecFile {
    sqlite3_file base;
    sqlite3_file* real = nullptr;
    Kind kind = Kind::Other;
    std::shared_ptr<Codec> codec;       // null: plain
    bool everLocked = false;            // SQLite has used the file: no late key
    int lock = SQLITE_LOCK_NONE;        // the lock SQLite holds on the file
    bool retired = false;               // replaced by a re-key: no more I/O
    // Receives the encrypted copy of a page on its way to the file (the
    // caller's page must stay as it is), allocated on the first write.
    std::unique_ptr<std::uint8_t[]> scratch;
    // A database file: receives the cipher text of whole pages read (see
    // readDatabase), allocated on the first read.
    struct FreeDeleter {
        void operator()(void* p) const { std::free(p); }
    };
    std::unique_ptr<std::uint8_t, FreeDeleter> readBuffer;
    // A database file: the cipher text of the last whole pages read in write
    // transactions, kept in turn (see cipherOnFile).
    std::unique_ptr<ReadPage[]> reads;
    unsigned nextRead = 0;
    // A database file: its last small read (see readDatabase).
    PartRead part;
    // The database file's pages on their way out, in SQLite's order:
    // slots[0, waiting) wait to be encrypted and written, the others hold
    // pages of the last batch with their cipher text (see flushWaiting).
    std::unique_ptr<PageSlot[]> slots;
    int waiting = 0;
    // A journal: its database file (which outlives it), and the last page
    // number SQLite wrote into it with that number's offset.
    CodecFile* database = nullptr;
    sqlite3_int64 numberOffset = -1;
    std::uint32_t number = 0;
};

// SQLite places the file in memory of its own allocator, aligned to 8 bytes:
// CodecFile must not ask for more, and the default VFS's file that follows it
// starts on the next 8-byte boundary.
static_assert(alignof(CodecFile) <= 8, "CodecFile lives in SQLite's 8-byte-aligned file slot");
constexpr int kRealOffset = (sizeof(CodecFile) + 7) & ~7;

const sqlite3_io_methods* realMethods(CodecFile* f)
{
    return f->real->pMethods;
}

// A page-sized buffer of the file's own, made on first use (null when out of
// memory).
std::uint8_t* scratchPage(CodecFile* f)
{
    if (!f->scratch)
        f->scratch.reset(new (std::nothrow) std::uint8_t[kPage]);
    return f->scratch.get();
}

// Reads that are neither one whole page nor a few blocks of one page (several
// pages at once, a large part of a page, a read past the end of the file).
// Out of line: their page-sized buffers would otherwise sit in the frame of
// every page read, and the system call and the decryption beneath it would
// run on stack lines a page or two below where everything else runs, which
// the caches have long let go.
__attribute__((noinline)) int readDatabaseRest(CodecFile* f, void* buffer, int amount, sqlite3_int64 offset, bool pageByPage)
{
    const sqlite3_io_methods* m = realMethods(f);
    Codec& codec = *f->codec;
    auto* out = static_cast<std::uint8_t*>(buffer);
    if (pageByPage) {
        // Straight to the page-by-page path below.
    } else if (offset % kPage == 0 && amount % kPage == 0) {
        int rc = m->xRead(f->real, buffer, amount, offset);
        if (rc == SQLITE_OK) {
            for (int i = 0; i < amount; i += kPage)
                decryptPagePart(codec, static_cast<std::uint32_t>((offset + i) / kPage + 1), 0, nullptr, out + i, out + i, kPage);
            return rc;
        }
        if (rc != SQLITE_IOERR_SHORT_READ)
            return rc;
        // Fall through: the page-by-page path below zero-fills what lies past
        // the end of the file, as SQLite requires of a short read.
    } else if (offset / kPage == (offset + amount - 1) / kPage) {
        const sqlite3_int64 pageStart = offset - offset % kPage;
        const auto page = static_cast<std::uint32_t>(pageStart / kPage + 1);
        const std::size_t from = static_cast<std::size_t>(offset - pageStart) & ~std::size_t(15);
        const std::size_t to = (static_cast<std::size_t>(offset - pageStart) + static_cast<std::size_t>(amount) + 15) & ~std::size_t(15);
        const std::size_t lead = from > 0 ? 16 : 0; // the cipher block before `from`
        std::uint8_t blocks[kPage + 16];
        const int rc = m->xRead(f->real, blocks, static_cast<int>(to - from + lead), pageStart + static_cast<sqlite3_int64>(from - lead));
        if (rc == SQLITE_OK) {
            decryptPagePart(codec, page, from, blocks, blocks + lead, blocks + lead, to - from);
            std::memcpy(out, blocks + lead + (static_cast<std::size_t>(offset - pageStart) - from), static_cast<std::size_t>(amount));
            return SQLITE_OK;
        }
        if (rc != SQLITE_IOERR_SHORT_READ)
            return rc;
    }
    std::vector<std::uint8_t> page(kPage);
    bool shortRead = false;
    const sqlite3_int64 first = offset / kPage;
    const sqlite3_int64 last = (offset + amount - 1) / kPage;
    for (sqlite3_int64 u = first; u <= last; ++u) {
        const sqlite3_int64 pageStart = u * kPage;
        int rc = m->xRead(f->real, page.data(), kPage, pageStart);
        if (rc == SQLITE_IOERR_SHORT_READ) {
            shortRead = true;
            sqlite3_int64 size = 0;
            if (int src = m->xFileSize(f->real, &size); src != SQLITE_OK)
                return src;
            if (size <= pageStart) {
                std::fill(page.begin(), page.end(), 0);
            } else {
                // A torn last page: decrypt what there is, zero the rest.
                decryptPagePart(codec, static_cast<std::uint32_t>(u + 1), 0, nullptr, page.data(), page.data(), kPage);
                std::fill(page.begin() + (size - pageStart), page.end(), 0);
            }
        } else if (rc != SQLITE_OK) {
            return rc;
        } else {
            decryptPagePart(codec, static_cast<std::uint32_t>(u + 1), 0, nullptr, page.data(), page.data(), kPage);
        }
        const sqlite3_int64 from = std::max(offset, pageStart);
        const sqlite3_int64 to = std::min(offset + amount, pageStart + kPage);
        std::memcpy(out + (from - offset), page.data() + (from - pageStart), static_cast<std::size_t>(to - from));
    }
    return shortRead ? SQLITE_IOERR_SHORT_READ : SQLITE_OK;
}

// A whole page read in a write transaction. Only a write transaction
// journals pages, as it read them: its reads keep their cipher text for that,
// with the plain text it gave (see cipherOnFile). The kept slot is the buffer
// the system call fills, so that such a read copies the page once (its plain
// text, kept beside it), not twice. Out of line, so that the reads outside
// write transactions (most reads) keep a short path.
__attribute__((noinline)) int readKeptPage(CodecFile* f, std::uint8_t* out, sqlite3_int64 offset)
{
    if (!f->reads)
        f->reads.reset(new (std::nothrow) ReadPage[kReadPages]);
    ReadPage* read = f->reads ? &f->reads[f->nextRead % kReadPages] : nullptr;
    if (read)
        read->page = 0; // its bytes change from here on
    std::uint8_t* cipher = read ? read->cipher : out;
    const int rc = realMethods(f)->xRead(f->real, cipher, kPage, offset);
    if (rc != SQLITE_OK)
        return rc == SQLITE_IOERR_SHORT_READ ? readDatabaseRest(f, out, kPage, offset, true) : rc;
    const auto page = static_cast<std::uint32_t>(offset / kPage + 1);
    decryptPagePart(*f->codec, page, 0, nullptr, cipher, out, kPage);
    if (read) {
        std::memcpy(read->plain, out, kPage);
        read->page = page;
        ++f->nextRead;
    }
    return SQLITE_OK;
}

// Decrypts whole pages into the caller's buffer; a read inside
// a page (SQLite reads parts of page 1 for the header and its change counter
// at the start of every transaction) decrypts only the blocks it covers.
int readDatabase(CodecFile* f, void* buffer, int amount, sqlite3_int64 offset)
{
    const sqlite3_io_methods* m = realMethods(f);
    Codec& codec = *f->codec;
    auto* out = static_cast<std::uint8_t*>(buffer);
    if (offset % kPage == 0 && amount == kPage) {
        // The usual read: one page. The system call copies it into a buffer
        // of the file's own, which the caches keep, and the decryption writes
        // it into the caller's buffer. That buffer is a page cache slot that
        // was last used many reads ago: the kernel's copy would wait for each
        // of its lines, where the decryption's stores go out while the AES
        // work goes on (measured: about 0.7% off a point lookup). Without the
        // buffer (out of memory) the page is deciphered in place.
        if (f->lock >= SQLITE_LOCK_RESERVED)
            return readKeptPage(f, out, offset);
        std::uint8_t* cipher = out;
        if (!f->readBuffer)
            f->readBuffer.reset(static_cast<std::uint8_t*>(std::aligned_alloc(64, kPage)));
        if (f->readBuffer)
            cipher = f->readBuffer.get();
        const int rc = m->xRead(f->real, cipher, kPage, offset);
        if (rc != SQLITE_OK)
            return rc == SQLITE_IOERR_SHORT_READ ? readDatabaseRest(f, buffer, amount, offset, true) : rc;
        decryptPagePart(codec, static_cast<std::uint32_t>(offset / kPage + 1), 0, nullptr, cipher, out, kPage);
        return rc;
    }
    if (offset / kPage != (offset + amount - 1) / kPage)
        return readDatabaseRest(f, buffer, amount, offset, false);
    const sqlite3_int64 pageStart = offset - offset % kPage;
    const auto page = static_cast<std::uint32_t>(pageStart / kPage + 1);
    const std::size_t from = static_cast<std::size_t>(offset - pageStart) & ~std::size_t(15);
    const std::size_t to = (static_cast<std::size_t>(offset - pageStart) + static_cast<std::size_t>(amount) + 15) & ~std::size_t(15);
    const std::size_t lead = from > 0 ? 16 : 0; // the cipher block before `from`
    const std::size_t length = to - from + lead;
    if (length > sizeof f->part.cipher)
        return readDatabaseRest(f, buffer, amount, offset, false);
    // Most often page 1's change counter, the same bytes as last time unless
    // someone committed since: those bytes decrypt as they did then (a block
    // depends on the key, the page, its own cipher text and the block
    // before), so the answer kept then is given again.
    alignas(16) std::uint8_t blocks[sizeof f->part.cipher];
    const int rc = m->xRead(f->real, blocks, static_cast<int>(length), pageStart + static_cast<sqlite3_int64>(from - lead));
    if (rc != SQLITE_OK)
        return rc == SQLITE_IOERR_SHORT_READ ? readDatabaseRest(f, buffer, amount, offset, true) : rc;
    PartRead& kept = f->part;
    if (kept.page != page || kept.from != from || kept.length != length || std::memcmp(kept.cipher, blocks, length) != 0) {
        kept.page = 0; // nothing kept while it changes
        decryptPagePart(codec, page, from, blocks, blocks + lead, kept.plain, to - from);
        std::memcpy(kept.cipher, blocks, length);
        kept.from = from;
        kept.length = length;
        kept.page = page;
    }
    std::memcpy(out, kept.plain + (static_cast<std::size_t>(offset - pageStart) - from), static_cast<std::size_t>(amount));
    return SQLITE_OK;
}

// Encrypts the page images of a write one at a time into the scratch page and
// writes each.
int writeEncrypted(CodecFile* f, const void* buffer, int amount, sqlite3_int64 offset, std::uint32_t firstPage)
{
    std::uint8_t* copy = scratchPage(f);
    if (!copy)
        return SQLITE_IOERR_NOMEM;
    const auto* in = static_cast<const std::uint8_t*>(buffer);
    for (int i = 0; i < amount; i += kPage) {
        encryptPage(*f->codec, firstPage + static_cast<std::uint32_t>(i / kPage), in + i, copy, kPage);
        if (const int rc = realMethods(f)->xWrite(f->real, copy, kPage, offset + i); rc != SQLITE_OK)
            return rc;
    }
    return SQLITE_OK;
}

// Writes to the database file wait, up to a batch, until SQLite next does
// anything else with the file or its journal: CBC encryption is one chain per
// page and cannot run the blocks of a page side by side, but the pages SQLite
// writes in a row (a commit's pages, a cache spill) can run side by side.
// SQLite syncs the database file (or tells it that it would, with
// synchronous=OFF) after a commit's pages and before it finishes the journal;
// that and every other call but a write settle the batch first, so the file
// holds the pages, in SQLite's order, before a commit returns, before the
// journal changes, before the lock is released and before anything reads or
// sizes the file. A failed write is reported by the call that settles it.
int flushWaiting(CodecFile* f)
{
    const int n = f->waiting;
    if (n == 0)
        return SQLITE_OK;
    f->waiting = 0;
    std::uint32_t pages[kBatch] = {};
    const std::uint8_t* in[kBatch] = {};
    std::uint8_t* out[kBatch] = {};
    for (int i = 0; i < n; ++i) {
        pages[i] = f->slots[i].page;
        in[i] = f->slots[i].plain;
        out[i] = f->slots[i].cipher;
    }
    encryptPages(*f->codec, n, pages, in, out);
    for (int i = 0; i < n; ++i)
        f->slots[i].encrypted = true;
    for (int i = 0; i < n; ++i) {
        const sqlite3_int64 offset = sqlite3_int64(pages[i] - 1) * kPage;
        if (const int rc = realMethods(f)->xWrite(f->real, out[i], kPage, offset); rc != SQLITE_OK)
            return rc;
    }
    return SQLITE_OK;
}

// Settles the waiting pages of a database file, or of a journal's database.
// Inline: every call on a file passes here, and there is rarely anything
// waiting.
inline int settle(CodecFile* f)
{
    CodecFile* db = f->kind == Kind::MainDb ? f : f->kind == Kind::MainJournal ? f->database : nullptr;
    return db && db->waiting ? flushWaiting(db) : SQLITE_OK;
}

int writeDatabase(CodecFile* f, const void* buffer, int amount, sqlite3_int64 offset)
{
    // SQLite writes whole pages only; anything else means another page size.
    if (offset % kPage != 0 || amount % kPage != 0)
        return SQLITE_IOERR_WRITE;
    const std::uint32_t firstPage = static_cast<std::uint32_t>(offset / kPage + 1);
    if (!f->slots)
        f->slots.reset(new (std::nothrow) PageSlot[kBatch]);
    if (!f->slots)
        return writeEncrypted(f, buffer, amount, offset, firstPage);
    const auto* in = static_cast<const std::uint8_t*>(buffer);
    for (int i = 0; i < amount; i += kPage) {
        const std::uint32_t page = firstPage + static_cast<std::uint32_t>(i / kPage);
        PageSlot* slot = nullptr;
        for (int s = 0; s < f->waiting && !slot; ++s)
            if (f->slots[s].page == page)
                slot = &f->slots[s]; // written again before it went out: the later image wins
        if (!slot) {
            if (f->waiting == kBatch) {
                if (const int rc = flushWaiting(f); rc != SQLITE_OK)
                    return rc;
            }
            slot = &f->slots[f->waiting++];
            slot->page = page;
        }
        slot->encrypted = false;
        std::memcpy(slot->plain, in + i, kPage);
    }
    return SQLITE_OK;
}

// The cipher text of page `pageNumber` with content `image` under the
// database's key, when the database wrote that page with that content in its
// last batch (SQLite journals a page as it last wrote it, and page 1 and the
// pages that grow at the end are written by almost every transaction).
const std::uint8_t* recentCipher(const CodecFile* journal, std::uint32_t pageNumber, const void* image)
{
    const CodecFile* db = journal->database;
    if (!db || db->codec != journal->codec || !db->slots)
        return nullptr;
    for (int s = 0; s < kBatch; ++s) {
        const PageSlot& slot = db->slots[s];
        if (slot.page == pageNumber && slot.encrypted && std::memcmp(slot.plain, image, kPage) == 0)
            return slot.cipher;
    }
    return nullptr;
}

// A rollback journal record is the page number (4 bytes, big-endian), the page
// image and a checksum; headers sit at multiples of the sector size. So page
// images are exactly the page-sized transfers at offsets of 4 modulo 8, and the
// page number is the 4 bytes before them.
bool isJournalPageImage(int amount, sqlite3_int64 offset)
{
    return amount == kPage && offset % 8 == 4;
}

int journalPageNumber(CodecFile* f, sqlite3_int64 imageOffset, std::uint32_t* pageNumber)
{
    std::uint8_t b[4];
    const int rc = realMethods(f)->xRead(f->real, b, 4, imageOffset - 4);
    if (rc != SQLITE_OK)
        return rc == SQLITE_IOERR_SHORT_READ ? SQLITE_IOERR_READ : rc;
    *pageNumber = (std::uint32_t(b[0]) << 24) | (std::uint32_t(b[1]) << 16) | (std::uint32_t(b[2]) << 8) | b[3];
    return SQLITE_OK;
}

int readJournal(CodecFile* f, void* buffer, int amount, sqlite3_int64 offset)
{
    const int rc = realMethods(f)->xRead(f->real, buffer, amount, offset);
    // A short read is the journal's torn end: SQLite stops playback there.
    if (rc != SQLITE_OK || !isJournalPageImage(amount, offset))
        return rc;
    std::uint32_t pageNumber = 0;
    if (const int prc = journalPageNumber(f, offset, &pageNumber); prc != SQLITE_OK)
        return prc;
    auto* page = static_cast<std::uint8_t*>(buffer);
    decryptPagePart(*f->codec, pageNumber, 0, nullptr, page, page, static_cast<std::size_t>(amount));
    return SQLITE_OK;
}

// The image is the page as the transaction found it, which is, until the
// transaction writes the page, what the database file holds: under the same
// key and page number the file's own cipher text. SQLite journals a page just
// after reading it, so that cipher text is usually still among the file's read
// pages, with what it decrypted to; otherwise it is read again and decrypted.
// The image must equal that plain text (a page encrypts to one cipher text
// only), which costs less than encrypting the page again (CBC encryption
// cannot run blocks side by side) and keeps the shortcut exact whatever order
// SQLite works in.
const std::uint8_t* cipherOnFile(CodecFile* journal, std::uint32_t pageNumber, const void* image)
{
    CodecFile* db = journal->database;
    if (!db || db->codec != journal->codec || db->retired)
        return nullptr;
    if (db->reads) {
        for (unsigned i = 0; i < kReadPages; ++i) {
            const ReadPage& read = db->reads[i];
            if (read.page == pageNumber && std::memcmp(read.plain, image, kPage) == 0)
                return read.cipher;
        }
    }
    std::uint8_t* copy = scratchPage(journal);
    if (!copy || realMethods(db)->xRead(db->real, copy, kPage, sqlite3_int64(pageNumber - 1) * kPage) != SQLITE_OK)
        return nullptr;
    alignas(16) std::uint8_t plain[kPage];
    decryptPagePart(*journal->codec, pageNumber, 0, nullptr, copy, plain, kPage);
    return std::memcmp(plain, image, kPage) == 0 ? copy : nullptr;
}

int writeJournal(CodecFile* f, const void* buffer, int amount, sqlite3_int64 offset)
{
    if (!isJournalPageImage(amount, offset)) {
        // SQLite writes a record's page number on its own just before the
        // image: kept, so that the image's write need not read it back.
        if (amount == 4) {
            const auto* b = static_cast<const std::uint8_t*>(buffer);
            f->numberOffset = offset;
            f->number = (std::uint32_t(b[0]) << 24) | (std::uint32_t(b[1]) << 16) | (std::uint32_t(b[2]) << 8) | b[3];
        } else {
            f->numberOffset = -1;
        }
        return realMethods(f)->xWrite(f->real, buffer, amount, offset);
    }
    std::uint32_t pageNumber = f->number;
    if (f->numberOffset != offset - 4) {
        if (const int rc = journalPageNumber(f, offset, &pageNumber); rc != SQLITE_OK)
            return rc == SQLITE_IOERR_READ ? SQLITE_IOERR_WRITE : rc;
    }
    // Cipher text the codec already has for the image, where it can.
    if (const std::uint8_t* recent = recentCipher(f, pageNumber, buffer))
        return realMethods(f)->xWrite(f->real, recent, kPage, offset);
    if (const std::uint8_t* cipher = cipherOnFile(f, pageNumber, buffer))
        return realMethods(f)->xWrite(f->real, cipher, kPage, offset);
    return writeEncrypted(f, buffer, amount, offset, pageNumber);
}

// --- io methods -------------------------------------------------------------

CodecFile* cf(sqlite3_file* p)
{
    return reinterpret_cast<CodecFile*>(p);
}

int xClose(sqlite3_file* p)
{
    CodecFile* f = cf(p);
    int rc = f->real->pMethods ? settle(f) : SQLITE_OK;
    if (f->real->pMethods) {
        const int closed = f->real->pMethods->xClose(f->real);
        rc = rc == SQLITE_OK ? closed : rc;
    }
    f->~CodecFile();
    return rc;
}

int xRead(sqlite3_file* p, void* buffer, int amount, sqlite3_int64 offset)
{
    CodecFile* f = cf(p);
    if (f->retired)
        return SQLITE_IOERR_READ;
    if (const int rc = settle(f); rc != SQLITE_OK)
        return rc;
    if (f->codec) {
        if (f->kind == Kind::MainDb)
            return readDatabase(f, buffer, amount, offset);
        if (f->kind == Kind::MainJournal)
            return readJournal(f, buffer, amount, offset);
    }
    return realMethods(f)->xRead(f->real, buffer, amount, offset);
}

int xWrite(sqlite3_file* p, const void* buffer, int amount, sqlite3_int64 offset)
{
    CodecFile* f = cf(p);
    if (f->retired)
        return SQLITE_IOERR_WRITE;
    if (f->codec) {
        if (f->kind == Kind::MainDb)
            return writeDatabase(f, buffer, amount, offset);
        if (f->kind == Kind::MainJournal) {
            if (const int rc = settle(f); rc != SQLITE_OK)
                return rc;
            return writeJournal(f, buffer, amount, offset);
        }
    }
    return realMethods(f)->xWrite(f->real, buffer, amount, offset);
}

int xTruncate(sqlite3_file* p, sqlite3_int64 size)
{
    CodecFile* f = cf(p);
    if (f->retired)
        return SQLITE_IOERR_TRUNCATE;
    if (const int rc = settle(f); rc != SQLITE_OK)
        return rc;
    return realMethods(f)->xTruncate(f->real, size);
}

int xSync(sqlite3_file* p, int flags)
{
    if (const int rc = settle(cf(p)); rc != SQLITE_OK)
        return rc;
    return realMethods(cf(p))->xSync(cf(p)->real, flags);
}

int xFileSize(sqlite3_file* p, sqlite3_int64* size)
{
    if (const int rc = settle(cf(p)); rc != SQLITE_OK)
        return rc;
    return realMethods(cf(p))->xFileSize(cf(p)->real, size);
}

int xLock(sqlite3_file* p, int level)
{
    CodecFile* f = cf(p);
    f->everLocked = true;
    const int rc = realMethods(f)->xLock(f->real, level);
    if (rc == SQLITE_OK)
        f->lock = level;
    return rc;
}

int xUnlock(sqlite3_file* p, int level)
{
    // Nobody else may read the file before it holds what was written. The
    // lock goes even when that fails: a lock kept after SQLite believes it
    // released it would stop every other connection, and a transaction whose
    // pages did not all reach the file left its journal behind to undo it.
    CodecFile* f = cf(p);
    const int settled = settle(f);
    const int rc = realMethods(f)->xUnlock(f->real, level);
    if (f->lock > level)
        f->lock = level;
    return settled != SQLITE_OK ? settled : rc;
}

int xCheckReservedLock(sqlite3_file* p, int* out)
{
    return realMethods(cf(p))->xCheckReservedLock(cf(p)->real, out);
}

int pragmaError(char** args, const char* text)
{
    args[0] = sqlite3_mprintf("%s", text);
    return SQLITE_ERROR;
}

// Pragmas that would break the rules of encrypted databases fail with a clear
// message instead of misbehaving later.
int checkPragma(char** args)
{
    const char* name = args[1];
    const char* value = args[2];
    if (!name || !value)
        return SQLITE_NOTFOUND;
    if (strcasecmp(name, "page_size") == 0 && std::strtol(value, nullptr, 10) != kPage)
        return pragmaError(args, "encrypted databases use 4096-byte pages");
    if (strcasecmp(name, "journal_mode") == 0 && strcasecmp(value, "wal") == 0)
        return pragmaError(args, "encrypted databases do not use WAL");
    if (strcasecmp(name, "temp_store") == 0 && strcasecmp(value, "memory") != 0 && std::strcmp(value, "2") != 0)
        return pragmaError(args, "temporary data of encrypted databases stays in memory");
    return SQLITE_NOTFOUND;
}

int xFileControl(sqlite3_file* p, int op, void* arg)
{
    CodecFile* f = cf(p);
    // SQLITE_FCNTL_SYNC ends every commit's pages, synchronous=OFF or not.
    if (const int rc = settle(f); rc != SQLITE_OK)
        return rc;
    switch (op) {
    case kFcntlKey: {
        if (f->kind != Kind::MainDb)
            return SQLITE_NOTFOUND;
        // Pages SQLite has cached or written under the old key would mix
        // with pages under the new one.
        if (f->everLocked)
            return SQLITE_MISUSE;
        const auto* k = static_cast<const KeyArg*>(arg);
        if (k->key && k->keyLen > 0)
            f->codec = makeCodec(CodecDeriveKey(k->key, k->keyLen));
        else
            f->codec.reset();
        f->part.page = 0;
        return SQLITE_OK;
    }
    case kFcntlState:
        if (f->kind != Kind::MainDb)
            return SQLITE_NOTFOUND;
        *static_cast<int*>(arg) = f->codec ? 1 : 0;
        return SQLITE_OK;
    case kFcntlRetire:
        f->retired = true;
        return SQLITE_OK;
    case SQLITE_FCNTL_PRAGMA:
        if (f->codec && f->kind == Kind::MainDb) {
            if (const int rc = checkPragma(static_cast<char**>(arg)); rc != SQLITE_NOTFOUND)
                return rc;
        }
        break;
    default:
        break;
    }
    return realMethods(f)->xFileControl(f->real, op, arg);
}

int xSectorSize(sqlite3_file* p)
{
    return realMethods(cf(p))->xSectorSize(cf(p)->real);
}

int xDeviceCharacteristics(sqlite3_file* p)
{
    return realMethods(cf(p))->xDeviceCharacteristics(cf(p)->real);
}

int xShmMap(sqlite3_file* p, int region, int size, int extend, void volatile** out)
{
    const sqlite3_io_methods* m = realMethods(cf(p));
    if (m->iVersion < 2 || !m->xShmMap)
        return SQLITE_IOERR_SHMMAP;
    return m->xShmMap(cf(p)->real, region, size, extend, out);
}

int xShmLock(sqlite3_file* p, int offset, int n, int flags)
{
    const sqlite3_io_methods* m = realMethods(cf(p));
    if (m->iVersion < 2 || !m->xShmLock)
        return SQLITE_IOERR_SHMLOCK;
    return m->xShmLock(cf(p)->real, offset, n, flags);
}

void xShmBarrier(sqlite3_file* p)
{
    const sqlite3_io_methods* m = realMethods(cf(p));
    if (m->iVersion >= 2 && m->xShmBarrier)
        m->xShmBarrier(cf(p)->real);
}

int xShmUnmap(sqlite3_file* p, int deleteFlag)
{
    const sqlite3_io_methods* m = realMethods(cf(p));
    if (m->iVersion < 2 || !m->xShmUnmap)
        return SQLITE_OK;
    return m->xShmUnmap(cf(p)->real, deleteFlag);
}

// Memory-mapped pages would bypass decryption: encrypted files answer "no
// mapping" and SQLite reads them instead.
int xFetch(sqlite3_file* p, sqlite3_int64 offset, int amount, void** out)
{
    CodecFile* f = cf(p);
    const sqlite3_io_methods* m = realMethods(f);
    if (f->codec || f->retired || m->iVersion < 3 || !m->xFetch) {
        *out = nullptr;
        return SQLITE_OK;
    }
    return m->xFetch(f->real, offset, amount, out);
}

int xUnfetch(sqlite3_file* p, sqlite3_int64 offset, void* page)
{
    CodecFile* f = cf(p);
    const sqlite3_io_methods* m = realMethods(f);
    if (f->codec || m->iVersion < 3 || !m->xUnfetch)
        return SQLITE_OK;
    return m->xUnfetch(f->real, offset, page);
}

const sqlite3_io_methods kMethods = {
    3,
    xClose,
    xRead,
    xWrite,
    xTruncate,
    xSync,
    xFileSize,
    xLock,
    xUnlock,
    xCheckReservedLock,
    xFileControl,
    xSectorSize,
    xDeviceCharacteristics,
    xShmMap,
    xShmLock,
    xShmBarrier,
    xShmUnmap,
    xFetch,
    xUnfetch,
};

// --- vfs methods ------------------------------------------------------------

// The default VFS, which the shim's VFS carries: these calls run once or more
// per transaction (the journal's existence, for one).
sqlite3_vfs* base(sqlite3_vfs* vfs)
{
    return static_cast<sqlite3_vfs*>(vfs->pAppData);
}

int vOpen(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags)
{
    auto* f = new (file) CodecFile;
    f->base.pMethods = nullptr;
    f->real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + kRealOffset);
    f->real->pMethods = nullptr;
    if (flags & SQLITE_OPEN_MAIN_DB)
        f->kind = Kind::MainDb;
    else if (flags & SQLITE_OPEN_MAIN_JOURNAL)
        f->kind = Kind::MainJournal;
    else if (flags & SQLITE_OPEN_WAL)
        f->kind = Kind::Wal;
    if ((f->kind == Kind::MainJournal || f->kind == Kind::Wal) && name) {
        // The journal's name leads SQLite back to its database file, which is
        // one of ours when the database was opened through the shim.
        sqlite3_file* db = sqlite3_database_file_object(name);
        if (db && db->pMethods == &kMethods) {
            f->codec = cf(db)->codec;
            f->database = cf(db);
        }
    }
    if (f->kind == Kind::Wal && f->codec) {
        f->~CodecFile();
        return SQLITE_CANTOPEN;
    }
    sqlite3_vfs* real = base(vfs);
    const int rc = real->xOpen(real, name, f->real, flags, outFlags);
    if (rc != SQLITE_OK) {
        if (f->real->pMethods)
            f->real->pMethods->xClose(f->real);
        f->~CodecFile();
        return rc;
    }
    f->base.pMethods = &kMethods;
    return SQLITE_OK;
}

int vDelete(sqlite3_vfs* vfs, const char* name, int syncDir)
{
    return base(vfs)->xDelete(base(vfs), name, syncDir);
}

int vAccess(sqlite3_vfs* vfs, const char* name, int flags, int* out)
{
    return base(vfs)->xAccess(base(vfs), name, flags, out);
}

int vFullPathname(sqlite3_vfs* vfs, const char* name, int n, char* out)
{
    return base(vfs)->xFullPathname(base(vfs), name, n, out);
}

void* vDlOpen(sqlite3_vfs* vfs, const char* name)
{
    return base(vfs)->xDlOpen(base(vfs), name);
}

void vDlError(sqlite3_vfs* vfs, int n, char* out)
{
    base(vfs)->xDlError(base(vfs), n, out);
}

void (*vDlSym(sqlite3_vfs* vfs, void* handle, const char* symbol))(void)
{
    return base(vfs)->xDlSym(base(vfs), handle, symbol);
}

void vDlClose(sqlite3_vfs* vfs, void* handle)
{
    base(vfs)->xDlClose(base(vfs), handle);
}

int vRandomness(sqlite3_vfs* vfs, int n, char* out)
{
    return base(vfs)->xRandomness(base(vfs), n, out);
}

int vSleep(sqlite3_vfs* vfs, int micros)
{
    return base(vfs)->xSleep(base(vfs), micros);
}

int vCurrentTime(sqlite3_vfs* vfs, double* out)
{
    return base(vfs)->xCurrentTime(base(vfs), out);
}

int vGetLastError(sqlite3_vfs* vfs, int n, char* out)
{
    return base(vfs)->xGetLastError ? base(vfs)->xGetLastError(base(vfs), n, out) : 0;
}

int vCurrentTimeInt64(sqlite3_vfs* vfs, sqlite3_int64* out)
{
    return base(vfs)->xCurrentTimeInt64(base(vfs), out);
}

int vSetSystemCall(sqlite3_vfs* vfs, const char* name, sqlite3_syscall_ptr call)
{
    return base(vfs)->xSetSystemCall(base(vfs), name, call);
}

sqlite3_syscall_ptr vGetSystemCall(sqlite3_vfs* vfs, const char* name)
{
    return base(vfs)->xGetSystemCall(base(vfs), name);
}

const char* vNextSystemCall(sqlite3_vfs* vfs, const char* name)
{
    return base(vfs)->xNextSystemCall(base(vfs), name);
}

} // namespace

void ConfigureSqliteLibrary()
{
    static const bool configured = [] {
        // Refused (and harmless) when the library is already initialised.
        sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
        return true;
    }();
    (void)configured;
}

namespace {

struct Registration {
    sqlite3_vfs* base = nullptr;
    sqlite3_vfs vfs{};
};

Registration& registration()
{
    // Function-local static: registered once, thread-safe, never unregistered
    // (connections may outlive any owner we could give it).
    static Registration* r = [] {
        auto* reg = new Registration;
        ConfigureSqliteLibrary();
        sqlite3_initialize();
        reg->base = sqlite3_vfs_find(nullptr);
        sqlite3_vfs& v = reg->vfs;
        v.iVersion = std::min(reg->base->iVersion, 3);
        v.szOsFile = kRealOffset + reg->base->szOsFile;
        v.mxPathname = reg->base->mxPathname;
        v.zName = kVfsName;
        v.pAppData = reg->base;
        v.xOpen = vOpen;
        v.xDelete = vDelete;
        v.xAccess = vAccess;
        v.xFullPathname = vFullPathname;
        v.xDlOpen = reg->base->xDlOpen ? vDlOpen : nullptr;
        v.xDlError = reg->base->xDlError ? vDlError : nullptr;
        v.xDlSym = reg->base->xDlSym ? vDlSym : nullptr;
        v.xDlClose = reg->base->xDlClose ? vDlClose : nullptr;
        v.xRandomness = vRandomness;
        v.xSleep = vSleep;
        v.xCurrentTime = vCurrentTime;
        v.xGetLastError = vGetLastError;
        if (v.iVersion >= 2)
            v.xCurrentTimeInt64 = reg->base->xCurrentTimeInt64 ? vCurrentTimeInt64 : nullptr;
        if (v.iVersion >= 3) {
            v.xSetSystemCall = reg->base->xSetSystemCall ? vSetSystemCall : nullptr;
            v.xGetSystemCall = reg->base->xGetSystemCall ? vGetSystemCall : nullptr;
            v.xNextSystemCall = reg->base->xNextSystemCall ? vNextSystemCall : nullptr;
        }
        sqlite3_vfs_register(&v, 0);
        return reg;
    }();
    return *r;
}
} // namespace

const char* CodecVfsName()
{
    return registration().vfs.zName;
}

} // namespace qx
