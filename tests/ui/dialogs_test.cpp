/*
 * Drives the program's dialogs as a user would, by typing, clicking and sending keys, and checks
 * what each shows and hands back. The LocalStoreTest fixture points the data path at a temporary
 * folder, makes a current user and loads a TNoteStore for it, so password and note dialogs run
 * against a real store; type() fills a box either with keys or with one input method commit. Many
 * checks rest on a dialog emptying its password boxes once it closes, and several tests wait on
 * the event loop, through qxtest::waitFor or a zero timer, for windows that show, hide or free
 * themselves later, or that run their own modal loop.
 */
#include "ui/blockinghintform.h"
#include "ui/changepasswordform.h"
#include "ui/confirmationform.h"
#include "ui/decryptnoteform.h"
#include "ui/encryptnoteform.h"
#include "ui/msghintform.h"
#include "ui/passwordform.h"
#include "ui/aboutform.h"
#include "ui/hintfirstnewnoteform.h"
#include "ui/hintfirstnewnotebuttonform.h"
#include "ui/enterkeys.h"
#include "ui/helpers.h"

#include "platform/exceptions.h"
#include "model/currentuser.h"
#include "model/notestore.h"
#include "model/settings.h"
#include "model/userstore.h"
#include "sync/clientstrings.h"
#include "testenv.h"
#include "uitest.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QStandardPaths>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <QInputMethodEvent>
#include <QTest>
#include <QTimer>
#include <QElapsedTimer>
#include <gtest/gtest.h>

#include <functional>

using namespace qx;

namespace {

// A real account's note store with a local password.
class LocalStoreTest : public ::testing::Test {
protected:
    // The data path and the current user are set before the store is made and loaded, so each test
    // starts with that user's data in its own temporary folder.
    void SetUp() override
    {
        SystemSettings().DataPath = dir.path() + QLatin1Char('/');
        user = std::make_shared<TUser>();
        user->SetUserID(QStringLiteral("ui-user"));
        user->SetNickName(QStringLiteral("小红"));
        SetCurrentUser(user);
        store = std::make_unique<TNoteStore>();
        store->LoadUserData();
    }
    void TearDown() override
    {
        // The store is released while its user is still current; the current user is cleared only
        // after.
        store.reset();
        SetCurrentUser(nullptr);
    }

    // Declared first, dir is destroyed after the store that uses its folder.
    qxtest::TempDir dir;
    TUserPtr user;
    std::unique_ptr<TNoteStore> store;
};

// Fills a box as a user would: focus, empty, then enter the text.
void type(QLineEdit* edit, const QString& text)
{
    edit->setFocus();
    edit->clear();
    // Keys for ASCII; other text arrives as an input method would send it.
    bool ascii = true;
    // One non-ASCII character is enough to send the whole text as a single commit.
    for (QChar c : text)
        ascii = ascii && c.unicode() < 128;
    if (ascii) {
        QTest::keyClicks(edit, text);
    } else {
        // The commit string goes in at the cursor, which the clear above left in an empty box.
        QInputMethodEvent commit;
        commit.setCommitString(text);
        QCoreApplication::sendEvent(edit, &commit);
    }
}

} // namespace

TEST_F(LocalStoreTest, UnlockRightWrongAndChangeUser)
{
    // Sets a first local password, from none, so the unlock window has something to check.
    store->ChangeLocalPassword(QString(), QStringLiteral("Open-Sesame"));
    // The log size before the window opens; every line logged after this mark is checked at the
    // end for the password.
    const qint64 mark = qxuitest::logSize();
    TfrmPassword unlock(store.get());
    unlock.Reset();
    unlock.show();
    // The prompt names the current user by nickname.
    EXPECT_EQ(unlock.vgCaption(), QStringLiteral("解锁"));
    EXPECT_EQ(unlock.lblPrompt()->text(), QStringLiteral("小红，请输入您的本地密码："));
    EXPECT_FALSE(unlock.lblError()->isVisible());

    // OK on an empty box keeps the window open and asks for a password.
    unlock.btnOK()->click();
    EXPECT_TRUE(unlock.isVisible());
    EXPECT_EQ(unlock.lblError()->text(), QStringLiteral("请输入密码。"));

    // Same letters in another case: the check is case-sensitive.
    type(unlock.edtPassword(), QStringLiteral("open-sesame"));
    QTest::keyClick(unlock.edtPassword(), Qt::Key_Return);
    EXPECT_TRUE(unlock.isVisible());
    EXPECT_EQ(unlock.lblError()->text(), QStringLiteral("密码不正确，请重新输入。"));
    // The wrong password is left selected, so the next typing replaces it.
    EXPECT_EQ(unlock.edtPassword()->selectedText(), QStringLiteral("open-sesame"));

    type(unlock.edtPassword(), QStringLiteral("Open-Sesame"));
    QTest::keyClick(unlock.edtPassword(), Qt::Key_Return);
    EXPECT_FALSE(unlock.isVisible());
    EXPECT_EQ(unlock.ExitType(), exitOk);
    EXPECT_EQ(unlock.ModalResult(), mrOk);
    EXPECT_TRUE(unlock.edtPassword()->text().isEmpty()); // nothing kept after it closes

    // The same window again: change user, then Esc, then the close button.
    unlock.Reset();
    unlock.show();
    unlock.btnChangeUser()->click();
    // Changing user closes the window as a cancel, with its own exit type.
    EXPECT_EQ(unlock.ExitType(), exitChangeUser);
    EXPECT_EQ(unlock.ModalResult(), mrCancel);
    unlock.Reset();
    unlock.show();
    QTest::keyClick(unlock.edtPassword(), Qt::Key_Escape);
    EXPECT_FALSE(unlock.isVisible());
    EXPECT_EQ(unlock.ExitType(), exitCancel);
    unlock.Reset();
    unlock.show();
    unlock.btnCloseWindow()->click();
    EXPECT_FALSE(unlock.isVisible());
    EXPECT_EQ(unlock.ExitType(), exitCancel);
    EXPECT_EQ(unlock.ModalResult(), mrCancel);

    // "esame" is shared by the right and the wrong password typed above, so neither may have
    // reached the log in any case.
    EXPECT_FALSE(qxuitest::logSince(mark).contains(QStringLiteral("esame"), Qt::CaseInsensitive));
}

