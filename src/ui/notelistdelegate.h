#pragma once

// Paints the note list's rows from their nodes: group headers, note rows
// (normal and search-result styles) and summary rows, with the star,
// attachment and lock marks and the search text highlighted in titles.
// Only rows in sight are painted; nothing is kept per row.

#include "controllers/notelistmanager.h"

#include <QColor>
#include <QFont>
#include <QStyledItemDelegate>

#include <functional>

namespace qx {

// Colours and fonts of the list; the theme may replace them.
struct TNoteListStyle {
    QColor Background = QColor(0xFF, 0xFF, 0xFF);
    QColor GroupBackground = QColor(0xF0, 0xF2, 0xF5);
    QColor GroupText = QColor(0x60, 0x66, 0x70);
    QColor Title = QColor(0x22, 0x22, 0x22);
    QColor Detail = QColor(0x8A, 0x8F, 0x99);
    QColor Separator = QColor(0xE6, 0xE8, 0xEB);
    QColor Hover = QColor(0xEE, 0xF4, 0xFC);
    QColor Selection = QColor(0xD4, 0xE6, 0xFA);
    QColor SelectionEdge = QColor(0x5B, 0x9B, 0xE6);
    QColor Highlight = QColor(0xFF, 0xE0, 0x66);
    QColor Star = QColor(0xF5, 0xB8, 0x00);
    QColor Mark = QColor(0x8A, 0x8F, 0x99);
    QFont Font = QFont(QStringLiteral("WenQuanYi Micro Hei"), 11);
};

class TNoteListDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit TNoteListDelegate(QObject* parent = nullptr);

    void SetStyle(const TNoteListStyle& style) { fStyle = style; }
    const TNoteListStyle& Style() const { return fStyle; }
    void SetDisplayMode(TNoteListDisplayMode mode) { fMode = mode; }
    // The trimmed search text, highlighted in titles.
    void SetHighlightText(const QString& text) { fHighlight = text.trimmed(); }

    // The star box of a note row whose rectangle is given.
    static QRect StarRect(const QRect& row);

    // A click on a note row's star.
    std::function<void(const TNotePtr&)> OnStarClicked;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

protected:
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;

private:
    void paintGroup(QPainter* p, const QRect& r, const TNoteListGroupItem& group) const;
    void paintNote(QPainter* p, const QRect& r, const TNote& note, bool selected, bool hover, bool summary) const;

    // Takes the selection and hover colours of the theme in use.
    void FollowTheme() const;

    mutable TNoteListStyle fStyle;
    mutable QString fThemeApplied;
    TNoteListDisplayMode fMode = TNoteListDisplayMode::DisplayNormal;
    QString fHighlight;
};

} // namespace qx
