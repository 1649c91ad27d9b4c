#pragma once

#include "platform/messagewindow.h"

#include <QString>

namespace qx {

// The window messages between qxnote and qxfinder (and between two qxnote
// instances). Numbers and codes are fixed: both programs and older builds of
// them must agree.

inline const QString kFinderWindowClass = QStringLiteral("QxNoteFinder");
inline const QString kMainWindowClass = QStringLiteral("QxNoteApplication");
inline const QString kFinderMutexName = QStringLiteral("QxNote/{059C2D67-00FB-4BCE-920E-40ADED842A93}");
inline const QString kFinderExecutableName = QStringLiteral("qxfinder");

// main program -> finder; wParam the command, lParam the note identifier or 0
// (the whole 64-bit identifier: lParam is 64 bits wide on our sockets).
// Posted, but for FINDER_CANCEL_SEARCH, which is sent and waited for.
constexpr quint32 WM_FINDER_COMMAND = platform::WM_USER + 542; // 1566
// finder -> main window, and a second main program -> the running one;
// wParam the notification, lParam 0. Posted.
constexpr quint32 WM_MAINAPP_NOTIFY = platform::WM_USER + 612; // 1636

// Commands of WM_FINDER_COMMAND.
constexpr qint64 FINDER_NOTE_ADDED = 277;     // make sure the note has an index row
constexpr qint64 FINDER_NOTE_CHANGED = 278;   // index the note's body
constexpr qint64 FINDER_NOTE_DELETED = 279;   // clear the note's indexed body (it is encrypted now)
constexpr qint64 FINDER_FEED_COMPLETE = 280;  // the last note of a feed was sent
constexpr qint64 FINDER_CANCEL_SEARCH = 290;  // drop every pending search request

// Notifications of WM_MAINAPP_NOTIFY.
constexpr qint64 MAINAPP_QUIT = 267;
constexpr qint64 MAINAPP_SHOW = 268;
constexpr qint64 FINDER_NEED_FEED = 357;   // the index was never fed: send every note
constexpr qint64 FINDER_SEARCH_END = 368;  // no search request is left

// Copy-data codes (WM_COPYDATA). Texts are UTF-8 of any length. Searches and
// their answers are posted; FINDER_OPEN_INDEX and MAINAPP_IMPORT are sent.
// FINDER_OPEN_INDEX: the absolute path of the account's index database.
// FINDER_SEARCH: "<task>;<note ids separated by ',' (may be empty, may end with ',')>;<words>",
//   wParam the request's serial number.
// FINDER_SEARCH_RESULT: "<task>;" then every matching note id followed by ',', or "0";
//   wParam the serial number of the request it answers.
constexpr quint32 FINDER_OPEN_INDEX = 267;
constexpr quint32 FINDER_SEARCH = 289;
constexpr quint32 FINDER_SEARCH_RESULT = 367;
// A second main program -> the running one: a mail file to import, as
// "<source type>;<absolute path of the XML file>"; sent, answered 1 when the
// file was queued, 0 when it was not.
constexpr quint32 MAINAPP_IMPORT = 401;

// The index file's name and the folder it sits in, below the account's data folder.
inline const QString kSearchIndexFileName = QStringLiteral("QxSearch.db");
inline const QString kSearchIndexFolderName = QStringLiteral("Data");

} // namespace qx
