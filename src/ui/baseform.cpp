/*
 * Frame and behaviour for frameless top-level windows: a themed caption strip with logo, caption
 * text and bitmap buttons above a client area and an optional status area. Mouse handling runs in
 * an event filter on the native window: a press in a border zone hands resizing to the window
 * manager, a drag on bare caption hands it the move, and if the platform refuses either, the frame
 * moves or sizes itself until release. Maximising is tracked so the window can take back its own
 * normal geometry. ShowModal places the window and runs a local event loop that closeEvent ends by
 * emitting ModalFinished. Two helpers keep hint windows from taking the keyboard or hiding modal
 * dialogs.
 */
#include "baseform.h"

#include "datamodule.h"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QShowEvent>
#include <QStyle>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <utility>

namespace qx {
namespace {

// Width in pixels of the border zones that start sizing, and the minimum a manual resize keeps on
// each side.
constexpr int kBorder = 8;
constexpr int kCaptionHeight = 26;

// The caption strip: paints the caption brush; the frame handles its mouse.
class TCaptionStrip : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(rect(), DataModuleNote().Brush(QStringLiteral("brCaption")).ToBrush(rect()));
    }
};

} // namespace

// Corners are checked before edges, so a point in two bands is a corner. For a 400x300 window with
// border 8, (3,295) is both left (3<8) and bottom (295>=292), so it gives bottom-left with the
// diagonal cursor. Outside every band the result is an empty zone.
TSizingZone SizingZoneAt(const QPoint& pos, const QSize& size, int border)
{
    const bool top = pos.y() < border;
    const bool left = pos.x() < border;
    const bool bottom = pos.y() >= size.height() - border;
    const bool right = pos.x() >= size.width() - border;
    if (top && left)
        return {scSizeTopLeft, Qt::TopEdge | Qt::LeftEdge, Qt::SizeFDiagCursor};
    if (bottom && right)
        return {scSizeBottomRight, Qt::BottomEdge | Qt::RightEdge, Qt::SizeFDiagCursor};
    if (top && right)
        return {scSizeTopRight, Qt::TopEdge | Qt::RightEdge, Qt::SizeBDiagCursor};
    if (bottom && left)
        return {scSizeBottomLeft, Qt::BottomEdge | Qt::LeftEdge, Qt::SizeBDiagCursor};
    if (left)
        return {scSizeLeft, Qt::LeftEdge, Qt::SizeHorCursor};
    if (right)
        return {scSizeRight, Qt::RightEdge, Qt::SizeHorCursor};
    if (top)
        return {scSizeTop, Qt::TopEdge, Qt::SizeVerCursor};
    if (bottom)
        return {scSizeBottom, Qt::BottomEdge, Qt::SizeVerCursor};
    return {};
}

// --- TBitmapButton ---

TBitmapButton::TBitmapButton(QWidget* parent) : QAbstractButton(parent)
{
    // No focus, so clicking a caption button does not take the keyboard away from the client area.
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::ArrowCursor);
    // Pictures are looked up by name on each paint, so a theme change only needs a new size hint
    // and a repaint.
    connect(&DataModuleNote(), &TDataModuleNote::ThemeChanged, this, [this] {
        updateGeometry();
        update();
    });
}

void TBitmapButton::SetPictures(const QString& normal, const QString& hover, const QString& down)
{
    fNormal = normal;
    fHover = hover;
    fDown = down;
    updateGeometry();
    update();
}

// Pressed beats hovered; an empty hover or down name falls back to the normal picture.
QString TBitmapButton::CurrentPicture() const
{
    if (isDown() && !fDown.isEmpty())
        return fDown;
    if (fHovered && !fHover.isEmpty())
        return fHover;
    return fNormal;
}

