/*
 * Implements a floating toolbar window whose six picture buttons either emit request signals for
 * other code or open the main menu, the recent-notes pop-up and the search pop-up below them.
 * Hovering a note row in a pop-up makes it the active item, which places an open-note button on it
 * and asks for a preview; closing the pop-ups clears both. At the top screen edge the bar hides
 * itself in height steps computed by the TToolbarAutoHide state, which is fed the time and pointer
 * events and re-armed after each call through a single-shot timer. A worker thread downloads the
 * application lists and hands them back with a queued call.
 */
#include "app/floatingtoolbarform.h"

#include "controllers/floatingtoolbarlogic.h"
#include "core/logging.h"
#include "model/notestore.h"
#include "model/searchengine.h"
#include "model/settings.h"
#include "ui/datamodule.h"
#include "ui/helpersearch.h"

#include <algorithm>

#include <QAction>
#include <QFontMetrics>
#include <QApplication>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QScreen>
#include <QSvgRenderer>
#include <QTextCursor>
#include <QTextDocument>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>

namespace qx {

namespace {

constexpr int kBarWidth = 190;
constexpr int kBarHeight = 32;
constexpr int kLayoutX = 2;
// The window around the bar: the bar at (2, 5), 4 pixels below it, so that
// shrinking by 2 pixels at a time ends on a 3-pixel strip.
constexpr int kWindowWidth = kBarWidth + 2 * kLayoutX;
// The height the auto-hide state starts from, and the height the window is given at creation.
constexpr int kFullHeight = TToolbarAutoHide::kShownLayoutY + kBarHeight + 4;
// 40 for the logo plus 30 for each of the five other buttons gives exactly the 190 pixels of
// kBarWidth.
constexpr int kLogoWidth = 40;
constexpr int kButtonWidth = 30;
// The bar moves with a pressed button once the pointer went this far sideways.
constexpr int kDragThreshold = 5;

// A guarded pointer, so FloatingToolbar returns null once the registered bar is destroyed.
QPointer<TfrmFloatingToolbar> gToolbar;

QPixmap picture(const QString& name)
{
    return DataModuleNote().Picture(name);
}

// "@br..." stands for the theme's brush of that name (ThemedSheet).
const char* const kMenuStyle =
    "QMenu { background: #FFFFFF; border: 1px solid @brMenuBorder; padding: 10px 0px; }"
    "QMenu::item { height: 24px; padding: 0px 32px 0px 14px; font-size: 12pt; color: #24313F; }"
    "QMenu::item:selected { background: @brMenuItemHover; }"
    "QMenu::separator { height: 1px; background: #E1E8F0; margin: 4px 8px; }";

} // namespace

// Replaces each of the three known @ tokens with its brush from the current theme; any other @
// name stays in the text. The result holds the colours of that moment, so it is built again on
// each theme change.
QString ThemedSheet(const char* sheet)
{
    QString s = QString::fromLatin1(sheet);
    for (const char* brush : {"brMenuBorder", "brEditFocusBorder", "brMenuItemHover"}) {
        const QString name = QString::fromLatin1(brush);
        s.replace(QLatin1Char('@') + name, DataModuleNote().Brush(name).ToStyleSheet());
    }
    return s;
}

// ------------------------------------------------------------------ button

TToolbarButton::TToolbarButton(const QString& name, const QString& pictureName, const QString& hint,
                               TfrmFloatingToolbar* bar, QWidget* parent)
    : QAbstractButton(parent), fPicture(pictureName), fBar(bar)
{
    // The object name chooses the width in sizeHint and is the key that Button looks up.
    setObjectName(name);
    setToolTip(hint);
    // Clicking a button leaves the keyboard focus where it was, such as in the search box.
    setFocusPolicy(Qt::NoFocus);
    setMouseTracking(true);
}

QSize TToolbarButton::sizeHint() const
{
    // Only the button named btnLogo gets 40 pixels; every other name gets 30.
    return QSize(objectName() == QLatin1String("btnLogo") ? kLogoWidth : kButtonWidth, kBarHeight);
}

void TToolbarButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // While held down, the press background goes behind the picture and the picture drops by 1
    // pixel; the _hover variant is used while the pointer is over the button.
    if (isDown()) {
        const QPixmap press = picture(QStringLiteral("bmpToolbar_Press"));
        p.drawPixmap(QPoint((width() - press.width()) / 2, 1), press);
    }
    const QPixmap pm = picture(fHot ? fPicture + QStringLiteral("_hover") : fPicture);
    p.drawPixmap(QPoint((width() - pm.width()) / 2, (height() - pm.height()) / 2 + (isDown() ? 1 : 0)), pm);
}

