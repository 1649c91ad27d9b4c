#pragma once

// Watches a folder (and, by default, the folders below it) for changes of its
// files and reports them on the main loop. Built on inotify: a file counts as
// modified when a writer closes it, so a report never meets a half-written
// file, and a rename is reported once with both names.

#include <QHash>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QSocketNotifier;

namespace qx {

enum class TFileOperation { foAdded, foRemoved, foModified, foRenamed, foNone };

enum TNotifyFilter : unsigned {
    nfFileNameChange = 1u << 0,
    nfDirNameChange = 1u << 1,
    nfAttributeChange = 1u << 2,
    nfSizeChange = 1u << 3,
    nfWriteChange = 1u << 4,
    nfAccessChange = 1u << 5,
    nfCreationDateChange = 1u << 6,
    nfSecurityChange = 1u << 7,
};
using TNotifyFilters = unsigned;

// FileName2 is set for foRenamed only. A file moved in from outside the
// watched tree is reported as foRenamed with an empty FileName1.
using TFileDealMethod = std::function<void(TFileOperation operation, const QString& fileName1, const QString& fileName2)>;

class TFileSystemWatcher : public QObject {
    Q_OBJECT
public:
    explicit TFileSystemWatcher(QObject* parent = nullptr);
    ~TFileSystemWatcher() override;

    bool Actived() const { return fActived; }
    void SetActived(bool value);
    QString WatchedDir() const { return fWatchedDir; }
    void SetWatchedDir(const QString& dir);
    bool WatchSubTree() const { return fWatchSubTree; }
    void SetWatchSubTree(bool value);
    TNotifyFilters NotifyFilters() const { return fFilters; }
    void SetNotifyFilters(TNotifyFilters filters);
    void SetOnChange(TFileDealMethod handler);

    // Reads what the kernel has queued so far and reports it now, instead of
    // at the next turn of the event loop.
    void ProcessPendingEvents();

private:
    void restart();
    void stop();
    void addWatch(const QString& dir);
    void readEvents();
    void report(TFileOperation op, const QString& a, const QString& b = QString());

    bool fActived = false;
    QString fWatchedDir;
    bool fWatchSubTree = true;
    TNotifyFilters fFilters = nfFileNameChange | nfDirNameChange;
    TFileDealMethod fOnChange;
    int fFd = -1;
    std::unique_ptr<QSocketNotifier> fNotifier;
    QHash<int, QString> fDirs; // watch descriptor -> folder with trailing "/"
    // The first half of a rename waits for its second half (same cookie).
    quint32 fPendingCookie = 0;
    QString fPendingOldName;
};

} // namespace qx
