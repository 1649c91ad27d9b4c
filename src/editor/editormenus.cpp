/*
 * Builds the editor frame's actions and its two menus, and before a menu shows, sets which actions
 * are enabled and visible from one script that reads the page's undo and redo state, mode, word
 * count, selection and text. Prepare asks the page and waits for the answer, while PopupAt asks
 * without waiting and pops the menu up in the script's callback; both hand the answer to apply,
 * which alone sets the states. QueryCMDEnabled answers the frame's standard-command checks with a
 * separate selection script that also works on read-only pages. The actions and both menus are
 * parented to the frame, so they live as long as it does.
 */
#include "editor/editormenus.h"

#include "editor/frameeditor.h"
#include "core/logging.h"
#include "editor/editorbrowser.h"
#include "editor/editorpagebridge.h"

#include <QAction>
#include <QMenu>
#include <QPointer>
#include <QWebEngineScript>
#include <QWebEngineView>

#include <functional>
#include <utility>

namespace qx {

TEditorMenus::TEditorMenus(TFrameEditor& frame) : fFrame(frame)
{
    // Each action is owned by the frame, and the frame is also the connection's context, so the
    // slot is dropped with it. Every call below passes an empty key, so no shortcut is set: the
    // captions only display the keys, and a WidgetShortcut context would limit any key to the
    // frame itself.
    auto make = [this](const QString& caption, const QKeySequence& key, auto fn) {
        auto* a = new QAction(caption, &fFrame);
        if (!key.isEmpty())
            a->setShortcut(key);
        a->setShortcutContext(Qt::WidgetShortcut);
        QObject::connect(a, &QAction::triggered, &fFrame, fn);
        return a;
    };
    actUndo = make(QStringLiteral("撤销       Ctrl+Z"), QKeySequence(), [f = &fFrame] { f->Undo(); });
    actRedo = make(QStringLiteral("重做       Ctrl+Y"), QKeySequence(), [f = &fFrame] { f->Redo(); });
    actCut = make(QStringLiteral("剪切       Ctrl+X"), QKeySequence(), [f = &fFrame] { f->Cut(); });
    actCopy = make(QStringLiteral("复制       Ctrl+C"), QKeySequence(), [f = &fFrame] { f->Copy(); });
    actPaste = make(QStringLiteral("粘贴       Ctrl+V"), QKeySequence(), [f = &fFrame] { f->Paste(); });
    actTextPaste = make(QStringLiteral("纯文本粘贴  Ctrl+Shift+V"), QKeySequence(), [f = &fFrame] { f->PasteText(); });
    actDelete = make(QStringLiteral("删除       Delete"), QKeySequence(), [f = &fFrame] { f->Delete(); });
    actSelectAll = make(QStringLiteral("全选       Ctrl+A"), QKeySequence(), [f = &fFrame] { f->SelectAll(); });
    actFindCnt = make(QStringLiteral("查找       Ctrl+F"), QKeySequence(), [f = &fFrame] { f->ExecuteFind(); });
    actRemoveFormat = make(QStringLiteral("清除格式"), QKeySequence(), [f = &fFrame] { f->RemoveFormat(); });
    actInsertDate = make(QStringLiteral("插入当前时间 Ctrl+D"), QKeySequence(), [f = &fFrame] { f->InsertDate(); });
    actFullScreen = make(QStringLiteral("全屏       F11"), QKeySequence(), [f = &fFrame] { Q_EMIT f->OnFullScreen(f); });
    // Triggering it does nothing; the item only displays the count, and apply rewrites its text
    // each time a menu is prepared.
    actWordCount = make(QStringLiteral("字数"), QKeySequence(), [] {});
    actPrint = make(QStringLiteral("打印笔记"), QKeySequence(), [f = &fFrame] { Q_EMIT f->OnPrint(f); });
    // Both stay disabled until apply has read the page's undo and redo state.
    actUndo->setEnabled(false);
    actRedo->setEnabled(false);

    fContextMenu = new QMenu(&fFrame);
    fContextMenu->addActions({actUndo, actRedo});
    fContextMenu->addSeparator();
    fContextMenu->addActions({actCut, actCopy, actPaste, actTextPaste, actDelete, actSelectAll, actFindCnt});
    fContextMenu->addSeparator();
    fContextMenu->addActions({actRemoveFormat, actInsertDate});
    fContextMenu->addSeparator();
    fContextMenu->addActions({actFullScreen, actWordCount});

    fFloatingMenu = new QMenu(&fFrame);
    // An entry with an empty caption and no function stands for a separator.
    const QList<std::pair<QString, std::function<void()>>> floating{
        {QStringLiteral("撤销"), [f = &fFrame] { f->Undo(); }},   {QStringLiteral("重做"), [f = &fFrame] { f->Redo(); }},
        {QString(), nullptr},
        {QStringLiteral("剪切"), [f = &fFrame] { f->Cut(); }},    {QStringLiteral("复制"), [f = &fFrame] { f->Copy(); }},
        {QStringLiteral("粘帖"), [f = &fFrame] { f->Paste(); }},  {QStringLiteral("删除"), [f = &fFrame] { f->Delete(); }},
        {QStringLiteral("全选"), [f = &fFrame] { f->SelectAll(); }},
    };
    for (const auto& [caption, fn] : floating) {
        // The separator entry never reaches connect, because its function is null.
        if (caption.isEmpty()) {
            fFloatingMenu->addSeparator();
            continue;
        }
        QAction* a = fFloatingMenu->addAction(caption);
        QObject::connect(a, &QAction::triggered, &fFrame, fn);
        // Only real actions are kept. apply finds them by their caption text, so a caption changed
        // here must be changed in the same way in apply.
        fFloatingActions << a;
    }
}

namespace {

// Everything the menu shows of the page, asked in one call.
const QString kContextMenuStateScript = QStringLiteral(
    "(function(){try{return {undo:!!canUndo(),redo:!!canRedo(),"
    "wysiwyg:!!isWyswygMode()&&!isDialogShowing(),words:getWordCount(),"
    "sel:(function(){var s=getSelection(),e=document.getElementById('qx-editor');"
    "if(!s.rangeCount||!e||!e.contains(s.getRangeAt(0).commonAncestorContainer))return 0;"
    "return s.isCollapsed?1:2;})(),"
    "text:!!(document.getElementById('qx-editor')||{}).textContent};}catch(e){return {error:String(e&&e.message!==undefined?e.message:e)};}})()");

} // namespace

void TEditorMenus::Prepare()
{
    QVariantMap page;
    // Only a note loaded for editing in the editor page is asked, for at most 10000 ms. Otherwise,
    // or on a timeout, page stays empty and apply works from the frame's own state.
    if (fFrame.fEditing && fFrame.fEditModeSuccess && fFrame.fDoc == TFrameEditor::Doc::Editor)
        page = fFrame.runAndWait(kContextMenuStateScript, nullptr, 10000).toMap();
    apply(page);
}

void TEditorMenus::apply(const QVariantMap& page)
{
    // An error key means the script threw. After it is logged, every page value reads as missing,
    // which means false or 0.
    if (page.contains(QStringLiteral("error")))
        AppLog(LogLevel::Error, QStringLiteral("TFrameEditor.ExecScriptEx:contextMenuState error:")
                                    + page.value(QStringLiteral("error")).toString());
    // ready gates every value taken from the page. A missing key reads as false, so, for example,
    // no wysiwyg answer disables Remove Format and Insert Date.
    const bool ready = fFrame.fEditing && fFrame.fEditModeSuccess;
    const bool wysiwyg = ready && page.value(QStringLiteral("wysiwyg")).toBool();
    const bool canUndo = ready && page.value(QStringLiteral("undo")).toBool();
    const bool canRedo = ready && page.value(QStringLiteral("redo")).toBool();
    actUndo->setEnabled(canUndo);
    actRedo->setEnabled(canRedo);
    actPaste->setEnabled(fFrame.CanPaste());
    actTextPaste->setEnabled(fFrame.CanPaste());
    actRemoveFormat->setEnabled(wysiwyg);
    actInsertDate->setEnabled(wysiwyg);
    // In view mode the editing actions are hidden; Copy, Select All, Find, Full Screen and Word
    // Count stay.
    for (QAction* a : {actUndo, actRedo, actCut, actPaste, actTextPaste, actDelete, actRemoveFormat, actInsertDate})
        a->setVisible(fFrame.fEditing);
    // For example, a words value of 152 shows "字数：   152". A missing value shows 0.
    if (ready)
        actWordCount->setText(QStringLiteral("字数：   ") + QString::number(page.value(QStringLiteral("words")).toInt()));
    else
        actWordCount->setText(QStringLiteral("字数"));
    // Sticky notes: view mode shows only Copy and Select All.
    for (QAction* a : fFloatingActions) {
        const QString t = a->text();
        a->setVisible(fFrame.fEditing || t == QStringLiteral("复制") || t == QStringLiteral("全选"));
    }
    if (!fFloatingActions.isEmpty()) {
        // From the page's state, as Undo and Redo: a command that would do
        // nothing is not offered.
        const int sel = ready ? page.value(QStringLiteral("sel")).toInt() : 0;
        // sel is 0 for no selection in the editor, 1 for a caret and 2 for a range. With a caret
        // (sel 1), Cut and Copy are disabled and Delete is enabled. When not ready, the selection
        // comes from the web page and the text from whether a document is shown.
        const bool selected = ready ? sel == 2 : fFrame.fPage && fFrame.fPage->hasSelection();
        const bool hasText = ready ? page.value(QStringLiteral("text")).toBool() : fFrame.fDoc != TFrameEditor::Doc::None;
        for (QAction* a : fFloatingActions) {
            const QString t = a->text();
            if (t == QStringLiteral("撤销"))
                a->setEnabled(canUndo);
            else if (t == QStringLiteral("重做"))
                a->setEnabled(canRedo);
            else if (t == QStringLiteral("剪切"))
                a->setEnabled(ready && selected);
            else if (t == QStringLiteral("复制"))
                a->setEnabled(selected);
            else if (t == QStringLiteral("删除"))
                a->setEnabled(ready && sel > 0);
            else if (t == QStringLiteral("全选"))
                a->setEnabled(hasText);
            else if (t == QStringLiteral("粘帖"))
                a->setEnabled(ready && fFrame.CanPaste());
        }
    }
}

namespace {

// The selection of the shown document as the standard commands see it (none,
// a caret or a range), whether it lies in the note's editable text, and
// whether the document has any text to select. Also on a note shown
// read-only, whose page has no editor script.
const QString kSelectionStateScript = QStringLiteral(
    "(function(){var s=getSelection(),e=document.getElementById('qx-editor');"
    "var n=s&&s.rangeCount?s.getRangeAt(0).commonAncestorContainer:null;"
    "var d=e||document.body;"
    "return {sel:!n?0:(s.isCollapsed?1:2),editable:!!(e&&n&&e.contains(n)),"
    "text:!!(d&&d.textContent)};})()");

} // namespace

bool TFrameEditor::QueryCMDEnabled(int cmdId)
{
    // With no document shown, no command is enabled and the page is not asked.
    if (fDoc == Doc::None)
        return false;
    bool ok = false;
    const QVariantMap state = runAndWait(kSelectionStateScript, &ok, 10000, true).toMap();
    // No answer within 10000 ms enables nothing.
    if (!ok)
        return false;
    const int sel = state.value(QStringLiteral("sel")).toInt();
    // A caret in the text of a note loaded for editing takes what is typed,
    // pasted or deleted; nothing else may be changed.
    const bool editable = fEditing && fEditModeSuccess && fCurNote && fDoc == Doc::Editor &&
                          state.value(QStringLiteral("editable")).toBool();
    // Copy needs only a range, so it also works on a read-only note. Paste and Delete need an
    // editable caret or range. Select All needs only some text.
    switch (cmdId) {
    case cmdCut:
        return editable && sel == 2;
    case cmdCopy:
        return sel == 2;
    case cmdPaste:
    case cmdDelete:
        return editable && sel > 0;
    case cmdSelectAll:
        return state.value(QStringLiteral("text")).toBool();
    default:
        return false;
    }
}

void TEditorMenus::PopupAt(const QPoint& globalPos)
{
    // This runs inside the browser's own handling of the click or the menu
    // key. Waiting here for the page (a nested loop that holds back input)
    // stalls the window, and for the menu key the page cannot answer at all
    // until the handling returns. So the page is asked without waiting and
    // the menu comes up with its answer.
    QMenu* menu = fFrame.fEditorMode == emStickNote ? fFloatingMenu : fContextMenu;
    // When the editor script cannot answer, the menu pops up at once, with its states set from the
    // frame alone.
    if (!(fFrame.fEditing && fFrame.fEditModeSuccess && fFrame.fDoc == TFrameEditor::Doc::Editor &&
          fFrame.fBridge->IsReady())) {
        apply({});
        menu->popup(globalPos);
        return;
    }
    // The frame or the menu may be deleted before the page answers; the guarded pointers turn the
    // callback into a no-op.
    QPointer<TFrameEditor> self(&fFrame);
    QPointer<QMenu> target(menu);
    fFrame.fPage->runJavaScript(kContextMenuStateScript, QWebEngineScript::ApplicationWorld,
                         [self, target, globalPos](const QVariant& answer) {
                             if (!self || !target)
                                 return;
                             // An answer that is not a map becomes an empty map, so the
                             // page-derived items end up disabled.
                             self->fMenus->apply(answer.toMap());
                             target->popup(globalPos);
                         });
}

// --- the frame's menus ----------------------------------------------------------------

QMenu* TFrameEditor::ContextMenu() const
{
    // All three frame methods only forward to the frame's TEditorMenus.
    return fMenus->ContextMenu();
}

QMenu* TFrameEditor::FloatingMenu() const
{
    return fMenus->FloatingMenu();
}

void TFrameEditor::PrepareContextMenu()
{
    fMenus->Prepare();
}

} // namespace qx
