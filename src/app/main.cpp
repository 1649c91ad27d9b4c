// The qxnote program.
#include "app/crashhandler.h"
#include "app/launcher.h"
#include "editor/noteurlscheme.h"
#include "platform/heap.h"

#include <QApplication>

int main(int argc, char** argv)
{
    // Before any thread: the browser's and the sync's threads would each get a
    // heap arena of their own.
    qx::platform::LimitHeapArenas(4);
    qx::app::InstallCrashHandler();
    // The embedded browser shares its graphics context with the windows.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    // The editor's "quexa" URL scheme must be known before the application object.
    qx::RegisterNoteUrlScheme();
    QApplication app(argc, argv);
    {
        qx::app::TQxNoteLauncher launcher(app.arguments().mid(1));
        launcher.Run();
    }
    return 0;
}
