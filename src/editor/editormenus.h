#pragma once

// The editor frame's actions and its two menus: the context menu of the main
// editor and the floating menu of sticky notes, with their states read from
// the page in one call when they show.

#include <QList>
#include <QPoint>
#include <QVariantMap>

class QAction;
class QMenu;

namespace qx {

class TFrameEditor;

class TEditorMenus {
public:
    explicit TEditorMenus(TFrameEditor& frame);

    QMenu* ContextMenu() const { return fContextMenu; }
    QMenu* FloatingMenu() const { return fFloatingMenu; }
    // Fills the menus' enabled states and word count for showing, waiting
    // for the page.
    void Prepare();
    // The menu of the frame's mode at the point, once the page has said
    // what it holds.
    void PopupAt(const QPoint& globalPos);

private:
    void apply(const QVariantMap& page);

    TFrameEditor& fFrame;
    QMenu* fContextMenu = nullptr;
    QMenu* fFloatingMenu = nullptr;
    QAction* actUndo = nullptr;
    QAction* actRedo = nullptr;
    QAction* actCut = nullptr;
    QAction* actCopy = nullptr;
    QAction* actPaste = nullptr;
    QAction* actTextPaste = nullptr;
    QAction* actDelete = nullptr;
    QAction* actSelectAll = nullptr;
    QAction* actFindCnt = nullptr;
    QAction* actRemoveFormat = nullptr;
    QAction* actInsertDate = nullptr;
    QAction* actFullScreen = nullptr;
    QAction* actWordCount = nullptr;
    QAction* actPrint = nullptr;
    QList<QAction*> fFloatingActions;
};

} // namespace qx
