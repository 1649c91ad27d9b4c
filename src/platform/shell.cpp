#include "shell.h"

#include <QProcess>

#include <mutex>

namespace qx::platform {
namespace {

std::mutex gLock;
DesktopOpener gOpener;

} // namespace

bool OpenWithDesktop(const QString& url)
{
    DesktopOpener opener;
    {
        std::lock_guard guard(gLock);
        opener = gOpener;
    }
    if (opener)
        return opener(url);
    return QProcess::startDetached(QStringLiteral("xdg-open"), {url});
}

void SetDesktopOpener(DesktopOpener opener)
{
    std::lock_guard guard(gLock);
    gOpener = std::move(opener);
}

} // namespace qx::platform
