/*
 * Paints the rows of a virtual list box. Each index carries its TvgVirtualNode through NodeRole,
 * and paint branches on the node's ItemType to paintGroup or paintNote. Selection comes from the
 * node's SelectMode rather than from the view's state. Colours live in fStyle, which FollowTheme
 * refreshes from the data module only when the theme name changes; that is why the members are
 * mutable and used from the const paint. sizeHint supplies only a height, taken from the virtual
 * model or from SizeHintRole. editorEvent turns a mouse press on a note row's star into an
 * OnStarClicked call.
 */
#include "notelistdelegate.h"

#include "controllers/notelistrows.h"
#include "model/models.h"
#include "datamodule.h"
#include "virtuallistbox.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace qx {

namespace {

// NodeRole holds a raw void*. A null result makes paint draw nothing and makes editorEvent ignore
// the press.
const TvgVirtualNode* nodeOf(const QModelIndex& index)
{
    return static_cast<const TvgVirtualNode*>(index.data(TvgVirtualListModel::NodeRole).value<void*>());
}

constexpr int kPad = 12;
constexpr int kMark = 14;

// Ten points alternate between the outer radius (half the width) and 0.45 of it. They start
// straight up at -π/2 and step 36°, so even i gives tips and odd i gives inner corners; a 14-pixel
// box gives radii of 7 and 3.15.
void drawStar(QPainter* p, const QRectF& r, const QColor& color, bool filled)
{
    QPainterPath path;
    const QPointF c = r.center();
    const double ro = r.width() / 2.0;
    const double ri = ro * 0.45;
    for (int i = 0; i < 10; ++i) {
        const double a = -M_PI / 2 + i * M_PI / 5;
        const double rr = (i % 2) ? ri : ro;
        const QPointF pt(c.x() + rr * std::cos(a), c.y() + rr * std::sin(a));
        if (i == 0)
            path.moveTo(pt);
        else
            path.lineTo(pt);
    }
    path.closeSubpath();
    p->setPen(QPen(color, 1.2));
    p->setBrush(filled ? QBrush(color) : Qt::NoBrush);
    p->drawPath(path);
}

void drawClip(QPainter* p, const QRectF& r, const QColor& color)
{
    p->setPen(QPen(color, 1.4, Qt::SolidLine, Qt::RoundCap));
    p->setBrush(Qt::NoBrush);
    // The loop spans the middle half of the box's width with fully rounded ends, and a centre line
    // runs through it, stopping 4 pixels short of the top and bottom.
    const QRectF outer = r.adjusted(r.width() * 0.25, 0, -r.width() * 0.25, 0);
    p->drawRoundedRect(outer, outer.width() / 2, outer.width() / 2);
    p->drawLine(QPointF(r.center().x(), r.top() + 4), QPointF(r.center().x(), r.bottom() - 4));
}

void drawLock(QPainter* p, const QRectF& r, const QColor& color)
{
    p->setPen(QPen(color, 1.4));
    p->setBrush(Qt::NoBrush);
    const QRectF body(r.left() + 1, r.top() + r.height() * 0.45, r.width() - 2, r.height() * 0.55);
    // Qt arc angles are in sixteenths of a degree, so 0 to 180*16 draws the upper half of the
    // ellipse as the shackle. The filled body covers the lower 55% of the box.
    p->drawArc(QRectF(r.left() + 3, r.top(), r.width() - 6, r.height() * 0.8), 0, 180 * 16);
    p->setBrush(color);
    p->drawRoundedRect(body, 2, 2);
}

// Draws text elided to width, painting the highlight behind each occurrence
// of the search text.
void drawHighlighted(QPainter* p, const QRect& r, const QString& text, const QString& highlight, const QColor& mark)
{
    const QFontMetrics fm(p->font());
    const QString shown = fm.elidedText(text, Qt::ElideRight, r.width());
    if (!highlight.isEmpty()) {
        int from = 0;
        while (true) {
            // Matching runs over the elided text, so an occurrence cut by the ellipsis is not
            // marked. The search is case-insensitive, and from skips past each match, so "ab" in
            // "abab" is marked at 0 and 2 without overlapping.
            const int at = shown.indexOf(highlight, from, Qt::CaseInsensitive);
            if (at < 0)
                break;
            const int x = r.left() + fm.horizontalAdvance(shown.left(at));
            const int w = fm.horizontalAdvance(shown.mid(at, highlight.size()));
            // The mark is one font height tall, centred like the AlignVCenter text. It is filled
            // before drawText so that the text lies on top.
            p->fillRect(QRect(x, r.top() + (r.height() - fm.height()) / 2, w, fm.height()), mark);
            from = at + highlight.size();
        }
    }
    p->drawText(r, Qt::AlignLeft | Qt::AlignVCenter, shown);
}

} // namespace