TEST(PasswordFormTest, ACheckThatRaisesNeverUnlocks)
{
    // This constructor takes the check as a function; this one throws instead of answering.
    TfrmPassword unlock([](const QString&) -> bool { throw Exception(QStringLiteral("database is locked")); });
    unlock.Reset();
    unlock.show();
    type(unlock.edtPassword(), QStringLiteral("anything"));
    unlock.btnOK()->click();
    // An exception from the check is shown as a wrong password, and the window stays open without
    // exitOk.
    EXPECT_TRUE(unlock.isVisible());
    EXPECT_NE(unlock.ExitType(), exitOk);
    EXPECT_EQ(unlock.lblError()->text(), QStringLiteral("密码不正确，请重新输入。"));
}

TEST_F(LocalStoreTest, ChangeLocalPasswordFlows)
{
    {
        // No password yet: no old row, an empty new password is accepted.
        TfrmChangePassword dialog(store.get());
        dialog.show();
        // With no password yet the caption asks to set one, not to change it.
        EXPECT_EQ(dialog.vgCaption(), QStringLiteral("设置本地登录密码"));
        EXPECT_FALSE(dialog.edtOld()->isVisible());
        // Focus opens in the new password box, as there is no old one to type.
        EXPECT_EQ(dialog.focusWidget(), dialog.edtNew());
        dialog.btnOK()->click();
        EXPECT_EQ(dialog.ModalResult(), mrOk);
        // OK with all boxes empty is accepted and yields an empty new password.
        EXPECT_TRUE(dialog.NewPassword().isEmpty());
    }
    store->ChangeLocalPassword(QString(), QStringLiteral("old-one"));
    TfrmChangePassword dialog(store.get());
    dialog.show();
    EXPECT_TRUE(dialog.edtOld()->isVisible());
    type(dialog.edtOld(), QStringLiteral("old-one"));
    type(dialog.edtNew(), QStringLiteral("new-one"));
    // The repeat differs only in case, which counts as a mismatch.
    type(dialog.edtRepeat(), QStringLiteral("new-One"));
    dialog.btnOK()->click();
    EXPECT_EQ(dialog.lblError()->text(), QStringLiteral("新密码不一致，请重新输入。"));
    // A mismatch clears both new boxes and keeps the dialog open.
    EXPECT_TRUE(dialog.edtNew()->text().isEmpty());
    EXPECT_TRUE(dialog.edtRepeat()->text().isEmpty());

    // A wrong old password is checked against the store and reported as incorrect.
    type(dialog.edtOld(), QStringLiteral("wrong"));
    type(dialog.edtNew(), QStringLiteral("new-one"));
    type(dialog.edtRepeat(), QStringLiteral("new-one"));
    dialog.btnOK()->click();
    EXPECT_EQ(dialog.lblError()->text(), QStringLiteral("密码不正确，请重新输入。"));
    EXPECT_TRUE(dialog.isVisible());

    // Enter walks old -> new -> repeat -> OK.
    type(dialog.edtOld(), QStringLiteral("old-one"));
    QTest::keyClick(dialog.edtOld(), Qt::Key_Return);
    EXPECT_EQ(dialog.focusWidget(), dialog.edtNew());
    type(dialog.edtNew(), QStringLiteral("new-one"));
    QTest::keyClick(dialog.edtNew(), Qt::Key_Return);
    EXPECT_EQ(dialog.focusWidget(), dialog.edtRepeat());
    type(dialog.edtRepeat(), QStringLiteral("new-one"));
    QTest::keyClick(dialog.edtRepeat(), Qt::Key_Return);
    // Enter in the repeat box confirms as OK does, and both passwords are handed back.
    EXPECT_EQ(dialog.ModalResult(), mrOk);
    EXPECT_EQ(dialog.NewPassword(), QStringLiteral("new-one"));
    EXPECT_EQ(dialog.OldPassword(), QStringLiteral("old-one"));
    EXPECT_TRUE(dialog.edtNew()->text().isEmpty()); // the boxes are emptied once it hides
}

