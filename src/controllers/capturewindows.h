#pragma once

// The windows the capture can pick, read from the display server.

#include "controllers/capturemodel.h"

#include <QByteArray>
#include <QPoint>

#include <optional>
#include <vector>

namespace qx {

// Frontmost first, with their visible children; rectangles relative to origin
// (the top-left of the union of all screens). Empty without an X display
// (the capture then offers dragging only).
std::vector<TCaptureWindow> EnumerateScreenWindows(const QByteArray& display, const QPoint& origin);

} // namespace qx
