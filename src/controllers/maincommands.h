#pragma once

// The commands of the main window: their names, captions and the rules
// that enable them, and the keys that run them. Pure functions of a small
// state record, so the window's widgets only carry them out.

#include <QString>
#include <Qt>

#include <optional>
#include <vector>

namespace qx {

enum class TMainCommand {
    // navigation
    NewCategory,
    RenameCategory,
    DeleteCategory,
    CopyCategoryUrl,
    OpenCategoryPublicUrl,
    NewNote,
    EmptyTrash,
    RestoreAll,
    SearchNotes,
    DeleteTag,
    ExportCategory,
    // main window
    FoldLeftLayout,
    Print,
    SetTitleMode,
    Print2,
    FullScreen,
    ExitFullScreen,
    // global
    OpenQxNote,
    Exit,
    Settings,
    ShowFloatingToolBar,
    About,
    CaptureScreen,
    ChangeUser,
    CheckUpdates,
    OpenLogFile,
    ChangePassword,
    Lock,
    Unlock,
    Feedback,
    ShowDravoFeatures,
    Sync,
    OpenHomepage,
    ModifyUserInfo,
    // the note list's delete, reached through the Delete key
    DeleteNotes,
};

struct TMainCommandInfo {
    TMainCommand Command;
    QString Name;    // "actNewNote"
    QString Caption; // as stored; some follow the state (CommandCaption)
};

// Every command of the main window in the order of its action lists.
const std::vector<TMainCommandInfo>& MainCommands();
const TMainCommandInfo& CommandInfo(TMainCommand command);

// What the selected navigation item is.
enum class TNavigationSelection { None, ListSource, Trash, Tag, VirtualCategory, Category };

// What the enabling rules and the state-dependent captions look at.
struct TMainCommandState {
    TNavigationSelection Selection = TNavigationSelection::None;
    bool TreeHasFocus = false;
    // Of the selected category.
    bool CategoryReadOnly = false;
    bool CategoryPublic = false;
    bool CategoryHasRemoteID = false;
    bool CategoryIsSharedRoot = false;
    bool TrashEmpty = true;
    bool Folded = false;
    bool InFullScreen = false;
    bool FloatingToolBarVisible = false;
    int TitleMode = 0;
};

bool IsCommandEnabled(TMainCommand command, const TMainCommandState& state);
QString CommandCaption(TMainCommand command, const TMainCommandState& state);

// Where a key press happens.
struct TShortcutContext {
    bool InFullScreen = false;
    // The main window is the application's active window.
    bool MainWindowActive = true;
    // The editor panel or its page has the focus.
    bool EditorHasFocus = false;
    bool TreeHasFocus = false;
    bool NoteListHasFocus = false;
};

struct TShortcutResult {
    TMainCommand Command;
    // The key goes no further (Ctrl+Shift+F1 locks and still passes on).
    bool Handled = true;
};

// The command a key press of the application runs, if any: F11, F9, Esc in
// full screen, Ctrl+S, Ctrl+N and Ctrl+Shift+F1 from anywhere; F2, F3, Esc
// and Delete only in the active main window when the editor does not have
// the focus.
std::optional<TShortcutResult> ShortcutCommand(int key, Qt::KeyboardModifiers modifiers, const TShortcutContext& context);

} // namespace qx
