// Entry point of every test program: a private HOME and XDG folders per
// process, a QCoreApplication for tests that need an event loop (a
// QApplication in the window layers' programs, built with QX_TEST_GUI), then
// GoogleTest.
#include <QCoreApplication>
#ifdef QX_TEST_GUI
#include <QApplication>
#endif
#include "sanitizeroptions.h"
#include "testenv.h"
#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>

int main(int argc, char** argv)
{
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/qxtest-XXXXXX"));
    if (!home.isValid())
        return 2;
    qxtest::usePrivateHome(home.path());
    qxtest::passSanitizerOptions();

#ifdef QX_TEST_GUI
    // Windows render offscreen unless the run chose a display (xvfb-run).
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    qxtest::runBeforeApplication();
    QApplication app(argc, argv);
#else
    qxtest::runBeforeApplication();
    QCoreApplication app(argc, argv);
#endif
    ::testing::InitGoogleTest(&argc, argv);
    const int rc = RUN_ALL_TESTS();
    qxtest::keepLoadedLibrariesToTheEnd();
    return rc;
}
