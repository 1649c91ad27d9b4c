#pragma once

// What the settings dialog shows and writes back, without its widgets: the
// values of its controls, how they come from and go to the machine-wide and
// the account's settings, and the checks of the hot-key page.

#include "model/proxysettings.h"
#include "model/settings.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace qx {

struct TSettingsFormValues {
    // General.
    bool AutoRun = true;
    bool ShowToolbarForm = true;
    bool ConfirmOnDeletingCategory = true;
    bool ConfirmOnDeletingNote = true;
    bool ConfirmOnDeletingAttachment = true;
    // Personal.
    QString FontName; // the box's text
    int FontIndex = -1; // the list entry selected, -1 none
    int FontSize = 14;
    QString DataLocation;
    bool AutoSync = true;
    bool AutoDownloadAttachments = true;
    // Hot keys: show/hide, new note, capture, search.
    QString HotKeyShowOrHide, HotKeyNewNote, HotKeyCaptureScreen, HotKeySearch;
    // Network.
    TProxyKind ProxyKind = TProxyKind::proxyIE;
    int ProxyTypeIndex = -1; // into ProxyTypeNames(); -1 none
    QString ProxyServer, ProxyPort, ProxyUserName, ProxyPassword;
};

// "Arial" … "微软雅黑", in the box's order.
const QStringList& EditorFontNames();
constexpr int kMinEditorFontSize = 9;
constexpr int kMaxEditorFontSize = 26;
constexpr int kDefaultEditorFontSize = 14;
// "HTTP", "SOCKS4", "SOCKS5".
const QStringList& ProxyTypeNames();
// Stored type -> list index (1 -> 0, 2 -> 1, 4 -> 2, else none).
int ProxyTypeIndexOf(TProxyType type);
// List text -> stored type ("SOCKS4" 2, "SOCKS5" 4, anything else 1).
TProxyType ProxyTypeFromText(const QString& text);

// The controls' values from the settings; user is null while nobody is
// signed in (the account's controls keep their defaults).
TSettingsFormValues LoadSettingsValues(const TSystemSettings& system, const TUserSettings* user);
// Writes the controls' values into the records (the account's only when
// user is given). The data folder goes to CustomDataPath only when it names
// another folder than DataPath (letters compared without regard to case).
void StoreSettingsValues(const TSettingsFormValues& values, TSystemSettings& system, TUserSettings* user);

// The hot-key page's checks: per key (in the order above) an empty text when
// the key is fine, else why it is not: a text that names no key, or a
// combination another of the four already uses.
std::vector<QString> CheckHotKeyTexts(const QStringList& texts);

} // namespace qx
