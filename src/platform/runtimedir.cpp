#include "runtimedir.h"

#include "platform/exceptions.h"

#include <QDir>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace qx::platform {

namespace {

QString systemError(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}

// The folder's entry itself (lstat: a symbolic link is not followed).
void checkFolder(const QByteArray& path)
{
    const QString shown = QString::fromLocal8Bit(path);
    struct stat st{};
    if (::lstat(path.constData(), &st) != 0) {
        const int err = errno;
        throw Exception(QStringLiteral("Runtime folder %1 cannot be checked: %2").arg(shown, systemError(err)));
    }
    if (S_ISLNK(st.st_mode))
        throw Exception(QStringLiteral("Runtime folder %1 is a symbolic link").arg(shown));
    if (!S_ISDIR(st.st_mode))
        throw Exception(QStringLiteral("Runtime folder %1 is not a folder").arg(shown));
    if (st.st_uid != ::geteuid())
        throw Exception(QStringLiteral("Runtime folder %1 belongs to another user").arg(shown));
    if ((st.st_mode & 077) != 0)
        throw Exception(QStringLiteral("Runtime folder %1 is open to other users (mode %2)")
                            .arg(shown, QString::number(st.st_mode & 0777, 8)));
    if ((st.st_mode & 0700) != 0700)
        throw Exception(QStringLiteral("Runtime folder %1 is not usable by its owner (mode %2)")
                            .arg(shown, QString::number(st.st_mode & 0777, 8)));
}

QByteArray folderPath()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // Relative values are invalid by the base-directory rules and ignored.
    if (runtime && runtime[0] == '/')
        return QByteArray(runtime) + "/qxnote";
    return QDir::tempPath().toLocal8Bit() + "/qxnote-" + QByteArray::number(static_cast<qulonglong>(::geteuid()));
}

} // namespace

QString RuntimeDir()
{
    const QByteArray path = folderPath();
    if (::mkdir(path.constData(), 0700) == 0) {
        // mkdir's mode passes through the umask; the owner needs all three bits.
        if (::chmod(path.constData(), 0700) != 0) {
            const int err = errno;
            throw Exception(QStringLiteral("Runtime folder %1 cannot be made private: %2").arg(QString::fromLocal8Bit(path), systemError(err)));
        }
    } else if (const int err = errno; err != EEXIST) {
        throw Exception(QStringLiteral("Runtime folder %1 cannot be created: %2").arg(QString::fromLocal8Bit(path), systemError(err)));
    }
    checkFolder(path);
    return QString::fromLocal8Bit(path) + QLatin1Char('/');
}

} // namespace qx::platform
