// The floating tool bar's pop-ups: the recent notes and the quick search,
// their rows and how the keys move through them.
#include "app/floatingtoolbarform.h"

#include "controllers/floatingtoolbarlogic.h"
#include "model/notestore.h"
#include "model/searchengine.h"
#include "model/settings.h"
#include "ui/datamodule.h"
#include "ui/helpersearch.h"

#include <algorithm>

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QTextDocument>
#include <QToolButton>
#include <QVBoxLayout>

namespace qx {

namespace {

// Both note pop-ups get this fixed width in their constructor, and the rows' widths (and so their
// text room) follow from it.
constexpr int kPopupWidth = 260;

// Pictures are looked up by name in the note data module, as the lock and open-note icons below
// are.
QPixmap picture(const QString& name)
{
    return DataModuleNote().Picture(name);
}

// The trimmed keywords are matched as one phrase, case-insensitively, against the raw text. Each
// piece is escaped separately, so only the inserted spans are real markup. Example: "Tab and ab"
// with "ab" gives "T", a span holding "ab", " and ", and a second span holding "ab".
QString escapeWithKeywords(const QString& text, const QString& keywords)
{
    const QString words = keywords.trimmed();
    // Without this return an empty phrase would match at every position without moving "from", and
    // the loop would never end.
    if (words.isEmpty())
        return text.toHtmlEscaped();
    QString html;
    int from = 0;
    for (;;) {
        const int at = text.indexOf(words, from, Qt::CaseInsensitive);
        if (at < 0)
            break;
        html += text.mid(from, at - from).toHtmlEscaped();
        html += QStringLiteral("<span style=\"color:#D9480F;font-weight:bold\">") +
                text.mid(at, words.size()).toHtmlEscaped() + QStringLiteral("</span>");
        // The search resumes past the whole match, so matches never overlap.
        from = at + words.size();
    }
    return html + text.mid(from).toHtmlEscaped();
}

// "@br..." stands for the theme's brush of that name (ThemedSheet).
const char* const kPopupStyle =
    "QFrame#PopupRecentNotes, QFrame#PopupSearch { background: #FFFFFF; border: 1px solid @brMenuBorder; }"
    "QLineEdit#edtSearch { border: 1px solid @brEditFocusBorder; border-radius: 3px; padding: 3px 6px; font-size: 12pt; }"
    "QLabel#vglblSearchNotFound { color: #8A96A3; font-size: 12pt; }";

} // namespace

// -------------------------------------------------------------- pop-up item

TToolbarPopupItem::TToolbarPopupItem(const TNotePtr& note, const QString& html, QWidget* parent)
    : QWidget(parent), fNote(note), fHtml(html)
{
    // The height matches ToolbarPopup::NoteItemHeight, which rebuildSearchResults also passes to
    // SearchPopupHeight, so the pop-up's height and its rows agree.
    setFixedHeight(ToolbarPopup::NoteItemHeight);
    setMouseTracking(true);
    setCursor(Qt::PointingHandCursor);
    fLabel = new QLabel(this);
    fLabel->setTextFormat(Qt::RichText);
    fLabel->setText(html);
    // The label lets pointer events through, so enter and release reach the item's own handlers.
    fLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
    QFont f = fLabel->font();
    f.setPointSize(12);
    fLabel->setFont(f);
    auto* row = new QHBoxLayout(this);
    // The icon's place on the left (the padlock or nothing), 32 pixels free
    // on the right for the open-note button.
    row->setContentsMargins(28, 0, 32, 0);
    row->addWidget(fLabel);
}

// Markup is dropped through a text document, so highlight spans vanish and escapes such as "&lt;"
// come back as "<".
QString TToolbarPopupItem::Text() const
{
    QTextDocument doc;
    doc.setHtml(fHtml);
    return doc.toPlainText();
}

// The label text is only replaced in fitText, so a new caption is cut to the current width at
// once.
void TToolbarPopupItem::SetHtml(const QString& html)
{
    fHtml = html;
    fitText();
}

void TToolbarPopupItem::resizeEvent(QResizeEvent* e)
{
    QWidget::resizeEvent(e);
    fitText();
}

// A rich-text label clips a long name in the middle of a glyph; the name is
// cut at a character instead and ends with "…", keeping the highlighted
// search words of the part that stays.
void TToolbarPopupItem::fitText()
{
    // The room is the width inside the layout margins, so a 260-pixel item leaves 200 pixels.
    const QMargins m = layout()->contentsMargins();
    const int room = width() - m.left() - m.right();
    QTextDocument doc;
    doc.setDocumentMargin(0);
    doc.setDefaultFont(fLabel->font());
    doc.setHtml(fHtml);
    // A non-positive room means the item has not been laid out yet; the whole caption is shown and
    // is cut again on the next resize.
    if (room <= 0 || doc.idealWidth() <= room) {
        fLabel->setText(fHtml);
        return;
    }
    const QString plain = doc.toPlainText();
    const QString ellipsis(QChar(0x2026));
    // elidedText returns the kept characters followed by "…". The length minus one is therefore
    // the count to keep: "abcdefgh" elided to "abc…" keeps 3. The clamp turns an empty result (-1)
    // into 0.
    int keep = static_cast<int>(QFontMetrics(fLabel->font()).elidedText(plain, Qt::ElideRight, room).size()) - 1;
    keep = std::clamp(keep, 0, static_cast<int>(plain.size()));
    QTextCursor cursor(&doc);
    // Everything from the cut to the end is replaced by the ellipsis through the cursor, so the
    // kept text keeps its bold spans.
    cursor.setPosition(keep);
    cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    cursor.insertText(ellipsis);
    // Bold highlights are wider than the plain measure: drop more until it fits.
    while (keep > 0 && doc.idealWidth() > room) {
        int drop = 1;
        // A low surrogate just before the cut means the last character is a surrogate pair. Both
        // halves go together, so half a character never remains. "plain" still lines up here
        // because only the tail was removed.
        if (keep > 1 && plain.at(keep - 1).isLowSurrogate())
            drop = 2;
        cursor.setPosition(keep - drop);
        cursor.setPosition(keep, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
        keep -= drop;
    }
    // The document's HTML carries the highlight formatting of what stays.
    fLabel->setText(doc.toHtml());
}

void TToolbarPopupItem::SetActive(bool value)
{
    // An unchanged state causes no repaint.
    if (fActive == value)
        return;
    fActive = value;
    update();
}

void TToolbarPopupItem::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    if (fActive)
        p.fillRect(rect().adjusted(4, 1, -4, -1), DataModuleNote().Brush(QStringLiteral("brMenuItemHover")).ToBrush(QRectF(rect())));
    // Command items have a null note, so they draw no icon. The padlock sits at x 12 inside the
    // 28-pixel left margin, centred vertically.
    if (fNote && fNote->GetIsEncrypted()) {
        const QPixmap lock = picture(QStringLiteral("bmpToolbar_Lock"));
        p.drawPixmap(QPoint(12, (height() - lock.height()) / 2), lock);
    }
}

void TToolbarPopupItem::enterEvent(QEnterEvent* e)
{
    Q_EMIT hovered();
    QWidget::enterEvent(e);
}

void TToolbarPopupItem::mouseReleaseEvent(QMouseEvent* e)
{
    // A release outside the item, after the pointer left while held, is ignored.
    if (!rect().contains(e->position().toPoint()))
        return;
    if (e->button() == Qt::LeftButton)
        Q_EMIT clicked();
    else if (e->button() == Qt::RightButton)
        Q_EMIT rightClicked();
}

// ------------------------------------------------------------------ pop-up

TToolbarNotePopup::TToolbarNotePopup(bool search, QWidget* parent)
    : QFrame(parent, Qt::Popup | Qt::FramelessWindowHint), fSearch(search)
{
    // These object names are the selectors of kPopupStyle.
    setObjectName(search ? QStringLiteral("PopupSearch") : QStringLiteral("PopupRecentNotes"));
    setStyleSheet(ThemedSheet(kPopupStyle));
    // ThemedSheet reads the brushes of the theme applied at the time, so the sheet is rebuilt at
    // each theme change.
    connect(&DataModuleNote(), &TDataModuleNote::ThemeChanged, this, [this] { setStyleSheet(ThemedSheet(kPopupStyle)); });
    setFixedWidth(kPopupWidth);
}

void TToolbarNotePopup::showEvent(QShowEvent* e)
{
    QFrame::showEvent(e);
    // As a Qt::Popup the frame also hides itself on a click elsewhere; opened and closed follow
    // every show and hide either way.
    Q_EMIT opened();
}

void TToolbarNotePopup::hideEvent(QHideEvent* e)
{
    QFrame::hideEvent(e);
    Q_EMIT closed();
}

void TfrmFloatingToolbar::createRecentPopup()
{
    fRecentPopup = new TToolbarNotePopup(false, this);
    auto* column = new QVBoxLayout(fRecentPopup);
    column->setContentsMargins(0, 10, 0, 10);
    column->setSpacing(0);
    fRecentRows = new QVBoxLayout;
    fRecentRows->setSpacing(0);
    column->addLayout(fRecentRows);
    fOpenRecentNotesItem = addFooterItem(fRecentPopup, column, QStringLiteral("浏览所有笔记"),
                                         QStringLiteral("bmbOpenRecentNotes"), &TfrmFloatingToolbar::recentNotesShowRequested);
    keepPopupTidy(fRecentPopup);

    // One open-note button serves both pop-ups. fillRecentNotes and rebuildSearchResults re-parent
    // it to the pop-up they fill and hide it.
    fOpenNoteButton = new QToolButton(fRecentPopup);
    fOpenNoteButton->setObjectName(QStringLiteral("btnOpenNote"));
    fOpenNoteButton->setToolTip(QStringLiteral("打开笔记（完整模式）"));
    fOpenNoteButton->setAutoRaise(true);
    fOpenNoteButton->setFocusPolicy(Qt::NoFocus);
    fOpenNoteButton->setIcon(QIcon(picture(QStringLiteral("bmpToolbar_OpenNote"))));
    fOpenNoteButton->setIconSize(QSize(20, 20));
    fOpenNoteButton->setFixedSize(24, 24);
    fOpenNoteButton->hide();
    connect(fOpenNoteButton, &QToolButton::clicked, this, [this] {
        // window() tells which pop-up holds the active item.
        if (fActiveItem && fActiveItem->window() == fSearchPopup) {
            // From the search: the main window comes forward as it is.
            CloseAllPopups();
            Q_EMIT mainFormShowRequested();
            return;
        }
        openActiveNoteInMainWindow();
    });
}

void TfrmFloatingToolbar::fillRecentNotes()
{
    // The button is parented to the pop-up, not to a row, so deleting the rows below does not
    // delete it.
    fOpenNoteButton->setParent(fRecentPopup);
    fOpenNoteButton->hide();
    // Clearing the active item first keeps fActiveItem from pointing at a deleted row.
    setActiveItem(nullptr);
    for (TToolbarPopupItem* item : fRecentItems)
        delete item;
    fRecentItems.clear();
    // An unset hook counts as no store; the null store is passed on to ToolbarRecentNotes.
    TNoteStore* store = fHooks.NoteStore ? fHooks.NoteStore() : nullptr;
    for (const TNotePtr& note : ToolbarRecentNotes(store)) {
        auto* item = new TToolbarPopupItem(note, ToolbarNoteCaption(*note).toHtmlEscaped(), fRecentPopup);
        fRecentRows->addWidget(item);
        fRecentItems.push_back(item);
        wireNoteItem(item, note);
    }
    // The height follows from the row count and the footer item's measured height.
    fRecentPopup->setFixedHeight(
        RecentNotesPopupHeight(static_cast<int>(fRecentItems.size()), fOpenRecentNotesItem->height()));
}

void TfrmFloatingToolbar::createSearchPopup()
{
    fSearchPopup = new TToolbarNotePopup(true, this);
    auto* column = new QVBoxLayout(fSearchPopup);
    column->setContentsMargins(0, 0, 0, 9);
    column->setSpacing(0);
    auto* boxArea = new QWidget(fSearchPopup);
    boxArea->setObjectName(QStringLiteral("SearchBoxArea"));
    boxArea->setFixedHeight(ToolbarPopup::SearchBoxHeight);
    auto* boxRow = new QHBoxLayout(boxArea);
    boxRow->setContentsMargins(10, 10, 10, 10);
    fSearchBox = new QLineEdit(boxArea);
    fSearchBox->setObjectName(QStringLiteral("edtSearch"));
    boxRow->addWidget(fSearchBox);
    column->addWidget(boxArea);
    fSearchHelper = new TSearchTextBoxHelper(fSearchBox);
    fSearchHelper->SetSearchHint(QStringLiteral("搜索笔记"));
    fSearchHelper->SetOnSearchStarted([this] { RunQuickSearch(); });
    // The pop-up's own keys come before the box's.
    fSearchBox->installEventFilter(this);
    // The box area is filtered too, so the pop-up's keys are still seen when the box lacks focus.
    boxArea->installEventFilter(this);

    fResultsArea = new QWidget(fSearchPopup);
    auto* results = new QVBoxLayout(fResultsArea);
    results->setContentsMargins(0, 0, 0, 0);
    results->setSpacing(0);
    fResultRows = new QVBoxLayout;
    fResultRows->setSpacing(0);
    results->addLayout(fResultRows);
    // The stretch keeps the rows at the top of the results area.
    results->addStretch(1);
    column->addWidget(fResultsArea, 1);

    // The background with the not-found label takes the same stretch slot as the results area;
    // rebuildSearchResults shows one or the other.
    fSearchBackground = new QWidget(fSearchPopup);
    fSearchBackground->setObjectName(QStringLiteral("imgSearchBackground"));
    auto* bg = new QVBoxLayout(fSearchBackground);
    fNotFoundLabel = new QLabel(QStringLiteral("没有搜索到相关文档"), fSearchBackground);
    fNotFoundLabel->setObjectName(QStringLiteral("vglblSearchNotFound"));
    fNotFoundLabel->setAlignment(Qt::AlignCenter);
    bg->addWidget(fNotFoundLabel);
    column->addWidget(fSearchBackground, 1);

    fViewAllItem = addFooterItem(fSearchPopup, column, QStringLiteral("显示所有搜索结果"),
                                 QStringLiteral("bmbViewAllSearchResults"), &TfrmFloatingToolbar::mainFormShowRequested);
    keepPopupTidy(fSearchPopup);
    // Closing cancels the search under way, so late results do not keep running into a hidden
    // pop-up.
    connect(fSearchPopup, &TToolbarNotePopup::closed, this, [this] {
        if (fSearchTask)
            fSearchTask->CancelLastSearch();
    });
}

void TfrmFloatingToolbar::RunQuickSearch()
{
    // Text of only spaces counts as empty.
    const QString text = fSearchBox->text().trimmed();
    if (!fSearchTask)
        return;
    // An empty box drops the preview, the running search and the old results, and the rebuild
    // leaves no rows.
    if (text.isEmpty()) {
        hidePreview();
        fSearchTask->CancelLastSearch();
        fSearchTask->SearchResults().Clear();
        rebuildSearchResults();
        return;
    }
    TNoteStore* store = fHooks.NoteStore ? fHooks.NoteStore() : nullptr;
    // The sorted recent notes are searched first. The search engine, when there is one, is started
    // only when they give fewer than MaxNotes results.
    const std::vector<TNotePtr> scope = ToolbarRecentNotesSorted(store);
    fSearchTask->Search(text, &scope);
    if (fSearchTask->SearchResults().Count() < ToolbarPopup::MaxNotes) {
        if (const auto engine = GetNoteSearchEngine())
            engine->StartSearch(*fSearchTask);
    }
    // The rebuild shows at once what is found so far.
    rebuildSearchResults();
}

void TfrmFloatingToolbar::rebuildSearchResults()
{
    setActiveItem(nullptr);
    hidePreview();
    fOpenNoteButton->setParent(fSearchPopup);
    fOpenNoteButton->hide();
    // The show-all item sits last in the list but belongs to the pop-up's layout and is reused, so
    // it is skipped.
    for (TToolbarPopupItem* item : fSearchResults)
        if (item != fViewAllItem)
            delete item;
    fSearchResults.clear();

    const QString text = fSearchBox->text().trimmed();
    // An empty box counts zero results even if stale ones remain in the task.
    const int count = fSearchTask && !text.isEmpty() ? fSearchTask->SearchResults().Count() : 0;
    const bool searching = fSearchTask && fSearchTask->IsRunning();
    const TSearchPopupView view = SearchPopupView(text, count, searching);
    fSearchBackground->setVisible(view.ShowBackground);
    fNotFoundLabel->setVisible(view.ShowNotFoundLabel);
    // The results area shows exactly when the background does not.
    fResultsArea->setVisible(!view.ShowBackground);
    fViewAllItem->setVisible(view.ShowBottomItem);
    // An empty caption from the view falls back to the default one.
    fViewAllItem->SetHtml(view.BottomItemText.isEmpty() ? QStringLiteral("显示所有搜索结果")
                                                                              : view.BottomItemText);
    if (!text.isEmpty()) {
        const QString keywords = fSearchTask ? fSearchTask->LastKeywords() : text;
        for (int i = 0; i < view.Rows; ++i) {
            const TNotePtr note = fSearchTask->SearchResults()[i];
            auto* item = new TToolbarPopupItem(note, escapeWithKeywords(ToolbarNoteCaption(*note), keywords), fResultsArea);
            fResultRows->addWidget(item);
            // Shown now, not on the layout's next turn: the first row is
            // measured below to place the preview beside it.
            item->show();
            fSearchResults.push_back(item);
            wireNoteItem(item, note);
        }
        // The show-all item joins the list only after at least one row, so the arrow keys reach it
        // last.
        if (view.Rows > 0)
            fSearchResults.push_back(fViewAllItem);
    }
    fSearchPopup->setFixedHeight(SearchPopupHeight(!text.isEmpty(), count, ToolbarPopup::NoteItemHeight));
    // Only a shown pop-up takes the first note row as active, ready for Enter; otherwise focus
    // returns to the box.
    if (fSearchPopup->isVisible()) {
        if (!fSearchResults.empty() && fSearchResults.front() != fViewAllItem)
            setActiveItem(fSearchResults.front());
        else
            fSearchBox->setFocus();
    }
}

// A true result means the key was used here; false leaves it to the box.
bool TfrmFloatingToolbar::searchKey(QKeyEvent* e)
{
    const QString text = fSearchBox->text().trimmed();
    switch (e->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Enter on a note row goes to pinNote.
        if (fActiveItem && fActiveItem->Note())
            pinNote(fActiveItem->Note());
        else if (fActiveItem == fViewAllItem && fActiveItem && fViewAllItem->isVisible()) {
            CloseAllPopups();
            if (allowed())
                Q_EMIT mainFormShowRequested();
        } else if (!fActiveItem && text.isEmpty())
            fSearchPopup->hide();
        else
            return false; // the box searches at once
        return true;
    case Qt::Key_Escape:
        // The box and its results are emptied, and the pop-up goes with
        // them: an emptied pop-up left open is a blank panel the user has to
        // put away with a second Esc.
        fSearchHelper->CleanUp();
        // The results are cleared before the rebuild, so the pop-up opens empty next time.
        if (fSearchTask) {
            fSearchTask->CancelLastSearch();
            fSearchTask->SearchResults().Clear();
        }
        rebuildSearchResults();
        fSearchPopup->hide();
        return true;
    case Qt::Key_Up:
    case Qt::Key_Down: {
        const auto& rows = fSearchResults;
        const auto it = std::find(rows.begin(), rows.end(), fActiveItem);
        // The position is -1 when no row of this list is active.
        const int current = it == rows.end() ? -1 : static_cast<int>(it - rows.begin());
        const int next = NextActiveRow(current, static_cast<int>(rows.size()), e->key() == Qt::Key_Down);
        // A negative NextActiveRow means no row becomes active.
        setActiveItem(next < 0 ? nullptr : rows[next]);
        return true;
    }
    default:
        return false;
    }
}

} // namespace qx
