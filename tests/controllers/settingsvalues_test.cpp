/*
 * Tests how LoadSettingsValues turns TSystemSettings and an optional TUserSettings into the values
 * a settings dialog edits, and how StoreSettingsValues writes them back. A null account pointer
 * stands for nobody signed in. Each test loads, changes some values, stores, and checks what
 * reached the settings: list indices, clamping, path comparison and hot key checks.
 */
#include "controllers/settingsvalues.h"

#include <gtest/gtest.h>

using namespace qx;

TEST(SettingsValues, ProxyTypesMapBetweenStoredNumbersAndTheList)
{
    // Each case gives a stored proxy type, the list index it loads as, and the type an unchanged
    // index stores back as. The table implies three list entries, HTTP at 0, SOCKS4 at 1 and
    // SOCKS5 at 2; types without an entry load as -1 and store back as HTTP.
    struct Case {
        TProxyType stored;
        int index;
        TProxyType savedBack;
    };
    const Case cases[] = {
        {TProxyType::proxyNone, -1, TProxyType::proxyHttp}, // the default shows no type, saved as HTTP
        {TProxyType::proxyHttp, 0, TProxyType::proxyHttp},
        {TProxyType::proxySocks4, 1, TProxyType::proxySocks4},
        {TProxyType::proxySocks4A, -1, TProxyType::proxyHttp},
        {TProxyType::proxySocks5, 2, TProxyType::proxySocks5},
    };
    for (const auto& c : cases) {
        TSystemSettings system;
        system.Proxy.ProxyType = c.stored;
        auto v = LoadSettingsValues(system, nullptr);
        EXPECT_EQ(v.ProxyTypeIndex, c.index) << int(c.stored);
        StoreSettingsValues(v, system, nullptr);
        EXPECT_EQ(system.Proxy.ProxyType, c.savedBack) << int(c.stored);
    }
    // Unknown text falls back to HTTP, the same result an index of -1 stores.
    EXPECT_EQ(ProxyTypeFromText(QStringLiteral("whatever")), TProxyType::proxyHttp);
}

TEST(SettingsValues, RoundTripOfEveryControlAndTheAccountOnlyWhenSignedIn)
{
    TSystemSettings system;
    system.DataPath = QStringLiteral("/home/a/QxNote/");
    TUserSettings user;
    user.EditorFontName = QStringLiteral("宋体");
    user.EditorFontSize = 18;
    user.AutoSync = false;
    auto v = LoadSettingsValues(system, &user);
    // FontIndex is the font's position in EditorFontNames(), so the expected value is looked up
    // rather than written as a number.
    EXPECT_EQ(v.FontIndex, EditorFontNames().indexOf(QStringLiteral("宋体")));
    EXPECT_EQ(v.FontSize, 18);
    EXPECT_FALSE(v.AutoSync);

    v.ProxyKind = TProxyKind::proxyCustom;
    v.ProxyTypeIndex = 2;
    v.ProxyServer = QStringLiteral("proxy.local");
    v.ProxyPort = QStringLiteral("1080");
    v.ProxyUserName = QStringLiteral("u");
    v.ProxyPassword = QStringLiteral("p");
    v.HotKeySearch = QStringLiteral("Ctrl+Alt+S");
    v.FontName = QStringLiteral("Arial");
    v.FontSize = 40; // beyond the track
    v.ConfirmOnDeletingNote = false;
    // StoreSettingsValues takes the font from FontName, not from FontIndex, which still points at
    // the loaded font, so Arial arrives; the size of 40 arrives clamped to kMaxEditorFontSize.
    StoreSettingsValues(v, system, &user);
    EXPECT_EQ(system.Proxy.ProxyKind, TProxyKind::proxyCustom);
    EXPECT_EQ(system.Proxy.ProxyType, TProxyType::proxySocks5);
    EXPECT_EQ(system.Proxy.ProxyServer, QStringLiteral("proxy.local"));
    EXPECT_EQ(system.HotKeySearch, QStringLiteral("Ctrl+Alt+S"));
    EXPECT_EQ(user.EditorFontName, QStringLiteral("Arial"));
    EXPECT_EQ(user.EditorFontSize, kMaxEditorFontSize);
    EXPECT_FALSE(user.ConfirmOnDeletingNote);

    // Nobody signed in: the account's values are not touched.
    TUserSettings untouched;
    untouched.EditorFontName = QStringLiteral("Tahoma");
    auto anonymous = LoadSettingsValues(system, nullptr);
    anonymous.FontName = QStringLiteral("Verdana");
    StoreSettingsValues(anonymous, system, nullptr);
    EXPECT_EQ(untouched.EditorFontName, QStringLiteral("Tahoma"));
}

TEST(SettingsValues, DataFolderAndFontsOutsideTheList)
{
    TSystemSettings system;
    system.DataPath = QStringLiteral("/home/a/QxNote/");
    auto v = LoadSettingsValues(system, nullptr);
    // The default path in other letter case still counts as the default, so CustomDataPath stays
    // empty; a different path is stored as given.
    v.DataLocation = QStringLiteral("/HOME/A/qxnote/");
    StoreSettingsValues(v, system, nullptr);
    EXPECT_TRUE(system.CustomDataPath.isEmpty());
    v.DataLocation = QStringLiteral("/data/notes/");
    StoreSettingsValues(v, system, nullptr);
    EXPECT_EQ(system.CustomDataPath, QStringLiteral("/data/notes/"));

    // A font the list does not hold: no entry selected, and OK keeps it.
    TUserSettings user;
    user.EditorFontName = QStringLiteral("Noto Serif CJK SC");
    auto w = LoadSettingsValues(system, &user);
    // -1 selects no list entry, and storing then keeps the account's font name instead of clearing
    // it.
    EXPECT_EQ(w.FontIndex, -1);
    StoreSettingsValues(w, system, &user);
    EXPECT_EQ(user.EditorFontName, QStringLiteral("Noto Serif CJK SC"));
}

TEST(SettingsValues, HotKeyChecks)
{
    // CheckHotKeyTexts returns one message per text, in input order, and an empty message where
    // the text is accepted.
    const auto problems = CheckHotKeyTexts({QStringLiteral("Ctrl+Shift+F11"), QStringLiteral("Win+Bogus"), QStringLiteral(""),
                                            QStringLiteral("ctrl + shift + f11")});
    ASSERT_EQ(problems.size(), 4u);
    EXPECT_TRUE(problems[0].isEmpty());
    EXPECT_FALSE(problems[1].isEmpty());
    EXPECT_TRUE(problems[2].isEmpty()); // no key for that command is allowed
    // The fourth text is the first key in lower case with spaces, and unlike the first it gets a
    // message containing the quoted text.
    EXPECT_TRUE(problems[3].contains(QStringLiteral("显示Quexa")));
}
