#include "signinwindow.h"

#include "app/launcher.h"
#include "core/logging.h"
#include "core/utils.h"
#include "model/settings.h"
#include "model/userstore.h"
#include "session/usersession.h"
#include "sync/proxy.h"
#include "sync/urls.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include "app/settingsform.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace qx::app {

namespace {

const QString kEnterNameAndPassword = QStringLiteral("请输入用户名和密码。");

QLabel* linkLabel(const QString& text, const QString& tip, QWidget* parent)
{
    auto* l = new QLabel(QStringLiteral("<a href=\"#\">%1</a>").arg(text.toHtmlEscaped()), parent);
    l->setToolTip(tip);
    l->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    return l;
}

} // namespace

TfrmLogin::TfrmLogin(TUserStore* userStore, QWidget* parent)
    : QDialog(parent)
    , fUserStore(userStore)
    , fClient(std::make_shared<THttpSignInClient>())
{
    setWindowTitle(QStringLiteral("Login"));
    setObjectName(QStringLiteral("frmLogin"));
    setWindowFlag(Qt::WindowStaysOnTopHint, true);
    setMinimumWidth(360);

    auto* title = new QLabel(QStringLiteral("Dravo通行证登录"), this);
    QFont f = title->font();
    // The application's font is set in pixels (its point size reads -1).
    if (f.pixelSize() > 0)
        f.setPixelSize(qRound(f.pixelSize() * 1.3));
    else
        f.setPointSizeF(f.pointSizeF() * 1.3);
    f.setBold(true);
    title->setFont(f);

    cboUserName = new QComboBox(this);
    cboUserName->setEditable(true);
    cboUserName->setInsertPolicy(QComboBox::NoInsert);
    cboUserName->lineEdit()->setPlaceholderText(QStringLiteral("请输入通行证帐号"));
    cboUserName->view()->installEventFilter(this);
    cboUserName->setToolTip(QStringLiteral("按 Delete 键从列表中删除选中的帐号"));

    edtPassword = new QLineEdit(this);
    edtPassword->setEchoMode(QLineEdit::Password);
    edtPassword->setPlaceholderText(QStringLiteral("请输入密码"));
    edtPassword->installEventFilter(this);

    chkRemember = new QCheckBox(QStringLiteral("保持登录"), this);
    auto* lblRegister = linkLabel(QStringLiteral("注册帐号"), QStringLiteral("快速注册Dravo通行证"), this);
    auto* lblForgot = linkLabel(QStringLiteral("忘记密码"), QStringLiteral("找回您的Dravo通行证密码"), this);
    connect(lblRegister, &QLabel::linkActivated, this,
            [this] { OpenWebPage(QStringLiteral("/client/clientpage.aspx?r=register")); });
    connect(lblForgot, &QLabel::linkActivated, this,
            [this] { OpenWebPage(QStringLiteral("/client/clientpage.aspx?r=forgotpassword")); });

    lblCheckCodeHint = new QLabel(QStringLiteral("请输入验证码"), this);
    edtCheckCode = new QLineEdit(this);
    edtCheckCode->setPlaceholderText(QStringLiteral("请输入验证码"));
    edtCheckCode->installEventFilter(this);
    imgCheckCode = new QLabel(this);
    imgCheckCode->setMinimumSize(100, 36);

    btnLogin = new QPushButton(QStringLiteral("登 录"), this);
    btnLogin->setDefault(true);
    btnLogin->setAutoDefault(true);
    connect(btnLogin, &QPushButton::clicked, this, &TfrmLogin::PerformLogin);

    lblHint = new QLabel(this);
    lblHint->setWordWrap(true);
    lblHint->setStyleSheet(QStringLiteral("color: #c0392b;"));
    lblHint->hide();
    lblBusy = new QLabel(QStringLiteral("正在登录..."), this);
    lblBusy->hide();
    fHintTimer = new QTimer(this);
    fHintTimer->setSingleShot(true);
    connect(fHintTimer, &QTimer::timeout, lblHint, &QLabel::hide);

    auto* grid = new QGridLayout();
    grid->addWidget(cboUserName, 0, 0, 1, 2);
    grid->addWidget(lblRegister, 0, 2);
    grid->addWidget(edtPassword, 1, 0, 1, 2);
    grid->addWidget(lblForgot, 1, 2);
    grid->addWidget(lblCheckCodeHint, 2, 0, 1, 3);
    grid->addWidget(edtCheckCode, 3, 0);
    grid->addWidget(imgCheckCode, 3, 1, 1, 2);
    grid->setColumnStretch(0, 1);

    // The proxy may have to be set before anyone can sign in.
    auto* btnNetwork = new QPushButton(QStringLiteral("网络设置"), this);
    btnNetwork->setFlat(true);
    btnNetwork->setCursor(Qt::PointingHandCursor);
    connect(btnNetwork, &QPushButton::clicked, this, [this] {
        TfrmSettings settings(this);
        settings.LoadSettings(SystemSettings(), nullptr);
        settings.ShowNetworkSettingsFirst();
        if (settings.ShowModal() != 1)
            return;
        const TSystemSettings before = SystemSettings();
        try {
            settings.SaveSettings(SystemSettings(), nullptr);
        } catch (const std::exception& e) {
            lblHint->setText(QString::fromUtf8(e.what()));
        }
        ApplyChangedSettings(before, UserSettings(), false);
    });

    auto* bottom = new QHBoxLayout();
    bottom->addWidget(chkRemember);
    bottom->addStretch(1);
    bottom->addWidget(lblBusy);
    bottom->addWidget(btnNetwork);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(title);
    layout->addLayout(grid);
    layout->addLayout(bottom);
    layout->addWidget(lblHint);
    layout->addWidget(btnLogin);

    setTabOrder(cboUserName, edtPassword);
    setTabOrder(edtPassword, chkRemember);
    setTabOrder(chkRemember, btnLogin);

    chkRemember->setChecked(SystemSettings().CheckAutoLogin);
    SetCheckCodeVisible(false);
}