void TToolbarButton::enterEvent(QEnterEvent* e)
{
    fHot = true;
    update();
    QAbstractButton::enterEvent(e);
}

void TToolbarButton::leaveEvent(QEvent* e)
{
    fHot = false;
    update();
    QAbstractButton::leaveEvent(e);
}

void TToolbarButton::mousePressEvent(QMouseEvent* e)
{
    fDragging = false;
    fPressGlobal = e->globalPosition().toPoint();
    QAbstractButton::mousePressEvent(e);
}

void TToolbarButton::mouseMoveEvent(QMouseEvent* e)
{
    if (e->buttons() & Qt::LeftButton) {
        const QPoint now = e->globalPosition().toPoint();
        // Only sideways travel starts a drag. Pressed at x 100, a move to x 104 still acts as a
        // button, one to x 105 lets the bar follow, and from then on every move goes to DragBy.
        // Clearing the down state keeps the later release from counting as a click.
        if (!fDragging && std::abs(now.x() - fPressGlobal.x()) >= kDragThreshold) {
            fDragging = true;
            setDown(false);
        }
        if (fDragging) {
            fBar->DragBy(fPressGlobal, now, false);
            return;
        }
    }
    QAbstractButton::mouseMoveEvent(e);
}

void TToolbarButton::mouseReleaseEvent(QMouseEvent* e)
{
    // The last DragBy ends the drag and the base class is skipped, so no clicked signal follows.
    if (fDragging) {
        // A drag is no click.
        fDragging = false;
        fBar->DragBy(fPressGlobal, e->globalPosition().toPoint(), true);
        setDown(false);
        return;
    }
    QAbstractButton::mouseReleaseEvent(e);
}

void TToolbarButton::mouseDoubleClickEvent(QMouseEvent* e)
{
    // Only the left button counts, and the event is not passed to the base class.
    if (e->button() == Qt::LeftButton)
        Q_EMIT doubleClicked();
}

// ------------------------------------------------------------------ the bar

TfrmFloatingToolbar::TfrmFloatingToolbar(QWidget* parent)
    : TfrmFloatingFormBase(parent), fAutoHideState(kFullHeight)
{
    setObjectName(QStringLiteral("frmFloatingToolbar"));
    setWindowTitle(QStringLiteral("Quexa工具条"));
    SetShowSizeGrip(false);
    // The bar is seldom the active window (it stands beside the user's
    // programs); its buttons' hints show on hover all the same.
    setAttribute(Qt::WA_AlwaysShowToolTips);
    // The width is fixed at the bar plus 2 pixels on each side, while the height may fall to 0 so
    // the auto-hide steps can shrink the window to a strip.
    setFixedWidth(kWindowWidth);
    resize(kWindowWidth, kFullHeight);
    setMinimumHeight(0);

    // A plain child placed by hand rather than by a window layout, so applySteps can move it up
    // and down and the painting follows its y.
    fMainLayout = new QWidget(this);
    fMainLayout->setObjectName(QStringLiteral("vglytMainLayout"));
    fMainLayout->setGeometry(kLayoutX, TToolbarAutoHide::kShownLayoutY, kBarWidth, kBarHeight);
    auto* row = new QHBoxLayout(fMainLayout);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    struct B {
        const char* name;
        const char* picture;
        const char* hint;
        void (TfrmFloatingToolbar::*click)();
    } buttons[] = {
        {"btnLogo", "bmpToolbar_Logo", "Quexa记事", &TfrmFloatingToolbar::btnLogoClick},
        {"btnNewNote", "bmpToolbar_NewNote", "新建笔记", &TfrmFloatingToolbar::btnNewNoteClick},
        {"btnCaptureScreen", "bmpToolbar_Capture", "截图", &TfrmFloatingToolbar::btnCaptureScreenClick},
        {"btnRecentNotes", "bmpToolbar_Recent", "显示最近修改的文档", &TfrmFloatingToolbar::btnRecentNotesClick},
        {"btnSearch", "bmpToolbar_Search", "搜索笔记", &TfrmFloatingToolbar::btnSearchClick},
        {"btnSync", "bmpToolbar_Sync", "同步", &TfrmFloatingToolbar::btnSyncClick},
    };
    for (const B& b : buttons) {
        auto* button = new TToolbarButton(QString::fromLatin1(b.name), QString::fromLatin1(b.picture),
                                          QString::fromUtf8(b.hint), this, fMainLayout);
        button->setFixedSize(button->sizeHint());
        connect(button, &QAbstractButton::clicked, this, b.click);
        row->addWidget(button);
        fButtons.push_back(button);
    }
    // The logo is the first entry of the table, so it is the front of fButtons.
    connect(fButtons.front(), &TToolbarButton::doubleClicked, this, &TfrmFloatingToolbar::btnLogoDoubleClick);

    // These come before SetAutoHide arms fAnimate, because PollAutoHide, run by that timer, reads
    // fMainMenu, fRecentPopup and fSearchPopup.
    createMainMenu();
    createRecentPopup();
    createSearchPopup();

    // One shot per due time: armTimer starts it again after every state change and stops it when
    // no tick is due.
    fAnimate.setSingleShot(true);
    connect(&fAnimate, &QTimer::timeout, this, &TfrmFloatingToolbar::PollAutoHide);
    SetAutoHide(true);
    RefreshApplicationList();
    RefreshMobileList();

    // Another window of the program (the main window, a note window) or
    // another program taking the focus closes the bar's pop-ups.
    connect(qApp, &QGuiApplication::focusWindowChanged, this, [this](QWindow* w) {
        if (!w)
            return;
        // The bar's own pop-ups and its preview pass the focus among
        // themselves without closing anything.
        // So does the bar itself: a click on it activates it just after the
        // pop-up it opened. (isAncestorOf stops at a window's edge, and every
        // pop-up is a window.)
        if (w == windowHandle())
            return;
        // A top-level widget on the new focus window belongs to the bar when the bar is among its
        // parents, and then the pop-ups stay open.
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (top == this || top->windowHandle() != w)
                continue;
            for (QWidget* p = top->parentWidget(); p; p = p->parentWidget())
                if (p == this)
                    return;
        }
        CloseAllPopups();
    });
    // Switching to another program closes the pop-ups even when no window of this program takes
    // the focus.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state != Qt::ApplicationActive)
            CloseAllPopups();
    });
    connect(&DataModuleNote(), &TDataModuleNote::ThemeChanged, this, [this] {
        // The menus take the theme's colours as the bar takes its pictures.
        for (QMenu* m : {fMainMenu, fApplicationsMenu, fMobilesMenu})
            if (m)
                m->setStyleSheet(ThemedSheet(kMenuStyle));
        update();
    });
}

