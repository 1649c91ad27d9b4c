/*
 * Adapts the note list controller and its virtual list box to the main controller's note-list
 * interface. Most methods forward to one of the two; Connect is the only one with real wiring. It
 * fills the list controller's hooks with lambdas that ask the main controller, and routes the
 * list's requests (open in the editor, focus, balloons, the not-found panel, addresses, the
 * clipboard, selection changes) back to it. The buttons, the sort menu and the tree's note drops
 * are wired only when the main controller already has its main window.
 */
#include "app/mainnotelist.h"

#include "app/maincontroller.h"
#include "app/mainform.h"
#include "app/navigationtree.h"
#include "model/notestore.h"
#include "app/notelistcontroller.h"
#include "controllers/notelistrows.h"
#include "ui/virtuallistbox.h"

#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QToolButton>

namespace qx {

TMainNoteList::TMainNoteList(TdmNoteListController& controller, TvgVirtualListBox& list)
    : fController(controller), fList(list)
{
}

void TMainNoteList::Connect(TdmMainController& main)
{
    // The hooks keep the main controller's raw pointer, so they are valid only while that
    // controller lives.
    TdmNoteListController::Hooks& h = fController.GetHooks();
    TdmMainController* m = &main;
    h.EditorShowsNote = [m] { return m->EditingNote() != nullptr; };
    h.ShownNote = [m] { return m->EditingNote(); };
    h.TryAskUserConfirm = [m](const QString& title, const QString& message, bool& confirm) {
        return m->Logic().TryAskUserConfirm(title, message, confirm);
    };
    h.ShiftDown = [m] { return m->ShiftDown(); };
    // Trimmed, so a search box holding only spaces reads as an empty search.
    h.SearchText = [m] { return m->SearchText().trimmed(); };
    TdmNoteListController* c = &fController;
    // A null note clears the status line first, and EditNote then still receives the null note.
    QObject::connect(c, &TdmNoteListController::noteOpenInEditorRequested, m, [m](const TNotePtr& note) {
        // No note left to open: the status line would describe a deleted one.
        if (!note)
            m->ClearNoteStatus();
        m->EditNote(note);
    });
    // The main window is activated before the list takes the focus, so the focus can land in the
    // list even when another window was active.
    QObject::connect(c, &TdmNoteListController::listFocusRequested, m, [this, m] {
        if (m->MainForm())
            m->MainForm()->activateWindow();
        fList.setFocus();
    });
    QObject::connect(c, &TdmNoteListController::balloonRequested, m, &TdmMainController::ShowBalloonHint);
    QObject::connect(c, &TdmNoteListController::autoSyncCheckRequested, m, [m] { m->Logic().CheckAutoSync(); });
    QObject::connect(c, &TdmNoteListController::urlOpenRequested, m, &TdmMainController::OpenUrl);
    QObject::connect(c, &TdmNoteListController::firstNewNoteHintHideRequested, m,
                     &TdmMainController::HideHintFirstNewNoteButton);
    QObject::connect(c, &TdmNoteListController::textCopyRequested, m, &TdmMainController::SetClipboardText);
    QObject::connect(c, &TdmNoteListController::notFoundShowRequested, m, [m](bool show) {
        if (m->MainForm())
            m->MainForm()->ShowNotFound(show);
    });
    QObject::connect(&fController, &TdmNoteListController::SelectedNoteChanged, m,
                     [m] { m->Logic().SelectedNotesChanged(); });
    fController.SetNewNoteAction(main.Action(TMainCommand::NewNote));
    if (TfrmMain* form = main.MainForm()) {
        QObject::connect(form->btnDeleteNotes(), &QToolButton::clicked, fController.actDeleteNotes, &QAction::trigger);
        QObject::connect(form->btnTitleDelete(), &QToolButton::clicked, fController.actDeleteNotes2,
                         &QAction::trigger);
        // The sort button is found by its object name; the sort menu pops up at the button's
        // bottom-left corner, mapped to screen coordinates.
        QToolButton* sort = form->findChild<QToolButton*>(QStringLiteral("btnSortNoteList"));
        QObject::connect(sort, &QToolButton::clicked, &fController, [this, sort] {
            fController.SortNotesMenu()->popup(sort->mapToGlobal(QPoint(0, sort->height())));
        });
        // Notes dragged from the list onto the tree are rebuilt from their IDs in the drag data.
        // Only IDs the store still knows give notes: IDs {3, 7} with note 7 gone yield just note
        // 3. With no store the result is empty.
        form->tvNavigation()->SetNoteDrops(kNoteListMimeType, [m](const QByteArray& data) {
            std::vector<TNotePtr> notes;
            TNoteStore* store = m->Logic().NoteStore();
            if (!store)
                return notes;
            for (qint64 id : DecodeNoteIDs(data)) {
                if (TNotePtr n = store->FindNote(id))
                    notes.push_back(n);
            }
            return notes;
        });
    }
}

void TMainNoteList::Initialize(TNoteStore* store)
{
    fController.Initialize(store);
}

void TMainNoteList::InitializeNoteListSource(const std::shared_ptr<INoteListSource>& source)
{
    // The source mode is set before the source is handed over. ShowSearchResults uses the plain
    // note-list mode instead.
    fController.SetNoteDataSourceMode(TdmNoteListController::ndsmNoteListSource);
    fController.InitializeNoteListSource(source);
}

void TMainNoteList::SetSearchMode(bool value)
{
    fController.SetSearchMode(value);
}

void TMainNoteList::BeginUpdate()
{
    fController.NoteListManager().BeginUpdate();
}

void TMainNoteList::EndUpdate()
{
    // The search results are no live source: what the batch took away
    // from the store leaves them here.
    fController.DropGoneSearchResults();
    // Closes the batch that BeginUpdate opened on the same list manager, after the stale results
    // are dropped.
    fController.NoteListManager().EndUpdate();
}

void TMainNoteList::SelectAll()
{
    fList.SelectAllRows();
}

void TMainNoteList::ClearSelection()
{
    fList.ClearRowSelection();
}

void TMainNoteList::DeleteSelectedNotes()
{
    fController.DeleteSelectedNotes();
}

void TMainNoteList::DeleteTag(const QString& tag)
{
    fController.DeleteTag(tag);
}

void TMainNoteList::FocusNote(const TNotePtr& note)
{
    fController.FocusNote(note);
}

std::vector<TNotePtr> TMainNoteList::SelectedNotes() const
{
    return fController.SelectedNotes();
}

std::vector<TNotePtr> TMainNoteList::RowNotes() const
{
    std::vector<TNotePtr> notes;
    // Only rows of type nlrNote that carry an object become notes. Other row kinds are skipped, so
    // the result can be shorter than RowCount.
    for (int i = 0; i < fList.NodeCount(); ++i) {
        if (fList.Nodes().ItemType(i) != nlrNote)
            continue;
        if (auto object = fList.Nodes().ItemObject(i))
            notes.push_back(std::static_pointer_cast<TNote>(std::move(object)));
    }
    return notes;
}

int TMainNoteList::RowCount() const
{
    // Counts every row, including rows that are not notes.
    return fList.NodeCount();
}

void TMainNoteList::SelectNote(const TNotePtr& note)
{
    // The row is looked up by the note's raw pointer. A note not in the list gives a negative
    // index, and the selection is left as it was.
    const int row = fList.GetNodeIndexByItemObject(note.get());
    if (row >= 0)
        fList.SetNodeIndex(row);
}

void TMainNoteList::MarkShownNote(const TNotePtr& note)
{
    fController.MarkNote(note);
}

void TMainNoteList::RefreshUI()
{
    // The rows a sync leaves keep their selection: the editor still shows
    // the selected note, and the list's commands must act on that note.
    fController.DoUpdateUI(true);
}

void TMainNoteList::ShowSearchResults(TEntityList<TNote>* notes)
{
    fController.SetNoteDataSourceMode(TdmNoteListController::ndsmNoteList);
    fController.InitializeNoteList(notes);
}

} // namespace qx
