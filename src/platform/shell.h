#pragma once

#include <QString>
#include <functional>

namespace qx::platform {

// Hands a URL to the desktop ("xdg-open"), which opens it with the user's
// chosen program. The URL must already be checked by the caller; it is
// passed as one argument, never through a shell. True when the opener was
// started.
bool OpenWithDesktop(const QString& url);

// Replaces the desktop opener (tests); an empty function restores xdg-open.
using DesktopOpener = std::function<bool(const QString& url)>;
void SetDesktopOpener(DesktopOpener opener);

} // namespace qx::platform
