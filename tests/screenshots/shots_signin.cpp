// Shots of the sign-in window: empty, with remembered accounts in the
// drop-down, asking for a check code, and with a refusal shown over it.
#include "fixture.h"
#include "screenshots.h"

#include "app/signinwindow.h"
#include "model/settings.h"
#include "fakesigninclient.h"
#include "testenv.h"
#include "ui/datamodule.h"

#include <QAbstractItemView>
#include <QBuffer>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPainter>
#include <QTest>

using namespace qx;
using namespace qx::app;

namespace {

// A check-code picture as a provider sends one: four letters on noise.
QByteArray checkCodePicture()
{
    // The picture is 100 by 36 pixels. Six tinted lines are drawn across it as noise. Each of the
    // four characters is then placed 20 pixels after the last, starting at x 14, and tilted
    // alternately by -10 and 12 degrees.
    QImage image(100, 36, QImage::Format_RGB32);
    image.fill(QColor(0xF3, 0xF0, 0xE6));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    for (int i = 0; i < 6; ++i) {
        p.setPen(QPen(QColor(0x90 + 20 * i, 0xA0, 0xC0 - 15 * i), 1));
        p.drawLine(0, 5 + 5 * i, 100, 30 - 4 * i);
    }
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setPixelSize(22);
    f.setBold(true);
    p.setFont(f);
    // These are the same letters as the code scripted in the check-code shot, so the picture
    // matches the code the fake provider is given.
    const QString code = QStringLiteral("x7k2");
    for (int i = 0; i < code.size(); ++i) {
        p.save();
        p.translate(14 + 20 * i, 27);
        p.rotate(i % 2 ? 12 : -10);
        p.setPen(QColor(0x30 + 30 * i, 0x50, 0x90));
        p.drawText(0, 0, code.mid(i, 1));
        p.restore();
    }
    p.end();
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

// Each shot starts with no remembered name and with automatic sign-in off.
void prepare()
{
    qxshots::fixture();
    SystemSettings().LastUserName.clear();
    SystemSettings().CheckAutoLogin = false;
}

qxshots::Shot empty("signin-empty", [](qxshots::Context& c) {
    prepare();
    // The current theme is kept and set back after the loop, since each pass changes it.
    const QString theme = DataModuleNote().Theme();
    // Every shipped look, with the sign-in button as it stands and as it
    // stands once the keyboard is in the password box.
    for (const char* name : {"Blue", "Pink", "Green", "Gray", "default"}) {
        DataModuleNote().SetTheme(QString::fromLatin1(name));
        TfrmLogin form(nullptr);
        // The first save is taken before the form is shown. The second is taken after the form is
        // shown and activated and the password box is focused.
        c.save(QStringLiteral("signin-empty-") + QString::fromLatin1(name).toLower(), &form);
        form.show();
        form.activateWindow();
        form.PasswordEdit()->setFocus();
        c.settle();
        c.save(QStringLiteral("signin-typing-") + QString::fromLatin1(name).toLower(), &form);
    }
    DataModuleNote().SetTheme(theme);
});

qxshots::Shot accounts("signin-accounts", [](qxshots::Context& c) {
    prepare();
    TfrmLogin form(nullptr);
    form.show();
    // Names are added only after the form is shown, each with itself as item data.
    for (const char* name : {"xiaoming@dravo.com", "王小红", "team-notes@example.org"})
        form.UserNameBox()->addItem(QString::fromUtf8(name), QString::fromUtf8(name));
    form.UserNameBox()->setEditText(QStringLiteral("xiaoming@dravo.com"));
    form.RememberBox()->setChecked(true);
    form.PasswordEdit()->setText(QStringLiteral("secret"));
    // The drop-down is opened, and the shot waits until its list is visible before the mouse
    // moves.
    form.UserNameBox()->showPopup();
    QAbstractItemView* view = form.UserNameBox()->view();
    qxtest::waitFor([&] { return view->isVisible(); });
    c.settle();
    // The mouse over the second entry: its hover look and delete button.
    const QRect row = view->visualRect(form.UserNameBox()->model()->index(1, 0));
    QTest::mouseMove(view->viewport(), row.center());
    // The list's own window is passed as a popup, so it is drawn into the shot with the form.
    c.saveWithPopups(QStringLiteral("signin-accounts"), &form, {view->window()});
    form.UserNameBox()->hidePopup();
});

qxshots::Shot checkCode("signin-checkcode", [](qxshots::Context& c) {
    prepare();
    auto provider = std::make_shared<TFakeSignInClient>();
    // The fake provider answers the sign-in with a check code, and the shot waits until the form's
    // check-code box becomes visible.
    provider->ScriptCheckCode(QStringLiteral("x7k2"), QStringLiteral("token"), checkCodePicture());
    TfrmLogin form(nullptr);
    form.SetSignInClient(provider);
    form.show();
    form.UserNameBox()->setEditText(QStringLiteral("xiaoming@dravo.com"));
    form.PasswordEdit()->setText(QStringLiteral("secret"));
    form.PerformLogin();
    qxtest::waitFor([&] { return form.CheckCodeEdit()->isVisible(); });
    // Only three of the four letters are typed, so the box shows part-filled.
    form.CheckCodeEdit()->setText(QStringLiteral("x7k"));
    c.save(QStringLiteral("signin-checkcode"), &form);
    form.close();
});

qxshots::Shot refused("signin-error", [](qxshots::Context& c) {
    prepare();
    auto provider = std::make_shared<TFakeSignInClient>();
    TFakeSignInClient::Answer answer;
    // The scripted answer refuses the sign-in with the given error text.
    answer.Status = kSignInRefused;
    answer.Response.ErrorText = QStringLiteral("用户名或密码错误，请重新输入。");
    provider->Script(answer);
    TfrmLogin form(nullptr);
    form.SetSignInClient(provider);
    form.show();
    form.UserNameBox()->setEditText(QStringLiteral("xiaoming@dravo.com"));
    form.PasswordEdit()->setText(QStringLiteral("wrong"));
    form.PerformLogin();
    // Waits for the hint window to exist and be visible, then saves it together with the form.
    qxtest::waitFor([&] { return form.HintWindow() && form.HintWindow()->isVisible(); });
    c.saveWithPopups(QStringLiteral("signin-error"), &form, {form.HintWindow()});
    form.close();
});

} // namespace
