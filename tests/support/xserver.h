#pragma once

#include <QByteArray>
#include <QProcess>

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

} // namespace qxtest
