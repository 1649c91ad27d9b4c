#include "model/searchengine.h"

#include "core/mainthread.h"
#include "core/logging.h"
#include "core/paths.h"
#include "model/currentuser.h"
#include "model/notestore.h"
#include "model/userstore.h"
#include "platform/threads.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>

#include <algorithm>
#include <iterator>
#include <mutex>
#include <utility>

#include <cerrno>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace qx {

namespace {

// A scoped search asks the finder about this many notes per request.
constexpr int kSearchBatchSize = 20;
// While the scope is read, requests go out in runs of this many: the first
// run keeps the finder busy from early on, and no request costs a write of
// its own.
constexpr size_t kFirstRun = 32;

std::shared_ptr<TNoteSearchEngine> gEngine; // main thread only

std::mutex gProgramLock;
QString gFinderProgram;

bool MatchesByName(const TNote& note, const QString& words)
{
    if (note.GetName().contains(words, Qt::CaseInsensitive))
        return true;
    for (const TAttachmentPtr& attachment : note.Attachments()) {
        if (!attachment->GetIsDeleted() && attachment->GetName().contains(words, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

// A handle on the process itself: unlike its number, which the system hands
// to another process once it has ended, it can only ever mean this one.
// -1 where the system offers none (the finder's own single-instance lock
// then keeps a second start harmless).
int OpenProcessHandle(qint64 pid)
{
    if (pid <= 0)
        return -1;
    return static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
}

// Whether the process behind the handle is still running: its handle turns
// readable when it ends.
bool ProcessRunning(int handle)
{
    if (handle < 0)
        return false;
    pollfd p{handle, POLLIN, 0};
    int rc;
    do
        rc = ::poll(&p, 1, 0);
    while (rc < 0 && errno == EINTR);
    return rc == 0;
}

} // namespace

// ------------------------------------------------------------ TNoteSearchTask

TNoteSearchTask::TNoteSearchTask()
{
    const std::shared_ptr<TNoteSearchEngine> engine = GetNoteSearchEngine();
    fEngine = engine;
    engine->RegisterTask(this);
}

TNoteSearchTask::~TNoteSearchTask()
{
    CancelLastSearch();
    if (const auto engine = fEngine.lock())
        engine->UnregisterTask(this);
}

void TNoteSearchTask::CancelLastSearch()
{
    if (const auto engine = fEngine.lock()) {
        fAcceptFromSerial = engine->NextSerial();
        engine->NotifyCancelLastSearch(*this);
    }
    fLastRequestSerial = 0;
    fUnsent.clear();
    fAwaited.clear();
    fIsRunning = false;
}

void TNoteSearchTask::Finish()
{
    fLastRequestSerial = 0;
    fUnsent.clear();
    fAwaited.clear();
    if (!fIsRunning)
        return;
    fIsRunning = false;
    Q_EMIT finished();
}

void TNoteSearchTask::SendUnsent()
{
    const auto engine = fEngine.lock();
    if (!engine) {
        fUnsent.clear();
        return;
    }
    // A request that cannot be sent is not awaited: the finder has gone, and
    // the rest are dropped as quickly. The requests that fit go in one write:
    // one wake-up of each program for the run instead of one per request.
    while (!fUnsent.empty() && fAwaited.size() < static_cast<size_t>(kRequestsInFlight)) {
        const size_t count = std::min(fUnsent.size(), static_cast<size_t>(kRequestsInFlight) - fAwaited.size());
        std::vector<QString> run(std::make_move_iterator(fUnsent.begin()),
                                 std::make_move_iterator(fUnsent.begin() + static_cast<std::ptrdiff_t>(count)));
        fUnsent.erase(fUnsent.begin(), fUnsent.begin() + static_cast<std::ptrdiff_t>(count));
        if (const std::int64_t first = engine->PostSearchRequests(*this, run, fUnsentWords)) {
            for (size_t i = 0; i < count; ++i)
                fAwaited.push_back(first + static_cast<std::int64_t>(i));
            fLastRequestSerial = first + static_cast<std::int64_t>(count) - 1;
        }
    }
}

void TNoteSearchTask::Answered(std::int64_t serial)
{
    while (!fAwaited.empty() && fAwaited.front() <= serial)
        fAwaited.pop_front();
    // Sent in runs once half are answered: a run wakes the finder once, a
    // request at a time would wake it for each.
    if (fAwaited.size() <= static_cast<size_t>(kRequestsInFlight / 2))
        SendUnsent();
}

void TNoteSearchTask::FinderIdle(std::int64_t cancelBoundary)
{
    while (!fAwaited.empty() && fAwaited.front() < cancelBoundary)
        fAwaited.pop_front();
    SendUnsent();
}

void TNoteSearchTask::AddSearchResultNotes(const QList<std::int64_t>& noteIDs)
{
    const auto engine = fEngine.lock();
    TNoteStore* store = engine ? engine->NoteStore() : nullptr;
    if (!store || !store->IsOpen())
        return;
    // A search of every note adds up to a whole account, a few at a time:
    // looking each one up in the list would cost the square of that. The
    // set follows the list; anything else that changed the list (a note
    // a sync took away) shows in its size, and the set is made anew.
    if (fResultSet.size() != static_cast<size_t>(fSearchResults.Count())) {
        fResultSet.clear();
        for (const TNotePtr& note : fSearchResults)
            fResultSet.insert(note.get());
    }
    int added = 0;
    for (const std::int64_t id : noteIDs) {
        if (id == 0)
            continue;
        TNotePtr note = store->FindNote(id);
        // An answer may come after the note went to the trash (here or
        // by a sync): a row for it would open a note in the trash.
        if (note && !(fLiveScope && note->GetIsDeleted()) && fResultSet.insert(note.get()).second) {
            fSearchResults.Add(std::move(note));
            ++added;
        }
    }
    if (added > 0)
        Q_EMIT resultsAdded(added);
}

void TNoteSearchTask::Search(const QString& keywords, const std::vector<TNotePtr>* scope)
{
    CancelLastSearch();
    SetLastKeywords(keywords.trimmed());
    if (LastKeywords().isEmpty())
        return;
    const QString words = LastKeywords();
    const auto engine = fEngine.lock();
    // The finder is looked for once: a scoped search sends thousands of
    // requests, and one that finds it gone goes nowhere either way.
    const bool finder = engine && engine->CheckFinder();
    fUnsentWords = words;

    fSearchResults.Clear();
    fResultSet.clear();
    fLiveScope = scope != nullptr;
    int byName = 0;
    if (scope) {
        // The requests are written down as the scope is read, so that a
        // scope that changes later changes nothing; the first go out at once
        // and keep the finder busy while the rest are written. Answers wait
        // in the main window's connection until this returns.
        QString list;
        int count = 0;
        for (const TNotePtr& note : *scope) {
            // The list may have been taken before a sync moved a note to the
            // trash or removed it.
            if (note->GetIsDeleted() || note->GetEntityState() == TEntityState::esDeleted)
                continue;
            if (MatchesByName(*note, words)) {
                fResultSet.insert(note.get());
                fSearchResults.Add(note);
                ++byName;
                continue;
            }
            if (!finder)
                continue;
            list += QString::number(note->GetID()) + QLatin1Char(',');
            if (++count < kSearchBatchSize)
                continue;
            fUnsent.push_back(std::exchange(list, QString()));
            count = 0;
            if (fUnsent.size() >= kFirstRun)
                SendUnsent();
        }
        if (!list.isEmpty()) {
            list.chop(1);
            fUnsent.push_back(list);
        }
    } else if (finder) {
        fUnsent.push_back(QString());
    }
    SendUnsent();
    fIsRunning = fLastRequestSerial != 0;
    if (byName > 0)
        Q_EMIT resultsAdded(byName);
    if (!fIsRunning)
        Q_EMIT finished();
}

// ---------------------------------------------------------- TNoteSearchEngine

TNoteSearchEngine::TNoteSearchEngine() = default;

TNoteSearchEngine::~TNoteSearchEngine()
{
    // The tasks belong to their windows: they only lose their engine (their
    // weak reference to it has expired by now).
    fSearchTaskList.clear();
    if (fFinderProcessHandle >= 0)
        ::close(fFinderProcessHandle);
}

QString TNoteSearchEngine::FinderProgram()
{
    {
        std::lock_guard lock(gProgramLock);
        if (!gFinderProgram.isEmpty())
            return gFinderProgram;
    }
    if (QCoreApplication::instance()) {
        const QString own = QCoreApplication::applicationDirPath() + QLatin1Char('/') + kFinderExecutableName;
        if (QFileInfo::exists(own))
            return own;
    }
    return GetCommonDataPath() + kFinderExecutableName;
}

void TNoteSearchEngine::SetFinderProgram(const QString& path)
{
    std::lock_guard lock(gProgramLock);
    gFinderProgram = path;
}

void TNoteSearchEngine::RegisterTask(TNoteSearchTask* task)
{
    fSearchTaskList.push_back(task);
    task->fID = ++fMaxSearchSessionID;
}

void TNoteSearchEngine::UnregisterTask(TNoteSearchTask* task)
{
    fSearchTaskList.erase(std::remove(fSearchTaskList.begin(), fSearchTaskList.end(), task), fSearchTaskList.end());
}

bool TNoteSearchEngine::CheckFinderCommandWindow()
{
    fFinderCommandWindow = fFinder.FinderExists();
    if (!fFinderCommandWindow)
        fFinderSearchFile.clear();
    return fFinderCommandWindow;
}

bool TNoteSearchEngine::CheckFinder()
{
    // The finder answers at the main window, which may be newer than the engine.
    ListenToMainWindow();
    if (fFinderCommandWindow && fFinder.FinderStillThere())
        return true;
    // Another finder (or none) than the one named the index last.
    fFinderSearchFile.clear();
    if (!CheckFinderCommandWindow()) {
        StartFinderProcess();
        // A finder just started has no window yet: this notice is lost, the
        // next one finds it (and the finder asks for a feed when it must).
        CheckFinderCommandWindow();
    }
    if (fFinderCommandWindow) {
        if (const std::shared_ptr<TUser> user = CurrentUser())
            NotifySearchFile(user->GetSearchFile());
    }
    return fFinderCommandWindow;
}

bool TNoteSearchEngine::FinderProcessRunning() const
{
    return ProcessRunning(fFinderProcessHandle);
}

void TNoteSearchEngine::StartFinderProcess()
{
    if (FinderProcessRunning())
        return;
    const QString program = FinderProgram();
    if (!QFileInfo::exists(program))
        return;
    qint64 pid = 0;
    if (TFinderClient::StartFinder(program, &pid)) {
        fExternalFinderProcess = pid;
        if (fFinderProcessHandle >= 0)
            ::close(fFinderProcessHandle);
        fFinderProcessHandle = OpenProcessHandle(pid);
        return;
    }
    // Searches then find names only; the user is not told, the log is.
    AppLogFormat(LogLevel::Warn, QStringLiteral("The finder %s could not be started"), program);
}

void TNoteSearchEngine::FreeFinder()
{
    if (fFinder.FinderExists())
        fFinder.Quit();
    fFinderCommandWindow = false;
    fFinderSearchFile.clear();
}

void TNoteSearchEngine::NotifySearchFile(const QString& path)
{
    if (path == fFinderSearchFile || !CheckFinder())
        return;
    // Remembered only once the finder has it, so a lost message is sent again.
    if (fFinder.OpenIndex(path))
        fFinderSearchFile = path;
}

void TNoteSearchEngine::OnMainThread(std::function<void(TNoteSearchEngine&)> action)
{
    if (platform::isMainThread()) {
        action(*this);
        return;
    }
    // Bodies are also written by sync threads; the engine is the main
    // thread's, and queued calls keep the order the notices were made in.
    // Without an application object nothing will ever run them: there is no
    // main window for a finder either.
    PostToMainThread([engine = weak_from_this(), action = std::move(action)] {
        if (const auto e = engine.lock())
            action(*e);
    });
}

void TNoteSearchEngine::NotifyDeleteNote(qint64 noteID)
{
    OnMainThread([noteID](TNoteSearchEngine& e) {
        if (e.CheckFinder())
            e.fFinder.PostCommand(FINDER_NOTE_DELETED, noteID);
    });
}

void TNoteSearchEngine::NotifyUpdateSearchFlush(const QString& noteFile, qint64 noteID)
{
    OnMainThread([noteFile, noteID](TNoteSearchEngine& e) { e.UpdateSearchFlush(noteFile, noteID); });
}

void TNoteSearchEngine::UpdateSearchFlush(const QString& noteFile, std::int64_t noteID)
{
    // The finder finds the file by the note's identifier.
    if (CheckFinder())
        fFinder.PostCommand(FINDER_NOTE_CHANGED, noteID);
}

void TNoteSearchEngine::InitSearchDB()
{
    if (!CheckFinder() || !fNoteStore || !fNoteStore->IsOpen())
        return;
    for (const TNotePtr& note : fNoteStore->Notes().FindAll()) {
        if (!note->GetIsEncrypted() && !note->GetIsDeleted())
            fFinder.PostCommand(FINDER_NOTE_ADDED, note->GetID());
    }
    fFinder.PostCommand(FINDER_FEED_COMPLETE, 0);
}

void TNoteSearchEngine::NotifyFinderSearchEnd()
{
    // Nothing was left at the finder when it said so. A request sent since
    // the last cancel is still answered (it may have arrived after that);
    // one sent before it may have been dropped by it (a cancel drops every
    // task's pending requests), and its task waits for nothing more: a
    // search with requests still to send sends them now instead.
    // A copy: a task's window may search again from finished().
    const std::vector<TNoteSearchTask*> tasks = fSearchTaskList;
    for (TNoteSearchTask* task : tasks) {
        if (std::find(fSearchTaskList.begin(), fSearchTaskList.end(), task) == fSearchTaskList.end())
            continue;
        task->FinderIdle(fCancelBoundary);
        if (task->fUnsent.empty() && (task->fLastRequestSerial == 0 || task->fLastRequestSerial < fCancelBoundary))
            task->Finish();
    }
}

std::int64_t TNoteSearchEngine::NotifySearchWord(TNoteSearchTask& task, const QString& noteIDs, const QString& words)
{
    if (!CheckFinder())
        return 0;
    return PostSearchRequest(task, noteIDs, words);
}

std::int64_t TNoteSearchEngine::PostSearchRequest(TNoteSearchTask& task, const QString& noteIDs, const QString& words)
{
    task.SetIsRunning(true);
    const std::int64_t serial = ++fLastSerial;
    return fFinder.SendSearch(task.ID(), serial, noteIDs, words) ? serial : 0;
}

std::int64_t TNoteSearchEngine::PostSearchRequests(TNoteSearchTask& task, const std::vector<QString>& noteIDs,
                                                  const QString& words)
{
    task.SetIsRunning(true);
    const std::int64_t first = fLastSerial + 1;
    fLastSerial += static_cast<std::int64_t>(noteIDs.size());
    return fFinder.SendSearches(task.ID(), first, noteIDs, words) ? first : 0;
}

void TNoteSearchEngine::NotifyCancelLastSearch(TNoteSearchTask& task)
{
    if (!fFinder.FinderExists())
        return;
    task.SetIsRunning(false);
    if (fFinder.CancelSearch())
        fCancelBoundary = fLastSerial + 1;
}

TNoteSearchTask* TNoteSearchEngine::GetSearchTask(int sessionID) const
{
    for (TNoteSearchTask* task : fSearchTaskList) {
        if (task->ID() == sessionID)
            return task;
    }
    return nullptr;
}

void TNoteSearchEngine::UpdateSearchResult(const QString& data, std::int64_t serial)
{
    platform::TWindowMessage message;
    message.Msg = platform::WM_COPYDATA;
    message.CopyDataCode = FINDER_SEARCH_RESULT;
    message.WParam = serial;
    message.Data = data.toUtf8();
    HandleMainWindowMessage(message);
}

bool TNoteSearchEngine::HandleMainWindowMessage(const platform::TWindowMessage& message)
{
    if (message.Msg == platform::WM_COPYDATA && message.CopyDataCode == FINDER_SEARCH_RESULT) {
        if (const auto result = TFinderClient::ParseSearchResult(message)) {
            TNoteSearchTask* task = GetSearchTask(result->TaskID);
            // An answer to a search that was cancelled or replaced since is
            // not mixed into the task's current results.
            if (task && result->Serial >= task->fAcceptFromSerial) {
                const QPointer<TNoteSearchTask> alive(task);
                // The next request goes before the list takes in this
                // answer's notes: the finder works on while the window draws.
                task->Answered(result->Serial);
                task->AddSearchResultNotes(result->NoteIDs);
                // Answers come in the order they were asked for.
                if (alive && task->fUnsent.empty() && task->fLastRequestSerial != 0
                    && result->Serial >= task->fLastRequestSerial)
                    task->Finish();
            }
        }
        return true;
    }
    if (message.Msg == WM_MAINAPP_NOTIFY && message.WParam == FINDER_NEED_FEED) {
        InitSearchDB();
        return true;
    }
    if (message.Msg == WM_MAINAPP_NOTIFY && message.WParam == FINDER_SEARCH_END) {
        NotifyFinderSearchEnd();
        return true;
    }
    return false;
}

bool TNoteSearchEngine::ListenToMainWindow()
{
    if (fMainWindow)
        return true;
    platform::TMessageWindow* window = platform::TMessageWindow::localWindow(kMainWindowClass);
    if (!window)
        return false;
    fMainWindow = window;
    QObject::connect(window, &platform::TMessageWindow::received, &fListener,
                     [this](const platform::TWindowMessage& message) { HandleMainWindowMessage(message); });
    return true;
}

// ------------------------------------------------------------------ singleton

std::shared_ptr<TNoteSearchEngine> GetNoteSearchEngine()
{
    if (!gEngine) {
        // A worker that notifies the engine may hold the last reference when
        // the main thread frees it: the engine still ends on the main thread.
        gEngine = std::shared_ptr<TNoteSearchEngine>(new TNoteSearchEngine(), &DeleteOnMainThread<TNoteSearchEngine>);
        SetBaseSearchEngine(gEngine);
        gEngine->ListenToMainWindow();
        gEngine->CheckFinder();
    }
    return gEngine;
}

void FreeNoteSearchEngine()
{
    if (!gEngine)
        return;
    if (GetBaseSearchEngine() == gEngine)
        SetBaseSearchEngine(nullptr);
    gEngine.reset();
}

} // namespace qx
