#pragma once

// The portable installation: a program folder that carries an "install/"
// folder has data to unpack at its first start. "install/commonapp/" goes
// into the per-machine program folder, "install/userapp/" into the per-user
// one; "install/" itself goes once it is empty (anything left, "userdoc/"
// included, stays).

#include <QString>

namespace qx::app {

// Moves every file and sub-folder of source into destination (made when
// missing), overwriting files there, then removes the emptied source. A link
// to a folder is removed, never followed. Folders end with "/". False when
// something could not be moved (it stays in the source).
bool DoMoveDirectory(const QString& source, const QString& destination);

// The unpacking for the program folder exeFolder, into the two folders given.
void CheckGreenVersion(const QString& exeFolder, const QString& commonDataPath, const QString& userAppDataPath);

} // namespace qx::app
