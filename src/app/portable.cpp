/*
 * Moves the data of a portable installation out of the program folder's install/ folder into the
 * per-machine and per-user data folders. CheckGreenVersion looks for install/. For each of
 * commonapp/ and userapp/ that exists and has a non-empty target path, it prepares the target with
 * MakePrivatePath and passes the pair to DoMoveDirectory. DoMoveDirectory walks the tree folder by
 * folder and moves each file through moveFile.
 */
#include "portable.h"

#include "platform/fsutil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace qx::app {

namespace {

// Appends a slash only when one is missing, so "a/b" and "a/b/" both give "a/b/" and names can be
// joined by plain concatenation.
QString withSlash(const QString& folder)
{
    return folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
}

bool moveFile(const QString& source, const QString& destination)
{
    // QFile::rename does not overwrite, so the destination goes first; isSymLink also catches a
    // dangling link, which exists reports as missing because it follows the link.
    if (QFileInfo::exists(destination) || QFileInfo(destination).isSymLink())
        QFile::remove(destination);
    if (QFile::rename(source, destination))
        return true;
    // Another file system: copy, then remove the original.
    if (!QFile::copy(source, destination))
        return false;
    // True only if the original also goes; when removal fails the file is left in both places and
    // false is answered.
    return QFile::remove(source);
}

} // namespace

bool DoMoveDirectory(const QString& sourceFolder, const QString& destinationFolder)
{
    const QString source = withSlash(sourceFolder);
    const QString destination = withSlash(destinationFolder);
    // mkpath also succeeds when the folder already exists; a failure stops before anything moves.
    if (!QDir().mkpath(destination))
        return false;
    bool ok = true;
    const QFileInfoList entries =
        QDir(source).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& e : entries) {
        const QString name = e.fileName();
        // The link test comes before isDir because isDir follows the link; a linked folder is
        // removed, so the walk never leaves the source tree.
        if (e.isSymLink() && e.isDir()) {
            // The call comes before && ok so a failure never skips the remaining entries; ok only
            // records that one failed.
            ok = QFile::remove(e.filePath()) && ok;
        } else if (e.isDir()) {
            ok = DoMoveDirectory(source + name + QLatin1Char('/'), destination + name + QLatin1Char('/')) && ok;
        } else {
            ok = moveFile(e.filePath(), destination + name) && ok;
        }
    }
    // rmdir removes only an empty folder, so a source that kept a failed entry stays; its result
    // does not change the answer.
    QDir().rmdir(source);
    return ok;
}

void CheckGreenVersion(const QString& exeFolder, const QString& commonDataPath, const QString& userAppDataPath)
{
    const QString install = withSlash(exeFolder) + QStringLiteral("install/");
    if (!QFileInfo(install).isDir())
        return;
    // An empty target path skips the folder, which then stays inside install/ and keeps install/
    // from being removed.
    if (QFileInfo(install + QStringLiteral("commonapp/")).isDir() && !commonDataPath.isEmpty()) {
        platform::MakePrivatePath(commonDataPath);
        DoMoveDirectory(install + QStringLiteral("commonapp/"), commonDataPath);
    }
    if (QFileInfo(install + QStringLiteral("userapp/")).isDir() && !userAppDataPath.isEmpty()) {
        platform::MakePrivatePath(userAppDataPath);
        DoMoveDirectory(install + QStringLiteral("userapp/"), userAppDataPath);
    }
    // "userdoc/" is left where it is. The browser registration of a portable
    // installation has nothing to register on this system.
    QDir().rmdir(install);
}

} // namespace qx::app
