// A 2 MB note in the editor: loading it until the page reports it loaded,
// against loading the same HTML into a bare browser page through the same
// note scheme; typing into it, key by key, against typing into the same
// HTML in a bare editable page; and saving it after a change (SaveNote to the committed data
// file and row; the same for a typical note of 16 KB) against saving the same text the plain way: a data file and a
// row commit with the same durability. Both pairs run in the same process.
#include "bench_editor.h"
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
#include <QEventLoop>
#include <QKeyEvent>
#include <QTemporaryDir>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineView>

#include <QCryptographicHash>

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using qxbench::TBareSite;
using qxbench::waitUntil;

// About 2 MB of note HTML: paragraphs of mixed Chinese and Latin text with
// some markup, as a long note carries it.
QString bigNote(qsizetype bytes = 2 * 1024 * 1024)
{
    QString html;
    int i = 0;
    while (html.size() * 2 < bytes) {
        html += QStringLiteral("<p>第%1段：这是一段较长的笔记内容，包含中文和 English words, <b>bold</b> and "
                               "<i>italic</i> text, 以及一些<a href=\"https://example.org/%1\">链接</a>。</p>")
                    .arg(i++);
    }
    return html;
}

struct TWorld {
    QTemporaryDir dir;
    std::unique_ptr<qx::TNoteStore> store;
    std::unique_ptr<qx::TFrameEditor> frame;
    qx::TNotePtr note;
    QString html = bigNote();
    // A note as most are: a few screens of text.
    qx::TNotePtr typicalNote;
    QString typicalHtml = bigNote(16 * 1024);