TEST(EnterMovesToNextBoxTest, EnterWalksTheBoxesAndPressesTheLastButton)
{
    // The layout places the widgets in a shown window so focus can move between them.
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* first = new QLineEdit(&window);
    auto* second = new QLineEdit(&window);
    auto* other = new QLineEdit(&window);
    auto* finish = new QPushButton(&window);
    for (QWidget* w : {static_cast<QWidget*>(first), static_cast<QWidget*>(second), static_cast<QWidget*>(other),
                       static_cast<QWidget*>(finish)})
        layout->addWidget(w);
    int clicks = 0;
    QObject::connect(finish, &QPushButton::clicked, [&clicks] { ++clicks; });
    window.show();
    window.activateWindow();

    // Each row: the box with focus, the key pressed, whether the call must report the key as used,
    // where focus must end, and how often finish must be clicked.
    const struct {
        QLineEdit* box;
        int key;
        bool consumed;
        QWidget* focusAfter; // nullptr: unchanged
        int clicks;
    } cases[] = {
        {first, Qt::Key_Return, true, second, 0},
        {first, Qt::Key_Enter, true, second, 0},
        {second, Qt::Key_Return, true, nullptr, 1},
        {second, Qt::Key_Enter, true, nullptr, 1},
        {first, Qt::Key_Tab, false, nullptr, 0},
        {first, Qt::Key_A, false, nullptr, 0},
        {other, Qt::Key_Return, false, nullptr, 0}, // not one of the boxes
    };
    for (const auto& c : cases) {
        // clicks is reset per row so each row's count stands alone.
        c.box->setFocus();
        clicks = 0;
        // The event is built by hand and passed straight to the function, never posted, so only
        // its return value and its side effects are seen.
        QKeyEvent press(QEvent::KeyPress, c.key, Qt::NoModifier);
        // Return and Enter move from first to second; in second, the last box, they click finish
        // instead; Tab, a letter and a box outside the list are left alone.
        EXPECT_EQ(EnterMovesToNextBox(c.box, &press, {first, second}, finish), c.consumed) << c.key;
        // A null focusAfter means focus stays in the box the row started with.
        EXPECT_EQ(window.focusWidget(), c.focusAfter ? c.focusAfter : c.box) << c.key;
        EXPECT_EQ(clicks, c.clicks) << c.key;
    }
    // Only key presses count: the release of an Enter is left alone.
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier);
    EXPECT_FALSE(EnterMovesToNextBox(first, &release, {first, second}, finish));
}

TEST(EncryptNoteTest, ValidationTable)
{
    // message is the text CheckNotePassword must give back; an empty one means the pair is
    // accepted.
    struct Case {
        const char* password;
        const char* repeat;
        const char* message;
    } cases[] = {
        {"", "", "请输入密码和重复密码。"},
        {"abc", "", "请输入密码和重复密码。"},
        {"", "abc", "请输入密码和重复密码。"},
        {"abc", "abd", "两次密码输入不一致"},
        {"abc", "ABC", "两次密码输入不一致"},
        {"12345678901234567", "12345678901234567", "少于16个字母、数字或者符号，区分大小写"},
        {"密码abc", "密码abc", "少于16个字母、数字或者符号，区分大小写"},
        {"1234567890123456", "1234567890123456", ""},
        {"a", "a", ""},
        {"~!@#$%^&*() _+", "~!@#$%^&*() _+", ""},
    };
    // The rows show the rules: both boxes filled, an exact match including case, and at most 16
    // characters of letters, digits and symbols; 17 characters or any CJK character gives the
    // length message, while 16, one, or symbols with a space pass.
    for (const Case& c : cases)
        EXPECT_EQ(CheckNotePassword(QString::fromUtf8(c.password), QString::fromUtf8(c.repeat)), QString::fromUtf8(c.message))
            << c.password << " / " << c.repeat;
}

