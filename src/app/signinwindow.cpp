/*
 * The sign-in window: an editable user-name drop-down filled from the user store, a password box,
 * links to web pages, a check-code row that stays hidden until needed, and a "keep signed in" box.
 * PerformLogin starts a TLoginThread over the shared sign-in client. The thread calls
 * InputCheckCode when the server asks for a picture code and LoginFinished when the attempt ends,
 * and these calls switch the busy look, the enabled boxes and the check-code row. fLoginThread
 * holds the one attempt in progress: while it is set, no new attempt starts, and closing or
 * destroying the window abandons it. Accounts removed from the drop-down are kept in
 * SystemSettings().TempDeletedUserSID as a comma-fenced list of user IDs, which LoadUserNames
 * skips and a successful sign-in removes from.
 */
#include "signinwindow.h"

#include "app/launcher.h"
#include "app/settingsform.h"
#include "core/logging.h"
#include "core/utils.h"
#include "model/settings.h"
#include "model/userstore.h"
#include "session/usersession.h"
#include "sync/proxy.h"
#include "sync/urls.h"
#include "ui/busyindicator.h"
#include "ui/datamodule.h"
#include "ui/msghintform.h"
#include "ui/passwordform.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QVBoxLayout>

#include <functional>

namespace qx::app {

namespace {

// Shown both when the name is empty and when the password is empty.
const QString kEnterNameAndPassword = QStringLiteral("请输入用户名和密码。");

// Pixel sizes. The check-code box is 110 narrower and 6 taller than these, so it fits beside the
// 100 by 36 code picture.
constexpr int kFieldWidth = 252;
constexpr int kFieldHeight = 30;
constexpr int kUserNameRowHeight = 26;
constexpr int kDeleteButtonSize = 16;

// Both the main Return key and the keypad Enter count.
bool isEnter(const QKeyEvent* key)
{
    return key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
}

// A text that acts like a web link: the link colour, a hand cursor and an
// underline while the mouse is over it.
class TLinkLabel : public QLabel {
public:
    TLinkLabel(const QString& text, const QString& tip, std::function<void()> onClick, QWidget* parent)
        : QLabel(text, parent), fOnClick(std::move(onClick))
    {
        // The "role" property lets the style sheets select link labels. Plain-text format keeps
        // the caption from being read as rich text.
        setProperty("role", QStringLiteral("link"));
        setToolTip(tip);
        setCursor(Qt::PointingHandCursor);
        setTextFormat(Qt::PlainText);
    }

protected:
    void enterEvent(QEnterEvent* e) override
    {
        setUnderline(true);
        QLabel::enterEvent(e);
    }
    void leaveEvent(QEvent* e) override
    {
        setUnderline(false);
        QLabel::leaveEvent(e);
    }
    void mouseReleaseEvent(QMouseEvent* e) override
    {
        // The click counts only if the button is released inside the label, so dragging off the
        // label cancels it.
        if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && fOnClick)
            fOnClick();
        QLabel::mouseReleaseEvent(e);
    }

private:
    void setUnderline(bool on)
    {
        QFont f = font();
        f.setUnderline(on);
        setFont(f);
    }
    std::function<void()> fOnClick;
};

// The rows of the user-name drop-down: the account name, and on the row
// under the mouse the hover look and a delete button at its right end.
class TUserNameDelegate : public QStyledItemDelegate {
public:
    // The hovered row is read through the callback from the form's fOverUserNameItem, so the
    // delegate keeps no state of its own; -1 means no row.
    TUserNameDelegate(std::function<int()> hoveredRow, QObject* parent)
        : QStyledItemDelegate(parent), fHoveredRow(std::move(hoveredRow))
    {
    }

