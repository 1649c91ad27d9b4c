#include "editor/frameeditor.h"

// The frame's actions and its two menus: the context menu of the main
// editor and the floating menu of sticky notes, with their states read from
// the page in one call when they show.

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

void TFrameEditor::createActions()
{
    auto make = [this](const QString& caption, const QKeySequence& key, auto fn) {
        auto* a = new QAction(caption, this);
        if (!key.isEmpty())
            a->setShortcut(key);
        a->setShortcutContext(Qt::WidgetShortcut);
        connect(a, &QAction::triggered, this, fn);
        return a;
    };
    actUndo = make(QStringLiteral("撤销       Ctrl+Z"), QKeySequence(), [this] { Undo(); });
    actRedo = make(QStringLiteral("重做       Ctrl+Y"), QKeySequence(), [this] { Redo(); });
    actCut = make(QStringLiteral("剪切       Ctrl+X"), QKeySequence(), [this] { Cut(); });
    actCopy = make(QStringLiteral("复制       Ctrl+C"), QKeySequence(), [this] { Copy(); });
    actPaste = make(QStringLiteral("粘贴       Ctrl+V"), QKeySequence(), [this] { Paste(); });
    actTextPaste = make(QStringLiteral("纯文本粘贴  Ctrl+Shift+V"), QKeySequence(), [this] { PasteText(); });
    actDelete = make(QStringLiteral("删除       Delete"), QKeySequence(), [this] { Delete(); });
    actSelectAll = make(QStringLiteral("全选       Ctrl+A"), QKeySequence(), [this] { SelectAll(); });
    actFindCnt = make(QStringLiteral("查找       Ctrl+F"), QKeySequence(), [this] { ExecuteFind(); });
    actRemoveFormat = make(QStringLiteral("清除格式"), QKeySequence(), [this] { RemoveFormat(); });
    actInsertDate = make(QStringLiteral("插入当前时间 Ctrl+D"), QKeySequence(), [this] { InsertDate(); });
    actFullScreen = make(QStringLiteral("全屏       F11"), QKeySequence(), [this] { Q_EMIT OnFullScreen(this); });
    actWordCount = make(QStringLiteral("字数"), QKeySequence(), [] {});
    actPrint = make(QStringLiteral("打印笔记"), QKeySequence(), [this] { Q_EMIT OnPrint(this); });
    actUndo->setEnabled(false);
    actRedo->setEnabled(false);

    fContextMenu = new QMenu(this);
    fContextMenu->addActions({actUndo, actRedo});
    fContextMenu->addSeparator();
    fContextMenu->addActions({actCut, actCopy, actPaste, actTextPaste, actDelete, actSelectAll, actFindCnt});
    fContextMenu->addSeparator();
    fContextMenu->addActions({actRemoveFormat, actInsertDate});
    fContextMenu->addSeparator();
    fContextMenu->addActions({actFullScreen, actWordCount});

    fFloatingMenu = new QMenu(this);
    const QList<std::pair<QString, std::function<void()>>> floating{
        {QStringLiteral("撤销"), [this] { Undo(); }},   {QStringLiteral("重做"), [this] { Redo(); }},
        {QString(), nullptr},
        {QStringLiteral("剪切"), [this] { Cut(); }},    {QStringLiteral("复制"), [this] { Copy(); }},
        {QStringLiteral("粘帖"), [this] { Paste(); }},  {QStringLiteral("删除"), [this] { Delete(); }},
        {QStringLiteral("全选"), [this] { SelectAll(); }},
    };
    for (const auto& [caption, fn] : floating) {
        if (caption.isEmpty()) {
            fFloatingMenu->addSeparator();
            continue;
        }
        QAction* a = fFloatingMenu->addAction(caption);
        connect(a, &QAction::triggered, this, fn);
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

void TFrameEditor::PrepareContextMenu()
{
    QVariantMap page;
    if (fEditing && fEditModeSuccess && fDoc == Doc::Editor)
        page = runAndWait(kContextMenuStateScript, nullptr, 10000).toMap();
    applyContextMenuState(page);
}

void TFrameEditor::applyContextMenuState(const QVariantMap& page)
{
    if (page.contains(QStringLiteral("error")))
        AppLog(LogLevel::Error, QStringLiteral("TFrameEditor.ExecScriptEx:contextMenuState error:")
                                    + page.value(QStringLiteral("error")).toString());
    const bool ready = fEditing && fEditModeSuccess;
    const bool wysiwyg = ready && page.value(QStringLiteral("wysiwyg")).toBool();
    const bool canUndo = ready && page.value(QStringLiteral("undo")).toBool();
    const bool canRedo = ready && page.value(QStringLiteral("redo")).toBool();
    actUndo->setEnabled(canUndo);
    actRedo->setEnabled(canRedo);
    actPaste->setEnabled(CanPaste());
    actTextPaste->setEnabled(CanPaste());
    actRemoveFormat->setEnabled(wysiwyg);
    actInsertDate->setEnabled(wysiwyg);
    for (QAction* a : {actUndo, actRedo, actCut, actPaste, actTextPaste, actDelete, actRemoveFormat, actInsertDate})
        a->setVisible(fEditing);
    if (ready)
        actWordCount->setText(QStringLiteral("字数：   ") + QString::number(page.value(QStringLiteral("words")).toInt()));
    else
        actWordCount->setText(QStringLiteral("字数"));
    // Sticky notes: view mode shows only Copy and Select All.
    for (QAction* a : fFloatingActions) {
        const QString t = a->text();
        a->setVisible(fEditing || t == QStringLiteral("复制") || t == QStringLiteral("全选"));
    }
    if (!fFloatingActions.isEmpty()) {
        // From the page's state, as Undo and Redo: a command that would do
        // nothing is not offered.
        const int sel = ready ? page.value(QStringLiteral("sel")).toInt() : 0;
        const bool selected = ready ? sel == 2 : fPage->hasSelection();
        const bool hasText = ready ? page.value(QStringLiteral("text")).toBool() : fDoc != Doc::None;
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
                a->setEnabled(ready && CanPaste());
        }
    }
}

void TFrameEditor::contextMenuAt(const QPoint& globalPos)
{
    // This runs inside the browser's own handling of the click or the menu
    // key. Waiting here for the page (a nested loop that holds back input)
    // stalls the window, and for the menu key the page cannot answer at all
    // until the handling returns. So the page is asked without waiting and
    // the menu comes up with its answer.
    QMenu* menu = fEditorMode == emStickNote ? fFloatingMenu : fContextMenu;
    if (!(fEditing && fEditModeSuccess && fDoc == Doc::Editor && fBridge->IsReady())) {
        applyContextMenuState({});
        menu->popup(globalPos);
        return;
    }
    QPointer<TFrameEditor> self(this);
    QPointer<QMenu> target(menu);
    fPage->runJavaScript(kContextMenuStateScript, QWebEngineScript::ApplicationWorld,
                         [self, target, globalPos](const QVariant& answer) {
                             if (!self || !target)
                                 return;
                             self->applyContextMenuState(answer.toMap());
                             target->popup(globalPos);
                         });
}

} // namespace qx