// The size is in device-independent units: a 54x44 picture at ratio 2 gives 27x22. The same 27x22
// is the size when the picture is missing.
QSize TBitmapButton::sizeHint() const
{
    const QPixmap pm = DataModuleNote().Picture(fNormal);
    if (!pm.isNull())
        return pm.size() / pm.devicePixelRatio();
    return {27, 22};
}

void TBitmapButton::enterEvent(QEnterEvent* e)
{
    fHovered = true;
    update();
    QAbstractButton::enterEvent(e);
}

void TBitmapButton::leaveEvent(QEvent* e)
{
    fHovered = false;
    update();
    QAbstractButton::leaveEvent(e);
}

// The picture is centred; the text is drawn only when no picture resolves.
void TBitmapButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPixmap pm = DataModuleNote().Picture(CurrentPicture());
    if (!pm.isNull()) {
        const QSize s = pm.size() / pm.devicePixelRatio();
        p.drawPixmap(QRect(QPoint((width() - s.width()) / 2, (height() - s.height()) / 2), s), pm);
    } else if (!text().isEmpty()) {
        p.drawText(rect(), Qt::AlignCenter, text());
    }
}

// When a hint window is activated, the activation is handed back to the window the user was typing
// in. It is queued so it runs after the current activation completes, and skipped when that widget
// is gone, hidden, or inside the hint itself.
void ReturnKeyboardOnActivation(QWidget* hint, const QEvent* e, const QPointer<QWidget>& typingIn)
{
    if (e->type() != QEvent::WindowActivate || !typingIn || typingIn->window() == hint || !typingIn->isVisible())
        return;
    QMetaObject::invokeMethod(hint, [target = typingIn] {
        // Checked again because the widget can be destroyed before the queued call runs.
        if (!target)
            return;
        target->window()->activateWindow();
        target->setFocus(Qt::ActiveWindowFocusReason);
    }, Qt::QueuedConnection);
}

// The caller owns the flag, so only a hint hidden here is shown again when the block ends; one
// already hidden by its owner stays hidden.
void MakeWayForBlockingDialog(QWidget* hint, const QEvent* e, bool& hiddenWhileBlocked)
{
    if (e->type() == QEvent::WindowBlocked && hint->isVisible()) {
        hiddenWhileBlocked = true;
        hint->hide();
    } else if (e->type() == QEvent::WindowUnblocked && hiddenWhileBlocked) {
        hiddenWhileBlocked = false;
        hint->show();
        hint->raise();
    }
}

// --- TfrmBase ---

QString ProgramCaption()
{
    return QStringLiteral("Quexa记事");
}