    // A 16-pixel square, 6 pixels in from the right edge and centred vertically. For a row with
    // left 0, right 199 and top 0, height 26: x = 199 - 6 - 16 + 1 = 178 and y = (26 - 16) / 2 =
    // 5. Painting and the hit test in UserNameDeleteButtonRect both use this, so the drawn button
    // and the clickable area always match.
    static QRect DeleteButtonRect(const QRect& itemRect)
    {
        return {itemRect.right() - 6 - kDeleteButtonSize + 1, itemRect.top() + (itemRect.height() - kDeleteButtonSize) / 2,
                kDeleteButtonSize, kDeleteButtonSize};
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QSize s = QStyledItemDelegate::sizeHint(option, index);
        // Rows are at least kUserNameRowHeight tall, whatever the style suggests.
        s.setHeight(std::max(s.height(), kUserNameRowHeight));
        return s;
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const bool hovered = index.row() == fHoveredRow();
        const TDataModuleNote& theme = DataModuleNote();
        painter->save();
        painter->fillRect(option.rect, theme.Brush(QStringLiteral("brListBackground")).ToBrush(option.rect));
        if (hovered)
            painter->fillRect(option.rect, theme.Brush(QStringLiteral("brListItemHover")).ToBrush(option.rect));
        const QRect button = DeleteButtonRect(option.rect);
        // The text starts 8 pixels in and stops 6 pixels before the button's place on every row,
        // hovered or not, so names never run under the button; long names are elided.
        QRect textRect = option.rect.adjusted(8, 0, 0, 0);
        textRect.setRight(button.left() - 6);
        painter->setPen(theme.Color(QStringLiteral("brListItemText")));
        painter->setFont(option.font);
        painter->drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft,
                          option.fontMetrics.elidedText(index.data().toString(), Qt::ElideRight, textRect.width()));
        if (hovered) {
            // The cursor is mapped into the list widget. Without a widget, (-1, -1) is never
            // inside the button, so the plain picture is drawn. The hover picture changes only on
            // repaints, which UserNameListMouse requests on each mouse move.
            const QPoint mouse = option.widget ? option.widget->mapFromGlobal(QCursor::pos()) : QPoint(-1, -1);
            const QPixmap pm = theme.Picture(button.contains(mouse) ? QStringLiteral("bmpLogin_DeleteUser_hover")
                                                                     : QStringLiteral("bmpLogin_DeleteUser"));
            // A theme without the picture simply draws no button.
            if (!pm.isNull())
                painter->drawPixmap(button, pm);
        }
        painter->restore();
    }

private:
    std::function<int()> fHoveredRow;
};

} // namespace

