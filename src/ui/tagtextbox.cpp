/*
 * Shows a tag box: a frame whose row widget holds a line edit for typing and one label per tag.
 * The tags and caret are kept in fModel. Keys reaching the edit go through eventFilter to the
 * model's key methods. applyKey then clears the edit, rebuilds the labels or lays them out again,
 * and raises OnUpdateTag when tags changed. UpdateLayout places labels and edit from the model's
 * positions, shifted by the scroll offset in fScroll. Typed text is completed from the tags given
 * to SetKnownTags.
 */
#include "tagtextbox.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QStringListModel>

#include <algorithm>

namespace qx {

TvgTagTextBoxController::TvgTagTextBoxController(QWidget* parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("tagTextBox"));
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::IBeamCursor);
    fRow = new QWidget(this);
    fRow->setObjectName(QStringLiteral("row"));
    fEdit = new QLineEdit(fRow);
    fEdit->setObjectName(QStringLiteral("content"));
    fEdit->setFrame(false);
    // The filter lets the model see keys before the edit does.
    fEdit->installEventFilter(this);
    setFocusProxy(fEdit);
    fHint = new QLabel(QStringLiteral("点击添加标签"), this);
    fHint->setObjectName(QStringLiteral("hint"));
    fHint->setProperty("role", QStringLiteral("hint"));
    // The hint and the tag labels let clicks through, so mousePressEvent places the caret.
    fHint->setAttribute(Qt::WA_TransparentForMouseEvents);
    fCompletions = new QStringListModel(this);
    fCompleter = new QCompleter(fCompletions, this);
    // Unfiltered, since the list model is refilled with Complete's matches on each edit.
    fCompleter->setCompletionMode(QCompleter::UnfilteredPopupCompletion);
    fCompleter->setCaseSensitivity(Qt::CaseInsensitive);
    fEdit->setCompleter(fCompleter);
    connect(fEdit, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (text.contains(QLatin1Char(',')) || text.contains(QChar(0xFF0C))) {
            // A typed comma closes the tag.
            QString t = text;
            // Every comma goes, so pasted "ab,cd" becomes the single tag abcd. The edit is cleared
            // whether or not a tag was added.
            t.remove(QLatin1Char(',')).remove(QChar(0xFF0C));
            applyKey(fModel.KeyEnter(t));
            fEdit->clear();
            return;
        }
        fCompletions->setStringList(fModel.Complete(text, fKnownTags));
        UpdateLayout();
    });
    connect(fCompleter, qOverload<const QString&>(&QCompleter::activated), this, [this](const QString& tag) {
        // Queued, so the tag is added after the completer's own handling of the choice has run.
        QMetaObject::invokeMethod(this, [this, tag] { applyKey(fModel.KeyEnter(tag)); }, Qt::QueuedConnection);
    });
    UpdateLayout();
}

void TvgTagTextBoxController::SetTags(const QString& joined)
{
    fModel.SetTags(joined);
    rebuildButtons();
}

bool TvgTagTextBoxController::AddTag(const QString& tag)
{
    if (!fModel.AddTag(tag))
        return false;
    fEdit->clear();
    rebuildButtons();
    return true;
}

void TvgTagTextBoxController::ClearTags()
{
    fModel.ClearTags();
    rebuildButtons();
}

void TvgTagTextBoxController::SetTagButtonStyle(const QString& name)
{
    fTagButtonStyle = name;
    // The object name picks the labels' style; rebuildButtons gives new labels the same name.
    for (QLabel* b : fButtons)
        b->setObjectName(name);
}

void TvgTagTextBoxController::SetKnownTags(const QStringList& tags)
{
    fKnownTags = tags;
}

QList<int> TvgTagTextBoxController::widths() const
{
    QList<int> w;
    for (QLabel* b : fButtons)
        w.append(b->width());
    return w;
}

void TvgTagTextBoxController::rebuildButtons()
{
    // Labels are deleted and made again on each change, so label i shows model tag i.
    qDeleteAll(fButtons);
    fButtons.clear();
    for (const QString& tag : fModel.Tags()) {
        auto* b = new QLabel(tag, fRow);
        b->setObjectName(fTagButtonStyle);
        b->setTextFormat(Qt::PlainText);
        b->setAlignment(Qt::AlignCenter);
        b->setAttribute(Qt::WA_TransparentForMouseEvents);
        // Polished before measuring so a style sheet's font counts. A label is its text width plus
        // 16 wide and at least 18 high.
        b->ensurePolished();
        b->resize(b->fontMetrics().horizontalAdvance(tag) + 16, std::max(18, b->fontMetrics().height() + 4));
        b->show();
        fButtons.append(b);
    }
    UpdateLayout();
}

void TvgTagTextBoxController::updateHint()
{
    // The hint shows only in an empty, unfocused box.
    fHint->setVisible(fModel.TagCount() == 0 && fEdit->text().isEmpty() && !fEdit->hasFocus());
}

