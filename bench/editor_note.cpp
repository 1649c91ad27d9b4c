// A 2 MB note in the editor: loading it until the page reports it loaded,
// against loading the same HTML into a bare browser page through the same
// note scheme; and saving it after a change (SaveNote to the committed data
// file) against writing the same text as a data file directly. Both pairs run
// in the same process, in turns.
#include "core/datafilestorage.h"
#include "editor/frameeditor.h"
#include "editor/noteurlscheme.h"
#include "model/currentuser.h"
#include "model/notestore.h"
#include "model/settings.h"
#include "model/userstore.h"
#include "ratio_reporter.h"

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineView>

#include <cstdlib>
#include <memory>
#include <unistd.h>

namespace {

// About 2 MB of note HTML: paragraphs of mixed Chinese and Latin text with
// some markup, as a long note carries it.
QString bigNote()
{
    QString html;
    int i = 0;
    while (html.size() * 2 < 2 * 1024 * 1024) {
        html += QStringLiteral("<p>第%1段：这是一段较长的笔记内容，包含中文和 English words, <b>bold</b> and "
                               "<i>italic</i> text, 以及一些<a href=\"https://example.org/%1\">链接</a>。</p>")
                    .arg(i++);
    }
    return html;
}

bool waitUntil(const std::function<bool()>& pred, int limitMs = 120000)
{
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > limitMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
    }
    return true;
}

struct TWorld {
    QTemporaryDir dir;
    qx::TUserPtr user;
    std::unique_ptr<qx::TNoteStore> store;
    std::unique_ptr<qx::TFrameEditor> frame;
    qx::TNotePtr note;
    QString html = bigNote();

    TWorld()
    {
        qx::SystemSettings().DataPath = dir.path() + QLatin1Char('/');
        user = std::make_shared<qx::TUser>();
        user->SetUserID(QStringLiteral("bench"));
        qx::SetCurrentUser(user);
        store = std::make_unique<qx::TNoteStore>();
        store->LoadUserData();
        note = store->_CreateNote();
        note->SetName(QStringLiteral("big"));
        note->Access().MoveTo(store->GetDefaultPrivateCategory());
        note->Access().SaveContent(html, false);
        store->SaveChanges();
        frame = std::make_unique<qx::TFrameEditor>();
        frame->SetNoteStore(store.get());
        frame->resize(900, 700);
        frame->show();
        frame->EnsureInitialized();
        if (!waitUntil([this] { return frame->IsPageReady(); }))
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

// A site that serves one page: the note's HTML in a plain document.
class TBareSite : public qx::INoteUrlSite {
public:
    explicit TBareSite(const QString& html)
        : fData((QStringLiteral("<!DOCTYPE HTML><html><head><meta charset=\"utf-8\"><title>Note</title></head><body>") + html
                 + QStringLiteral("</body></html>"))
                    .toUtf8())
    {
    }
    bool ServeSiteFile(const QString&, QByteArray& mimeType, QByteArray& data) override
    {
        mimeType = QByteArrayLiteral("text/html;charset=utf-8");
        data = fData;
        return true;
    }
    std::unique_ptr<QIODevice> ServeAttachment(const QString&, QByteArray&) override { return nullptr; }

private:
    QByteArray fData;
};

void BM_EditorLoad2MB(benchmark::State& state)
{
    TWorld& w = world();
    for (auto _ : state) {
        w.frame->EditNote(w.note);
        if (!waitUntil([&] { return w.frame->GetEditModeSuccess(); }))
            state.SkipWithError("the page did not load the note");
    }
    state.SetBytesProcessed(state.iterations() * w.html.size() * 2);
}

void BM_BarePageLoad2MB(benchmark::State& state)
{
    TWorld& w = world();
    TBareSite site(w.html);
    const QString name = qx::TNoteUrlSites::Publish(&site);
    // Shown in a view of the editor's size, as the editor's page is.
    QWebEngineView view;
    auto* pagePtr = new QWebEnginePage(qx::EditorProfile(), &view);
    QWebEnginePage& page = *pagePtr;
    view.setPage(pagePtr);
    view.resize(w.frame->size());
    view.show();
    bool finished = false;
    QObject::connect(&page, &QWebEnginePage::loadFinished, [&](bool) { finished = true; });
    int n = 0;
    for (auto _ : state) {
        finished = false;
        page.load(QUrl(qx::TNoteUrlSites::SiteUrl(name, QStringLiteral("note%1.html").arg(++n))));
        if (!waitUntil([&] { return finished; }))
            state.SkipWithError("the page did not load");
    }
    qx::TNoteUrlSites::Withdraw(name);
    state.SetBytesProcessed(state.iterations() * w.html.size() * 2);
}

void BM_EditorSave2MB(benchmark::State& state)
{
    TWorld& w = world();
    w.frame->EditNote(w.note);
    waitUntil([&] { return w.frame->GetEditModeSuccess(); });
    for (auto _ : state) {
        state.PauseTiming();
        // A change as typing makes it, then the pause in which the page
        // sends its content (the auto-save comes 3 s after the last change).
        w.frame->InsertHtml(QStringLiteral("x"));
        waitUntil([&] { return w.frame->IsChanged() && w.frame->IsSnapshotCurrent(); });
        state.ResumeTiming();
        if (!w.frame->SaveNote())
            state.SkipWithError("SaveNote failed");
    }
}

// The note store's own save of the same content (text, summary and checksum
// derived, the data file and the row written), without the editor: how much
// of the editor's save is the store's.
void BM_NoteStoreSave2MB(benchmark::State& state)
{
    TWorld& w = world();
    int n = 0;
    for (auto _ : state) {
        w.note->Access().SaveContent(w.html + QString::number(++n), false);
        w.store->SaveChanges();
    }
}

void BM_DataFileWrite2MB(benchmark::State& state)
{
    TWorld& w = world();
    const QString fileName = w.dir.path() + QStringLiteral("/direct.db");
    for (auto _ : state) {
        qx::TNoteContentDataFile file(nullptr, fileName);
        file.SaveToFile(w.html);
    }
}

} // namespace

BENCHMARK(BM_EditorLoad2MB)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_BarePageLoad2MB)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_EditorSave2MB)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_NoteStoreSave2MB)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_DataFileWrite2MB)->Unit(benchmark::kMillisecond)->Iterations(10);

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    if (getuid() == 0)
        setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
    qx::RegisterNoteUrlScheme();
    QApplication app(argc, argv);
    const int rc = qxbench::RunWithRatios(
        argc, argv, {{"BM_EditorLoad2MB", "BM_BarePageLoad2MB"},
                     {"BM_EditorSave2MB", "BM_DataFileWrite2MB"},
                     {"BM_NoteStoreSave2MB", "BM_DataFileWrite2MB"},
                     {"BM_EditorSave2MB", "BM_NoteStoreSave2MB"}});
    gWorld.reset();
    return rc;
}
