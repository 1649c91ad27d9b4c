#pragma once

// The note list of the main window: binds the list to the navigation tree's
// choice or to search results, rebuilds its rows from the note list
// manager's groups while keeping the selection, and owns the note commands of
// the list's menus and of the grouping/sorting menu.
//
// What belongs to other windows (the editor panel, balloons, note windows,
// the not-found panel) is asked for through signals the shell connects; a
// command nobody is connected to is disabled. Questions that need an answer
// (confirmation, the shown note, export folder) go through Hooks.

#include "controllers/notelistmanager.h"

#include <QMetaMethod>
#include <QObject>

#include <functional>
#include <optional>
#include <memory>
#include <vector>

class QAction;
class QActionGroup;
class QMenu;

namespace qx {

class TNoteStore;
class TCategory;
class TvgVirtualListBox;
class TNoteListDelegate;

// The mime type of notes dragged out of the list: their identifiers, comma separated.
extern const QString kNoteListMimeType;
QByteArray EncodeNoteIDs(const std::vector<TNotePtr>& notes);
std::vector<qint64> DecodeNoteIDs(const QByteArray& data);

class TdmNoteListController : public QObject {
    Q_OBJECT
public:
    enum TNoteDataSourceMode { ndsmNoteListSource, ndsmNoteList };

    // The questions the list must have answered by other windows.
    struct Hooks {
        // The tree shows the trash (deleting is then for good). Default: the
        // bound source is the store's trash.
        std::function<bool()> IsTrashShown;
        // The editor panel shows a note.
        std::function<bool()> EditorShowsNote;
        // The note the editor panel shows (none: nullptr); the keyboard goes
        // on from its row when another list is shown.
        std::function<TNotePtr()> ShownNote;
        // Asks a yes/no question with a "不再提醒" tick bound to confirmSetting;
        // false when refused.
        std::function<bool(const QString& title, const QString& message, bool& confirmSetting)> TryAskUserConfirm;
        // Whether Shift is held (deleting then asks nothing).
        std::function<bool()> ShiftDown;
        // The folder to export into, empty when cancelled. Default: a save
        // dialog proposing the note's name for one note (only its folder is
        // used), the folder picker "选择笔记导出位置" from the desktop for several.
        std::function<QString(const std::vector<TNotePtr>&)> PickExportFolder;
        // The HTML of a note locked with its own password, for the export;
        // nothing when the user declines. Default: its password is asked for.
        std::function<std::optional<QString>(const TNotePtr&)> ReadLockedNote;
        // The search box's trimmed text, highlighted in titles.
        std::function<QString()> SearchText;
    };

    explicit TdmNoteListController(QObject* parent = nullptr, std::unique_ptr<TNoteListManager> manager = nullptr);
    ~TdmNoteListController() override;

    Hooks& GetHooks() { return fHooks; }

    TvgVirtualListBox* NoteListControl() const { return fNoteListControl; }
    // Subscribes the list's events; the list must outlive the controller or be unset first.
    void SetNoteListControl(TvgVirtualListBox* list);

    // At every sign-in: unbinds the list and follows the store's changes.
    void Initialize(TNoteStore* store);
    TNoteStore* NoteStore() const { return fStore; }
    void InitializeNoteListSource(const INoteListSourcePtr& source);
    // Search results; the list must outlive its binding.
    void InitializeNoteList(TEntityList<TNote>* notes);
    TNoteListManager& NoteListManager();

    TNoteDataSourceMode NoteDataSourceMode() const { return fNoteDataSourceMode; }
    void SetNoteDataSourceMode(TNoteDataSourceMode mode) { fNoteDataSourceMode = mode; }
    bool SearchMode() const { return fSearchMode; }
    void SetSearchMode(bool value) { fSearchMode = value; }

    // The notes of the selected rows, in the order they were selected.
    std::vector<TNotePtr> SelectedNotes() const;
    TNotePtr SelectedNote() const;

    void DoRefreshUI();
    void DoUpdateUI(bool updateAll);
    // Makes the note's row the only selection and scrolls it into sight
    // without reporting a change (the note is already shown).
    void MarkNote(const TNotePtr& note);
    void DeleteSelectedNotes();
    void DeleteTag(const QString& tag);
    void DeleteNoteList(const std::vector<TNotePtr>& notes);
    void RestoreNoteList(const std::vector<TNotePtr>& notes);
    // Search results lose the notes that went to the trash or left the
    // store behind the list's back (a sync's merge); called inside the
    // list's batch, before it ends.
    void DropGoneSearchResults();
    // The trash's "还原": the selected notes go back, the row taking their
    // place is selected and shown.
    void RestoreSelectedNotes();
    // Moves notes to a category (notes dropped on the tree); notes that cannot
    // go there stay. Answers how many moved.
    int MoveNotesToCategory(const std::vector<TNotePtr>& notes, const std::shared_ptr<TCategory>& category);
    void FocusNote(const TNotePtr& note);
    void SaveChanges();
    void DoStarClick(const TNotePtr& note);
    // Exports the notes as HTML files into a folder chosen by the user.
    void ExportSelectedNotes(const std::vector<TNotePtr>& notes);
    // Enabled states and captions from the selection.
    void UpdateActions();

