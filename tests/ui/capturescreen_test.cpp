/*
 * Tests the screen-capture window TFormCaptureScr and its helpers DarkenCapture and
 * PaintAnnotations. Each window test builds the form over a synthetic 400x300 desktop and a list
 * of window rectangles, then drives its modal loop through runModal, which queues the test's
 * actions to run once the window is exposed. A finished capture makes ShowModal return 1 and
 * leaves the region's picture as JPEG bytes in ResultImg; saving and cancelling both return 2.
 * AskSaveFileName is replaced, so saves go to a temporary directory without a dialog, and pictures
 * are decoded back and compared with a tolerance for JPEG's losses.
 */
#include "ui/capturescreen.h"
#include "testenv.h"

#include <QImageReader>
#include <QBuffer>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

using namespace qx;

namespace {

// A 400 x 300 desktop: grey, with a blue window at 100,80 (120 x 60).
QImage desktop()
{
    // The blue block covers x 100 to 219 and y 80 to 139, matching the first rectangle in
    // windows().
    QImage img(400, 300, QImage::Format_RGB32);
    img.fill(QColor(200, 200, 200));
    for (int y = 80; y < 140; ++y)
        for (int x = 100; x < 220; ++x)
            img.setPixel(x, y, qRgb(20, 60, 230));
    return img;
}

std::vector<TCaptureWindow> windows()
{
    // A point inside the blue window picks its rectangle, not the second one, which covers the
    // whole desktop.
    return {{QRect(100, 80, 120, 60), false, {}}, {QRect(0, 0, 400, 300), true, {}}};
}

QImage decode(const QByteArray& data, QByteArray* format = nullptr)
{
    // QBuffer takes a non-const pointer, but the buffer is opened read-only, so data is not
    // changed.
    QBuffer b(const_cast<QByteArray*>(&data));
    b.open(QIODevice::ReadOnly);
    QImageReader reader(&b);
    // The format is detected from the bytes themselves, since there is no file name.
    if (format)
        *format = reader.format();
    return reader.read();
}

bool near(QRgb a, QRgb b, int tolerance = 12)
{
    // Each channel may differ by up to tolerance.
    return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance && std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

// Runs the window's modal loop while the test drives it.
int runModal(TFormCaptureScr& w, const std::function<void()>& actions)
{
    // A zero-delay timer fires only once ShowModal's loop runs. The actions must end that loop, by
    // Finish, Save, Cancel or a cancelling key or click, or ShowModal does not return.
    QTimer::singleShot(0, [&] {
        QTest::qWaitForWindowExposed(&w);
        actions();
    });
    return w.ShowModal();
}

} // namespace

TEST(CapturePicture, DarkeningScalesEachChannelBy100Of255)
{
    QImage img(3, 1, QImage::Format_RGB32);
    img.setPixel(0, 0, qRgb(255, 255, 255));
    img.setPixel(1, 0, qRgb(0, 128, 51));
    img.setPixel(2, 0, qRgb(10, 20, 30));
    // Each channel is multiplied by 100/255 and truncated: 128 gives 50.2, so 50, and 10, 20 and
    // 30 give 3, 7 and 11.
    const QImage dark = DarkenCapture(img);
    EXPECT_EQ(dark.pixel(0, 0), qRgb(100, 100, 100));
    EXPECT_EQ(dark.pixel(1, 0), qRgb(0, 50, 20));
    EXPECT_EQ(dark.pixel(2, 0), qRgb(3, 7, 11));
}

TEST(CapturePicture, AnnotationsPaintTheirShapesInTheirColours)
{
    QImage img(100, 100, QImage::Format_RGB32);
    img.fill(Qt::white);
    // Colours are 0xRRGGBB. The rectangle is only outlined, so its inside stays white, and the
    // arrow's head near its end at 90,40 is filled.
    std::vector<TPreDrawRect> a{
        {TDrawCmdKind::cmd_rect, {10, 10}, {40, 30}, 1, 3, 0xFF0000},
        {TDrawCmdKind::cmd_null, {0, 0}, {99, 99}, 2, 5, 0x000000}, // a move: draws nothing
        {TDrawCmdKind::cmd_line, {60, 80}, {90, 80}, 3, 5, 0x00B050},
        {TDrawCmdKind::cmd_Arrows, {60, 10}, {90, 40}, 4, 3, 0x0070C0},
    };
    PaintAnnotations(img, a);
    EXPECT_TRUE(near(img.pixel(25, 10), qRgb(255, 0, 0), 40));  // top edge of the rectangle
    EXPECT_EQ(img.pixel(25, 20), qRgb(255, 255, 255));          // its inside stays
    EXPECT_TRUE(near(img.pixel(75, 80), qRgb(0, 0xB0, 0x50), 40));
    EXPECT_TRUE(near(img.pixel(87, 37), qRgb(0, 0x70, 0xC0), 60)); // the arrow head is filled
    // Points off every shape stay white; the tolerances above allow for smoothed edges.
    EXPECT_EQ(img.pixel(5, 95), qRgb(255, 255, 255));
}

TEST(CaptureWindow, PickingAWindowAndFinishingGivesItsPictureAsJpeg)
{
    TFormCaptureScr w(desktop(), QRect(0, 0, 400, 300), windows());
    const int result = runModal(w, [&] {
        // Two moves put the hover on the blue window before the click picks it.
        QTest::mouseMove(&w, QPoint(150, 100));
        QTest::mouseMove(&w, QPoint(160, 110));
        QTest::mouseClick(&w, Qt::LeftButton, {}, QPoint(160, 110));
        // Picking shows the tool bar and takes the window's whole rectangle as the region.
        EXPECT_EQ(w.Model().Region(), QRect(100, 80, 120, 60));
        EXPECT_TRUE(w.ToolBar()->isVisible());
        w.Finish();
    });
    ASSERT_EQ(result, 1);
    QByteArray format;
    const QImage picture = decode(w.ResultImg(), &format);
    EXPECT_EQ(format, QByteArray("jpeg"));
    ASSERT_EQ(picture.size(), QSize(120, 60));
    // The centre of the 120x60 picture is the blue window, within JPEG's tolerance.
    EXPECT_TRUE(near(picture.pixel(60, 30), qRgb(20, 60, 230)));
}

TEST(CaptureWindow, DrawingOnADraggedRegionEndsUpInTheResult)
{
    TFormCaptureScr w(desktop(), QRect(0, 0, 400, 300), windows());
    const int result = runModal(w, [&] {
        QTest::mousePress(&w, Qt::LeftButton, {}, QPoint(20, 20));
        QTest::mouseMove(&w, QPoint(80, 70));
        QTest::mouseRelease(&w, Qt::LeftButton, {}, QPoint(80, 70));
        // Dragging from 20,20 to 80,70 gives 60x50, so the far edge is not included.
        ASSERT_EQ(w.Model().Region(), QRect(20, 20, 60, 50));
        // A rectangle then drawn from 30,30 to 60,60 in window coordinates lands in the picture
        // shifted by the region's corner, with its top edge at y 10.
        w.Model().ChooseTool(TDrawCmdKind::cmd_rect);
        w.Model().SetColor(0xFF0000);
        QTest::mousePress(&w, Qt::LeftButton, {}, QPoint(30, 30));
        QTest::mouseMove(&w, QPoint(60, 60));
        QTest::mouseRelease(&w, Qt::LeftButton, {}, QPoint(60, 60));
        w.Finish();
    });
    ASSERT_EQ(result, 1);
    const QImage picture = decode(w.ResultImg());
    ASSERT_EQ(picture.size(), QSize(60, 50));
    EXPECT_TRUE(near(picture.pixel(25, 10), qRgb(255, 0, 0), 60)); // the rectangle's top edge
    // The picture keeps the desktop's own grey of 200, not the darkened value 78.
    EXPECT_TRUE(near(picture.pixel(25, 25), qRgb(200, 200, 200))); // the desktop, bright
}

// The picture finished or saved is the region the user saw while dragging,
// not a pixel more: the far edge is where the cursor stopped.
TEST(CaptureWindow, ADraggedRegionIsFinishedAndSavedAtTheSizeDragged)
{
    qxtest::TempDir dir;
    const struct {
        QPoint from, to;
        QRect region;
    } drags[] = {{{0, 100}, {400, 220}, QRect(0, 100, 400, 120)}, {{350, 250}, {30, 50}, QRect(30, 50, 320, 200)}};
    // The second drag runs from bottom-right to top-left and still gives a normalised region:
    // 30,50, sized 350 - 30 by 250 - 50.
    for (const auto& d : drags) {
        for (const bool save : {false, true}) {
            TFormCaptureScr w(desktop(), QRect(0, 0, 400, 300), windows());
            // Filter 1 is taken as PNG, so the entered name drag is written as drag.png.
            w.AskSaveFileName = [&](const QString&, int* filter) {
                *filter = 1;
                return dir.file(QStringLiteral("drag"));
            };
            const int result = runModal(w, [&] {
                QTest::mousePress(&w, Qt::LeftButton, {}, d.from);
                QTest::mouseMove(&w, d.to);
                QTest::mouseRelease(&w, Qt::LeftButton, {}, d.to);
                EXPECT_EQ(w.Model().Region(), d.region);
                // SizeText shows the same width and height the finished picture must have.
                EXPECT_EQ(w.Model().SizeText(), QStringLiteral("%1 x %2").arg(d.region.width()).arg(d.region.height()));
                save ? w.Save() : w.Finish();
            });
            if (save) {
                // A save ends the window with 2, the same as a cancel.
                EXPECT_EQ(result, 2);
                EXPECT_EQ(decode(qxtest::readFile(dir.file(QStringLiteral("drag.png")))).size(), d.region.size());
            } else {
                ASSERT_EQ(result, 1);
                EXPECT_EQ(w.ResultImage().size(), d.region.size());
                EXPECT_EQ(decode(w.ResultImg()).size(), d.region.size());
            }
        }
    }
}

TEST(CaptureWindow, EscapeAndTheRightButtonCancel)
{
    TFormCaptureScr esc(desktop(), QRect(0, 0, 400, 300), windows());
    // Escape alone cancels with 2.
    EXPECT_EQ(runModal(esc, [&] { QTest::keyClick(&esc, Qt::Key_Escape); }), 2);

    TFormCaptureScr right(desktop(), QRect(0, 0, 400, 300), windows());
    const int result = runModal(right, [&] {
        // A dragged region is only discarded by the first right click.
        QTest::mousePress(&right, Qt::LeftButton, {}, QPoint(20, 20));
        QTest::mouseMove(&right, QPoint(80, 70));
        QTest::mouseRelease(&right, Qt::LeftButton, {}, QPoint(80, 70));
        QTest::mouseClick(&right, Qt::RightButton, {}, QPoint(50, 50));
        EXPECT_TRUE(right.isVisible());
        // The first right click clears the dragged region, leaving state 0 with the window open;
        // the second right click cancels.
        EXPECT_EQ(right.Model().State(), 0);
        QTest::mouseClick(&right, Qt::RightButton, {}, QPoint(50, 50));
    });
    EXPECT_EQ(result, 2);
}

TEST(CaptureWindow, SavingWritesTheChosenFormatWithOneExtensionAndInsertsNothing)
{
    qxtest::TempDir dir;
    struct Case {
        const char* entered;
        int filter;
        const char* written;
        const char* format;
    };
    // Filters 0, 1 and 2 give JPEG, PNG and BMP, and a name already ending in .jpg is not given a
    // second extension.
    const Case cases[] = {{"shot", 1, "shot.png", "png"}, {"shot.jpg", 0, "shot.jpg", "jpeg"}, {"截图", 2, "截图.bmp", "bmp"}};
    for (const auto& c : cases) {
        TFormCaptureScr w(desktop(), QRect(0, 0, 400, 300), windows());
        QString proposed;
        w.AskSaveFileName = [&](const QString& name, int* filter) {
            proposed = name;
            *filter = c.filter;
            return dir.file(QString::fromUtf8(c.entered));
        };
        const int result = runModal(w, [&] { w.Save(); });
        EXPECT_EQ(result, 2) << c.entered;
        // The name offered to the dialog starts with the program's fixed prefix.
        EXPECT_TRUE(proposed.startsWith(QStringLiteral("Quexa截图")));
        const QByteArray data = qxtest::readFile(dir.file(QString::fromUtf8(c.written)));
        QByteArray format;
        const QImage picture = decode(data, &format);
        EXPECT_EQ(format, QByteArray(c.format)) << c.entered;
        EXPECT_EQ(picture.size(), QSize(400, 300)) << c.entered; // no region: the whole desktop
    }
    // Cancelling the file dialog keeps the capture open.
    TFormCaptureScr w(desktop(), QRect(0, 0, 400, 300), windows());
    // An empty name stands for a cancelled dialog: Save returns without ending the run, so the
    // test ends it with Cancel.
    w.AskSaveFileName = [](const QString&, int*) { return QString(); };
    const int result = runModal(w, [&] {
        w.Save();
        EXPECT_TRUE(w.isVisible());
        w.Cancel();
    });
    EXPECT_EQ(result, 2);
}
