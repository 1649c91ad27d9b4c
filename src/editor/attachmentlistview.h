#pragma once

// The attachment list of the note editor panel: one item per listed
// attachment of the note shown (142 x 48, six to a row), with its icon by
// file kind, its name without extension, its size and, while it is sent or
// fetched, a progress bar. Attachments whose data is here can be dragged out
// of the program as files.

#include "model/models.h"

#include <QAbstractListModel>
#include <QIcon>
#include <QStyledItemDelegate>

#include <vector>

namespace qx {

class TNoteStore;
struct TAttachmentProgressEventArgs;
enum class TAttachmentKind;

class TAttachmentListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Roles {
        AttachmentIDRole = Qt::UserRole + 1,
        SizeTextRole,
        KindRole,
        ProgressVisibleRole,
        ProgressValueRole,
    };

    explicit TAttachmentListModel(QObject* parent = nullptr);

    // The store the attachments' data comes from when they are dragged out.
    void SetStore(TNoteStore* store) { fStore = store; }
    // The listed attachments of the note; none for null.
    void SetNote(const TNotePtr& note);
    void Refresh();
    const TNotePtr& Note() const { return fNote; }
    TAttachmentPtr AttachmentAt(int row) const;
    int RowOf(std::int64_t attachmentID) const;
    // A transfer of one of the attachments moved on.
    void ApplyProgress(const TAttachmentProgressEventArgs& args);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QStringList mimeTypes() const override;
    // The files of the attachments whose data is here, written to private
    // temporary copies.
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    Qt::DropActions supportedDragActions() const override { return Qt::CopyAction; }

private:
    struct Item {
        TAttachmentPtr Attachment;
        bool ProgressVisible = false;
        int Progress = 0;
        int Percent = 0;
    };
    TNoteStore* fStore = nullptr;
    TNotePtr fNote;
    std::vector<Item> fItems;
};

// Paints the items: icon, name, size and the progress bar.
class TAttachmentItemDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

// The icon of a file kind with the extension written on it (32 x 32).
QIcon AttachmentIcon(const QString& fileName);

} // namespace qx
