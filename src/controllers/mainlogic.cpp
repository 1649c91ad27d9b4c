/*
 * Coordinates the main window. It owns a navigation model and timers, and reaches the view, note
 * list, session and sync agent through pointers it tests before each use. InitializeData attaches
 * a note store by subscribing to its update and object-modified events, restores the last category
 * and starts the first-start timer; InitializeSyncManager subscribes to a sync agent's status in
 * the same way. Commands, deletions and drops change the store, save it, ask for an auto sync and
 * emit commandStateChanged, so enabling is recomputed from CommandState. Timer ticks open the
 * remembered note, show hints and bookmarks, and follow sync progress.
 */
#include "controllers/mainlogic.h"

#include "controllers/bookmarks.h"
#include "core/logging.h"
#include "model/baselogic.h"
#include "model/currentuser.h"
#include "model/notestore.h"
#include "model/settings.h"
#include "model/settingsinifile.h"
#include "platform/heap.h"
#include "sync/syncbase.h"

#include <QElapsedTimer>

namespace qx {

namespace {

// Holds a Boolean setting at a value for a scope, also when it is left by
// an exception.
class TBoolHold {
public:
    // The old value is saved first and then overwritten. The destructor writes the saved value
    // back, and because the class cannot be copied, that restore happens exactly once.
    TBoolHold(bool& value, bool held) : fValue(value), fSaved(value) { fValue = held; }
    ~TBoolHold() { fValue = fSaved; }
    TBoolHold(const TBoolHold&) = delete;
    TBoolHold& operator=(const TBoolHold&) = delete;

private:
    bool& fValue;
    bool fSaved;
};

} // namespace

TMainControllerLogic::TMainControllerLogic(QObject* parent) : QObject(parent)
{
    connect(fNavigation.SelectionModel(), &QItemSelectionModel::selectionChanged, this,
            &TMainControllerLogic::navigationSelectionChanged);
    // A rename triggers an auto-sync check and a refresh of the command states.
    connect(&fNavigation, &TNavigationModel::categoryRenamed, this, [this] {
        CheckAutoSync();
        Q_EMIT commandStateChanged();
    });
    // FirstStartTick repeats on every timeout until it stops the timer itself.
    connect(&fTimers.FirstStart, &QTimer::timeout, this, &TMainControllerLogic::FirstStartTick);
    connect(&fTimers.Status, &QTimer::timeout, this, &TMainControllerLogic::StatusTick);
}

TMainControllerLogic::~TMainControllerLogic()
{
    // Detaching the agent first removes its status handler, which refers to this object.
    InitializeSyncManager(nullptr);
    // The store handlers were registered only while the store was open, so they are removed under
    // the same condition.
    if (fStore && fStore->IsOpen()) {
        fStore->OnBeginUpdate().Remove(fBeginUpdateId);
        fStore->OnEndUpdate().Remove(fEndUpdateId);
        fStore->Context().GetOnObjectModified().Remove(fObjectModifiedId);
    }
}

void TMainControllerLogic::InitializeData(TNoteStore* store)
{
    QElapsedTimer stopwatch;
    stopwatch.start();
    // The previous store's handlers go before the pointer is replaced, so none of them fires into
    // the new state.
    if (fStore && fStore->IsOpen()) {
        fStore->OnBeginUpdate().Remove(fBeginUpdateId);
        fStore->OnEndUpdate().Remove(fEndUpdateId);
        fStore->Context().GetOnObjectModified().Remove(fObjectModifiedId);
    }
    fTimers.FirstStart.stop();
    fBookmarksShown = false;
    // A store that is not open is treated like no store at all.
    fStore = store && store->IsOpen() ? store : nullptr;
    if (fStore) {
        // A batch of store changes (a sync merge) rebuilds the list once.
        fBeginUpdateId = fStore->OnBeginUpdate().Add([this](void*) {
            if (fNoteList)
                fNoteList->BeginUpdate();
        });
        fEndUpdateId = fStore->OnEndUpdate().Add([this](void*) {
            if (fNoteList)
                fNoteList->EndUpdate();
        });
        // Whatever changed the shown note (an attachment, its star, tags or
        // category, a sync) changed its update time: the status line follows.
        fObjectModifiedId = fStore->Context().GetOnObjectModified().Add(
            [this](TObjectContext*, const TDomainObjectPtr& object) {
                if (!fView)
                    return;
                const TNotePtr shown = fView->EditingNote();
                // Identity is compared through the base-class pointer, not by note ID.
                if (shown && static_cast<const TDomainObject*>(shown.get()) == object.get())
                    fView->ShowNoteStatus(NoteStatusTexts(*shown));
            });
    }
    if (fNoteList) {
        fNoteList->Initialize(fStore);
        fNoteList->InitializeNoteListSource(nullptr);
    }
    // The old list source is dropped before the navigation model receives the new store.
    fBoundSource.reset();
    fNavigation.SetNoteStore(fStore);
    // Without a store, the editor is emptied and no timer starts.
    if (!fStore) {
        if (fView)
            fView->EditNote(nullptr);
        return;
    }
    if (UserSettings().AutoSync) {
        // One sync a second after the window is filled.
        fTimers.AutoSync.start(MainTimerIntervals::AutoSync);
    }
    fNavigation.Select(fNavigation.FindItemByNavigationPath(SystemSettings().LastCategory));
    fTimers.FirstStart.start();
    AppLogFormat(LogLevel::Debug, QStringLiteral("MainController.InitializeData Done. Elapsed: %d ms"),
                 static_cast<int>(stopwatch.elapsed()));
}

void TMainControllerLogic::InitializeSyncManager(TSyncAgentBase* agent)
{
    // Replacing an agent resets the view to a ready status with empty values.
    if (fSyncAgent) {
        fSyncAgent->OnSyncStatusChanged().Remove(fSyncStatusId);
        fSyncStatusId = 0;
        if (fView)
            fView->ShowSyncStatus(SyncStatusView(syncReady, {}, 0, false, {}, {}));
    }
    fSyncAgent = agent;
    if (fSyncAgent)
        fSyncStatusId = fSyncAgent->OnSyncStatusChanged().Add([this](TSyncAgentBase*) { syncStatusChanged(); });
}

void TMainControllerLogic::syncStatusChanged()
{
    if (!fSyncAgent)
        return;
    if (fView) {
        fView->ShowSyncStatus(SyncStatusView(*fSyncAgent));
        fView->SetSyncStatusLine(SyncStatusLineText(*fSyncAgent));
    }
    const TSyncStatus status = fSyncAgent->SyncStatus();
    // The note list is refreshed only when a pass ends, either finished or failed.
    if ((status == syncFinished || status == syncError) && fNoteList)
        fNoteList->RefreshUI();
    // A pass's downloads and merges are over: what they freed goes back to
    // the system instead of staying resident until the next pass.
    if (status == syncFinished || status == syncError)
        platform::ReleaseFreeHeap();
}

void TMainControllerLogic::CheckAutoSync()
{
    if (fSession)
        fSession->CheckAutoSync();
    // Emitted even when there is no session.
    Q_EMIT autoSyncWanted();
}

void TMainControllerLogic::saveUserSettings()
{
    // Without an ini file factory, the settings stay in memory only.
    if (UserSettings().IniFileFactory())
        UserSettings().Save();
}

// ------------------------------------------------------------ state

TMainCommandState TMainControllerLogic::CommandState() const
{
    // The fields unrelated to the selection are filled first, so the early return below still
    // reports focus, fold, full screen and title mode, with Selection left as None.
    TMainCommandState s;
    s.TreeHasFocus = fView && fView->TreeHasFocus();
    s.Folded = fFolded;
    s.InFullScreen = fInFullScreen;
    s.FloatingToolBarVisible = fFloatingToolBarVisible;
    s.TitleMode = UserSettings().TitleMode;
    const QModelIndex selected = fNavigation.Selected();
    if (!selected.isValid() || !fStore)
        return s;
    if (const TCategoryPtr c = fNavigation.CategoryOf(selected)) {
        s.Selection = c->IsVirtual() ? TNavigationSelection::VirtualCategory : TNavigationSelection::Category;
        s.CategoryReadOnly = c->IsReadOnly();
        s.CategoryPublic = c->IsPublic();
        s.CategoryHasRemoteID = c->HasRemoteID();
        // The shared root is recognised by pointer equality with the store's public categories.
        s.CategoryIsSharedRoot = c == fStore->PublicCategories();
    } else if (fNavigation.TagOf(selected)) {
        s.Selection = TNavigationSelection::Tag;
    } else if (fNavigation.NameOf(selected) == QLatin1String("tviTrash")) {
        s.Selection = TNavigationSelection::Trash;
        s.TrashEmpty = fStore->Trash().GetNotes().IsEmpty();
    } else {
        // Any other item, such as recent notes, counts as a plain list source.
        s.Selection = TNavigationSelection::ListSource;
    }
    return s;
}

void TMainControllerLogic::SetFolded(bool folded)
{
    // Neither signal is emitted when nothing changes.
    if (fFolded == folded)
        return;
    fFolded = folded;
    Q_EMIT foldChanged(folded);
    Q_EMIT commandStateChanged();
}

std::shared_ptr<INoteListSource> TMainControllerLogic::NavigationSource() const
{
    return fNavigation.NoteListSourceOf(fNavigation.Selected());
}

void TMainControllerLogic::navigationSelectionChanged()
{
    const QModelIndex selected = fNavigation.Selected();
    const QString path = fNavigation.NavigationPath(selected);
    // An empty path leaves the remembered category untouched.
    if (!path.isEmpty())
        SystemSettings().LastCategory = path;
    if (fView)
        fView->ClearSearchText();
    fBoundSource = NavigationSource();
    if (fNoteList) {
        // Search mode ends, so the new item shows its own notes rather than the old results.
        fNoteList->SetSearchMode(false);
        fNoteList->InitializeNoteListSource(fBoundSource);
    }
    // The editor only ever shows a note of the list beside it: a note of
    // another item (the trash picked, a category just made, an empty tag or
    // filter) left there would look like one of its own, and stay editable.
    // The editor first: letting the note go saves it, and that save shows
    // its status once more.
    if (fView && fBoundSource) {
        const TNotePtr shown = fView->EditingNote();
        if (!shown || !fBoundSource->GetNotes().Contains(shown)) {
            if (shown)
                fView->EditNote(nullptr);
            fView->ClearNoteStatus();
        }
    }
    Q_EMIT commandStateChanged();
}

// ------------------------------------------------------------ commands

bool TMainControllerLogic::Execute(TMainCommand command)
{
    // Returns false without acting when IsEnabled refuses the command; commands this switch does
    // not list also return false.
    if (!IsEnabled(command))
        return false;
    switch (command) {
    case TMainCommand::NewCategory:
        NewCategory();
        return true;
    case TMainCommand::RenameCategory:
        if (fView)
            fView->EditCategoryInPlace(fNavigation.Selected());
        return true;
    case TMainCommand::DeleteCategory:
        DeleteCategoryCommand();
        return true;
    case TMainCommand::CopyCategoryUrl:
        if (const TCategoryPtr c = SelectedCategory(); c && fView && fStore)
            fView->SetClipboardText(fStore->GetPublicUrl(c));
        return true;
    case TMainCommand::OpenCategoryPublicUrl:
        if (const TCategoryPtr c = SelectedCategory(); c && fView && fStore) {
            const QString url = fStore->GetPublicUrl(c);
            if (!url.isEmpty())
                fView->OpenUrl(url);
        }
        return true;
    case TMainCommand::NewNote:
        if (fView)
            fView->ShowHintFirstNewNote();
        NewNote();
        return true;
    case TMainCommand::EmptyTrash:
        EmptyTrash();
        return true;
    case TMainCommand::RestoreAll:
        RestoreAll();
        return true;
    case TMainCommand::DeleteTag:
        DeleteTag();
        return true;
    case TMainCommand::FoldLeftLayout:
        SetFolded(!fFolded);
        return true;
    case TMainCommand::Sync:
        if (fSession)
            fSession->Sync();
        return true;
    default:
        return false;
    }
}

TNotePtr TMainControllerLogic::NewNote()
{
    if (!fStore)
        return nullptr;
    // The selected category is used only if it accepts new notes; otherwise the default private
    // category is used.
    TCategoryPtr category = SelectedCategory();
    if (!category || !category->Access().CanNewNote())
        category = fStore->GetDefaultPrivateCategory();
    if (!category)
        throw EInvalidOperation(QStringLiteral("category should not be nil"));
    // Returns null without creating anything when even the default category refuses a new note.
    if (!category->Access().CanNewNote())
        return nullptr;
    const TNotePtr note = fStore->_CreateNote();
    note->SetName(QStringLiteral("无标题"));
    category->Access().AddNote(note);
    // Saved at once. The list then drops its selection and focuses the new row, and the editor
    // opens the note with the focus in it.
    fStore->SaveChanges();
    if (fNoteList) {
        fNoteList->ClearSelection();
        fNoteList->FocusNote(note);
    }
    if (fView) {
        fView->ShowNoteStatus(NoteStatusTexts(*note));
        fView->EditNote(note);
        fView->FocusEditor();
    }
    return note;
}

TCategoryPtr TMainControllerLogic::NewCategory()
{
    if (!fStore)
        return nullptr;
    TCategoryPtr parent = SelectedCategory();
    if (!parent)
        parent = fStore->PrivateCategories();
    // Climbs the ancestors until one accepts a subcategory, falling back to the private root if
    // none does.
    while (parent && !parent->Access().CanNewCategory())
        parent = parent->GetParent();
    if (!parent)
        parent = fStore->PrivateCategories();
    const TCategoryPtr category = fStore->_CreateCategory();
    category->SetName(QStringLiteral("分类"));
    parent->Access().AddCategory(category);
    fStore->SaveChanges();
    {
        // The name is still to be typed: no automatic sync of "分类".
        TBoolHold hold(UserSettings().AutoSync, false);
        // The hold covers only this call and is restored even if EditCategory throws.
        EditCategory(category);
    }
    Q_EMIT commandStateChanged();
    return category;
}

void TMainControllerLogic::EditCategory(const TCategoryPtr& category)
{
    const QModelIndex i = fNavigation.IndexOfCategory(category.get());
    // A category the navigation model does not list is neither selected nor edited.
    if (!i.isValid())
        return;
    fNavigation.Select(i);
    if (fView)
        fView->EditCategoryInPlace(i);
}

bool TMainControllerLogic::TryAskUserConfirm(const QString& title, const QString& message, bool& confirm)
{
    // A false flag means the user asked not to be asked again, so the action proceeds even without
    // a view.
    if (!confirm)
        return true;
    // With no view there is no way to ask, so the action is cancelled.
    if (!fView)
        return false;
    bool dontAskAgain = false;
    if (!fView->Confirm(title, message, dontAskAgain))
        return false;
    // Writes through the reference into the setting itself. Ticking "don't ask again" sets
    // ConfirmOnDeletingCategory false and saves it.
    confirm = !dontAskAgain;
    if (dontAskAgain)
        saveUserSettings();
    return true;
}

bool TMainControllerLogic::DeleteCategoryCommand()
{
    // Shift held skips the question, as it does for notes.
    const bool ask = !(fView && fView->ShiftDown());
    if (ask && !TryAskUserConfirm(QStringLiteral("删除分类"),
                                  QStringLiteral("您确认要彻底删除该分类吗？\r\n\r\n注意：该操作无法撤销。"),
                                  UserSettings().ConfirmOnDeletingCategory))
        return false;
    DeleteSelectedCategory();
    return true;
}

void TMainControllerLogic::DeleteSelectedCategory()
{
    const TCategoryPtr category = SelectedCategory();
    // Virtual and read-only categories are never deleted, whichever path reaches here.
    if (!fStore || !category || category->IsVirtual() || category->IsReadOnly())
        return;
    // The next item is found before the removal and held as a persistent index, so it stays valid
    // after the rows go.
    const QModelIndex next = fNavigation.ItemToSelectAfterRemoval(fNavigation.Selected());
    const QPersistentModelIndex keep(next);
    category->Access().Delete();
    fStore->SaveChanges();
    if (keep.isValid())
        fNavigation.Select(keep);
    CheckAutoSync();
    Q_EMIT commandStateChanged();
}

void TMainControllerLogic::EmptyTrash()
{
    if (!fNoteList)
        return;
    // Acts on every row the note list currently shows.
    fNoteList->SelectAll();
    fNoteList->DeleteSelectedNotes();
    CheckAutoSync();
    Q_EMIT commandStateChanged();
}

void TMainControllerLogic::RestoreAll()
{
    if (!fStore)
        return;
    if (fNoteList)
        fNoteList->BeginUpdate();
    // The update bracket is closed on any exception before it is rethrown, so the list never stays
    // suspended.
    try {
        fStore->RestoreAllNotes();
        fStore->SaveChanges();
    } catch (...) {
        if (fNoteList)
            fNoteList->EndUpdate();
        throw;
    }
    if (fNoteList)
        fNoteList->EndUpdate();
    CheckAutoSync();
    Q_EMIT commandStateChanged();
}

void TMainControllerLogic::DeleteTag()
{
    const QModelIndex selected = fNavigation.Selected();
    if (!selected.isValid() || !fStore)
        return;
    // The tag name is the item's display data.
    const QString tag = fNavigation.data(selected).toString();
    if (fNoteList) {
        fNoteList->SelectAll();
        fNoteList->DeleteTag(tag);
    }
    // The notes lost the tag in memory: written now, not at some later save.
    fStore->SaveChanges();
    CheckAutoSync();
}

// ------------------------------------------------------------ dragging

bool TMainControllerLogic::CanDropCategory(const TCategoryPtr& category, const QModelIndex& target) const
{
    if (!category || !fStore)
        return false;
    // On a category, the move rule decides. On the trash, anything that is not read-only is
    // accepted. Every other target is refused.
    if (const TCategoryPtr to = fNavigation.CategoryOf(target))
        return category->Access().CanMoveTo(to);
    if (fNavigation.NameOf(target) == QLatin1String("tviTrash"))
        return !category->IsReadOnly();
    return false;
}

bool TMainControllerLogic::CanDropNotes(const std::vector<TNotePtr>& notes, const QModelIndex& target) const
{
    if (notes.empty() || !fStore)
        return false;
    if (const TCategoryPtr to = fNavigation.CategoryOf(target))
        return !to->IsVirtual();
    if (fNavigation.NameOf(target) == QLatin1String("tviTrash")) {
        for (const TNotePtr& n : notes) {
            // A single note that is already deleted refuses the whole drop.
            if (n->GetIsDeleted())
                return false;
        }
        return true;
    }
    return false;
}

void TMainControllerLogic::DropCategory(const TCategoryPtr& category, const QModelIndex& target)
{
    if (!CanDropCategory(category, target))
        return;
    if (const TCategoryPtr to = fNavigation.CategoryOf(target)) {
        category->Access().MoveTo(to);
        category->Modified();
        fStore->SaveChanges();
        CheckAutoSync();
        return;
    }
    // Onto the trash: the category is deleted as from its menu.
    fNavigation.Select(fNavigation.IndexOfCategory(category.get()));
    DeleteCategoryCommand();
}

void TMainControllerLogic::DropNotes(const std::vector<TNotePtr>& notes, const QModelIndex& target)
{
    if (!CanDropNotes(notes, target))
        return;
    if (const TCategoryPtr to = fNavigation.CategoryOf(target)) {
        for (const TNotePtr& note : notes) {
            // Notes that cannot move are skipped silently, and the rest are moved and marked
            // modified.
            if (!note->Access().CanMoveTo(to))
                continue;
            note->Access().MoveTo(to);
            note->Modified();
        }
        fStore->SaveChanges();
        CheckAutoSync();
        return;
    }
    // On the trash, it deletes the note list's selected notes.
    if (fNoteList)
        fNoteList->DeleteSelectedNotes();
}

// ------------------------------------------------------------ list and ticks

void TMainControllerLogic::SelectedNotesChanged()
{
    const std::vector<TNotePtr> selected = fNoteList ? fNoteList->SelectedNotes() : std::vector<TNotePtr>{};
    if (!selected.empty()) {
        // The first selected note goes to the editor, and its ID is remembered as LastNote.
        const TNotePtr& note = selected.front();
        SystemSettings().LastNote = QString::number(note->GetID());
        if (fView) {
            fView->ShowNoteStatus(NoteStatusTexts(*note));
            fView->EditNote(note);
            const QString search = fView->SearchText().trimmed();
            // The current search text is highlighted in the note just shown.
            if (!search.isEmpty())
                fView->HighlightSearchText(search);
        }
    } else if (fView) {
        fView->ClearNoteStatus();
    }
    Q_EMIT commandStateChanged();
}

void TMainControllerLogic::LeaveSearch()
{
    if (!fNoteList)
        return;
    fNoteList->SetSearchMode(false);
    fNoteList->InitializeNoteListSource(NavigationSource());
    // The rows come back unselected while the editor still shows the note
    // picked among the results: its row is marked, or the list's commands
    // would act on nothing while that note is in front of the user.
    if (fView && fView->EditingNote())
        fNoteList->MarkShownNote(fView->EditingNote());
    Q_EMIT commandStateChanged();
}

void TMainControllerLogic::FirstStartTick()
{
    if (!fStore)
        return;
    // The first-note button hint, once per account, and only for an account
    // that is new: the list may be short (nothing picked yet, an empty
    // category) in an account full of notes.
    if (UserSettings().FirstNewNoteButtonHint < 2) {
        // Set to 2 before the check, so the hint is considered once even if the list is too long
        // to show it.
        UserSettings().FirstNewNoteButtonHint = 2;
        saveUserSettings();
        if (fView && fNoteList && fNoteList->RowCount() <= 3 && fStore->RecentNotes().GetNotes().Count() < 3)
            fView->ShowHintFirstNewNoteButton();
    }
    // With nothing selected, the recent-notes item is picked.
    if (!fNavigation.Selected().isValid())
        fNavigation.Select(fNavigation.IndexOfName(QStringLiteral("tviRecentNotes")));
    // While a sync runs the rows may be the first part of a download: a pick
    // now would land on whichever note came first and stay there, somewhere
    // in the middle once the rest has arrived. The pick waits for the end.
    const bool syncing = fSyncAgent && fSyncAgent->SyncStatus() == Synchronizing;
    // Acts only when neither the editor nor the list holds a note, so a pick the user already made
    // is never replaced.
    if (fNoteList && fView && !syncing && !fView->EditingNote() && fNoteList->SelectedNotes().empty()) {
        const QString last = SystemSettings().LastNote;
        // A note whose page did not finish loading last time is never opened
        // by itself: it could keep the editor busy at every start.
        const auto openable = [](const TNotePtr& note) { return !SystemSettings().IsUnfinishedNote(note->GetID()); };
        TNotePtr found;
        for (const TNotePtr& note : fNoteList->RowNotes()) {
            // With nothing remembered, the first row is taken. For rows A and B with A unfinished,
            // A is taken, reset below, and B is opened.
            if (!found && last.isEmpty()) {
                found = note;
                break;
            }
            if (QString::number(note->GetID()) == last) {
                found = note;
                break;
            }
        }
        if (found && !openable(found))
            found.reset();
        // A remembered note that is not listed opens the first one.
        if (!found) {
            for (const TNotePtr& note : fNoteList->RowNotes()) {
                if (openable(note)) {
                    found = note;
                    break;
                }
            }
        }
        if (found) {
            fView->ShowNoteStatus(NoteStatusTexts(*found));
            fView->EditNote(found);
            fNoteList->SelectNote(found);
        }
    }
    // The timer stops only once a note is selected and more than two rows are listed; otherwise it
    // keeps ticking while rows arrive. The status timer is started at most once.
    if (fNoteList && !fNoteList->SelectedNotes().empty()) {
        if (fNoteList->RowCount() > 2)
            fTimers.FirstStart.stop();
        if (!fTimers.Status.isActive())
            fTimers.Status.start();
    }
    if (!fBookmarksShown && fView) {
        // Made once: later ticks would pile buttons on top of each other.
        fBookmarksShown = true;
        // The flag is already set, so if no ini file can be created the bookmarks are not tried
        // again.
        if (auto ini = fStore->_CreateCurrentUserSettingsIniFile()) {
            GetBookMarkMgr().InitLoad(*ini);
            fView->ShowBookmarks(BookmarkButtons(GetBookMarkMgr(), *fStore));
        }
    }
}

void TMainControllerLogic::StatusTick()
{
    // With no current user, the window is hidden and nothing else runs.
    if (!CurrentUser()) {
        if (fView && fView->IsMainWindowVisible())
            fView->HideMainWindow();
        return;
    }
    if (!fSyncAgent)
        return;
    if (fView)
        fView->SetSyncStatusLine(SyncStatusLineText(*fSyncAgent));
    // After a finished sync with fewer than three recent notes, each hint below 2 is reset to 1.
    if (fSyncAgent->SyncStatus() == syncFinished && fStore && fStore->RecentNotes().GetNotes().Count() < 3) {
        bool changed = false;
        for (int* hint : {&UserSettings().FirstNewNoteButtonHint, &UserSettings().FirstNewNoteHint}) {
            if (*hint < 2) {
                *hint = 1;
                changed = true;
            }
        }
        if (changed) {
            saveUserSettings();
            // True exactly when the button hint was below 2 before the loop. The hint is then
            // marked as shown and saved before it appears.
            if (UserSettings().FirstNewNoteButtonHint < 2 && fView) {
                UserSettings().FirstNewNoteButtonHint = 2;
                saveUserSettings();
                if (!fNoteList || fNoteList->RowCount() <= 3)
                    fView->ShowHintFirstNewNoteButton();
            }
        }
    }
}

} // namespace qx
