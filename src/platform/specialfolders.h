#pragma once

#include <QString>

namespace qx::platform {

// The folders the desktop session names, on the XDG base-directory rules.
enum class SpecialFolder {
    CommonAppData, // $XDG_DATA_HOME (default ~/.local/share): holds the per-machine program folder
    AppData,       // $XDG_CONFIG_HOME (default ~/.config): holds the per-user program folder
    Documents,     // $XDG_DOCUMENTS_DIR, else the user-dirs.dirs entry, else ~/Documents
    Cache,         // $XDG_CACHE_HOME (default ~/.cache)
};

// The folder of that kind, ending with "/"; empty when it cannot be found.
// Read afresh from the environment on every call and never created.
QString GetSpecialFolder(SpecialFolder kind);

// The folder of the running executable, ending with "/"; found once.
QString ExecutableFolder();

// The current user's identity: the numeric user id as decimal text.
QString CurrentUserId();

} // namespace qx::platform
