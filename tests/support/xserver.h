#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>

namespace qxtest {

// A private X server (Xvfb) for tests that need real X behaviour: key grabs,
// window stacks, screen grabs. Started on a free display, ended with the object.
class PrivateXServer {
public:
    PrivateXServer(int width = 1024, int height = 768);
    ~PrivateXServer();
    bool isRunning() const { return !m_display.isEmpty(); }
    // ":N", or empty when Xvfb could not be started.
    QByteArray display() const { return m_display; }
    qint64 processId() const { return m_process.processId(); }

private:
    QProcess m_process;
    QByteArray m_display;
};

// A window manager (openbox) on a private X server, for tests of what only a
// window manager does: stacking layers, maximizing, restoring. Ended with the
// object; the server stays.
class PrivateWindowManager {
public:
    explicit PrivateWindowManager(const QByteArray& display);
    ~PrivateWindowManager();
    // Whether it manages the display's windows.
    bool isRunning() const { return m_ready; }
    // Why it is not running, for the test's message.
    QString failure() const { return m_failure; }

private:
    QProcess m_process;
    bool m_ready = false;
    QString m_failure;
};

} // namespace qxtest
