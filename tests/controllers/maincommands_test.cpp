/*
 * Unit tests for the main-window command table: each command has a unique "act"-prefixed name and
 * a caption, enabling depends on the navigation selection and the flags in TMainCommandState,
 * captions switch with the toggle state, and ShortcutCommand maps a key, its modifiers and the
 * focus context to a command and a handled flag. Every case is a row in a table that one loop
 * checks, so adding behaviour means adding a row.
 */
#include "controllers/maincommands.h"

#include <gtest/gtest.h>

#include <set>

using namespace qx;

TEST(MainCommandsTest, EveryCommandHasOneNameAndCaption)
{
    std::set<QString> names;
    for (const TMainCommandInfo& info : MainCommands()) {
        EXPECT_TRUE(info.Name.startsWith("act")) << info.Name.toStdString();
        EXPECT_FALSE(info.Caption.isEmpty()) << info.Name.toStdString();
        EXPECT_TRUE(names.insert(info.Name).second) << info.Name.toStdString();
    }
    // Some captions carry their shortcut after a space, such as the Lock and search captions
    // below, so a caption is not always the bare label.
    EXPECT_EQ(CommandInfo(TMainCommand::DeleteCategory).Caption, "删除分类");
    EXPECT_EQ(CommandInfo(TMainCommand::Lock).Caption, "锁定Quexa Shift+Ctrl+F1");
    EXPECT_EQ(CommandInfo(TMainCommand::SearchNotes).Caption, "搜索 F3");
}

TEST(MainCommandsTest, EnablingRulesBySelection)
{
    using S = TNavigationSelection;
    using C = TMainCommand;
    // Builds a state with only the fields these rules read. The defaults give a writable, private,
    // not-uploaded category that is not the shared root, with an empty trash, so each row sets
    // only the flag it is about.
    const auto state = [](S sel, bool focus, bool readOnly = false, bool pub = false, bool remote = false,
                          bool sharedRoot = false, bool trashEmpty = true) {
        TMainCommandState s;
        s.Selection = sel;
        s.TreeHasFocus = focus;
        s.CategoryReadOnly = readOnly;
        s.CategoryPublic = pub;
        s.CategoryHasRemoteID = remote;
        s.CategoryIsSharedRoot = sharedRoot;
        s.TrashEmpty = trashEmpty;
        return s;
    };
    // One row per rule: a label for the failure message, the state, the command and whether it
    // must be enabled.
    struct Case {
        const char* what;
        TMainCommandState state;
        C command;
        bool enabled;
    } cases[] = {
        {"rename: category, tree focused", state(S::Category, true), C::RenameCategory, true},
        {"rename: tree not focused", state(S::Category, false), C::RenameCategory, false},
        {"rename: read-only category", state(S::Category, true, true), C::RenameCategory, false},
        {"rename: root", state(S::VirtualCategory, true), C::RenameCategory, false},
        {"rename: tag", state(S::Tag, true), C::RenameCategory, false},
        {"delete: category", state(S::Category, true), C::DeleteCategory, true},
        {"delete: default category", state(S::Category, true, true), C::DeleteCategory, false},
        {"delete: trash", state(S::Trash, true), C::DeleteCategory, false},
        {"copy url: public with remote id", state(S::Category, false, false, true, true), C::CopyCategoryUrl, true},
        {"copy url: public, not uploaded", state(S::Category, false, false, true, false), C::CopyCategoryUrl, false},
        {"copy url: private", state(S::Category, false, false, false, true), C::CopyCategoryUrl, false},
        {"open url: public", state(S::Category, false, false, true, false), C::OpenCategoryPublicUrl, true},
        {"open url: shared root", state(S::VirtualCategory, false, false, true, false, true), C::OpenCategoryPublicUrl,
         false},
        {"open url: private", state(S::Category, false), C::OpenCategoryPublicUrl, false},
        {"empty trash: trash with notes", state(S::Trash, false, false, false, false, false, false), C::EmptyTrash,
         true},
        {"empty trash: empty trash", state(S::Trash, false), C::EmptyTrash, false},
        {"empty trash: other item", state(S::ListSource, false, false, false, false, false, false), C::EmptyTrash,
         false},
        {"restore all: trash with notes", state(S::Trash, false, false, false, false, false, false), C::RestoreAll,
         true},
        {"restore all: category", state(S::Category, true), C::RestoreAll, false},
        {"new note: anything", state(S::None, false), C::NewNote, true},
        {"new category: tag", state(S::Tag, false), C::NewCategory, true},
        {"delete tag: always", state(S::Tag, false), C::DeleteTag, true},
        {"exit full screen: not in it", state(S::None, false), C::ExitFullScreen, false},
    };
    // The label streamed after EXPECT_EQ names the failing row, because every row runs through
    // this same line.
    for (const Case& c : cases)
        EXPECT_EQ(IsCommandEnabled(c.command, c.state), c.enabled) << c.what;

    // A default state is not in full screen, which is why the table row expects ExitFullScreen
    // disabled; setting only InFullScreen here enables it.
    TMainCommandState full;
    full.InFullScreen = true;
    EXPECT_TRUE(IsCommandEnabled(C::ExitFullScreen, full));
}

