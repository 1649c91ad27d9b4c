/*
 * Moves the user data folder in three steps. MoveAllUserData asks UserDataMoveWanted whether the
 * settings name a different custom folder, and refuses nested or identical folders through
 * CheckUserDataMove. It then runs CopyUserData through the caller's runCopy. Only after a verified
 * copy does it call CommitUserDataMove, which switches the setting and trashes the old data.
 * CopyUserData copies, hashes every file on both sides and, on failure, removes only top-level
 * entries that were not there before.
 */
#include "datamove.h"

#include "core/logging.h"
#include "core/utils.h"
#include "model/settings.h"
#include "platform/fsutil.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

namespace qx {

namespace {

QString clean(const QString& folder)
{
    // Relative paths become absolute against the current folder, and '.', '..' and doubled slashes
    // are removed, so the comparisons below can work on text.
    return QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
}

// Whether inner is outer or below it.
bool isWithin(const QString& inner, const QString& outer)
{
    if (inner == outer)
        return true;
    // The separator is appended so that /data2 is not taken as below /data.
    const QString prefix = outer.endsWith(QLatin1Char('/')) ? outer : outer + QLatin1Char('/');
    return inner.startsWith(prefix);
}

QByteArray fileHash(const QString& fileName, bool* ok)
{
    QFile f(fileName);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    *ok = f.open(QIODevice::ReadOnly) && hash.addData(&f);
    return hash.result();
}

// Every file below the folder, as paths relative to it.
QStringList filesBelow(const QString& folder)
{
    QStringList out;
    // Hidden and system files are included; folders are not listed, so an empty subfolder is not
    // compared.
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    const QDir base(folder);
    while (it.hasNext())
        out << base.relativeFilePath(it.next());
    return out;
}

} // namespace

QString CheckUserDataMove(const QString& source, const QString& destination)
{
    const QString s = clean(source);
    const QString d = clean(destination);
    if (s == d)
        return QStringLiteral("新的数据文件夹就是现在的数据文件夹。");
    // Destination inside source, e.g. /d/data to /d/data/sub, would copy into itself.
    if (isWithin(d, s))
        return QStringLiteral("不能把Quexa用户数据移动到它自己的子文件夹中：%1").arg(d);
    // The reverse nesting, e.g. /d/data to /d, is refused as well.
    if (isWithin(s, d))
        return QStringLiteral("不能把Quexa用户数据移动到包含它的文件夹中：%1").arg(d);
    return QString();
}

bool UserDataMoveWanted(QString* source, QString* destination)
{
    const TSystemSettings& s = SystemSettings();
    if (s.CustomDataPath.isEmpty())
        return false;
    QString src = s.DataPath;
    QString dst = s.CustomDataPath;
    if (!src.endsWith(QLatin1Char('/')))
        src += QLatin1Char('/');
    if (!dst.endsWith(QLatin1Char('/')))
        dst += QLatin1Char('/');
    // Asks for no move when the destination is the root folder or equals the data folder after
    // cleaning, e.g. "/a/b/" against "/a/b".
    if (clean(dst) == QStringLiteral("/") || clean(dst) == clean(src))
        return false;
    if (source)
        *source = src;
    if (destination)
        *destination = dst;
    return true;
}

bool CopyUserData(const QString& source, const QString& destination, QString* error)
{
    AppLogFormat(LogLevel::Info, QStringLiteral("Moving user data from \"%s\" to \"%s\""), source, destination);
    const QString why = CheckUserDataMove(source, destination);
    if (!why.isEmpty()) {
        if (error)
            *error = why;
        AppLog(LogLevel::Error, QStringLiteral("Failed to move user data."));
        return false;
    }
    const QString dst = clean(destination);
    const QString src = clean(source);
    // What was there before belongs to someone else: a failure removes only
    // the entries this copy made.
    const bool destinationExisted = QFileInfo(dst).isDir();
    const QStringList before =
        destinationExisted ? QDir(dst).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)
                           : QStringList();
    // These top-level names are what a failure removes, except those already listed in before,
    // which are left even if the copy wrote over them.
    const QStringList made =
        QDir(src).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);

    QString reason;
    bool ok = platform::MakePrivatePath(dst);
    if (!ok)
        reason = QStringLiteral("无法创建文件夹：%1").arg(dst);
    // An empty source skips CopyFiles, so the result is just the destination folder.
    if (ok && !made.isEmpty()) {
        ok = CopyFiles(src + QStringLiteral("/*"), dst);
        if (!ok)
            reason = QStringLiteral("复制Quexa用户数据失败：%1").arg(dst);
    }
    if (ok) {
        // The first file that differs, or that either side cannot read, stops the loop and fails
        // the move.
        for (const QString& rel : filesBelow(src)) {
            bool a = false;
            bool b = false;
            const QByteArray h1 = fileHash(src + QLatin1Char('/') + rel, &a);
            const QByteArray h2 = fileHash(dst + QLatin1Char('/') + rel, &b);
            if (!a || !b || h1 != h2) {
                ok = false;
                reason = QStringLiteral("复制的文件与原文件不一致：%1").arg(rel);
                break;
            }
        }
    }
    if (!ok) {
        for (const QString& name : made) {
            if (before.contains(name))
                continue;
            const QString path = dst + QLatin1Char('/') + name;
            QFileInfo info(path);
            // A link to a folder is removed as a link, so removeRecursively never follows it.
            if (info.isDir() && !info.isSymLink())
                QDir(path).removeRecursively();
            else
                QFile::remove(path);
        }
        // rmdir removes only an empty folder, so a destination made by this call goes only once
        // its entries are gone.
        if (!destinationExisted)
            QDir().rmdir(dst);
        AppLog(LogLevel::Error, QStringLiteral("Failed to move user data."));
        if (error)
            *error = reason;
        return false;
    }
    AppLog(LogLevel::Info, QStringLiteral("Moving operation succeeded."));
    return true;
}

