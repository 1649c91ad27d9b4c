#pragma once

#include <QString>
#include <functional>

namespace qx::platform {

// Hands a URL to the desktop ("xdg-open"), which opens it with the user's
// chosen program. The URL must already be checked by the caller; it is
// passed as one argument, never through a shell. True when the opener was
// started.
bool OpenWithDesktop(const QString& url);

// As OpenWithDesktop, and tells done, later on the calling thread's event
// loop, whether the desktop opened it: false when the opener could not be
// started or ended with a failure (no program for the file's type, no
// desktop handler at all).
void OpenWithDesktopChecked(const QString& url, std::function<void(bool opened)> done);

// Replaces the desktop opener (tests); an empty function restores xdg-open.
using DesktopOpener = std::function<bool(const QString& url)>;
void SetDesktopOpener(DesktopOpener opener);

} // namespace qx::platform