TEST(EncryptNoteTest, DialogFlow)
{
    TfrmEncryptNote dialog;
    dialog.show();
    EXPECT_EQ(dialog.vgCaption(), QStringLiteral("加密笔记"));
    type(dialog.edtPassword(), QStringLiteral("12345678901234567"));
    type(dialog.edtRepeat(), QStringLiteral("12345678901234567"));
    dialog.btnEncrypt()->click();
    // Too long: the message shows, both boxes are emptied and the dialog stays open.
    EXPECT_EQ(dialog.lblMessage()->Message(), QStringLiteral("少于16个字母、数字或者符号，区分大小写"));
    EXPECT_TRUE(dialog.edtPassword()->text().isEmpty());
    EXPECT_TRUE(dialog.edtRepeat()->text().isEmpty());
    EXPECT_TRUE(dialog.isVisible());

    type(dialog.edtPassword(), QStringLiteral("abc"));
    type(dialog.edtRepeat(), QStringLiteral("abd"));
    dialog.btnEncrypt()->click();
    // A mismatch keeps the typed password for a retry.
    EXPECT_EQ(dialog.lblMessage()->Message(), QStringLiteral("两次密码输入不一致"));
    EXPECT_EQ(dialog.edtPassword()->text(), QStringLiteral("abc")); // kept for a retry
    // The message fades in to 0.85 and stays.
    ASSERT_TRUE(qxtest::waitFor([&] { return qAbs(dialog.lblMessage()->Opacity() - 0.85) < 0.001; }));
    // The message text is still there after the fade.
    EXPECT_EQ(dialog.lblMessage()->Message(), QStringLiteral("两次密码输入不一致"));

    // Enter walks password -> repeat -> hint -> encrypt.
    type(dialog.edtPassword(), QStringLiteral("S3cret!"));
    QTest::keyClick(dialog.edtPassword(), Qt::Key_Return);
    EXPECT_EQ(dialog.focusWidget(), dialog.edtRepeat());
    type(dialog.edtRepeat(), QStringLiteral("S3cret!"));
    QTest::keyClick(dialog.edtRepeat(), Qt::Key_Return);
    EXPECT_EQ(dialog.focusWidget(), dialog.edtHint());
    type(dialog.edtHint(), QStringLiteral("生日"));
    QTest::keyClick(dialog.edtHint(), Qt::Key_Return);
    // Enter in the hint box encrypts as the button does, and the CJK hint is handed back as typed.
    EXPECT_EQ(dialog.ModalResult(), mrOk);
    EXPECT_EQ(dialog.Password(), QStringLiteral("S3cret!"));
    EXPECT_EQ(dialog.PasswordHint(), QStringLiteral("生日"));
    // Both password boxes are emptied once the dialog closes, leaving only Password() and
    // PasswordHint().
    EXPECT_TRUE(dialog.edtPassword()->text().isEmpty());
    EXPECT_TRUE(dialog.edtRepeat()->text().isEmpty());
}

// On a display a key goes to the dialog's window first and only then to the
// box with the focus; the window base watches that window too.
TEST_F(LocalStoreTest, EnterTypedIntoTheWindowWalksThePasswordBoxes)
{
    store->ChangeLocalPassword(QString(), QStringLiteral("old-one"));
    // Two dialogs with three boxes each, walked in turn through the same loop.
    TfrmEncryptNote encrypt;
    TfrmChangePassword change(store.get());
    struct Case {
        TfrmDialogBase* dialog;
        QList<QLineEdit*> boxes; // in the order Enter walks them; Enter in the last confirms
        std::function<bool()> confirmed;
    } cases[] = {
        {&encrypt, {encrypt.edtPassword(), encrypt.edtRepeat(), encrypt.edtHint()},
         [&] { return encrypt.ModalResult() == mrOk && encrypt.Password() == QStringLiteral("S3cret!"); }},
        {&change, {change.edtOld(), change.edtNew(), change.edtRepeat()},
         [&] { return change.ModalResult() == mrOk && change.NewPassword() == QStringLiteral("S3cret!"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dialog->windowTitle().toStdString());
        c.dialog->show();
        // The dialog is made active and waited for, up to 60 s, before any key goes to its window.
        QApplication::setActiveWindow(c.dialog);
        ASSERT_TRUE(QTest::qWaitForWindowActive(c.dialog, 60000));
        // Keys go to the native window handle, not to the box, as they would from a display.
        QWindow* window = c.dialog->windowHandle();
        c.boxes.first()->setFocus();
        for (int i = 0; i < c.boxes.size(); ++i) {
            // Each Enter must have moved focus to the next box before it is typed into.
            ASSERT_EQ(QApplication::focusWidget(), c.boxes[i]) << i;
            // The old password box takes the store's password; every other box takes the new one.
            type(c.boxes[i], c.boxes[i] == change.edtOld() ? QStringLiteral("old-one") : QStringLiteral("S3cret!"));
            QTest::keyClick(window, Qt::Key_Return);
        }
        // After Enter in the last box the dialog confirmed with the typed password.
        EXPECT_TRUE(c.confirmed());
        // Hidden before the next case, so only one of the dialogs is up at a time.
        c.dialog->hide();
    }
}

// Keys no box takes: Enter presses the button with the focus, else the
// default one; Esc closes as the close button does.
TEST(DialogKeysTest, EnterAndEscapeTypedIntoTheWindow)
{
    struct Case {
        const char* what;
        Qt::Key key;
        bool focusCancel;
        int result;
    } cases[] = {
        {"Enter", Qt::Key_Return, false, mrOk},
        {"Enter of the keypad", Qt::Key_Enter, false, mrOk},
        {"Enter on the cancel button", Qt::Key_Return, true, mrCancel},
        {"Esc", Qt::Key_Escape, false, mrCancel},
        {"Esc with the cancel button focused", Qt::Key_Escape, true, mrCancel},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TfrmConfirm dialog;
        // Stays -1 if ModalFinished never comes; otherwise holds the result it carried.
        int finished = -1;
        QObject::connect(&dialog, &TfrmBase::ModalFinished, [&](int r) { finished = r; });
        dialog.show();
        QApplication::setActiveWindow(&dialog);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog, 60000));
        // With cancel focused, Enter presses cancel instead of the default OK.
        if (c.focusCancel)
            dialog.btnCancel()->setFocus();
        // Sent to the window handle, so no box or button is handed the key directly.
        QTest::keyClick(dialog.windowHandle(), c.key);
        EXPECT_EQ(finished, c.result);
        EXPECT_FALSE(dialog.isVisible());
    }

    // A box that has no use for Esc lets it close the dialog too.
    TfrmEncryptNote encrypt;
    encrypt.show();
    QApplication::setActiveWindow(&encrypt);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&encrypt, 60000));
    // Half a password in the box does not keep Esc from closing.
    type(encrypt.edtPassword(), QStringLiteral("half-typed"));
    QTest::keyClick(encrypt.windowHandle(), Qt::Key_Escape);
    EXPECT_FALSE(encrypt.isVisible());
    EXPECT_EQ(encrypt.ModalResult(), mrCancel);
    // Cancelled, the dialog hands back no password.
    EXPECT_TRUE(encrypt.Password().isEmpty());
}

