#pragma once

// Printing a note: the note's HTML with the user's preview style sheet is
// laid out by an invisible browser, and the print preview dialog draws its
// pages from it; the dialog's printer can print to paper or to a PDF file.
// The page is served under a site of the note URL scheme of its own, so the
// note's own pictures ("quexa://attachment/...") appear in the preview.

#include "model/models.h"
#include "model/notestore.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

class QPrinter;
class QTimer;
#include <QWebEngineView>
class QWidget;

namespace qx {

class TPrintSite;

class TPrintController : public QObject {
    Q_OBJECT
public:
    TPrintController();
    ~TPrintController() override;

    // Previews one note, modal on the window; nothing for a null note. A note
    // locked with its own password is printed as the text the session's
    // password opens (the editor's), and not at all without it: its stored
    // cipher text is never printed as the note.
    void PrintPreview(const TNotePtr& note, QWidget* parentForm, const TNotePasswordSession& session = {});

    // The steps of the preview, also for callers without a dialog: lay the
    // note out (a fresh browser each time; done(true) once it loaded), then
    // draw its pages on a printer. RenderTo waits for the browser. Load is
    // false, and done never called, for a note the session does not open; a
    // layout replaced before it loaded gets done(false).
    bool Load(const TNotePtr& note, QWidget* parentForm, const std::function<void(bool ok)>& done,
              const TNotePasswordSession& session = {});
    bool RenderTo(QPrinter* printer);
    // Why the last Load or RenderTo failed, for the user (empty when it did
    // not): a PDF file that could not be written, or a note the browser did
    // not lay out or draw in time. A note can keep the browser busy for
    // minutes (deeply nested markup): each wait for it is bounded like the
    // editor's load of a note (TFrameEditor::LoadTimeLimit()); past it the
    // busy renderer is ended, the browser freed and done(false) told.
    const QString& LastError() const { return fLastError; }
    // What the user is told when that happens.
    static const QString& TimeLimitMessage();
    // Loads and prints the note into a PDF file.
    bool PrintToPdf(const TNotePtr& note, const QString& fileName, const TNotePasswordSession& session = {});
    // Frees the browser of the last layout (a preview and a PDF file do so
    // when they are done).
    void ReleaseBrowser();

    // The page printed: the style sheet and the note's content.
    static QString BuildPrintPage(const QString& css, const QString& content);
    QWebEngineView* Browser() const { return fWebBrowser; }

private:
    // A wait for the browser ran past its limit: the renderer is ended, the
    // browser freed and the user's message set.
    void giveUp(const QString& what, int limitMs);

    // Dots per inch of the pages drawn for the preview dialog.
    static constexpr int PreviewResolution = 150;
    std::unique_ptr<TPrintSite> fSite;
    QString fSiteName;
    QPointer<QWebEngineView> fWebBrowser;
    TNotePtr fNote;
    QPointer<QWidget> fParentForm;
    // The done of the layout under way: a layout that replaces it tells it.
    std::function<void(bool)> fPendingDone;
    // Bounds the layout under way.
    QTimer* fLoadLimit = nullptr;
    QString fLastError;
    // The printer of the preview shown, drawn at a screen's resolution,
    // and the resolution it prints the paper at.
    QPrinter* fPreviewPrinter = nullptr;
    int fPaperResolution = 0;
};

// The process's print controller, made on first use.
TPrintController& GetPrintController();

} // namespace qx
