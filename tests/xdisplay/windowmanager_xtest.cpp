// Windows under a real window manager (openbox on the private X server):
// what maximizing, restoring and the stacking layers do to the client's
// frameless windows.
#include "testenv.h"
#include "ui/baseform.h"
#include "ui/capturescreen.h"
#include "ui/datamodule.h"
#include "ui/floatingformbase.h"
#include "xserver.h"

#include <QApplication>
#include <QTimer>
#include <QScreen>
#include <QTest>
#include <QWindow>
#include <gtest/gtest.h>

namespace qxtest {
extern QByteArray gXDisplay;
}

using namespace qx;

namespace {

const QRgb kPaper = qRgb(0xF0, 0xC0, 0x30);

bool near(QRgb a, QRgb b, int tolerance = 16)
{
    return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance
           && std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

QRgb screenPixel(const QPoint& p)
{
    QRect geometry;
    const QImage desktop = GrabDesktop(&geometry);
    return desktop.pixel(p - geometry.topLeft());
}

// A floating window of one colour, as a sticky note stands on the desktop.
class Paper : public TfrmFloatingFormBase {
public:
    Paper()
    {
        setAutoFillBackground(true);
        QPalette p = palette();
        p.setColor(QPalette::Window, QColor(kPaper));
        setPalette(p);
    }
};

// The window manager has handled every request made before this returns: it
// handles them in order, and a window mapped now is managed only after them.
void settleWindowManager()
{
    QWidget probe(nullptr, Qt::Window | Qt::FramelessWindowHint);
    probe.setAttribute(Qt::WA_ShowWithoutActivating);
    probe.setGeometry(1000, 740, 8, 8);
    probe.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&probe, 60000));
}

QString describe(const QRect& r)
{
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

// Shows a window at a place and waits until the server shows it; a note
// is pinned above the others first.
::testing::AssertionResult shownAt(QWidget& w, const QRect& r, bool pinned = false)
{
    w.setGeometry(r);
    if (pinned)
        static_cast<TfrmFloatingFormBase&>(w).SetTopMost(true);
    w.show();
    if (!QTest::qWaitForWindowExposed(&w, 60000))
        return ::testing::AssertionFailure() << "not shown";
    return ::testing::AssertionSuccess();
}

} // namespace

// A pinned note stays over the main window whatever the main window does:
// taking the whole screen, giving it back, coming forward. And the main
// window comes back from the whole screen at the size and place it had.
TEST(WindowManagerOnX, APinnedNoteStaysAboveTheMainWindowThroughMaximizeAndRestore)
{
    if (qxtest::gXDisplay.isEmpty())
        GTEST_SKIP() << "no X server";
    qxtest::PrivateWindowManager wm(qxtest::gXDisplay);
    ASSERT_TRUE(wm.isRunning()) << wm.failure().toStdString();

    TfrmBase main;
    ASSERT_TRUE(shownAt(main, QRect(100, 120, 500, 400)));
    ASSERT_TRUE(qxtest::waitFor([&] { return main.geometry() == QRect(100, 120, 500, 400); })) << describe(main.geometry()).toStdString();
    const QRect before = main.geometry();

    Paper note;
    ASSERT_TRUE(shownAt(note, QRect(250, 260, 160, 120), true));
    const QPoint onNote(330, 320);
    ASSERT_TRUE(qxtest::waitFor([&] { return near(screenPixel(onNote), kPaper); }));

    const auto noteShows = [&](const char* when) {
        settleWindowManager();
        EXPECT_TRUE(qxtest::waitFor([&] { return near(screenPixel(onNote), kPaper); }))
            << when << ": the main window covers the pinned note";
    };
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        main.btnMax()->click();
        ASSERT_TRUE(qxtest::waitFor([&] { return main.isMaximized() && main.geometry() == main.screen()->availableGeometry(); }))
            << describe(main.geometry()).toStdString() << (main.isMaximized() ? " maximized" : " not maximized");
        noteShows("maximized");
        main.raise();
        main.activateWindow();
        noteShows("maximized and brought forward");

        main.btnMax()->click();
        ASSERT_TRUE(qxtest::waitFor([&] { return !main.isMaximized(); }));
        settleWindowManager();
        EXPECT_TRUE(qxtest::waitFor([&] { return main.geometry() == before; }))
            << "restored to " << describe(main.geometry()).toStdString();
        noteShows("restored");
        main.raise();
        main.activateWindow();
        noteShows("restored and brought forward");
    }
}

