#pragma once

#include "proxysettings.h"
#include "settingsinifile.h"

#include <QList>
#include <QRect>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace qx {

// Stored as its ordinal.
enum class TWindowState : int { wsNormal = 0, wsMinimized = 1, wsMaximized = 2 };

// A saved window placement.
struct TFormInfo {
    int Left = 0;
    int Top = 0;
    int Width = 0;
    int Height = 0;
    TWindowState WindowState = TWindowState::wsNormal;

    friend bool operator==(const TFormInfo&, const TFormInfo&) = default;
};

// When the section holds a placement, info becomes it (each of the five
// integers 0 when missing); otherwise info is left as it was.
void ReadFormInfo(TSettingsIniFile& ini, const QString& section, std::optional<TFormInfo>& info);
// With a value, writes the five integers; without one, erases the whole section.
void WriteFormInfo(TSettingsIniFile& ini, const QString& section, const std::optional<TFormInfo>& info);
// The placement to save for a window: maximized gives state 2 with the
// restored rectangle; otherwise state 0 with the window's current geometry.
// (The window classes pass QWidget::geometry(), normalGeometry() and isMaximized().)
TFormInfo GetFormInfo(const QRect& geometry, const QRect& restoredGeometry, bool maximized);

// The autostart entry that stands in for the Run value "QxNote":
// $XDG_CONFIG_HOME/autostart/qxnote.desktop.
QString AutoStartFileName();

// The machine-wide settings, rows of System.db's Settings table.
class TSystemSettings {
public:
    TSystemSettings();

    bool AutoRun() const { return fAutoRun; }
    // Stores the value and brings the autostart entry in line: True writes it
    // (running the program with "/tray") unless it already names this program;
    // False removes it.
    void SetAutoRun(bool value);

    void SetIniFileFactory(TIniFileFactory factory) { fIniFileFactory = std::move(factory); }
    const TIniFileFactory& IniFileFactory() const { return fIniFileFactory; }

    // Every value through a fresh ini object; missing values get their defaults.
    void Load();
    // Every value in one transaction: a failed write leaves the table as it
    // was and propagates.
    void Save();

private:
    bool fAutoRun = true;
    TIniFileFactory fIniFileFactory;

public:
    std::int64_t LastLoginUserEntityID = -1;
    QString LastLoginUserSID;
    QString TempDeletedUserSID;
    QString DataPath; // ends with "/" once loaded
    QString LastUserName;
    QString CustomDataPath;
    bool CheckV3UpgradingDone = false;
    bool ShowToolbarForm = true;
    bool CheckAutoLogin = true;
    QString HotKeyShowQxNote;
    QString HotKeyNewNote;
    QString HotKeyCaptureScreen;
    QString HotKeySearch;
    TProxySettings Proxy;
    TNetworkSettings Network;
    std::optional<TFormInfo> MainFormInfo;
    int NavigationWidth = 0;
    int NoteListWidth = 0;
    std::optional<bool> MainFormFoldState;
    std::optional<bool> NavigationTagFoldState;
    int MainGroupType = 0;
    int MainDisplayMode = 0;
    int MainSortType = 0;
    int MainSortDirection = 0;
    QString Theme;
    QString LastCategory;
    QString LastNote;
    std::optional<TFormInfo> ToolbarFormInfo;

    // Notes whose page did not finish loading in the editor (a crafted note
    // can keep a page busy for minutes): the client does not open them by
    // itself at start. Written at once, alone, when it changes.
    bool IsUnfinishedNote(std::int64_t noteID) const;
    void SetUnfinishedNote(std::int64_t noteID, bool unfinished);

private:
    QList<std::int64_t> fUnfinishedNotes;
};

// The per-user settings, rows of the account's note database.
class TUserSettings {
public:
    TUserSettings();

    void SetIniFileFactory(TIniFileFactory factory) { fIniFileFactory = std::move(factory); }
    const TIniFileFactory& IniFileFactory() const { return fIniFileFactory; }

    void Load();
    void Save();

private:
    TIniFileFactory fIniFileFactory;

public:
    bool CheckV3UpgradingDone = false;
    bool ConfirmOnDeletingCategory = true;
    bool ConfirmOnDeletingNote = true;
    bool ConfirmOnDeletingAttachment = true;
    int FirstNewNoteButtonHint = 0;
    int FirstNewNoteHint = 0;
    bool AutoSync = true;
    bool AutoDownloadAttachments = true;
    QString EditorFontName;
    int EditorFontSize = 14;
    std::int64_t LastNoteID = -1;
    int TitleMode = 0;
};

// The process-wide records.
TSystemSettings& SystemSettings();
TUserSettings& UserSettings();

} // namespace qx