// The client is shared with each TLoginThread the window starts.
TfrmLogin::TfrmLogin(TUserStore* userStore, QWidget* parent)
    : TfrmDialogBase(parent)
    , fUserStore(userStore)
    , fClient(std::make_shared<THttpSignInClient>())
{
    setObjectName(QStringLiteral("frmLogin"));
    setWindowTitle(QStringLiteral("Login"));
    // The caption shows only the logo: the window says what it is below.
    SetTitleText(QStringLiteral(" "));
    SetvgCaption(QString());
    // The window stays on top.
    setWindowFlag(Qt::WindowStaysOnTopHint, true);

    // Every selector is scoped by the frmLogin object name, so the sheet affects only this window.
    DataModuleNote().AddStyleSheet(QStringLiteral("LoginForm"), QStringLiteral(R"(
QWidget#frmLogin QLabel#lblTitle { font-size: 15px; font-weight: bold; }
QWidget#frmLogin QLineEdit, QWidget#frmLogin QComboBox { padding: 3px 6px; }
QWidget#frmLogin QPushButton#btnLogin { font-size: 14px; min-height: 24px; }
QWidget#frmLogin QLabel#imgCheckCode { background: @brEditBackground; border: 1px solid @brEditBorder; }
QWidget#frmLogin QLineEdit:disabled, QWidget#frmLogin QComboBox:disabled { background: @brStatusBar; color: @brHintText; }
QWidget#frmLogin QComboBox::drop-down { subcontrol-origin: padding; subcontrol-position: center right; width: 24px; border: none; }
QWidget#frmLogin QComboBox::down-arrow { image: url(@bmpCombo_Arrow); width: 10px; height: 6px; }
QWidget#frmLogin QComboBox QAbstractItemView { border: 1px solid @brEditFocusBorder; outline: none; }
)"));

    // The banner: a still picture of the theme over the whole width.
    imgBanner = new QLabel(rtlClient());
    imgBanner->setObjectName(QStringLiteral("imgBanner"));
    imgBanner->setAlignment(Qt::AlignCenter);
    // Run again on every theme change. A theme without a banner hides the label, and
    // ShowHintMessage then anchors hints to the window instead.
    auto applyBanner = [this] {
        const QPixmap pm = DataModuleNote().Picture(QStringLiteral("bmpLogin_Banner"));
        imgBanner->setPixmap(pm);
        imgBanner->setVisible(!pm.isNull());
    };
    applyBanner();
    connect(&DataModuleNote(), &TDataModuleNote::ThemeChanged, imgBanner, applyBanner);
    // Placed first in the client area, above the main content; the cast relies on the client area
    // having a vertical box layout.
    static_cast<QVBoxLayout*>(rtlClient()->layout())->insertWidget(0, imgBanner);
    // The base dialog's bottom area is hidden; the sign-in button sits in the main layout instead.
    rtlBottom()->hide();

    MainLayout()->setContentsMargins(28, 14, 28, 18);
    MainLayout()->setSpacing(10);

    auto* title = new QLabel(QStringLiteral("Dravo通行证登录"), rtlMain());
    title->setObjectName(QStringLiteral("lblTitle"));
    MainLayout()->addWidget(title);

    fFields = new QWidget(rtlMain());
    fFields->setObjectName(QStringLiteral("pnlFields"));
    MainLayout()->addWidget(fFields);

    cboUserName = new QComboBox(fFields);
    cboUserName->setObjectName(QStringLiteral("cboUserName"));
    // Editable so any account can be typed. NoInsert keeps Enter from adding the typed text as a
    // new entry.
    cboUserName->setEditable(true);
    cboUserName->setInsertPolicy(QComboBox::NoInsert);
    cboUserName->lineEdit()->setPlaceholderText(QStringLiteral("请输入通行证帐号"));
    // Typed keys reach the drop-down itself (its line edit only gets them
    // handed on, past any filter), so Enter is caught on both.
    cboUserName->installEventFilter(this);
    cboUserName->lineEdit()->installEventFilter(this);
    cboUserName->setItemDelegate(new TUserNameDelegate([this] { return fOverUserNameItem; }, cboUserName));
    // The view gets the Delete key and the viewport gets the mouse events. Mouse tracking sends
    // MouseMove without a pressed button, which hover painting needs.
    cboUserName->view()->installEventFilter(this);
    cboUserName->view()->viewport()->installEventFilter(this);
    cboUserName->view()->setMouseTracking(true);
    cboUserName->setFixedSize(kFieldWidth, kFieldHeight);

    edtPassword = new QLineEdit(fFields);
    edtPassword->setObjectName(QStringLiteral("edtPassword"));
    PreparePasswordEdit(edtPassword);
    edtPassword->setPlaceholderText(QStringLiteral("请输入密码"));
    edtPassword->installEventFilter(this);
    edtPassword->setFixedSize(kFieldWidth, kFieldHeight);

    auto* lblRegister = new TLinkLabel(QStringLiteral("注册帐号"), QStringLiteral("快速注册Dravo通行证"),
                                       [this] { OpenWebPage(QStringLiteral("/client/clientpage.aspx?r=register")); }, fFields);
    lblRegister->setObjectName(QStringLiteral("lblRegister"));
    auto* lblForgot = new TLinkLabel(QStringLiteral("忘记密码"), QStringLiteral("找回您的Dravo通行证密码"),
                                     [this] { OpenWebPage(QStringLiteral("/client/clientpage.aspx?r=forgotpassword")); }, fFields);
    lblForgot->setObjectName(QStringLiteral("lblForgot"));

    lblCheckCodeHint = new QLabel(QStringLiteral("请输入验证码"), fFields);
    lblCheckCodeHint->setObjectName(QStringLiteral("lblCheckCodeHint"));
    lblCheckCodeHint->setProperty("role", QStringLiteral("hint"));
    edtCheckCode = new QLineEdit(fFields);
    edtCheckCode->setObjectName(QStringLiteral("edtCheckCode"));
    edtCheckCode->setPlaceholderText(QStringLiteral("请输入验证码"));
    edtCheckCode->installEventFilter(this);
    edtCheckCode->setFixedSize(kFieldWidth - 110, kFieldHeight + 6);
    imgCheckCode = new QLabel(fFields);
    imgCheckCode->setObjectName(QStringLiteral("imgCheckCode"));
    imgCheckCode->setFixedSize(100, 36);
    imgCheckCode->setAlignment(Qt::AlignCenter);
    // The code picture is stretched to the label's fixed 100 by 36.
    imgCheckCode->setScaledContents(true);

    auto* grid = new QGridLayout(fFields);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(10);
    // The name and password span two columns with the links in the third, and the hint spans all
    // three. The stretch on the empty fourth column keeps the three to the left.
    grid->addWidget(cboUserName, 0, 0, 1, 2);
    grid->addWidget(lblRegister, 0, 2);
    grid->addWidget(edtPassword, 1, 0, 1, 2);
    grid->addWidget(lblForgot, 1, 2);
    grid->addWidget(lblCheckCodeHint, 2, 0, 1, 3);
    grid->addWidget(edtCheckCode, 3, 0);
    grid->addWidget(imgCheckCode, 3, 1, Qt::AlignRight);
    grid->setColumnStretch(3, 1);

    chkRemember = new QCheckBox(QStringLiteral("保持登录"), rtlMain());
    chkRemember->setObjectName(QStringLiteral("chkRemember"));
    chkRemember->installEventFilter(this);
    // Busy indicator and busy text are hidden until ShowBusy.
    fBusyIndicator = new TBusyIndicator(rtlMain(), 16);
    fBusyIndicator->hide();
    lblBusy = new QLabel(QStringLiteral("正在登录..."), rtlMain());
    lblBusy->setProperty("role", QStringLiteral("hint"));
    lblBusy->hide();
    // The proxy may have to be set before anyone can sign in.
    lblSettings = new TLinkLabel(QStringLiteral("网络设置"), QString(), [this] { OpenNetworkSettings(); }, rtlMain());
    lblSettings->setObjectName(QStringLiteral("lblSettings"));

    auto* options = new QHBoxLayout();
    options->setSpacing(6);
    options->addWidget(chkRemember);
    options->addStretch(1);
    options->addWidget(fBusyIndicator);
    options->addWidget(lblBusy);
    options->addSpacing(6);
    options->addWidget(lblSettings);
    MainLayout()->addLayout(options);

    btnLogin = new QPushButton(QStringLiteral("登 录"), rtlMain());
    btnLogin->setObjectName(QStringLiteral("btnLogin"));
    btnLogin->setDefault(true);
    // Outside a dialog an auto-default button gives up being the default
    // when it loses the focus, and with it the theme's fill; this window
    // has one button, the default for good (Enter on it still signs in).
    btnLogin->setAutoDefault(false);
    btnLogin->setCursor(Qt::PointingHandCursor);
    // Clicks, and Enter while the password box has focus, both go through PerformLogin.
    connect(btnLogin, &QPushButton::clicked, this, &TfrmLogin::PerformLogin);
    MainLayout()->addWidget(btnLogin);

    // Only these four get a fixed tab order; the check-code box keeps its default place.
    setTabOrder(cboUserName, edtPassword);
    setTabOrder(edtPassword, chkRemember);
    setTabOrder(chkRemember, btnLogin);

    // Execute writes the box back into the settings after the modal run.
    chkRemember->setChecked(SystemSettings().CheckAutoLogin);
    SetCheckCodeVisible(false);
}

// Any attempt still running is handed to TLoginThread::Abandon before the form goes away.
TfrmLogin::~TfrmLogin()
{
    CancelAttempt();
}

// ShowModal returns when LoginFinished sets mrOk or the window is closed. The check box is copied
// into the settings either way, but only in memory; LoginFinished is what saves.
TLoginResult TfrmLogin::Execute()
{
    fLoginResult = TLoginResult();
    ShowModal();
    SystemSettings().CheckAutoLogin = chkRemember->isChecked();
    return fLoginResult;
}

void TfrmLogin::showEvent(QShowEvent* event)
{
    TfrmDialogBase::showEvent(event);
    // Only a show made by the program resets the form. A show sent by the system keeps the typed
    // text.
    if (event->spontaneous())
        return; // brought back from the task bar: keep what is typed
    // LoadUserNames puts the store's last login user in the box, and the LastUserName setting then
    // overrides it. Focus goes to the password when a name is already filled in.
    LoadUserNames();
    SetCheckCodeVisible(false);
    edtPassword->clear();
    cboUserName->setEditText(SystemSettings().LastUserName);
    if (!cboUserName->currentText().isEmpty())
        edtPassword->setFocus();
    else
        cboUserName->setFocus();
}

void TfrmLogin::hideEvent(QHideEvent* event)
{
    // A typed password never waits in a hidden window.
    if (!event->spontaneous())
        edtPassword->clear();
    TfrmDialogBase::hideEvent(event);
}

// Without a user store the list stays empty. Entries are unique by name, with empty names dropped.
// Each item's data is the user ID, which DeleteUserName records.
void TfrmLogin::LoadUserNames()
{
    cboUserName->clear();
    if (!fUserStore)
        return;
    const QString deleted = SystemSettings().TempDeletedUserSID;
    QStringList names;
    for (const TUserPtr& u : fUserStore->Users().FindAll()) {
        const QString name = u->GetUniqueName();
        if (name.isEmpty() || names.contains(name))
            continue;
        // Each ID is fenced by commas, so ",42," matches in ",7,42," but not in ",142,".
        if (deleted.contains(QLatin1Char(',') + u->GetUserID() + QLatin1Char(',')))
            continue;
        names << name;
        cboUserName->addItem(name, u->GetUserID());
    }
    TUserPtr last;
    if (fUserStore->TryGetLastLoginUser(last) && last)
        cboUserName->setEditText(last->GetUniqueName());
}

// An out-of-range index, such as -1 from the Delete key with no current row, does nothing.
void TfrmLogin::DeleteUserName(int index)
{
    if (index < 0 || index >= cboUserName->count())
        return;
    const QString userID = cboUserName->itemData(index).toString();
    const QString typed = cboUserName->currentText();
    cboUserName->removeItem(index);
    // Removing the chosen entry must not put another account's name in the box.
    cboUserName->setEditText(typed);
    // Rows shift after a removal, so no row counts as hovered until the mouse moves again.
    fOverUserNameItem = -1;
    QString& deleted = SystemSettings().TempDeletedUserSID;
    // Builds the fenced list: empty plus ID 42 gives ",42,", then adding 7 gives ",42,7,". The
    // list is saved at once.
    if (deleted.isEmpty())
        deleted = QStringLiteral(",");
    deleted += userID + QLatin1Char(',');
    SystemSettings().Save();
    // With no entries left the popup closes; otherwise it repaints without the row.
    if (cboUserName->count() == 0)
        cboUserName->hidePopup();
    else
        cboUserName->view()->viewport()->update();
}

// An invalid row gives an empty rect, which contains no point, so the click is not treated as a
// delete.
QRect TfrmLogin::UserNameDeleteButtonRect(int index) const
{
    const QModelIndex item = cboUserName->model()->index(index, cboUserName->modelColumn());
    if (!item.isValid())
        return {};
    return TUserNameDelegate::DeleteButtonRect(cboUserName->view()->visualRect(item));
}

// Returns true only to swallow clicks on a row's delete button. Every other event goes on to the
// list unchanged.
bool TfrmLogin::UserNameListMouse(QEvent* event)
{
    QAbstractItemView* view = cboUserName->view();
    switch (event->type()) {
    case QEvent::MouseMove: {
        const QPoint pos = static_cast<QMouseEvent*>(event)->position().toPoint();
        const int row = view->indexAt(pos).row();
        // The whole viewport is repainted on every move, not only when the row changes.
        if (row != fOverUserNameItem)
            fOverUserNameItem = row;
        // Also repaints the delete button's hover look.
        view->viewport()->update();
        return false;
    }
    // The mouse left the list, so no row is hovered.
    case QEvent::Leave:
        fOverUserNameItem = -1;
        view->viewport()->update();
        return false;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick: {
        auto* me = static_cast<QMouseEvent*>(event);
        const QPoint pos = me->position().toPoint();
        const int row = view->indexAt(pos).row();
        // Outside a delete button, the list handles the click as usual and chooses the entry.
        if (row < 0 || !UserNameDeleteButtonRect(row).contains(pos))
            return false;
        // The delete button: the press must not choose the entry or close
        // the list; the release forgets the account.
        if (event->type() == QEvent::MouseButtonRelease && me->button() == Qt::LeftButton)
            DeleteUserName(row);
        // Press, double-click and release on the button are all swallowed; only a left-button
        // release deletes.
        return true;
    }
    default:
        return false;
    }
}

// List mouse events are checked first. The key rules follow: Enter in the name box moves to the
// password; Enter in the password box signs in; Escape there only clears it; Enter on the check
// box moves to the button.
bool TfrmLogin::eventFilter(QObject* watched, QEvent* event)
{
    if (cboUserName && watched == cboUserName->view()->viewport() && UserNameListMouse(event))
        return true;
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (watched == cboUserName->view() && key->key() == Qt::Key_Delete) {
            DeleteUserName(cboUserName->view()->currentIndex().row());
            return true;
        }
        if ((watched == cboUserName || watched == cboUserName->lineEdit()) && isEnter(key)) {
            edtPassword->setFocus();
            return true;
        }
        if (watched == edtPassword) {
            if (isEnter(key)) {
                PerformLogin();
                return true;
            }
            // Swallowing Escape here keeps it from reaching keyPressEvent and closing the window.
            if (key->key() == Qt::Key_Escape) {
                edtPassword->clear();
                return true;
            }
        }
        if (watched == chkRemember && isEnter(key)) {
            btnLogin->setFocus();
            return true;
        }
        // Enter hands over a non-empty code without going through PerformLogin. An empty code is
        // ignored, and the key is still swallowed.
        if (watched == edtCheckCode && isEnter(key)) {
            if (fLoginThread && !edtCheckCode->text().trimmed().isEmpty())
                fLoginThread->SetCheckCode(edtCheckCode->text());
            return true;
        }
    }
    return TfrmDialogBase::eventFilter(watched, event);
}