    TWorld()
    {
        store = qxbench::openBenchStore(dir);
        note = qxbench::addBenchNote(*store, QStringLiteral("big"), html);
        typicalNote = qxbench::addBenchNote(*store, QStringLiteral("typical"), typicalHtml);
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
std::map<std::string, double> gRatios;

TWorld& world()
{
    if (!gWorld)
        gWorld = std::make_unique<TWorld>();
    return *gWorld;
}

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

// The plain way to save a note: its text as a data file (synced, renamed,
// the folder synced) and its row (checksum and size) committed to a SQLite
// database kept as the store keeps its own (write-ahead log, synchronous
// FULL, so a commit is one sync of the log).
class TDirectSave {
public:
    explicit TDirectSave(const QString& folder) : fFileName(folder + QStringLiteral("/direct.db"))
    {
        if (sqlite3_open((folder + QStringLiteral("/direct.sqlite")).toUtf8().constData(), &fDb) != SQLITE_OK
            || sqlite3_exec(fDb,
                            "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;"
                            "CREATE TABLE IF NOT EXISTS Notes(ID INTEGER PRIMARY KEY, ContentChecksum TEXT, ContentSize INTEGER);"
                            "INSERT OR IGNORE INTO Notes VALUES(1, '', 0);",
                            nullptr, nullptr, nullptr)
                != SQLITE_OK
            || sqlite3_prepare_v2(fDb, "UPDATE Notes SET ContentChecksum=?1, ContentSize=?2 WHERE ID=1", -1, &fUpdate,
                                  nullptr)
                != SQLITE_OK)
            std::abort();
    }
    ~TDirectSave()
    {
        sqlite3_finalize(fUpdate);
        sqlite3_close(fDb);
    }
    void Save(const QString& text)
    {
        const QByteArray checksum =
            QCryptographicHash::hash(QByteArrayView(reinterpret_cast<const char*>(text.utf16()), text.size() * 2),
                                     QCryptographicHash::Md5)
                .toHex();
        qx::TNoteContentDataFile file(nullptr, fFileName);
        file.SaveToFile(text);
        sqlite3_exec(fDb, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_bind_text(fUpdate, 1, checksum.constData(), int(checksum.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int64(fUpdate, 2, 2 * text.size());
        if (sqlite3_step(fUpdate) != SQLITE_DONE || sqlite3_reset(fUpdate) != SQLITE_OK
            || sqlite3_exec(fDb, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
            std::abort();
    }
    const QString& FileName() const { return fFileName; }

private:
    QString fFileName;
    sqlite3* fDb = nullptr;
    sqlite3_stmt* fUpdate = nullptr;
};

QString bodyOf(const QString& fileName)
{
    return qx::TNoteContentDataFile(nullptr, fileName).LoadFromFile();
}

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t0)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Keys typed one at a time: each is timed until the page has taken it and
// laid the document out again. The editor page counts released keys in its
// own world; the bare page, an editable body with nothing else, counts them
// in a line of its own.
//
// Sends one key to the view and waits until the page counted it, the layout
// forced within the same call.
bool typeOneKey(QWebEngineView* view, QWebEnginePage* page, quint32 world, const QString& count, int expected)
{
    QWidget* target = view->focusProxy() ? view->focusProxy() : view;
    QKeyEvent press(QEvent::KeyPress, Qt::Key_K, Qt::NoModifier, QStringLiteral("k"));
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_K, Qt::NoModifier, QStringLiteral("k"));
    QApplication::sendEvent(target, &press);
    QApplication::sendEvent(target, &release);
    const QString script = QStringLiteral("(function(){document.body.offsetHeight;return %1;})()").arg(count);
    int seen = -1;
    bool answered = true;
    return waitUntil([&] {
        if (seen >= expected)
            return true;
        if (answered) {
            answered = false;
            page->runJavaScript(script, world, [&](const QVariant& v) {
                seen = v.toInt();
                answered = true;
            });
        }
        return false;
    }, 60000);
}

void BM_TypingAgainstBarePage2MB(benchmark::State& state)
{
    TWorld& w = world();
    w.frame->EditNote(w.note);
    if (!waitUntil([&] { return w.frame->GetEditModeSuccess(); })) {
        state.SkipWithError("the page did not load the note");
        return;
    }
    TBareSite site(w.html, QStringLiteral("<body contenteditable=\"true\">"),
                   QStringLiteral("<script>window.k=0;document.addEventListener('keyup',function(){k++;},true);</script>"));
    const QString name = qx::TNoteUrlSites::Publish(&site);
    QWebEngineView bare;
    auto* barePage = new QWebEnginePage(qx::EditorProfile(), &bare);
    bare.setPage(barePage);
    bare.resize(w.frame->size());
    bare.show();
    bool finished = false;
    QObject::connect(barePage, &QWebEnginePage::loadFinished, [&](bool) { finished = true; });
    barePage->load(QUrl(qx::TNoteUrlSites::SiteUrl(name, QStringLiteral("typing.html"))));
    if (!waitUntil([&] { return finished; })) {
        state.SkipWithError("the bare page did not load");
        return;
    }
    // The caret at the end of the first paragraph in both.
    const QString caret = QStringLiteral(
        "(function(root){root.focus();var p=root.querySelector('p');var r=document.createRange();"
        "r.selectNodeContents(p);r.collapse(false);var s=getSelection();s.removeAllRanges();s.addRange(r);"
        "return true;})(%1)");
    w.frame->Page()->runJavaScript(caret.arg(QStringLiteral("document.getElementById('qx-editor')")),
                                   QWebEngineScript::ApplicationWorld);
    barePage->runJavaScript(caret.arg(QStringLiteral("document.body")), QWebEngineScript::MainWorld);

    QWebEngineView* editorView = w.frame->Browser();
    int editorKeys = 0;
    int bareKeys = 0;
    const auto editorKey = [&] {
        editorView->activateWindow();
        editorView->setFocus();
        return typeOneKey(editorView, w.frame->Page(), QWebEngineScript::ApplicationWorld,
                          QStringLiteral("qxKeyCount()"), ++editorKeys);
    };
    const auto bareKey = [&] {
        bare.activateWindow();
        bare.setFocus();
        return typeOneKey(&bare, barePage, QWebEngineScript::MainWorld, QStringLiteral("window.k"), ++bareKeys);
    };
    // Keys far enough apart that each one opens an undo unit of its own, as
    // a writer's keys do.
    const auto pause = [] {
        QElapsedTimer t;
        t.start();
        waitUntil([&] { return t.elapsed() > 450; });
    };
    if (!editorKey() || !bareKey()) {
        state.SkipWithError("a page did not take the key");
        return;
    }
    double editorMs = 0, bareMs = 0;
    int round = 0;
    for (auto _ : state) {
        for (int k = 0; k < 2; ++k) {
            pause();
            const bool editorTurn = (round + k) % 2 == 0;
            const auto t0 = Clock::now();
            if (!(editorTurn ? editorKey() : bareKey())) {
                state.SkipWithError("a page did not take the key");
                return;
            }
            (editorTurn ? editorMs : bareMs) += msSince(t0);
        }
        ++round;
    }
    qx::TNoteUrlSites::Withdraw(name);
    const double keys = double(state.iterations());
    state.counters["editor_ms_per_key"] = editorMs / keys;
    state.counters["bare_ms_per_key"] = bareMs / keys;
    gRatios["editor key / bare page key"] = editorMs / bareMs;
}

// The editor's saves after a change (SaveNote to the committed data file):
// the auto-save, which comes after the page has sent its text on its own, and
// a save right after the change (a person presses Ctrl+S or shows another
// note), whose text the page serialises and sends in its answer; both for a
// change the frame makes (an insert) and for a key typed into the page. Beside them
// the note store's own save of the same content (text, summary and checksum
// derived, data file and row written: how much of the editor's save is the
// store's), the plain save of the same text, and the browser's own share: a
// bare answer of the same page (an empty script, waited for as the frame
// waits), in turns, each round in another order, after an untimed round of
// each. Every side must leave the same body on disk.
void saveAgainstDirectWrite(benchmark::State& state, bool typical)
{
    TWorld& w = world();
    const qx::TNotePtr note = typical ? w.typicalNote : w.note;
    const QString& html = typical ? w.typicalHtml : w.html;
    const std::string tag = typical ? " (typical note)" : " (2 MB)";
    TDirectSave direct(w.dir.path());
    w.frame->EditNote(note);
    if (!waitUntil([&] { return w.frame->GetEditModeSuccess(); })) {
        state.SkipWithError("the page did not load the note");
        return;
    }
    double editorMs = 0, editorAtOnceMs = 0, typedMs = 0, typedAtOnceMs = 0, storeMs = 0, directMs = 0, answerMs = 0;
    int n = 0;
    // Every timed save of each side: its median beside the mean (a busy
    // machine's few long waits for the disk or the browser move the mean).
    std::map<std::string, std::vector<double>> samples;
    const auto record = [&](double& total, const char* side, double ms) {
        total += ms;
        samples[side].push_back(ms);
    };
    // The caret at the end of the note, for the typed keys.
    w.frame->Page()->runJavaScript(
        QStringLiteral("(function(){var e=document.getElementById('qx-editor');e.focus();var r=document.createRange();"
                       "r.selectNodeContents(e);r.collapse(false);var s=getSelection();s.removeAllRanges();s.addRange(r);})()"),
        QWebEngineScript::ApplicationWorld);
    const auto typeKey = [&] {
        QWebEngineView* view = w.frame->Browser();
        view->activateWindow();
        view->setFocus();
        QWidget* target = view->focusProxy() ? view->focusProxy() : view;
        QKeyEvent press(QEvent::KeyPress, Qt::Key_K, Qt::NoModifier, QStringLiteral("k"));
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_K, Qt::NoModifier, QStringLiteral("k"));
        QApplication::sendEvent(target, &press);
        QApplication::sendEvent(target, &release);
    };
    const auto typedSave = [&](bool timed) {
        // A key, the page's push after the typing pause, and the rest of the
        // pause before the auto-save (shortened).
        const QString before = note->GetContent();
        typeKey();
        if (!waitUntil([&] { return w.frame->IsChanged() && w.frame->IsSnapshotCurrent(); }))
            return false;
        QElapsedTimer pause;
        pause.start();
        waitUntil([&] { return pause.elapsed() > 300; });
        const auto t0 = Clock::now();
        const bool ok = w.frame->SaveNote();
        if (timed)
            record(typedMs, "typedMs", msSince(t0));
        return ok && bodyOf(w.store->GetNoteContentFileName(note->GetID())) == note->GetContent()
            && note->GetContent() != before;
    };
    const auto typedSaveAtOnce = [&](bool timed) {
        // Ctrl+S as soon as the page has reported the key.
        const QString before = note->GetContent();
        typeKey();
        if (!waitUntil([&] { return w.frame->IsChanged(); }))
            return false;
        const auto t0 = Clock::now();
        const bool ok = w.frame->SaveNote();
        if (timed)
            record(typedAtOnceMs, "typedAtOnceMs", msSince(t0));
        return ok && bodyOf(w.store->GetNoteContentFileName(note->GetID())) == note->GetContent()
            && note->GetContent() != before;
    };
    const auto pageAnswer = [&](bool timed) {
        QEventLoop loop;
        bool answered = false;
        const auto t0 = Clock::now();
        w.frame->Page()->runJavaScript(QStringLiteral("0"), QWebEngineScript::ApplicationWorld, [&](const QVariant&) {
            answered = true;
            loop.quit();
        });
        if (!answered)
            loop.exec(QEventLoop::ExcludeUserInputEvents);
        if (timed)
            record(answerMs, "answerMs", msSince(t0));
        return true;
    };
    const auto editorSave = [&](bool timed) {
        // A change as typing makes it, then the pause in which the page
        // sends its content (the auto-save comes 3 s after the last change).
        w.frame->InsertHtml(QStringLiteral("x"));
        if (!waitUntil([&] { return w.frame->IsChanged() && w.frame->IsSnapshotCurrent(); }))
            return false;
        const auto t0 = Clock::now();
        const bool ok = w.frame->SaveNote();
        if (timed)
            record(editorMs, "editorMs", msSince(t0));
        return ok && bodyOf(w.store->GetNoteContentFileName(note->GetID())) == note->GetContent();
    };
    const auto editorSaveAtOnce = [&](bool timed) {
        // Saved as soon as the frame has heard of the change: the text comes
        // with the page's answer.
        const QString before = note->GetContent();
        w.frame->InsertHtml(QStringLiteral("x"));
        if (!waitUntil([&] { return w.frame->IsChanged(); }))
            return false;
        const auto t0 = Clock::now();
        const bool ok = w.frame->SaveNote();
        if (timed)
            record(editorAtOnceMs, "editorAtOnceMs", msSince(t0));
        return ok && bodyOf(w.store->GetNoteContentFileName(note->GetID())) == note->GetContent()
            && note->GetContent() != before;
    };
    const auto storeSave = [&](bool timed) {
        const QString text = html + QString::number(++n);
        const auto t0 = Clock::now();
        note->Access().SaveContent(text, false);
        w.store->SaveChanges();
        if (timed)
            record(storeMs, "storeMs", msSince(t0));
        return bodyOf(w.store->GetNoteContentFileName(note->GetID())) == text;
    };
    const auto directSave = [&](bool timed) {
        const QString text = html + QString::number(++n);
        const auto t0 = Clock::now();
        direct.Save(text);
        if (timed)
            record(directMs, "directMs", msSince(t0));
        return bodyOf(direct.FileName()) == text;
    };
    // Keys are typed into the typical note only (a key into 2 MB is timed
    // by the typing benchmark).
    std::vector<std::function<bool(bool)>> sides{editorSave, editorSaveAtOnce, storeSave, directSave, pageAnswer};
    if (typical) {
        sides.push_back(typedSave);
        sides.push_back(typedSaveAtOnce);
    }
    const int kSides = int(sides.size());
    for (const auto& side : sides) {
        if (!side(false)) {
            state.SkipWithError("a save left another body on disk");
            return;
        }
    }
    int round = 0;
    for (auto _ : state) {
        for (int k = 0; k < kSides; ++k) {
            if (!sides[(round + k) % kSides](true)) {
                state.SkipWithError("a save left another body on disk");
                return;
            }
        }
        ++round;
    }
    const double rounds = double(state.iterations());
    state.counters["editor_ms"] = editorMs / rounds;
    state.counters["editor_at_once_ms"] = editorAtOnceMs / rounds;
    state.counters["store_ms"] = storeMs / rounds;
    state.counters["direct_ms"] = directMs / rounds;
    state.counters["page_answer_ms"] = answerMs / rounds;
    gRatios["editor save / direct save" + tag] = editorMs / directMs;
    gRatios["editor save at once / direct save" + tag] = editorAtOnceMs / directMs;
    gRatios["(editor save - store save) / bare page answer" + tag] = (editorMs - storeMs) / answerMs;
    const auto median = [&](const char* side) {
        std::vector<double>& v = samples[side];
        if (v.empty())
            return 0.0;
        std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
        return v[v.size() / 2];
    };
    static const std::pair<const char*, const char*> kMedians[] = {
        {"editorMs", "editor_med_ms"},  {"editorAtOnceMs", "editor_at_once_med_ms"}, {"typedMs", "typed_med_ms"},
        {"typedAtOnceMs", "typed_at_once_med_ms"}, {"storeMs", "store_med_ms"}, {"directMs", "direct_med_ms"},
        {"answerMs", "page_answer_med_ms"}};
    for (const auto& [side, counter] : kMedians) {
        if (!samples[side].empty())
            state.counters[counter] = median(side);
    }
    const double directMedian = median("directMs");
    gRatios["median editor save / direct save" + tag] = median("editorMs") / directMedian;
    gRatios["median editor save at once / direct save" + tag] = median("editorAtOnceMs") / directMedian;
    gRatios["median store save / direct save" + tag] = median("storeMs") / directMedian;
    gRatios["median bare page answer / direct save" + tag] = median("answerMs") / directMedian;
    if (typical) {
        gRatios["median editor save after typing / direct save" + tag] = median("typedMs") / directMedian;
        gRatios["median editor save at once after typing / direct save" + tag] = median("typedAtOnceMs") / directMedian;
    }
    if (typical) {
        state.counters["typed_ms"] = typedMs / rounds;
        state.counters["typed_at_once_ms"] = typedAtOnceMs / rounds;
        gRatios["editor save after typing / direct save" + tag] = typedMs / directMs;
        gRatios["editor save at once after typing / direct save" + tag] = typedAtOnceMs / directMs;
    }
    gRatios["store save / direct save" + tag] = storeMs / directMs;
    gRatios["editor save / store save" + tag] = editorMs / storeMs;
}

void BM_SaveAgainstDirectWrite2MB(benchmark::State& state)
{
    saveAgainstDirectWrite(state, false);
}

void BM_SaveAgainstDirectWriteTypical(benchmark::State& state)
{
    saveAgainstDirectWrite(state, true);
}

} // namespace

BENCHMARK(BM_EditorLoad2MB)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_BarePageLoad2MB)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_TypingAgainstBarePage2MB)->Unit(benchmark::kMillisecond)->Iterations(12);
BENCHMARK(BM_SaveAgainstDirectWrite2MB)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_SaveAgainstDirectWriteTypical)->Unit(benchmark::kMillisecond)->Iterations(40);

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    if (getuid() == 0)
        setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
    qx::RegisterNoteUrlScheme();
    QApplication app(argc, argv);
    const int rc = qxbench::RunWithRatios(argc, argv, {{"BM_EditorLoad2MB", "BM_BarePageLoad2MB"}});
    for (const auto& [what, ratio] : gRatios)
        std::printf("ratio %s = %.2f\n", what.c_str(), ratio);
    gWorld.reset();
    return rc;
}