TfrmFloatingToolbar::~TfrmFloatingToolbar()
{
    // The focus leaves the bar's boxes (its pop-ups' too) while the bar is
    // still whole: the application's focus signal makes the main controller
    // ask whether the bar shows, and a box freed later by QWidget would ask a
    // half-destroyed bar.
    for (QObject* o = QApplication::focusWidget(); o; o = o->parent()) {
        if (o == this) {
            QApplication::focusWidget()->clearFocus();
            break;
        }
    }
    // The download is cut and waited for before the lists go.
    fDownload = std::jthread();
    fSearchTask.reset();
    Q_EMIT stickyNotesCloseAllRequested();
}

TToolbarButton* TfrmFloatingToolbar::Button(const QString& name) const
{
    // A linear search by object name that gives null for an unknown name; callers here dereference
    // the result, so the names they pass must be those of the button table.
    for (TToolbarButton* b : fButtons)
        if (b->objectName() == name)
            return b;
    return nullptr;
}

bool TfrmFloatingToolbar::allowed()
{
    // With no ValidatePermissions hook every command is allowed.
    return !fHooks.ValidatePermissions || fHooks.ValidatePermissions(true);
}

qint64 TfrmFloatingToolbar::now() const
{
    // A clock set in fClock replaces the default; otherwise times are milliseconds since the first
    // call, from one process-wide monotonic timer, so every due time shares one origin.
    if (fClock)
        return fClock();
    static QElapsedTimer steady = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return steady.elapsed();
}

// ---------------------------------------------------------------- painting

void TfrmFloatingToolbar::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    // The window's margin, then the bar where its content sits (only its top
    // strip shows while hidden). The margin takes the theme's colours, as
    // every window's frame does.
    const TDataModuleNote& theme = DataModuleNote();
    p.fillRect(rect(), theme.Brush(QStringLiteral("brToolbar")).ToBrush(rect()));
    // The border is drawn 1 pixel in from the right and bottom edges so that it falls inside the
    // window.
    p.setPen(theme.Brush(QStringLiteral("brWindowBorder")).ToBrush(rect()).color());
    p.drawRect(rect().adjusted(0, 0, -1, -1));
    p.setRenderHint(QPainter::Antialiasing);
    // The bar's picture follows the content's y, so while hiding it moves with the buttons; the
    // SVG form is drawn when valid, otherwise the bitmap.
    const QRect bar(kLayoutX, fMainLayout->y(), kBarWidth, kBarHeight);
    QSvgRenderer svg(DataModuleNote().PictureFile(QStringLiteral("bmpToolbar_Bar")));
    if (svg.isValid())
        svg.render(&p, bar);
    else
        p.drawPixmap(bar.topLeft(), picture(QStringLiteral("bmpToolbar_Bar")));
}