// Escape closes the window, and closeEvent then abandons any attempt.
void TfrmLogin::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    // Enter is only ever the boxes' own: no default button here.
    if (isEnter(event))
        return;
    TfrmDialogBase::keyPressEvent(event);
}

// The typed code is cleared every time the row is shown or hidden, so an old code is never sent
// again.
void TfrmLogin::SetCheckCodeVisible(bool visible)
{
    lblCheckCodeHint->setVisible(visible);
    edtCheckCode->setVisible(visible);
    imgCheckCode->setVisible(visible);
    edtCheckCode->clear();
}

// Any hint still shown is closed first, so at most one hint is shown at a time.
void TfrmLogin::ShowHintMessage(const QString& text)
{
    fHintMessage = text;
    if (fHintWindow)
        fHintWindow->close();
    // Over the banner it hides none of the boxes the person types into next.
    fHintWindow = TfrmMsgHint::ShowHint(imgBanner->isVisible() ? static_cast<QWidget*>(imgBanner) : this, text, 2000);
}

// The opacity effect belongs to fFields. Qt deletes a widget's effect when it is replaced or set
// to null, so HideBusy frees it. The check-code box is not disabled here.
void TfrmLogin::ShowBusy()
{
    auto* fade = new QGraphicsOpacityEffect(fFields);
    fade->setOpacity(0.6);
    fFields->setGraphicsEffect(fade);
    cboUserName->setEnabled(false);
    edtPassword->setEnabled(false);
    chkRemember->setEnabled(false);
    btnLogin->setEnabled(false);
    fBusyIndicator->show();
    fBusyIndicator->SetRunning(true);
    lblBusy->show();
}

