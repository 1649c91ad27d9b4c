// Entry point of every test program: a private HOME and XDG folders per
// process, a QCoreApplication for tests that need an event loop (a
// QApplication in the window layers' programs, built with QX_TEST_GUI), then
// GoogleTest.
#include <QCoreApplication>
#ifdef QX_TEST_GUI
#include <QApplication>
#endif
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
    const QByteArray h = home.path().toLocal8Bit();
    setenv("HOME", h.constData(), 1);
    setenv("XDG_CONFIG_HOME", (h + "/.config").constData(), 1);
    setenv("XDG_DATA_HOME", (h + "/.local/share").constData(), 1);
    setenv("XDG_CACHE_HOME", (h + "/.cache").constData(), 1);
    setenv("XDG_DOCUMENTS_DIR", (h + "/Documents").constData(), 1);
    const QByteArray runtime = h + "/run";
    QDir().mkpath(QString::fromLocal8Bit(runtime));
    QFile::setPermissions(QString::fromLocal8Bit(runtime), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    setenv("XDG_RUNTIME_DIR", runtime.constData(), 1);
    // Proxies of the machine must never reach the tests' HTTP traffic to 127.0.0.1.
    unsetenv("http_proxy");
    unsetenv("https_proxy");
    unsetenv("HTTP_PROXY");
    unsetenv("HTTPS_PROXY");
    unsetenv("all_proxy");
    unsetenv("ALL_PROXY");

#ifdef QX_TEST_GUI
    // Windows render offscreen unless the run chose a display (xvfb-run).
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    if (getuid() == 0)
        setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
    qxtest::runBeforeApplication();
    QApplication app(argc, argv);
#else
    qxtest::runBeforeApplication();
    QCoreApplication app(argc, argv);
#endif
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
