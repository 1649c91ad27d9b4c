#pragma once

#include "finddb.h"
#include "platform/messagewindow.h"
#include "searchdb.h"
#include "updatedb.h"

#include <QEventLoop>
#include <QString>

#include <memory>

namespace qx {

namespace platform {
class NamedMutex;
}

// The finder's process shell: one instance per user, one message-only window
// through which everything arrives, a watch on the main program's main
// window (the finder ends when it is gone), and the two queues over the
// account's index.
class TFinder {
public:
    TFinder();
    ~TFinder(); // FinalizeFinder
    TFinder(const TFinder&) = delete;
    TFinder& operator=(const TFinder&) = delete;

    // The single-instance mutex, the main window's presence and the finder's
    // window; false (with the reason) when another finder runs, no main
    // window exists or the window cannot be made. `expected` tells the first
    // two, the finder's ordinary ends, from a failure worth telling.
    bool InitFinderWindow(QString* why = nullptr, bool* expected = nullptr);
    // Creates the queues and starts their workers.
    void CreateQueues();
    // Serves messages until told to quit or until the main window is gone.
    void RunMessageLoop();
    // Stops the workers (they finish the item at hand), drops what is queued,
    // closes the index and the window and lets the mutex go.
    void FinalizeFinder();

    qint64 FinderWndProc(const platform::TWindowMessage& message);

private:
    bool FindMainWindow();
    void StartMainWindowWatch();
    void HandleCopyData(const platform::TWindowMessage& message);
    void HandleFinderCommand(const platform::TWindowMessage& message);
    bool OpenIndexDatabase(const QString& path);
    void Quit();

    std::unique_ptr<platform::NamedMutex> m_mutex;
    std::unique_ptr<platform::TMessageWindow> m_window;
    std::unique_ptr<platform::TWindowWatch> m_watch;
    platform::TWindowLink m_mainWindow; // main thread only
    TFindIndexDatabase m_index;
    std::unique_ptr<TUpdateQueue> m_updates;
    std::unique_ptr<TSearchQueue> m_searches;
    QEventLoop m_loop;
    bool m_quit = false;
};

} // namespace qx
