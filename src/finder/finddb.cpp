#include "finddb.h"

#include "core/findprotocol.h"
#include "gramindex.h"
#include "platform/fsutil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>
#include <sys/stat.h>

namespace qx {

namespace {

const char* const kSchema[] = {
    "CREATE TABLE IF NOT EXISTS NOTECONTENT(ID INTEGER PRIMARY KEY AUTOINCREMENT,OBJID INTEGER NOT NULL DEFAULT 0,"
    "CONTENTTYPE INTEGER NOT NULL DEFAULT 0,CONTENTSIZE INTEGER NOT NULL DEFAULT 0,CONTENT TEXT);",
    "CREATE INDEX IF NOT EXISTS IDX_OBJID ON NOTECONTENT (OBJID);",
    "CREATE TABLE IF NOT EXISTS CFG(ID INTEGER PRIMARY KEY AUTOINCREMENT,CType INTEGER NOT NULL DEFAULT 0,CValue TEXT);",
    // What each note's data file looked like when the worker last read it
    // (see TUpdateQueue). A table of its own rather than columns behind the
    // text: comparing every note with its file at open then reads a few
    // pages, not the whole index. An index made before it simply has no
    // stamps, and every note is read once more.
    "CREATE TABLE IF NOT EXISTS NOTEFILESTAMP(OBJID INTEGER PRIMARY KEY,FILETIME INTEGER NOT NULL,"
    "FILESIZE INTEGER NOT NULL,FILEINODE INTEGER NOT NULL);",
};

} // namespace

TFindIndexDatabase::~TFindIndexDatabase()
{
    Close();
}

bool TFindIndexDatabase::IsIndexPath(const QString& path)
{
    if (path.isEmpty() || !QDir::isAbsolutePath(path) || path.contains(QChar(0)))
        return false;
    if (QDir::cleanPath(path) != path)
        return false; // ".", ".." or "//" in it
    const QString tail = QLatin1Char('/') + kSearchIndexFolderName + QLatin1Char('/') + kSearchIndexFileName;
    return path.endsWith(tail);
}

void TFindIndexDatabase::SetPath(const QString& path)
{
    Close();
    m_path = path;
    m_notesFolder = path.isEmpty() ? QString() : QFileInfo(path).path() + QStringLiteral("/Notes/");
}

bool TFindIndexDatabase::PrepareIndexFile(const QString& path, bool& fed)
{
    fed = false;
    // The index holds the plain text of every note: private to the user like
    // every other file of the account (its journal files take the same mode).
    if (!QFileInfo::exists(path))
        platform::CreatePrivateFile(path);
    else
        ::chmod(QFile::encodeName(path).constData(), 0600);
    TSQLite3Database db;
    db.OpenUnkeyedSingleUser(path);
    if (db.IsOpen()) {
        for (const char* sql : kSchema)
            db.Execute(QString::fromLatin1(sql));
        auto query = db.Prepare(QStringLiteral(" SELECT ID FROM CFG WHERE (CType=101)"));
        fed = StepStatement(query.get());
    }
    db.Close();
    return QFileInfo::exists(path);
}

TSQLite3Database* TFindIndexDatabase::GetIndexDatabase()
{
    if (!m_connection && !m_path.isEmpty() && QFileInfo::exists(m_path)) {
        m_connection = std::make_unique<TSQLite3Database>();
        // The index is never encrypted, and its connection is only used
        // under Lock(): a search's scan then costs what SQLite's own does.
        m_connection->OpenUnkeyedSingleUser(m_path);
        // The workers commit often (a batch of rows or bodies at a time); in
        // write-ahead mode a commit does not wait for the disk, and a crash
        // loses at most the last batches, never the file.
        // The update worker copies the log into the file when it runs out
        // of work; the automatic copy is only the bound for a long feed.
        // Text cleared from a row (a note encrypted or deleted for good) is
        // zeroed in the file too, whatever the SQLite library's own default.
        m_connection->Execute(QStringLiteral("PRAGMA secure_delete=ON; PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; "
                                             "PRAGMA wal_autocheckpoint=16384; PRAGMA journal_size_limit=8388608;"));
        // A scoped search runs thousands of requests on one kept statement,
        // each with its own LIKE pattern bound: SQLite would recompile the
        // statement on every new pattern in case the pattern changed the
        // plan, which it cannot here (no index serves LIKE on the text).
        sqlite3_db_config(m_connection->Handle(), SQLITE_DBCONFIG_ENABLE_QPSG, 1, nullptr);
        m_gramsReady = TNoteGramIndex::Attach(m_connection->Handle());
    }
    return m_connection.get();
}

void TFindIndexDatabase::Close()
{
    if (m_connection)
        m_connection->Close();
    m_connection.reset();
    m_gramsReady = false;
}

bool TFindIndexDatabase::StepStatement(TSQLite3Statement* statement)
{
    if (!statement)
        return false;
    int rc = statement->Step();
    if (rc == SQLITE_LOCKED) {
        statement->Reset();
        rc = statement->Step();
    }
    return rc == SQLITE_ROW;
}

} // namespace qx