TNoteListDelegate::TNoteListDelegate(QObject* parent) : QStyledItemDelegate(parent)
{
    // A list of families lets the first installed one be used; the pixel size of 13 replaces the
    // size set in the header's default.
    fStyle.Font.setFamilies({QStringLiteral("Microsoft YaHei"), QStringLiteral("WenQuanYi Micro Hei"),
                             QStringLiteral("Noto Sans CJK SC")});
    fStyle.Font.setPixelSize(13);
}

QRect TNoteListDelegate::StarRect(const QRect& row)
{
    // For example, a row starting at x = 0 and 400 wide has right() = 399, so the star box is at x
    // = 399 − 12 − 14 = 373 and y = top + 10, 14 pixels square.
    return QRect(row.right() - kPad - kMark, row.top() + 10, kMark, kMark);
}

QSize TNoteListDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    (void)option;
    // Rows take the view's width; only the height is the row's own.
    // Asked for every row at each layout: the list box's own model is known
    // by its type without a cast's search.
    const QAbstractItemModel* model = index.model();
    // The exact metaObject comparison does not match a subclass of TvgVirtualListModel; such a
    // model falls through to SizeHintRole.
    if (model && model->metaObject() == &TvgVirtualListModel::staticMetaObject)
        return QSize(0, static_cast<const TvgVirtualListModel*>(model)->RowHeight(index.row()));
    return QSize(0, index.data(Qt::SizeHintRole).toSize().height());
}

void TNoteListDelegate::FollowTheme() const
{
    const TDataModuleNote& theme = TDataModuleNote::Instance();
    // Colours are re-read only when the theme name changes, and a colour the theme lacks keeps its
    // previous value.
    if (theme.Theme() == fThemeApplied)
        return;
    fThemeApplied = theme.Theme();
    if (theme.HasBrush(QStringLiteral("brListItemSelected")))
        fStyle.Selection = theme.Color(QStringLiteral("brListItemSelected"));
    if (theme.HasBrush(QStringLiteral("brListItemHover")))
        fStyle.Hover = theme.Color(QStringLiteral("brListItemHover"));
    if (theme.HasBrush(QStringLiteral("brTreeBackground")))
        fStyle.GroupBackground = theme.Color(QStringLiteral("brTreeBackground"));
    if (theme.HasBrush(QStringLiteral("brLinkText")))
        fStyle.SelectionEdge = theme.Color(QStringLiteral("brLinkText"));
}

void TNoteListDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const TvgVirtualNode* node = nodeOf(index);
    if (!node)
        return;
    FollowTheme();
    // The painter is shared by all rows, and font, pen, brush and render hint change per row, so
    // its state is saved and restored around each one.
    p->save();
    p->setRenderHint(QPainter::Antialiasing, true);
    p->setFont(fStyle.Font);
    const QRect r = option.rect;
    if (node->ItemType == nlrGroup) {
        paintGroup(p, r, *static_cast<const TNoteListGroupItem*>(node->ItemObject.get()));
    } else {
        // Selection is read from the node, not from option.state; hover still comes from the view.
        const bool selected = node->SelectMode == TSelectMode::selSelected;
        const bool hover = option.state & QStyle::State_MouseOver;
        paintNote(p, r, *static_cast<const TNote*>(node->ItemObject.get()), selected, hover,
                  node->ResourceName == kSummaryRowStyle);
    }
    p->restore();
}

void TNoteListDelegate::paintGroup(QPainter* p, const QRect& r, const TNoteListGroupItem& group) const
{
    p->fillRect(r, fStyle.GroupBackground);
    QFont f = fStyle.Font;
    f.setPixelSize(12);
    f.setBold(true);
    p->setFont(f);
    p->setPen(fStyle.GroupText);
    // Group text starts 6 pixels from the row's left edge, 6 pixels closer than note text.
    p->drawText(r.adjusted(kPad - 6, 0, -kPad, 0), Qt::AlignLeft | Qt::AlignVCenter, NoteListGroupText(group));
}

