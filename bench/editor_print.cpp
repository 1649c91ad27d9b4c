// The print preview of a typical note (a few paragraphs, a list and a
// table), with an editor open as in the program: from the command until the
// preview dialog shows its pages, through the real page offscreen, split
// into laying the note out (a fresh browser page) and drawing the pages
// into the dialog. Against the browser's own part of the job: the same HTML
// in a fresh page of the same profile, loaded and printed to PDF. The two
// run interleaved in one process.
#include "bench_editor.h"
#include "editor/frameeditor.h"
#include "editor/noteurlscheme.h"
#include "editor/printcontroller.h"
#include "model/currentuser.h"
#include "model/notestore.h"
#include "model/settings.h"
#include "ratio_reporter.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineProfile>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <unistd.h>

namespace {

using qxbench::TBareSite;
using qxbench::waitUntil;

QString typicalNote()
{
    QString html = QStringLiteral("<h2>会议记录 Meeting notes</h2>");
    for (int i = 0; i < 12; ++i)
        html += QStringLiteral("<p>第%1段：这是一段笔记内容，包含中文和 English words, <b>bold</b> and <i>italic</i> text, "
                               "以及一些<a href=\"https://example.org/%1\">链接</a>。</p>")
                    .arg(i);
    html += QStringLiteral("<ul><li>第一项</li><li>second item</li><li>第三项</li></ul><table border=\"1\">");
    for (int r = 0; r < 6; ++r)
        html += QStringLiteral("<tr><td>行%1</td><td>%2</td><td>备注</td></tr>").arg(r).arg(r * 17);
    return html + QStringLiteral("</table>");
}

struct TWorld {
    QTemporaryDir dir;
    std::unique_ptr<qx::TNoteStore> store;
    std::unique_ptr<qx::TFrameEditor> frame;
    qx::TNotePtr note;
    QString html = typicalNote();
    QWidget window;

    TWorld()
    {
        store = qxbench::openBenchStore(dir);
        note = qxbench::addBenchNote(*store, QStringLiteral("typical"), html);
        store->SaveChanges();
        window.resize(1000, 800);
        window.show();
        // The program has an editor open when it prints: the profile and a
        // renderer of it are there already.
        frame = std::make_unique<qx::TFrameEditor>();
        frame->SetNoteStore(store.get());
        frame->resize(900, 700);
        frame->show();
        frame->EnsureInitialized();
        if (!waitUntil([this] { return frame->IsPageReady(); }))
            std::abort();
        frame->EditNote(note);
        if (!waitUntil([this] { return frame->GetEditModeSuccess(); }))
            std::abort();
    }
};

std::unique_ptr<TWorld> gWorld;

TWorld& world()
{
    if (!gWorld)
        gWorld = std::make_unique<TWorld>();
    return *gWorld;
}

void BM_PrintPreview(benchmark::State& state)
{
    TWorld& w = world();
    double layout = 0, shown = 0;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        qint64 dialogAt = -1, pagesAt = -1;
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            auto* dialog = qobject_cast<QPrintPreviewDialog*>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            if (dialogAt < 0)
                dialogAt = t.elapsed();
            auto* preview = dialog->findChild<QPrintPreviewWidget*>();
            if (preview && preview->pageCount() > 0) {
                pagesAt = t.elapsed();
                watch.stop();
                dialog->reject();
            }
        });
        watch.start(1);
        qx::GetPrintController().PrintPreview(w.note, &w.window);
        watch.stop();
        if (pagesAt < 0) {
            state.SkipWithError("the preview showed no pages");
            return;
        }
        state.SetIterationTime(pagesAt / 1000.0);
        layout += dialogAt;
        shown += pagesAt;
    }
    state.counters["to_dialog_ms"] = layout / double(state.iterations());
}

void BM_BrowserPrintToPdf(benchmark::State& state)
{
    TWorld& w = world();
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        TBareSite site(w.html);
        const QString name = qx::TNoteUrlSites::Publish(&site);
        QByteArray pdf;
        {
            QWebEnginePage page(qx::EditorProfile());
            bool loaded = false;
            QObject::connect(&page, &QWebEnginePage::loadFinished, [&](bool ok) { loaded = ok; });
            page.load(QUrl(qx::TNoteUrlSites::SiteUrl(name, QStringLiteral("print.html"))));
            if (!waitUntil([&] { return loaded; })) {
                state.SkipWithError("the bare page did not load");
                return;
            }
            bool done = false;
            page.printToPdf([&](const QByteArray& data) {
                pdf = data;
                done = true;
            });
            waitUntil([&] { return done; });
        }
        qx::TNoteUrlSites::Withdraw(name);
        state.SetIterationTime(t.elapsed() / 1000.0);
        if (pdf.isEmpty())
            state.SkipWithError("no PDF");
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    if (getuid() == 0)
        setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
    qx::RegisterNoteUrlScheme();
    QApplication app(argc, argv);
    world();
    for (const bool ours : {true, false, false, true}) {
        auto* b = ours ? benchmark::RegisterBenchmark("BM_PrintPreview", BM_PrintPreview)
                       : benchmark::RegisterBenchmark("BM_BrowserPrintToPdf", BM_BrowserPrintToPdf);
        b->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
    }
    const int rc = qxbench::RunWithRatios(argc, argv, {{"BM_PrintPreview", "BM_BrowserPrintToPdf"}});
    gWorld.reset();
    return rc;
}
