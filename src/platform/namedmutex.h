#pragma once

#include <QString>

namespace qx::platform {

// A mutex shared by name between the processes of one user: an flock() on a
// lock file in the runtime folder (RuntimeDir()). The kernel drops the lock
// when its holder ends, crashes included, so a dead holder never blocks the
// next start. The lock file itself stays behind on purpose: removing it would
// let a second process lock a fresh file while a third still holds the old one.
//
// Ownership is per object: a second object of the same name, in this process
// or another, cannot take the mutex while the first holds it.
class NamedMutex {
public:
    // Opens (creating when needed) the lock file of `name`; does not take the
    // mutex. Raises qx::Exception for an empty or overlong name or when the
    // runtime folder or the file cannot be used.
    explicit NamedMutex(const QString& name);
    ~NamedMutex(); // releases the mutex when held
    NamedMutex(const NamedMutex&) = delete;
    NamedMutex& operator=(const NamedMutex&) = delete;

    const QString& name() const { return m_name; }
    const QString& filePath() const { return m_path; }

    // Takes the mutex without waiting: false when another object holds it.
    // True at once when this object already holds it.
    bool tryLock();
    // Waits until the mutex is free and takes it.
    void lock();
    void unlock();
    bool isLocked() const { return m_locked; }

    // The file name a mutex name maps to: every character outside
    // [A-Za-z0-9_-] becomes %XX of its UTF-8 bytes, then ".lock" is appended.
    // One-to-one, so two names never share a file, and never a path separator
    // or a dot-only name. "QxNote/{5721FEEB-...}" -> "QxNote%2F%7B5721FEEB-...%7D.lock".
    static QString fileNameFor(const QString& name);

private:
    QString m_name;
    QString m_path;
    int m_fd = -1;
    bool m_locked = false;
};

} // namespace qx::platform
