/*
 * Keeps the open sticky-note windows of one note store and opens, places, finds and closes them.
 * The windows are held through guarded pointers in `fForms`. An entry leaves the list when its
 * window emits `closed` or when the window is destroyed, and each change emits
 * `StickyNoteFormsChanged`. `PinNote` and `NewStickyNote` run the same path: `NewStickyNoteForm`
 * creates and wires the window, `AdjustStickyNoteForm` places it, and `ShowStickyForm` shows it.
 * The destructor, `SetNoteStore` and `SaveAndCloseAll` all go through `CloseAllStickNotes`.
 */
#include "app/stickynotelist.h"

#include "app/stickynoteform.h"
#include "controllers/stickynotegeometry.h"
#include "platform/exceptions.h"
#include "editor/frameeditor.h"
#include "model/notestore.h"

namespace qx {

namespace {
// Guarded pointer, so `Instance()` returns null once the registered list has been destroyed, even
// if `SetInstance` was never called again.
QPointer<TStickyNoteList> g_instance;
} // namespace

TStickyNoteList::TStickyNoteList(QObject* parent) : QObject(parent)
{
}

TStickyNoteList::~TStickyNoteList()
{
    // Each window is closed and freed here, before the list and its store pointer go away.
    CloseAllStickNotes();
}

TStickyNoteList* TStickyNoteList::Instance()
{
    return g_instance;
}

void TStickyNoteList::SetInstance(TStickyNoteList* list)
{
    g_instance = list;
}

void TStickyNoteList::SetNoteStore(TNoteStore* store)
{
    // Setting the same store again is a no-op and leaves the open windows alone.
    if (store == fStore)
        return;
    // Windows are closed before the switch, so no window goes on editing a note of the previous
    // store.
    CloseAllStickNotes();
    fStore = store;
}

QList<TfrmStickyNote*> TStickyNoteList::StickyNoteForms() const
{
    QList<TfrmStickyNote*> forms;
    // Entries whose window is already gone are skipped, so callers only ever get live pointers.
    for (const QPointer<TfrmStickyNote>& f : fForms)
        if (f)
            forms << f.data();
    return forms;
}

QList<QRect> TStickyNoteList::workAreas() const
{
    // The owner's source takes precedence over the screens' own work areas.
    return WorkAreaSource ? WorkAreaSource() : TfrmFloatingFormBase::ScreenWorkAreas();
}

TfrmStickyNote* TStickyNoteList::NewStickyNoteForm()
{
    // The window gets no Qt parent. The list tracks it only through a guarded pointer, and
    // `CloseAllStickNotes` frees it.
    auto* form = new TfrmStickyNote(fStore);
    // The same source is passed on only when set, so the list and the window place notes against
    // the same screens.
    if (WorkAreaSource)
        form->SetWorkAreaSource(WorkAreaSource);
    form->Editor()->SetAutoSaveMode(true);
    connect(form, &TfrmStickyNote::openNoteRequested, this, &TStickyNoteList::openNoteInMainFormRequested);
    connect(form, &TfrmStickyNote::windowActivated, this, &TStickyNoteList::toolbarPopupsCloseRequested);
    connect(form, &TfrmStickyNote::closed, this, &TStickyNoteList::formClosed);
    // Drops every entry whose window is gone, so a window freed without emitting `closed` still
    // leaves the list.
    connect(form, &QObject::destroyed, this, [this] {
        fForms.removeAll(nullptr);
        Q_EMIT StickyNoteFormsChanged();
    });
    fForms << form;
    Q_EMIT StickyNoteFormsChanged();
    return form;
}

void TStickyNoteList::formClosed(TfrmStickyNote* form)
{
    // A closed window leaves the list even if it is not freed, so `TryFindStickyNoteForm` never
    // returns it and `PinNote` opens a new one instead.
    fForms.removeAll(form);
    Q_EMIT StickyNoteFormsChanged();
}

void TStickyNoteList::AdjustStickyNoteForm(TfrmStickyNote* form, const QRect& toolbarRect)
{
    const QRect wa = WorkAreaFor(toolbarRect, workAreas());
    // Collects the top-left corners of the other visible notes. The window being placed is left
    // out, so its own position never counts as taken.
    QList<QPoint> taken;
    for (TfrmStickyNote* other : StickyNoteForms())
        if (other != form && other->isVisible())
            taken << other->geometry().topLeft();
    form->setGeometry(GetNextNoteRect(toolbarRect, form->size(), wa, taken));
}

void TStickyNoteList::ShowStickyForm(TfrmStickyNote* form, bool activate)
{
    form->show();
    // Without `activate` the window only appears, and keyboard focus stays where it was.
    if (!activate)
        return;
    form->raise();
    form->activateWindow();
    form->Editor()->SetFocus();
}

TfrmStickyNote* TStickyNoteList::TryFindStickyNoteForm(const TNotePtr& note) const
{
    if (!note)
        return nullptr;
    // Windows are searched in opening order, and the note handles are compared with `==`.
    for (const QPointer<TfrmStickyNote>& f : fForms)
        if (f && f->Note() == note)
            return f.data();
    return nullptr;
}

TfrmStickyNote* TStickyNoteList::PinNote(const TNotePtr& note, const QRect& toolbarRect)
{
    // A note moved to the trash meanwhile (the tool bar's list was made
    // before a sync or the main window moved it) is edited nowhere.
    if (!note || note->GetIsDeleted())
        return nullptr;
    if (note->GetIsEncrypted()) {
        // Its password is asked for in the main window only.
        Q_EMIT openNoteInMainFormRequested(note, true);
        return nullptr;
    }
    // The tool bar's pop-ups close before any window appears, whether the note's window is new or
    // already open.
    Q_EMIT toolbarPopupsCloseRequested();
    TfrmStickyNote* form = TryFindStickyNoteForm(note);
    // Only a new window is placed and loaded. An already open one keeps its position and is only
    // brought forward.
    if (!form) {
        form = NewStickyNoteForm();
        AdjustStickyNoteForm(form, toolbarRect);
        form->EditNote(note);
    }
    ShowStickyForm(form);
    return form;
}

TfrmStickyNote* TStickyNoteList::NewStickyNote(const QRect& toolbarRect)
{
    // With no store set, nothing is created and null is returned.
    if (!fStore)
        return nullptr;
    const TCategoryPtr category = fStore->GetDefaultPrivateCategory();
    // The category is checked before the note is created, so the throw leaves the store untouched.
    if (!category)
        throw EInvalidOperation(QStringLiteral("category should not be nil"));
    const TNotePtr note = fStore->_CreateNote();
    note->SetName(QStringLiteral("无标题"));
    category->Access().AddNote(note);
    // The new note is saved to the store before any window shows it.
    fStore->SaveChanges();
    TfrmStickyNote* form = NewStickyNoteForm();
    // Marked new: left empty, it does not stay behind as an untitled note.
    form->EditorForm()->SetIsNewNote(true);
    form->EditNote(note);
    form->Editor()->SetAutoTitle(true);
    // The window is placed only after the note is loaded and auto-title is on.
    AdjustStickyNoteForm(form, toolbarRect);
    ShowStickyForm(form);
    return form;
}

void TStickyNoteList::CloseAllStickNotes()
{
    // Freed at once: their editors must not outlive the store they save to.
    for (TfrmStickyNote* f : StickyNoteForms()) {
        // If closing already destroyed the window, the guarded pointer is null and the delete that
        // follows does nothing.
        QPointer<TfrmStickyNote> form(f);
        form->close();
        delete form.data();
    }
    // Clears anything that closing did not remove, including entries that were already null.
    fForms.clear();
}

void TStickyNoteList::SaveAndCloseAll()
{
    // Nothing asks for a sync on the way out.
    for (TfrmStickyNote* f : StickyNoteForms())
        f->SetCheckSyncOnClose(false);
    CloseAllStickNotes();
}

} // namespace qx
