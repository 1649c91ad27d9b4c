/*
 * Runs the finder process: it takes a per-user named mutex, checks that the main program's window
 * is there, and makes a message-only window whose messages become work for the update and search
 * queues. Opening an index stops both workers, drops queued work tied to the old path, switches
 * the shared index, ensures its schema and starts the workers again. When the file was never fed,
 * it asks the main window for a feed. The loop ends on a quit message or when the watch sees the
 * main window gone. Teardown then runs in order: watch, workers, index, window, mutex.
 */
#include "finder.h"

#include "core/findprotocol.h"
#include "platform/namedmutex.h"

namespace qx {

using platform::TWindowMessage;

TFinder::TFinder()
    : m_mainWindow(kMainWindowClass)
{
}

TFinder::~TFinder()
{
    FinalizeFinder();
}

bool TFinder::InitFinderWindow(QString* why, bool* expected)
{
    // Writes the reason, and whether this is an ordinary end, into whichever out-pointers were
    // given, and always returns false so each check can end with `return fail(...)`.
    auto fail = [why, expected](const QString& text, bool ordinary = false) {
        if (why)
            *why = text;
        if (expected)
            *expected = ordinary;
        return false;
    };
    try {
        m_mutex = std::make_unique<platform::NamedMutex>(kFinderMutexName);
        // A mutex already held means another finder runs: an expected end, not a failure.
        if (!m_mutex->tryLock())
            return fail(QStringLiteral("Another finder is running"), true);
    } catch (const Exception& e) {
        return fail(e.message());
    }
    if (!FindMainWindow())
        return fail(QStringLiteral("The main program's window is not there"), true);
    QString error;
    m_window = platform::TMessageWindow::create(kFinderWindowClass, &error);
    if (!m_window)
        return fail(error);
    m_window->setWindowProc([this](const TWindowMessage& m) { return FinderWndProc(m); });
    return true;
}

void TFinder::CreateQueues()
{
    m_updates = std::make_unique<TUpdateQueue>(m_index);
    m_searches = std::make_unique<TSearchQueue>(m_index, kMainWindowClass);
    m_updates->Start();
    m_searches->Start();
}

bool TFinder::FindMainWindow()
{
    return m_mainWindow.exists();
}

void TFinder::StartMainWindowWatch()
{
    if (m_watch && m_watch->isWatching())
        return;
    m_watch = std::make_unique<platform::TWindowWatch>(kMainWindowClass);
    m_watch->setGoneHandler([this] {
        // A main program that came back at once keeps its finder.
        if (FindMainWindow() && m_watch->start())
            return;
        Quit();
    });
    // A watch that cannot start ends the finder at once; the m_quit flag then keeps RunMessageLoop
    // out of exec.
    if (!m_watch->start())
        Quit();
}

void TFinder::RunMessageLoop()
{
    StartMainWindowWatch();
    // QEventLoop::quit before exec has no effect, so only the flag stops a loop from starting
    // after Quit already ran.
    if (!m_quit)
        m_loop.exec();
}

void TFinder::Quit()
{
    m_quit = true;
    m_loop.quit();
}

void TFinder::FinalizeFinder()
{
    m_watch.reset();
    // Workers first: they use the queues, the index and the main window.
    if (m_updates) {
        m_updates->Stop();
        // Stop comes before the clear, so a worker cannot take an item while the queue is being
        // emptied.
        m_updates->ClearUpdateQueue();
    }
    if (m_searches) {
        m_searches->Stop();
        m_searches->ClearSearchQueue();
    }
    m_updates.reset();
    m_searches.reset();
    // The shared connection closes only here, after both workers are stopped and destroyed.
    m_index.SetPath(QString());
    m_window.reset();
    m_mutex.reset();
}

qint64 TFinder::FinderWndProc(const TWindowMessage& message)
{
    try {
        switch (message.Msg) {
        case platform::WM_COPYDATA:
            HandleCopyData(message);
            return 0;
        case WM_FINDER_COMMAND:
            HandleFinderCommand(message);
            return 0;
        case platform::WM_QUIT:
            Quit();
            return 0;
        default:
            return 0;
        }
    } catch (const std::exception&) {
        // The finder keeps no log; a failed message changes nothing more.
        return 0;
    }
}

void TFinder::HandleCopyData(const TWindowMessage& message)
{
    switch (message.CopyDataCode) {
    case FINDER_OPEN_INDEX:
        // Each successful open, even of the path already open, schedules the note files that have
        // no row yet.
        if (OpenIndexDatabase(message.text()) && m_updates)
            m_updates->ScheduleNoteFilesWithoutRow();
        break;
    case FINDER_SEARCH:
        if (m_searches)
            m_searches->EnqueueSearch(message.Data, message.WParam, message.SenderPid);
        break;
    default:
        break;
    }
}

void TFinder::HandleFinderCommand(const TWindowMessage& message)
{
    // Commands that arrive before CreateQueues are dropped.
    if (!m_updates || !m_searches)
        return;
    switch (message.WParam) {
    case FINDER_NOTE_ADDED:
        m_updates->EnqueueUpdate(message.LParam, TUpdateTask::EnsureRow);
        break;
    case FINDER_NOTE_CHANGED:
        m_updates->EnqueueUpdate(message.LParam, TUpdateTask::IndexContent);
        break;
    case FINDER_NOTE_DELETED:
        m_updates->EnqueueUpdate(message.LParam, TUpdateTask::ClearContent);
        break;
    case FINDER_FEED_COMPLETE:
        m_updates->EnqueueUpdate(message.LParam, TUpdateTask::FeedComplete);
        break;
    case FINDER_CANCEL_SEARCH:
        m_searches->ClearSearchQueue();
        break;
    default:
        break;
    }
}

bool TFinder::OpenIndexDatabase(const QString& path)
{
    if (!TFindIndexDatabase::IsIndexPath(path))
        return false;
    // Reopening the same path skips the stop and the clears; the schema is still ensured below.
    if (m_index.IndexDatabasePath() != path) {
        // No worker may hold the old connection while it closes, and nothing
        // queued for the old account (or for none) may reach the new index.
        const bool switching = m_index.HasPath();
        if (m_updates)
            m_updates->Stop();
        if (m_searches)
            m_searches->Stop();
        if (m_updates)
            m_updates->ClearUpdateQueue();
        // The update queue is always cleared, but searches are dropped only when an earlier index
        // was set. Searches queued before any index existed are kept for this one.
        if (m_searches && switching)
            m_searches->ClearSearchQueue();
        m_index.SetPath(path);
    }
    bool fed = false;
    const bool exists = TFindIndexDatabase::PrepareIndexFile(path, fed);
    // The workers of a new index start once its schema is there: a worker
    // that opened the file before would find no tables in it.
    if (m_updates)
        m_updates->Start();
    if (m_searches)
        m_searches->Start();
    // For example, a file that exists but has no CFG row with CType 101 gives fed false, and
    // FINDER_NEED_FEED is posted only if the main window is still there.
    if (exists && !fed && FindMainWindow())
        m_mainWindow.post(WM_MAINAPP_NOTIFY, FINDER_NEED_FEED, 0);
    return exists;
}

} // namespace qx
