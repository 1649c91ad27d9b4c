#include "endsignals.h"

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <map>

#include <fcntl.h>
#include <unistd.h>

namespace qx::platform {

namespace {

// The write end of the pipe, read by the signal handler: -1 while no watcher
// lives.
std::atomic<int> g_writeFd{-1};
int g_readFd = -1;
std::map<int, struct sigaction> g_previous;

extern "C" void onEndSignal(int signalNumber)
{
    const int saved = errno;
    const int fd = g_writeFd.load();
    if (fd >= 0) {
        const unsigned char byte = static_cast<unsigned char>(signalNumber);
        // The pipe does not block: when it is full, signals enough are
        // already waiting to be read.
        [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
    }
    errno = saved;
}

} // namespace

TEndSignalWatcher::TEndSignalWatcher(std::initializer_list<int> signalNumbers, std::function<void(int)> onSignal,
                                     QObject* parent)
    : QObject(parent)
    , fOnSignal(std::move(onSignal))
{
    if (g_writeFd.load() >= 0)
        return;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    g_readFd = fds[0];
    g_writeFd = fds[1];
    fNotifier = new QSocketNotifier(g_readFd, QSocketNotifier::Read, this);
    connect(fNotifier, &QSocketNotifier::activated, this, [this] { readSignals(); });
    for (int s : signalNumbers) {
        struct sigaction action = {};
        action.sa_handler = onEndSignal;
        sigemptyset(&action.sa_mask);
        // Interrupted system calls go on: the program's own files and sockets
        // need not handle EINTR because of this.
        action.sa_flags = SA_RESTART;
        struct sigaction previous = {};
        if (::sigaction(s, &action, &previous) == 0) {
            g_previous[s] = previous;
            fSignals.push_back(s);
        }
    }
}

TEndSignalWatcher::~TEndSignalWatcher()
{
    if (!fNotifier)
        return;
    for (int s : fSignals) {
        ::sigaction(s, &g_previous[s], nullptr);
        g_previous.erase(s);
    }
    const int writeFd = g_writeFd.exchange(-1);
    delete fNotifier;
    fNotifier = nullptr;
    ::close(writeFd);
    ::close(g_readFd);
    g_readFd = -1;
}

void TEndSignalWatcher::readSignals()
{
    unsigned char buffer[64];
    for (;;) {
        const ssize_t n = ::read(g_readFd, buffer, sizeof buffer);
        if (n <= 0)
            return; // empty (EAGAIN) for now
        for (ssize_t i = 0; i < n; ++i)
            fOnSignal(buffer[i]);
    }
}

} // namespace qx::platform