// --------------------------------------------------------------- placement

void TfrmFloatingToolbar::LoadLayoutSet()
{
    const std::optional<TFormInfo>& info = SystemSettings().ToolbarFormInfo;
    // A saved position wins. Otherwise the bar is centred on the top edge of the first work area:
    // an area at 0 and 1920 wide with a 194-wide bar gives x 863. With neither, the position stays
    // as it is.
    if (info)
        RestorePosition(QPoint(info->Left, info->Top));
    else if (!WorkAreas().isEmpty()) {
        // First start: the middle of the primary screen's top edge.
        const QRect area = WorkAreas().front();
        RestorePosition(QPoint(area.left() + (area.width() - width()) / 2, area.top()));
    }
    CheckAutoHide();
}

void TfrmFloatingToolbar::SaveLayoutSet()
{
    // The full height: a hidden bar comes back shown.
    const QRect g(pos(), QSize(width(), FullHeight()));
    SystemSettings().ToolbarFormInfo = GetFormInfo(g, g, false);
    // Without an ini file factory the position is only kept in memory.
    if (SystemSettings().IniFileFactory())
        SystemSettings().Save();
}

TToolbarPopupItem* TfrmFloatingToolbar::addFooterItem(TToolbarNotePopup* popup, QBoxLayout* column,
                                                      const QString& caption, const QString& objectName,
                                                      void (TfrmFloatingToolbar::*request)())
{
    // A footer item has no note, so setActiveItem treats it as a command and shows no preview; a
    // click closes the pop-ups before the permission check and the signal named by request.
    auto* item = new TToolbarPopupItem(nullptr, caption, popup);
    item->setObjectName(objectName);
    column->addWidget(item);
    connect(item, &TToolbarPopupItem::hovered, this, [this, item] { setActiveItem(item); });
    connect(item, &TToolbarPopupItem::clicked, this, [this, request] {
        CloseAllPopups();
        if (allowed())
            Q_EMIT(this->*request)();
    });
    return item;
}

void TfrmFloatingToolbar::keepPopupTidy(TToolbarNotePopup* popup)
{
    connect(popup, &TToolbarNotePopup::opened, this, [this, popup] {
        // On opening, a pop-up is pulled back into the work area of the bar's screen; closing
        // clears the active item and the preview.
        const QRect area = WorkAreaFor(geometry(), WorkAreas());
        if (!area.isNull())
            popup->move(KeepPopupInWorkArea(popup->geometry(), area).topLeft());
    });
    connect(popup, &TToolbarNotePopup::closed, this, [this] {
        setActiveItem(nullptr);
        hidePreview();
    });
}

void TfrmFloatingToolbar::DragBy(const QPoint& pressGlobal, const QPoint& nowGlobal, bool finished)
{
    // The position at the first call of a drag is kept until finished, and each move adds the
    // whole travel since the press to it: start (100, 0), press (150, 10) and pointer at (180, 12)
    // give (130, 2).
    if (!fDragStart)
        fDragStart = pos();
    MoveTo(*fDragStart + (nowGlobal - pressGlobal));
    if (finished)
        fDragStart.reset();
}

// ---------------------------------------------------------------- auto-hide

bool TfrmFloatingToolbar::atTopEdge() const
{
    const QRect area = WorkAreaFor(geometry(), WorkAreas());
    // Only an exact match with the work area's top counts; with no work area found the bar is
    // never at the edge.
    return !area.isNull() && y() == area.top();
}

bool TfrmFloatingToolbar::pointerInside() const
{
    // Always false while the bar is hidden.
    return isVisible() && frameGeometry().contains(QCursor::pos());
}

