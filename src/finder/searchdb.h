#pragma once

#include "platform/messagewindow.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <unordered_map>
#include <vector>

namespace qx {

class TFindIndexDatabase;

// One search request of the main program.
struct TSearchTask {
    int SearchSession = 0;       // the main program's task identifier
    std::int64_t Serial = 0;     // the request's serial number, echoed in the answer
    QString NotesID;             // the notes to search in, as sent ("" for all)
    QString SearchText;          // the words, matched as one substring
    QString SearchResult;
    QList<std::int64_t> NoteIDs; // NotesID as numbers
    bool ValidNoteList = true;   // false when NotesID held something that is not a number
};

// The search queue and its worker: requests are answered one after another,
// each with one result message at the main window; when none is left the
// main window hears that the searches are done. The answers go out from a
// thread of their own, in the order they were found: the worker answers the
// next request while the main window takes the last answer.
class TSearchQueue {
public:
    static constexpr int kTurnPauseMs = 1;
    // A search whose words more than one row in kScanShare may hold scans
    // every row instead of looking them up one by one (never fewer than
    // kMinCandidateLimit look-ups, which cost next to nothing).
    static constexpr int kScanShare = 8;
    static constexpr int kMinCandidateLimit = 256;

    // `mainWindowClass`/`folder` name the window the answers go to.
    TSearchQueue(TFindIndexDatabase& index, const QString& mainWindowClass, const QString& folder = {});
    ~TSearchQueue();
    TSearchQueue(const TSearchQueue&) = delete;
    TSearchQueue& operator=(const TSearchQueue&) = delete;

    // What waits here to be answered is bounded, per sending process and in
    // all, by count and by the requests' bytes: past a bound a request is
    // refused and answered, in its turn, as one that found nothing
    // ("<task>;0"). The main program keeps at most two searches' 2048
    // requests of a few hundred bytes each here, well inside the bounds.
    static constexpr int kMaxPeerRequests = 8192;
    static constexpr qsizetype kMaxPeerBytes = 16 * 1024 * 1024;
    static constexpr int kMaxRequests = 16384;
    static constexpr qsizetype kMaxBytes = 32 * 1024 * 1024;
    // Refusals waiting for their turn cost a little each; past this many a
    // refusal is answered at once, ahead of the requests before it.
    static constexpr int kMaxWaitingRefusals = 65536;
    // Once this much waited at a time, the heap is trimmed when the queue
    // runs empty.
    static constexpr qsizetype kTrimAfterBytes = 4 * 1024 * 1024;

    // Parses "<task>;<ids>;<words>"; nullopt for a text without ";".
    static std::optional<TSearchTask> ParseRequest(const QString& text, std::int64_t serial);
    // "%", "_" and "\" of the words stand for themselves in the LIKE pattern.
    static QString LikePattern(const QString& words);

    enum class TEnqueued { Ignored, Queued, Refused };
    // Queues a request (the UTF-8 text "<task>;<ids>;<words>") of the
    // process `peer`: Ignored (nothing queued, no answer) for a text without
    // ";", Refused past the bounds. The text is read by the worker.
    TEnqueued EnqueueSearch(const QByteArray& request, std::int64_t serial, qint64 peer = 0);
    // Drops every pending request and every answer not handed to the main
    // window yet; the answer on its way there is not affected.
    void ClearSearchQueue();
    int Pending();

    // The worker runs from Start() to Stop(). Stop() makes it give up waiting
    // on the main window, lets it end and waits for that.
    void Start();
    void Stop();

    // Fills SearchResult from the index: every matching note identifier
    // followed by ","; stays empty without an index or without a match.
    static void RunSearchQuery(TFindIndexDatabase& index, TSearchTask& task);
    // "<id>,<id>,..." for the notes found, each named once.
    static QString AnswerText(const std::vector<std::int64_t>& ids);

private:
    // An answer on its way out; without a task, the end of a run of searches.
    struct TAnswer {
        int SearchSession = 0;
        std::int64_t Serial = 0;
        QString Text;
        bool End = false;
    };

    // A request as it waits: its text, or for a refusal only what its
    // answer needs.
    struct TQueuedSearch {
        QByteArray Request;
        std::int64_t Serial = 0;
        qint64 Peer = 0;
        int SearchSession = 0; // a refusal's task
        bool Refused = false;
    };
    struct TLoad {
        int Requests = 0;
        qsizetype Bytes = 0;
    };

    void Run(std::stop_token stop);
    void RunAnswers(std::stop_token stop);
    void QueueAnswer(TAnswer answer);
    // Under m_mutex: the request leaves the queue (taken or dropped).
    void Unload(const TQueuedSearch& item);

    TFindIndexDatabase& m_index;
    platform::TWindowLink m_mainWindow; // used by the answer thread only
    std::mutex m_mutex;
    std::condition_variable_any m_wake;
    std::deque<TQueuedSearch> m_items;
    // What m_items holds, per sending process and in all, and its refusals.
    std::unordered_map<qint64, TLoad> m_peerLoad;
    TLoad m_load;
    int m_waitingRefusals = 0;
    bool m_trimDue = false;
    std::uint64_t m_cancels = 0; // under m_mutex
    std::mutex m_answerMutex;    // taken after m_mutex when both are
    std::condition_variable_any m_answerWake;
    std::deque<TAnswer> m_answers;
    std::jthread m_thread;
    std::jthread m_answerThread;
};

} // namespace qx
