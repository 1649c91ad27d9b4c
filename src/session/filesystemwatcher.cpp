/*
 * Watches a folder through inotify and hands each change to the OnChange callback on the main
 * thread. Every setter that changes something calls restart, which closes the old descriptor and,
 * only when active with a callback and an existing folder, opens a non-blocking one, adds a watch
 * per folder and connects a socket notifier to readEvents. fDirs maps each watch descriptor back
 * to its folder so event names become full paths, and fPendingCookie with fPendingOldName carry
 * the first half of a rename from one event to the next.
 */
#include "session/filesystemwatcher.h"

#include <QDir>
#include <QDirIterator>
#include <QSocketNotifier>

#include <cerrno>
#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace qx {

namespace {

// Adds a trailing slash so a folder plus an event's name forms a path; an empty text stays empty
// so restart still sees no folder.
QString WithSlash(const QString& dir)
{
    if (dir.isEmpty() || dir.endsWith(QLatin1Char('/')))
        return dir;
    return dir + QLatin1Char('/');
}

} // namespace

TFileSystemWatcher::TFileSystemWatcher(QObject* parent)
    : QObject(parent)
{
}

TFileSystemWatcher::~TFileSystemWatcher()
{
    stop();
}

void TFileSystemWatcher::SetActived(bool value)
{
    if (fActived == value)
        return;
    fActived = value;
    restart();
}

void TFileSystemWatcher::SetWatchedDir(const QString& dir)
{
    const QString d = WithSlash(dir);
    // Folders are compared without case; setting the same folder again still restarts when no
    // descriptor is open, so this also retries a watch that failed to start.
    if (d.compare(fWatchedDir, Qt::CaseInsensitive) == 0 && fFd >= 0)
        return;
    fWatchedDir = d;
    restart();
}

void TFileSystemWatcher::SetWatchSubTree(bool value)
{
    if (fWatchSubTree == value)
        return;
    fWatchSubTree = value;
    restart();
}

void TFileSystemWatcher::SetNotifyFilters(TNotifyFilters filters)
{
    if (fFilters == filters)
        return;
    fFilters = filters;
    restart();
}

void TFileSystemWatcher::SetOnChange(TFileDealMethod handler)
{
    fOnChange = std::move(handler);
    restart();
}

void TFileSystemWatcher::stop()
{
    // The notifier goes before its descriptor is closed, so it never watches a closed descriptor.
    fNotifier.reset();
    if (fFd >= 0)
        ::close(fFd);
    fFd = -1;
    // Watch descriptors end with the inotify descriptor, so the map and any half-seen rename are
    // dropped with it.
    fDirs.clear();
    fPendingCookie = 0;
    fPendingOldName.clear();
}

void TFileSystemWatcher::restart()
{
    stop();
    // Watching the whole disk, as a watcher without a folder once did, is not
    // something a note client needs: without a folder nothing is watched.
    if (!fActived || !fOnChange || fWatchedDir.isEmpty() || !QDir(fWatchedDir).exists())
        return;
    fFd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fFd < 0)
        return;
    addWatch(fWatchedDir);
    if (fWatchSubTree) {
        // Hidden folders are included; each subfolder gets a slash like the root so its events
        // build paths the same way.
        QDirIterator it(fWatchedDir, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            addWatch(WithSlash(it.next()));
    }
    fNotifier = std::make_unique<QSocketNotifier>(fFd, QSocketNotifier::Read);
    connect(fNotifier.get(), &QSocketNotifier::activated, this, [this] { readEvents(); });
}

void TFileSystemWatcher::addWatch(const QString& dir)
{
    // Creation, deletion and moves are always asked for; writes and attribute changes only when a
    // filter wants them. IN_ONLYDIR makes a non-folder fail, and a failed watch is not put in
    // fDirs.
    uint32_t mask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_ONLYDIR;
    if (fFilters & (nfWriteChange | nfSizeChange))
        mask |= IN_CLOSE_WRITE;
    if (fFilters & (nfAttributeChange | nfSecurityChange))
        mask |= IN_ATTRIB;
    const int wd = inotify_add_watch(fFd, QFile::encodeName(dir).constData(), mask);
    if (wd >= 0)
        fDirs.insert(wd, dir);
}

void TFileSystemWatcher::ProcessPendingEvents()
{
    if (fFd >= 0)
        readEvents();
}

void TFileSystemWatcher::report(TFileOperation op, const QString& a, const QString& b)
{
    // Events that arrive after deactivation or without a callback are dropped here.
    if (fActived && fOnChange)
        fOnChange(op, a, b);
}

void TFileSystemWatcher::readEvents()
{
    alignas(inotify_event) char buffer[16384];
    for (;;) {
        // The descriptor is non-blocking, so the loop drains everything queued and stops once read
        // returns -1 (nothing left) or 0.
        const ssize_t n = ::read(fFd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        for (ssize_t offset = 0; offset < n;) {
            const auto* ev = reinterpret_cast<const inotify_event*>(buffer + offset);
            // Each record is the fixed header plus ev->len name bytes, so the next record starts
            // there.
            offset += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
            const QString dir = fDirs.value(ev->wd);
            // IN_IGNORED means the kernel dropped the watch, for instance because its folder was
            // deleted, so the descriptor is forgotten.
            if (ev->mask & IN_IGNORED) {
                fDirs.remove(ev->wd);
                continue;
            }
            // Events without a name concern the watched folder itself, and an unknown descriptor
            // can't give a path; both are skipped.
            if (dir.isEmpty() || ev->len == 0)
                continue;
            const QString name = dir + QFile::decodeName(QByteArray(ev->name));
            const bool isDir = ev->mask & IN_ISDIR;
            const bool names = isDir ? (fFilters & nfDirNameChange) : (fFilters & nfFileNameChange);

            // A rename's first half that is not followed by its second half
            // moved the file out of the tree.
            if (fPendingCookie != 0 && !((ev->mask & IN_MOVED_TO) && ev->cookie == fPendingCookie)) {
                const QString gone = fPendingOldName;
                fPendingCookie = 0;
                fPendingOldName.clear();
                report(TFileOperation::foRemoved, gone);
            }
            if (ev->mask & IN_MOVED_FROM) {
                fPendingCookie = ev->cookie;
                fPendingOldName = name;
                continue;
            }
            if (ev->mask & IN_MOVED_TO) {
                QString oldName;
                // A move in from outside has no matching first half, so oldName stays empty.
                if (fPendingCookie != 0 && ev->cookie == fPendingCookie)
                    oldName = fPendingOldName;
                fPendingCookie = 0;
                fPendingOldName.clear();
                // A folder created or moved in gets a watch of its own, but folders already below
                // it are not walked here.
                if (isDir && fWatchSubTree)
                    addWatch(WithSlash(name));
                if (names)
                    report(TFileOperation::foRenamed, oldName, name);
                continue;
            }
            if (ev->mask & IN_CREATE) {
                if (isDir && fWatchSubTree)
                    addWatch(WithSlash(name));
                if (names)
                    report(TFileOperation::foAdded, name);
            } else if (ev->mask & IN_DELETE) {
                if (names)
                    report(TFileOperation::foRemoved, name);
            } else if (ev->mask & (IN_CLOSE_WRITE | IN_ATTRIB)) {
                // Writes and attribute changes are reported regardless of the name filters; they
                // only arrive when addWatch asked for them.
                report(TFileOperation::foModified, name);
            }
        }
    }
}

} // namespace qx
