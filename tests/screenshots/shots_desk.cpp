// Shots of the update window, the feedback window and the screen capture.
#include "fixture.h"
#include "screenshots.h"

#include "app/checkupdatesform.h"
#include "app/feedbackform.h"
#include "app/settingsform.h"
#include "model/settings.h"
#include "ui/capturescreen.h"
#include "ui/datamodule.h"

#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTest>
#include <QRadioButton>
#include <QTimer>
#include <QToolButton>

using namespace qx;

// The fixture is built first so that a current user exists. Clearing WA_DeleteOnClose keeps a
// close from deleting the stack object.
static qxshots::Shot updateShot("update-window", [](qxshots::Context& c) {
    qxshots::fixture();
    TUpdateManager manager;
    TfrmCheckUpdates w(manager);
    w.setAttribute(Qt::WA_DeleteOnClose, false);
    // The window is initialised first, then shown a result that reports a successful check which
    // found an update with a list of new features.
    w.Initialize(false);
    TUpdateInfo info;
    info.stepSucceed = true;
    info.hasUpdate = true;
    info.version = QStringLiteral("5.3.0.0");
    info.newFeatures = QStringLiteral("1. 新增便签与桌面工具条\n2. 截图支持箭头与画笔\n3. 修复同步中的若干问题");
    w.ShowResult(info);
    c.save(QStringLiteral("update-window"), &w);
});

static qxshots::Shot feedbackShot("feedback-window", [](qxshots::Context& c) {
    qxshots::fixture();
    TfrmFeedback w;
    w.setAttribute(Qt::WA_DeleteOnClose, false);
    w.edFeedBack()->setPlainText(QStringLiteral("希望能支持 Markdown 导出，谢谢！"));
    c.save(QStringLiteral("feedback-window"), &w);
    // The thanks window is a separate form with its own file.
    TfrmFeedbackThk thanks;
    thanks.setAttribute(Qt::WA_DeleteOnClose, false);
    c.save(QStringLiteral("feedback-thanks"), &thanks);
});

// Uses no fixture: the capture form only needs an image and a list of rectangles.
static qxshots::Shot captureShot("capture-window", [](qxshots::Context& c) {
    // A made-up desktop: two windows on a gradient.
    QImage desk(1000, 640, QImage::Format_RGB32);
    QPainter p(&desk);
    QLinearGradient g(0, 0, 1000, 640);
    g.setColorAt(0, QColor(0x2b, 0x5f, 0x8a));
    g.setColorAt(1, QColor(0x7a, 0xa6, 0x5a));
    p.fillRect(desk.rect(), g);
    p.fillRect(QRect(120, 90, 420, 300), QColor(0xf4, 0xf4, 0xf4));
    p.fillRect(QRect(120, 90, 420, 28), QColor(0x35, 0x7a, 0xc0));
    p.setPen(Qt::black);
    p.drawText(QRect(140, 140, 380, 200), Qt::TextWordWrap, QStringLiteral("会议纪要：下周一讨论发布计划。\nQxNote screenshot fixture."));
    p.fillRect(QRect(600, 200, 300, 220), QColor(0xff, 0xfc, 0xee));
    p.end();
    // The two rectangles match the windows painted above, so they line up with the picture.
    TFormCaptureScr w(desk, QRect(0, 0, 1000, 640), {{QRect(120, 90, 420, 300), false, {}}, {QRect(600, 200, 300, 220), false, {}}});
    w.show();
    c.settle();
    // The first drag is made before any tool is chosen. It runs from (150,130) to (480,330),
    // inside the painted window that spans (120,90) to (540,390).
    QTest::mousePress(&w, Qt::LeftButton, {}, QPoint(150, 130));
    QTest::mouseMove(&w, QPoint(480, 330));
    QTest::mouseRelease(&w, Qt::LeftButton, {}, QPoint(480, 330));
    w.Model().ChooseTool(TDrawCmdKind::cmd_rect);
    QTest::mousePress(&w, Qt::LeftButton, {}, QPoint(170, 150));
    QTest::mouseMove(&w, QPoint(300, 200));
    QTest::mouseRelease(&w, Qt::LeftButton, {}, QPoint(300, 200));
    // The arrow is dragged from (420,300) back to (320,210), so it points up and to the left, into
    // the rectangle drawn before it.
    w.Model().ChooseTool(TDrawCmdKind::cmd_Arrows);
    QTest::mousePress(&w, Qt::LeftButton, {}, QPoint(420, 300));
    QTest::mouseMove(&w, QPoint(320, 210));
    QTest::mouseRelease(&w, Qt::LeftButton, {}, QPoint(320, 210));
    // The style row as the tool buttons show it.
    for (auto* b : w.ToolBar()->findChildren<QToolButton*>(QStringLiteral("btnsrect")))
        b->click();
    // Asks for a repaint so the state left by the clicked style buttons is drawn before the grab.
    w.update();
    c.save(QStringLiteral("capture-window"), &w);
});


// Pages 0 to 3 match names 0 to 3, so the array and the loop bound must agree.
static qxshots::Shot settingsShot("settings-pages", [](qxshots::Context& c) {
    qxshots::fixture();
    TfrmSettings w;
    TUserSettings user;
    user.EditorFontName = QStringLiteral("宋体");
    user.EditorFontSize = 16;
    w.LoadSettings(SystemSettings(), &user);
    const char* names[] = {"settings-general", "settings-personal", "settings-hotkeys", "settings-network"};
    for (int i = 0; i < 4; ++i) {
        w.SelectPage(i);
        // The custom proxy is checked on the network page before it is saved, so the shot shows
        // that choice.
        if (i == 3)
            w.ProxyButton(TProxyKind::proxyCustom)->setChecked(true);
        c.save(QString::fromLatin1(names[i]), &w);
    }
});
