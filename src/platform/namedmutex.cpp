/*
 * Implements a mutex shared across processes by name. The constructor maps the name to an escaped
 * file name under RuntimeDir(), opens or creates that file, and keeps its descriptor for the
 * object's lifetime. tryLock() and lock() take an exclusive flock() on that descriptor, retrying
 * when a signal interrupts the call. unlock() or the destructor's close releases the lock, and
 * m_locked turns repeated lock or unlock calls on one object into no-ops.
 */
#include "namedmutex.h"

#include "platform/exceptions.h"
#include "runtimedir.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace qx::platform {

namespace {

// The longest file name most Linux file systems accept.
constexpr int kMaxFileName = 255;

QString systemError(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}

} // namespace

QString NamedMutex::fileNameFor(const QString& name)
{
    static const char hex[] = "0123456789ABCDEF";
    QString out;
    // Each byte outside the allowed set becomes '%' plus two uppercase hex digits, high nibble
    // first: '/' is 0x2F, so it becomes "%2F".
    for (char c : name.toUtf8()) {
        const auto b = static_cast<unsigned char>(c);
        if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '_' || b == '-') {
            out += QLatin1Char(c);
        } else {
            out += QLatin1Char('%');
            out += QLatin1Char(hex[b >> 4]);
            out += QLatin1Char(hex[b & 0xF]);
        }
    }
    return out + QStringLiteral(".lock");
}

NamedMutex::NamedMutex(const QString& name) : m_name(name)
{
    if (name.isEmpty())
        throw EArgumentException(QStringLiteral("A named mutex needs a name"));
    const QString file = fileNameFor(name);
    // The limit applies to the escaped name plus ".lock": 84 slashes become 252 characters, plus 5
    // gives 257, which is refused.
    if (file.size() > kMaxFileName)
        throw EArgumentException(QStringLiteral("Mutex name is too long: %1").arg(name));
    m_path = RuntimeDir() + file;
    // O_NOFOLLOW: the folder is private, but never follow a link planted there.
    m_fd = ::open(m_path.toLocal8Bit().constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (m_fd < 0) {
        const int err = errno;
        throw Exception(QStringLiteral("Lock file %1 cannot be opened: %2").arg(m_path, systemError(err)));
    }
}

NamedMutex::~NamedMutex()
{
    // Closing the descriptor drops the lock.
    if (m_fd >= 0)
        ::close(m_fd);
}

bool NamedMutex::tryLock()
{
    if (m_locked)
        return true;
    for (;;) {
        // LOCK_NB makes flock fail with EWOULDBLOCK instead of waiting while another open
        // descriptor holds the lock.
        if (::flock(m_fd, LOCK_EX | LOCK_NB) == 0)
            return m_locked = true;
        const int err = errno;
        if (err == EINTR)
            continue;
        if (err == EWOULDBLOCK)
            return false;
        throw Exception(QStringLiteral("Lock file %1 cannot be locked: %2").arg(m_path, systemError(err)));
    }
}

void NamedMutex::lock()
{
    if (m_locked)
        return;
    for (;;) {
        if (::flock(m_fd, LOCK_EX) == 0) {
            m_locked = true;
            return;
        }
        const int err = errno;
        if (err != EINTR)
            throw Exception(QStringLiteral("Lock file %1 cannot be locked: %2").arg(m_path, systemError(err)));
    }
}

void NamedMutex::unlock()
{
    if (!m_locked)
        return;
    ::flock(m_fd, LOCK_UN);
    m_locked = false;
}

} // namespace qx::platform
