#pragma once

// The client side of content search. The finder program keeps the full-text
// index of the signed-in account; the engine finds or starts it, names the
// index, feeds it the notes, passes on every body save, sends the searches
// and hands each answer to the task that asked. A search task is one search
// box's search with its result list: the window that searches with it
// connects to its signals. Main thread only: notices from other threads are
// passed to the main thread in the order they were made.

#include "core/finderclient.h"
#include "model/baselogic.h"
#include "model/entitylist.h"
#include "model/models.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <unordered_set>
#include <vector>

namespace qx {

class TNoteSearchEngine;
class TNoteStore;

class TNoteSearchTask : public QObject, public TBaseSearchTask {
    Q_OBJECT
public:
    // Registers with the engine (made when needed) and takes the next
    // identifier: 1, 2, 3, ... within a process.
    TNoteSearchTask();
    // Cancels the last search, then leaves the engine.
    ~TNoteSearchTask() override;
    TNoteSearchTask(const TNoteSearchTask&) = delete;
    TNoteSearchTask& operator=(const TNoteSearchTask&) = delete;

    // Searches the notes of `scope` (null: every note) for the keywords,
    // in place of the task's last search: notes whose name or attachment
    // names hold them are results at once, the others are asked of the
    // finder, twenty to a request. The first kRequestsInFlight requests go
    // before this returns, the others as answers come in, so
    // that the first matches reach the list while the rest are asked; the
    // scope is not looked at again after the call. Answers come in later
    // (resultsAdded); finished() once the last one is in, at once when there
    // is nothing to ask. Blank keywords search nothing.
    void Search(const QString& keywords, const std::vector<TNotePtr>* scope);

    // A scoped search keeps up to this many requests at the finder ahead of
    // their answers; once half of them are answered, the next run goes. Half
    // of them is some tens of milliseconds of the finder's work: enough that
    // it does not run dry while the main window is busy or, on a loaded
    // machine, not scheduled.
    static constexpr int kRequestsInFlight = 2048;
    // Requests of the current search still to be sent.
    int UnsentRequests() const { return static_cast<int>(fUnsent.size()); }

    // The notes found so far (not owned: the note store owns them).
    TEntityList<TNote>& SearchResults() { return fSearchResults; }
    const TEntityList<TNote>& SearchResults() const { return fSearchResults; }

    // Tells the finder to drop its pending requests; answers to this
    // task's earlier requests are ignored from now on.
    void CancelLastSearch() override;
    // Appends each note of the session's note store named here that exists
    // and is not in the list yet; 0 is skipped.
    void AddSearchResultNotes(const QList<std::int64_t>& noteIDs);

Q_SIGNALS:
    // `count` notes were appended to SearchResults().
    void resultsAdded(int count);
    // The search has every answer it will get.
    void finished();

private:
    friend class TNoteSearchEngine;

    // Not running any more: finished() when it was.
    void Finish();
    // Sends unsent requests until kRequestsInFlight are awaited.
    void SendUnsent();
    // An answer to the current search's request `serial` came in: it and the
    // task's requests before it are no longer awaited (answers come in the
    // order asked; one skipped was dropped by a cancel), and the next run
    // goes out when it is due.
    void Answered(std::int64_t serial);
    // The finder holds no request any more: those sent before the last
    // cancel were dropped with it and are not awaited; the next go out.
    void FinderIdle(std::int64_t cancelBoundary);

    TEntityList<TNote> fSearchResults;
    // The notes of fSearchResults, to tell at once whether an answer's note is new.
    std::unordered_set<const TNote*> fResultSet;
    std::weak_ptr<TNoteSearchEngine> fEngine;
    // Answers to requests numbered below this belong to an earlier search.
    std::int64_t fAcceptFromSerial = 0;
    // The current search asks only about the live notes of a scope: an
    // answer naming a note that has gone to the trash since leaves it out.
    bool fLiveScope = false;
    // The serial number of the current search's last request; its answer
    // ends the search once nothing is unsent. 0 when none was sent.
    std::int64_t fLastRequestSerial = 0;
    // The current search's requests not sent yet (the note identifiers each
    // asks about), its words, and the serial numbers of the requests sent
    // whose answers are still to come.
    std::deque<QString> fUnsent;
    QString fUnsentWords;
    std::deque<std::int64_t> fAwaited;
};

class TNoteSearchEngine : public TBaseSearchEngine, public std::enable_shared_from_this<TNoteSearchEngine> {
public:
    // Use GetNoteSearchEngine().
    TNoteSearchEngine();
    // Tasks still registered are left without engine (their owners free them).
    ~TNoteSearchEngine() override;
    TNoteSearchEngine(const TNoteSearchEngine&) = delete;
    TNoteSearchEngine& operator=(const TNoteSearchEngine&) = delete;

