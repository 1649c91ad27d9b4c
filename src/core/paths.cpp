/*
 * Builds the program's folders and files. User and common data paths are platform special folders
 * plus a product subfolder, and the program folder is an override or the result of a search.
 * Installation details come from an ini file under the common data path. Process-wide values share
 * one mutex-guarded record: the program folder override, the machine identifier with its provider,
 * and the user agent. The setters replace these values, and the getters then read them.
 */
#include "paths.h"

#include "platform/machineidentity.h"
#include "platform/specialfolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <algorithm>
#include <mutex>

namespace qx {
namespace {

const QString kProductFolder = QStringLiteral("QxNote/V5/");

// An empty folder stays empty, and "a" becomes "a/".
QString WithSlash(const QString& folder)
{
    if (folder.isEmpty() || folder.endsWith(QLatin1Char('/')))
        return folder;
    return folder + QLatin1Char('/');
}

bool IsFolder(const QString& folder)
{
    return !folder.isEmpty() && QFileInfo(folder).isDir();
}

struct ProcessState {
    std::mutex lock;
    QString programFolder;
    QString machineId;
    std::shared_ptr<platform::IMachineIdentityProvider> provider;
    QString userAgent;
};

ProcessState& State()
{
    static ProcessState state;
    return state;
}

// Search order: "../share/qxnote" next to the executable (cleanPath resolves the ".."), then the
// build's resource folder, then the executable's folder itself as it came.
QString FindProgramFolder()
{
    const QString exe = platform::ExecutableFolder();
    if (!exe.isEmpty()) {
        const QString installed = QDir::cleanPath(exe + QStringLiteral("../share/qxnote"));
        if (IsFolder(installed))
            return WithSlash(installed);
    }
#ifdef QX_RESOURCE_DIR
    const QString resources = QStringLiteral(QX_RESOURCE_DIR);
    if (IsFolder(resources))
        return WithSlash(resources);
#endif
    return exe;
}

// The ini reading of the installer's file: sections and keys without regard
// to case, the first of a repeated key wins, values trimmed and stripped of
// one pair of surrounding quotes, ";" starts a comment line.
bool ReadIniSection(const QString& fileName, const QString& section, QHash<QString, QString>& values)
{
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = f.readAll();
    if (f.error() != QFileDevice::NoError)
        return false;
    // Lines split on '\n' only; the trim below strips a '\r' left by CRLF files.
    QStringDecoder decode(QStringDecoder::Utf8);
    const QString text = decode(bytes);
    bool inSection = false;
    for (QStringView line : QStringView(text).split(QLatin1Char('\n'))) {
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            const qsizetype close = line.indexOf(QLatin1Char(']'));
            // Since the line starts with '[', close is above zero exactly when a ']' exists; a
            // header without one gives an empty name and closes the current section.
            const QStringView name = close > 0 ? line.mid(1, close - 1).trimmed() : QStringView();
            inSection = name.compare(section, Qt::CaseInsensitive) == 0;
            continue;
        }
        if (!inSection)
            continue;
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        // Skips lines with no "=" and lines starting with "=", which have no key.
        if (eq <= 0)
            continue;
        const QString key = line.left(eq).trimmed().toString().toLower();
        QStringView value = line.mid(eq + 1).trimmed();
        // "'abc'" becomes abc, while "\"abc'" keeps its quotes because the two ends differ.
        if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') && value.back() == value.front())
            value = value.mid(1, value.size() - 2);
        if (!values.contains(key))
            values.insert(key, value.toString());
    }
    return true;
}

} // namespace

QString GetCommonAppDataFolder()
{
    return platform::GetSpecialFolder(platform::SpecialFolder::CommonAppData);
}

QString GetAppDataFolder()
{
    return platform::GetSpecialFolder(platform::SpecialFolder::AppData);
}

QString GetCommonDataPath()
{
    return GetCommonAppDataFolder() + kProductFolder;
}

QString GetUserAppDataPath()
{
    return GetAppDataFolder() + kProductFolder;
}

QString GetDefaultDataPath()
{
    return WithSlash(platform::GetSpecialFolder(platform::SpecialFolder::Documents)) + QStringLiteral("Quexa/");
}

QString GetProgramFolder()
{
    {
        // The lock is dropped before the search, so the disk is never probed under it; a found
        // folder is not cached, so every call searches again until SetProgramFolder sets one.
        std::lock_guard guard(State().lock);
        if (!State().programFolder.isEmpty())
            return State().programFolder;
    }
    return FindProgramFolder();
}