TfrmBase::TfrmBase(QWidget* parent) : QWidget(parent, Qt::Window | Qt::FramelessWindowHint)
{
    setAttribute(Qt::WA_TranslucentBackground, false);
    setWindowTitle(ProgramCaption());
    fRootLayout = new QVBoxLayout(this);
    // The 1-pixel margin leaves room for the border drawn in paintEvent.
    fRootLayout->setContentsMargins(1, 1, 1, 1);
    fRootLayout->setSpacing(0);

    fCaptionLayout = new TCaptionStrip(this);
    fCaptionLayout->setObjectName(QStringLiteral("CaptionLayout"));
    fCaptionLayout->setFixedHeight(kCaptionHeight);
    auto* caption = new QHBoxLayout(fCaptionLayout);
    caption->setContentsMargins(6, 0, 2, 0);
    caption->setSpacing(4);
    fCaptionLogo = new QLabel(fCaptionLayout);
    fCaptionLogo->setObjectName(QStringLiteral("captiontext"));
    // Labels are transparent to the mouse, so IsHitCaption treats them as bare caption and a drag
    // on them moves the window.
    fCaptionLogo->setAttribute(Qt::WA_TransparentForMouseEvents);
    fCaptionLabel = new QLabel(fCaptionLayout);
    fCaptionLabel->setObjectName(QStringLiteral("vgcaption"));
    fCaptionLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
    fBetaLogo = new QLabel(fCaptionLayout);
    fBetaLogo->setObjectName(QStringLiteral("pavixbetalogo"));
    fBetaLogo->setAttribute(Qt::WA_TransparentForMouseEvents);
    fBetaLogo->hide();
    caption->addWidget(fCaptionLogo);
    caption->addWidget(fCaptionLabel);
    caption->addWidget(fBetaLogo);
    caption->addStretch(1);
    fBtnMin = new TBitmapButton(fCaptionLayout);
    fBtnMin->setObjectName(QStringLiteral("btnMin"));
    fBtnMin->setToolTip(QStringLiteral("最小化"));
    fBtnMin->SetPictures(QStringLiteral("bmpWindow_Min"), QStringLiteral("bmpWindow_Min_hover"), QStringLiteral("bmpWindow_Min_active"));
    fBtnMax = new TBitmapButton(fCaptionLayout);
    fBtnMax->setObjectName(QStringLiteral("btnMax"));
    fBtnClose = new TBitmapButton(fCaptionLayout);
    fBtnClose->setObjectName(QStringLiteral("btnCloseWindow"));
    fBtnClose->setToolTip(QStringLiteral("关闭"));
    fBtnClose->SetPictures(QStringLiteral("bmpWindow_Close"), QStringLiteral("bmpWindow_Close_hover"), QStringLiteral("bmpWindow_Close_active"));
    caption->addWidget(fBtnMin, 0, Qt::AlignTop);
    caption->addWidget(fBtnMax, 0, Qt::AlignTop);
    caption->addWidget(fBtnClose, 0, Qt::AlignTop);
    // Sets the maximise button's pictures and tooltip for the current state.
    updateMaxButton();

    fClientLayout = new QWidget(this);
    fClientLayout->setObjectName(QStringLiteral("ClientLayout"));
    fStatusLayout = new QWidget(this);
    fStatusLayout->setObjectName(QStringLiteral("StatusLayout"));
    fStatusLayout->hide();
    fRootLayout->addWidget(fCaptionLayout);
    fRootLayout->addWidget(fClientLayout, 1);
    fRootLayout->addWidget(fStatusLayout);

    connect(fBtnClose, &QAbstractButton::clicked, this, &QWidget::close);
    connect(fBtnMax, &QAbstractButton::clicked, this, &TfrmBase::ToggleMaximize);
    connect(fBtnMin, &QAbstractButton::clicked, this, &QWidget::showMinimized);

    // A theme without a "captiontext" picture falls back to the default logo; with neither, the
    // logo is hidden so the caption text moves left.
    auto applyLogo = [this] {
        QPixmap logo = DataModuleNote().Picture(QStringLiteral("captiontext"));
        if (logo.isNull())
            logo = DataModuleNote().Picture(QStringLiteral("bmpCaption_Logo"));
        fCaptionLogo->setPixmap(logo);
        fCaptionLogo->setVisible(!logo.isNull());
        fBetaLogo->setPixmap(DataModuleNote().Picture(QStringLiteral("bmpCaption_Beta")));
        update();
    };
    applyLogo();
    connect(&DataModuleNote(), &TDataModuleNote::ThemeChanged, this, applyLogo);
    SetvgCaption(windowTitle());
    resize(400, 300);
}

// Detaches from the native window so it no longer sends events to a destroyed frame.
TfrmBase::~TfrmBase()
{
    if (fFilteredWindow)
        fFilteredWindow->removeEventFilter(this);
}

QString TfrmBase::vgCaption() const
{
    return fCaptionLabel->text();
}

void TfrmBase::SetvgCaption(const QString& text)
{
    fCaptionLabel->setText(text);
    fCaptionLabel->setVisible(!text.isEmpty());
}

bool TfrmBase::ShowPavixBeta() const
{
    return !fBetaLogo->isHidden();
}

void TfrmBase::SetShowPavixBeta(bool value)
{
    fBetaLogo->setVisible(value);
}

