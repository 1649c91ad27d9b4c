// The sign-in window as a real widget offscreen, with the scripted provider
// and the local note service as the account service.
#include "app/floatingtoolbarform.h"
#include "app/settingsform.h"
#include "app/signinwindow.h"
#include "model/settings.h"
#include "model/userstore.h"
#include "fakesigninclient.h"
#include "notesvc.h"
#include "sync/clientstrings.h"
#include "sync/proxy.h"
#include "sync/urls.h"
#include "testenv.h"
#include "ui/datamodule.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QApplication>
#include <QComboBox>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

using namespace qx;
using namespace qx::app;

namespace {

const QByteArray kPicture = QByteArray::fromBase64(
    "iVBORw0KGgoAAAANSUhEUgAAAEAAAAAUCAIAAACyFKxoAAAAP0lEQVR42mMIqFiPFf2vYMCKBpt6hlEPjHpgpHtgqDgUl/pRD4x6YMR7YLQYHfXAqA"
    "dGa+LRYnTUA6MeGED1AJmYU2rHErfHAAAAAElFTkSuQmCC");

class SignInWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        qx::SetSyncBaseUrl(service.BaseUrl());
        qx::InitializeSyncUrls();
        qx::TProxySettings none;
        none.ProxyKind = qx::TProxyKind::proxyKindNone;
        qx::SetCurrentProxySettings(none);
        store = std::make_unique<TUserStore>(dir.file(QStringLiteral("System.db")), QByteArray("k"));
        SystemSettings().Load();
        SystemSettings().Proxy = none;
        form = std::make_unique<TfrmLogin>(store.get());
        form->SetSignInClient(fake);
        form->show();
        ASSERT_TRUE(qxtest::waitFor([&] { return form->isVisible(); }));
    }
    void TearDown() override
    {
        form.reset();
        store.reset();
        qx::ResetServiceUrls();
    }
    void type(const QString& user, const QString& password)
    {
        form->UserNameBox()->setEditText(user);
        form->PasswordEdit()->setText(password);
    }
    void clickLogin() { QTest::mouseClick(form->LoginButton(), Qt::LeftButton); }
    // Accounts this machine has signed in with, as the drop-down lists them.
    void addAccounts(const QStringList& userIDs)
    {
        for (const QString& id : userIDs) {
            TAccountInfo a;
            a.UserID = id;
            a.UserName = id + QStringLiteral("@dravo.test");
            store->GetUser(a, QStringLiteral("t"));
        }
        store->SaveChanges();
        form->hide();
        form->show();
    }
    QStringList listedNames() const
    {
        QStringList names;
        for (int i = 0; i < form->UserNameBox()->count(); ++i)
            names << form->UserNameBox()->itemText(i);
        return names;
    }

    qxtest::TempDir dir;
    qxtest::LocalNoteService service;
    std::unique_ptr<TUserStore> store;
    std::shared_ptr<TFakeSignInClient> fake = std::make_shared<TFakeSignInClient>();
    std::unique_ptr<TfrmLogin> form;
};

// The client's font is set in pixels: the windows' larger titles must
// still come out larger than the text around them.
TEST_F(SignInWindowTest, TitlesAreLargerThanTheTextWithAPixelSizedFont)
{
    const QFont before = QApplication::font();
    QFont pixels = before;
    pixels.setPixelSize(12);
    QApplication::setFont(pixels);
    TfrmSettings settings;
    const std::pair<QWidget*, QString> titles[] = {{&settings, QStringLiteral("常规设置")}};
    for (const auto& [window, text] : titles) {
        QLabel* title = nullptr;
        for (QLabel* l : window->findChildren<QLabel*>())
            if (l->text() == text)
                title = l;
        ASSERT_NE(title, nullptr) << text.toStdString();
        EXPECT_GT(QFontInfo(title->font()).pixelSize(), 12) << text.toStdString();
    }
    QApplication::setFont(before);
}