    // The finder program: "qxfinder" in this program's folder, else in the
    // per-machine program folder; or the one set with SetFinderProgram.
    static QString FinderProgram();
    // Replaces where the finder program is looked for (tests, runs from a
    // build); empty goes back to the usual places.
    static void SetFinderProgram(const QString& path);

    // The session's note store, which the feed and the search results come
    // from. Not owned: the session sets it once the store is open and sets
    // null before it frees the store.
    void SetNoteStore(TNoteStore* store) { fNoteStore = store; }
    TNoteStore* NoteStore() const { return fNoteStore; }

    // Whether the finder's window is there; forgets the index path last
    // sent when it is not.
    bool CheckFinderCommandWindow();
    // Finds the finder, starting it when its window is missing, and names
    // the current user's index to it. Whether the window was found.
    bool CheckFinder();
    // Tells the finder to quit (at log-out).
    void FreeFinder();
    void NotifySearchFile(const QString& path);
    // The note's body was written encrypted: the finder forgets its text.
    void NotifyDeleteNote(qint64 noteID) override;
    // The note's body was written in the clear: the finder indexes it anew.
    void NotifyUpdateSearchFlush(const QString& noteFile, qint64 noteID) override;
    void UpdateSearchFlush(const QString& noteFile, std::int64_t noteID);
    // The finder asks for every note: each one neither encrypted nor deleted,
    // then the end of the feed.
    void InitSearchDB() override;
    // The finder has no request left: no task is running.
    void NotifyFinderSearchEnd() override;
    // Sends one request of the task; its serial number, 0 when it could not be sent.
    std::int64_t NotifySearchWord(TNoteSearchTask& task, const QString& noteIDs, const QString& words);
    void NotifyCancelLastSearch(TNoteSearchTask& task);
    TNoteSearchTask* GetSearchTask(int sessionID) const;
    // A search answer: "<task>;<ids each followed by ','>" or "<task>;0",
    // with the serial number of the request it answers.
    void UpdateSearchResult(const QString& data, std::int64_t serial);
    void StartSearch(TNoteSearchTask& task) {}

    // What the main window receives from the finder: search answers, feed
    // requests and the end of the searches. Whether the message was one.
    // The engine hears the main window's messages through its signal once
    // this thread has made that window (see ListenToMainWindow).
    bool HandleMainWindowMessage(const platform::TWindowMessage& message);
    // Connects to the main window's messages when this thread has made the
    // window and the engine does not hear it yet. Whether it hears one.
    bool ListenToMainWindow();

    int MaxSearchSessionID() const { return fMaxSearchSessionID; }
    const QString& FinderSearchFile() const { return fFinderSearchFile; }
    // The process identifier of the finder this engine started; 0 for none.
    qint64 ExternalFinderProcess() const { return fExternalFinderProcess; }

private:
    friend class TNoteSearchTask;
    // A request sent without looking for the finder first (Search looks once).
    std::int64_t PostSearchRequest(TNoteSearchTask& task, const QString& noteIDs, const QString& words);
    // A run of requests at once; the serial number of the first (the others
    // follow it), 0 when they could not be sent.
    std::int64_t PostSearchRequests(TNoteSearchTask& task, const std::vector<QString>& noteIDs, const QString& words);

    void RegisterTask(TNoteSearchTask* task);
    void UnregisterTask(TNoteSearchTask* task);
    void StartFinderProcess();
    bool FinderProcessRunning() const;
    // The serial number the next request gets.
    std::int64_t NextSerial() const { return fLastSerial + 1; }
    // Runs `action` now on the main thread, else queues it there.
    void OnMainThread(std::function<void(TNoteSearchEngine&)> action);

    TFinderClient fFinder;
    bool fFinderCommandWindow = false;
    std::vector<TNoteSearchTask*> fSearchTaskList;
    int fMaxSearchSessionID = 0;
    qint64 fExternalFinderProcess = 0;
    // The started finder's process handle (pidfd), -1 for none.
    int fFinderProcessHandle = -1;
    QString fFinderSearchFile;
    std::int64_t fLastSerial = 0;
    // Requests numbered below this were sent before the last cancel.
    std::int64_t fCancelBoundary = 0;
    TNoteStore* fNoteStore = nullptr;
    // The main window heard, and the context of the connection to it.
    QPointer<platform::TMessageWindow> fMainWindow;
    QObject fListener;
};

// The process-wide engine, made (and installed as the model's search engine)
// on first use.
std::shared_ptr<TNoteSearchEngine> GetNoteSearchEngine();
// Lets the engine go (at the end of the program, and between tests).
void FreeNoteSearchEngine();

} // namespace qx