// Turning the grip off also forgets the zone last under the pointer.
void TfrmBase::SetShowSizeGrip(bool value)
{
    fShowSizeGrip = value;
    if (!value)
        fLastSysCmd = scNone;
}

// Also sets the title double-click to match, so to change that call SetDisableDbClickTitle
// afterwards. Changing window flags hides the widget, hence the show again when it was visible.
void TfrmBase::SetShowMaxButton(bool value)
{
    fShowMaxButton = value;
    fBtnMax->setVisible(value);
    fDisableDbClickTitle = !value;
    Qt::WindowFlags flags = windowFlags();
    flags.setFlag(Qt::WindowMaximizeButtonHint, value);
    if (flags != windowFlags()) {
        const bool visible = isVisible();
        setWindowFlags(flags);
        if (visible)
            show();
    }
}

void TfrmBase::SetShowMiniButton(bool value)
{
    fShowMiniButton = value;
    fBtnMin->setVisible(value);
}

// Gives hcCaptionControl over a visible direct child of the strip that takes the mouse (the
// buttons), hcCaption over the rest of the strip, and hcNone outside it or while it is hidden.
int TfrmBase::IsHitCaption(const QPoint& clientPos) const
{
    if (fCaptionLayout->isHidden())
        return hcNone;
    const QRect area(fCaptionLayout->mapTo(this, QPoint(0, 0)), fCaptionLayout->size());
    if (!area.contains(clientPos))
        return hcNone;
    const QPoint local = fCaptionLayout->mapFrom(this, clientPos);
    for (QObject* o : fCaptionLayout->children()) {
        auto* w = qobject_cast<QWidget*>(o);
        if (w && w->isVisible() && !w->testAttribute(Qt::WA_TransparentForMouseEvents) && w->geometry().contains(local))
            return hcCaptionControl;
    }
    return hcCaption;
}

// The screen's work area, reduced to the window's maximum size; 1024x768 at the origin when no
// screen exists.
QRect TfrmBase::MaximizedGeometry() const
{
    QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen();
    QRect area = s ? s->availableGeometry() : QRect(0, 0, 1024, 768);
    area.setWidth(std::min(area.width(), maximumWidth()));
    area.setHeight(std::min(area.height(), maximumHeight()));
    return area;
}

// The geometry is saved before maximising so changeEvent can restore it; without a maximise button
// a normal window stays as it is.
void TfrmBase::ToggleMaximize()
{
    if (isMaximized()) {
        showNormal();
    } else if (fShowMaxButton) {
        fRestoreGeometry = geometry();
        showMaximized();
    }
}

void TfrmBase::updateMaxButton()
{
    if (isMaximized())
        fBtnMax->SetPictures(QStringLiteral("bmpWindow_Restore"), QStringLiteral("bmpWindow_Restore_hover"), QStringLiteral("bmpWindow_Restore_active"));
    else
        fBtnMax->SetPictures(QStringLiteral("bmpWindow_Max"), QStringLiteral("bmpWindow_Max_hover"), QStringLiteral("bmpWindow_Max_active"));
    fBtnMax->setToolTip(isMaximized() ? QStringLiteral("还原") : QStringLiteral("最大化"));
}

// Clips the corners to a 3-pixel radius; maximised or full-screen windows and empty sizes get no
// mask, so they stay square.
void TfrmBase::updateMask()
{
    if (isMaximized() || isFullScreen() || width() <= 0 || height() <= 0) {
        clearMask();
        return;
    }
    QPainterPath path;
    path.addRoundedRect(QRectF(0, 0, width(), height()), 3, 3);
    setMask(QRegion(path.toFillPolygon().toPolygon()));
}