void TfrmFloatingToolbar::applySteps(const TToolbarAutoHide::TSteps& steps)
{
    // Each height in the steps is applied and, when visible, painted at once, so the whole
    // animation plays inside this call; SetIsAnimating marks that span.
    if (!steps.Ran)
        return;
    SetIsAnimating(true);
    for (int h : steps.Heights) {
        resize(width(), h);
        if (isVisible())
            repaint();
    }
    if (steps.LayoutY)
        fMainLayout->move(kLayoutX, *steps.LayoutY);
    // The buttons are out of reach while only the strip shows.
    fMainLayout->setVisible(!IsHidden());
    update();
    SetIsAnimating(false);
}

void TfrmFloatingToolbar::armTimer()
{
    const std::optional<qint64> due = fAutoHideState.TickDue();
    if (!due) {
        fAnimate.stop();
        return;
    }
    // Starts the timer with the time left until the due tick, never negative: due at 1500 and now
    // 1620 gives 0, so it fires on the next pass of the event loop.
    fAnimate.start(static_cast<int>(std::max<qint64>(0, *due - now())));
}

void TfrmFloatingToolbar::CheckAutoHide()
{
    // Each of these hands the time and the bar's facts to the state, then re-arms the timer from
    // its new due time.
    applySteps(fAutoHideState.CheckAutoHide(now(), atTopEdge(), pointerInside()));
    armTimer();
}

void TfrmFloatingToolbar::SetAutoHide(bool value)
{
    fAutoHideState.SetAutoHide(now(), value, atTopEdge(), pointerInside());
    armTimer();
}

void TfrmFloatingToolbar::EnsureNotHidden()
{
    applySteps(fAutoHideState.EnsureNotHidden());
    armTimer();
}

void TfrmFloatingToolbar::ToggleShown()
{
    // Hiding closes the pop-ups first; showing checks at once whether the bar should start hidden.
    if (isVisible()) {
        CloseAllPopups();
        hide();
    } else {
        show();
        CheckAutoHide();
    }
}

void TfrmFloatingToolbar::PollAutoHide()
{
    // At each tick the state is told whether the menu or a pop-up is open.
    const bool popupOpen = fMainMenu->isVisible() || fRecentPopup->isVisible() || fSearchPopup->isVisible();
    applySteps(fAutoHideState.Poll(now(), popupOpen));
    armTimer();
}

void TfrmFloatingToolbar::enterEvent(QEnterEvent* e)
{
    // Pointer entry and exit go to the state together with whether the bar is snapped to the top.
    fAutoHideState.PointerEntered(now(), SnapDirection() == sdTop);
    armTimer();
    TfrmFloatingFormBase::enterEvent(e);
}

void TfrmFloatingToolbar::leaveEvent(QEvent* e)
{
    fAutoHideState.PointerLeft(now(), SnapDirection() == sdTop);
    armTimer();
    TfrmFloatingFormBase::leaveEvent(e);
}

void TfrmFloatingToolbar::showEvent(QShowEvent* e)
{
    TfrmFloatingFormBase::showEvent(e);
    update();
}

void TfrmFloatingToolbar::closeEvent(QCloseEvent* e)
{
    // Closing only hides the bar (it is not freed on close); the close is
    // accepted so that it never holds up the program's quit.
    CloseAllPopups();
    TfrmFloatingFormBase::closeEvent(e);
}

// ---------------------------------------------------------------- commands

void TfrmFloatingToolbar::btnNewNoteClick()
{
    if (allowed())
        Q_EMIT stickyNoteNewRequested();
}

void TfrmFloatingToolbar::btnCaptureScreenClick()
{
    Q_EMIT captureScreenRequested();
}

void TfrmFloatingToolbar::btnRecentNotesClick()
{
    if (!allowed())
        return;
    if (fRecentPopup->isVisible()) {
        fRecentPopup->hide();
        return;
    }
    // The list is filled again at every opening; a click while the pop-up shows closes it instead.
    fillRecentNotes();
    openPopupBelow(fRecentPopup, Button(QStringLiteral("btnRecentNotes")));
}

void TfrmFloatingToolbar::btnSearchClick()
{
    if (!allowed())
        return;
    // Each opening searches with a task of its own.
    fSearchTask.reset();
    fSearchTask = std::make_unique<TNoteSearchTask>();
    auto queueRebuild = [this] {
        // Answers of the finder come in bursts: one rebuild for a burst.
        if (!fRebuildQueued) {
            fRebuildQueued = true;
            QMetaObject::invokeMethod(this, [this] {
                fRebuildQueued = false;
                if (fSearchPopup->isVisible())
                    rebuildSearchResults();
            }, Qt::QueuedConnection);
        }
    };
    connect(fSearchTask.get(), &TNoteSearchTask::resultsAdded, this, queueRebuild);
    connect(fSearchTask.get(), &TNoteSearchTask::finished, this, queueRebuild);
    // A click while the pop-up shows only closes it.
    if (fSearchPopup->isVisible()) {
        fSearchPopup->hide();
        return;
    }
    fSearchHelper->CleanUp();
    rebuildSearchResults();
    openPopupBelow(fSearchPopup, Button(QStringLiteral("btnSearch")));
    // The pop-up is activated so the search box can take the keyboard focus.
    fSearchPopup->activateWindow();
    fSearchBox->setFocus();
}

