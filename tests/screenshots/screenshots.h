#pragma once

// The screenshot program's registry. Each window area adds a file
// shots_<area>.cpp that registers its shots:
//
//   static qxshots::Shot s("main-window", [](qxshots::Context& c) {
//       ... build the window ...
//       c.save("main-window-blue", widget);
//   });
//
// Shots run in name order on one QApplication; each gets the output folder and
// the path of a small fixture account folder it may use or ignore.

#include <QList>
#include <QString>
#include <functional>

class QWidget;

namespace qxshots {

struct Context {
    QString outputDir;
    // Grabs the widget (after letting it paint) into outputDir/<name>.png.
    void save(const QString& name, QWidget* widget) const;
    // The window with the windows that stand over it (pop-ups, drop-down
    // lists, hints), as the screen shows them, into outputDir/<name>.png.
    void saveWithPopups(const QString& name, QWidget* window, const QList<QWidget*>& popups) const;
    // Runs the event loop for a moment so that windows settle and pages load.
    void settle(int ms = 300) const;
};

struct Shot {
    Shot(const char* name, std::function<void(Context&)> fn);
};

} // namespace qxshots
