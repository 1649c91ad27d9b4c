#pragma once

// The open sticky notes of the signed-in account: opening a note as a
// sticky note (once per note; an encrypted note goes to the main window
// instead), a new note in a sticky note, the placement below the floating
// tool bar, closing them all, and the list of open notes.
//
// The shell makes one per process and names it (Instance()); the floating
// tool bar opens its notes through it.

#include "model/models.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QRect>

#include <functional>

namespace qx {

class TfrmStickyNote;
class TNoteStore;

class TStickyNoteList : public QObject {
    Q_OBJECT
public:
    explicit TStickyNoteList(QObject* parent = nullptr);
    // Closes every open sticky note (saving it).
    ~TStickyNoteList() override;

    // The shell's list while it lives; null otherwise. The shell that makes
    // it sets it.
    static TStickyNoteList* Instance();
    static void SetInstance(TStickyNoteList* list);

    // The store whose notes are shown. Changing it (a sign-out) closes the
    // open sticky notes first.
    void SetNoteStore(TNoteStore* store);
    TNoteStore* NoteStore() const { return fStore; }

    // The open sticky notes, in the order they were opened.
    QList<TfrmStickyNote*> StickyNoteForms() const;

    // --- what the owner fills in ---
    // The available geometry of every screen, the primary first (the
    // screens' when unset).
    std::function<QList<QRect>()> WorkAreaSource;

Q_SIGNALS:
    // A note goes to the main window (the main controller's OpenNote).
    void openNoteInMainFormRequested(const TNotePtr& note, bool checkCategory);
    // A note is opened or activated: the floating tool bar's pop-ups close.
    void toolbarPopupsCloseRequested();

public:
    // --- opening ---
    // A new sticky-note window (not shown) in the list, with auto-save on.
    TfrmStickyNote* NewStickyNoteForm();
    // Places the window below the tool bar's rectangle (screen coordinates).
    void AdjustStickyNoteForm(TfrmStickyNote* form, const QRect& toolbarRect);
    // Shows the window; with activate, it takes the keyboard.
    void ShowStickyForm(TfrmStickyNote* form, bool activate = true);
    // The first open sticky note that shows the note; null when none.
    TfrmStickyNote* TryFindStickyNoteForm(const TNotePtr& note) const;
    // The note as a sticky note below the tool bar: the one already open
    // comes forward. An encrypted note opens in the main window instead
    // (null returned); a note in the trash opens nowhere (null).
    TfrmStickyNote* PinNote(const TNotePtr& note, const QRect& toolbarRect);
    // A new untitled note in the default private category, in a new sticky
    // note below the tool bar; its title follows what is typed, and left
    // empty it is dropped when the note closes. Raises EInvalidOperation
    // (creating nothing) when the store has no default private category.
    TfrmStickyNote* NewStickyNote(const QRect& toolbarRect);

    // --- closing ---
    // Closes every open sticky note; each saves its note.
    void CloseAllStickNotes();
    // The client quits or signs out: every sticky note closes and saves its
    // note (empty new ones are dropped), asking for no sync on the way out.
    void SaveAndCloseAll();

Q_SIGNALS:
    void StickyNoteFormsChanged();

private:
    QList<QRect> workAreas() const;
    void formClosed(TfrmStickyNote* form);

    TNoteStore* fStore = nullptr;
    QList<QPointer<TfrmStickyNote>> fForms;
};

} // namespace qx