TEST_F(SignInWindowTest, MissingNameOrPasswordOnlyHints)
{
    for (const auto& [user, password] : {std::pair{QString(), QStringLiteral("pw")}, std::pair{QStringLiteral("tester"), QString()}}) {
        type(user, password);
        clickLogin();
        EXPECT_EQ(form->HintMessage(), QStringLiteral("请输入用户名和密码。"));
        EXPECT_FALSE(form->IsBusy());
    }
    EXPECT_TRUE(fake->Calls().isEmpty());
    EXPECT_TRUE(form->isVisible());
}

TEST_F(SignInWindowTest, SuccessClosesWithTheAccountAndRemembersTheName)
{
    fake->ScriptToken(QStringLiteral("test-token"));
    type(QStringLiteral(" tester "), QStringLiteral("pw"));
    form->RememberBox()->setChecked(true);
    EXPECT_EQ(form->PasswordEdit()->echoMode(), QLineEdit::Password);
    clickLogin();
    EXPECT_TRUE(form->IsBusy());
    ASSERT_TRUE(qxtest::waitFor([&] { return !form->isVisible(); }));
    const TLoginResult& r = form->LoginResult();
    EXPECT_TRUE(r.IsSuccessful);
    EXPECT_TRUE(r.RememberLogin);
    EXPECT_EQ(r.AccountInfo.UserID, QStringLiteral("u1"));
    EXPECT_EQ(r.AuthorizationToken, QStringLiteral("test-token"));
    EXPECT_EQ(SystemSettings().LastUserName, QStringLiteral("tester"));
    EXPECT_EQ(fake->Calls().first(), QStringLiteral("Login:tester"));
}

TEST_F(SignInWindowTest, RefusalShowsTheProviderTextAndClearsThePassword)
{
    TFakeSignInClient::Answer refused;
    refused.Status = kSignInRefused;
    refused.Response.ErrorText = QStringLiteral("用户名或密码错误。");
    fake->Script(refused);
    type(QStringLiteral("tester"), QStringLiteral("wrong"));
    clickLogin();
    ASSERT_TRUE(qxtest::waitFor([&] { return !form->IsBusy(); }));
    EXPECT_EQ(form->HintMessage(), QStringLiteral("用户名或密码错误。"));
    // The text is shown over the window by the shared message pop-up.
    ASSERT_TRUE(form->HintWindow());
    EXPECT_EQ(form->HintWindow()->Message(), QStringLiteral("用户名或密码错误。"));
    EXPECT_TRUE(form->PasswordEdit()->text().isEmpty());
    EXPECT_TRUE(form->isVisible());
    EXPECT_FALSE(form->LoginResult().IsSuccessful);
}

TEST_F(SignInWindowTest, CheckCodeIsAskedHandedOverAndClosingGivesUp)
{
    fake->ScriptCheckCode(QStringLiteral("x7k2"), QStringLiteral("test-token"), kPicture);
    type(QStringLiteral("tester"), QStringLiteral("pw"));
    clickLogin();
    ASSERT_TRUE(qxtest::waitFor([&] { return form->CheckCodeEdit()->isVisible(); }));
    EXPECT_FALSE(form->CheckCodePicture()->pixmap().isNull());
    // An empty code is not handed over; Enter in the box hands the code over.
    QTest::keyClick(form->CheckCodeEdit(), Qt::Key_Return);
    EXPECT_TRUE(form->isVisible());
    QTest::keyClicks(form->CheckCodeEdit(), QStringLiteral("x7k2"));
    QTest::keyClick(form->CheckCodeEdit(), Qt::Key_Return);
    ASSERT_TRUE(qxtest::waitFor([&] { return !form->isVisible(); }));
    EXPECT_TRUE(form->LoginResult().IsSuccessful);

    // Closing the window while a code is asked ends the attempt at once.
    fake->ScriptCheckCode(QStringLiteral("x7k2"), QStringLiteral("test-token"), kPicture);
    form->show();
    type(QStringLiteral("tester"), QStringLiteral("pw"));
    clickLogin();
    ASSERT_TRUE(qxtest::waitFor([&] { return form->CheckCodeEdit()->isVisible(); }));
    form->close();
    EXPECT_FALSE(form->IsBusy());
    EXPECT_FALSE(form->isVisible());
    EXPECT_FALSE(form->LoginResult().IsSuccessful);
}