void CommitUserDataMove(const QString& source, const QString& destination)
{
    TSystemSettings& s = SystemSettings();
    QString dst = destination;
    if (!dst.endsWith(QLatin1Char('/')))
        dst += QLatin1Char('/');
    // The setting is switched and saved before the old data is touched, so a stop in between
    // leaves the new folder in use.
    s.DataPath = dst;
    s.CustomDataPath.clear();
    s.Save();
    AppLog(LogLevel::Info, QStringLiteral("Moving the old data to the Recycle Bin."));
    QString src = source;
    if (!src.endsWith(QLatin1Char('/')))
        src += QLatin1Char('/');
    DeleteToRecycleBin(src + QStringLiteral("*.*"));
}

bool MoveAllUserData(const std::function<void(const std::function<void()>&)>& runCopy)
{
    QString source;
    QString destination;
    if (!UserDataMoveWanted(&source, &destination))
        return false;
    // A nested or identical pair can never succeed, so the custom folder is cleared and saved to
    // stop the same refusal at every start.
    const QString refused = CheckUserDataMove(source, destination);
    if (!refused.isEmpty()) {
        AppLogFormat(LogLevel::Error, QStringLiteral("The data folder is not moved: %s"), refused);
        TSystemSettings& s = SystemSettings();
        s.CustomDataPath.clear();
        s.Save();
        return false;
    }
    bool ok = false;
    QString error;
    // runCopy must run the function before it returns, because ok and error are captured by
    // reference and read right after.
    runCopy([&] { ok = CopyUserData(source, destination, &error); });
    // CustomDataPath stays set, so the move is tried again at the next start.
    if (!ok) {
        AppLogFormat(LogLevel::Error, QStringLiteral("The data folder is not moved: %s"), error);
        return false;
    }
    CommitUserDataMove(source, destination);
    return true;
}

} // namespace qx
