#include "controllers/capturewindows.h"
#include "editor/noteurlscheme.h"
#include "editor/printcontroller.h"
#include "editorfixture.h"
#include "panelfixture.h"

#include <QApplication>
#include <QPrintPreviewDialog>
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
