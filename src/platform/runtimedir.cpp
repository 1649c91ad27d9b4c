/*
 * Finds, creates and checks the per-user runtime folder. RuntimeDir takes the path from folderPath
 * and tries mkdir with 0700. When it made the folder, chmod sets the mode, since the umask may
 * have removed bits; an existing folder (EEXIST) is accepted. Either way checkFolder then lstats
 * the entry and throws ERuntimeDirError unless it is a real directory owned by the effective user,
 * with owner rwx and no group or other bits.
 */
#include "runtimedir.h"

#include <QDir>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace qx::platform {

namespace {

QString systemError(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}

// "name (uid N)", or "uid N" when the user database has no name for it.
QString userText(uid_t uid)
{
    const QString number = QStringLiteral("uid %1").arg(static_cast<qulonglong>(uid));
    // sysconf may answer -1 when no limit is known; 16384 bytes is then used for getpwuid_r's
    // strings.
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(static_cast<size_t>(size > 0 ? size : 16384));
    struct passwd entry{};
    struct passwd* found = nullptr;
    // An error, no entry (found stays null) or an empty name all give the bare number, e.g. "uid
    // 1001".
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_name
        || !*found->pw_name)
        return number;
    return QStringLiteral("%1 (%2)").arg(QString::fromLocal8Bit(found->pw_name), number);
}

// The folder's entry itself (lstat: a symbolic link is not followed).
void checkFolder(const QByteArray& path)
{
    const QString shown = QString::fromLocal8Bit(path);
    struct stat st{};
    if (::lstat(path.constData(), &st) != 0) {
        // errno is saved before the QString work below can change it.
        const int err = errno;
        throw ERuntimeDirError(QStringLiteral("Runtime folder %1 cannot be checked: %2").arg(shown, systemError(err)), shown);
    }
    if (S_ISLNK(st.st_mode))
        throw ERuntimeDirError(QStringLiteral("Runtime folder %1 is a symbolic link").arg(shown), shown);
    if (!S_ISDIR(st.st_mode))
        throw ERuntimeDirError(QStringLiteral("Runtime folder %1 is not a folder").arg(shown), shown);
    if (st.st_uid != ::geteuid()) {
        const QString owner = userText(st.st_uid);
        throw ERuntimeDirError(QStringLiteral("Runtime folder %1 belongs to another user: %2").arg(shown, owner), shown, owner);
    }
    // 077 covers the group and other bits: mode 0750 fails here and is reported as "750".
    if ((st.st_mode & 077) != 0)
        throw ERuntimeDirError(QStringLiteral("Runtime folder %1 is open to other users (mode %2)")
                                   .arg(shown, QString::number(st.st_mode & 0777, 8)),
                               shown);
    // Reached only with no group or other bits; e.g. 0500 fails because the owner lacks write.
    if ((st.st_mode & 0700) != 0700)
        throw ERuntimeDirError(QStringLiteral("Runtime folder %1 is not usable by its owner (mode %2)")
                                   .arg(shown, QString::number(st.st_mode & 0777, 8)),
                               shown);
}

QByteArray folderPath()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // Relative values are invalid by the base-directory rules and ignored.
    if (runtime && runtime[0] == '/')
        return QByteArray(runtime) + "/qxnote";
    // The per-uid name keeps users apart in a shared temp folder, e.g. euid 1000 gives
    // <temp>/qxnote-1000.
    return QDir::tempPath().toLocal8Bit() + "/qxnote-" + QByteArray::number(static_cast<qulonglong>(::geteuid()));
}

} // namespace

QString RuntimeDir()
{
    const QByteArray path = folderPath();
    // mkdir is tried first instead of testing for existence, so there is no gap between a check
    // and the create.
    if (::mkdir(path.constData(), 0700) == 0) {
        // mkdir's mode passes through the umask; the owner needs all three bits.
        if (::chmod(path.constData(), 0700) != 0) {
            const int err = errno;
            const QString shown = QString::fromLocal8Bit(path);
            throw ERuntimeDirError(QStringLiteral("Runtime folder %1 cannot be made private: %2").arg(shown, systemError(err)), shown);
        }
    } else if (const int err = errno; err != EEXIST) {
        const QString shown = QString::fromLocal8Bit(path);
        throw ERuntimeDirError(QStringLiteral("Runtime folder %1 cannot be created: %2").arg(shown, systemError(err)), shown);
    }
    // Runs for a new and an existing folder alike, so every returned path has passed the same
    // checks.
    checkFolder(path);
    return QString::fromLocal8Bit(path) + QLatin1Char('/');
}

} // namespace qx::platform