// Re-enables every box ShowBusy disabled; InputCheckCode then disables the name and password
// again.
void TfrmLogin::HideBusy()
{
    fFields->setGraphicsEffect(nullptr);
    cboUserName->setEnabled(true);
    edtPassword->setEnabled(true);
    chkRemember->setEnabled(true);
    btnLogin->setEnabled(true);
    fBusyIndicator->SetRunning(false);
    fBusyIndicator->hide();
    lblBusy->hide();
}

void TfrmLogin::OpenWebPage(const QString& path)
{
    // The path is appended to the web site's base URL.
    ShellOpen(WebSiteUrl() + path);
}

void TfrmLogin::OpenNetworkSettings()
{
    // Opened with no user settings, so only the system settings are shown and saved.
    TfrmSettings settings(this);
    settings.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    settings.LoadSettings(SystemSettings(), nullptr);
    settings.ShowNetworkSettingsFirst();
    if (settings.ShowModal() != mrOk)
        return;
    // The copy is taken after OK but before saving, so ApplyChangedSettings sees exactly what the
    // dialog changed. A save that throws shows its message, and whatever was already written is
    // still applied.
    const TSystemSettings before = SystemSettings();
    try {
        settings.SaveSettings(SystemSettings(), nullptr);
    } catch (const std::exception& e) {
        ShowHintMessage(QString::fromUtf8(e.what()));
    }
    ApplyChangedSettings(before, UserSettings(), false);
}

