#pragma once

// Small window helpers shared by the client's windows.

#include <QIcon>
#include <QString>

class QObject;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;

namespace qx {

// Keeps the window above all others (or not), keeping it shown when it was.
void SetWindowTopMost(QWidget* window, bool topMost);

// Asks for a folder; empty when the user cancels. The answer ends with "/".
QString BrowseForFolder(QWidget* parent, const QString& title, const QString& initialFolder = QString());

// Where a file dialog opens: the folder the user last chose a file or
// folder in (any dialog of the client), else the desktop folder when the
// machine has one, else the home folder; never the program's working folder.
QString FileDialogFolder();
// The folder of the file or folder the user just chose in a file dialog
// (a folder is taken itself); nothing for an empty answer.
void RememberFileDialogChoice(const QString& chosen);

// The icon the desktop shows for a file of this name (by its type, so the file
// need not exist); a generic file icon when the desktop has none.
QIcon GetFileIcon(const QString& fileName);

// Frees every item of the tree, last to first, children before their parent.
void FreeTreeViewItems(QTreeWidget* tree);
void FreeTreeViewItems(QTreeWidgetItem* item);

// The first step of a window's destructor: no signal and no event of its
// children (nor of the application) reaches the window any more. Its own
// members go before QWidget frees the children, and freeing them sends out
// more (the focus leaving an edit box, an editor saving on its way out), which
// would otherwise call into the half-destroyed window. Stop the window's own
// timers before calling it as well.
void DetachFromChildren(QObject* window);

} // namespace qx
