#include "messagewindow.h"

#include "platform/exceptions.h"
#include "platform/runtimedir.h"

#include <QDeadlineTimer>
#include <QHash>
#include <QMutex>
#include <QPointer>
#include <QRegularExpression>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <QtEndian>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace qx::platform {

namespace {

// Frame on the wire (little-endian):
//   u32 magic "QXMW", u32 payload length, u8 kind, 3 zero bytes, u32 serial,
//   u32 message, u32 copy-data code, i64 wParam, i64 lParam, payload.
// A reply carries the window procedure's answer in wParam and no payload.
constexpr quint32 kMagic = 0x574D5851; // "QXMW" read as little-endian
constexpr int kHeaderSize = 40;
enum FrameKind : quint8 { kPost = 1, kSend = 2, kReply = 3 };

struct Header {
    quint32 length = 0;
    quint8 kind = 0;
    quint32 serial = 0;
    quint32 msg = 0;
    quint32 code = 0;
    qint64 wParam = 0;
    qint64 lParam = 0;
};

QByteArray encodeFrame(quint8 kind, quint32 serial, const TWindowMessage& m)
{
    QByteArray out(kHeaderSize, '\0');
    char* p = out.data();
    qToLittleEndian<quint32>(kMagic, p);
    qToLittleEndian<quint32>(static_cast<quint32>(m.Data.size()), p + 4);
    p[8] = static_cast<char>(kind);
    qToLittleEndian<quint32>(serial, p + 12);
    qToLittleEndian<quint32>(m.Msg, p + 16);
    qToLittleEndian<quint32>(m.CopyDataCode, p + 20);
    qToLittleEndian<qint64>(m.WParam, p + 24);
    qToLittleEndian<qint64>(m.LParam, p + 32);
    out.append(m.Data);
    return out;
}

// Decodes the fixed part; an empty text means it is sound, else the reason.
QString decodeHeader(const char* p, Header& h)
{
    if (qFromLittleEndian<quint32>(p) != kMagic)
        return QStringLiteral("bad frame signature");
    h.length = qFromLittleEndian<quint32>(p + 4);
    h.kind = static_cast<quint8>(p[8]);
    if (p[9] != 0 || p[10] != 0 || p[11] != 0)
        return QStringLiteral("bad frame reserved bytes");
    if (h.kind != kPost && h.kind != kSend && h.kind != kReply)
        return QStringLiteral("bad frame kind %1").arg(h.kind);
    if (h.length > static_cast<quint32>(kMaxMessageData))
        return QStringLiteral("oversized frame (%1 bytes)").arg(h.length);
    h.serial = qFromLittleEndian<quint32>(p + 12);
    h.msg = qFromLittleEndian<quint32>(p + 16);
    h.code = qFromLittleEndian<quint32>(p + 20);
    h.wParam = qFromLittleEndian<qint64>(p + 24);
    h.lParam = qFromLittleEndian<qint64>(p + 32);
    return {};
}

QString systemError(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}

bool peerIsOwnUser(int fd, pid_t* pid = nullptr)
{
    struct ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred)
        return false;
    if (pid)
        *pid = cred.pid;
    return cred.uid == ::geteuid();
}

bool fillAddress(const QByteArray& path, sockaddr_un& addr)
{
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    if (path.size() >= static_cast<qsizetype>(sizeof addr.sun_path))
        return false;
    std::memcpy(addr.sun_path, path.constData(), static_cast<size_t>(path.size()));
    return true;
}

