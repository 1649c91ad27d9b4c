/*
 * Drives the settings dialog offscreen through its accessors: loading settings into the controls,
 * switching pages and proxy choices, writing the values back with StoreSettingsValues, refusing
 * bad hot keys on OK, and opening on the network page alone. Each test builds fresh settings and a
 * TfrmSettings, and calls LoadSettings before show.
 */
#include "app/settingsform.h"

#include "editor/frameeditor.h"
#include "model/settings.h"
#include "testenv.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSlider>
#include <QTest>
#include <gtest/gtest.h>

using namespace qx;

TEST(SettingsDialog, LoadsShowsAndSavesTheControls)
{
    TSystemSettings system;
    system.DataPath = QStringLiteral("/home/a/QxNote/");
    system.Proxy.ProxyKind = TProxyKind::proxyKindNone;
    // The proxy type is set apart from the kind so the save can show it stays socks5 while the
    // kind becomes the system's.
    system.Proxy.ProxyType = TProxyType::proxySocks5;
    TUserSettings user;
    user.EditorFontName = QStringLiteral("宋体");
    user.EditorFontSize = 20;

    TfrmSettings w;
    w.LoadSettings(system, &user);
    w.show();
    EXPECT_EQ(w.FontBox()->currentText(), QStringLiteral("宋体"));
    EXPECT_EQ(w.FontSizeTrack()->value(), 20);
    // The size range is fixed at 9 to 26, whatever size was loaded.
    EXPECT_EQ(w.FontSizeTrack()->minimum(), 9);
    EXPECT_EQ(w.FontSizeTrack()->maximum(), 26);
    EXPECT_TRUE(w.ProxyButton(TProxyKind::proxyKindNone)->isChecked());
    EXPECT_TRUE(w.CustomProxyGroup()->isHidden());
    // The system's proxy also opens the server fields.
    w.ProxyButton(TProxyKind::proxyIE)->setChecked(true);
    EXPECT_FALSE(w.CustomProxyGroup()->isHidden());

    // Page buttons switch pages.
    QTest::mouseClick(static_cast<QPushButton*>(w.PageButton(2)), Qt::LeftButton);
    EXPECT_EQ(w.CurrentPage(), 2);

    w.FontBox()->setCurrentIndex(0); // Arial
    w.FontSizeTrack()->setValue(16);
    w.HotKeyEdit(3)->setText(QStringLiteral("Ctrl+Alt+Q"));
    // Hot key box 3 is the one stored into HotKeySearch.
    StoreSettingsValues(w.Values(), system, &user);
    EXPECT_EQ(user.EditorFontName, QStringLiteral("Arial"));
    EXPECT_EQ(user.EditorFontSize, 16);
    EXPECT_EQ(system.HotKeySearch, QStringLiteral("Ctrl+Alt+Q"));
    EXPECT_EQ(system.Proxy.ProxyKind, TProxyKind::proxyIE);
    EXPECT_EQ(system.Proxy.ProxyType, TProxyType::proxySocks5);
}

TEST(SettingsDialog, DuplicateOrInvalidHotKeysKeepTheDialogOpenOnTheirPage)
{
    TSystemSettings system;
    TfrmSettings w;
    // No user settings are passed; the dialog loads from the system settings alone.
    w.LoadSettings(system, nullptr);
    w.show();
    w.HotKeyEdit(1)->setText(QStringLiteral("ctrl+shift+f11")); // the same as show/hide
    w.HotKeyEdit(2)->setText(QStringLiteral("Win+Nonsense"));
    // OK is refused: the dialog stays visible on page 2, box 1 names the key it clashes with, box
    // 2 gets a problem of its own, and box 0 gets none.
    QTest::mouseClick(w.btnOK(), Qt::LeftButton);
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(w.CurrentPage(), 2);
    EXPECT_TRUE(w.HotKeyProblem(1)->text().contains(QStringLiteral("显示Quexa")));
    EXPECT_FALSE(w.HotKeyProblem(2)->text().isEmpty());
    EXPECT_TRUE(w.HotKeyProblem(0)->text().isEmpty());

    // A key the desktop refused is shown on the page, nothing more.
    THotKeyStatus refused;
    // This name is tied to hot key box 0.
    refused.Name = QStringLiteral("QxNote.Switch");
    refused.Problem = QStringLiteral("该热键已被其他程序占用");
    w.ShowHotKeyStatus({refused});
    EXPECT_EQ(w.HotKeyProblem(0)->text(), QStringLiteral("该热键已被其他程序占用"));
}

TEST(SettingsDialog, FromTheSignInWindowOnlyTheNetworkPageShows)
{
    TSystemSettings system;
    TfrmSettings w;
    w.LoadSettings(system, nullptr);
    // Called before show, so the dialog opens on page 3 and the buttons of pages 0 to 2 are
    // hidden.
    w.ShowNetworkSettingsFirst();
    w.show();
    EXPECT_EQ(w.CurrentPage(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(w.PageButton(i)->isVisible());
    EXPECT_TRUE(w.PageButton(3)->isVisible());
}