TEST_F(LocalStoreTest, DecryptNoteWrongThenRight)
{
    // A note in the private category with saved content, then locked with "pw".
    TNotePtr note = store->_CreateNote();
    note->SetName(QStringLiteral("私密"));
    note->Access().MoveTo(store->GetDefaultPrivateCategory());
    note->Access().SaveContent(QStringLiteral("<p>银行卡</p>"), false);
    store->SaveChanges();
    note->Access().EncryptContent(user->GetUserID(), QStringLiteral("pw"));
    ASSERT_TRUE(note->GetIsEncrypted());

    TfrmDecryptNote dialog(note, user->GetUserID());
    dialog.show();
    // Same letters in upper case: rejected, and the note stays locked.
    type(dialog.edtPassword(), QStringLiteral("PW"));
    QTest::keyClick(dialog.edtPassword(), Qt::Key_Return);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.lblMessage()->Message(), QStringLiteral("密码不正确，请重新输入。"));
    EXPECT_TRUE(note->GetIsEncrypted());

    type(dialog.edtPassword(), QStringLiteral("pw"));
    // The button does what Enter does; the right password unlocks the note itself and restores its
    // plain content.
    dialog.btnDecrypt()->click();
    EXPECT_EQ(dialog.ModalResult(), mrOk);
    EXPECT_FALSE(note->GetIsEncrypted());
    EXPECT_EQ(note->GetContent(), QStringLiteral("<p>银行卡</p>"));
}

// A body that cannot be read is told as it is: no password would open it.
TEST_F(LocalStoreTest, DecryptingABodyThatCannotBeReadSaysWhyNotThatThePasswordIsWrong)
{
    // A bare note marked encrypted with no content data: there is no cipher for any password to
    // open.
    const auto unreadable = std::make_shared<TNote>();
    unreadable->SetIsEncrypted(true);
    // Both modes show the note's own error text in place of the wrong-password message.
    for (const TDecryptNoteMode mode : {TDecryptNoteMode::Decrypt, TDecryptNoteMode::Read}) {
        TfrmDecryptNote dialog(unreadable, user->GetUserID(), nullptr, mode);
        dialog.show();
        type(dialog.edtPassword(), QStringLiteral("pw"));
        dialog.btnDecrypt()->click();
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_EQ(dialog.lblMessage()->Message(), QStringLiteral("The ContentData property was not assigned."));
    }
}

