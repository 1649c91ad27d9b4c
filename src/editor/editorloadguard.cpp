// Notes whose page does not finish loading. A note can be made to keep the
// browser's renderer busy for minutes (deeply nested markup): every later
// call to the page would wait on it, every note would show blank, and the
// client would open that note again at its next start. The frame gives each
// load a bounded time; past it the note is shown as plain text, the busy
// renderer is ended (a fresh one takes the next note) and the note is
// remembered so that no start opens it by itself.
#include "editor/editorbrowser.h"
#include "editor/editorpagebridge.h"
#include "editor/frameeditor.h"

#include "core/html.h"
#include "core/logging.h"
#include "model/settings.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QThreadPool>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineView>

#include <utility>

namespace qx {

namespace {

int gLoadTimeLimitMs = 20000;
// Past this the note is remembered as not loaded (the program may be ended
// while its page is busy); a load that finishes later forgets it again.
constexpr int kSlowLoadMs = 5000;
// How long the frame waits for the ended renderer to be reported gone.
constexpr int kRendererEndMs = 5000;

void rememberUnfinished(const TNotePtr& note, bool unfinished)
{
    if (!note || SystemSettings().IsUnfinishedNote(note->GetID()) == unfinished)
        return;
    try {
        SystemSettings().SetUnfinishedNote(note->GetID(), unfinished);
    } catch (const std::exception& e) {
        // The guard still works for this run; only the next start may open it.
        AppLog(LogLevel::Error, QStringLiteral("Could not remember a note that did not load: ") + QString::fromUtf8(e.what()));
    }
}

} // namespace

void TFrameEditor::SetLoadTimeLimit(int ms)
{
    gLoadTimeLimitMs = ms;
}

int TFrameEditor::LoadTimeLimit()
{
    return gLoadTimeLimitMs;
}

bool TFrameEditor::IsShowingPlainText() const
{
    return fPlainPane && !fPlainPane->isHidden();
}

void TFrameEditor::setupLoadGuard()
{
    fLoadLimitTimer = new QTimer(this);
    fLoadLimitTimer->setSingleShot(true);
    connect(fLoadLimitTimer, &QTimer::timeout, this, &TFrameEditor::loadTimedOut);
    fSlowLoadTimer = new QTimer(this);
    fSlowLoadTimer->setSingleShot(true);
    fSlowLoadTimer->setInterval(kSlowLoadMs);
    connect(fSlowLoadTimer, &QTimer::timeout, this, &TFrameEditor::markSlowLoad);
}

void TFrameEditor::startLoadGuard(const TNotePtr& note)
{
    hidePlainText();
    fGuardGeneration = fGeneration;
    if (!note) {
        // Nothing to show: nothing is waited for (an empty page need not
        // answer for a load). A note that did not finish stays remembered.
        fLoadLimitTimer->stop();
        fSlowLoadTimer->stop();
        fGuardNote.reset();
        fPageUnresponsive = false;
        return;
    }
    // A page still busy with an earlier note takes this one only after it:
    // the time runs from the load that has not finished.
    if (fLoadLimitTimer->isActive())
        return;
    fGuardNote = note;
    fLoadLimitTimer->start(gLoadTimeLimitMs);
    fSlowLoadTimer->start();
}

void TFrameEditor::probeLoadedPage()
{
    if (!fLoadLimitTimer->isActive())
        return;
    // The content is in; an answer to this comes only once the page has also
    // been laid out, which is where nesting costs most.
    const int generation = fGeneration;
    const QPointer<TFrameEditor> self(this);
    fPage->runJavaScript(QStringLiteral("document.body?document.body.getBoundingClientRect().height:0"),
                         QWebEngineScript::ApplicationWorld, [self, generation](const QVariant&) {
                             if (self)
                                 self->loadGuardPassed(generation);
                         });
}

void TFrameEditor::loadGuardPassed(int generation)
{
    if (generation != fGuardGeneration || !fLoadLimitTimer->isActive())
        return;
    fLoadLimitTimer->stop();
    fSlowLoadTimer->stop();
    fPageUnresponsive = false;
    // It loaded after all, however slowly: a note like any other.
    rememberUnfinished(std::exchange(fGuardNote, nullptr), false);
}

void TFrameEditor::markSlowLoad()
{
    if (fLoadLimitTimer->isActive())
        rememberUnfinished(fGuardNote, true);
}

void TFrameEditor::pageDidNotAnswer()
{
    // A page that let a call wait its full time while a note loads is busy
    // with that note: it is asked nothing more that would wait until it has
    // loaded or has been ended.
    if (fLoadLimitTimer->isActive())
        fPageUnresponsive = true;
}

void TFrameEditor::loadTimedOut()
{
    fSlowLoadTimer->stop();
    const TNotePtr unfinished = std::exchange(fGuardNote, nullptr);
    rememberUnfinished(unfinished, true);
    AppLog(LogLevel::Warn, QStringLiteral("A note's page did not finish loading within %1 ms: its renderer is ended.")
                               .arg(gLoadTimeLimitMs));
    const TNotePtr current = fCurNote;
    const bool editing = fEditing;
    const QString content = fNoteContent;
    endRenderer();
    fPageUnresponsive = false;
    if (!current)
        return;
    if (current != unfinished) {
        // The page was still busy with a note shown before: this one never
        // had its turn, and gets it now in a fresh page.
        if (editing)
            EditNote(current);
        else
            ViewNote(current);
        return;
    }
    fEditing = false;
    showPlainText(content);
}

void TFrameEditor::endRenderer()
{
    // Nothing typed or asked for reaches the ended page; the next note loads
    // a fresh one.
    fInput.DropHeld(QStringLiteral("%1 key(s) typed while a note failed to load were dropped."));
    fSaver.DiscardAutoSave();
    fDoc = Doc::None;
    fBridge->SetNotReady(true);
    fViewLoaded = false;
    fEditModeSuccess = false;
    fIsChanged = false;
    EndBusyRenderer(fPage, kRendererEndMs);
}

void TFrameEditor::showPlainText(const QString& html)
{
    if (!fPlainPane) {
        fPlainPane = new QWidget(this);
        auto* column = new QVBoxLayout(fPlainPane);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        auto* notice = new QLabel(QStringLiteral("这篇笔记未能在限定时间内显示，现以纯文本只读显示。"), fPlainPane);
        notice->setObjectName(QStringLiteral("lblPlainTextNotice"));
        notice->setWordWrap(true);
        notice->setStyleSheet(QStringLiteral("background:#fff4ce;color:#5c4400;padding:6px 10px;"));
        fPlainText = new QPlainTextEdit(fPlainPane);
        fPlainText->setReadOnly(true);
        fPlainText->setFrameShape(QFrame::NoFrame);
        column->addWidget(notice);
        column->addWidget(fPlainText, 1);
        layout()->addWidget(fPlainPane);
    }
    fWB->hide();
    fPlainText->clear();
    fPlainPane->show();
    // A large note's text is taken out of its markup away from the window.
    const int serial = ++fPlainSerial;
    const QPointer<TFrameEditor> self(this);
    QThreadPool::globalInstance()->start([self, html, serial] {
        QString text;
        TContentTypes types = 0;
        bool local = false;
        HtmlToText(html, text, types, local);
        QMetaObject::invokeMethod(
            qApp,
            [self, serial, text = std::move(text)] {
                if (self && self->fPlainSerial == serial && self->IsShowingPlainText())
                    self->fPlainText->setPlainText(text);
            },
            Qt::QueuedConnection);
    });
}

void TFrameEditor::hidePlainText()
{
    if (!fPlainPane || fPlainPane->isHidden())
        return;
    ++fPlainSerial;
    fPlainPane->hide();
    fPlainText->clear();
    fWB->show();
}

} // namespace qx
