/*
 * Maps each SpecialFolder kind to a path taken from the environment by the XDG base-directory
 * rules, with defaults below the home folder. Results pass through WithSlash, so a non-empty
 * answer ends in one '/'. Nothing is created or tested for existence. ExecutableFolder resolves
 * the executable's path once and caches it.
 */
#include "specialfolders.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <unistd.h>

namespace qx::platform {
namespace {

QString WithSlash(const QString& folder)
{
    // Empty stays empty so callers can still tell "not found"; "/a" becomes "/a/".
    if (folder.isEmpty() || folder.endsWith(QLatin1Char('/')))
        return folder;
    return folder + QLatin1Char('/');
}

QString HomeFolder()
{
    // An empty HOME counts as unset, and QDir::homePath is asked instead.
    const QString home = qEnvironmentVariable("HOME");
    if (!home.isEmpty())
        return home;
    return QDir::homePath();
}

// The base-directory rules: a variable that is unset, empty or relative is
// ignored and the default below HOME is used.
QString XdgFolder(const char* variable, const char* defaultBelowHome)
{
    const QString value = qEnvironmentVariable(variable);
    // cleanPath removes doubled and trailing slashes, e.g. "/x//data/" becomes "/x/data" before
    // WithSlash adds one back.
    if (!value.isEmpty() && QDir::isAbsolutePath(value))
        return WithSlash(QDir::cleanPath(value));
    const QString home = HomeFolder();
    // Without a home folder no default can be built.
    if (home.isEmpty())
        return {};
    return WithSlash(QDir::cleanPath(home + QLatin1Char('/') + QLatin1String(defaultBelowHome)));
}

QString DocumentsFolder()
{
    const QString value = qEnvironmentVariable("XDG_DOCUMENTS_DIR");
    if (!value.isEmpty() && QDir::isAbsolutePath(value))
        return WithSlash(QDir::cleanPath(value));
    // Reads $XDG_CONFIG_HOME/user-dirs.dirs and falls back to ~/Documents.
    return WithSlash(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
}

} // namespace

QString GetSpecialFolder(SpecialFolder kind)
{
    switch (kind) {
    case SpecialFolder::CommonAppData:
        return XdgFolder("XDG_DATA_HOME", ".local/share");
    case SpecialFolder::AppData:
        return XdgFolder("XDG_CONFIG_HOME", ".config");
    case SpecialFolder::Documents:
        return DocumentsFolder();
    case SpecialFolder::Cache:
        return XdgFolder("XDG_CACHE_HOME", ".cache");
    }
    // Reached only for a value outside the enumerators, e.g. one cast from an integer.
    return {};
}

QString ExecutableFolder()
{
    // Initialised once, on first call; later environment changes are not seen.
    static const QString folder = [] {
        QString exe = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
        if (exe.isEmpty() && QCoreApplication::instance())
            exe = QCoreApplication::applicationFilePath();
        return exe.isEmpty() ? QString() : WithSlash(QFileInfo(exe).absolutePath());
    }();
    return folder;
}

QString CurrentUserId()
{
    // The real uid, not the effective uid that RuntimeDir checks against.
    return QString::number(::getuid());
}

} // namespace qx::platform
