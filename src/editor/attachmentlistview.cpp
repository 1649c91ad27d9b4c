/*
 * Backs the editor panel's attachment list with a list model, an item delegate and a cached icon
 * painter. SetNote or Refresh rebuild the model's items from ListedAttachments and carry over the
 * transfer state of attachments that are still present. ApplyProgress then updates a single row
 * and signals only that row. The delegate gets everything it paints through data() roles: name,
 * size text, icon and progress. A drag out writes each ready attachment's data to a temporary file
 * taken from the store, so SetStore must have been called or no drag data is produced.
 */
#include "editor/attachmentlistview.h"
#include "editor/frameeditor.h"

#include "core/logging.h"
#include "core/utils.h"
#include "editor/attachmentlogic.h"
#include "model/notestore.h"

#include <QFileInfo>
#include <QHash>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QUrl>

#include <algorithm>

namespace qx {

TAttachmentListModel::TAttachmentListModel(QObject* parent) : QAbstractListModel(parent) {}

// A null note is allowed: ListedAttachments returns nothing for it, so the list comes out empty.
void TAttachmentListModel::SetNote(const TNotePtr& note)
{
    fNote = note;
    Refresh();
}

void TAttachmentListModel::Refresh()
{
    // Progress of attachments that stay is kept.
    QHash<std::int64_t, Item> before;
    // The old items are indexed by ID before the reset, so an attachment that is being sent or
    // fetched keeps its bar across a rebuild.
    for (const Item& i : fItems)
        before.insert(i.Attachment->GetID(), i);
    // beginResetModel comes before the clear, so views drop their indexes before the rows vanish.
    beginResetModel();
    fItems.clear();
    for (const TAttachmentPtr& a : ListedAttachments(fNote)) {
        // For an ID not seen before, QHash::value gives a default Item (progress hidden, zero).
        // Only the progress fields survive, because the pointer is replaced with the fresh
        // attachment.
        Item item = before.value(a->GetID());
        item.Attachment = a;
        fItems.push_back(item);
    }
    endResetModel();
}

TAttachmentPtr TAttachmentListModel::AttachmentAt(int row) const
{
    // A row out of range, including the -1 that RowOf returns, gives a null pointer rather than an
    // error.
    return row >= 0 && row < static_cast<int>(fItems.size()) ? fItems[row].Attachment : nullptr;
}

int TAttachmentListModel::RowOf(std::int64_t attachmentID) const
{
    // A linear search by ID; -1 when no listed attachment has that ID.
    for (int i = 0; i < static_cast<int>(fItems.size()); ++i)
        if (fItems[i].Attachment->GetID() == attachmentID)
            return i;
    return -1;
}

void TAttachmentListModel::ApplyProgress(const TAttachmentProgressEventArgs& args)
{
    const int row = RowOf(args.AttachmentID);
    // Progress for an attachment that is not in this list is ignored.
    if (row < 0)
        return;
    Item& item = fItems[row];
    item.ProgressVisible = AttachmentProgressVisible(args);
    // Progress holds the bar value, which AttachmentProgressValue keeps at 5 or more, while
    // Percent holds the reported value clamped to 0..100 for the tooltip. A report of 2% therefore
    // draws a bar at 5 but a hint of 2%.
    item.Progress = AttachmentProgressValue(args);
    item.Percent = std::clamp(args.GetPercent(), 0, 100);
    // Only the changed row is signalled, so the view repaints just that item.
    const QModelIndex i = index(row);
    Q_EMIT dataChanged(i, i);
}

int TAttachmentListModel::rowCount(const QModelIndex& parent) const
{
    // A flat list: a valid parent never has children.
    return parent.isValid() ? 0 : static_cast<int>(fItems.size());
}

QVariant TAttachmentListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= static_cast<int>(fItems.size()))
        return {};
    const Item& item = fItems[index.row()];
    const TAttachmentPtr& a = item.Attachment;
    switch (role) {
    case Qt::DisplayRole:
        return AttachmentItemText(a);
    case Qt::ToolTipRole:
        // While the bar shows, the tooltip gives the transfer percent in place of the download or
        // upload state.
        return item.ProgressVisible ? AttachmentProgressHint(a, item.Percent) : AttachmentHint(a);
    case Qt::DecorationRole:
        return AttachmentIcon(a->GetFileName());
    case AttachmentIDRole:
        return QVariant::fromValue<qint64>(a->GetID());
    case SizeTextRole:
        return FormatFileSize(a->GetSize());
    case KindRole:
        return static_cast<int>(AttachmentKindOf(a->GetFileName()));
    case ProgressVisibleRole:
        return item.ProgressVisible;
    case ProgressValueRole:
        return item.Progress;
    default:
        return {};
    }
}