void TfrmBase::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset puts the 1-pixel pen on whole pixels inside the widget.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(DataModuleNote().Brush(QStringLiteral("brWindowBorder")).ToBrush(r), 1));
    p.setBrush(DataModuleNote().Brush(QStringLiteral("brWindowBackground")).ToBrush(r));
    const qreal radius = isMaximized() ? 0 : 3;
    p.drawRoundedRect(r, radius, radius);
}

void TfrmBase::resizeEvent(QResizeEvent* e)
{
    QWidget::resizeEvent(e);
    updateMask();
}

void TfrmBase::changeEvent(QEvent* e)
{
    if (e->type() == QEvent::WindowStateChange) {
        if (isMaximized() && !fShowMaxButton) {
            // A window without a maximize button never takes the whole screen,
            // whoever asks.
            setWindowState(windowState() & ~Qt::WindowMaximized);
            // Clearing the flag raises another state change, which then takes the normal path
            // below.
            return;
        }
        updateMaxButton();
        updateMask();
        const Qt::WindowStates old = static_cast<QWindowStateChangeEvent*>(e)->oldState();
        if (isMaximized()) {
            if (!(old & Qt::WindowMaximized) && !fRestoreGeometry.isValid() && normalGeometry().isValid())
                fRestoreGeometry = normalGeometry();
            // Sized by the window manager (or the platform), never here: a
            // widget sized while maximized leaves the maximized state, and
            // the window manager then neither restores it nor keeps pinned
            // windows above it (frameless and as large as the screen, it
            // counts as a full-screen window).
        } else if ((old & Qt::WindowMaximized) && !isMinimized() && !isFullScreen()) {
            // The window manager restores a frameless window to the size it
            // last set itself, the screen's: the window takes back its own.
            const QRect back = std::exchange(fRestoreGeometry, QRect());
            if (back.isValid() && geometry() != back)
                setGeometry(back);
        }
        // A state change invalidates the zone remembered from the last mouse move.
        fLastSysCmd = scNone;
    }
    QWidget::changeEvent(e);
}

void TfrmBase::showEvent(QShowEvent* e)
{
    // Each showing starts without a result.
    if (!e->spontaneous())
        fModalResult = mrNone;
    QWidget::showEvent(e);
    // The native window exists only once the widget is shown, so the filter is attached here.
    installWindowFilter();
    updateMask();
}

bool TfrmBase::event(QEvent* e)
{
    // The native window is replaced, for example after setWindowFlags, so the filter moves to the
    // new one.
    if (e->type() == QEvent::WinIdChange)
        installWindowFilter();
    return QWidget::event(e);
}

// Does nothing when already attached to the current window; otherwise it leaves the old window
// before watching the new one.
void TfrmBase::installWindowFilter()
{
    QWindow* w = windowHandle();
    if (w == fFilteredWindow)
        return;
    if (fFilteredWindow)
        fFilteredWindow->removeEventFilter(this);
    fFilteredWindow = w;
    if (w)
        w->installEventFilter(this);
}

bool TfrmBase::eventFilter(QObject* watched, QEvent* event)
{
    // Events the frame consumes never reach the widgets.
    if (watched == fFilteredWindow && handleWindowMouse(event))
        return true;
    return QWidget::eventFilter(watched, event);
}

// The cursor is set on the native window so it overrides the widgets' own cursors; leaving a zone
// restores the cursor of the widget under the pointer. The zone is recorded even when there is no
// native window yet.
void TfrmBase::setSizingCursor(const QPoint& pos)
{
    QWindow* w = windowHandle();
    const TSizingZone zone = (fShowSizeGrip && !isMaximized() && !isFullScreen()) ? SizingZoneAt(pos, size(), kBorder) : TSizingZone{};
    fLastSysCmd = zone.Command;
    if (!w)
        return;
    if (zone.Command != scNone) {
        w->setCursor(zone.Cursor);
        fCursorOverridden = true;
    } else if (fCursorOverridden) {
        QWidget* under = childAt(pos);
        w->setCursor((under ? under : this)->cursor());
        fCursorOverridden = false;
    }
}