// A dialog that holds the whole program (the settings) puts a pinned note
// below it while it is open; once it closes the note is above the main
// window again, also when the main window comes forward.
TEST(WindowManagerOnX, APinnedNoteIsAboveAgainWhenADialogThatHeldItCloses)
{
    if (qxtest::gXDisplay.isEmpty())
        GTEST_SKIP() << "no X server";
    qxtest::PrivateWindowManager wm(qxtest::gXDisplay);
    ASSERT_TRUE(wm.isRunning()) << wm.failure().toStdString();

    TfrmBase main;
    ASSERT_TRUE(shownAt(main, QRect(100, 120, 500, 400)));
    Paper note;
    ASSERT_TRUE(shownAt(note, QRect(250, 260, 160, 120), true));
    const QPoint onNote(330, 320);
    ASSERT_TRUE(qxtest::waitFor([&] { return near(screenPixel(onNote), kPaper); }));

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // As the settings open: a window of our own, held in its own loop.
        TfrmBase dialog(&main);
        dialog.setGeometry(620, 500, 200, 100);
        bool heldWhileOpen = false;
        QTimer::singleShot(0, &dialog, [&] {
            QTest::qWaitForWindowExposed(&dialog, 60000);
            heldWhileOpen = qxtest::waitFor([&] { return note.HeldBelow(); });
            dialog.SetModalResult(mrOk);
        });
        dialog.ShowModal();
        EXPECT_TRUE(heldWhileOpen);
        ASSERT_TRUE(qxtest::waitFor([&] { return !note.HeldBelow(); }));
        main.raise();
        main.activateWindow();
        settleWindowManager();
        EXPECT_TRUE(qxtest::waitFor([&] { return near(screenPixel(onNote), kPaper); }))
            << "the main window covers the pinned note after the dialog";
    }
}

// A lock hides every window; the unlock gives them back stacked as they
// were, the one active last on top and active, whatever order they were
// made in.
TEST(WindowManagerOnX, AnUnlockGivesTheWindowsBackInTheOrderTheyStood)
{
    if (qxtest::gXDisplay.isEmpty())
        GTEST_SKIP() << "no X server";
    qxtest::PrivateWindowManager wm(qxtest::gXDisplay);
    ASSERT_TRUE(wm.isRunning()) << wm.failure().toStdString();
    TDataModuleNote module;

    const auto paper = [](QWidget& w, QRgb colour, const QRect& r) {
        w.setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
        w.setAutoFillBackground(true);
        QPalette p = w.palette();
        p.setColor(QPalette::Window, QColor(colour));
        w.setPalette(p);
        w.setGeometry(r);
    };
    const QRgb kNote = qRgb(0x30, 0x90, 0xE0);
    const QRgb kMain = qRgb(0x40, 0xB0, 0x50);
    // The note window is made first, as one opened at start-up would be,
    // and is the one in front.
    QWidget noteWindow;
    paper(noteWindow, kNote, QRect(250, 260, 300, 200));
    QWidget mainWindow;
    paper(mainWindow, kMain, QRect(100, 120, 500, 400));
    const QPoint overlap(400, 360);
    for (QWidget* w : {&mainWindow, &noteWindow}) {
        w->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w, 60000));
        w->raise();
        w->activateWindow();
        ASSERT_TRUE(qxtest::waitFor([w] { return QApplication::activeWindow() == w; }));
    }
    settleWindowManager();
    ASSERT_TRUE(qxtest::waitFor([&] { return near(screenPixel(overlap), kNote); }));

    module.DoLockStatusChanged(true, true);
    ASSERT_TRUE(noteWindow.isHidden() && mainWindow.isHidden());
    settleWindowManager();
    module.DoLockStatusChanged(false, true);
    ASSERT_TRUE(noteWindow.isVisible() && mainWindow.isVisible());
    settleWindowManager();
    EXPECT_TRUE(qxtest::waitFor([&] { return near(screenPixel(overlap), kNote); }))
        << "the note window came back behind the main window";
    EXPECT_TRUE(qxtest::waitFor([&] { return QApplication::activeWindow() == &noteWindow; }));
}
