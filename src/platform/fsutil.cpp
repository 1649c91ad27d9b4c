/*
 * Creates folders and files with owner-only permissions through POSIX calls on the locally encoded
 * path, reporting success as a plain bool.
 */
#include "fsutil.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qx::platform {

bool MakePrivatePath(const QString& folder)
{
    const QString clean = QDir::cleanPath(QDir(folder).absolutePath());
    const QStringList parts = clean.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString path;
    // Walks from the root one component at a time, so "/a/b" tries mkdir "/a" and then "/a/b";
    // EEXIST is tolerated at every step.
    for (const QString& part : parts) {
        path += QLatin1Char('/') + part;
        const QByteArray p = QFile::encodeName(path);
        if (::mkdir(p.constData(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    // EEXIST also fires for a non-folder in the way, so the final stat confirms a directory.
    struct stat st {};
    const QByteArray p = QFile::encodeName(clean);
    return ::stat(p.constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool CreatePrivateFile(const QString& fileName)
{
    const QByteArray p = QFile::encodeName(fileName);
    // O_CREAT without O_TRUNC leaves an existing file's content and mode as they are.
    const int fd = ::open(p.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

} // namespace qx::platform
