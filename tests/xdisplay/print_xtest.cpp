#include "controllers/capturewindows.h"
#include "editor/noteurlscheme.h"
#include "editor/printcontroller.h"
#include "editorfixture.h"
#include "panelfixture.h"
#include "xserver.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QPrintPreviewDialog>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

namespace qxtest {
extern QByteArray gXDisplay;
}

using namespace qx;

static qxtest::BeforeApplication reg([] { RegisterNoteUrlScheme(); });

namespace {

// The windows the X server shows, the desktop itself left out.
std::vector<QRect> shownWindows()
{
    std::vector<QRect> shown;
    for (const TCaptureWindow& w : EnumerateScreenWindows(qxtest::gXDisplay, QPoint(0, 0)))
        if (!w.isDesktop)
            shown.push_back(w.rect);
    return shown;
}

} // namespace

// The browser that lays a printed note out is never meant to be seen: once a
// preview or a PDF is done no window of it may be left on the screen, where
// it would sit unpainted and take the clicks meant for the windows below.
TEST(PrintOnX, NothingOfTheLayoutBrowserIsLeftOnTheScreen)
{
    if (qxtest::gXDisplay.isEmpty())
        GTEST_SKIP() << "no X server";
    qxtest::StoreFixture fx;
    const TNotePtr note = fx.newNote(QStringLiteral("print"), QStringLiteral("<p>打印 Print me</p>"));
    fx.store->SaveChanges();
    const std::vector<QRect> before = shownWindows();
    qxtest::TempDir out;
    TPrintController printer;

    ASSERT_TRUE(printer.PrintToPdf(note, out.file(QStringLiteral("note.pdf"))));
    EXPECT_TRUE(qxtest::readFile(out.file(QStringLiteral("note.pdf"))).startsWith("%PDF"));
    EXPECT_EQ(shownWindows(), before);

    bool previewed = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (auto* dialog = qobject_cast<QPrintPreviewDialog*>(QApplication::activeModalWidget())) {
            previewed = true;
            dialog->reject();
        }
    });
    watch.start(20);
    printer.PrintPreview(note, nullptr);
    watch.stop();
    EXPECT_TRUE(previewed);
    ASSERT_TRUE(qxtest::waitFor([&] { return shownWindows() == before; })) << shownWindows().size();
}

// The preview takes the work area of the screen that shows the calling
// window, its frame and caption included: nothing of it lies off the screen.
TEST(PrintOnX, ThePreviewWithItsFrameFillsTheWorkArea)
{
    if (qxtest::gXDisplay.isEmpty())
        GTEST_SKIP() << "no X server";
    qxtest::PrivateWindowManager wm(qxtest::gXDisplay);
    ASSERT_TRUE(wm.isRunning()) << wm.failure().toStdString();
    qxtest::StoreFixture fx;
    const TNotePtr note = fx.newNote(QStringLiteral("print"), QStringLiteral("<p>打印 Print me</p>"));
    fx.store->SaveChanges();
    QWidget window;
    window.setGeometry(200, 150, 400, 300);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 60000));
    const QRect area = window.screen()->availableGeometry();
    TPrintController printer;
    QRect frame;
    QDeadlineTimer guard(QDeadlineTimer::Forever);
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QPrintPreviewDialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            return;
        // The window manager frames and places it after it shows: the frame
        // is waited for (the limit only guards against a hang).
        if (guard.isForever())
            guard.setRemainingTime(60000);
        if (dialog->frameGeometry() != dialog->geometry())
            frame = dialog->frameGeometry();
        if (frame == area || guard.hasExpired())
            dialog->reject();
    });
    watch.start(20);
    printer.PrintPreview(note, &window);
    watch.stop();
    EXPECT_EQ(frame, area) << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height();
}
