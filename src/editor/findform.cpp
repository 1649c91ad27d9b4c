/*
 * The find window runs a TNoteFinder over the page that InitializeDocument gives it. Each edit of
 * the keyword box searches at once. Return or Enter adds the keyword to the history and steps
 * forward, Up and Down step, and Escape clears the box and closes the window. Every search or step
 * ends in updateIndicator, which places the hit indicator inside the right end of the keyword box.
 * Closing or hiding the window removes the page's highlights.
 */
#include "editor/findform.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QScreen>
#include <QToolButton>

namespace qx {

TfrmFind::TfrmFind(QWidget* parent) : QWidget(parent, Qt::Tool | Qt::WindowStaysOnTopHint | Qt::Dialog)
{
    setWindowTitle(QStringLiteral("查找"));
    setObjectName(QStringLiteral("frmFind"));
    setFixedSize(350, 54);

    cmbKeywords = new QComboBox(this);
    cmbKeywords->setObjectName(QStringLiteral("cmbKeywords"));
    cmbKeywords->setEditable(true);
    // NoInsert keeps the combo box from adding entries on Return by itself; the event filter
    // decides what enters the history, through AddToFindHistory.
    cmbKeywords->setInsertPolicy(QComboBox::NoInsert);
    cmbKeywords->lineEdit()->setClearButtonEnabled(false);
    // The filter sees Return, Enter, the arrow keys and Escape before the line edit handles them.
    cmbKeywords->lineEdit()->installEventFilter(this);
    cmbKeywords->setMinimumWidth(190);

    // As a child of the line edit, the indicator sits over the box's text area; it stays hidden
    // while the box is empty.
    fIndicator = new QLabel(cmbKeywords->lineEdit());
    fIndicator->setObjectName(QStringLiteral("indicator"));
    fIndicator->setAlignment(Qt::AlignCenter);
    fIndicator->setMinimumWidth(46);
    fIndicator->hide();

    auto makeButton = [this](const QString& name, const QString& text, const QString& hint) {
        auto* b = new QToolButton(this);
        b->setObjectName(name);
        b->setText(text);
        b->setToolTip(hint);
        b->setAutoRaise(true);
        b->setFixedSize(30, 28);
        return b;
    };
    btnPrevious = makeButton(QStringLiteral("btnPrevious"), QStringLiteral("▲"), QStringLiteral("查找上一处"));
    btnNext = makeButton(QStringLiteral("btnNext"), QStringLiteral("▼"), QStringLiteral("查找下一处"));
    btnMatchCase = makeButton(QStringLiteral("btnMatchCase"), QStringLiteral("Aa"), QStringLiteral("区分大小写"));
    btnMatchCase->setCheckable(true);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 8, 10, 8);
    row->setSpacing(4);
    row->addWidget(cmbKeywords, 1);
    row->addWidget(btnPrevious);
    row->addWidget(btnNext);
    row->addWidget(btnMatchCase);

    connect(cmbKeywords, &QComboBox::editTextChanged, this, &TfrmFind::PerformSearch);
    connect(btnNext, &QToolButton::clicked, this, [this] { step(TSearchDirection::sdNext, true); });
    connect(btnPrevious, &QToolButton::clicked, this, [this] { step(TSearchDirection::sdPrevious, true); });
    // Switching case sensitivity searches the current text again, so the hits and the count follow
    // the new setting.
    connect(btnMatchCase, &QToolButton::toggled, this, [this](bool on) {
        fSearchFinder.SetCaseSensitive(on);
        RefreshFindResults();
    });
    // Result reports from the finder also refresh the indicator, not only the calls made in this
    // window.
    connect(&fSearchFinder, &TNoteFinder::resultChanged, this, &TfrmFind::updateIndicator);