void SetProgramFolder(const QString& folder)
{
    std::lock_guard guard(State().lock);
    State().programFolder = WithSlash(folder);
}

QString GetCustomFolder()
{
    return GetProgramFolder() + QStringLiteral("Custom/");
}

QString GetThemesFolder()
{
    // The program's own Themes folder comes first, then the common data one; if neither exists,
    // the answer is empty.
    const QString own = GetProgramFolder() + QStringLiteral("Themes/");
    if (IsFolder(own))
        return own;
    const QString common = GetCommonDataPath() + QStringLiteral("Themes/");
    if (IsFolder(common))
        return common;
    return {};
}

QString GetSystemDatabaseFile()
{
    return GetCommonDataPath() + QStringLiteral("System.db");
}

QString GetLogFileName(const QDate& today)
{
    // One file per calendar month, named by four year digits and two month digits.
    return GetUserAppDataPath() + QStringLiteral("quexalog") + today.toString(QStringLiteral("yyyyMM")) +
           QStringLiteral(".txt");
}

QString GetFeedbackFileName()
{
    return GetUserAppDataPath() + QStringLiteral("quexafeedback.txt");
}

QString GetFeedbackUserFileName()
{
    return GetUserAppDataPath() + QStringLiteral("quexafuser.txt");
}

bool ReadInstallationInfo(QString& version, QString& channel)
{
    // Cleared first, so a false answer leaves both empty; a missing version reads as "0.0.0", a
    // missing channel as empty.
    version.clear();
    channel.clear();
    const QString fileName = GetCommonDataPath() + QStringLiteral("installation.ini");
    if (!QFileInfo(fileName).isFile())
        return false;
    QHash<QString, QString> values;
    if (!ReadIniSection(fileName, QStringLiteral("System"), values))
        return false;
    channel = values.value(QStringLiteral("channel"));
    version = values.value(QStringLiteral("version"), QStringLiteral("0.0.0"));
    return true;
}

QString GetInstallChannel()
{
    QString version;
    QString channel;
    ReadInstallationInfo(version, channel);
    return channel.isEmpty() ? QStringLiteral("Default") : channel;
}

QString GetLocalMachineID()
{
    std::shared_ptr<platform::IMachineIdentityProvider> provider;
    {
        std::lock_guard guard(State().lock);
        if (!State().machineId.isEmpty())
            return State().machineId;
        if (!State().provider)
            State().provider = std::make_shared<platform::TMachineIdFileProvider>();
        provider = State().provider;
    }
    QString id;
    // The provider is asked outside the lock, so a slow provider never blocks the other getters.
    try {
        id = provider->GetIdentify();
    } catch (...) {
        // A failing provider leaves the identifier empty; the next call asks again.
        return {};
    }
    std::lock_guard guard(State().lock);
    // Caches only if no other provider was set meanwhile and no other thread stored an id first;
    // the caller still gets its own answer. An empty answer leaves the cache empty, so the next
    // call asks again.
    if (State().provider == provider && State().machineId.isEmpty())
        State().machineId = id;
    return id;
}

void SetMachineIdentityProvider(std::shared_ptr<platform::IMachineIdentityProvider> provider)
{
    std::lock_guard guard(State().lock);
    State().provider = std::move(provider);
    // Clearing the cache makes the next GetLocalMachineID ask the new provider.
    State().machineId.clear();
}

QString GetIEUserAgent()
{
    std::lock_guard guard(State().lock);
    return State().userAgent;
}

void SetIEUserAgent(const QString& userAgent)
{
    std::lock_guard guard(State().lock);
    State().userAgent = userAgent;
}

bool IsUsableUserAgent(const QString& userAgent)
{
    constexpr qsizetype LongestUserAgent = 512;
    // Usable means 1 to 512 characters, every one printable ASCII (0x20 to 0x7E), so control
    // characters such as CR and LF are rejected.
    if (userAgent.isEmpty() || userAgent.size() > LongestUserAgent)
        return false;
    return std::all_of(userAgent.cbegin(), userAgent.cend(), [](QChar c) { return c.unicode() >= 0x20 && c.unicode() < 0x7F; });
}

QString GetCurrentUserSid()
{
    return platform::CurrentUserId();
}

} // namespace qx