void TvgTagTextBoxController::UpdateLayout()
{
    // The row fills the box inside its border (a style sheet's border sets
    // the contents rect); the layout is reckoned in the row's coordinates.
    const QRect inner = contentsRect();
    fRow->setGeometry(inner);
    const int rowWidth = inner.width();
    const QList<int> w = widths();
    const bool hasText = !fEdit->text().isEmpty();
    const int textWidth = fEdit->fontMetrics().horizontalAdvance(fEdit->text());
    const QList<int> positions = fModel.ButtonPositions(w, hasText, textWidth);
    const int top = std::max(0, (inner.height() - (fButtons.isEmpty() ? 0 : fButtons.first()->height())) / 2);
    // The row keeps a 2-pixel margin at its left.
    const int typingLeft = 2 + fModel.TypingLeft(w);
    const bool atEnd = fModel.CaretTagIndex() >= fButtons.size();
    // Room the typing area needs to be seen: what is typed, and at the end of
    // the row a little more, so that the caret is never at the box's edge.
    const int typingRight = typingLeft + textWidth + (atEnd ? 24 : 12);
    int contentWidth = typingRight + 2;
    if (!fButtons.isEmpty())
        contentWidth = std::max(contentWidth, 2 + positions.last() + w.last() + 2);
    // Seven tags or long ones outgrow the box: the row scrolls so that the
    // typing area stays in view, with the tags on either side of it when
    // they fit too, so that the arrows walk through every tag in sight.
    const int caret = fModel.CaretTagIndex();
    const int wantLeft = caret > 0 ? 2 + positions[caret - 1] : typingLeft;
    const int wantRight = atEnd ? typingRight : std::max(typingRight, 2 + positions[caret] + w[caret]);
    // Tags 50,50, caret at the end, no text, row 100: the typing area is 111..135 and the content
    // 137, so the first offset is 35. The tags around the caret span 56..135, which fits, and the
    // offset stays 35.
    fScroll = TTagBoxModel::ScrollOffset(typingLeft, typingRight, contentWidth, rowWidth, fScroll);
    // When the tag on each side does not fit together with the typing area, only the typing area
    // is kept in view.
    if (wantRight - wantLeft <= rowWidth)
        fScroll = TTagBoxModel::ScrollOffset(wantLeft, wantRight, contentWidth, rowWidth, fScroll);
    for (int i = 0; i < fButtons.size(); ++i)
        fButtons[i]->move(2 + positions[i] - fScroll, top);
    // The typing area fills the room up to the next tag (or the box's end).
    int right = rowWidth - 2 + fScroll;
    if (!atEnd)
        right = std::max(typingLeft + textWidth + 12, 2 + positions[fModel.CaretTagIndex()] - 2);
    // With no text between two tags the edit is just 8 pixels wide.
    if (!atEnd && !hasText)
        right = typingLeft + 8;
    fEdit->setGeometry(typingLeft - fScroll, 0, std::max(8, right - typingLeft), inner.height());
    fHint->setGeometry(6, 0, width() - 8, height());
    updateHint();
    update();
}

QSize TvgTagTextBoxController::sizeHint() const
{
    return {240, std::max(24, fEdit->sizeHint().height())};
}

void TvgTagTextBoxController::resizeEvent(QResizeEvent* e)
{
    QFrame::resizeEvent(e);
    UpdateLayout();
}

void TvgTagTextBoxController::applyKey(const TTagBoxModel::TKeyResult& r)
{
    // The text is cleared first, so the layout that follows measures an empty edit.
    if (r.TextTaken)
        fEdit->clear();
    if (r.TagsChanged)
        rebuildButtons();
    else
        UpdateLayout();
    // Raised after the labels are rebuilt.
    if (r.TagsChanged)
        Q_EMIT OnUpdateTag();
}

void TvgTagTextBoxController::mousePressEvent(QMouseEvent* e)
{
    const QList<int> w = widths();
    const QList<int> positions = fModel.ButtonPositions(w, !fEdit->text().isEmpty(), fEdit->fontMetrics().horizontalAdvance(fEdit->text()));
    const int x = fRow->mapFrom(this, e->position().toPoint()).x();
    // Row coordinates minus the margin plus the scroll give the content x that ButtonPositions
    // measures in.
    fModel.SetCaretTagIndex(fModel.CaretIndexAt(x - 2 + fScroll, positions, w));
    UpdateLayout();
    fEdit->setFocus();
}

bool TvgTagTextBoxController::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != fEdit)
        return QFrame::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::KeyPress: {
        auto* key = static_cast<QKeyEvent*>(event);
        // Keys go to the open completer popup untouched.
        if (fCompleter->popup() && fCompleter->popup()->isVisible())
            break;
        TTagBoxModel::TKeyResult r;
        switch (key->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            r = fModel.KeyEnter(fEdit->text());
            break;
        case Qt::Key_Left:
            r = fModel.KeyLeft(fEdit->text(), fEdit->cursorPosition());
            break;
        case Qt::Key_Right:
            r = fModel.KeyRight(fEdit->text(), fEdit->cursorPosition());
            break;
        case Qt::Key_Backspace:
            r = fModel.KeyBackspace(fEdit->text());
            break;
        default:
            return false;
        }
        // An unused key is left to the edit, which for example moves its own cursor.
        if (!r.Consumed && !r.TagsChanged)
            return false;
        applyKey(r);
        return r.Consumed;
    }
    case QEvent::FocusIn:
        fHint->hide();
        break;
    case QEvent::FocusOut: {
        // Focus going to the completer popup does not turn the text into a tag.
        if (static_cast<QFocusEvent*>(event)->reason() == Qt::PopupFocusReason)
            break;
        applyKey(fModel.FocusLost(fEdit->text()));
        updateHint();
        break;
    }
    default:
        break;
    }
    return false;
}

} // namespace qx
