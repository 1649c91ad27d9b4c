#pragma once

#include "platform/exceptions.h"

#include <QString>

namespace qx::platform {

// The runtime folder cannot be used. The message (for logs) names the folder
// and the reason; Folder() is the folder, and Owner() the user it belongs to
// when that user is not us ("name (uid N)", or "uid N" without a name),
// otherwise empty: a refused start can tell the user whose folder it is.
class ERuntimeDirError : public Exception {
public:
    ERuntimeDirError(QString message, QString folder, QString owner = {})
        : Exception(std::move(message)), m_folder(std::move(folder)), m_owner(std::move(owner))
    {
    }
    const QString& Folder() const noexcept { return m_folder; }
    const QString& Owner() const noexcept { return m_owner; }
    const char* className() const noexcept override { return "ERuntimeDirError"; }

private:
    QString m_folder;
    QString m_owner;
};

// The per-user runtime folder that holds the programs' sockets and lock files:
// $XDG_RUNTIME_DIR/qxnote/ (or, when the session has no runtime folder,
// <temp>/qxnote-<uid>/). Created with mode 0700 when missing. An existing
// folder must be a real directory (not a symbolic link), owned by the
// effective user, with no group or other permission bits; anything else is
// refused with ERuntimeDirError, because another user could then reach or
// replace what we put there. The text ends with "/". Read afresh on each call.
QString RuntimeDir();

} // namespace qx::platform
