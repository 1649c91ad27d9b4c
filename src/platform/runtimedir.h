#pragma once

#include <QString>

namespace qx::platform {

// The per-user runtime folder that holds the programs' sockets and lock files:
// $XDG_RUNTIME_DIR/qxnote/ (or, when the session has no runtime folder,
// <temp>/qxnote-<uid>/). Created with mode 0700 when missing. An existing
// folder must be a real directory (not a symbolic link), owned by the
// effective user, with no group or other permission bits; anything else is
// refused with qx::Exception, because another user could then reach or
// replace what we put there. The text ends with "/". Read afresh on each call.
QString RuntimeDir();

} // namespace qx::platform