// To export or print a locked note its password is asked the same way, but
// the right password only reads the note: it stays locked. Cancelled, there
// is nothing to read.
TEST_F(LocalStoreTest, ReadingALockedNoteAsksItsPasswordAndLeavesItLocked)
{
    // Locked before it is saved, so the store holds the cipher.
    TNotePtr note = store->_CreateNote();
    note->SetName(QStringLiteral("私密"));
    note->Access().MoveTo(store->GetDefaultPrivateCategory());
    note->Access().SaveContent(QStringLiteral("<p>银行卡</p>"), false);
    note->Access().EncryptContent(user->GetUserID(), QStringLiteral("pw"));
    store->SaveChanges();
    // The stored cipher, kept to show it is unchanged after reading.
    const QString cipher = note->GetContent();

    // Read mode titles the dialog with the note's name and labels the button "确定".
    TfrmDecryptNote dialog(note, user->GetUserID(), nullptr, TDecryptNoteMode::Read);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("私密"));
    EXPECT_EQ(dialog.btnDecrypt()->text(), QStringLiteral("确定"));
    dialog.show();
    type(dialog.edtPassword(), QStringLiteral("PW"));
    QTest::keyClick(dialog.edtPassword(), Qt::Key_Return);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.lblMessage()->Message(), QStringLiteral("密码不正确，请重新输入。"));
    type(dialog.edtPassword(), QStringLiteral("pw"));
    dialog.btnDecrypt()->click();
    EXPECT_EQ(dialog.ModalResult(), mrOk);
    // Read mode hands back the plain content while the note keeps its lock and its cipher.
    EXPECT_EQ(dialog.PlainContent(), QStringLiteral("<p>银行卡</p>"));
    EXPECT_TRUE(note->GetIsEncrypted());
    EXPECT_EQ(note->GetContent(), cipher);

    // A repeating zero timer fires from inside the modal loop of AskNoteContent and clicks cancel
    // once its dialog is the active modal widget; ticks before that find nothing.
    QTimer cancel;
    QObject::connect(&cancel, &QTimer::timeout, [&] {
        if (auto* asking = qobject_cast<TfrmDecryptNote*>(QApplication::activeModalWidget()))
            asking->btnCancel()->click();
    });
    cancel.start(0);
    // Cancelled, there is no content to give: nullopt.
    EXPECT_EQ(AskNoteContent(note, user->GetUserID()), std::nullopt);
    cancel.stop();
    EXPECT_TRUE(note->GetIsEncrypted());
}

TEST(ConfirmTest, AnswersAndKeepSilent)
{
    TfrmConfirm confirm;
    // Before SetMessage the dialog holds a default question about deleting notes.
    EXPECT_EQ(confirm.Message(), QStringLiteral("你确认要删除选定的笔记吗？\n\n注意：该操作无法撤销。"));
    confirm.SetMessage(QStringLiteral("删除分类？"));
    confirm.show();
    EXPECT_EQ(confirm.vgCaption(), QStringLiteral("确认"));
    // Ticking the box makes KeepSilent true after the dialog closes with OK.
    confirm.chkKeepSilent()->click();
    confirm.btnOK()->click();
    EXPECT_EQ(confirm.ModalResult(), mrOk);
    EXPECT_TRUE(confirm.KeepSilent());
    // The same dialog, shown again, can close with cancel.
    confirm.show();
    confirm.btnCancel()->click();
    EXPECT_EQ(confirm.ModalResult(), mrCancel);
}

TEST(BlockingHintTest, RefusesToCloseUntilCanClose)
{
    TfrmBlockingHint hint;
    hint.show();
    ASSERT_TRUE(qxtest::waitFor([&] { return hint.isVisible(); }));
    // The close button is hidden and close() reports refusal.
    EXPECT_FALSE(hint.btnCloseWindow()->isVisible());
    EXPECT_FALSE(hint.close());
    EXPECT_TRUE(hint.isVisible());
    // Alt+F4 and Esc are ignored as well.
    QTest::keyClick(&hint, Qt::Key_F4, Qt::AltModifier);
    QTest::keyClick(&hint, Qt::Key_Escape);
    EXPECT_TRUE(hint.isVisible());
    // A request to maximize has no effect.
    hint.showMaximized();
    QCoreApplication::processEvents();
    EXPECT_FALSE(hint.isMaximized());

    // Only after SetCanClose(true) does close() succeed.
    hint.SetCanClose(true);
    EXPECT_TRUE(hint.close());
    EXPECT_FALSE(hint.isVisible());
}

TEST(MsgHintTest, ShowsAfterThreeTicksAndFreesItself)
{
    // ShowHint hands back a hint that is not yet shown; it appears later and deletes itself, which
    // turns the QPointer null.
    QPointer<TfrmMsgHint> hint = TfrmMsgHint::ShowHint(nullptr, QStringLiteral("已复制到剪贴板"), 600);
    EXPECT_FALSE(hint->isVisible());
    ASSERT_TRUE(qxtest::waitFor([&] { return hint && hint->isVisible(); }));
    // By the time it is visible, its tick count has reached at least 4.
    EXPECT_GE(hint->ActionTick(), 4);
    EXPECT_EQ(hint->Message(), QStringLiteral("已复制到剪贴板"));
    ASSERT_TRUE(qxtest::waitFor([&] { return hint.isNull(); }));
}