Qt::ItemFlags TAttachmentListModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    // Dragging is allowed only when the data is on this machine, because mimeData has to write it
    // out as a file.
    if (const TAttachmentPtr a = AttachmentAt(index.row()); a && a->GetIsDataReady())
        f |= Qt::ItemIsDragEnabled;
    return f;
}

QStringList TAttachmentListModel::mimeTypes() const
{
    // This matches the URL list that mimeData sets.
    return {QStringLiteral("text/uri-list")};
}

QMimeData* TAttachmentListModel::mimeData(const QModelIndexList& indexes) const
{
    // Without a store there is nowhere to write the copies, so no drag starts.
    if (!fStore)
        return nullptr;
    QList<QUrl> urls;
    QByteArrayList ids;
    for (const QModelIndex& i : indexes) {
        const TAttachmentPtr a = AttachmentAt(i.row());
        if (!a || !a->GetIsDataReady())
            continue;
        ids << QByteArray::number(static_cast<qlonglong>(a->GetID()));
        const QString copy = fStore->GetLocalTempFileName(a);
        try {
            // A failed write is logged and that item is left out; the other items still go into
            // the drag.
            a->Access().SaveDataToFile(copy);
            urls << QUrl::fromLocalFile(copy);
        } catch (const std::exception& e) {
            AppLog(LogLevel::Error, QStringLiteral("Cannot drag the attachment \"%1\" out: %2")
                                        .arg(a->GetFileName(), QString::fromUtf8(e.what())));
        }
    }
    // When no file could be written, null means there is no drag at all.
    if (urls.isEmpty())
        return nullptr;
    // Ownership of the QMimeData passes to the caller.
    auto* mime = new QMimeData();
    mime->setUrls(urls);
    // Dropped on the editor, the note's own pictures are inserted.
    mime->setData(AttachmentDragMimeType, ids.join(','));
    return mime;
}

// --- painting ----------------------------------------------------------------

namespace {

QColor kindColor(TAttachmentKind kind)
{
    switch (kind) {
    case TAttachmentKind::Picture: return QColor(0x2E, 0x9E, 0x6B);
    case TAttachmentKind::Pdf: return QColor(0xD9, 0x3A, 0x2F);
    case TAttachmentKind::Document: return QColor(0x2B, 0x5C, 0xB8);
    case TAttachmentKind::Spreadsheet: return QColor(0x1E, 0x7B, 0x45);
    case TAttachmentKind::Presentation: return QColor(0xD2, 0x6A, 0x25);
    case TAttachmentKind::Archive: return QColor(0x8A, 0x6D, 0x3B);
    case TAttachmentKind::Audio: return QColor(0x8E, 0x44, 0xAD);
    case TAttachmentKind::Video: return QColor(0xC0, 0x39, 0x6B);
    case TAttachmentKind::Text: return QColor(0x60, 0x6B, 0x78);
    case TAttachmentKind::Program: return QColor(0x34, 0x49, 0x5E);
    case TAttachmentKind::Other: break;
    }
    // Other, and any kind without a case above, gets this grey.
    return QColor(0x90, 0x98, 0xA0);
}

} // namespace

// Icons are cached by kind index and the upper-cased extension cut to 4 characters, for example
// "0|PNG" for both a.png and b.PNG, or "9|APPI" for setup.appimage.
QIcon AttachmentIcon(const QString& fileName)
{
    const TAttachmentKind kind = AttachmentKindOf(fileName);
    QString ext = QFileInfo(fileName).suffix().toUpper().left(4);
    static QHash<QString, QIcon> cache;
    const QString key = QString::number(static_cast<int>(kind)) + QLatin1Char('|') + ext;
    if (const auto it = cache.constFind(key); it != cache.constEnd())
        return *it;

    // The icon is drawn at 64 x 64 and QIcon scales it down where it is shown smaller, such as the
    // delegate's 32 x 32 rectangle.
    QPixmap pm(64, 64);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // A sheet with a folded corner, the kind's colour on the band.
    QPainterPath sheet;
    sheet.moveTo(12, 4);
    sheet.lineTo(42, 4);
    sheet.lineTo(54, 16);
    sheet.lineTo(54, 60);
    sheet.lineTo(12, 60);
    sheet.closeSubpath();
    p.setPen(QPen(QColor(0xB8, 0xBE, 0xC6), 2));
    p.setBrush(Qt::white);
    p.drawPath(sheet);
    p.setBrush(QColor(0xE4, 0xE8, 0xEC));
    QPainterPath fold;
    fold.moveTo(42, 4);
    fold.lineTo(42, 16);
    fold.lineTo(54, 16);
    fold.closeSubpath();
    p.drawPath(fold);
    p.setPen(Qt::NoPen);
    p.setBrush(kindColor(kind));
    p.drawRoundedRect(QRectF(6, 32, 44, 20), 3, 3);
    if (!ext.isEmpty()) {
        QFont f = p.font();
        f.setBold(true);
        // Four-letter extensions get the smaller font so that they fit the 44-pixel band.
        f.setPixelSize(ext.size() > 3 ? 11 : 13);
        p.setFont(f);
        p.setPen(Qt::white);
        p.drawText(QRectF(6, 32, 44, 20), Qt::AlignCenter, ext);
    }
    // The painter must end before the pixmap is turned into an icon.
    p.end();
    const QIcon icon(pm);
    cache.insert(key, icon);
    return icon;
}