bool TfrmBase::handleWindowMouse(QEvent* e)
{
    switch (e->type()) {
    case QEvent::MouseMove: {
        auto* me = static_cast<QMouseEvent*>(e);
        const QPoint pos = me->position().toPoint();
        if (fManualDrag) {
            // The offset is the press position inside the window, so the point grabbed stays under
            // the pointer.
            move(me->globalPosition().toPoint() - fDragOffset);
            return true;
        }
        if (fManualEdges) {
            const QPoint d = me->globalPosition().toPoint() - fResizePress;
            QRect r = fResizeStart;
            // Each edge is clamped between the minimum and maximum size, measured from the fixed
            // opposite edge. With left 100 and right 499, dragging the left edge by +390 asks for
            // 490, but the clamp stops it at 499-17+1 = 483, leaving width 17.
            const QSize minSize = minimumSize().expandedTo(QSize(2 * kBorder + 1, 2 * kBorder + 1));
            const QSize maxSize = maximumSize();
            if (fManualEdges & Qt::LeftEdge)
                r.setLeft(std::clamp(r.left() + d.x(), r.right() - maxSize.width() + 1, r.right() - minSize.width() + 1));
            if (fManualEdges & Qt::RightEdge)
                r.setRight(std::clamp(r.right() + d.x(), r.left() + minSize.width() - 1, r.left() + maxSize.width() - 1));
            if (fManualEdges & Qt::TopEdge)
                r.setTop(std::clamp(r.top() + d.y(), r.bottom() - maxSize.height() + 1, r.bottom() - minSize.height() + 1));
            if (fManualEdges & Qt::BottomEdge)
                r.setBottom(std::clamp(r.bottom() + d.y(), r.top() + minSize.height() - 1, r.top() + maxSize.height() - 1));
            setGeometry(r);
            return true;
        }
        if (fCaptionPressed && (me->buttons() & Qt::LeftButton)) {
            // The move starts only past the platform's drag distance, so a plain click on the
            // caption does not move the window; a maximised window is not moved at all.
            if ((pos - fPressPos).manhattanLength() >= QApplication::startDragDistance()) {
                fCaptionPressed = false;
                if (isMaximized())
                    return true;
                if (!windowHandle() || !windowHandle()->startSystemMove()) {
                    // No window manager to hand the move to: move it ourselves.
                    fManualDrag = true;
                    fDragOffset = fPressPos;
                    move(me->globalPosition().toPoint() - fDragOffset);
                }
            }
            return true;
        }
        // With no button held, only the sizing cursor is updated, and the move is consumed while
        // over a zone.
        if (me->buttons() == Qt::NoButton) {
            setSizingCursor(pos);
            return fLastSysCmd != scNone;
        }
        return false;
    }
    case QEvent::MouseButtonPress: {
        auto* me = static_cast<QMouseEvent*>(e);
        if (me->button() != Qt::LeftButton)
            return false;
        const QPoint pos = me->position().toPoint();
        setSizingCursor(pos);
        if (fLastSysCmd != scNone) {
            const TSizingZone zone = SizingZoneAt(pos, size(), kBorder);
            // An existing mouse grab would keep the pointer from the window manager's resize.
            if (QWidget* grabber = QWidget::mouseGrabber())
                grabber->releaseMouse();
            if (!windowHandle() || !windowHandle()->startSystemResize(zone.Edges)) {
                // No window manager to hand the sizing to: size it ourselves.
                fManualEdges = zone.Edges;
                fResizeStart = geometry();
                fResizePress = me->globalPosition().toPoint();
            }
            return true;
        }
        // Only bare caption starts a drag; caption buttons are left to receive their own clicks.
        if (IsHitCaption(pos) == hcCaption) {
            fCaptionPressed = true;
            fPressPos = pos;
            return true;
        }
        return false;
    }
    case QEvent::MouseButtonRelease:
        // Release ends whichever of the three modes is active and is consumed then.
        if (fManualDrag || fCaptionPressed || fManualEdges) {
            fManualDrag = false;
            fManualEdges = {};
            fCaptionPressed = false;
            return true;
        }
        return false;
    case QEvent::MouseButtonDblClick: {
        auto* me = static_cast<QMouseEvent*>(e);
        // Consumed on bare caption even when maximising is off, so the double-click does nothing
        // else.
        if (me->button() == Qt::LeftButton && IsHitCaption(me->position().toPoint()) == hcCaption) {
            fCaptionPressed = false;
            if (!fDisableDbClickTitle && fShowMaxButton)
                ToggleMaximize();
            return true;
        }
        return false;
    }
    case QEvent::Leave:
        // Leaving the window returns the pointer to the default cursor and forgets the zone.
        if (fCursorOverridden && windowHandle()) {
            windowHandle()->unsetCursor();
            fCursorOverridden = false;
        }
        fLastSysCmd = scNone;
        return false;
    default:
        return false;
    }
}

