#pragma once

#include <QString>

namespace qx::platform {

// Creates the folder and every missing parent with mode 0700 (existing
// folders keep their mode). Returns whether the folder exists afterwards.
bool MakePrivatePath(const QString& folder);

// Creates an empty file with mode 0600 when it does not exist. Returns whether
// the file exists afterwards.
bool CreatePrivateFile(const QString& fileName);

} // namespace qx::platform