    // The main controller's new-note command, shown in the list's menu.
    void SetNewNoteAction(QAction* action);
    QMenu* NoteListMenu() const { return fNoteListMenu; }
    QMenu* TrashNotesMenu() const { return fTrashMenu; }
    QMenu* SortNotesMenu() const { return fSortMenu; }

    QAction* actEncryptOrDecryptNote;
    QAction* actDeleteNotes;
    QAction* actCopyNoteUrl;
    QAction* actOpenNotePublicUrl;
    QAction* actRestore;
    QAction* actRestoreAllNotes;
    QAction* actExportSelectedNotes;
    QAction* actOpenInNewWindow;
    QAction* actEmptyTrash;
    QAction* actDeleteNotes2;
    QAction* actSortByNameAsc;
    QAction* actSortByNameDesc;
    QAction* actSortByUpdatedTimeAsc;
    QAction* actSortByUpdatedTimeDesc;
    QAction* actSortByCreatedTime;
    QAction* actSortByCreatedTimeDesc;
    QAction* actGroupByNone;
    QAction* actGroupByCategory;
    QAction* actGroupByDate;
    QAction* actDisplayNormal;
    QAction* actDisplaySummary;

Q_SIGNALS:
    // The selection of the list changed (the main controller shows the note).
    void SelectedNoteChanged();
    // Opens a note (or none) in the editor panel.
    void noteOpenInEditorRequested(const TNotePtr& note);
    // Focuses the main window and gives the list the keyboard; while
    // unconnected the list takes the keyboard by itself.
    void listFocusRequested();
    void balloonRequested(const QString& title, const QString& text);
    void autoSyncCheckRequested();
    void firstNewNoteHintHideRequested();
    // "在新窗口打开" (also double click and Enter); disabled while unconnected.
    void openInNewWindowRequested(const TNotePtr& note);
    // The editor panel's encrypt-or-decrypt command; disabled while unconnected.
    void encryptOrDecryptRequested();
    // Shows or hides the main window's not-found panel over the list.
    void notFoundShowRequested(bool show);
    // The note's share address; while unconnected it goes to the desktop's
    // opener, and the copied one to the clipboard.
    void urlOpenRequested(const QString& url);
    void textCopyRequested(const QString& text);
    // Replaces the whole export (asking where, and writing the files); while
    // unconnected the list exports by itself.
    void exportRequested(const std::vector<TNotePtr>& notes);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Selects and opens the note row now at the index (or the last note row
    // before it), none when no note row is left.
    void ShowRowInPlaceOf(int row);
    void CreateActions();
    void CreateMenus();
    void MarkChosenActions();
    void HandleSortNoteList(QAction* action);
    void HandleGroupNoteList(QAction* action);
    void RebuildRows(bool restoreSelection);
    void ShowContextMenu(const QPoint& pos);
    bool IsTrashShown() const;
    bool ShiftDown() const;
    void CheckAutoSync();
    void OnListChanged();
    // Someone carries out what the signal asks for.
    template <typename Signal> bool IsAnswered(Signal signal) const
    {
        return isSignalConnected(QMetaMethod::fromSignal(signal));
    }

    Hooks fHooks;
    std::unique_ptr<TNoteListManager> fNoteListManager;
    TvgVirtualListBox* fNoteListControl = nullptr;
    TNoteListDelegate* fDelegate = nullptr;
    TNoteStore* fStore = nullptr;
    std::uint64_t fObjectModifiedHandler = 0;
    TNoteDataSourceMode fNoteDataSourceMode = ndsmNoteListSource;
    bool fSearchMode = false;
    bool fOpenInNewWindowKeyDown = false;
    bool fRebuildPending = false;
    QMenu* fNoteListMenu = nullptr;
    QMenu* fTrashMenu = nullptr;
    QMenu* fSortMenu = nullptr;
    QAction* fNewNoteAction = nullptr;
    QActionGroup* fSortGroup = nullptr;
    QActionGroup* fGroupGroup = nullptr;
    QActionGroup* fDisplayGroup = nullptr;
    // Exports whose attachments still download; kept until they are written.
    std::vector<std::unique_ptr<class TNoteExportManager>> fExports;
};

} // namespace qx