// Connects a blocking stream socket to the path; -1 with errno on failure.
int connectTo(const QByteArray& path)
{
    sockaddr_un addr;
    if (!fillAddress(path, addr)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    int rc;
    do {
        rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        const int err = errno;
        ::close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

void setNonBlocking(int fd)
{
    const int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// Writes all of data to a non-blocking socket, waiting for room until the
// deadline; `interruptFd` (when >= 0) ends the wait early.
bool writeAll(int fd, const char* data, qsizetype size, QDeadlineTimer deadline, int interruptFd, QString* error)
{
    qsizetype done = 0;
    while (done < size) {
        const ssize_t n = ::send(fd, data + done, static_cast<size_t>(size - done), MSG_NOSIGNAL);
        if (n > 0) {
            done += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            *error = QStringLiteral("connection broken: %1").arg(systemError(errno));
            return false;
        }
        pollfd fds[2] = {{fd, POLLOUT, 0}, {interruptFd, POLLIN, 0}};
        const int rc = ::poll(fds, interruptFd >= 0 ? 2 : 1, static_cast<int>(deadline.remainingTime()));
        if (rc < 0 && errno == EINTR)
            continue;
        if (rc == 0 || (rc < 0)) {
            *error = QStringLiteral("timed out writing to the window");
            return false;
        }
        if (interruptFd >= 0 && (fds[1].revents & POLLIN)) {
            *error = QStringLiteral("interrupted");
            return false;
        }
        if (fds[0].revents & (POLLERR | POLLHUP)) {
            *error = QStringLiteral("connection broken");
            return false;
        }
    }
    return true;
}

// Windows of this process by socket path, for sends from the window's own
// thread (which would otherwise wait on themselves).
QMutex g_registryMutex;
QHash<QString, TMessageWindow*>& registry()
{
    static QHash<QString, TMessageWindow*> windows;
    return windows;
}

TMessageWindow* localWindowOnThisThread(const QString& path)
{
    QMutexLocker lock(&g_registryMutex);
    TMessageWindow* w = registry().value(path);
    return w && w->thread() == QThread::currentThread() ? w : nullptr;
}

// Holds an flock on the class's lock file while a window of it is being made,
// so that two processes never both take a stale socket for their own.
class CreationLock {
public:
    explicit CreationLock(const QByteArray& path)
    {
        m_fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (m_fd >= 0) {
            while (::flock(m_fd, LOCK_EX) != 0 && errno == EINTR) {
            }
        }
    }
    ~CreationLock()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool ok() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

} // namespace

// ---------------------------------------------------------------------------
// TMessageWindow

// Replies a peer has not taken yet, per connection. Past this much the
// window reads nothing more from that peer until it takes them: a peer that
// never reads costs a bounded amount of memory and delays nobody else.
constexpr qsizetype kMaxQueuedReplies = 1024 * 1024;
// Room an idle connection's read buffer keeps for the next messages.
constexpr qsizetype kKeptBufferCapacity = 256 * 1024;

struct TMessageWindow::Connection {
    int fd = -1;
    QSocketNotifier* notifier = nullptr;
    QSocketNotifier* writeNotifier = nullptr;
    QByteArray buffer;
    QByteArray out; // replies not yet written
    bool dispatching = false;
    bool paused = false; // reading stopped until `out` drains
    pid_t peerPid = 0;   // the process at the other end, as it connected
    quint64 lastActive = 0; // the window's activity clock at the last frame read or reply written
};

namespace {

// Descriptors kept free for the program itself (its databases, the files it
// reads, its own links to other windows): past this, each new connection
// costs the connection idle longest.
constexpr rlim_t kSpareDescriptors = 16;

rlim_t descriptorLimit()
{
    struct rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return RLIM_INFINITY;
    return limit.rlim_cur;
}

} // namespace

QString TMessageWindow::socketPathFor(const QString& className, const QString& folder)
{
    static const QRegularExpression valid(QStringLiteral("^[A-Za-z0-9_-]{1,64}$"));
    if (!valid.match(className).hasMatch())
        throw Exception(QStringLiteral("Invalid window class name: %1").arg(className));
    QString dir = folder.isEmpty() ? RuntimeDir() : folder;
    if (!dir.endsWith(QLatin1Char('/')))
        dir += QLatin1Char('/');
    return dir + className + QStringLiteral(".window");
}

std::unique_ptr<TMessageWindow> TMessageWindow::create(const QString& className, QString* error, const QString& folder)
{
    auto failWith = [error](const QString& text) {
        if (error)
            *error = text;
        return std::unique_ptr<TMessageWindow>();
    };
    QString path;
    try {
        path = socketPathFor(className, folder);
    } catch (const Exception& e) {
        return failWith(e.message());
    }
    const QByteArray native = path.toLocal8Bit();
    sockaddr_un addr;
    if (!fillAddress(native, addr))
        return failWith(QStringLiteral("Window socket path too long: %1").arg(path));

    CreationLock lock(native + ".lock");
    if (!lock.ok())
        return failWith(QStringLiteral("Cannot lock window class %1: %2").arg(className, systemError(errno)));

    struct stat st{};
    if (::lstat(native.constData(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode))
            return failWith(QStringLiteral("%1 exists and is not a window socket").arg(path));
        const int probe = connectTo(native);
        if (probe >= 0) {
            ::close(probe);
            return failWith(QStringLiteral("A window of class %1 exists already").arg(className));
        }
        // Left behind by a process that ended without closing its window.
        if (::unlink(native.constData()) != 0 && errno != ENOENT)
            return failWith(QStringLiteral("Cannot remove stale window socket %1: %2").arg(path, systemError(errno)));
    }

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return failWith(QStringLiteral("Cannot create window socket: %1").arg(systemError(errno)));
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0
        || ::chmod(native.constData(), 0600) != 0 || ::listen(fd, SOMAXCONN) != 0
        || ::lstat(native.constData(), &st) != 0) {
        const int err = errno;
        ::close(fd);
        return failWith(QStringLiteral("Cannot listen on %1: %2").arg(path, systemError(err)));
    }
    std::unique_ptr<TMessageWindow> w(new TMessageWindow(className, path, fd, st.st_ino));
    QMutexLocker reg(&g_registryMutex);
    registry().insert(path, w.get());
    return w;
}

TMessageWindow::TMessageWindow(QString className, QString path, int listenFd, unsigned long long inode)
    : m_className(std::move(className))
    , m_path(std::move(path))
    , m_listenFd(listenFd)
    , m_inode(inode)
    , m_alive(std::make_shared<bool>(true))
{
    m_listenNotifier = new QSocketNotifier(m_listenFd, QSocketNotifier::Read, this);
    connect(m_listenNotifier, &QSocketNotifier::activated, this, &TMessageWindow::acceptConnections);
}

TMessageWindow::~TMessageWindow()
{
    *m_alive = false;
    {
        QMutexLocker reg(&g_registryMutex);
        if (registry().value(m_path) == this)
            registry().remove(m_path);
    }
    // Remove the socket only while it is still ours: a later window of the
    // class may have taken the name over.
    const QByteArray native = m_path.toLocal8Bit();
    struct stat st{};
    if (::lstat(native.constData(), &st) == 0 && st.st_ino == m_inode)
        ::unlink(native.constData());
    delete m_listenNotifier;
    ::close(m_listenFd);
    for (auto& c : m_connections) {
        delete c->notifier;
        delete c->writeNotifier;
        ::close(c->fd);
    }
}

void TMessageWindow::acceptConnections()
{
    for (;;) {
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            const int err = errno;
            if (err == EINTR || err == ECONNABORTED)
                continue;
            // Out of descriptors: a peer holding idle connections must not
            // lock out the next one, so the connection idle longest makes room.
            if ((err == EMFILE || err == ENFILE) && closeIdlest(nullptr))
                continue;
            if (err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM)
                pauseAccepting();
            return; // EAGAIN: all taken; other errors: the next activation retries
        }
        pid_t peerPid = 0;
        if (!peerIsOwnUser(fd, &peerPid)) {
            ::close(fd);
            if (m_onReject)
                m_onReject(QStringLiteral("peer runs as another user"));
            continue;
        }
        auto c = std::make_unique<Connection>();
        c->fd = fd;
        c->peerPid = peerPid;
        c->lastActive = ++m_activityClock;
        c->notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
        Connection* raw = c.get();
        connect(c->notifier, &QSocketNotifier::activated, this, [this, raw] { readConnection(raw); });
        m_connections.push_back(std::move(c));
        // New descriptors are the lowest free ones, so this one's number
        // counts those in use: near the limit, the idlest connection goes.
        const rlim_t limit = descriptorLimit();
        if (limit != RLIM_INFINITY && static_cast<rlim_t>(fd) + kSpareDescriptors >= limit)
            closeIdlest(raw);
    }
}

// Closes the connection that has been idle longest (never `keep`, nor one whose
// message is being handled); false when there is none.
bool TMessageWindow::closeIdlest(const Connection* keep)
{
    Connection* idlest = nullptr;
    for (const auto& c : m_connections) {
        if (c.get() == keep || c->dispatching)
            continue;
        // A peer that posted and went on waits for its answer: what it wrote
        // and we have not read yet would be lost with the connection.
        int unread = 0;
        if (::ioctl(c->fd, FIONREAD, &unread) == 0 && unread > 0)
            continue;
        if (!idlest || c->lastActive < idlest->lastActive)
            idlest = c.get();
    }
    if (!idlest)
        return false;
    closeConnection(idlest);
    return true;
}

void TMessageWindow::readConnection(Connection* c)
{
    if (c->dispatching || c->paused)
        return;
    char chunk[65536];
    bool eof = false;
    for (;;) {
        const ssize_t n = ::recv(c->fd, chunk, sizeof chunk, 0);
        if (n > 0) {
            c->buffer.append(chunk, n);
            c->lastActive = ++m_activityClock;
            // Check the header as soon as it is there, before buffering a body
            // that an oversized frame announces.
            if (c->buffer.size() >= kHeaderSize) {
                Header h;
                const QString bad = decodeHeader(c->buffer.constData(), h);
                if (!bad.isEmpty()) {
                    reject(c, bad);
                    return;
                }
            }
            if (c->buffer.size() >= kHeaderSize + kMaxMessageData)
                break; // dispatch what is complete before reading more
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0)
            eof = true;
        else if (errno != EAGAIN && errno != EWOULDBLOCK)
            eof = true;
        break;
    }
    const std::shared_ptr<bool> alive = m_alive;
    if (!handleFrames(c))
        return; // connection (or the window) is gone
    if (!*alive)
        return;
    if (eof)
        closeConnection(c);
}

// Out of descriptors: the waiting connection would wake the loop again and
// again without ever being taken. Accepting rests until a connection closes
// (or, when none of ours can, for a moment).
void TMessageWindow::pauseAccepting()
{
    if (m_acceptPaused)
        return;
    m_acceptPaused = true;
    m_listenNotifier->setEnabled(false);
    if (m_connections.empty()) {
        const std::shared_ptr<bool> alive = m_alive;
        QTimer::singleShot(1000, this, [this, alive] {
            if (*alive)
                resumeAccepting();
        });
    }
}

void TMessageWindow::resumeAccepting()
{
    if (!m_acceptPaused)
        return;
    m_acceptPaused = false;
    m_listenNotifier->setEnabled(true);
}

// Hands a reply to the peer as far as its socket takes it now; the rest is
// written when the socket has room. False when the connection broke.
bool TMessageWindow::queueReply(Connection* c, const QByteArray& frame)
{
    c->out.append(frame);
    return flushReplies(c);
}

bool TMessageWindow::flushReplies(Connection* c)
{
    qsizetype done = 0;
    while (done < c->out.size()) {
        const ssize_t n = ::send(c->fd, c->out.constData() + done, static_cast<size_t>(c->out.size() - done),
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            done += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        closeConnection(c);
        return false;
    }
    c->out.remove(0, done);
    if (done > 0)
        c->lastActive = ++m_activityClock;
    if (c->out.isEmpty()) {
        if (c->writeNotifier)
            c->writeNotifier->setEnabled(false);
        return true;
    }
    if (!c->writeNotifier) {
        c->writeNotifier = new QSocketNotifier(c->fd, QSocketNotifier::Write, this);
        connect(c->writeNotifier, &QSocketNotifier::activated, this, [this, c] { writeConnection(c); });
    }
    c->writeNotifier->setEnabled(true);
    return true;
}

void TMessageWindow::writeConnection(Connection* c)
{
    if (!flushReplies(c))
        return;
    if (c->paused && c->out.size() < kMaxQueuedReplies && !c->dispatching) {
        c->paused = false;
        // Frames read before the pause go first; then the notifier reads on.
        handleFrames(c);
    }
}

// Dispatches every complete frame in the buffer; false when the connection
// was closed meanwhile.
bool TMessageWindow::handleFrames(Connection* c)
{
    const std::shared_ptr<bool> alive = m_alive;
    c->dispatching = true;
    c->notifier->setEnabled(false);
    while (c->buffer.size() >= kHeaderSize) {
        if (c->out.size() >= kMaxQueuedReplies) {
            // The peer does not take its replies: nothing more from it until
            // it does (writeConnection resumes).
            c->paused = true;
            c->dispatching = false;
            return true;
        }
        Header h;
        const QString bad = decodeHeader(c->buffer.constData(), h);
        if (!bad.isEmpty()) {
            reject(c, bad);
            return false;
        }
        if (h.kind == kReply) {
            reject(c, QStringLiteral("unexpected reply frame"));
            return false;
        }
        if (c->buffer.size() < kHeaderSize + static_cast<qsizetype>(h.length))
            break;
        TWindowMessage m;
        m.Msg = h.msg;
        m.WParam = h.wParam;
        m.LParam = h.lParam;
        m.CopyDataCode = h.code;
        m.Data = c->buffer.mid(kHeaderSize, h.length);
        m.Sent = h.kind == kSend;
        m.SenderPid = c->peerPid;
        c->buffer.remove(0, kHeaderSize + h.length);

        const qint64 result = dispatch(m);
        if (!*alive)
            return false;
        if (m.Sent) {
            TWindowMessage reply;
            reply.WParam = result;
            if (!queueReply(c, encodeFrame(kReply, h.serial, reply)))
                return false;
        }
    }
    c->dispatching = false;
    // A large message leaves its room in the buffer: a connection that stays
    // open would hold it for as long as it lives.
    if (c->buffer.isEmpty() && c->buffer.capacity() > kKeptBufferCapacity)
        c->buffer = QByteArray();
    if (c->out.size() >= kMaxQueuedReplies) {
        c->paused = true;
        return true;
    }
    c->notifier->setEnabled(true);
    return true;
}

qint64 TMessageWindow::dispatch(const TWindowMessage& message)
{
    const std::shared_ptr<bool> alive = m_alive;
    const qint64 result = m_proc ? m_proc(message) : 0;
    // The procedure may have closed the window.
    if (*alive)
        Q_EMIT received(message);
    return result;
}

TMessageWindow* TMessageWindow::localWindow(const QString& className, const QString& folder)
{
    return localWindowOnThisThread(socketPathFor(className, folder));
}

void TMessageWindow::reject(Connection* c, const QString& reason)
{
    closeConnection(c);
    if (m_onReject)
        m_onReject(reason);
}

void TMessageWindow::closeConnection(Connection* c)
{
    for (auto it = m_connections.begin(); it != m_connections.end(); ++it) {
        if (it->get() != c)
            continue;
        c->notifier->setEnabled(false);
        c->notifier->deleteLater();
        if (c->writeNotifier) {
            c->writeNotifier->setEnabled(false);
            c->writeNotifier->deleteLater();
        }
        ::close(c->fd);
        m_connections.erase(it);
        resumeAccepting(); // a descriptor is free again
        return;
    }
}

// ---------------------------------------------------------------------------
// TWindowLink

TWindowLink::TWindowLink(QString className, QString folder)
    : m_className(std::move(className))
    , m_folder(std::move(folder))
{
    m_interruptFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

TWindowLink::~TWindowLink()
{
    disconnect();
    if (m_interruptFd >= 0)
        ::close(m_interruptFd);
}

void TWindowLink::fail(const QString& text)
{
    m_lastError = text;
}

QString TWindowLink::lastError() const
{
    std::lock_guard lock(m_mutex);
    return m_lastError;
}

void TWindowLink::disconnect()
{
    std::lock_guard lock(m_mutex);
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_readBuffer.clear();
}

void TWindowLink::interrupt()
{
    const quint64 one = 1;
    [[maybe_unused]] const ssize_t n = ::write(m_interruptFd, &one, sizeof one);
}

void TWindowLink::clearInterrupt()
{
    quint64 value = 0;
    [[maybe_unused]] const ssize_t n = ::read(m_interruptFd, &value, sizeof value);
}

// Whether the open connection still reaches a window: a closed peer shows as
// end of file; anything else unread would be a late reply, left for the reader.
bool TWindowLink::connectionAlive()
{
    if (m_fd < 0)
        return false;
    pollfd p{m_fd, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0)
        return true;
    if (p.revents & (POLLERR | POLLHUP | POLLNVAL))
        return false;
    char byte;
    const ssize_t n = ::recv(m_fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return n > 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
}

bool TWindowLink::ensureConnected()
{
    if (connectionAlive())
        return true;
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_readBuffer.clear();
    QString path;
    try {
        path = TMessageWindow::socketPathFor(m_className, m_folder);
    } catch (const Exception& e) {
        fail(e.message());
        return false;
    }
    const int fd = connectTo(path.toLocal8Bit());
    if (fd < 0) {
        fail(QStringLiteral("No window of class %1: %2").arg(m_className, systemError(errno)));
        return false;
    }
    if (!peerIsOwnUser(fd)) {
        ::close(fd);
        fail(QStringLiteral("The window of class %1 belongs to another user").arg(m_className));
        return false;
    }
    setNonBlocking(fd);
    if (m_sendBufferBytes > 0)
        ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &m_sendBufferBytes, sizeof m_sendBufferBytes);
    m_fd = fd;
    return true;
}

bool TWindowLink::exists()
{
    std::lock_guard lock(m_mutex);
    return ensureConnected();
}

bool TWindowLink::connected()
{
    std::lock_guard lock(m_mutex);
    return connectionAlive();
}

bool TWindowLink::writeFrame(const QByteArray& frame, int timeoutMs)
{
    QString error;
    if (writeAll(m_fd, frame.constData(), frame.size(), QDeadlineTimer(timeoutMs), m_interruptFd, &error))
        return true;
    fail(QStringLiteral("Message to %1 not delivered: %2").arg(m_className, error));
    // Part of a frame may have gone out: the connection can no longer be trusted.
    ::close(m_fd);
    m_fd = -1;
    m_readBuffer.clear();
    return false;
}

bool TWindowLink::post(quint32 msg, qint64 wParam, qint64 lParam, int timeoutMs)
{
    TWindowMessage m;
    m.Msg = msg;
    m.WParam = wParam;
    m.LParam = lParam;
    std::lock_guard lock(m_mutex);
    if (!ensureConnected())
        return false;
    return writeFrame(encodeFrame(kPost, 0, m), timeoutMs);
}

bool TWindowLink::postCopyData(quint32 code, const QByteArray& data, qint64 wParam, int timeoutMs)
{
    TWindowMessage m;
    m.Msg = WM_COPYDATA;
    m.WParam = wParam;
    m.CopyDataCode = code;
    m.Data = data;
    std::lock_guard lock(m_mutex);
    if (m.Data.size() > kMaxMessageData) {
        fail(QStringLiteral("Message to %1 too large (%2 bytes)").arg(m_className).arg(m.Data.size()));
        return false;
    }
    if (!ensureConnected())
        return false;
    return writeFrame(encodeFrame(kPost, 0, m), timeoutMs);
}

bool TWindowLink::postCopyDataRun(quint32 code, const std::vector<std::pair<QByteArray, qint64>>& run, int timeoutMs)
{
    QByteArray frames;
    qsizetype size = 0;
    for (const auto& [data, wParam] : run)
        size += kHeaderSize + data.size();
    frames.reserve(size);
    TWindowMessage m;
    m.Msg = WM_COPYDATA;
    m.CopyDataCode = code;
    std::lock_guard lock(m_mutex);
    for (const auto& [data, wParam] : run) {
        if (data.size() > kMaxMessageData) {
            fail(QStringLiteral("Message to %1 too large (%2 bytes)").arg(m_className).arg(data.size()));
            return false;
        }
        m.WParam = wParam;
        m.Data = data;
        frames += encodeFrame(kPost, 0, m);
    }
    if (frames.isEmpty())
        return true;
    if (!ensureConnected())
        return false;
    return writeFrame(frames, timeoutMs);
}

std::optional<qint64> TWindowLink::send(quint32 msg, qint64 wParam, qint64 lParam, int timeoutMs)
{
    TWindowMessage m;
    m.Msg = msg;
    m.WParam = wParam;
    m.LParam = lParam;
    m.Sent = true;
    return transact(m, timeoutMs);
}

std::optional<qint64> TWindowLink::sendCopyData(quint32 code, const QByteArray& data, qint64 wParam, int timeoutMs)
{
    TWindowMessage m;
    m.Msg = WM_COPYDATA;
    m.WParam = wParam;
    m.CopyDataCode = code;
    m.Data = data;
    m.Sent = true;
    return transact(m, timeoutMs);
}

std::optional<qint64> TWindowLink::transact(const TWindowMessage& message, int timeoutMs)
{
    // A window of this thread would wait on itself: call its procedure
    // directly (outside the lock, the procedure may use this link).
    TMessageWindow* local = nullptr;
    try {
        local = localWindowOnThisThread(TMessageWindow::socketPathFor(m_className, m_folder));
    } catch (const Exception& e) {
        std::lock_guard lock(m_mutex);
        fail(e.message());
        return std::nullopt;
    }
    if (local)
        return local->dispatch(message);
    std::lock_guard lock(m_mutex);
    if (message.Data.size() > kMaxMessageData) {
        fail(QStringLiteral("Message to %1 too large (%2 bytes)").arg(m_className).arg(message.Data.size()));
        return std::nullopt;
    }
    if (!ensureConnected())
        return std::nullopt;
    const QDeadlineTimer deadline(timeoutMs);
    const quint32 serial = ++m_serial;
    if (!writeFrame(encodeFrame(kSend, serial, message), timeoutMs))
        return std::nullopt;
    return waitReply(serial, static_cast<int>(deadline.remainingTime()));
}

std::optional<qint64> TWindowLink::waitReply(quint32 serial, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    auto broken = [this](const QString& why) -> std::optional<qint64> {
        fail(QStringLiteral("No answer from %1: %2").arg(m_className, why));
        ::close(m_fd);
        m_fd = -1;
        m_readBuffer.clear();
        return std::nullopt;
    };
    for (;;) {
        // Replies to earlier sends that gave up waiting are skipped.
        while (m_readBuffer.size() >= kHeaderSize) {
            Header h;
            const QString bad = decodeHeader(m_readBuffer.constData(), h);
            if (!bad.isEmpty())
                return broken(bad);
            if (h.kind != kReply || h.length != 0)
                return broken(QStringLiteral("unexpected frame from the window"));
            m_readBuffer.remove(0, kHeaderSize);
            if (h.serial == serial)
                return h.wParam;
        }
        pollfd fds[2] = {{m_fd, POLLIN, 0}, {m_interruptFd, POLLIN, 0}};
        const int rc = ::poll(fds, 2, static_cast<int>(deadline.remainingTime()));
        if (rc < 0 && errno == EINTR)
            continue;
        if (rc <= 0) {
            // The reply may still come; the serial lets a later send skip it.
            fail(QStringLiteral("No answer from %1 in time").arg(m_className));
            return std::nullopt;
        }
        if (fds[1].revents & POLLIN) {
            fail(QStringLiteral("Waiting for %1 was interrupted").arg(m_className));
            return std::nullopt;
        }
        char chunk[4096];
        const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n > 0)
            m_readBuffer.append(chunk, n);
        else if (n == 0)
            return broken(QStringLiteral("the window closed"));
        else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            return broken(systemError(errno));
    }
}

bool FindWindow(const QString& className, const QString& folder)
{
    TWindowLink link(className, folder);
    return link.exists();
}

// ---------------------------------------------------------------------------
// TWindowWatch

TWindowWatch::TWindowWatch(QString className, QString folder, QObject* parent)
    : QObject(parent)
    , m_className(std::move(className))
    , m_folder(std::move(folder))
{
}

TWindowWatch::~TWindowWatch()
{
    stop();
}

bool TWindowWatch::start()
{
    if (m_fd >= 0)
        return true;
    QString path;
    try {
        path = TMessageWindow::socketPathFor(m_className, m_folder);
    } catch (const Exception&) {
        return false;
    }
    const int fd = connectTo(path.toLocal8Bit());
    if (fd < 0)
        return false;
    if (!peerIsOwnUser(fd)) {
        ::close(fd);
        return false;
    }
    setNonBlocking(fd);
    m_fd = fd;
    m_notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TWindowWatch::onActivated);
    return true;
}

void TWindowWatch::onActivated()
{
    char chunk[256];
    for (;;) {
        const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n > 0)
            continue; // the window has nothing to say here; ignore
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        break;
    }
    stop();
    if (m_onGone)
        m_onGone();
}

void TWindowWatch::stop()
{
    if (m_notifier) {
        m_notifier->setEnabled(false);
        m_notifier->deleteLater();
        m_notifier = nullptr;
    }
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

} // namespace qx::platform
