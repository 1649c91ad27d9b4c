#pragma once

#include "core/sqlite3wrap.h"

#include <QString>

#include <atomic>
#include <memory>
#include <mutex>

namespace qx {

// The index database of the signed-in account: its path, the account's note
// body folder beside it and the one connection both workers share.
//
// Path and folder change only while no worker runs (the finder stops and
// joins them first), so workers read them without a lock. The connection is
// used only under Lock(): the workers take turns on it item by item, and an
// open batch transaction of the update worker is visible to searches.
class TFindIndexDatabase {
public:
    TFindIndexDatabase() = default;
    ~TFindIndexDatabase();
    TFindIndexDatabase(const TFindIndexDatabase&) = delete;
    TFindIndexDatabase& operator=(const TFindIndexDatabase&) = delete;

    // Whether a path from the main program names an account's index file:
    // absolute, without "." or ".." parts or doubled separators, and ending
    // in "Data/QxSearch.db". Anything else never becomes the index.
    static bool IsIndexPath(const QString& path);

    const QString& IndexDatabasePath() const { return m_path; }
    // The folder of the index + "Notes/", ending with "/".
    const QString& IndexNotesFolder() const { return m_notesFolder; }
    bool HasPath() const { return !m_path.isEmpty(); }

    // Closes the shared connection and takes the new path (empty: none).
    // Only while no worker runs.
    void SetPath(const QString& path);

    // Opens the file on a connection of its own (creating it when missing),
    // makes sure of the schema and tells whether the index was fed. Answers
    // whether the file exists afterwards.
    static bool PrepareIndexFile(const QString& path, bool& fed);

    std::unique_lock<std::mutex> Lock()
    {
        std::unique_lock<std::mutex> lock(m_mutex, std::try_to_lock);
        if (!lock.owns_lock()) {
            m_waiting.fetch_add(1, std::memory_order_relaxed);
            lock.lock();
            m_waiting.fetch_sub(1, std::memory_order_relaxed);
        }
        return lock;
    }
    // Whether a worker waits for Lock() now: one that runs item after item
    // gives way only then.
    bool LockWanted() const { return m_waiting.load(std::memory_order_relaxed) > 0; }
    // The shared connection, opened on first use when the file exists;
    // null without an index. Only under Lock().
    TSQLite3Database* GetIndexDatabase();
    // Whether the shared connection has the substring index beside the text
    // rows (see TNoteGramIndex); without it searches scan. Only under Lock(),
    // after GetIndexDatabase().
    bool GramIndexReady() const { return m_gramsReady; }
    // Only while no worker runs.
    void Close();

    // Steps once, and once more after a reset when the table was locked;
    // whether the (last) step gave a row.
    static bool StepStatement(TSQLite3Statement* statement);

private:
    std::mutex m_mutex;
    std::atomic<int> m_waiting{0};
    QString m_path;
    QString m_notesFolder;
    std::unique_ptr<TSQLite3Database> m_connection;
    bool m_gramsReady = false;
};

} // namespace qx
