#pragma once

// The main window's controller logic without widgets: the navigation tree
// and its selection, the commands that change notes and categories, the
// enabling state of every command, what the window shows of the sync, and
// the first-start and status ticks. The window side (actions, menus, tray,
// dialogs) fills in the two small interfaces below and carries out what
// this decides.

#include "controllers/bookmarks.h"
#include "controllers/maincommands.h"
#include "controllers/maintimers.h"
#include "controllers/navigationmodel.h"
#include "controllers/syncstatus.h"
#include "model/models.h"

#include <QObject>

#include <functional>
#include <memory>
#include <vector>

namespace qx {

class TNoteStore;
class TBaseUserSession;
class TSyncAgentBase;

// What the main controller needs of the note list.
class IMainNoteList {
public:
    virtual ~IMainNoteList() = default;
    // At every sign-in (null: signed out).
    virtual void Initialize(TNoteStore*) {}
    virtual void InitializeNoteListSource(const std::shared_ptr<INoteListSource>& source) = 0;
    virtual void SetSearchMode(bool) {}
    // Around a batch of store changes (a sync merge).
    virtual void BeginUpdate() {}
    virtual void EndUpdate() {}
    virtual void SelectAll() {}
    virtual void ClearSelection() {}
    // With the list's own questions.
    virtual void DeleteSelectedNotes() {}
    // Takes the tag off the listed notes without saving.
    virtual void DeleteTag(const QString&) {}
    virtual void FocusNote(const TNotePtr&) {}
    virtual std::vector<TNotePtr> SelectedNotes() const { return {}; }
    // The notes of the note rows, top to bottom, and how many rows there
    // are (group headers included).
    virtual std::vector<TNotePtr> RowNotes() const { return {}; }
    virtual int RowCount() const { return 0; }
    // Makes the note's row the selected one.
    virtual void SelectNote(const TNotePtr&) {}
    // Selects the row of the note the editor already shows and brings it into
    // sight, without showing the note again.
    virtual void MarkShownNote(const TNotePtr&) {}
    // Rebuilds the rows (after a sync), the selected notes still selected.
    virtual void RefreshUI() {}
    // Search results: a live list the search engine keeps filling; the list
    // must outlive the binding.
    virtual void ShowSearchResults(TEntityList<TNote>*) {}
};

// What the main controller needs of the windows.
class IMainView {
public:
    virtual ~IMainView() = default;
    virtual bool TreeHasFocus() const { return false; }
    virtual bool ShiftDown() const { return false; }
    // A confirmation with the "不再提醒" tick box: true for OK; the box's
    // state comes back in dontAskAgain.
    virtual bool Confirm(const QString& title, const QString& message, bool& dontAskAgain) = 0;
    virtual void EditCategoryInPlace(const QModelIndex&) {}
    virtual void ShowNoteStatus(const TNoteStatusTexts&) {}
    virtual void ClearNoteStatus() {}
    // The editor panel (null shows nothing).
    virtual void EditNote(const TNotePtr&) {}
    virtual TNotePtr EditingNote() const { return nullptr; }
    virtual void FocusEditor() {}
    virtual void SetClipboardText(const QString&) {}
    virtual void OpenUrl(const QString&) {}
    virtual void ShowSyncStatus(const TSyncStatusView&) {}
    virtual void SetSyncStatusLine(const QString&) {}
    virtual void ClearSearchText() {}
    virtual QString SearchText() const { return {}; }
    virtual bool IsMainWindowVisible() const { return true; }
    virtual void HideMainWindow() {}
    virtual void ShowHintFirstNewNoteButton() {}
    virtual void ShowHintFirstNewNote() {}
    virtual void ShowBookmarks(const std::vector<TBookmarkButton>&) {}
    virtual void HighlightSearchText(const QString&) {}
};

class TMainControllerLogic : public QObject {
    Q_OBJECT
public:
    explicit TMainControllerLogic(QObject* parent = nullptr);
    ~TMainControllerLogic() override;

    void SetView(IMainView* view) { fView = view; }
    void SetNoteList(IMainNoteList* list) { fNoteList = list; }
    void SetSession(TBaseUserSession* session) { fSession = session; }
    IMainNoteList* NoteList() const { return fNoteList; }

