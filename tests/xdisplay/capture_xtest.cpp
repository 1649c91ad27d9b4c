#include "controllers/capturewindows.h"
#include "editor/noteurlscheme.h"
#include "editorfixture.h"
#include "ui/capturescreen.h"

#include <QApplication>
#include <QBuffer>
#include <QDateTime>
#include <QImageReader>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

namespace qxtest {
extern QByteArray gXDisplay;
}

using namespace qx;

static qxtest::BeforeApplication reg([] { RegisterNoteUrlScheme(); });

namespace {

bool near(QRgb a, QRgb b, int tolerance = 16)
{
    return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance && std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

// A plain window of one colour at a known place.
class Swatch : public QWidget {
public:
    Swatch()
        : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint)
    {
        setAutoFillBackground(true);
        QPalette p = palette();
        p.setColor(QPalette::Window, QColor(0x20, 0x80, 0xC0));
        setPalette(p);
        setGeometry(300, 200, 240, 160);
    }
};

} // namespace

TEST(CaptureOnX, AWindowOfKnownColourIsPickedCapturedAndInsertedIntoANoteAsJpeg)
{
    if (qxtest::gXDisplay.isEmpty())
        GTEST_SKIP() << "no X server";
    Swatch swatch;
    swatch.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&swatch, 60000));
    // Painted and on the screen: the grab below must see it.
    ASSERT_TRUE(qxtest::waitFor([&] {
        QRect g;
        const QImage d = GrabDesktop(&g);
        return near(d.pixel(420, 280), qRgb(0x20, 0x80, 0xC0));
    }));

    QRect geometry;
    const QImage desktop = GrabDesktop(&geometry);
    auto windows = EnumerateScreenWindows(qxtest::gXDisplay, geometry.topLeft());
    bool listed = false;
    for (const auto& w : windows)
        listed = listed || w.rect == QRect(300, 200, 240, 160);
    ASSERT_TRUE(listed) << "the window stack does not hold the window";

    TFormCaptureScr capture(desktop, geometry, std::move(windows));
    QTimer::singleShot(0, [&] {
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&capture, 60000));
        QTest::mouseMove(&capture, QPoint(400, 250));
        QTest::mouseMove(&capture, QPoint(410, 260));
        // A move without buttons goes through the X server (the test moves
        // the real pointer), and comes back late on a busy machine: the
        // click must not overtake it.
        EXPECT_TRUE(qxtest::waitFor([&] { return capture.Model().HighlightRect() == QRect(300, 200, 240, 160); }));
        QTest::mouseClick(&capture, Qt::LeftButton, {}, QPoint(410, 260));
        EXPECT_EQ(capture.Model().Region(), QRect(300, 200, 240, 160));
        capture.Finish();
    });
    ASSERT_EQ(capture.ShowModal(), 1);
    const QImage picture = capture.ResultImage();
    ASSERT_EQ(picture.size(), QSize(240, 160));
    EXPECT_TRUE(near(picture.pixel(120, 80), qRgb(0x20, 0x80, 0xC0)));

    // Into a note, as the note window's capture button does.
    qxtest::EditorWorld world;
    const TNotePtr note = world.newNote(QStringLiteral("<p>截图：</p>"));
    world.edit(note);
    const QString name = CaptureSaveBaseName(QDateTime::currentDateTime()) + QStringLiteral(".jpg");
    const TAttachmentPtr a = world.frame->InsertImage(picture, name);
    ASSERT_TRUE(a);
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    a->Access().SaveDataToStream(&buffer);
    buffer.close();
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    EXPECT_EQ(reader.format(), QByteArray("jpeg"));
    const QImage stored = reader.read();
    EXPECT_EQ(stored.size(), QSize(240, 160));
    EXPECT_TRUE(near(stored.pixel(120, 80), qRgb(0x20, 0x80, 0xC0)));
    EXPECT_TRUE(qxtest::waitFor([&] { return world.pageHtml().contains(name.toHtmlEscaped()) || world.pageHtml().contains(name); }));
}

// The note window hides itself before it asks for a capture: the screen
// frozen for the capture must show what lay below it, not the note window
// still standing in the pixels no one has repainted yet.
TEST(CaptureOnX, AWindowHiddenBeforeTheCaptureIsNotInThePicture)
{
    if (qxtest::gXDisplay.isEmpty())
        GTEST_SKIP() << "no X server";
    Swatch below;
    below.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&below, 60000));
    QWidget above(nullptr, Qt::Window | Qt::FramelessWindowHint);
    above.setAutoFillBackground(true);
    QPalette p = above.palette();
    p.setColor(QPalette::Window, QColor(0xE0, 0x20, 0x20));
    above.setPalette(p);
    above.setGeometry(340, 230, 120, 90);
    above.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&above, 60000));
    ASSERT_TRUE(qxtest::waitFor([&] {
        QRect g;
        return near(GrabDesktop(&g).pixel(400, 275), qRgb(0xE0, 0x20, 0x20));
    }));

    // Finished at once without a region: the whole frozen screen.
    QTimer finish;
    QObject::connect(&finish, &QTimer::timeout, [&] {
        if (auto* capture = qobject_cast<TFormCaptureScr*>(QApplication::activeModalWidget())) {
            finish.stop();
            capture->Finish();
        }
    });
    finish.start(20);
    above.hide();
    const QImage screen = CaptureScreenModal({&above});
    ASSERT_FALSE(screen.isNull());
    EXPECT_TRUE(near(screen.pixel(400, 275), qRgb(0x20, 0x80, 0xC0)))
        << "the hidden window is still in the picture: " << QColor(screen.pixel(400, 275)).name().toStdString();
    EXPECT_TRUE(above.isHidden());
}
