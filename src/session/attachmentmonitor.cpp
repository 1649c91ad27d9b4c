#include "session/attachmentmonitor.h"

#include <QDateTime>
#include <QFileInfo>

namespace qx {

TAttachmentDataMonitor::TAttachmentDataMonitor(QObject* parent)
    : QObject(parent)
{
    fWatcher.SetNotifyFilters(nfFileNameChange | nfWriteChange);
    fWatcher.SetOnChange([this](TFileOperation op, const QString& a, const QString& b) { DoWatcherChange(op, a, b); });
}

void TAttachmentDataMonitor::AddEntry(const QString& fileName, std::int64_t attachmentID)
{
    fEntries.insert(fileName, attachmentID);
    if (fWatcher.WatchedDir().isEmpty())
        fWatcher.SetWatchedDir(QFileInfo(fileName).absolutePath());
    fWatcher.SetActived(true);
    // Starts the watch when its folder did not exist until now.
    fWatcher.SetWatchedDir(fWatcher.WatchedDir());
}

void TAttachmentDataMonitor::Reset()
{
    fWatcher.SetActived(false);
    fEntries.clear();
    fOpenTickCount = 0;
}

void TAttachmentDataMonitor::SetEnabled(bool value)
{
    if (value && !fEnabled) {
        // What the kernel queued while we were disabled is the client's own
        // writing of a copy; take it now, while it still counts as ours.
        fDraining = true;
        fWatcher.ProcessPendingEvents();
        fDraining = false;
    }
    fEnabled = value;
}

void TAttachmentDataMonitor::MarkOpened()
{
    fOpenTickCount = QDateTime::currentMSecsSinceEpoch();
}

void TAttachmentDataMonitor::DoWatcherChange(TFileOperation operation, const QString& fileName1, const QString& fileName2)
{
    if (fDraining)
        return;
    switch (operation) {
    case TFileOperation::foModified: {
        if (!fEnabled)
            return;
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        if (fOpenTickCount != 0 && fOpenTickCount <= now && now - fOpenTickCount < 400)
            fOpenTickCount = 0;
        auto it = fEntries.constFind(fileName1);
        if (it != fEntries.constEnd() && OnAttachmentDataModified)
            OnAttachmentDataModified(fileName1, it.value());
        break;
    }
    case TFileOperation::foRenamed: {
        // Programs that save by writing a new file and renaming it onto the
        // opened one.
        if (fileName2.isEmpty())
            return;
        auto it = fEntries.constFind(fileName2);
        if (it != fEntries.constEnd() && OnAttachmentDataModified)
            OnAttachmentDataModified(fileName2, it.value());
        break;
    }
    default:
        break;
    }
}

} // namespace qx
