/*
 * Window helpers whose only shared state is one remembered folder: BrowseForFolder opens at
 * FileDialogFolder, which reads it, and updates it through RememberFileDialogChoice. The rest set
 * top-most flags, pick file icons, free tree items and cut a window off from its children before
 * it is destroyed.
 */
#include "helpers.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QMimeDatabase>
#include <QStyle>
#include <QTreeWidget>
#include <QWidget>

namespace qx {

void SetWindowTopMost(QWidget* window, bool topMost)
{
    if (!window)
        return;
    if (window->windowFlags().testFlag(Qt::WindowStaysOnTopHint) == topMost)
        return;
    const bool visible = window->isVisible();
    // Changing a window flag hides a shown window, so it is shown again.
    window->setWindowFlag(Qt::WindowStaysOnTopHint, topMost);
    if (visible)
        window->show();
}

QString BrowseForFolder(QWidget* parent, const QString& title, const QString& initialFolder)
{
    QString folder = QFileDialog::getExistingDirectory(parent, title,
                                                       initialFolder.isEmpty() ? FileDialogFolder() : initialFolder,
                                                       QFileDialog::ShowDirsOnly);
    // Remembered before the slash is added; an empty answer (cancel) leaves the memory as it was.
    RememberFileDialogChoice(folder);
    // "/home/a/docs" becomes "/home/a/docs/"; an answer already ending in "/" is kept.
    if (!folder.isEmpty() && !folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return folder;
}

namespace {
QString& lastFileDialogFolder()
{
    static QString folder;
    return folder;
}
} // namespace

QString FileDialogFolder()
{
    // A remembered folder that has since been removed is skipped.
    const QString last = lastFileDialogFolder();
    if (!last.isEmpty() && QFileInfo(last).isDir())
        return last;
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    // When the desktop location is the home folder itself, the home folder is returned by the last
    // line anyway.
    if (!desktop.isEmpty() && desktop != QDir::homePath() && QFileInfo(desktop).isDir())
        return desktop;
    return QDir::homePath();
}

void RememberFileDialogChoice(const QString& chosen)
{
    if (chosen.isEmpty())
        return;
    const QFileInfo info(chosen);
    // A file is reduced to its folder, a folder kept itself: "/a/b.txt" leaves "/a".
    lastFileDialogFolder() = info.isDir() ? info.absoluteFilePath() : info.absolutePath();
}

QIcon GetFileIcon(const QString& fileName)
{
    static QMimeDatabase mimes;
    // MatchExtension looks at the name only, so the file is never read.
    const QMimeType type = mimes.mimeTypeForFile(fileName, QMimeDatabase::MatchExtension);
    // Falls back in order: the type's theme icon, its generic theme icon, the provider's file
    // icon, the style's file icon.
    QIcon icon = QIcon::fromTheme(type.iconName());
    if (icon.isNull())
        icon = QIcon::fromTheme(type.genericIconName());
    if (icon.isNull()) {
        static QFileIconProvider provider;
        icon = provider.icon(QFileIconProvider::File);
    }
    if (icon.isNull())
        icon = QApplication::style()->standardIcon(QStyle::SP_FileIcon);
    return icon;
}

void FreeTreeViewItems(QTreeWidgetItem* item)
{
    if (!item)
        return;
    // Deleting an item takes it out of its parent, so counting down keeps the remaining indices
    // valid.
    for (int i = item->childCount() - 1; i >= 0; --i) {
        QTreeWidgetItem* child = item->child(i);
        // The child's own children are freed first, so deletion runs from the deepest level up.
        FreeTreeViewItems(child);
        delete child;
    }
}

void FreeTreeViewItems(QTreeWidget* tree)
{
    if (!tree)
        return;
    for (int i = tree->topLevelItemCount() - 1; i >= 0; --i) {
        QTreeWidgetItem* item = tree->topLevelItem(i);
        FreeTreeViewItems(item);
        delete item;
    }
}

void DetachFromChildren(QObject* window)
{
    if (!window)
        return;
    for (QObject* child : window->findChildren<QObject*>()) {
        // findChildren is recursive, so grandchildren are cut off too: every signal from them to
        // the window and the window as their event filter.
        QObject::disconnect(child, nullptr, window, nullptr);
        child->removeEventFilter(window);
    }
    if (QCoreApplication* app = QCoreApplication::instance()) {
        QObject::disconnect(app, nullptr, window, nullptr);
        app->removeEventFilter(window);
    }
}

} // namespace qx
