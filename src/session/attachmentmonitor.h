#pragma once

// Watches the temporary copies of attachments opened in other programs, so
// that saving such a copy there is taken back into the attachment.

#include "session/filesystemwatcher.h"

#include <QHash>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>

namespace qx {

class TAttachmentDataMonitor : public QObject {
    Q_OBJECT
public:
    explicit TAttachmentDataMonitor(QObject* parent = nullptr);

    // The copy at fileName belongs to the attachment; starts watching.
    void AddEntry(const QString& fileName, std::int64_t attachmentID);
    // Stops watching and forgets every entry (log-out).
    void Reset();

    bool Enabled() const { return fEnabled; }
    // Disabled while the client writes a copy itself. Enabling takes what the
    // kernel queued meanwhile and drops it: those changes are the client's own.
    void SetEnabled(bool value);
    // Marks the moment a copy is handed to its program.
    void MarkOpened();

    QString TopDirectory() const { return fWatcher.WatchedDir(); }
    void SetTopDirectory(const QString& dir) { fWatcher.SetWatchedDir(dir); }

    std::function<void(const QString& fileName, std::int64_t attachmentID)> OnAttachmentDataModified;

    // Runs whatever the kernel has queued (for tests and for callers that
    // must see changes before going on).
    void ProcessPendingEvents() { fWatcher.ProcessPendingEvents(); }

private:
    void DoWatcherChange(TFileOperation operation, const QString& fileName1, const QString& fileName2);

    TFileSystemWatcher fWatcher;
    QHash<QString, std::int64_t> fEntries;
    bool fEnabled = true;
    bool fDraining = false;
    qint64 fOpenTickCount = 0;
};

} // namespace qx
