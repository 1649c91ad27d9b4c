#pragma once

#include <QString>

namespace qx {

// A file name that came from outside (an attachment's name, a name the
// service sent) reduced to one component that stays inside the folder it is
// joined to: only the part after the last "/" or "\", control characters
// replaced by "_", blanks trimmed, cut to 255 UTF-8 bytes (the extension
// kept where it can be). An empty result, "." and ".." give the fallback.
QString SafeFileNameComponent(const QString& name, const QString& fallback);

} // namespace qx
