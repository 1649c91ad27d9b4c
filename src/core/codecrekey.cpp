#include "sqlitecodecparts.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <strings.h>
#include <fcntl.h>
#include <unistd.h>

namespace qx {

using namespace codec;

namespace {

int exec(sqlite3* db, const char* sql)
{
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
}

int queryText(sqlite3* db, const char* sql, std::string* out)
{
    sqlite3_stmt* st = nullptr;
    int rc = sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
    if (rc != SQLITE_OK)
        return rc;
    rc = sqlite3_step(st);
    if (rc == SQLITE_ROW) {
        const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        *out = t ? t : "";
        rc = SQLITE_OK;
    } else if (rc == SQLITE_DONE) {
        out->clear();
        rc = SQLITE_OK;
    }
    sqlite3_finalize(st);
    return rc;
}

// A plain database is brought to what encrypted ones must be: rollback journal
// and 4096-byte pages. Both changes are SQLite's own crash-safe operations and
// leave the content as it was.
int prepareForEncryption(sqlite3* db)
{
    std::string mode;
    int rc = queryText(db, "PRAGMA main.journal_mode", &mode);
    if (rc != SQLITE_OK)
        return rc;
    if (strcasecmp(mode.c_str(), "wal") == 0) {
        if ((rc = queryText(db, "PRAGMA main.journal_mode=DELETE", &mode)) != SQLITE_OK)
            return rc;
        if (strcasecmp(mode.c_str(), "wal") == 0)
            return SQLITE_BUSY; // another connection keeps it in WAL
    }
    std::string pageSize;
    if ((rc = queryText(db, "PRAGMA main.page_size", &pageSize)) != SQLITE_OK)
        return rc;
    if (std::atoi(pageSize.c_str()) != kPage) {
        if ((rc = exec(db, "PRAGMA main.page_size=4096; VACUUM main;")) != SQLITE_OK)
            return rc;
    }
    return SQLITE_OK;
}

int removeFile(const std::string& path)
{
    if (::unlink(path.c_str()) == 0 || errno == ENOENT)
        return SQLITE_OK;
    return SQLITE_IOERR_DELETE;
}

int syncPath(const std::string& path, int flags)
{
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0)
        return SQLITE_IOERR_FSYNC;
    const int rc = ::fsync(fd);
    ::close(fd);
    return rc == 0 ? SQLITE_OK : SQLITE_IOERR_FSYNC;
}

// Copies the database under the new key into `target` and syncs it.
int writeCopy(sqlite3* source, const std::string& target, const void* key, int keyLen)
{
    sqlite3* dest = nullptr;
    int rc = sqlite3_open_v2(target.c_str(), &dest, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, CodecVfsName());
    if (rc == SQLITE_OK)
        rc = CodecKey(dest, key, keyLen);
    // The copy is thrown away on any failure, so it needs no journal.
    if (rc == SQLITE_OK)
        rc = exec(dest, "PRAGMA journal_mode=OFF; PRAGMA synchronous=FULL;");
    if (rc == SQLITE_OK) {
        sqlite3_backup* backup = sqlite3_backup_init(dest, "main", source, "main");
        if (!backup) {
            rc = sqlite3_errcode(dest);
            if (rc == SQLITE_OK)
                rc = SQLITE_ERROR;
        } else {
            rc = sqlite3_backup_step(backup, -1);
            const int finish = sqlite3_backup_finish(backup);
            rc = rc == SQLITE_DONE ? finish : (rc == SQLITE_OK ? SQLITE_ERROR : rc);
        }
    }
    const int closed = sqlite3_close(dest);
    if (rc == SQLITE_OK)
        rc = closed;
    if (rc == SQLITE_OK)
        rc = syncPath(target, O_RDONLY);
    return rc;
}

} // namespace

int CodecKey(sqlite3* db, const void* key, int keyLen)
{
    if (!db)
        return SQLITE_MISUSE;
    KeyArg arg{key, keyLen};
    int rc = sqlite3_file_control(db, "main", kFcntlKey, &arg);
    if (rc == SQLITE_NOTFOUND)
        return SQLITE_MISUSE;
    if (rc != SQLITE_OK || !key || keyLen <= 0)
        return rc;
    return exec(db, "PRAGMA temp_store=MEMORY;");
}

int CodecRekey(sqlite3* db, const void* key, int keyLen)
{
    if (!db)
        return SQLITE_MISUSE;
    int encrypted = 0;
    if (sqlite3_file_control(db, "main", kFcntlState, &encrypted) != SQLITE_OK)
        return SQLITE_MISUSE;
    const bool newKey = key && keyLen > 0;
    if (!encrypted && !newKey)
        return SQLITE_OK;
    if (!sqlite3_get_autocommit(db))
        return SQLITE_MISUSE;
    const char* file = sqlite3_db_filename(db, "main");
    if (!file || !*file)
        return SQLITE_MISUSE; // temporary or in-memory: nothing on disk to re-key
    const std::string path = file;
    const std::string target = path + "-rekey";
    const std::string folder = path.substr(0, path.rfind('/') + 1);

    int rc = SQLITE_OK;
    if (!encrypted)
        rc = prepareForEncryption(db);
    if (rc == SQLITE_OK)
        rc = removeFile(target);
    if (rc != SQLITE_OK)
        return rc;
    // A read transaction keeps other connections from writing while the file
    // is copied and replaced (a write transaction would stop the backup).
    if ((rc = exec(db, "BEGIN; SELECT count(*) FROM main.sqlite_schema;")) != SQLITE_OK) {
        exec(db, "ROLLBACK;");
        return rc;
    }
    rc = writeCopy(db, target, key, keyLen);
    if (rc == SQLITE_OK && ::rename(target.c_str(), path.c_str()) != 0)
        rc = SQLITE_IOERR;
    if (rc != SQLITE_OK) {
        exec(db, "ROLLBACK;");
        removeFile(target);
        return rc;
    }
    // The new file is in place. A failed folder sync cannot undo that, and
    // reporting failure would make the caller believe the old key still holds.
    syncPath(folder.empty() ? std::string(".") : folder, O_RDONLY | O_DIRECTORY);
    exec(db, "ROLLBACK;");
    sqlite3_file_control(db, "main", kFcntlRetire, nullptr);
    return SQLITE_OK;
}

} // namespace qx