TEST(AboutTest, VersionAndHomepage)
{
    // The version label is built from this file version, with a fixed prefix and a " Beta" suffix.
    SetClientFileVersion(QStringLiteral("5.1.2.300"));
    int opened = 0;
    // The handler replaces the homepage action so the test can count it; it is reset at the end
    // for later tests.
    TfrmAbout::SetOpenHomepageHandler([&] { ++opened; });
    QPointer<TfrmAbout> about = new TfrmAbout;
    about->show();
    EXPECT_EQ(about->lblVersion()->text(), QStringLiteral("Quexa V5.1.2.300 Beta"));
    EXPECT_EQ(about->vgCaption(), QStringLiteral("关于Quexa"));
    EXPECT_TRUE(about->DisableDbClickTitle());
    // Emitting the label's signal directly stands for a click on the link.
    Q_EMIT about->lblHomepage()->linkActivated(QStringLiteral("homepage"));
    EXPECT_EQ(opened, 1);
    // OK closes the window and it frees itself.
    about->btnOK()->click();
    ASSERT_TRUE(qxtest::waitFor([&] { return about.isNull(); }));
    TfrmAbout::SetOpenHomepageHandler(nullptr);
}

TEST_F(LocalStoreTest, TheOneUnlockWindowRunsModally)
{
    // The unlock window checks against this password.
    store->ChangeLocalPassword(QString(), QStringLiteral("pw1"));
    // Type the password once the modal run shows the window.
    int typed = 0;
    // The zero timer runs inside ExecuteUnlockWindow's modal loop, once the window shows.
    QTimer::singleShot(0, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* unlock = qobject_cast<TfrmPassword*>(w); unlock && unlock->isVisible()) {
                // Asked again while it shows: it only comes to the front.
                EXPECT_FALSE(ExecuteUnlockWindow(*store).has_value());
                unlock->edtPassword()->setText(QStringLiteral("wrong"));
                unlock->btnOK()->click();
                // The wrong password leaves the window open; the right one closes it and ends the
                // outer call with exitOk.
                EXPECT_TRUE(unlock->isVisible());
                unlock->edtPassword()->setText(QStringLiteral("pw1"));
                unlock->btnOK()->click();
                ++typed;
            }
        }
    });
    EXPECT_EQ(ExecuteUnlockWindow(*store), std::optional<TfrmPasswordExitType>(exitOk));
    // Exactly one visible unlock window was found, so the second call made none.
    EXPECT_EQ(typed, 1);
}

TEST(FirstNoteHintTest, ShowsAfterThreeTicksAndStaysUntilGotIt)
{
    QPointer<TfrmHintFirstNewNote> hint = new TfrmHintFirstNewNote;
    // Execute does not show the hint at once; it appears after later ticks.
    hint->Execute();
    EXPECT_FALSE(hint->isVisible());
    ASSERT_TRUE(qxtest::waitFor([&] { return hint && hint->isVisible(); }));
    // Its timer stopped once shown: it stays until the button.
    QElapsedTimer t;
    t.start();
    // The 300 ms pass on the event loop, so any timer that could hide the hint gets its chance to
    // fire.
    ASSERT_TRUE(qxtest::waitFor([&] { return t.elapsed() > 300; }));
    EXPECT_TRUE(hint->isVisible());
    // Only the button closes it, and the hint then frees itself.
    hint->btnGotIt()->click();
    ASSERT_TRUE(qxtest::waitFor([&] { return hint.isNull(); }));
}

// A window opened over the program (a save dialog, the settings) takes the
// keyboard and mouse from every other window: the hint, which stays on top
// and cannot be closed meanwhile, makes way for it and comes back after it,
// whether it was up before the dialog or came up while it was open.
TEST(FirstNoteHintTest, MakesWayForADialogThatBlocksIt)
{
    // owner stands for the program window the hint and the dialogs belong to.
    QWidget owner;
    owner.show();
    QPointer<TfrmHintFirstNewNote> hint = new TfrmHintFirstNewNote(&owner);
    hint->Execute();
    ASSERT_TRUE(qxtest::waitFor([&] { return hint && hint->isVisible(); }));
    {
        QDialog dialog(&owner);
        // An application-modal dialog blocks the hint, which must hide while it shows.
        dialog.setWindowModality(Qt::ApplicationModal);
        dialog.show();
        ASSERT_TRUE(qxtest::waitFor([&] { return !hint->isVisible(); }));
    }
    // Leaving the scope destroyed the dialog, and the hint comes back.
    ASSERT_TRUE(qxtest::waitFor([&] { return hint && hint->isVisible(); }));
    delete hint;

    // Second case: the dialog is already up when the hint is run.
    QDialog dialog(&owner);
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.show();
    hint = new TfrmHintFirstNewNote(&owner);
    hint->Execute();
    QElapsedTimer t;
    t.start();
    // Even after 600 ms, time enough for the hint's ticks, it stays hidden while blocked.
    ASSERT_TRUE(qxtest::waitFor([&] { return t.elapsed() > 600; }));
    EXPECT_FALSE(hint->isVisible());
    dialog.close();
    // Closing the dialog lets the held-back hint show.
    ASSERT_TRUE(qxtest::waitFor([&] { return hint && hint->isVisible(); }));
    delete hint;
}

