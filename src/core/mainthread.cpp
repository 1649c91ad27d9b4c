/*
 * Queues calls onto the application object's event loop, and guarded calls check a weak pointer
 * when they run. RunKeepingEventsMoving runs work on its own thread while a local event loop keeps
 * the main thread's events flowing, and the worker posts a quit to that loop when it ends.
 */
#include "mainthread.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>

#include <atomic>
#include <thread>

namespace qx {

bool PostToMainThread(std::function<void()> call)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || !call)
        return false;
    return QMetaObject::invokeMethod(app, std::move(call), Qt::QueuedConnection);
}

bool PostToMainThread(std::weak_ptr<const void> guard, std::function<void()> call)
{
    return PostToMainThread([guard = std::move(guard), call = std::move(call)] {
        // Checked on the main thread, where the receiver is destroyed too.
        if (!guard.expired())
            call();
    });
}

void RunKeepingEventsMoving(const std::function<void()>& work)
{
    if (!QCoreApplication::instance()) {
        work();
        return;
    }
    std::atomic<bool> done{false};
    QEventLoop loop;
    std::thread worker([&] {
        work();
        done = true;
        QMetaObject::invokeMethod(&loop, [&loop] { loop.quit(); }, Qt::QueuedConnection);
    });
    // If the work has already ended, the loop is skipped. Otherwise the quit that the worker
    // queues ends it.
    if (!done)
        loop.exec();
    worker.join();
}

} // namespace qx