TfrmLogin::~TfrmLogin()
{
    CancelAttempt();
}

TLoginResult TfrmLogin::Execute()
{
    fLoginResult = TLoginResult();
    exec();
    SystemSettings().CheckAutoLogin = chkRemember->isChecked();
    return fLoginResult;
}

void TfrmLogin::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    LoadUserNames();
    SetCheckCodeVisible(false);
    edtPassword->clear();
    cboUserName->setEditText(SystemSettings().LastUserName);
    if (!cboUserName->currentText().isEmpty())
        edtPassword->setFocus();
    else
        cboUserName->setFocus();
}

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
        if (deleted.contains(QLatin1Char(',') + u->GetUserID() + QLatin1Char(',')))
            continue;
        names << name;
        cboUserName->addItem(name, u->GetUserID());
    }
    TUserPtr last;
    if (fUserStore->TryGetLastLoginUser(last) && last)
        cboUserName->setEditText(last->GetUniqueName());
}

void TfrmLogin::DeleteSelectedUserName()
{
    const int index = cboUserName->view()->currentIndex().row();
    if (index < 0)
        return;
    const QString userID = cboUserName->itemData(index).toString();
    cboUserName->removeItem(index);
    QString& deleted = SystemSettings().TempDeletedUserSID;
    if (deleted.isEmpty())
        deleted = QStringLiteral(",");
    deleted += userID + QLatin1Char(',');
    SystemSettings().Save();
}

bool TfrmLogin::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (watched == cboUserName->view() && key->key() == Qt::Key_Delete) {
            DeleteSelectedUserName();
            return true;
        }
        if (watched == edtPassword && key->key() == Qt::Key_Escape) {
            edtPassword->clear();
            return true;
        }
        if (watched == edtCheckCode && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)) {
            if (fLoginThread && !edtCheckCode->text().trimmed().isEmpty())
                fLoginThread->SetCheckCode(edtCheckCode->text());
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void TfrmLogin::SetCheckCodeVisible(bool visible)
{
    lblCheckCodeHint->setVisible(visible);
    edtCheckCode->setVisible(visible);
    imgCheckCode->setVisible(visible);
    edtCheckCode->clear();
}

QString TfrmLogin::HintMessage() const
{
    return lblHint->text();
}

void TfrmLogin::ShowHintMessage(const QString& text)
{
    lblHint->setText(text);
    lblHint->show();
    fHintTimer->start(2000);
}

void TfrmLogin::ShowBusy()
{
    cboUserName->setEnabled(false);
    edtPassword->setEnabled(false);
    chkRemember->setEnabled(false);
    btnLogin->setEnabled(false);
    lblBusy->show();
}

void TfrmLogin::HideBusy()
{
    cboUserName->setEnabled(true);
    edtPassword->setEnabled(true);
    chkRemember->setEnabled(true);
    btnLogin->setEnabled(true);
    lblBusy->hide();
}

void TfrmLogin::OpenWebPage(const QString& path)
{
    ShellOpen(WebSiteUrl() + path);
}

void TfrmLogin::PerformLogin()
{
    ApplyProxySettings();
    const QString userName = cboUserName->currentText();
    if (userName.isEmpty()) {
        ShowHintMessage(kEnterNameAndPassword);
        cboUserName->setFocus();
        return;
    }
    if (edtCheckCode->isVisible()) {
        // A sign-in waits for its code: hand it over, the attempt goes on.
        if (fLoginThread && !edtCheckCode->text().trimmed().isEmpty())
            fLoginThread->SetCheckCode(edtCheckCode->text());
        return;
    }
    if (fLoginThread)
        return;
    if (edtPassword->text().isEmpty()) {
        ShowHintMessage(kEnterNameAndPassword);
        edtPassword->setFocus();
        return;
    }
    fLoginResult = TLoginResult();
    ShowBusy();
    fLoginThread = std::make_unique<TLoginThread>(fClient, userName.trimmed(), edtPassword->text());
    fLoginThread->OnInputCheckCode = [this](const QByteArray& picture) { InputCheckCode(picture); };
    fLoginThread->OnFinished = [this] { LoginFinished(); };
    fLoginThread->Start(this);
}

void TfrmLogin::InputCheckCode(const QByteArray& picture)
{
    QPixmap pixmap;
    if (pixmap.loadFromData(picture))
        imgCheckCode->setPixmap(pixmap);
    else
        imgCheckCode->clear();
    lblCheckCodeHint->setText(QStringLiteral("请输入验证码"));
    SetCheckCodeVisible(true);
    HideBusy();
    // While the attempt waits only the code can change.
    cboUserName->setEnabled(false);
    edtPassword->setEnabled(false);
    edtCheckCode->setFocus();
}

void TfrmLogin::LoginFinished()
{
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
    QTimer::singleShot(0, this, [ended] {});
    SetCheckCodeVisible(false);
    HideBusy();
    if (failed) {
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
    accept();
}

void TfrmLogin::CancelAttempt()
{
    if (!fLoginThread)
        return;
    // The attempt ends at once when it waits for its code; a request on its
    // way ends with its own time-out, and the window does not wait for it.
    TLoginThread::Abandon(std::move(fLoginThread));
}

void TfrmLogin::reject()
{
    CancelAttempt();
    SetCheckCodeVisible(false);
    HideBusy();
    QDialog::reject();
}

} // namespace qx::app