void TNoteListDelegate::paintNote(QPainter* p, const QRect& r, const TNote& note, bool selected, bool hover,
                                  bool summary) const
{
    // Selected beats hover, and hover beats the plain background; selected rows also get a 3-pixel
    // strip at the left edge.
    p->fillRect(r, selected ? fStyle.Selection : (hover ? fStyle.Hover : fStyle.Background));
    if (selected)
        p->fillRect(QRect(r.left(), r.top(), 3, r.height()), fStyle.SelectionEdge);
    // The separator sits on the row's last pixel line, inset by kPad on both sides.
    p->fillRect(QRect(r.left() + kPad, r.bottom(), r.width() - 2 * kPad, 1), fStyle.Separator);

    // Marks at the right, from the edge inwards: star, attachment, lock.
    const QRect star = StarRect(r);
    // A starred note gets a filled star in the Star colour; otherwise the outline is drawn in the
    // Mark colour.
    drawStar(p, star, note.GetIsStarred() ? fStyle.Star : fStyle.Mark, note.GetIsStarred());
    int markLeft = star.left();
    if (note.HasAttachment()) {
        // Each further mark moves left by 20 pixels (14 plus a 6-pixel gap). With the star at 373,
        // the clip goes at 353 and the lock at 333 (or 353 without a clip). The title then stops 8
        // pixels left of the leftmost mark.
        markLeft -= kMark + 6;
        drawClip(p, QRect(markLeft, star.top(), kMark, kMark), fStyle.Mark);
    }
    if (note.GetIsEncrypted()) {
        markLeft -= kMark + 6;
        drawLock(p, QRect(markLeft, star.top(), kMark, kMark), fStyle.Mark);
    }

    QFont title = fStyle.Font;
    title.setPixelSize(14);
    title.setBold(true);
    p->setFont(title);
    p->setPen(fStyle.Title);
    const QString name = note.GetName();
    drawHighlighted(p, QRect(r.left() + kPad, r.top() + 6, markLeft - 8 - (r.left() + kPad), 22), name, fHighlight,
                    fStyle.Highlight);

    QFont detail = fStyle.Font;
    detail.setPixelSize(12);
    p->setFont(detail);
    p->setPen(fStyle.Detail);
    const QRect textArea(r.left() + kPad, r.top(), r.width() - 2 * kPad, r.height());
    // Summary rows draw a summary line at +30 and the date at +52; other rows draw only the date
    // at +32.
    if (summary) {
        p->drawText(QRect(textArea.left(), r.top() + 30, textArea.width(), 20), Qt::AlignLeft | Qt::AlignVCenter,
                    QFontMetrics(detail).elidedText(NoteListSummaryText(note), Qt::ElideRight, textArea.width()));
        p->drawText(QRect(textArea.left(), r.top() + 52, textArea.width(), 20), Qt::AlignLeft | Qt::AlignVCenter,
                    NoteListDateText(note, TNoteListDisplayMode::DisplaySummary));
    } else {
        p->drawText(QRect(textArea.left(), r.top() + 32, textArea.width(), 20), Qt::AlignLeft | Qt::AlignVCenter,
                    NoteListDateText(note, TNoteListDisplayMode::DisplayNormal));
    }
}

bool TNoteListDelegate::editorEvent(QEvent* event, QAbstractItemModel*, const QStyleOptionViewItem& option,
                                    const QModelIndex& index)
{
    // Returning false for anything but a press, or for a press outside the star, leaves the event
    // to the view's usual handling.
    if (event->type() != QEvent::MouseButtonPress)
        return false;
    const TvgVirtualNode* node = nodeOf(index);
    if (!node || node->ItemType != nlrNote)
        return false;
    auto* me = static_cast<QMouseEvent*>(event);
    // The star box is widened by 3 pixels on every side, making a 20-pixel square target.
    if (!StarRect(option.rect).adjusted(-3, -3, 3, 3).contains(me->position().toPoint()))
        return false;
    if (OnStarClicked)
        OnStarClicked(std::static_pointer_cast<TNote>(node->ItemObject));
    // Returning true reports the press as handled here.
    return true;
}

} // namespace qx
