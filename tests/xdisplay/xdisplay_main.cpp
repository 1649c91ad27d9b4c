// Tests that need a real X server (screen grabs, window stacks): the program
// starts its own Xvfb and runs its QApplication on it.
// Its tests show notes in the embedded browser.
#define QX_TEST_BROWSER
#include "sanitizeroptions.h"
#include "testenv.h"
#include "xserver.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <unistd.h>

namespace qxtest {
// Empty when no X server could be started: the tests then skip.
QByteArray gXDisplay;
} // namespace qxtest

int main(int argc, char** argv)
{
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/qxtest-XXXXXX"));
    qxtest::usePrivateHome(home.path());
    qxtest::passSanitizerOptions();

    bool listing = false;
    for (int i = 1; i < argc; ++i)
        listing = listing || std::strcmp(argv[i], "--gtest_list_tests") == 0;
    std::unique_ptr<qxtest::PrivateXServer> server;
    if (!listing) {
        server = std::make_unique<qxtest::PrivateXServer>(1024, 768);
        qxtest::gXDisplay = server->display();
    }
    if (!qxtest::gXDisplay.isEmpty()) {
        setenv("DISPLAY", qxtest::gXDisplay.constData(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
    } else {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    qxtest::runBeforeApplication();
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int rc = RUN_ALL_TESTS();
    qxtest::keepLoadedLibrariesToTheEnd();
    return rc;
}
