/*
 * Attaches to a search box as its child object and adds a clear action, a busy indicator and a
 * delayed search trigger. Each text change restarts a 350 ms single-shot timer; on timeout
 * fOnSearchStarted and SearchStarted fire, but only when at least one has a listener. Enter
 * selects the text and restarts the wait, Esc clears the box. UpdateSearchTextBoxState keeps the
 * clear button and the indicator in step with the text and fIsSearching, and the clear icon
 * follows theme changes.
 */
#include "helpersearch.h"

#include "busyindicator.h"
#include "datamodule.h"

#include <QAction>
#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMetaMethod>

namespace qx {

TSearchTextBoxHelper::TSearchTextBoxHelper(QLineEdit* textBox) : QObject(textBox), fTextBox(textBox)
{
    fDelayTimer.setInterval(350);
    // A coarse timer may fire up to 5% early: the wait after the last key
    // is a promise of at least its full length.
    fDelayTimer.setTimerType(Qt::PreciseTimer);
    fDelayTimer.setSingleShot(true);
    connect(&fDelayTimer, &QTimer::timeout, this, [this] {
        // With neither a callback nor a connected signal the timeout does nothing.
        if (!fOnSearchStarted && !isSignalConnected(QMetaMethod::fromSignal(&TSearchTextBoxHelper::SearchStarted)))
            return;
        fDelayTimer.stop();
        if (fOnSearchStarted)
            fOnSearchStarted();
        Q_EMIT SearchStarted();
    });
    // Without a box only the timer exists; the later state updates check for the missing button
    // and indicator.
    if (!textBox)
        return;
    // The box's placeholder at this moment becomes the hint brought back on focus-out.
    fSearchHint = textBox->placeholderText();
    fClearButton = new QAction(textBox);
    fClearButton->setObjectName(QStringLiteral("clearbutton"));
    fClearButton->setToolTip(QStringLiteral("清除"));
    textBox->addAction(fClearButton, QLineEdit::TrailingPosition);
    connect(fClearButton, &QAction::triggered, this, [this] {
        if (fTextBox)
            fTextBox->clear();
    });
    fSearchIndicator = new TBusyIndicator(textBox, 14);
    fSearchIndicator->setObjectName(QStringLiteral("indicator"));
    fSearchIndicator->hide();
    connect(textBox, &QLineEdit::textChanged, this, &TSearchTextBoxHelper::textChanged);
    textBox->installEventFilter(this);
    auto applyStyle = [this] {
        if (fClearButton)
            fClearButton->setIcon(QIcon(DataModuleNote().Picture(QStringLiteral("bmpSearch_Clear"))));
        UpdateSearchTextBoxState();
    };
    // Run now and again on every ThemeChanged, which also refreshes the clear button and the
    // indicator.
    applyStyle();
    connect(&DataModuleNote(), &TDataModuleNote::ThemeChanged, this, applyStyle);
}

bool TSearchTextBoxHelper::HasSearchKeyword() const
{
    return fTextBox && !fTextBox->text().isEmpty();
}

void TSearchTextBoxHelper::SetIsSearching(bool value)
{
    fIsSearching = value;
    UpdateSearchTextBoxState();
}

void TSearchTextBoxHelper::SetSearchHint(const QString& hint)
{
    fSearchHint = hint;
    // While the box has the focus its placeholder stays empty; the new hint shows at the next
    // focus-out with an empty box.
    if (fTextBox && !fTextBox->hasFocus())
        fTextBox->setPlaceholderText(hint);
}

void TSearchTextBoxHelper::placeIndicator()
{
    if (!fTextBox || !fSearchIndicator)
        return;
    // Right padding: the clear button's width + 4 while it shows, else 2.
    const int right = fClearButton && fClearButton->isVisible() ? fTextBox->height() + 4 : 2;
    fSearchIndicator->move(fTextBox->width() - right - fSearchIndicator->width(),
                           (fTextBox->height() - fSearchIndicator->height()) / 2);
}

void TSearchTextBoxHelper::UpdateSearchTextBoxState()
{
    if (fClearButton)
        fClearButton->setVisible(HasSearchKeyword());
    if (fSearchIndicator) {
        // Shown only while searching with text in the box: clearing the text hides it even if
        // IsSearching stays set.
        const bool busy = fIsSearching && HasSearchKeyword();
        placeIndicator();
        fSearchIndicator->setVisible(busy);
        fSearchIndicator->SetRunning(busy);
    }
}

void TSearchTextBoxHelper::textChanged()
{
    fDelayTimer.stop();
    // Restarts the full 350 ms wait from the latest key.
    fDelayTimer.start();
    UpdateSearchTextBoxState();
}

void TSearchTextBoxHelper::CleanUp()
{
    if (fTextBox) {
        // Blocking the box's signals keeps textChanged from restarting the timer; the state is
        // updated by hand below.
        const QSignalBlocker block(fTextBox);
        fTextBox->clear();
    }
    fDelayTimer.stop();
    fIsSearching = false;
    UpdateSearchTextBoxState();
}

bool TSearchTextBoxHelper::eventFilter(QObject* watched, QEvent* event)
{
    // A box being destroyed is no QLineEdit any more by the time QWidget's
    // destructor moves the focus out of it: what it sends then is not ours.
    // Asked first, since even comparing with the guarded pointer takes the
    // object for a QLineEdit.
    if (qobject_cast<QLineEdit*>(watched) && watched == fTextBox) {
        switch (event->type()) {
        case QEvent::KeyPress: {
            auto* key = static_cast<QKeyEvent*>(event);
            if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
                // Starts the wait without a text change, so the same keyword can be searched
                // again.
                fTextBox->selectAll();
                fDelayTimer.start();
                return true;
            }
            if (key->key() == Qt::Key_Escape) {
                // clear emits textChanged, so the timer restarts and a search for the empty text
                // follows after the wait.
                fTextBox->clear();
                return true;
            }
            break;
        }
        case QEvent::FocusIn:
            // The hint is hidden while the box has the focus.
            fTextBox->setPlaceholderText(QString());
            break;
        case QEvent::FocusOut:
            if (fTextBox->text().isEmpty())
                fTextBox->setPlaceholderText(fSearchHint);
            break;
        case QEvent::Resize:
            // Keeps the indicator against the right end when the box changes size.
            placeIndicator();
            break;
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}

} // namespace qx
