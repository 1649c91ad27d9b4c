#pragma once

// The navigation tree of the main window: a view of the navigation model
// whose rows show a picture, the name and the count "(n)" at the right.
// Headers fold and unfold on a click and are never selected; categories are
// renamed in place (at most 20 characters) and dragged within their level;
// notes dragged from the note list drop onto categories and the trash.

#include <QStyledItemDelegate>
#include <QTreeView>

#include <functional>
#include <vector>

namespace qx {

class TMainControllerLogic;
class TNote;

class TNavigationItemDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using PictureProvider = std::function<QPixmap(const QString& name)>;
    explicit TNavigationItemDelegate(QObject* parent = nullptr);
    void SetPictureProvider(PictureProvider provider) { fPictures = std::move(provider); }
    void SetColors(const QColor& text, const QColor& count, const QColor& selection, const QColor& header);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const override;

private:
    PictureProvider fPictures;
    QColor fText = QColor(0x33, 0x33, 0x33);
    QColor fCount = QColor(0x88, 0x88, 0x88);
    QColor fSelection = QColor(0x2f, 0x7f, 0xd0);
    QColor fHeader = QColor(0x66, 0x66, 0x66);
};

class TNavigationTreeView : public QTreeView {
    Q_OBJECT
public:
    // The mime type of a category dragged within the tree: its identifier.
    static const QString CategoryMimeType;

    explicit TNavigationTreeView(QWidget* parent = nullptr);

    void SetLogic(TMainControllerLogic* logic);
    TNavigationItemDelegate* ItemDelegate() const { return fDelegate; }
    // How notes dragged out of the note list are recognised and read.
    void SetNoteDrops(const QString& mimeType,
                      std::function<std::vector<std::shared_ptr<TNote>>(const QByteArray&)> decode);
    // Unfolds every header and root, as the tree opens.
    void ExpandDefaults();

Q_SIGNALS:
    // A right click on an item (selected first).
    void itemMenuRequested(const QModelIndex& index, const QPoint& globalPos);

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void startDrag(Qt::DropActions actions) override;
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dragMoveEvent(QDragMoveEvent* e) override;
    void dropEvent(QDropEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;

private:
    bool acceptsDrop(const QMimeData* data, const QModelIndex& target) const;
    std::vector<std::shared_ptr<TNote>> droppedNotes(const QMimeData* data) const;

    TMainControllerLogic* fLogic = nullptr;
    TNavigationItemDelegate* fDelegate;
    QString fNoteMimeType;
    std::function<std::vector<std::shared_ptr<TNote>>(const QByteArray&)> fDecodeNotes;
};

} // namespace qx