TEST(MainCommandsTest, CaptionsFollowTheState)
{
    // A default-constructed state gives the first caption of each toggle pair: not folded, not
    // full screen, toolbar hidden, TitleMode 0.
    TMainCommandState s;
    EXPECT_EQ(CommandCaption(TMainCommand::FoldLeftLayout, s), "折叠");
    EXPECT_EQ(CommandCaption(TMainCommand::FullScreen, s), "全屏");
    EXPECT_EQ(CommandCaption(TMainCommand::ShowFloatingToolBar, s), "显示工具条");
    EXPECT_EQ(CommandCaption(TMainCommand::SetTitleMode, s), "切换到菜单模式");
    s.Folded = true;
    s.InFullScreen = true;
    s.FloatingToolBarVisible = true;
    // TitleMode is an int; only the values 0 and 1 are exercised here, and 1 switches the
    // SetTitleMode caption.
    s.TitleMode = 1;
    EXPECT_EQ(CommandCaption(TMainCommand::FoldLeftLayout, s), "展开");
    EXPECT_EQ(CommandCaption(TMainCommand::FullScreen, s), "退出全屏");
    EXPECT_EQ(CommandCaption(TMainCommand::ShowFloatingToolBar, s), "隐藏工具条");
    EXPECT_EQ(CommandCaption(TMainCommand::SetTitleMode, s), "切换到图标模式");
    // Sync has a single caption, so the toggled flags must not change it.
    EXPECT_EQ(CommandCaption(TMainCommand::Sync, s), "同步");
}

TEST(MainCommandsTest, ShortcutsByFocus)
{
    using C = TMainCommand;
    // Argument order matches the TShortcutContext aggregate: full screen, window active, editor
    // focused, tree focused, list focused.
    const auto ctx = [](bool full, bool active, bool editor, bool tree, bool list) {
        return TShortcutContext{full, active, editor, tree, list};
    };
    const TShortcutContext plain = ctx(false, true, false, false, false);
    const TShortcutContext inEditor = ctx(false, true, true, false, false);
    const TShortcutContext tree = ctx(false, true, false, true, false);
    const TShortcutContext list = ctx(false, true, false, false, true);
    // The window is inactive but the tree still has focus, so only keys that work regardless of
    // window activity resolve, such as Ctrl+S.
    const TShortcutContext otherWindow = ctx(false, false, false, true, false);
    // The command is optional: std::nullopt means the key maps to nothing. Handled defaults to
    // true, so only the Ctrl+Shift+F1 row, which yields Lock but lets the key pass on, spells it
    // out.
    struct Case {
        const char* what;
        int key;
        Qt::KeyboardModifiers mods;
        TShortcutContext context;
        std::optional<C> command;
        bool handled = true;
    } cases[] = {
        {"F11 anywhere", Qt::Key_F11, {}, inEditor, C::FullScreen},
        {"F9 anywhere", Qt::Key_F9, {}, inEditor, C::FoldLeftLayout},
        {"Esc in full screen, editor focused", Qt::Key_Escape, {}, ctx(true, true, true, false, false),
         C::ExitFullScreen},
        {"Ctrl+S in the editor", Qt::Key_S, Qt::ControlModifier, inEditor, C::Sync},
        {"Ctrl+S in another window", Qt::Key_S, Qt::ControlModifier, otherWindow, C::Sync},
        {"Ctrl+N", Qt::Key_N, Qt::ControlModifier, inEditor, C::NewNote},
        {"Ctrl+Shift+F1 passes on", Qt::Key_F1, Qt::ControlModifier | Qt::ShiftModifier, plain, C::Lock, false},
        {"Ctrl+Shift+S is not sync", Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier, plain, std::nullopt},
        {"F2 in the tree", Qt::Key_F2, {}, tree, C::RenameCategory},
        {"F2 in the list", Qt::Key_F2, {}, list, std::nullopt},
        {"F3", Qt::Key_F3, {}, list, C::SearchNotes},
        {"F3 in the editor", Qt::Key_F3, {}, inEditor, std::nullopt},
        {"F3 in another window", Qt::Key_F3, {}, otherWindow, std::nullopt},
        {"Delete in the tree", Qt::Key_Delete, {}, tree, C::DeleteCategory},
        {"Delete in the list", Qt::Key_Delete, {}, list, C::DeleteNotes},
        {"Delete in the editor", Qt::Key_Delete, {}, inEditor, std::nullopt},
        {"Delete elsewhere", Qt::Key_Delete, {}, plain, std::nullopt},
        {"Shift+Delete in the list", Qt::Key_Delete, Qt::ShiftModifier, list, C::DeleteNotes},
        {"Shift+Delete in the tree", Qt::Key_Delete, Qt::ShiftModifier, tree, std::nullopt},
        {"Ctrl+Delete in the list", Qt::Key_Delete, Qt::ControlModifier, list, std::nullopt},
        {"a letter", Qt::Key_A, {}, plain, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto r = ShortcutCommand(c.key, c.mods, c.context);
        ASSERT_EQ(r.has_value(), c.command.has_value()) << c.what;
        if (r) {
            EXPECT_EQ(r->Command, *c.command) << c.what;
            EXPECT_EQ(r->Handled, c.handled) << c.what;
        }
    }
}