    // Centred on the primary screen; with no screen the window stays where Qt places it.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

TfrmFind::~TfrmFind() = default;

void TfrmFind::InitializeDocument(QWebEnginePage* page)
{
    fSearchFinder.InitializeDocument(page);
}

void TfrmFind::RefreshFindResults()
{
    PerformSearch(cmbKeywords->currentText());
}

void TfrmFind::PerformSearch(const QString& text)
{
    // The browser's search makes its first hit current.
    fSearchFinder.Find(text);
    updateIndicator();
}

void TfrmFind::StepNext()
{
    step(TSearchDirection::sdNext, false);
}

void TfrmFind::StepPrevious()
{
    step(TSearchDirection::sdPrevious, false);
}

QStringList TfrmFind::History() const
{
    QStringList out;
    for (int i = 0; i < cmbKeywords->count(); ++i)
        out << cmbKeywords->itemText(i);
    return out;
}

void TfrmFind::step(TSearchDirection direction, bool fromButton)
{
    fSearchFinder.FindNext(direction);
    // A click moves the focus to the button, so the keyword box takes it back with its text
    // selected, ready for a new keyword.
    if (fromButton) {
        cmbKeywords->setFocus();
        cmbKeywords->lineEdit()->selectAll();
    }
    updateIndicator();
}

void TfrmFind::updateIndicator()
{
    const bool hasText = !cmbKeywords->currentText().isEmpty();
    fIndicator->setVisible(hasText);
    if (!hasText)
        return;
    // A zero count while the finder is still busy keeps the plain style, so a search still running
    // does not show as a miss.
    const int count = fSearchFinder.GetSearchResultCount();
    fIndicator->setText(FindIndicatorText(fSearchFinder.CurrentIndex(), count));
    // Without hits the indicator is filled, so "nothing found" shows at a glance.
    fIndicator->setStyleSheet(count > 0 || fSearchFinder.IsBusy()
                                  ? QStringLiteral("QLabel{color:#666666;background:transparent;}")
                                  : QStringLiteral("QLabel{color:#FFFFFF;background:#E0605A;border-radius:3px;}"));
    QLineEdit* edit = cmbKeywords->lineEdit();
    fIndicator->adjustSize();
    // For example, an indicator 60 wide after adjustSize gets w = 68. It sits 2 pixels from the
    // right edge, and a right text margin of 70 keeps typed text from running under it.
    const int w = std::max(46, fIndicator->width() + 8);
    fIndicator->setGeometry(edit->width() - w - 2, 2, w, edit->height() - 4);
    edit->setTextMargins(0, 0, w + 2, 0);
}

bool TfrmFind::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == cmbKeywords->lineEdit() && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        switch (key->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter: {
            const QString text = cmbKeywords->currentText();
            if (!text.isEmpty()) {
                const QStringList before = History();
                const QStringList after = AddToFindHistory(before, text);
                // The combo box gets the text only if the history grew. The blocker stops addItem
                // and setEditText from firing editTextChanged and running a second search before
                // the step below.
                if (after.size() != before.size()) {
                    const QSignalBlocker block(cmbKeywords);
                    cmbKeywords->addItem(text);
                    cmbKeywords->setEditText(text);
                }
                step(TSearchDirection::sdNext, false);
            }
            // The key is consumed even for an empty box, so the line edit never handles Return
            // itself.
            return true;
        }
        case Qt::Key_Down:
            step(TSearchDirection::sdNext, false);
            return true;
        case Qt::Key_Up:
            step(TSearchDirection::sdPrevious, false);
            return true;
        case Qt::Key_Escape:
            // Esc is done with finding: the text and the highlights go, and
            // so does the window.
            cmbKeywords->setEditText(QString());
            fSearchFinder.RemoveHighlights();
            updateIndicator();
            close();
            return true;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TfrmFind::closeEvent(QCloseEvent* event)
{
    fSearchFinder.RemoveHighlights();
    QWidget::closeEvent(event);
}

void TfrmFind::hideEvent(QHideEvent* event)
{
    // Hiding also clears the highlights, since a hidden window can no longer step through them.
    fSearchFinder.RemoveHighlights();
    QWidget::hideEvent(event);
}

TfrmFind* GetFindForm()
{
    // The window has no parent. If it is deleted, the QPointer turns null and the next call makes
    // a new one.
    static QPointer<TfrmFind> form;
    if (!form)
        form = new TfrmFind();
    return form;
}

} // namespace qx
