#include "app/stickynoteform.h"

#include "controllers/floatinggeometry.h"
#include "controllers/stickynotegeometry.h"
#include "core/logging.h"
#include "editor/frameeditor.h"
#include "model/notestore.h"
#include "session/usersession.h"

#include <QCloseEvent>
#include <QEnterEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QToolButton>
#include <QVBoxLayout>

namespace qx {

namespace {

const QColor kPaperFill(0xFC, 0xFF, 0xEE);
const QColor kPaperBorder(0xDF, 0xE2, 0xD0);
const QColor kGlyph(0x8A, 0x8E, 0x7A);
constexpr int kCornerRadius = 3;
// The paper's inner padding: left, top (the button strip), right, bottom.
constexpr int kPadLeft = 8;
constexpr int kPadTop = 26;
constexpr int kPadRight = 16;
constexpr int kPadBottom = 10;
// Around the editing area.
constexpr int kEditorPadding = 2;
// Sizing band inside the paper's edges.
constexpr int kSizingBand = 5;
constexpr int kButtonSize = 20;

// The buttons' pictures, drawn rather than shipped: they take the paper's
// colours at any scale.
QIcon glyph(const std::function<void(QPainter&)>& draw)
{
    QPixmap pm(32, 32);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(2, 2);
    p.setPen(QPen(kGlyph, 1.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    draw(p);
    p.end();
    return QIcon(pm);
}

QIcon fullScreenGlyph()
{
    return glyph([](QPainter& p) {
        p.drawRect(QRectF(2.5, 2.5, 11, 11));
        p.drawLine(QPointF(6, 10), QPointF(11, 5));
        p.drawLine(QPointF(8, 5), QPointF(11, 5));
        p.drawLine(QPointF(11, 5), QPointF(11, 8));
    });
}

QIcon pinGlyph(bool pinned)
{
    return glyph([pinned](QPainter& p) {
        p.save();
        if (!pinned) {
            p.translate(8, 8);
            p.rotate(45);
            p.translate(-8, -8);
        }
        p.drawLine(QPointF(5, 3), QPointF(11, 3));
        p.drawLine(QPointF(6, 3), QPointF(6, 8));
        p.drawLine(QPointF(10, 3), QPointF(10, 8));
        p.drawLine(QPointF(4, 8.5), QPointF(12, 8.5));
        p.drawLine(QPointF(8, 8.5), QPointF(8, 14));
        p.restore();
    });
}

QIcon closeGlyph()
{
    return glyph([](QPainter& p) {
        p.drawLine(QPointF(4, 4), QPointF(12, 12));
        p.drawLine(QPointF(12, 4), QPointF(4, 12));
    });
}

QToolButton* makeButton(QWidget* parent, const QIcon& icon, const QString& hint)
{
    auto* b = new QToolButton(parent);
    b->setIcon(icon);
    b->setIconSize(QSize(16, 16));
    b->setFixedSize(kButtonSize, kButtonSize);
    b->setAutoRaise(true);
    b->setToolTip(hint);
    b->setFocusPolicy(Qt::NoFocus);
    b->setCursor(Qt::ArrowCursor);
    b->setStyleSheet(QStringLiteral("QToolButton{border:none;background:transparent;border-radius:3px;}"
                                    "QToolButton:hover{background:rgba(0,0,0,24);}"));
    return b;
}

} // namespace

// --- the editor -----------------------------------------------------------------------

namespace {
// Every editor of a sticky note or preview alive, to let go of a store that closes.
QList<QPointer<TfrmFloatingEditor>>& liveEditors()
{
    static QList<QPointer<TfrmFloatingEditor>> editors;
    return editors;
}
} // namespace

TfrmFloatingEditor::TfrmFloatingEditor(TfrmStickyNote* owner, TNoteStore* store)
    : QWidget(owner), fStickNoteForm(owner), fStore(store)
{
    fEditor = new TFrameEditor(this);
    fEditor->SetNoteStore(store);
    fEditor->SetEditorMode(emStickNote);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(fEditor);
    fEditor->EnsureInitialized();
    if (fStore) {
        fContentHandler = fStore->OnNoteContentChanged().Add(this, &TfrmFloatingEditor::noteContentChanged);
        fEndUpdateHandler = fStore->OnEndUpdate().Add(this, &TfrmFloatingEditor::storeUpdated);
        fModifiedHandler = fStore->Context().GetOnObjectModified().Add(this, &TfrmFloatingEditor::objectModified);
    }
    liveEditors().append(this);
}

TfrmFloatingEditor::~TfrmFloatingEditor()
{
    DetachStore();
    liveEditors().removeAll(this);
    liveEditors().removeAll(nullptr);
}

void TfrmFloatingEditor::DetachStore()
{
    if (fStore) {
        fStore->OnNoteContentChanged().Remove(fContentHandler);
        fStore->OnEndUpdate().Remove(fEndUpdateHandler);
        fStore->Context().GetOnObjectModified().Remove(fModifiedHandler);
    }
    fStore = nullptr;
}

void TfrmFloatingEditor::ReleaseStore(TNoteStore* store)
{
    if (!store)
        return;
    const QList<QPointer<TfrmFloatingEditor>> editors = liveEditors();
    for (const QPointer<TfrmFloatingEditor>& e : editors)
        if (e && e->fStore == store)
            e->fStickNoteForm->releaseStore();
}

void TfrmFloatingEditor::noteContentChanged(const TNotePtr& note)
{
    // Changed elsewhere (a sync, the main window, another sticky note): the
    // note is shown again. Our own saves are not news.
    if (!note || note != fEditor->CurrentNote() || fEditor->GetIsSaving())
        return;
    if (note->GetIsEncrypted()) {
        // Locked elsewhere: a sticky note never shows an encrypted note, so
        // its text leaves the screen.
        closeLater();
        return;
    }
    // A sync's merge reports the change while the note's own changes are not
    // tracked: the typing Reload saves first would reach memory only, never
    // the note's file. Shown again from the event loop instead.
    QMetaObject::invokeMethod(
        this,
        [this, changed = std::weak_ptr<TNote>(note)] {
            const TNotePtr note = changed.lock();
            if (!note || note != fEditor->CurrentNote() || fEditor->GetIsSaving())
                return;
            try {
                fEditor->Reload();
            } catch (const std::exception& e) {
                AppLog(LogLevel::Error,
                       QStringLiteral("Reloading the sticky note failed: ") + QString::fromUtf8(e.what()));
            }
        },
        Qt::QueuedConnection);
}

void TfrmFloatingEditor::storeUpdated(void*)
{
    // A sync deleted the note: the paper has nothing left to hold.
    const TNotePtr note = fEditor->CurrentNote();
    if (!note || !fStore || fStore->FindNote(note->GetID()) == note)
        return;
    closeLater();
}

void TfrmFloatingEditor::objectModified(TObjectContext*, const TDomainObjectPtr& object)
{
    // Moved to the trash (from the main window, with its category, or by a
    // sync): a note in the trash is edited nowhere. Closing saves what was
    // typed first, so the note keeps it in the trash and when restored.
    const TNotePtr note = fEditor->CurrentNote();
    if (note && static_cast<const TDomainObject*>(note.get()) == object.get() && note->GetIsDeleted())
        closeLater();
}

void TfrmFloatingEditor::closeLater()
{
    // From the event loop, not from inside the store's save or merge that
    // brought the news.
    QMetaObject::invokeMethod(
        fStickNoteForm,
        [form = QPointer<TfrmStickyNote>(fStickNoteForm)] {
            if (form)
                form->close();
        },
        Qt::QueuedConnection);
}

// --- the note window ------------------------------------------------------------------

TfrmStickyNote::TfrmStickyNote(TNoteStore* store, QWidget* parent) : TfrmFloatingFormBase(parent), fStore(store)
{
    setAttribute(Qt::WA_DeleteOnClose);
    // Shown (at start, from the tool bar) without taking the activation
    // from the program the user works in.
    setAttribute(Qt::WA_ShowWithoutActivating);
    // Never the active window itself: its buttons' hints show on hover all
    // the same.
    setAttribute(Qt::WA_AlwaysShowToolTips);
    setAutoFillBackground(false);
    setWindowTitle(QStringLiteral("Quexa"));
    resize(StickyNoteGeometry::DefaultWidth, StickyNoteGeometry::DefaultHeight);
    setMinimumSize(StickyNoteGeometry::MinWidth, StickyNoteGeometry::MinHeight);
    // Sticky notes may be dragged partly off screen.
    SetConstraintSize(false);

    fEditorForm = new TfrmFloatingEditor(this, store);
    connect(fEditorForm->Editor(), &TFrameEditor::OnWBDocumentComplete, this, [this](TFrameEditor*) {
        if (fAutoStickyNoteSize && OnAutoSize)
            OnAutoSize(this);
    });

    fButtonStrip = new QWidget(this);
    fButtonStrip->setAttribute(Qt::WA_TranslucentBackground);
    fBtnFullScreen = makeButton(fButtonStrip, fullScreenGlyph(), QStringLiteral("切换到完整编辑模式"));
    fBtnUnpin = makeButton(fButtonStrip, pinGlyph(true), QStringLiteral("取消窗口置顶"));
    fBtnPin = makeButton(fButtonStrip, pinGlyph(false), QStringLiteral("将窗口置顶"));
    fBtnClose = makeButton(fButtonStrip, closeGlyph(), QStringLiteral("关闭"));
    connect(fBtnFullScreen, &QToolButton::clicked, this, &TfrmStickyNote::fullScreen);
    connect(fBtnPin, &QToolButton::clicked, this, [this] { SetTopMost(true); });
    connect(fBtnUnpin, &QToolButton::clicked, this, [this] { SetTopMost(false); });
    connect(fBtnClose, &QToolButton::clicked, this, &TfrmStickyNote::close);

    layoutChildren();
    refreshButtons();
}

TfrmStickyNote::~TfrmStickyNote()
{
    finishNote();
}

TFrameEditor* TfrmStickyNote::Editor() const
{
    return fEditorForm ? fEditorForm->Editor() : nullptr;
}

TNotePtr TfrmStickyNote::Note() const
{
    return Editor() ? Editor()->CurrentNote() : nullptr;
}

void TfrmStickyNote::EditNote(const TNotePtr& note)
{
    TFrameEditor* f = Editor();
    if (note && note == f->CurrentNote() && f->GetEditing())
        f->Reload();
    else
        f->EditNote(note);
}

void TfrmStickyNote::ViewNote(const TNotePtr& note)
{
    TFrameEditor* f = Editor();
    if (note && note == f->CurrentNote() && !f->GetEditing())
        f->Reload();
    else
        f->ViewNote(note);
}

void TfrmStickyNote::EnsureNoteSaved()
{
    TFrameEditor* f = Editor();
    if (!f || !f->GetEditModeSuccess() || !f->IsChanged())
        return;
    try {
        f->SaveNote();
    } catch (const std::exception& e) {
        AppLog(LogLevel::Error, QStringLiteral("Saving the sticky note failed: ") + QString::fromUtf8(e.what()));
    }
}

void TfrmStickyNote::SetShowButtons(bool value)
{
    fShowButtons = value;
    refreshButtons();
}

void TfrmStickyNote::SetShowCloseButton(bool value)
{
    fShowingClose = value;
    refreshButtons();
}

void TfrmStickyNote::SetShowButtonStrip(bool value)
{
    fShowButtonStrip = value;
    fButtonStrip->setVisible(value);
    refreshButtons();
}

void TfrmStickyNote::refreshButtons()
{
    const bool top = TopMost();
    fBtnFullScreen->setVisible(fShowButtons);
    fBtnClose->setVisible(fShowButtons && fShowingClose);
    fBtnUnpin->setVisible(fShowButtons && top);
    fBtnPin->setVisible(fShowButtons && !top);
    layoutChildren();
}

void TfrmStickyNote::DoTopMostChanged()
{
    refreshButtons();
}

QRect TfrmStickyNote::PaperRect() const
{
    return rect();
}

QRect TfrmStickyNote::EditorRect() const
{
    return PaperRect()
        .adjusted(kPadLeft, kPadTop, -kPadRight, -kPadBottom)
        .adjusted(kEditorPadding, kEditorPadding, -kEditorPadding, -kEditorPadding);
}

void TfrmStickyNote::layoutChildren()
{
    const QRect paper = PaperRect();
    if (fEditorForm)
        fEditorForm->setGeometry(EditorRect());
    if (!fButtonStrip)
        return;
    // The buttons sit right-aligned on the strip above the editing area.
    QList<QToolButton*> shown;
    for (QToolButton* b : {fBtnFullScreen, fBtnUnpin, fBtnPin, fBtnClose})
        if (!b->isHidden())
            shown << b;
    const int stripWidth = int(shown.size()) * (kButtonSize + 2);
    fButtonStrip->setGeometry(paper.right() - kPadRight + 4 - stripWidth, paper.top() + 3, stripWidth, kButtonSize);
    int x = 0;
    for (QToolButton* b : shown) {
        b->move(x, 0);
        x += kButtonSize + 2;
    }
}

Qt::Edges TfrmStickyNote::GetSizingEdges(const QPoint& p) const
{
    Qt::Edges edges;
    if (!ShowSizeGrip() || isMaximized())
        return edges;
    if (fBtnClose->isVisible() && fBtnClose->geometry().translated(fButtonStrip->pos()).contains(p))
        return edges;
    const QRect r = PaperRect();
    if (p.x() < r.left() + kSizingBand)
        edges |= Qt::LeftEdge;
    if (p.y() < r.top() + kSizingBand)
        edges |= Qt::TopEdge;
    if (p.x() >= r.left() + r.width() - kSizingBand)
        edges |= Qt::RightEdge;
    if (p.y() >= r.top() + r.height() - kSizingBand)
        edges |= Qt::BottomEdge;
    return edges;
}

void TfrmStickyNote::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF paper = QRectF(PaperRect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.fillRect(rect(), kPaperFill);
    p.setPen(QPen(kPaperBorder, 1));
    p.setBrush(kPaperFill);
    p.drawRoundedRect(paper, kCornerRadius, kCornerRadius);
    if (ShowSizeGrip()) {
        // The size grip: three short diagonals in the bottom-right corner.
        p.setPen(QPen(kPaperBorder.darker(115), 1));
        const QPointF c = paper.bottomRight() - QPointF(3, 3);
        for (int i = 1; i <= 3; ++i)
            p.drawLine(c - QPointF(3.0 * i, 0), c - QPointF(0, 3.0 * i));
    }
}

void TfrmStickyNote::resizeEvent(QResizeEvent* e)
{
    TfrmFloatingFormBase::resizeEvent(e);
    layoutChildren();
    update();
}

void TfrmStickyNote::enterEvent(QEnterEvent* e)
{
    TfrmFloatingFormBase::enterEvent(e);
    if (!fPointerOnPaper) {
        fPointerOnPaper = true;
        SetShowButtons(true);
        Q_EMIT paperEntered(this);
    }
}

void TfrmStickyNote::leaveEvent(QEvent* e)
{
    TfrmFloatingFormBase::leaveEvent(e);
    // Moving onto the editor or a button is no leaving: Qt tells the window
    // only when the pointer leaves it and all its children.
    if (fPointerOnPaper) {
        fPointerOnPaper = false;
        SetShowButtons(false);
        Q_EMIT paperLeft(this);
    }
}

void TfrmStickyNote::mouseDoubleClickEvent(QMouseEvent* e)
{
    if (e->button() == Qt::LeftButton) {
        ToggleSize();
        e->accept();
        return;
    }
    TfrmFloatingFormBase::mouseDoubleClickEvent(e);
}

void TfrmStickyNote::ToggleSize()
{
    if (!fSwitch) {
        fLastRect = geometry();
        const QRect wa = WorkAreaFor(geometry(), WorkAreas());
        if (wa.isEmpty())
            return;
        fSwitch = true;
        setGeometry(EnlargedStickyNoteRect(wa));
    } else {
        fSwitch = false;
        setGeometry(fLastRect);
    }
}

void TfrmStickyNote::fullScreen()
{
    EnsureNoteSaved();
    const TNotePtr note = Note();
    if (note)
        Q_EMIT openNoteRequested(note, true);
    // The note now belongs to the main window: kept even when empty.
    SetAutoDeleteIfEmpty(false);
    close();
}

void TfrmStickyNote::releaseStore()
{
    // What was typed goes into the note now, while the store still works;
    // nothing asks for a sync of an account that is going.
    fCheckSyncOnClose = false;
    finishNote();
    if (TFrameEditor* f = Editor())
        f->SetNoteStore(nullptr);
    fStore = nullptr;
    hide();
    deleteLater();
}

void TfrmStickyNote::changeEvent(QEvent* e)
{
    TfrmFloatingFormBase::changeEvent(e);
    // Leaving the note for another window saves what was typed.
    if (e->type() != QEvent::ActivationChange)
        return;
    if (!isActiveWindow()) {
        EnsureNoteSaved();
        return;
    }
    Q_EMIT windowActivated(this);
    // Clicked on the paper or the strip: what is typed goes to the editor.
    QWidget* focus = focusWidget();
    if (Editor() && (!focus || !fEditorForm->isAncestorOf(focus)))
        Editor()->SetFocus();
}

void TfrmStickyNote::closeEvent(QCloseEvent* e)
{
    finishNote();
    TfrmFloatingFormBase::closeEvent(e);
    if (e->isAccepted())
        Q_EMIT closed(this);
}

void TfrmStickyNote::finishNote()
{
    if (fFinished)
        return;
    fFinished = true;
    TFrameEditor* f = Editor();
    if (!f)
        return;
    const TNotePtr note = f->CurrentNote();
    try {
        f->SaveAndLeave();
    } catch (const std::exception& e) {
        AppLog(LogLevel::Error, QStringLiteral("Saving the sticky note failed: ") + QString::fromUtf8(e.what()));
    }
    // A new note the user left empty is dropped rather than left behind as
    // an untitled note (in the trash neither).
    if (note && fAutoDeleteIfEmpty && fEditorForm->IsNewNote() && !note->GetIsDeleted() &&
        note->GetContentSize() == 0 && note->Attachments().IsEmpty()) {
        try {
            f->EditNote(nullptr);
            note->Access().Delete();
            note->Access().Delete();
            if (TNoteStore* store = f->GetNoteStore())
                store->SaveChanges();
        } catch (const std::exception& e) {
            AppLog(LogLevel::Error,
                   QStringLiteral("Dropping the empty sticky note failed: ") + QString::fromUtf8(e.what()));
        }
    }
    fEditorForm->DetachStore();
    if (fCheckSyncOnClose) {
        TUserSession* session = CurrentUserSession();
        if (session && session->NoteStore() && session->NoteStore() == f->GetNoteStore())
            session->CheckAutoSync();
    }
}

} // namespace qx
