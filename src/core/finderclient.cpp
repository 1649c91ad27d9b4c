/*
 * Client end of a window-message link to a separate finder process. It checks whether that process
 * exists, starts it, and talks to it through posted or sent messages and copy-data blocks. A
 * search request is the UTF-8 text "taskID;noteIDs;words" tagged with a serial. A reply arrives as
 * copy data "taskID;id,id,..." with its serial in WParam, and ParseSearchResult turns it back into
 * a result.
 */
#include "finderclient.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>

namespace qx {

TFinderClient::TFinderClient()
    : m_link(kFinderWindowClass)
{
    // A search of a whole account posts about a megabyte of requests at once.
    m_link.setSendBufferSize(2 * 1024 * 1024);
}

bool TFinderClient::FinderExists()
{
    return m_link.exists();
}

bool TFinderClient::FinderStillThere()
{
    return m_link.connected();
}

bool TFinderClient::StartFinder(const QString& program, qint64* pid)
{
    if (!QFileInfo(program).isExecutable())
        return false;
    // Started detached, with this process's id as the only argument and the program's folder as
    // working directory. pid receives the new process's id.
    return QProcess::startDetached(program, {QString::number(QCoreApplication::applicationPid())},
                                   QFileInfo(program).absolutePath(), pid);
}

bool TFinderClient::OpenIndex(const QString& indexPath)
{
    // Succeeds when the send returned any reply, whatever its value.
    return m_link.sendCopyData(FINDER_OPEN_INDEX, indexPath.toUtf8()).has_value();
}

bool TFinderClient::PostCommand(qint64 command, std::int64_t noteID)
{
    return m_link.post(WM_FINDER_COMMAND, command, noteID);
}

bool TFinderClient::SendSearch(int taskID, std::int64_t serial, const QString& noteIDs, const QString& words)
{
    const QString text = QString::number(taskID) + QLatin1Char(';') + noteIDs + QLatin1Char(';') + words;
    return m_link.postCopyData(FINDER_SEARCH, text.toUtf8(), serial);
}

bool TFinderClient::SendSearches(int taskID, std::int64_t firstSerial, const std::vector<QString>& noteIDs,
                                 const QString& words)
{
    const QString task = QString::number(taskID) + QLatin1Char(';');
    const QString tail = QLatin1Char(';') + words;
    std::vector<std::pair<QByteArray, qint64>> run;
    run.reserve(noteIDs.size());
    // Serials are consecutive: a first serial of 10 with three id lists gives 10, 11 and 12.
    std::int64_t serial = firstSerial;
    for (const QString& ids : noteIDs)
        run.emplace_back((task + ids + tail).toUtf8(), serial++);
    return m_link.postCopyDataRun(FINDER_SEARCH, run);
}

bool TFinderClient::CancelSearch()
{
    // Sent rather than posted, unlike PostCommand, so success means the send returned a value.
    return m_link.send(WM_FINDER_COMMAND, FINDER_CANCEL_SEARCH, 0).has_value();
}

bool TFinderClient::Quit()
{
    return m_link.postQuit();
}

// Ignores any other message. A task prefix that is not an integer gives TaskID 0. Empty,
// non-numeric and zero ids are skipped, so "7;12,,x,0,5" yields TaskID 7 and ids 12 and 5.
std::optional<TFinderSearchResult> TFinderClient::ParseSearchResult(const platform::TWindowMessage& message)
{
    if (message.Msg != platform::WM_COPYDATA || message.CopyDataCode != FINDER_SEARCH_RESULT)
        return std::nullopt;
    const QString text = message.text();
    const qsizetype semi = text.indexOf(QLatin1Char(';'));
    if (semi < 0)
        return std::nullopt;
    TFinderSearchResult result;
    result.Serial = message.WParam;
    bool ok = false;
    result.TaskID = text.left(semi).toInt(&ok);
    if (!ok)
        result.TaskID = 0;
    for (const QString& piece : text.mid(semi + 1).split(QLatin1Char(','))) {
        const std::int64_t id = piece.toLongLong(&ok);
        if (ok && id != 0)
            result.NoteIDs.append(id);
    }
    return result;
}

} // namespace qx