// The hints pop up on their own while the user may be typing (the first
// note, a note made at once after the start): they must not take the
// keyboard, or the rest of the sentence goes to them.
TEST(FirstNoteHintTest, ShowsWithoutTakingTheKeysFromTheNoteBeingTyped)
{
    // Each entry names a hint and a way to bring it up over owner; the bubble has no owner and is
    // ticked four times by hand to reach its showing.
    const std::pair<const char*, std::function<QWidget*(QWidget*)>> hints[] = {
        {"first note hint",
         [](QWidget* owner) {
             auto* hint = new TfrmHintFirstNewNote(owner);
             hint->Execute();
             return hint;
         }},
        {"new note button bubble",
         [](QWidget*) {
             auto* bubble = new TfrmHintFirstNewNoteButton;
             bubble->raise();
             bubble->Execute();
             for (int i = 0; i < 4; ++i)
                 bubble->Tick();
             return bubble;
         }},
    };
    for (const auto& [name, show] : hints) {
        SCOPED_TRACE(name);
        QWidget owner;
        auto* edit = new QLineEdit(&owner);
        owner.show();
        owner.activateWindow();
        edit->setFocus();
        // The owner must be active with the edit focused before the hint appears, so the check
        // after it means something.
        ASSERT_TRUE(qxtest::waitFor([&] { return QApplication::activeWindow() == &owner && edit->hasFocus(); }));
        QPointer<QWidget> hint = show(&owner);
        ASSERT_TRUE(qxtest::waitFor([&] { return hint && hint->isVisible(); }));
        // Once the hint shows, the owner is still the active window and the edit keeps focus.
        ASSERT_TRUE(qxtest::waitFor([&] { return QApplication::activeWindow() == &owner && edit->hasFocus(); }));
        // Keys go to whatever has focus; they must land in the edit.
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral(" note beta"));
        EXPECT_EQ(edit->text(), QStringLiteral(" note beta"));
        EXPECT_TRUE(hint && hint->isVisible());
        // Through the QPointer, the delete does nothing if the hint has already freed itself.
        delete hint;
    }
}

// File dialogs start where the user last chose something, else on the
// desktop when the machine has one, else at home: never in the program's
// working folder.
TEST(FileDialogFolderTest, LastChoiceElseDesktopElseHome)
{
    qxtest::TempDir dir;
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    // The test tells the desktop from the home folder, so the two must differ.
    ASSERT_NE(desktop, QDir::homePath());
    QDir(desktop).removeRecursively();
    // The remembered folder, "gone", never exists.
    RememberFileDialogChoice(dir.file(QStringLiteral("gone/file.txt")));
    // With no desktop folder and the remembered folder missing, only home is left.
    EXPECT_EQ(FileDialogFolder(), QDir::homePath()) << "no desktop folder, the last one gone";
    QDir().mkpath(desktop);
    EXPECT_EQ(FileDialogFolder(), desktop);
    // A folder with a CJK name holding one file; remembering the file makes its folder the start.
    const QString picked = dir.file(QStringLiteral("照片"));
    QDir().mkpath(picked);
    qxtest::writeFile(picked + QStringLiteral("/a.png"), "x");
    RememberFileDialogChoice(picked + QStringLiteral("/a.png"));
    EXPECT_EQ(FileDialogFolder(), picked);
    RememberFileDialogChoice(QString()); // a cancelled dialog changes nothing
    EXPECT_EQ(FileDialogFolder(), picked);

    // The folder picker opens there, and the folder chosen is next.
    const QString other = dir.file(QStringLiteral("导出"));
    QDir().mkpath(other);
    QString shownIn;
    QTimer::singleShot(0, [&] {
        // Inside the zero timer, waits up to 10 s for the folder dialog that BrowseForFolder runs
        // modally, records where it opened, then selects and accepts the other folder.
        qxtest::waitFor([&] { return qobject_cast<QFileDialog*>(QApplication::activeModalWidget()); }, 10000);
        if (auto* d = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
            shownIn = d->directory().absolutePath();
            d->setDirectory(other);
            d->selectFile(other);
            static_cast<QDialog*>(d)->accept();
        }
    });
    const QString chosen = BrowseForFolder(nullptr, QStringLiteral("选择"));
    EXPECT_EQ(shownIn, picked);
    // The chosen folder comes back with a trailing slash; FileDialogFolder now returns it without
    // one.
    EXPECT_EQ(chosen, other + QLatin1Char('/'));
    EXPECT_EQ(FileDialogFolder(), other);
    // Leaves no desktop folder behind and the home folder remembered.
    QDir(desktop).removeRecursively();
    RememberFileDialogChoice(QDir::homePath());
}