// The return value is the result set through SetModalResult, or mrCancel when none was set.
int TfrmBase::ShowModal()
{
    setWindowModality(Qt::ApplicationModal);
    // Without a native frame the window system does not place the dialog:
    // one that was not placed by its owner opens over the window it belongs
    // to (or mid-screen), inside the screen's work area.
    if (!testAttribute(Qt::WA_Moved)) {
        // The layout gives the window its size only as it is shown: size it
        // now as showing would, or the centring uses the first, default size
        // and the dialog hangs off to the lower right of its owner.
        if (QLayout* l = layout())
            l->activate();
        if (!testAttribute(Qt::WA_Resized))
            adjustSize();
        QWidget* owner = parentWidget() ? parentWidget()->window() : nullptr;
        QScreen* screen = owner && owner->isVisible() ? owner->screen() : QGuiApplication::screenAt(QCursor::pos());
        if (!screen)
            screen = QGuiApplication::primaryScreen();
        if (screen) {
            const QRect area = screen->availableGeometry();
            const QPoint centre = owner && owner->isVisible() ? owner->frameGeometry().center() : area.center();
            QRect r(QPoint(0, 0), size());
            r.moveCenter(centre);
            // Keeps the dialog inside the work area: for a 1920-wide area and a 400-wide dialog
            // centred at 1800, the left edge 1600 becomes min(1600, 1520) = 1520.
            r.moveLeft(std::max(area.left(), std::min(r.left(), area.right() + 1 - r.width())));
            r.moveTop(std::max(area.top(), std::min(r.top(), area.bottom() + 1 - r.height())));
            move(r.topLeft());
        }
    }
    show();
    raise();
    activateWindow();
    // The loop starts only when showing worked, since otherwise no close would arrive to end it.
    if (isVisible()) {
        QEventLoop loop;
        connect(this, &TfrmBase::ModalFinished, &loop, &QEventLoop::quit);
        fInModal = true;
        loop.exec(QEventLoop::DialogExec);
        fInModal = false;
    }
    return fModalResult == mrNone ? mrCancel : fModalResult;
}

// A result other than mrNone closes the window, but CanCloseQuery can still refuse, leaving it
// open with the result stored.
void TfrmBase::SetModalResult(int result)
{
    fModalResult = result;
    if (result != mrNone)
        close();
}

// A veto from CanCloseQuery keeps the window open and the modal loop running.
void TfrmBase::closeEvent(QCloseEvent* e)
{
    if (!CanCloseQuery()) {
        e->ignore();
        return;
    }
    if (fModalResult == mrNone)
        fModalResult = mrCancel;
    e->accept();
    QWidget::closeEvent(e);
    // Emitted after the close is accepted; it ends the loop of ShowModal and carries the result it
    // will return.
    Q_EMIT ModalFinished(fModalResult);
}

} // namespace qx