void TfrmLogin::PerformLogin()
{
    // The proxy is applied before any check, even when the attempt is then refused.
    ApplyProxySettings();
    const QString userName = cboUserName->currentText();
    if (userName.isEmpty()) {
        ShowHintMessage(kEnterNameAndPassword);
        cboUserName->setFocus();
        return;
    }
    // While the code row is visible, the button only hands over the code. The thread already has
    // the name and password.
    if (edtCheckCode->isVisible()) {
        // A sign-in waits for its code: hand it over, the attempt goes on.
        if (fLoginThread && !edtCheckCode->text().trimmed().isEmpty())
            fLoginThread->SetCheckCode(edtCheckCode->text());
        return;
    }
    // One attempt at a time: a click during a request does nothing.
    if (fLoginThread)
        return;
    if (edtPassword->text().isEmpty()) {
        ShowHintMessage(kEnterNameAndPassword);
        edtPassword->setFocus();
        return;
    }
    fLoginResult = TLoginResult();
    ShowBusy();
    // The name is trimmed for the request but checked untrimmed above; the password is sent
    // exactly as typed.
    fLoginThread = std::make_unique<TLoginThread>(fClient, userName.trimmed(), edtPassword->text());
    fLoginThread->OnInputCheckCode = [this](const QByteArray& picture) { InputCheckCode(picture); };
    fLoginThread->OnFinished = [this] { LoginFinished(); };
    fLoginThread->Start(this);
}

