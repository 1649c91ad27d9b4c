#pragma once

// The move of every account's data to the folder the user chose
// (UserData.CustomDataPath). Nothing is lost on the way: everything is copied
// and compared before the setting changes, and only then does the old data
// go to the trash. A failed or partial copy leaves the old data and the
// setting as they were (the move is tried again at the next start).

#include <QString>

#include <functional>

namespace qx {

// Why the move from source to destination cannot be made (empty: it can):
// one folder inside the other, or the same folder.
QString CheckUserDataMove(const QString& source, const QString& destination);

// Whether the settings ask for a move now: a custom folder is set, it is not
// the root folder, and it differs from the data folder.
bool UserDataMoveWanted(QString* source = nullptr, QString* destination = nullptr);

// Runs on a worker thread (no settings touched): copies source's content
// into destination and compares every file. On failure removes what it
// copied and answers false with the reason in *error.
bool CopyUserData(const QString& source, const QString& destination, QString* error);

// On the main thread after a successful copy: DataPath := destination,
// CustomDataPath cleared, settings saved; then the old data goes to the
// trash.
void CommitUserDataMove(const QString& source, const QString& destination);

// The move asked for at start, told only to the log: nothing when none is
// wanted; a move that can never be made (one folder inside the other) is
// refused and the custom folder forgotten, so that it is not refused again at
// every start; a failed copy leaves everything as it was and is tried again
// at the next start. runCopy runs the copy (the client: behind its blocking
// hint). Answers whether the data moved.
bool MoveAllUserData(const std::function<void(const std::function<void()>&)>& runCopy);

} // namespace qx