void TfrmFloatingToolbar::btnSyncClick()
{
    if (allowed())
        Q_EMIT syncRequested();
}

void TfrmFloatingToolbar::btnLogoClick()
{
    if (fMainMenu->isVisible()) {
        fMainMenu->close();
        return;
    }
    TToolbarButton* logo = Button(QStringLiteral("btnLogo"));
    // The menu opens at the logo's bottom-left corner in screen coordinates.
    fMainMenu->popup(logo->mapToGlobal(QPoint(0, logo->height())));
}

void TfrmFloatingToolbar::btnLogoDoubleClick()
{
    // The first click of the double click already opened the menu through btnLogoClick, so it is
    // closed before the main window is asked for.
    fMainMenu->close();
    Q_EMIT mainFormShowRequested();
}

void TfrmFloatingToolbar::UpdateHotKeyHint()
{
    auto key = [this](const char* name) {
        // Without the HotKeyText hook, or with an empty key, the plain text is kept; otherwise the
        // key goes in brackets, as in 新建笔记(Ctrl+N).
        return fHooks.HotKeyText ? fHooks.HotKeyText(QString::fromLatin1(name)) : QString();
    };
    auto withKey = [](const QString& text, const QString& hotKey) {
        return hotKey.isEmpty() ? text : text + QStringLiteral("(") + hotKey + QStringLiteral(")");
    };
    Button(QStringLiteral("btnNewNote"))->setToolTip(withKey(QStringLiteral("新建笔记"), key("NewNote")));
    Button(QStringLiteral("btnCaptureScreen"))->setToolTip(withKey(QStringLiteral("截屏"), key("CaptureScreen")));
    Button(QStringLiteral("btnSearch"))->setToolTip(withKey(QStringLiteral("搜索笔记"), key("Search")));
    const QString show = key("ShowQxNote");
    // In a menu item the text after the tab shows in the shortcut column.
    fShowMainFormItem->setText(show.isEmpty() ? QStringLiteral("显示Quexa") : QStringLiteral("显示Quexa\t") + show);
    fShowMainFormItem->setToolTip(QStringLiteral("显示Quexa") + show);
}

// ---------------------------------------------------------------- main menu

void TfrmFloatingToolbar::createMainMenu()
{
    fMainMenu = new QMenu(this);
    fMainMenu->setObjectName(QStringLiteral("PopupMainMenu"));
    fMainMenu->setStyleSheet(ThemedSheet(kMenuStyle));
    fMainMenu->setToolTipsVisible(false);
    // An empty run function makes the item do nothing when triggered.
    auto item = [this](const char* name, const QString& text, std::function<void()> run) {
        QAction* a = fMainMenu->addAction(text);
        a->setObjectName(QString::fromLatin1(name));
        connect(a, &QAction::triggered, this, [run = std::move(run)] {
            if (run)
                run();
        });
        return a;
    };
    fShowMainFormItem = item("bmbShowMainForm", QStringLiteral("显示Quexa"), [this] { Q_EMIT mainFormShowRequested(); });
    fApplicationsMenu = fMainMenu->addMenu(QStringLiteral("精品应用"));
    fApplicationsMenu->menuAction()->setObjectName(QStringLiteral("bmbApplications"));
    fMobilesMenu = fMainMenu->addMenu(QStringLiteral("Quexa手机客户端"));
    fMobilesMenu->menuAction()->setObjectName(QStringLiteral("bmbMobileApplications"));
    for (QMenu* m : {fApplicationsMenu, fMobilesMenu}) {
        m->setObjectName(m == fApplicationsMenu ? QStringLiteral("mpPopupApplications") : QStringLiteral("mpPopupMobiles"));
        m->setStyleSheet(ThemedSheet(kMenuStyle));
        // Each sub-menu is filled from the current list just before it shows, so a downloaded list
        // appears at the next opening.
        connect(m, &QMenu::aboutToShow, this, [this, m] {
            fillApplicationsMenu(m, m == fApplicationsMenu ? fApplications : fMobiles);
        });
    }
    fMainMenu->addSeparator();
    item("bmbSettings", QStringLiteral("设置"), [this] { Q_EMIT settingsRequested(); });
    item("bmbAbout", QStringLiteral("关于..."), [this] { Q_EMIT aboutRequested(); });
    fMainMenu->addSeparator();
    item("bmbHide", QStringLiteral("隐藏工具条"), [this] {
        CloseAllPopups();
        hide();
        SaveLayoutSet();
    });
    item("bmbExit", QStringLiteral("退出"), [this] { Q_EMIT exitRequested(); });
}

