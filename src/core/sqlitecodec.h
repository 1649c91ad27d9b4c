#pragma once

#include <array>
#include <cstdint>

struct sqlite3;

namespace qx {

// The page codec of the system's databases, built as an SQLite VFS shim over
// the default (unix) VFS because the system's SQLite library has no codec
// hooks.
//
// An encrypted database file holds every page, page 1 included, encrypted with
// AES-128-CBC under a per-page key and vector derived from a 16-byte database
// key, which is derived from the caller's key bytes. Plain files pass through
// the shim unchanged.
//
// Rules the shim fixes, because it sees files rather than pages:
// - Encrypted databases always have pages of kCodecPageSize bytes. Page 1 is
//   encrypted, so the page size cannot be read from the file; the shim
//   encrypts in units of kCodecPageSize, and SQLite's default page size is
//   the same value. "PRAGMA page_size" with another value fails on an
//   encrypted database ("encrypted databases use 4096-byte pages"), and a
//   write that is not made of whole aligned pages fails with SQLITE_IOERR_WRITE.
// - The rollback journal of an encrypted database carries its page images
//   encrypted with the database key under their page numbers (the numbers and
//   the journal header stay as SQLite writes them), so rollback and hot-journal
//   recovery work unchanged and no page content reaches the disk in clear.
// - Encrypted databases never use WAL: "PRAGMA journal_mode=WAL" fails on
//   them, and a WAL file is never opened for them.
// - Temporary data of an encrypted connection (statement journals, sorter
//   runs, temporary tables, VACUUM's copy) stays in memory: CodecKey sets
//   "PRAGMA temp_store=MEMORY", and setting it back fails.
// - Only the "main" database of a connection is keyed; attached databases
//   are plain.

// Page size of every encrypted database.
inline constexpr int kCodecPageSize = 4096;

// Sets the library up once, before its first use: it keeps no count of the
// memory it holds. The count takes a lock shared by every connection on each
// allocation and free, so threads syncing on connections of their own queued
// on it; nothing here reads the count. Called by CodecVfsName and by every
// open; a no-op once the library has started.
void ConfigureSqliteLibrary();

// Registers the shim once (thread-safe) and returns its VFS name. Every
// connection of the system opens through it (sqlite3_open_v2's last argument).
const char* CodecVfsName();

// Applies a key to the "main" database of a connection opened through the
// shim, as sqlite3_key did: call it right after opening, before the first
// statement. With a nil key or keyLen <= 0 the database is plain. Key
// material beyond 32 bytes is ignored. A wrong key is not detected here: the
// first statement that reads the database fails with SQLITE_NOTADB ("file is
// encrypted or is not a database").
// Returns SQLITE_OK, or SQLITE_MISUSE when the connection does not use the shim.
int CodecKey(sqlite3* db, const void* key, int keyLen);

// Re-encrypts the "main" database with a new key, or decrypts it for an empty
// key (as sqlite3_rekey did). A VFS shim cannot rewrite pages inside SQLite's
// pager, so the database is copied instead, crash-safe:
//   1. a plain database that is to be encrypted is first brought to rollback
//      journal mode and 4096-byte pages (in place, SQLite's own transactions);
//   2. a write lock is taken on the database ("BEGIN IMMEDIATE"), so nobody
//      writes while it is copied;
//   3. every page is copied with the backup API into "<file>-rekey" in the same
//      folder under the new key, which is synced to disk;
//   4. that file is renamed over the database (atomic) and the folder synced.
// Should anything fail before the rename, the database file is untouched and
// the connection stays usable under its old key; "<file>-rekey" is removed
// (and a leftover of a crash is removed by the next re-key).
// After success the connection still refers to the old, now unlinked file and
// refuses further reads and writes (SQLITE_IOERR): the caller must close it and
// open the file again with the new key (TSQLite3Database::Rekey does both).
// Other connections to the file must be closed before and reopened after.
// An empty key on a plain database does nothing and succeeds. Returns an SQLite
// result code; SQLITE_MISUSE inside an open transaction or when the connection
// does not use the shim.
int CodecRekey(sqlite3* db, const void* key, int keyLen);

// The building blocks, public for tests and tools.
using CodecKeyBytes = std::array<std::uint8_t, 16>;
// The 16-byte database key derived from key bytes (keyLen <= 0: no bytes).
CodecKeyBytes CodecDeriveKey(const void* key, int keyLen);
// Encrypts or decrypts one page in place; size is a multiple of 16.
void CodecEncryptPage(const CodecKeyBytes& key, std::uint32_t pageNumber, void* page, int size);
void CodecDecryptPage(const CodecKeyBytes& key, std::uint32_t pageNumber, void* page, int size);

// The codec uses the processor's AES instructions where it has them (and
// their wide form, 256 bits at a time, where it has that too, in the encoding
// with 32 registers where it has that), Nettle elsewhere; all give the same
// bytes. Tests limit the codec to the paths this machine would not take
// otherwise: 0 Nettle only, 1 also AES instructions, 2 also their 256-bit
// form, 3 (the default) everything the processor has. Applies to keys set
// afterwards.
void CodecLimitCipherPaths(int level);

} // namespace qx