TEST_F(SignInWindowTest, EnterInThePasswordBoxSignsIn)
{
    fake->ScriptToken(QStringLiteral("test-token"));
    form->UserNameBox()->setEditText(QStringLiteral("tester"));
    // Enter in the user name moves on to the password box.
    form->UserNameBox()->lineEdit()->setFocus();
    QTest::keyClick(form->UserNameBox()->lineEdit(), Qt::Key_Return);
    EXPECT_TRUE(fake->Calls().isEmpty());
    QTest::keyClicks(form->PasswordEdit(), QStringLiteral("pw"));
    QTest::keyClick(form->PasswordEdit(), Qt::Key_Return);
    ASSERT_TRUE(qxtest::waitFor([&] { return !form->isVisible(); }));
    EXPECT_TRUE(form->LoginResult().IsSuccessful);
    EXPECT_EQ(fake->Calls().first(), QStringLiteral("Login:tester"));
    // The typed password does not stay in the window once it is gone.
    EXPECT_TRUE(form->PasswordEdit()->text().isEmpty());
}

// Keys typed at the keyboard reach the window's focus widget, which for an
// editable drop-down is the drop-down itself, not its line edit.
TEST_F(SignInWindowTest, EnterTypedInTheUserNameMovesToThePassword)
{
    form->activateWindow();
    ASSERT_TRUE(qxtest::waitFor([&] { return QApplication::activeWindow() == form.get(); }));
    form->UserNameBox()->setFocus();
    ASSERT_TRUE(qxtest::waitFor([&] { return form->UserNameBox()->hasFocus(); }));
    for (const char c : {'t', 'e', 's', 't'})
        QTest::keyClick(form->windowHandle(), c);
    EXPECT_EQ(form->UserNameBox()->currentText(), QStringLiteral("test"));
    QTest::keyClick(form->windowHandle(), Qt::Key_Return);
    EXPECT_TRUE(form->PasswordEdit()->hasFocus());
    EXPECT_TRUE(fake->Calls().isEmpty());
    EXPECT_EQ(form->HintMessage(), QString());
}

TEST_F(SignInWindowTest, EscapeInThePasswordBoxOnlyClearsIt)
{
    type(QStringLiteral("tester"), QStringLiteral("pw"));
    QTest::keyClick(form->PasswordEdit(), Qt::Key_Escape);
    EXPECT_TRUE(form->PasswordEdit()->text().isEmpty());
    EXPECT_TRUE(form->isVisible());
    EXPECT_TRUE(fake->Calls().isEmpty());
}

TEST_F(SignInWindowTest, DeleteButtonOfAnEntryForgetsThatAccount)
{
    addAccounts({QStringLiteral("a1"), QStringLiteral("b2"), QStringLiteral("c3")});
    ASSERT_EQ(listedNames(), (QStringList{QStringLiteral("a1@dravo.test"), QStringLiteral("b2@dravo.test"), QStringLiteral("c3@dravo.test")}));
    form->UserNameBox()->setEditText(QStringLiteral("typed"));
    form->UserNameBox()->showPopup();
    QAbstractItemView* view = form->UserNameBox()->view();
    ASSERT_TRUE(qxtest::waitFor([&] { return view->isVisible(); }));
    const QRect button = form->UserNameDeleteButtonRect(1);
    ASSERT_FALSE(button.isEmpty());
    QTest::mouseMove(view->viewport(), button.center());
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, button.center());
    // The entry is gone, the list stays open and the typed name stays.
    EXPECT_EQ(listedNames(), (QStringList{QStringLiteral("a1@dravo.test"), QStringLiteral("c3@dravo.test")}));
    EXPECT_TRUE(view->isVisible());
    EXPECT_EQ(form->UserNameBox()->currentText(), QStringLiteral("typed"));
    EXPECT_TRUE(SystemSettings().TempDeletedUserSID.contains(QStringLiteral(",b2,")));
    // Forgotten for good: the next showing lists it no more, and signing in
    // with it again brings it back.
    form->hide();
    form->show();
    EXPECT_EQ(listedNames(), (QStringList{QStringLiteral("a1@dravo.test"), QStringLiteral("c3@dravo.test")}));
    SystemSettings().Load();
    EXPECT_TRUE(SystemSettings().TempDeletedUserSID.contains(QStringLiteral(",b2,")));
}

} // namespace