void TfrmFloatingToolbar::fillApplicationsMenu(QMenu* menu, const QList<TApplicationEntry>& entries)
{
    // Old actions are cleared first; each new action keeps its own copy of the entry.
    menu->clear();
    for (const TApplicationEntry& entry : entries) {
        QAction* a = menu->addAction(entry.Name);
        connect(a, &QAction::triggered, this, [this, entry] {
            OpenApplication(entry);
            fMainMenu->close();
        });
    }
    // An empty list still opens, as an empty pop-up.
    menu->setFixedHeight(ApplicationsPopupHeight(static_cast<int>(entries.size())));
}

void TfrmFloatingToolbar::OpenApplication(const TApplicationEntry& entry)
{
    // The list comes from the network: only web addresses go to the desktop.
    if (!IsOpenableApplicationUrl(entry.Url)) {
        // A rejected entry is only logged and nothing is emitted; an accepted address is sent on
        // trimmed.
        AppLogFormat(LogLevel::Warn, QStringLiteral("Application entry %s not opened: %s is not a web address."),
                     entry.Name, entry.Url);
        return;
    }
    Q_EMIT urlOpenRequested(entry.Url.trimmed());
}

void TfrmFloatingToolbar::RefreshApplicationList()
{
    fApplications = ReadApplicationList(ApplicationListFile(TApplicationListKind::Applications));
}

void TfrmFloatingToolbar::RefreshMobileList()
{
    fMobiles = ReadApplicationList(ApplicationListFile(TApplicationListKind::Mobiles));
}

void TfrmFloatingToolbar::StartDownloadApplications()
{
    // While fDownload holds a thread, a further call does nothing.
    if (fDownload.joinable())
        return;
    QPointer<TfrmFloatingToolbar> self(this);
    fDownload = std::jthread([self](std::stop_token stop) {
        for (TApplicationListKind kind : {TApplicationListKind::Applications, TApplicationListKind::Mobiles}) {
            // A stop request is checked before each list and after both, and is also passed into
            // each download.
            if (stop.stop_requested())
                return;
            DownloadApplicationList(ApplicationListUrl(kind), ApplicationListFile(kind), stop);
        }
        if (stop.stop_requested())
            return;
        // The bar waits for this thread before it goes: `self` is still
        // there when the call is queued, and a queued call dies with it.
        QMetaObject::invokeMethod(self.data(), [self] {
            if (!self)
                return;
            self->RefreshApplicationList();
            self->RefreshMobileList();
            Q_EMIT self->applicationListsDownloaded();
        }, Qt::QueuedConnection);
    });
}

// ------------------------------------------------------------------ pop-ups

void TfrmFloatingToolbar::openPopupBelow(QWidget* popup, QWidget* button)
{
    // The size is settled first so that the rectangle clamped to the work area is the real one;
    // the pop-up opens 3 pixels below the button.
    popup->adjustSize();
    QRect r(button->mapToGlobal(QPoint(0, button->height() + 3)), popup->size());
    const QRect area = WorkAreaFor(geometry(), WorkAreas());
    if (!area.isNull())
        r = KeepPopupInWorkArea(r, area);
    popup->move(r.topLeft());
    popup->show();
}

QWidget* TfrmFloatingToolbar::ActivePopup() const
{
    // The recent pop-up is checked first; the main menu is never returned.
    if (fRecentPopup->isVisible())
        return fRecentPopup;
    if (fSearchPopup->isVisible())
        return fSearchPopup;
    return nullptr;
}

void TfrmFloatingToolbar::CloseAllPopups()
{
    // The active item is cleared first, which also hides the open-note button.
    setActiveItem(nullptr);
    if (fMainMenu->isVisible())
        fMainMenu->close();
    if (fRecentPopup->isVisible())
        fRecentPopup->hide();
    if (fSearchPopup->isVisible())
        fSearchPopup->hide();
    hidePreview();
}

