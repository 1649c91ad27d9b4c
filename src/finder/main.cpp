// qxfinder: the background program that keeps the search index of the signed-in
// account. Started by qxnote with its process identifier as the only
// argument (not read); ends when qxnote's main window is gone or on WM_QUIT.
#include "core/findprotocol.h"
#include "finder.h"
#include "platform/shutdown.h"

#include <QCoreApplication>

#include <cstdio>
#include <sys/stat.h>

int main(int argc, char** argv)
{
    // Whatever the finder creates (the index, its journals) is the user's alone.
    ::umask(077);
    QCoreApplication app(argc, argv);
    try {
        qx::TFinder finder;
        QString why;
        bool expected = false;
        if (!finder.InitFinderWindow(&why, &expected)) {
            // A second finder, or one without main program, ends quietly; a
            // runtime folder it must not use (another user's) is said.
            if (!expected)
                std::fprintf(stderr, "qxfinder: %s\n", qPrintable(why));
            return 1;
        }
        finder.CreateQueues();
        for (const std::uint32_t message : {qx::platform::WM_COPYDATA, qx::WM_FINDER_COMMAND, qx::WM_MAINAPP_NOTIFY})
            qx::platform::ChangeMessageFilter(message, 1);
        finder.RunMessageLoop();
        finder.FinalizeFinder();
        return 0;
    } catch (const std::exception& e) {
        // The finder keeps no log: standard error is where its end is told.
        std::fprintf(stderr, "qxfinder: %s\n", e.what());
        return 2;
    }
}
