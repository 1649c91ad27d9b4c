/*
 * Maps each main-window command to its action name and stored caption, decides from a
 * TMainCommandState whether the command is enabled and which caption it shows now, and turns a key
 * press with its TShortcutContext into the command that key runs. MainCommands builds the table
 * once. CommandInfo searches it, and CommandCaption falls back to it for captions that do not
 * follow the state. These functions read only their arguments and that table, so the caller
 * gathers the state and carries out the result.
 */
#include "controllers/maincommands.h"

#include <stdexcept>

namespace qx {

const std::vector<TMainCommandInfo>& MainCommands()
{
    using C = TMainCommand;
    // A function-local static, built on the first call and shared by every later one. Each
    // enumerator needs a row, or CommandInfo throws for it.
    static const std::vector<TMainCommandInfo> commands = {
        {C::NewCategory, QStringLiteral("actNewCategory"), QStringLiteral("新建分类")},
        {C::RenameCategory, QStringLiteral("actRenameCategory"), QStringLiteral("重命名")},
        {C::DeleteCategory, QStringLiteral("actDeleteCategory"), QStringLiteral("删除分类")},
        {C::CopyCategoryUrl, QStringLiteral("actCopyCategoryUrl"), QStringLiteral("复制分享地址")},
        {C::OpenCategoryPublicUrl, QStringLiteral("actOpenCategoryPublicUrl"), QStringLiteral("打开分享地址")},
        {C::NewNote, QStringLiteral("actNewNote"), QStringLiteral("新建笔记")},
        {C::EmptyTrash, QStringLiteral("actEmptyTrash"), QStringLiteral("清空回收站")},
        {C::RestoreAll, QStringLiteral("actRestoreAll"), QStringLiteral("还原所有笔记")},
        {C::SearchNotes, QStringLiteral("actSearchNotes"), QStringLiteral("搜索 F3")},
        {C::DeleteTag, QStringLiteral("actDeleteTag"), QStringLiteral("删除标签")},
        {C::ExportCategory, QStringLiteral("actExportCategory"), QStringLiteral("导出分类")},
        {C::FoldLeftLayout, QStringLiteral("actFoldLeftLayout"), QStringLiteral("折叠 F9")},
        {C::Print, QStringLiteral("actPrint"), QStringLiteral("打印笔记")},
        {C::SetTitleMode, QStringLiteral("actSetTitleMode"), QStringLiteral("切换到菜单模式")},
        {C::Print2, QStringLiteral("actPrint2"), QStringLiteral("打印")},
        {C::FullScreen, QStringLiteral("actFullScreen"), QStringLiteral("全屏 F11")},
        {C::ExitFullScreen, QStringLiteral("actExitFullScreen"), QStringLiteral("退出全屏")},
        {C::OpenQxNote, QStringLiteral("actOpenQxNote"), QStringLiteral("显示Quexa")},
        {C::Exit, QStringLiteral("actExit"), QStringLiteral("退出")},
        {C::Settings, QStringLiteral("actSettings"), QStringLiteral("设置")},
        {C::ShowFloatingToolBar, QStringLiteral("actShowFloatingToolBar"), QStringLiteral("显示工具条")},
        {C::About, QStringLiteral("actAbout"), QStringLiteral("关于...")},
        {C::CaptureScreen, QStringLiteral("actCaptureScreen"), QStringLiteral("截图")},
        {C::ChangeUser, QStringLiteral("actChangeUser"), QStringLiteral("注销用户")},
        {C::CheckUpdates, QStringLiteral("actCheckUpdates"), QStringLiteral("检查更新")},
        {C::OpenLogFile, QStringLiteral("actOpenLogFile"), QStringLiteral("查看软件日志")},
        {C::ChangePassword, QStringLiteral("actChangePassword"), QStringLiteral("设置本地密码")},
        {C::Lock, QStringLiteral("actLock"), QStringLiteral("锁定Quexa Shift+Ctrl+F1")},
        {C::Unlock, QStringLiteral("actUnlock"), QStringLiteral("解锁Quexa")},
        {C::Feedback, QStringLiteral("actFeedback"), QStringLiteral("意见反馈")},
        {C::ShowDravoFeatures, QStringLiteral("actShowDravoFeatures"), QStringLiteral("推荐软件")},
        {C::Sync, QStringLiteral("actSync"), QStringLiteral("同步")},
        {C::OpenHomepage, QStringLiteral("actOpenHomepage"), QStringLiteral("Homepage")},
        {C::ModifyUserInfo, QStringLiteral("actModifyUserInfo"), QStringLiteral("修改资料")},
        {C::DeleteNotes, QStringLiteral("actDeleteNotes"), QStringLiteral("删除笔记")},
    };
    return commands;
}

const TMainCommandInfo& CommandInfo(TMainCommand command)
{
    // Linear search over the table. The first matching row wins, so a second row for the same
    // command would never be returned.
    for (const TMainCommandInfo& info : MainCommands()) {
        if (info.Command == command)
            return info;
    }
    // Reached only for a command that has no row in the table.
    throw std::logic_error("unknown main command");
}

namespace {

bool categorySelected(const TMainCommandState& s)
{
    // Virtual categories count here, so the URL commands accept them, while rename and delete
    // below require exactly Category.
    return s.Selection == TNavigationSelection::Category || s.Selection == TNavigationSelection::VirtualCategory;
}

} // namespace

bool IsCommandEnabled(TMainCommand command, const TMainCommandState& s)
{
    switch (command) {
    case TMainCommand::RenameCategory:
    case TMainCommand::DeleteCategory:
        // Rename and delete need three things: the tree focused, a real (non-virtual) category and
        // a category that is not read-only.
        return s.TreeHasFocus && s.Selection == TNavigationSelection::Category && !s.CategoryReadOnly;
    case TMainCommand::CopyCategoryUrl:
        // Copy also needs a remote ID, and Open instead refuses the shared root. For example, a
        // public category without a remote ID can be opened but not copied.
        return categorySelected(s) && s.CategoryPublic && s.CategoryHasRemoteID;
    case TMainCommand::OpenCategoryPublicUrl:
        return categorySelected(s) && s.CategoryPublic && !s.CategoryIsSharedRoot;
    case TMainCommand::EmptyTrash:
    case TMainCommand::RestoreAll:
        // TrashEmpty defaults to true, so a default-constructed state disables both trash
        // commands.
        return s.Selection == TNavigationSelection::Trash && !s.TrashEmpty;
    case TMainCommand::ExitFullScreen:
        return s.InFullScreen;
    default:
        // Every command not listed above is always enabled, NewNote and Sync included.
        return true;
    }
}

QString CommandCaption(TMainCommand command, const TMainCommandState& s)
{
    switch (command) {
    case TMainCommand::FoldLeftLayout:
        // The captions that follow the state carry no key hint, unlike the stored captions for
        // fold and full screen.
        return s.Folded ? QStringLiteral("展开") : QStringLiteral("折叠");
    case TMainCommand::FullScreen:
        return s.InFullScreen ? QStringLiteral("退出全屏") : QStringLiteral("全屏");
    case TMainCommand::ShowFloatingToolBar:
        return s.FloatingToolBarVisible ? QStringLiteral("隐藏工具条") : QStringLiteral("显示工具条");
    case TMainCommand::SetTitleMode:
        // Only the value 1 selects the first caption; 0 and any other value give the second.
        return s.TitleMode == 1 ? QStringLiteral("切换到图标模式") : QStringLiteral("切换到菜单模式");
    default:
        // Throws std::logic_error through CommandInfo for a command without a table row.
        return CommandInfo(command).Caption;
    }
}

std::optional<TShortcutResult> ShortcutCommand(int key, Qt::KeyboardModifiers modifiers, const TShortcutContext& c)
{
    // Only Shift, Ctrl and Alt are kept, so a keypad or Meta flag does not spoil the exact
    // comparisons below. Ctrl+N pressed on the keypad still matches Ctrl+N.
    const Qt::KeyboardModifiers mods = modifiers & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
    // F11 and F9 match with any modifiers, any focus and any active window.
    if (key == Qt::Key_F11)
        return TShortcutResult{TMainCommand::FullScreen};
    if (key == Qt::Key_F9)
        return TShortcutResult{TMainCommand::FoldLeftLayout};
    if (key == Qt::Key_Escape && c.InFullScreen)
        return TShortcutResult{TMainCommand::ExitFullScreen};
    // Pressing Ctrl alone reports Key_Control with the Ctrl flag set, and that press is excluded.
    // The exact comparisons below mean that Ctrl+Alt+S does not sync.
    if ((mods & Qt::ControlModifier) && key != Qt::Key_Control) {
        if (key == Qt::Key_S && mods == Qt::ControlModifier)
            return TShortcutResult{TMainCommand::Sync};
        if (key == Qt::Key_N && mods == Qt::ControlModifier)
            return TShortcutResult{TMainCommand::NewNote};
        if (key == Qt::Key_F1 && mods == (Qt::ControlModifier | Qt::ShiftModifier))
            return TShortcutResult{TMainCommand::Lock, false};
    }
    // From here on a key acts only when the main window is active and the editor is not focused.
    if (!c.MainWindowActive || c.EditorHasFocus)
        return std::nullopt;
    // Shift+Delete in the list deletes the selected notes without asking
    // (the command itself looks at Shift).
    if (key == Qt::Key_Delete && mods == Qt::ShiftModifier && c.NoteListHasFocus)
        return TShortcutResult{TMainCommand::DeleteNotes};
    // All the keys that remain require no modifier at all.
    if (mods != Qt::NoModifier)
        return std::nullopt;
    switch (key) {
    case Qt::Key_Escape:
        // Returned even outside full screen; IsCommandEnabled reports ExitFullScreen as disabled
        // there.
        return TShortcutResult{TMainCommand::ExitFullScreen};
    case Qt::Key_F2:
        if (c.TreeHasFocus)
            return TShortcutResult{TMainCommand::RenameCategory};
        return std::nullopt;
    case Qt::Key_F3:
        return TShortcutResult{TMainCommand::SearchNotes};
    // Tree focus is tested before note-list focus.
    case Qt::Key_Delete:
        if (c.TreeHasFocus)
            return TShortcutResult{TMainCommand::DeleteCategory};
        if (c.NoteListHasFocus)
            return TShortcutResult{TMainCommand::DeleteNotes};
        return std::nullopt;
    default:
        return std::nullopt;
    }
}

} // namespace qx