void TfrmFloatingToolbar::hidePreview()
{
    fOpenNoteButton->hide();
    try {
        Q_EMIT previewHideRequested();
    } catch (const std::exception& e) {
        // The preview is a convenience: the pop-up goes on without it.
        AppLogFormat(LogLevel::Warn, QStringLiteral("Hiding the note preview failed: %s"), QString::fromUtf8(e.what()));
    }
}

void TfrmFloatingToolbar::setActiveItem(TToolbarPopupItem* item)
{
    // The same item again changes nothing.
    if (fActiveItem == item)
        return;
    if (fActiveItem)
        fActiveItem->SetActive(false);
    fActiveItem = item;
    if (!item) {
        fOpenNoteButton->hide();
        return;
    }
    item->SetActive(true);
    const TNotePtr note = item->Note();
    if (!note) {
        // A command item: no preview.
        hidePreview();
        return;
    }
    // The open-note button sits at the right end of the active note.
    QWidget* popup = item->window();
    // Changing the parent hides a widget, so the button's visibility is set again below once it is
    // placed.
    fOpenNoteButton->setParent(popup);
    // Rows just made have no place yet: lay them out before measuring.
    for (QWidget* w = item->parentWidget(); w; w = w == popup ? nullptr : w->parentWidget())
        if (w->layout())
            w->layout()->activate();
    if (popup->layout())
        popup->layout()->activate();
    // The button goes 8 pixels from the pop-up's right edge, centred on the item's height: in a
    // 300-wide pop-up a 20-wide button sits at x 272.
    const QPoint at(popup->width() - fOpenNoteButton->width() - 8,
                    item->mapTo(popup, QPoint(0, (item->height() - fOpenNoteButton->height()) / 2)).y());
    fOpenNoteButton->move(at);
    fOpenNoteButton->setVisible(!note->GetIsEncrypted());
    fOpenNoteButton->raise();
    // Encrypted notes get neither the button nor a preview.
    if (note->GetIsEncrypted()) {
        hidePreview();
        return;
    }
    const QRect r(item->mapToGlobal(QPoint(0, 0)), item->size());
    // The search text goes with the preview only for the search pop-up.
    Q_EMIT previewShowRequested(note, r, popup == fSearchPopup ? fSearchBox->text().trimmed() : QString());
}

// Recent notes and search results behave alike: hover marks, a click pins the note as a sticky
// note, a right click opens it in the main window.
void TfrmFloatingToolbar::wireNoteItem(TToolbarPopupItem* item, const TNotePtr& note)
{
    connect(item, &TToolbarPopupItem::hovered, this, [this, item] { setActiveItem(item); });
    connect(item, &TToolbarPopupItem::clicked, this, [this, note] { pinNote(note); });
    connect(item, &TToolbarPopupItem::rightClicked, this, [this, note] {
        CloseAllPopups();
        Q_EMIT noteOpenRequested(note);
    });
}

void TfrmFloatingToolbar::pinNote(const TNotePtr& note)
{
    // The pop-ups close even when the note is null.
    CloseAllPopups();
    if (!note)
        return;
    if (note->GetIsEncrypted()) {
        // Locked notes open only in the main window, which asks for the password.
        Q_EMIT noteOpenRequested(note);
        return;
    }
    Q_EMIT notePinRequested(note);
}

void TfrmFloatingToolbar::openActiveNoteInMainWindow()
{
    // The note is read before CloseAllPopups, which clears fActiveItem.
    const TNotePtr note = fActiveItem ? fActiveItem->Note() : nullptr;
    CloseAllPopups();
    if (note)
        Q_EMIT noteOpenRequested(note);
}

bool TfrmFloatingToolbar::eventFilter(QObject* watched, QEvent* event)
{
    // Keys that searchKey handles stop here; focus entering the box, or the pointer entering any
    // other watched object, hides the preview.
    if (watched == fSearchBox && event->type() == QEvent::KeyPress) {
        if (searchKey(static_cast<QKeyEvent*>(event)))
            return true;
    } else if ((watched == fSearchBox && event->type() == QEvent::FocusIn) ||
               (watched != fSearchBox && event->type() == QEvent::Enter)) {
        // Back in the box: the preview gives way.
        hidePreview();
    }
    return TfrmFloatingFormBase::eventFilter(watched, event);
}

// ---------------------------------------------------------------- singleton

TfrmFloatingToolbar* FloatingToolbar()
{
    // Null before SetFloatingToolbar is called and after the registered bar is destroyed.
    return gToolbar;
}

void SetFloatingToolbar(TfrmFloatingToolbar* bar)
{
    gToolbar = bar;
}

} // namespace qx