QSize TAttachmentItemDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const
{
    // Every item has the fixed size of the geometry constants, so the columns and heights computed
    // in attachmentlogic match what is drawn.
    return QSize(kAttachmentItemWidth, kAttachmentItemHeight);
}

void TAttachmentItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // save and restore keep this item's pen, brush and font from leaking into the next item.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QRect r = option.rect.adjusted(2, 2, -2, -2);
    const bool selected = option.state & QStyle::State_Selected;
    const bool hover = option.state & QStyle::State_MouseOver;
    if (selected || hover) {
        painter->setPen(selected ? QColor(0x7F, 0xB2, 0x00) : QColor(0xC8, 0xD8, 0xA8));
        painter->setBrush(selected ? QColor(0xEE, 0xF6, 0xDC) : QColor(0xF6, 0xFA, 0xEE));
        // The half-pixel inset keeps the antialiased border inside the item.
        painter->drawRoundedRect(QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    }
    const QIcon icon = index.data(Qt::DecorationRole).value<QIcon>();
    // The icon is centred vertically: a 48-pixel item leaves r 44 high, so the icon sits (44 - 32)
    // / 2 = 6 pixels below r's top.
    const QRect iconRect(r.left() + 6, r.top() + (r.height() - 32) / 2, 32, 32);
    icon.paint(painter, iconRect);

    // For a 142-wide item, r.right is r.left + 137 and iconRect.right is r.left + 37. The text
    // starts at r.left + 43 and is 137 - 37 - 10 = 90 wide and 36 high, with the name in the upper
    // 18 pixels and the size or bar in the lower 18.
    const QRect textRect(iconRect.right() + 6, r.top() + 4, r.right() - iconRect.right() - 10, r.height() - 8);
    QFont name = option.font;
    name.setPixelSize(13);
    painter->setFont(name);
    painter->setPen(QColor(0x33, 0x33, 0x33));
    // Middle elision keeps both the start and the end of a long name.
    const QString text = painter->fontMetrics().elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideMiddle,
                                                           textRect.width());
    painter->drawText(QRect(textRect.left(), textRect.top(), textRect.width(), textRect.height() / 2),
                      Qt::AlignLeft | Qt::AlignVCenter, text);

    const QRect lower(textRect.left(), textRect.top() + textRect.height() / 2, textRect.width(), textRect.height() / 2);
    // During a transfer the bar takes the place of the size line.
    if (index.data(TAttachmentListModel::ProgressVisibleRole).toBool()) {
        const int value = index.data(TAttachmentListModel::ProgressValueRole).toInt();
        const QRectF bar(lower.left(), lower.center().y() - 3, lower.width(), 6);
        painter->setPen(Qt::NoPen);
        painter->setBrush(QColor(0xDD, 0xDD, 0xDD));
        painter->drawRoundedRect(bar, 3, 3);
        painter->setBrush(QColor(0x7F, 0xB2, 0x00));
        // The fill is the bar width times value / 100, so 50 on a 90-wide bar gives 45 pixels.
        painter->drawRoundedRect(QRectF(bar.left(), bar.top(), bar.width() * value / 100.0, bar.height()), 3, 3);
    } else {
        QFont small = option.font;
        small.setPixelSize(11);
        painter->setFont(small);
        painter->setPen(QColor(0x88, 0x88, 0x88));
        painter->drawText(lower, Qt::AlignLeft | Qt::AlignVCenter,
                          index.data(TAttachmentListModel::SizeTextRole).toString());
    }
    painter->restore();
}

} // namespace qx
