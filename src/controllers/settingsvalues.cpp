/*
 * Moves the settings dialog's values between the form record and the machine-wide and account
 * records, and checks the hot-key page. LoadSettingsValues and StoreSettingsValues mirror each
 * other. The proxy type is a list index on the form and a TProxyType in the record, and
 * ProxyTypeIndexOf and ProxyTypeFromText convert between the two. The font is carried both as an
 * index into EditorFontNames and as the box's free text. Account fields are read and written only
 * when a user record is passed.
 */
#include "controllers/settingsvalues.h"

#include "session/hotkeys.h"

#include <algorithm>

namespace qx {

// A function-local static built once on the first call. Its order is the box's order, so FontIndex
// values index into it.
const QStringList& EditorFontNames()
{
    static const QStringList names{QStringLiteral("Arial"), QStringLiteral("Tahoma"), QStringLiteral("Verdana"), QStringLiteral("Sans-Serif"),
                                   QStringLiteral("宋体"), QStringLiteral("新宋体"), QStringLiteral("微软雅黑")};
    return names;
}

const QStringList& ProxyTypeNames()
{
    // ProxyTypeIndexOf returns positions in this list, so the two must keep the same order.
    static const QStringList names{QStringLiteral("HTTP"), QStringLiteral("SOCKS4"), QStringLiteral("SOCKS5")};
    return names;
}

int ProxyTypeIndexOf(TProxyType type)
{
    switch (type) {
    case TProxyType::proxyHttp: return 0;
    case TProxyType::proxySocks4: return 1;
    case TProxyType::proxySocks5: return 2;
    // Any other stored value leaves the box with no selection (-1).
    default: return -1;
    }
}

TProxyType ProxyTypeFromText(const QString& text)
{
    if (text == QLatin1String("SOCKS4"))
        return TProxyType::proxySocks4;
    if (text == QLatin1String("SOCKS5"))
        return TProxyType::proxySocks5;
    // Every other text, the empty one included, falls back to HTTP.
    return TProxyType::proxyHttp;
}

TSettingsFormValues LoadSettingsValues(const TSystemSettings& system, const TUserSettings* user)
{
    TSettingsFormValues v;
    v.AutoRun = system.AutoRun();
    v.ShowToolbarForm = system.ShowToolbarForm;
    v.HotKeyShowOrHide = system.HotKeyShowQxNote;
    v.HotKeyNewNote = system.HotKeyNewNote;
    v.HotKeyCaptureScreen = system.HotKeyCaptureScreen;
    v.HotKeySearch = system.HotKeySearch;
    v.ProxyKind = system.Proxy.ProxyKind;
    v.ProxyTypeIndex = ProxyTypeIndexOf(system.Proxy.ProxyType);
    v.ProxyServer = system.Proxy.ProxyServer;
    v.ProxyPort = system.Proxy.ProxyPort;
    v.ProxyUserName = system.Proxy.ProxyUserName;
    v.ProxyPassword = system.Proxy.ProxyPassword;
    v.DataLocation = system.DataPath;
    // The box starts on "微软雅黑" until an account says otherwise.
    v.FontIndex = static_cast<int>(EditorFontNames().indexOf(QStringLiteral("微软雅黑")));
    v.FontName = QStringLiteral("微软雅黑");
    if (user) {
        v.ConfirmOnDeletingCategory = user->ConfirmOnDeletingCategory;
        v.ConfirmOnDeletingNote = user->ConfirmOnDeletingNote;
        v.ConfirmOnDeletingAttachment = user->ConfirmOnDeletingAttachment;
        v.AutoSync = user->AutoSync;
        v.AutoDownloadAttachments = user->AutoDownloadAttachments;
        // indexOf gives -1 when the account's font is not listed, so the box then selects no
        // entry.
        v.FontIndex = static_cast<int>(EditorFontNames().indexOf(user->EditorFontName));
        // A name outside the list stays the box's text, so OK never wipes it.
        v.FontName = user->EditorFontName;
        // Clamped into 9..26: a stored 30 shows as 26 and a stored 5 as 9.
        v.FontSize = std::clamp(user->EditorFontSize, kMinEditorFontSize, kMaxEditorFontSize);
    }
    return v;
}

void StoreSettingsValues(const TSettingsFormValues& v, TSystemSettings& system, TUserSettings* user)
{
    system.SetAutoRun(v.AutoRun);
    system.ShowToolbarForm = v.ShowToolbarForm;
    system.HotKeyShowQxNote = v.HotKeyShowOrHide;
    system.HotKeyNewNote = v.HotKeyNewNote;
    system.HotKeyCaptureScreen = v.HotKeyCaptureScreen;
    system.HotKeySearch = v.HotKeySearch;
    system.Proxy.ProxyKind = v.ProxyKind;
    // An index outside ProxyTypeNames becomes the empty text, which ProxyTypeFromText stores as
    // HTTP.
    system.Proxy.ProxyType = ProxyTypeFromText(v.ProxyTypeIndex >= 0 && v.ProxyTypeIndex < ProxyTypeNames().size() ? ProxyTypeNames()[v.ProxyTypeIndex] : QString());
    system.Proxy.ProxyServer = v.ProxyServer;
    system.Proxy.ProxyPort = v.ProxyPort;
    system.Proxy.ProxyUserName = v.ProxyUserName;
    system.Proxy.ProxyPassword = v.ProxyPassword;
    // An equal folder (case aside) leaves CustomDataPath as it was rather than clearing it.
    if (v.DataLocation.compare(system.DataPath, Qt::CaseInsensitive) != 0)
        system.CustomDataPath = v.DataLocation;
    // With nobody signed in, only the machine-wide record changes.
    if (!user)
        return;
    user->ConfirmOnDeletingCategory = v.ConfirmOnDeletingCategory;
    user->ConfirmOnDeletingNote = v.ConfirmOnDeletingNote;
    user->ConfirmOnDeletingAttachment = v.ConfirmOnDeletingAttachment;
    user->AutoSync = v.AutoSync;
    user->AutoDownloadAttachments = v.AutoDownloadAttachments;
    user->EditorFontName = v.FontName;
    user->EditorFontSize = std::clamp(v.FontSize, kMinEditorFontSize, kMaxEditorFontSize);
}

std::vector<QString> CheckHotKeyTexts(const QStringList& texts)
{
    static const char* names[] = {"显示Quexa", "新建笔记", "屏幕截图", "搜索笔记"};
    // One entry per input text, all empty at first. A slot stays empty for a blank text or a valid
    // key that no earlier key shares.
    std::vector<QString> problems(static_cast<size_t>(texts.size()));
    std::vector<THotKeyCombination> seen;
    for (qsizetype i = 0; i < texts.size(); ++i) {
        const QString text = RemoveBlanks(texts[i]);
        const auto c = ParseHotKeyText(text);
        // Pushed before any check, so seen[j] always belongs to text j, even when that text is
        // blank or invalid.
        seen.push_back(c);
        if (text.isEmpty())
            continue; // no hot key for this command
        if (c.VK == 0) {
            problems[static_cast<size_t>(i)] = QStringLiteral("无效的热键");
            continue;
        }
        // Only earlier keys are compared, so the later of two equal combinations carries the
        // problem. If entries 1 and 3 parse alike, entry 3's text names entry 1 and entry 1 stays
        // empty. The first match found is the one named.
        for (qsizetype j = 0; j < i; ++j)
            if (seen[static_cast<size_t>(j)] == c && j < 4) {
                problems[static_cast<size_t>(i)] = QStringLiteral("与“%1”的热键重复").arg(QString::fromUtf8(names[j]));
                break;
            }
    }
    return problems;
}

} // namespace qx