// A picture that fails to decode leaves the label blank, but the row is still shown, so a code can
// be typed.
void TfrmLogin::InputCheckCode(const QByteArray& picture)
{
    QPixmap pixmap;
    if (pixmap.loadFromData(picture))
        imgCheckCode->setPixmap(pixmap);
    else
        imgCheckCode->clear();
    lblCheckCodeHint->setText(QStringLiteral("请输入验证码"));
    SetCheckCodeVisible(true);
    // The sign-in button stays enabled, so clicking it sends the typed code through PerformLogin.
    HideBusy();
    // While the attempt waits only the code can change.
    cboUserName->setEnabled(false);
    edtPassword->setEnabled(false);
    edtCheckCode->setFocus();
}

void TfrmLogin::LoginFinished()
{
    // A notice with no attempt in progress, such as one after CancelAttempt, is ignored.
    if (!fLoginThread)
        return;
    TLoginThread& t = *fLoginThread;
    fLoginResult = t.Result();
    fLoginResult.IsNetworkException = t.IsNetworkException();
    const bool failed = !fLoginResult.IsSuccessful;
    const QString message = t.ErrorMessage();
    if (!failed) {
        fLoginResult.RememberLogin = chkRemember->isChecked();
        TSystemSettings& s = SystemSettings();
        s.LastUserName = fLoginResult.RequestLoginUser;
        s.CheckAutoLogin = chkRemember->isChecked();
        // Removes a successful account from the deleted list: ",5,7," with ID 5 becomes ",7,".
        const QString marker = QLatin1Char(',') + fLoginResult.AccountInfo.UserID + QLatin1Char(',');
        if (s.TempDeletedUserSID.contains(marker))
            s.TempDeletedUserSID.replace(marker, QStringLiteral(","));
        s.Save();
        if (t.AccountActivated()) {
            if (TUserSession* session = CurrentUserSession())
                session->AddFirstRunUser(fLoginResult.AccountInfo.UserID);
        }
    }
    // The attempt has ended; it is freed once this notice (one of its own
    // events) has returned, and a new attempt may start at once.
    std::shared_ptr<TLoginThread> ended(std::move(fLoginThread));
    // The lambda holds the last reference, so the thread object is freed only when the event loop
    // runs the timer.
    QTimer::singleShot(0, this, [ended] {});
    SetCheckCodeVisible(false);
    HideBusy();
    if (failed) {
        // A network failure logs the proxy settings (without the password) and keeps the typed
        // password. Any other failure clears it.
        if (fLoginResult.IsNetworkException) {
            const TProxySettings& p = SystemSettings().Proxy;
            AppLog(LogLevel::Error, QStringLiteral("ProxyKind:%1").arg(static_cast<int>(p.ProxyKind)));
            AppLog(LogLevel::Error, QStringLiteral("ProxyType:%1").arg(static_cast<int>(p.ProxyType)));
            AppLog(LogLevel::Error, QStringLiteral("ProxyServer:") + p.ProxyServer);
            AppLog(LogLevel::Error, QStringLiteral("ProxyPort:") + p.ProxyPort);
            AppLog(LogLevel::Error, QStringLiteral("ProxyUserName:") + p.ProxyUserName);
        } else {
            edtPassword->clear();
        }
        ShowHintMessage(message);
        edtPassword->setFocus();
        return;
    }
    // Ends the modal run, so Execute returns the stored result.
    SetModalResult(mrOk);
}

void TfrmLogin::CancelAttempt()
{
    if (!fLoginThread)
        return;
    // The attempt ends at once when it waits for its code; a request on its
    // way ends with its own time-out, and the window does not wait for it.
    TLoginThread::Abandon(std::move(fLoginThread));
}

// The attempt is dropped before the form is reset, so no thread notice can undo the reset.
void TfrmLogin::closeEvent(QCloseEvent* event)
{
    CancelAttempt();
    SetCheckCodeVisible(false);
    HideBusy();
    if (fHintWindow)
        fHintWindow->close();
    TfrmDialogBase::closeEvent(event);
}

} // namespace qx::app
