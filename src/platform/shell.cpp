#include "shell.h"

#include "platform/lockedvalue.h"

#include <QProcess>
#include <QTimer>

#include <memory>

namespace qx::platform {
namespace {

TLockedValue<DesktopOpener> gOpener;

} // namespace

bool OpenWithDesktop(const QString& url)
{
    const DesktopOpener opener = gOpener.Get();
    if (opener)
        return opener(url);
    return QProcess::startDetached(QStringLiteral("xdg-open"), {url});
}

void OpenWithDesktopChecked(const QString& url, std::function<void(bool opened)> done)
{
    const DesktopOpener opener = gOpener.Get();
    if (opener) {
        const bool opened = opener(url);
        QTimer::singleShot(0, [done = std::move(done), opened] {
            if (done)
                done(opened);
        });
        return;
    }
    // xdg-open answers with its exit code (3: no tool for the desktop, 4:
    // no program took the file). It is not parented: the program it starts
    // may outlive the client, and so may the opener waiting for it.
    auto* process = new QProcess;
    auto answered = std::make_shared<bool>(false);
    auto answer = [process, answered, done](bool opened) {
        if (*answered)
            return;
        *answered = true;
        process->deleteLater();
        if (done)
            done(opened);
    };
    QObject::connect(process, &QProcess::finished, process, [answer](int code, QProcess::ExitStatus status) {
        answer(status == QProcess::NormalExit && code == 0);
    });
    QObject::connect(process, &QProcess::errorOccurred, process, [answer](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            answer(false);
    });
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    process->start(QStringLiteral("xdg-open"), {url});
}

void SetDesktopOpener(DesktopOpener opener)
{
    gOpener.Set(std::move(opener));
}

} // namespace qx::platform
