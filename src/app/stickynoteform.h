#pragma once

// A sticky note: one note kept on the desktop in a small yellow window that
// edits it in place. The paper carries four buttons (full edit mode, pin,
// unpin, close) that show while the pointer is over the note, a size grip,
// and the editor frame in its sticky-note mode over the paper's editing area.
//
// The editor is drawn inside the note window rather than in a second window
// lying over it: on X11 a window that takes the keyboard must be activated
// by the window manager, so the note activates normally when clicked (it is
// shown without taking activation).

#include "core/event.h"
#include "model/models.h"
#include "ui/floatingformbase.h"

#include <functional>

class QToolButton;

namespace qx {

class TFrameEditor;
class TNoteStore;
class TObjectContext;
class TfrmStickyNote;

// The editor of a sticky note: the editor frame, in its sticky-note mode,
// filling the paper's editing area. It reloads the note when the note is
// changed elsewhere (a sync, the main window, another sticky note).
class TfrmFloatingEditor : public QWidget {
    Q_OBJECT
public:
    TfrmFloatingEditor(TfrmStickyNote* owner, TNoteStore* store);
    ~TfrmFloatingEditor() override;

    TFrameEditor* Editor() const { return fEditor; }
    // The note was made for this sticky note: left empty, it is dropped on
    // close.
    bool IsNewNote() const { return fIsNewNote; }
    void SetIsNewNote(bool value) { fIsNewNote = value; }
    TfrmStickyNote* StickNoteForm() const { return fStickNoteForm; }
    // The note window closed: no more news from the store, which may go
    // before this window is freed.
    void DetachStore();
    // The account's stores close (a sign-out) while windows still show notes
    // of this one (sticky notes, the tool bar's preview): each saves what was
    // typed, lets go of the store and goes, whichever window would have gone
    // first otherwise. Called before the store is freed.
    static void ReleaseStore(TNoteStore* store);

private:
    void noteContentChanged(const TNotePtr& note);
    void storeUpdated(void* sender);
    void objectModified(TObjectContext* context, const TDomainObjectPtr& object);
    void closeLater();

    TFrameEditor* fEditor = nullptr;
    bool fIsNewNote = false;
    TfrmStickyNote* fStickNoteForm;
    TNoteStore* fStore;
    EventHandlerId fContentHandler = 0;
    EventHandlerId fEndUpdateHandler = 0;
    EventHandlerId fModifiedHandler = 0;
};

// The note window. The sticky-note list (stickynotelist.h) makes the ones
// that edit notes; the floating tool bar's note preview is one made
// directly, without button strip, viewing notes (ViewNote) and sized by
// OnAutoSize.
class TfrmStickyNote : public TfrmFloatingFormBase {
    Q_OBJECT
public:
    // store: the note store that holds the notes shown (not owned; it must
    // outlive the window).
    explicit TfrmStickyNote(TNoteStore* store, QWidget* parent = nullptr);
    ~TfrmStickyNote() override;

    TfrmFloatingEditor* EditorForm() const { return fEditorForm; }
    TFrameEditor* Editor() const;
    // The store the note comes from; null once it has closed (the window
    // then goes).
    TNoteStore* NoteStore() const { return fStore; }
    // The note the editor shows (null: none).
    TNotePtr Note() const;

    // Edits the note; the note already edited is shown again.
    void EditNote(const TNotePtr& note);
    // Shows the note read-only; the note already viewed is shown again.
    void ViewNote(const TNotePtr& note);
    // Saves what was typed when the note is edited and changed.
    void EnsureNoteSaved();

    bool ShowButtons() const { return fShowButtons; }
    void SetShowButtons(bool value);
    bool ShowCloseButton() const { return fShowingClose; }
    void SetShowCloseButton(bool value);
    // The strip that carries the buttons; hidden (the tool bar's note
    // preview), no button shows, whatever the pointer does.
    bool ShowButtonStrip() const { return fShowButtonStrip; }
    void SetShowButtonStrip(bool value);
    bool AutoStickyNoteSize() const { return fAutoStickyNoteSize; }
    void SetAutoStickyNoteSize(bool value) { fAutoStickyNoteSize = value; }
    // An empty new note is dropped when the window closes.
    bool AutoDeleteIfEmpty() const { return fAutoDeleteIfEmpty; }
    void SetAutoDeleteIfEmpty(bool value) { fAutoDeleteIfEmpty = value; }
    // Closing asks the session for a due automatic sync; off while the
    // client shuts down or signs out.
    bool CheckSyncOnClose() const { return fCheckSyncOnClose; }
    void SetCheckSyncOnClose(bool value) { fCheckSyncOnClose = value; }

    // The double-click toggle: enlarged to the middle of the work area, then
    // back to exactly the bounds it had.
    void ToggleSize();
    bool IsEnlarged() const { return fSwitch; }

    // The paper and the editing area, in window coordinates.
    QRect PaperRect() const;
    QRect EditorRect() const;

    Qt::Edges GetSizingEdges(const QPoint& clientPos) const override;

    QToolButton* btnFullScreen() const { return fBtnFullScreen; }
    QToolButton* btnUnpin() const { return fBtnUnpin; }
    QToolButton* btnPin() const { return fBtnPin; }
    QToolButton* btnClose() const { return fBtnClose; }

    // Raised with the window when the editor's document has loaded and
    // AutoStickyNoteSize is on.
    std::function<void(TfrmStickyNote*)> OnAutoSize;

Q_SIGNALS:
    // The full-screen button: the note goes to the main window
    // (checkCategory as the main controller's OpenNote).
    void openNoteRequested(const TNotePtr& note, bool checkCategory);
    // The window became the active one (the tool bar closes its pop-ups).
    void windowActivated(TfrmStickyNote* sender);
    // The pointer entered or left the paper.
    void paperEntered(TfrmStickyNote* sender);
    void paperLeft(TfrmStickyNote* sender);
    // The window closed; the note was saved (and dropped when it was an
    // empty new one).
    void closed(TfrmStickyNote* sender);

protected:
    void DoTopMostChanged() override;
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void enterEvent(QEnterEvent* e) override;
    void leaveEvent(QEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void changeEvent(QEvent* e) override;

private:
    friend class TfrmFloatingEditor;
    void refreshButtons();
    void layoutChildren();
    void fullScreen();
    void finishNote();
    // The store closes under the window (a sign-out): the note is saved and
    // the window lets go of the store and goes.
    void releaseStore();

    TNoteStore* fStore;
    TfrmFloatingEditor* fEditorForm = nullptr;
    QWidget* fButtonStrip = nullptr;
    QToolButton* fBtnFullScreen = nullptr;
    QToolButton* fBtnUnpin = nullptr;
    QToolButton* fBtnPin = nullptr;
    QToolButton* fBtnClose = nullptr;
    bool fShowButtons = false;
    bool fShowingClose = true;
    bool fShowButtonStrip = true;
    bool fAutoStickyNoteSize = false;
    bool fAutoDeleteIfEmpty = true;
    bool fCheckSyncOnClose = true;
    bool fPointerOnPaper = false;
    bool fFinished = false;
    bool fSwitch = false;
    QRect fLastRect;
};

} // namespace qx
