/*
 * Loads and saves two settings records, a machine-wide one and a per-user one, through ini objects
 * that a caller-supplied factory makes fresh for each load or save. Saves run inside a
 * TSettingsUpdateScope, so a write that throws is cancelled rather than left half done. Window
 * placements share the "MainForm" section with layout values, so placement reads and writes first
 * check which keys that section holds. Setting AutoRun, including during TSystemSettings::Load,
 * writes or removes a desktop autostart entry; the helpers quote, escape and decode its Exec line
 * to tell whether it already starts this program. SetIniFileFactory must come before Load or Save,
 * which otherwise throw.
 */
#include "settings.h"

#include "platform/exceptions.h"
#include "core/paths.h"
#include "core/utils.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <algorithm>
#include <memory>

namespace qx {

namespace {

// Shared by the constructor and by Load's default, so a fresh record and a record loaded from an
// empty store carry the same theme.
const QString kDefaultTheme = QStringLiteral("Blue");

// Each call yields a new object that the caller owns and that is destroyed when the load or save
// ends; both a missing factory and a factory returning null throw before any field is touched.
std::unique_ptr<TSettingsIniFile> makeIni(const TIniFileFactory& factory)
{
    if (!factory)
        throw EInvalidOperation(QStringLiteral("The settings have no ini factory."));
    std::unique_ptr<TSettingsIniFile> ini = factory();
    if (!ini)
        throw EInvalidOperation(QStringLiteral("The settings ini factory made no ini object."));
    return ini;
}

// --- the autostart entry -------------------------------------------------

// One argument of a desktop entry's Exec key, quoted: inside the quotes '"',
// '`', '$' and '\' take a backslash, and '%' is doubled.
QString quoteExecArgument(const QString& arg)
{
    // Example: the program a%b becomes "a%%b", and /x$y becomes "/x\$y"; the surrounding quotes
    // keep spaces in the path inside one argument.
    QString out = QStringLiteral("\"");
    for (const QChar c : arg) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            out += QLatin1Char('\\');
        if (c == QLatin1Char('%'))
            out += QLatin1Char('%');
        out += c;
    }
    return out + QLatin1Char('"');
}

// A desktop entry value: backslashes and line breaks escaped.
QString escapeDesktopValue(const QString& value)
{
    // Applied on top of quoteExecArgument's escapes: "/x\$y" becomes "/x\\$y" in the file, which
    // is why decodeExec has to undo two layers.
    QString out;
    for (const QChar c : value) {
        if (c == QLatin1Char('\\'))
            out += QStringLiteral("\\\\");
        else if (c == QLatin1Char('\n'))
            out += QStringLiteral("\\n");
        else if (c == QLatin1Char('\r'))
            out += QStringLiteral("\\r");
        else if (c == QLatin1Char('\t'))
            out += QStringLiteral("\\t");
        else
            out += c;
    }
    return out;
}

// The Exec value as the command it stands for: the value escapes, the
// argument escapes and "%%" undone.
QString decodeExec(const QString& value)
{
    // First pass undoes the value escapes (\s, \n, \t, \r, and a backslash before any other
    // character keeps that character); a backslash at the very end is kept as it is.
    QString unescaped;
    for (int i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        if (c == QLatin1Char('\\') && i + 1 < value.size()) {
            const QChar n = value[++i];
            unescaped += n == QLatin1Char('s') ? QChar(QLatin1Char(' '))
                : n == QLatin1Char('n')        ? QChar(QLatin1Char('\n'))
                : n == QLatin1Char('t')        ? QChar(QLatin1Char('\t'))
                : n == QLatin1Char('r')        ? QChar(QLatin1Char('\r'))
                                               : n;
        } else {
            unescaped += c;
        }
    }
    // Second pass undoes the argument escapes. Tracing "/x\\$y": the first pass gives "/x\$y",
    // this pass gives "/x$y", so the decoded line contains the program path again. "%%" becomes
    // "%" the same way.
    QString out;
    for (int i = 0; i < unescaped.size(); ++i) {
        const QChar c = unescaped[i];
        if (c == QLatin1Char('\\') && i + 1 < unescaped.size())
            out += unescaped[++i];
        else if (c == QLatin1Char('%') && i + 1 < unescaped.size() && unescaped[i + 1] == QLatin1Char('%'))
            out += unescaped[++i];
        else
            out += c;
    }
    return out;
}

// Gives an empty text when the file cannot be opened or has no Exec line; only the first line
// starting with "Exec=" counts, and trimmed() also drops a trailing '\r'.
QString readExecOf(const QString& fileName)
{
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        if (line.startsWith(QLatin1String("Exec=")))
            return decodeExec(line.mid(5).trimmed());
    }
    return {};
}

