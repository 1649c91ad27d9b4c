#include "xserver.h"

#include <QDeadlineTimer>
#include <QProcessEnvironment>
#include <QStandardPaths>

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

namespace qxtest {

PrivateXServer::PrivateXServer(int width, int height)
{
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (xvfb.isEmpty())
        return;
    // The server ends with the test process, however that ends (a crash, a
    // time-out's kill): the kernel signals it when its parent goes.
    const pid_t parent = getpid();
    m_process.setChildProcessModifier([parent] {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent)
            _exit(1);
    });
    // Xvfb picks a free display itself and writes its number to the given
    // descriptor once it accepts connections.
    m_process.start(xvfb, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
                           QStringLiteral("%1x%2x24").arg(width).arg(height), QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    if (!m_process.waitForStarted(30000))
        return;
    QByteArray out;
    QDeadlineTimer deadline(60000);
    while (!out.contains('\n') && !deadline.hasExpired() && m_process.state() == QProcess::Running) {
        m_process.waitForReadyRead(1000);
        out += m_process.readAllStandardOutput();
    }
    const QByteArray number = out.trimmed();
    if (!number.isEmpty())
        m_display = ":" + number;
}

PrivateXServer::~PrivateXServer()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        if (!m_process.waitForFinished(10000))
            m_process.kill();
        m_process.waitForFinished(10000);
    }
}

PrivateWindowManager::PrivateWindowManager(const QByteArray& display)
{
    const QString openbox = QStandardPaths::findExecutable(QStringLiteral("openbox"));
    if (openbox.isEmpty()) {
        m_failure = QStringLiteral("openbox is not installed (scripts/install-deps installs it)");
        return;
    }
    const pid_t parent = getpid();
    m_process.setChildProcessModifier([parent] {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent)
            _exit(1);
    });
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(display));
    m_process.setProcessEnvironment(env);
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    // The start-up command runs once openbox manages the screen: its line
    // on the shared output tells the test the windows it maps are managed.
    static const QByteArray ready = "qxtest-window-manager-ready";
    m_process.start(openbox, {QStringLiteral("--sm-disable"), QStringLiteral("--startup"),
                              QStringLiteral("echo ") + QString::fromLatin1(ready)});
    if (!m_process.waitForStarted(30000)) {
        m_failure = QStringLiteral("openbox did not start: ") + m_process.errorString();
        return;
    }
    QByteArray out;
    QDeadlineTimer deadline(60000);
    while (!out.contains(ready) && !deadline.hasExpired() && m_process.state() == QProcess::Running) {
        m_process.waitForReadyRead(1000);
        out += m_process.readAllStandardOutput();
    }
    m_ready = out.contains(ready);
    if (!m_ready)
        m_failure = QStringLiteral("openbox did not take the display: ") + QString::fromLocal8Bit(m_process.readAllStandardError());
}

PrivateWindowManager::~PrivateWindowManager()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        if (!m_process.waitForFinished(10000))
            m_process.kill();
        m_process.waitForFinished(10000);
    }
}

} // namespace qxtest
