#pragma once

// The client side of content search. The finder program keeps the full-text
// index of the signed-in account; the engine finds or starts it, names the
// index, feeds it the notes, passes on every body save, sends the searches
// and turns the answers into note lists. A search task is one search box's
// search with its result list. Main thread only: notices from other threads
// are passed to the main thread in the order they were made.

#include "core/finderclient.h"
#include "model/baselogic.h"
#include "model/entitylist.h"
#include "model/models.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_set>
#include <vector>

namespace qx {

class TNoteSearchEngine;
class TNoteStore;

class TNoteSearchTask : public TBaseSearchTask {
public:
    // Receives a procedure and runs it, typically between the begin and the
    // end of a list update of the user interface.
    using TBatchUpdateAction = std::function<void(const std::function<void()>& proc)>;

    // Registers with the engine (made when needed) and takes the next
    // identifier: 1, 2, 3, ... within a process.
    TNoteSearchTask();
    // Cancels the last search, then leaves the engine.
    ~TNoteSearchTask() override;
    TNoteSearchTask(const TNoteSearchTask&) = delete;
    TNoteSearchTask& operator=(const TNoteSearchTask&) = delete;

    // The notes found so far (not owned: the note store owns them).
    TEntityList<TNote>& SearchResults() { return fSearchResults; }
    const TEntityList<TNote>& SearchResults() const { return fSearchResults; }
    const TBatchUpdateAction& BatchUpdateAction() const { return fBatchUpdateAction; }
    void SetBatchUpdateAction(TBatchUpdateAction action) { fBatchUpdateAction = std::move(action); }

    // Tells the finder to drop its pending requests; answers to this
    // task's earlier requests are ignored from now on.
    void CancelLastSearch() override;
    // BatchUpdateAction(proc) when there is one, else proc.
    void RunBatchUpdate(const std::function<void()>& proc);
    // Appends each note of the session's note store named here that exists
    // and is not in the list yet; 0 is skipped.
    void AddSearchResultNotes(const QList<std::int64_t>& noteIDs);

private:
    friend class TNoteSearchEngine;

    TEntityList<TNote> fSearchResults;
    // The notes of fSearchResults, to tell at once whether an answer's note is new.
    std::unordered_set<const TNote*> fResultSet;
    TBatchUpdateAction fBatchUpdateAction;
    std::weak_ptr<TNoteSearchEngine> fEngine;
    // Answers to requests numbered below this belong to an earlier search.
    std::int64_t fAcceptFromSerial = 0;
    // The current search asks only about the live notes of a scope: an
    // answer naming a note that has gone to the trash since leaves it out.
    bool fLiveScope = false;
    // Changes with every search and cancel: a scope walk that processed
    // messages sees whether its search is still the task's current one.
    std::uint64_t fGeneration = 0;
    // Expires with the task, for the same reason.
    std::shared_ptr<bool> fAlive = std::make_shared<bool>(true);
};

class TNoteSearchEngine : public TBaseSearchEngine, public std::enable_shared_from_this<TNoteSearchEngine> {
public:
    // (task) when a search has sent its requests.
    using TSearchCompleted = std::function<void(TNoteSearchTask& task)>;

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
    void NotifyDeleteNote(std::int64_t noteID) override;
    // The note's body was written in the clear: the finder indexes it anew.
    void NotifyUpdateSearchFlush(const QString& noteFile, std::int64_t noteID) override;
    void UpdateSearchFlush(const QString& noteFile, std::int64_t noteID);
    // The finder asks for every note: each one neither encrypted nor deleted,
    // then the end of the feed.
    void InitSearchDB() override;
    // The finder has no request left: no task is running.
    void NotifyFinderSearchEnd() override;
    void NotifySearchWord(TNoteSearchTask& task, const QString& noteIDs, const QString& words);
    void NotifyCancelLastSearch(TNoteSearchTask& task);
    TNoteSearchTask* GetSearchTask(int sessionID) const;
    // A search answer: "<task>;<ids each followed by ','>" or "<task>;0",
    // with the serial number of the request it answers.
    void UpdateSearchResult(const QString& data, std::int64_t serial);
    void StartSearch(TNoteSearchTask& task) {}

    // What the main window receives from the finder: search answers, feed
    // requests and the end of the searches. Whether the message was one.
    bool HandleMainWindowMessage(const platform::TWindowMessage& message);

    // Searches the notes of `scope` (null: every note) for the keywords:
    // notes whose name or attachment names hold them are results at once,
    // the others are asked of the finder, twenty to a request; answers come
    // in later through UpdateSearchResult.
    static void Search(TNoteSearchTask& task, const QString& keywords, const std::vector<TNotePtr>* scope,
                       const TSearchCompleted& onCompleted, bool startSearch);

    int MaxSearchSessionID() const { return fMaxSearchSessionID; }
    const QString& FinderSearchFile() const { return fFinderSearchFile; }
    // The process identifier of the finder this engine started; 0 for none.
    qint64 ExternalFinderProcess() const { return fExternalFinderProcess; }

private:
    friend class TNoteSearchTask;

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
    TNoteStore* fNoteStore = nullptr;
};

// The process-wide engine, made (and installed as the model's search engine)
// on first use.
std::shared_ptr<TNoteSearchEngine> GetNoteSearchEngine();
// Lets the engine go (at the end of the program, and between tests).
void FreeNoteSearchEngine();

} // namespace qx
