#pragma once

// Asks the update service whether a newer version exists and downloads it.
// Work runs on a thread of its own; results come back on the main thread as
// signals. A downloaded installer is never run by the client: it is handed
// to the desktop's handler for its file type once the user asked for it.

#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <mutex>
#include <cstdint>
#include <memory>
#include <thread>

namespace qx {

struct TUpdateInfo {
    bool stepSucceed = false;
    QString downloadUrl;
    QString redirect;
    QString version;
    bool hasUpdate = false;
    QString newFeatures;
    std::int64_t progressMax = 0;
    std::int64_t progress = 0;
};

class TUpdateManager : public QObject {
    Q_OBJECT
public:
    explicit TUpdateManager(QObject* parent = nullptr);
    ~TUpdateManager() override;

    // The check itself, on the calling thread.
    TUpdateInfo CheckUpdateInfo();
    // Reads the service's XML answer into info; false when it is not the
    // expected document (DTDs and entity references are refused).
    static bool ParseCheckUpdateData(const QByteArray& xml, TUpdateInfo& info);

    // The check on a thread of its own; CheckFinished follows.
    void StartCheckUpdate();
    // Downloads LastInfo().downloadUrl (http or https only) into the
    // per-machine program folder; DownloadStarted/Progress/Finished follow.
    // A file that is not a Debian package fails as "下载失败" and is removed.
    void StartDownload();
    // Signals the running task to stop; the partial download is removed.
    void Cancel();
    bool IsBusy() const { return fBusy.load(); }
    // No task runs: the window may close at once.
    bool UserCanForceExit() const { return !fBusy.load(); }

    TUpdateInfo LastInfo() const;
    // Keeps the answer of a check made elsewhere (any thread).
    void SetLastInfo(const TUpdateInfo& info);
    // "Update.tmp" while it loads; the finished file is "Update.deb": only
    // a Debian package is kept and handed to the desktop.
    static QString TemporaryFileName();
    QString InstallerFileName() const;
    // Moves the download into place and hands it to the desktop's handler.
    // False when there is nothing to install or the handler did not start.
    bool InstallQuexa();
    // How the installer is opened; tests replace it. Default: xdg-open.
    std::function<bool(const QString& file)> OpenFile;

Q_SIGNALS:
    void CheckFinished(const qx::TUpdateInfo& info);
    // A background check found an update (after CheckFinished).
    void CheckHasUpdate(const qx::TUpdateInfo& info);
    void DownloadStarted(std::int64_t total);
    void DownloadProgress(std::int64_t done, std::int64_t total);
    void DownloadFinished(bool succeeded, const QString& error);
    // A check or download task has ended, also a cancelled one.
    void TaskFinished();

private:
    // Runs work on the task's thread; what it returns runs on the main
    // thread afterwards, before TaskFinished.
    void runTask(std::function<std::function<void()>()> work);
    void joinTask();

    mutable std::mutex fInfoLock;
    TUpdateInfo fUpdateInfo;
    std::thread fTask;
    std::shared_ptr<std::atomic_bool> fTerminate;
    std::atomic_bool fBusy{false};
    std::atomic_bool fDownloaded{false};
};

} // namespace qx

Q_DECLARE_METATYPE(qx::TUpdateInfo)