void applyAutoRun(bool value)
{
    // The entry file is the only state involved: nothing is kept in memory between calls, so each
    // call compares the file on disk with the current program path.
    const QString fileName = AutoStartFileName();
    if (!value) {
        // A missing entry is what we want; a file we may not delete stays,
        // as a Run value that cannot be deleted did.
        QFile::remove(fileName);
        return;
    }
    // The path of the running executable is what the entry will launch.
    const QString program = QCoreApplication::applicationFilePath();
    // Without a known program path, or without a folder to write in, there is
    // nothing to write: autostart is a convenience and never stops the program.
    if (program.isEmpty())
        return;
    // Compared case-insensitively; an existing entry that already names this program is left
    // unchanged, even if its other lines differ. A missing file gives an empty text, which never
    // contains a non-empty path, so the entry is written.
    if (readExecOf(fileName).toLower().contains(program.toLower()))
        return;
    const QString dir = QFileInfo(fileName).absolutePath();
    // Owner-only permissions are set only on a folder this call creates; an existing folder keeps
    // its own.
    if (!QDir(dir).exists()) {
        if (!QDir().mkpath(dir))
            return;
        QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    // "/tray" follows the quoted path as a separate, unquoted argument.
    const QString exec = quoteExecArgument(program) + QStringLiteral(" /tray");
    const QString text = QStringLiteral("[Desktop Entry]\n"
                                        "Type=Application\n"
                                        "Name=QxNote\n"
                                        "Exec=%1\n"
                                        "X-GNOME-Autostart-enabled=true\n")
                             .arg(escapeDesktopValue(exec));
    try {
        // The whole text is handed over in one call rather than appended line by line.
        SaveFileWhole(fileName, text.toUtf8());
    } catch (const EStreamError&) {
        return; // the entry there stays as it was
    }
    // Owner read and write only; a permission failure is ignored like every other failure here.
    QFile::setPermissions(fileName, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

} // namespace

// --- window placements -----------------------------------------------------

namespace {

// Only the placement's own names count: "MainForm" also holds the layout
// widths, which are saved when there is no placement yet.
bool holdsPlacement(TSettingsIniFile& ini, const QString& section)
{
    // Starts empty because ReadSection appends to the list; key names are compared
    // case-insensitively, and any one of the five is enough.
    QStringList names;
    ini.ReadSection(section, names);
    bool hasPlacement = false;
    for (const char* name : {"Left", "Top", "Width", "Height", "WindowState"})
        hasPlacement = hasPlacement || names.contains(QLatin1String(name), Qt::CaseInsensitive);
    return hasPlacement;
}

} // namespace

void ReadFormInfo(TSettingsIniFile& ini, const QString& section, std::optional<TFormInfo>& info)
{
    // A section of layout widths alone must not load as a zero-sized window.
    if (!holdsPlacement(ini, section))
        return;
    // Keys missing from a section that holds a placement read as 0.
    TFormInfo value;
    value.Left = ini.ReadInteger(section, QStringLiteral("Left"), 0);
    value.Top = ini.ReadInteger(section, QStringLiteral("Top"), 0);
    value.Width = ini.ReadInteger(section, QStringLiteral("Width"), 0);
    value.Height = ini.ReadInteger(section, QStringLiteral("Height"), 0);
    // A state outside the enumeration (a damaged row) restores as normal.
    const int state = ini.ReadInteger(section, QStringLiteral("WindowState"), 0);
    // Only 0, 1 and 2 are kept: for example 1 stays minimized, while -1 or 5 both become wsNormal.
    value.WindowState = state >= 0 && state <= static_cast<int>(TWindowState::wsMaximized) ? static_cast<TWindowState>(state)
                                                                                          : TWindowState::wsNormal;
    // Assigned only after all five values are read, so info is either untouched or fully replaced.
    info = value;
}

void WriteFormInfo(TSettingsIniFile& ini, const QString& section, const std::optional<TFormInfo>& info)
{
    // When the section holds a placement, the whole section is erased, which also drops any layout
    // values in it; Save therefore writes those values afterwards.
    if (!info) {
        // A section without a placement stays as it is: erasing it at every
        // save would delete and write again the widths kept beside it.
        if (holdsPlacement(ini, section))
            ini.EraseSection(section);
        return;
    }
    ini.WriteInteger(section, QStringLiteral("Left"), info->Left);
    ini.WriteInteger(section, QStringLiteral("Top"), info->Top);
    ini.WriteInteger(section, QStringLiteral("Width"), info->Width);
    ini.WriteInteger(section, QStringLiteral("Height"), info->Height);
    ini.WriteInteger(section, QStringLiteral("WindowState"), static_cast<int>(info->WindowState));
}

TFormInfo GetFormInfo(const QRect& geometry, const QRect& restoredGeometry, bool maximized)
{
    // For a maximized window the restored rectangle is saved, so reopening and then un-maximizing
    // gives back the normal size instead of the full-screen one.
    const QRect& r = maximized ? restoredGeometry : geometry;
    return TFormInfo{r.left(), r.top(), r.width(), r.height(),
                     maximized ? TWindowState::wsMaximized : TWindowState::wsNormal};
}

QString AutoStartFileName()
{
    return GetAppDataFolder() + QStringLiteral("autostart/qxnote.desktop");
}

// --- machine-wide settings -------------------------------------------------

TSystemSettings::TSystemSettings()
    : HotKeyShowQxNote(QStringLiteral("Ctrl+Shift+F11"))
    , HotKeyNewNote(QStringLiteral("Win+N"))
    , HotKeyCaptureScreen(QStringLiteral("Win+C"))
    , HotKeySearch(QStringLiteral("Win+S"))
    , Theme(kDefaultTheme)
{
}

void TSystemSettings::SetAutoRun(bool value)
{
    // The field is set before the entry is touched, so AutoRun() reports the choice even when the
    // entry cannot be written or removed.
    fAutoRun = value;
    applyAutoRun(value);
}

void TSystemSettings::Load()
{
    // A throw here leaves every field as it was, since nothing has been assigned yet.
    const std::unique_ptr<TSettingsIniFile> ini = makeIni(fIniFileFactory);
    TSettingsIniFile& i = *ini;

    LastLoginUserEntityID = i.ReadInteger(QStringLiteral("LastLogin"), QStringLiteral("UserEntityID"), -1);
    LastLoginUserSID = i.ReadString(QStringLiteral("LastLogin"), QStringLiteral("UserSID"), QString());
    TempDeletedUserSID = i.ReadString(QStringLiteral("LastLogin"), QStringLiteral("DeletedUserSID"), QString());

    DataPath = i.ReadString(QStringLiteral("UserData"), QStringLiteral("DataPath"), GetDefaultDataPath());
    // Applied to stored and default values alike, so code that joins file names onto DataPath can
    // rely on the trailing slash.
    if (!DataPath.endsWith(QLatin1Char('/')))
        DataPath += QLatin1Char('/');
    LastUserName = i.ReadString(QStringLiteral("UserData"), QStringLiteral("LastUserName"), QString());
    CustomDataPath = i.ReadString(QStringLiteral("UserData"), QStringLiteral("CustomDataPath"), QString());
    CheckV3UpgradingDone = i.ReadBool(QStringLiteral("UserData"), QStringLiteral("CheckV3UpgradingDone"), false);

    // Goes through SetAutoRun, so every Load also brings the autostart entry in line with the
    // stored value (default true).
    SetAutoRun(i.ReadBool(QStringLiteral("General"), QStringLiteral("AutoRun"), true));
    ShowToolbarForm = i.ReadBool(QStringLiteral("General"), QStringLiteral("ShowToolbarForm"), true);
    CheckAutoLogin = i.ReadBool(QStringLiteral("General"), QStringLiteral("CheckAutoLogin"), true);

    HotKeyShowQxNote = i.ReadString(QStringLiteral("HotKeys"), QStringLiteral("ShowQxNote"), QStringLiteral("Ctrl+Shift+F11"));
    HotKeyNewNote = i.ReadString(QStringLiteral("HotKeys"), QStringLiteral("NewNote"), QStringLiteral("Win+N"));
    HotKeyCaptureScreen = i.ReadString(QStringLiteral("HotKeys"), QStringLiteral("CaptureScreen"), QStringLiteral("Win+C"));
    HotKeySearch = i.ReadString(QStringLiteral("HotKeys"), QStringLiteral("Search"), QStringLiteral("Win+S"));

    Proxy.ProxyKind = ProxyKindFromOrdinal(i.ReadInteger(QStringLiteral("Proxy"), QStringLiteral("Kind"), 1));
    Proxy.ProxyType = ProxyTypeFromOrdinal(i.ReadInteger(QStringLiteral("Proxy"), QStringLiteral("Type"), 0));
    Proxy.ProxyServer = i.ReadString(QStringLiteral("Proxy"), QStringLiteral("Server"), QString());
    Proxy.ProxyPort = i.ReadString(QStringLiteral("Proxy"), QStringLiteral("Port"), QString());
    Proxy.ProxyUserName = i.ReadString(QStringLiteral("Proxy"), QStringLiteral("UserName"), QString());
    Proxy.ProxyPassword = i.ReadString(QStringLiteral("Proxy"), QStringLiteral("Password"), QString());
    {
        const TNetworkSettings defaults;
        // Zero, negative and unparseable values all fall back: for example ConnectTimeout=0 gives
        // the TNetworkSettings default rather than 0.
        auto readPositive = [&](const char* key, int fallback) {
            const int v = i.ReadInteger(QStringLiteral("Network"), QLatin1String(key), fallback);
            return v > 0 ? v : fallback;
        };
        Network.ConnectTimeoutSeconds = readPositive("ConnectTimeout", defaults.ConnectTimeoutSeconds);
        Network.StallTimeoutSeconds = readPositive("StallTimeout", defaults.StallTimeoutSeconds);
        Network.KeepAliveSeconds = readPositive("KeepAlive", defaults.KeepAliveSeconds);
        Network.MaxAnswerMegabytes = readPositive("MaxAnswerSize", defaults.MaxAnswerMegabytes);
    }

    // Reset first because ReadFormInfo leaves the optional untouched when the section holds no
    // placement; without the reset, a placement from an earlier load would survive.
    MainFormInfo.reset();
    ReadFormInfo(i, QStringLiteral("MainForm"), MainFormInfo);
    ToolbarFormInfo.reset();
    ReadFormInfo(i, QStringLiteral("ToolbarForm"), ToolbarFormInfo);

    // These sit in the same "MainForm" section as the main window placement and are read whether
    // or not a placement exists.
    NavigationWidth = i.ReadInteger(QStringLiteral("MainForm"), QStringLiteral("NavigationWidth"), 0);
    NoteListWidth = i.ReadInteger(QStringLiteral("MainForm"), QStringLiteral("NoteListWidth"), 0);
    MainFormFoldState = i.ReadBool(QStringLiteral("MainForm"), QStringLiteral("MainFormFoldState"), false);
    // ReadBool always returns a value, so after Load both fold states are set.
    NavigationTagFoldState = i.ReadBool(QStringLiteral("MainForm"), QStringLiteral("NavigationTagFoldState"), true);
    MainGroupType = i.ReadInteger(QStringLiteral("MainForm"), QStringLiteral("MainGroup"), 0);
    MainDisplayMode = i.ReadInteger(QStringLiteral("MainForm"), QStringLiteral("MainDisplayMode"), 0);
    MainSortType = i.ReadInteger(QStringLiteral("MainForm"), QStringLiteral("MainSort"), 0);
    MainSortDirection = i.ReadInteger(QStringLiteral("MainForm"), QStringLiteral("MainSortTo"), 0);
    Theme = i.ReadString(QStringLiteral("MainForm"), QStringLiteral("Theme"), kDefaultTheme);
    LastCategory = i.ReadString(QStringLiteral("MainForm"), QStringLiteral("LastCategory"), QString());
    LastNote = i.ReadString(QStringLiteral("MainForm"), QStringLiteral("LastNote"), QString());
    // Cleared so that a repeated Load replaces the list instead of appending to it.
    fUnfinishedNotes.clear();
    const QStringList unfinished =
        i.ReadString(QStringLiteral("MainForm"), QStringLiteral("UnfinishedNotes"), QString()).split(QLatin1Char(','));
    // Entries that do not parse are skipped: "12, x,7" gives [12, 7], and an empty text splits
    // into one empty entry that fails to parse, giving an empty list.
    for (const QString& id : unfinished) {
        bool ok = false;
        const std::int64_t n = id.trimmed().toLongLong(&ok);
        if (ok)
            fUnfinishedNotes.append(n);
    }
}

bool TSystemSettings::IsUnfinishedNote(std::int64_t noteID) const
{
    return fUnfinishedNotes.contains(noteID);
}

void TSystemSettings::SetUnfinishedNote(std::int64_t noteID, bool unfinished)
{
    // Nothing changes when the note is already in the requested state, so repeated calls cause no
    // writes.
    if (unfinished == fUnfinishedNotes.contains(noteID))
        return;
    if (unfinished) {
        fUnfinishedNotes.append(noteID);
        // A few: enough for the notes of a sync, never a growing line.
        while (fUnfinishedNotes.size() > 16)
            fUnfinishedNotes.removeFirst();
    } else {
        // Removes every copy, including duplicates that Load may have read from the file.
        fUnfinishedNotes.removeAll(noteID);
    }
    // Before the machine's settings are open (no user store yet) the list
    // holds for this run only.
    if (!fIniFileFactory)
        return;
    QStringList ids;
    for (const std::int64_t id : fUnfinishedNotes)
        ids << QString::number(id);
    // Only this one key is written, in its own update; the other in-memory values are not saved by
    // this call.
    const std::unique_ptr<TSettingsIniFile> ini = makeIni(fIniFileFactory);
    // If WriteString throws, the scope's destructor cancels the update and the exception
    // propagates to the caller.
    TSettingsUpdateScope update(*ini);
    ini->WriteString(QStringLiteral("MainForm"), QStringLiteral("UnfinishedNotes"), ids.join(QLatin1Char(',')));
    update.Commit();
}

void TSystemSettings::Save()
{
    const std::unique_ptr<TSettingsIniFile> ini = makeIni(fIniFileFactory);
    TSettingsIniFile& i = *ini;
    // Every write below belongs to this update; an exception before Commit leaves the scope to
    // cancel it.
    TSettingsUpdateScope update(i);

    i.WriteInteger(QStringLiteral("LastLogin"), QStringLiteral("UserEntityID"), static_cast<int>(LastLoginUserEntityID));
    i.WriteString(QStringLiteral("LastLogin"), QStringLiteral("UserSID"), LastLoginUserSID);
    i.WriteString(QStringLiteral("LastLogin"), QStringLiteral("DeletedUserSID"), TempDeletedUserSID);

    i.WriteString(QStringLiteral("UserData"), QStringLiteral("DataPath"), DataPath);
    i.WriteString(QStringLiteral("UserData"), QStringLiteral("LastUserName"), LastUserName);
    i.WriteString(QStringLiteral("UserData"), QStringLiteral("CustomDataPath"), CustomDataPath);
    i.WriteBool(QStringLiteral("UserData"), QStringLiteral("CheckV3UpgradingDone"), CheckV3UpgradingDone);

    // Only the flag is stored here; the autostart entry is not touched by Save.
    i.WriteBool(QStringLiteral("General"), QStringLiteral("AutoRun"), fAutoRun);
    i.WriteBool(QStringLiteral("General"), QStringLiteral("ShowToolbarForm"), ShowToolbarForm);
    i.WriteBool(QStringLiteral("General"), QStringLiteral("CheckAutoLogin"), CheckAutoLogin);

    i.WriteString(QStringLiteral("HotKeys"), QStringLiteral("ShowQxNote"), HotKeyShowQxNote);
    i.WriteString(QStringLiteral("HotKeys"), QStringLiteral("NewNote"), HotKeyNewNote);
    i.WriteString(QStringLiteral("HotKeys"), QStringLiteral("CaptureScreen"), HotKeyCaptureScreen);
    i.WriteString(QStringLiteral("HotKeys"), QStringLiteral("Search"), HotKeySearch);

    i.WriteInteger(QStringLiteral("Proxy"), QStringLiteral("Kind"), static_cast<int>(Proxy.ProxyKind));
    i.WriteInteger(QStringLiteral("Proxy"), QStringLiteral("Type"), static_cast<int>(Proxy.ProxyType));
    i.WriteString(QStringLiteral("Proxy"), QStringLiteral("Server"), Proxy.ProxyServer);
    i.WriteString(QStringLiteral("Proxy"), QStringLiteral("Port"), Proxy.ProxyPort);
    i.WriteString(QStringLiteral("Proxy"), QStringLiteral("UserName"), Proxy.ProxyUserName);
    i.WriteString(QStringLiteral("Proxy"), QStringLiteral("Password"), Proxy.ProxyPassword);
    i.WriteInteger(QStringLiteral("Network"), QStringLiteral("ConnectTimeout"), Network.ConnectTimeoutSeconds);
    i.WriteInteger(QStringLiteral("Network"), QStringLiteral("StallTimeout"), Network.StallTimeoutSeconds);
    i.WriteInteger(QStringLiteral("Network"), QStringLiteral("KeepAlive"), Network.KeepAliveSeconds);
    i.WriteInteger(QStringLiteral("Network"), QStringLiteral("MaxAnswerSize"), Network.MaxAnswerMegabytes);

    // The placements first: erasing "MainForm" for a missing placement must
    // not lose the other "MainForm" values written below.
    WriteFormInfo(i, QStringLiteral("MainForm"), MainFormInfo);
    WriteFormInfo(i, QStringLiteral("ToolbarForm"), ToolbarFormInfo);

    i.WriteInteger(QStringLiteral("MainForm"), QStringLiteral("NavigationWidth"), NavigationWidth);
    i.WriteInteger(QStringLiteral("MainForm"), QStringLiteral("NoteListWidth"), NoteListWidth);
    // An unset fold state writes nothing, so whatever row is already stored stays as it was.
    if (MainFormFoldState)
        i.WriteBool(QStringLiteral("MainForm"), QStringLiteral("MainFormFoldState"), *MainFormFoldState);
    if (NavigationTagFoldState)
        i.WriteBool(QStringLiteral("MainForm"), QStringLiteral("NavigationTagFoldState"), *NavigationTagFoldState);
    i.WriteInteger(QStringLiteral("MainForm"), QStringLiteral("MainGroup"), MainGroupType);
    i.WriteInteger(QStringLiteral("MainForm"), QStringLiteral("MainDisplayMode"), MainDisplayMode);
    i.WriteInteger(QStringLiteral("MainForm"), QStringLiteral("MainSort"), MainSortType);
    i.WriteInteger(QStringLiteral("MainForm"), QStringLiteral("MainSortTo"), MainSortDirection);
    i.WriteString(QStringLiteral("MainForm"), QStringLiteral("Theme"), Theme);
    i.WriteString(QStringLiteral("MainForm"), QStringLiteral("LastCategory"), LastCategory);
    i.WriteString(QStringLiteral("MainForm"), QStringLiteral("LastNote"), LastNote);
    // Without this call the scope's destructor would cancel every write above.
    update.Commit();
}

// --- per-user settings -----------------------------------------------------

TUserSettings::TUserSettings()
    : EditorFontName(QStringLiteral("微软雅黑"))
{
}

void TUserSettings::Load()
{
    // Reads run without an update scope, since nothing is changed.
    const std::unique_ptr<TSettingsIniFile> ini = makeIni(fIniFileFactory);
    TSettingsIniFile& i = *ini;

    ConfirmOnDeletingCategory = i.ReadBool(QStringLiteral("Confirmation"), QStringLiteral("ConfirmOnDeletingCategory"), true);
    ConfirmOnDeletingNote = i.ReadBool(QStringLiteral("Confirmation"), QStringLiteral("ConfirmOnDeletingNote"), true);
    ConfirmOnDeletingAttachment = i.ReadBool(QStringLiteral("Confirmation"), QStringLiteral("ConfirmOnDeletingAttachment"), true);
    FirstNewNoteHint = i.ReadInteger(QStringLiteral("User"), QStringLiteral("FirstNewNoteHint"), 0);
    FirstNewNoteButtonHint = i.ReadInteger(QStringLiteral("User"), QStringLiteral("FirstNewNoteButtonHint"), 0);
    EditorFontName = i.ReadString(QStringLiteral("Editor"), QStringLiteral("FontName"), QStringLiteral("微软雅黑"));
    EditorFontSize = i.ReadInteger(QStringLiteral("Editor"), QStringLiteral("FontSize"), 14);
    TitleMode = i.ReadInteger(QStringLiteral("User"), QStringLiteral("TitleMode"), 0);
    CheckV3UpgradingDone = i.ReadBool(QStringLiteral("User"), QStringLiteral("CheckV3UpgradingDone"), false);
    AutoSync = i.ReadBool(QStringLiteral("Sync"), QStringLiteral("AutoSync"), true);
    AutoDownloadAttachments = i.ReadBool(QStringLiteral("Sync"), QStringLiteral("AutoDownloadAttachments"), true);
    LastNoteID = i.ReadInt64(QStringLiteral("Last"), QStringLiteral("LastNoteID"), -1);
}

void TUserSettings::Save()
{
    const std::unique_ptr<TSettingsIniFile> ini = makeIni(fIniFileFactory);
    TSettingsIniFile& i = *ini;
    TSettingsUpdateScope update(i);

    i.WriteBool(QStringLiteral("Confirmation"), QStringLiteral("ConfirmOnDeletingCategory"), ConfirmOnDeletingCategory);
    i.WriteBool(QStringLiteral("Confirmation"), QStringLiteral("ConfirmOnDeletingNote"), ConfirmOnDeletingNote);
    i.WriteBool(QStringLiteral("Confirmation"), QStringLiteral("ConfirmOnDeletingAttachment"), ConfirmOnDeletingAttachment);
    i.WriteInteger(QStringLiteral("User"), QStringLiteral("FirstNewNoteHint"), FirstNewNoteHint);
    i.WriteInteger(QStringLiteral("User"), QStringLiteral("FirstNewNoteButtonHint"), FirstNewNoteButtonHint);
    i.WriteString(QStringLiteral("Editor"), QStringLiteral("FontName"), EditorFontName);
    i.WriteInteger(QStringLiteral("Editor"), QStringLiteral("FontSize"), EditorFontSize);
    i.WriteInteger(QStringLiteral("User"), QStringLiteral("TitleMode"), TitleMode);
    i.WriteBool(QStringLiteral("User"), QStringLiteral("CheckV3UpgradingDone"), CheckV3UpgradingDone);
    i.WriteBool(QStringLiteral("Sync"), QStringLiteral("AutoSync"), AutoSync);
    i.WriteBool(QStringLiteral("Sync"), QStringLiteral("AutoDownloadAttachments"), AutoDownloadAttachments);
    i.WriteInt64(QStringLiteral("Last"), QStringLiteral("LastNoteID"), LastNoteID);
    // Flushed inside the scope: if UpdateFile throws, Commit is never reached and the update is
    // cancelled.
    i.UpdateFile();
    update.Commit();
}

TSystemSettings& SystemSettings()
{
    // Built on the first call; C++ guarantees this initialization runs once even when several
    // threads call at the same time.
    static TSystemSettings instance;
    return instance;
}

TUserSettings& UserSettings()
{
    static TUserSettings instance;
    return instance;
}

} // namespace qx
