#pragma once

#include "findprotocol.h"
#include "platform/messagewindow.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace qx {

// One search answer of the finder as the main window receives it.
struct TFinderSearchResult {
    int TaskID = 0;
    std::int64_t Serial = 0;       // the serial number of the request it answers
    QList<std::int64_t> NoteIDs;   // matching notes; empty for "0"
};

// The main program's side of the finder protocol: finds the finder's window,
// starts the program, hands it the index path, posts index commands, sends
// searches and the cancel command. Answers arrive at the main window; Parse*
// reads them. Main thread only.
class TFinderClient {
public:
    TFinderClient();

    // Whether the finder's window is there.
    bool FinderExists();
    // Whether the finder found before is still there (a finder started anew
    // since then answers false).
    bool FinderStillThere();
    // Starts `program` with this process's identifier as its argument and its
    // own folder as working folder; false when it cannot be started. The
    // caller checks first whether a finder runs.
    static bool StartFinder(const QString& program, qint64* pid = nullptr);

    bool OpenIndex(const QString& indexPath);
    bool PostCommand(qint64 command, std::int64_t noteID = 0);
    // "<task>;<noteIDs>;<words>" with the serial number as the message's wParam.
    // Queued, not waited for: a scoped search has thousands in flight, and
    // the serial number matches each answer to its request.
    bool SendSearch(int taskID, std::int64_t serial, const QString& noteIDs, const QString& words);
    // The same requests for a run of note lists, serial numbers from
    // `firstSerial` on, handed over at once.
    bool SendSearches(int taskID, std::int64_t firstSerial, const std::vector<QString>& noteIDs, const QString& words);
    bool CancelSearch();
    bool Quit();
    QString LastError() const { return m_link.lastError(); }

    // A FINDER_SEARCH_RESULT copy-data message; nullopt for any other message
    // or a text without ";". Pieces that are not numbers count as 0 and, like
    // 0 itself, are skipped.
    static std::optional<TFinderSearchResult> ParseSearchResult(const platform::TWindowMessage& message);

private:
    platform::TWindowLink m_link;
};

} // namespace qx