TEST_F(SignInWindowTest, NetworkSettingsShowOrHideTheToolBarAsTheSettingsSay)
{
    // After a change of user the tool bar is still there; whatever hid or
    // showed it meanwhile, saving the settings puts it as they say.
    // The program's bar, as the shell names it.
    auto owned = std::make_unique<TfrmFloatingToolbar>();
    TfrmFloatingToolbar* bar = owned.get();
    SetFloatingToolbar(bar);
    auto* link = form->findChild<QLabel*>(QStringLiteral("lblSettings"));
    ASSERT_NE(link, nullptr);
    struct Case {
        bool setting;
        bool shownBefore;
    };
    for (const Case c : {Case{false, true}, Case{true, false}}) {
        SCOPED_TRACE(c.setting ? "shown by the settings" : "hidden by the settings");
        SystemSettings().ShowToolbarForm = c.setting;
        bar->setVisible(c.shownBefore);
        int accepted = 0;
        QTimer okPress;
        QObject::connect(&okPress, &QTimer::timeout, [&] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* dialog = qobject_cast<TfrmSettings*>(w);
                if (dialog && dialog->isVisible() && accepted == 0) {
                    ++accepted;
                    dialog->btnOK()->click();
                }
            }
        });
        okPress.start(10);
        QTest::mouseClick(link, Qt::LeftButton);
        okPress.stop();
        ASSERT_EQ(accepted, 1);
        EXPECT_EQ(bar->isVisible(), c.setting);
        EXPECT_EQ(SystemSettings().ShowToolbarForm, c.setting);
    }
    owned.reset();
    EXPECT_EQ(FloatingToolbar(), nullptr);
}

// The sign-in button is filled with the theme's default-button brush in
// every shipped theme, whether the theme was chosen before the window was
// made or while it shows, and while a sign-in runs.
TEST_F(SignInWindowTest, TheSignInButtonTakesEveryThemesFill)
{
    const QString before = DataModuleNote().Theme();
    QPushButton* button = form->LoginButton();
    const auto filled = [&](const QString& what) {
        QCoreApplication::processEvents();
        const QImage shot = button->grab().toImage();
        QImage expected(button->size(), QImage::Format_ARGB32);
        expected.fill(Qt::white);
        QPainter(&expected).fillRect(QRectF(expected.rect()), DataModuleNote().Brush(QStringLiteral("brDefaultButton")).ToBrush(expected.rect()));
        // Beside the caption, away from the border and the rounded corners.
        const QPoint at(8, button->height() / 2);
        const QColor got = shot.pixelColor(at);
        const QColor want = expected.pixelColor(at);
        EXPECT_LE(std::abs(got.red() - want.red()) + std::abs(got.green() - want.green()) + std::abs(got.blue() - want.blue()), 24)
            << what.toStdString() << ": " << got.name().toStdString() << " instead of " << want.name().toStdString();
    };
    for (const QString& theme : DataModuleNote().ThemeNames()) {
        DataModuleNote().SetTheme(theme);
        filled(theme + QStringLiteral(" chosen while the window shows"));
        TfrmLogin fresh(store.get());
        fresh.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&fresh));
        button = fresh.LoginButton();
        filled(theme + QStringLiteral(" chosen before"));
        fresh.PasswordEdit()->setFocus();
        filled(theme + QStringLiteral(" with the password box focused"));
        // The button itself took the focus and gave it back (Tab, a sign-in
        // that disables the boxes): it stays the window's default button.
        fresh.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&fresh));
        button->setFocus();
        ASSERT_TRUE(qxtest::waitFor([&] { return button->hasFocus(); }));
        fresh.PasswordEdit()->setFocus();
        ASSERT_TRUE(qxtest::waitFor([&] { return fresh.PasswordEdit()->hasFocus(); }));
        filled(theme + QStringLiteral(" after the button had the focus"));
        button->setEnabled(false);
        filled(theme + QStringLiteral(" while signing in"));
        button = form->LoginButton();
    }
    DataModuleNote().SetTheme(before);
}