    TNavigationModel& Navigation() { return fNavigation; }
    TMainTimers& Timers() { return fTimers; }
    TNoteStore* NoteStore() const { return fStore; }

    // A new account's stores are open (null: signed out): fills the tree,
    // restores the saved navigation path and starts the first-start ticks.
    void InitializeData(TNoteStore* store);
    // Follows the agent's status (null detaches).
    void InitializeSyncManager(TSyncAgentBase* agent);
    TSyncAgentBase* SyncAgent() const { return fSyncAgent; }

    // --- state ---
    TCategoryPtr SelectedCategory() const { return fNavigation.SelectedCategory(); }
    TMainCommandState CommandState() const;
    bool IsEnabled(TMainCommand command) const { return IsCommandEnabled(command, CommandState()); }
    bool Folded() const { return fFolded; }
    void SetFolded(bool folded);
    bool InFullScreen() const { return fInFullScreen; }
    void SetInFullScreen(bool value)
    {
        if (value == fInFullScreen)
            return;
        fInFullScreen = value;
        Q_EMIT fullScreenChanged(value);
    }
    void SetFloatingToolBarVisible(bool value) { fFloatingToolBarVisible = value; }

    // --- commands (each checks its enabling rule) ---
    // Runs the commands this layer carries out; false for the others (the
    // window's dialogs and windows) and for a disabled command.
    bool Execute(TMainCommand command);
    // "无标题" in the selected category, or the default private one when it
    // takes no notes; saved, focused in the list and opened in the editor.
    TNotePtr NewNote();
    // "分类" below the selected category (or the nearest ancestor that takes
    // sub-categories, or the private root); saved and put into in-place
    // editing with automatic sync held off.
    TCategoryPtr NewCategory();
    void EditCategory(const TCategoryPtr& category);
    // Deletes the selected category after the confirmation (unless the user
    // switched it off); the selection moves to a neighbour.
    bool DeleteCategoryCommand();
    void DeleteSelectedCategory();
    void EmptyTrash();
    void RestoreAll();
    // Takes the selected tag off its notes and saves.
    void DeleteTag();
    // confirm: a setting that asks; the tick box switches it off for good.
    bool TryAskUserConfirm(const QString& title, const QString& message, bool& confirm);

    // --- dragging onto the tree ---
    bool CanDropCategory(const TCategoryPtr& category, const QModelIndex& target) const;
    bool CanDropNotes(const std::vector<TNotePtr>& notes, const QModelIndex& target) const;
    void DropCategory(const TCategoryPtr& category, const QModelIndex& target);
    // Moves the notes into the target category, or deletes them through the
    // note list when the target is the trash.
    void DropNotes(const std::vector<TNotePtr>& notes, const QModelIndex& target);

    // --- the note list tells ---
    void SelectedNotesChanged();
    // The search box emptied: the list shows what the tree shows again.
    void LeaveSearch();

    // --- ticks (the timers call them; tests call them directly) ---
    void FirstStartTick();
    void StatusTick();

    // Tells the session that something changed (it syncs when it syncs on changes).
    void CheckAutoSync();

    // The note list source the selected item stands for.
    std::shared_ptr<INoteListSource> NavigationSource() const;

Q_SIGNALS:
    // The session should sync when it syncs on changes.
    void autoSyncWanted();
    void commandStateChanged();
    void foldChanged(bool folded);
    // The main window entered or left full screen.
    void fullScreenChanged(bool on);

private:
    void navigationSelectionChanged();
    void syncStatusChanged();
    void saveUserSettings();

    TNavigationModel fNavigation;
    TMainTimers fTimers;
    TNoteStore* fStore = nullptr;
    TBaseUserSession* fSession = nullptr;
    IMainView* fView = nullptr;
    IMainNoteList* fNoteList = nullptr;
    TSyncAgentBase* fSyncAgent = nullptr;
    EventHandlerId fSyncStatusId = 0;
    EventHandlerId fBeginUpdateId = 0;
    EventHandlerId fEndUpdateId = 0;
    EventHandlerId fObjectModifiedId = 0;
    std::shared_ptr<INoteListSource> fBoundSource;
    bool fFolded = false;
    bool fInFullScreen = false;
    bool fFloatingToolBarVisible = false;
    bool fBookmarksShown = false;
};

} // namespace qx
