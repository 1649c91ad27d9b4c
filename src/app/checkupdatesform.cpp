/*
 * Builds and drives the update window. The constructor lays out the version, hint, release-notes
 * and download widgets and wires them to TUpdateManager's signals. Initialize resets the check
 * view, startCheck asks the manager for an answer, ShowResult shows it and arms the update button,
 * and NextToDownSetp switches to the download view and starts the download. fReadyToUpdate decides
 * whether the update button checks or downloads, and fClosing lets the manager's end of task
 * finish a close that CanCloseQuery held back. ShowCheckUpdateForm keeps at most one window open
 * through a guarded pointer.
 */
#include "app/checkupdatesform.h"

#include "sync/clientstrings.h"
#include "ui/busyindicator.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QVBoxLayout>

namespace qx {

namespace {

// A QPointer nulls itself when the window is deleted. With WA_DeleteOnClose set, closing the
// window lets the next ShowCheckUpdateForm build a fresh one.
QPointer<TfrmCheckUpdates>& openWindow()
{
    static QPointer<TfrmCheckUpdates> w;
    return w;
}

// The window's picture: an arrow rising out of a circle, drawn here.
QPixmap UpdatePicture()
{
    // The picture is a 48x48 transparent pixmap. The polygon runs from the arrow's tip at (24,10)
    // out to the barbs at y=24 and down the stem to y=37.
    QPixmap pm(48, 48);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(0x35, 0xBC, 0x81));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QRectF(2, 2, 44, 44));
    p.setBrush(Qt::white);
    p.drawPolygon(QPolygonF({QPointF(24, 10), QPointF(36, 24), QPointF(29, 24), QPointF(29, 37), QPointF(19, 37), QPointF(19, 24), QPointF(12, 24)}));
    return pm;
}

void SetOpacity(QPushButton* b, bool enabled)
{
    // Disabled buttons are drawn at half strength by the theme.
    b->setEnabled(enabled);
}

} // namespace

TfrmCheckUpdates::TfrmCheckUpdates(TUpdateManager& manager, QWidget* parent)
    : TfrmDialogBase(parent)
    , fUpdateManager(manager)
{
    setWindowTitle(QStringLiteral("升级"));
    SetTitleText(QStringLiteral("检查更新"));
    // Closing deletes the window, which also clears openWindow()'s pointer.
    setAttribute(Qt::WA_DeleteOnClose);
    auto* top = new QHBoxLayout;
    auto* picture = new QLabel(rtlMain());
    picture->setPixmap(UpdatePicture());
    picture->setAlignment(Qt::AlignTop);
    top->addWidget(picture);
    auto* texts = new QVBoxLayout;
    lblVersion = new QLabel(QStringLiteral("当前软件版本：") + ClientFileVersion(), rtlMain());
    lblUpdateHintText = new QLabel(QStringLiteral("通过自动更新可以保持使用最新版本的Quexa！"), rtlMain());
    lblUpdateHintText->setWordWrap(true);
    lblUpdateVersion = new QLabel(rtlMain());
    lblUpdateState = new QLabel(QStringLiteral("未下载"), rtlMain());
    lblUpdateState->setStyleSheet(QStringLiteral("color:#888888;"));
    auto* hintRow = new QHBoxLayout;
    AniIndicator1 = new TBusyIndicator(rtlMain(), 16);
    hintRow->addWidget(lblUpdateHintText, 1);
    hintRow->addWidget(AniIndicator1);
    texts->addWidget(lblVersion);
    texts->addLayout(hintRow);
    auto* versionRow = new QHBoxLayout;
    versionRow->addWidget(lblUpdateVersion);
    versionRow->addWidget(lblUpdateState);
    versionRow->addStretch();
    texts->addLayout(versionRow);
    top->addLayout(texts, 1);
    MainLayout()->addLayout(top);

    lblUpdateDetail = new QLabel(QStringLiteral("详细信息"), rtlMain());
    MemoUpdateDetail = new QPlainTextEdit(rtlMain());
    MemoUpdateDetail->setReadOnly(true);
    MemoUpdateDetail->setMinimumHeight(120);
    MainLayout()->addWidget(lblUpdateDetail);
    MainLayout()->addWidget(MemoUpdateDetail, 1);

    lblDownloadUpdateHint = new QLabel(QStringLiteral("正在下载安装包..."), rtlMain());
    ProgressBarUpdate = new QProgressBar(rtlMain());
    ProgressBarUpdate->setTextVisible(false);
    lblProgressPercent = new QLabel(QStringLiteral("0%"), rtlMain());
    auto* progressRow = new QHBoxLayout;
    progressRow->addWidget(ProgressBarUpdate, 1);
    progressRow->addWidget(lblProgressPercent);
    lblInstallerNote = new QLabel(QStringLiteral("下载完成后，安装包将交给系统的软件安装程序打开，Quexa 随后退出。"), rtlMain());
    lblInstallerNote->setWordWrap(true);
    lblInstallerNote->setStyleSheet(QStringLiteral("color:#888888;"));
    MainLayout()->addWidget(lblDownloadUpdateHint);
    MainLayout()->addLayout(progressRow);
    MainLayout()->addWidget(lblInstallerNote);

    btnInstall = AddBottomButton(QStringLiteral("安装"));
    btnUpdate = AddBottomButton(QStringLiteral("更新"), true);
    btnClose = AddBottomButton(QStringLiteral("取消"));
    // One button does both jobs. Until ShowResult finds a version it starts a new check; after
    // that it starts the download.
    connect(btnUpdate, &QPushButton::clicked, this, [this] {
        if (fReadyToUpdate)
            NextToDownSetp();
        else
            startCheck();
    });
    connect(btnInstall, &QPushButton::clicked, this, [this] {
        // If the hand-over fails, the window stays open with a failure hint. If it succeeds, the
        // window closes first and OnInstallStarted then runs.
        if (fUpdateManager.InstallQuexa()) {
            close();
            if (OnInstallStarted)
                OnInstallStarted();
        } else {
            lblDownloadUpdateHint->setText(QStringLiteral("无法打开安装包"));
        }
    });
    connect(btnClose, &QPushButton::clicked, this, &QWidget::close);

    connect(&fUpdateManager, &TUpdateManager::CheckFinished, this, &TfrmCheckUpdates::ShowResult);
    connect(&fUpdateManager, &TUpdateManager::DownloadStarted, this, [this](std::int64_t total) {
        // QProgressBar takes int, so the 64-bit size is clamped. A total above INT_MAX, such as 3
        // GB, would otherwise overflow.
        ProgressBarUpdate->setMaximum(static_cast<int>(std::min<std::int64_t>(total, INT_MAX)));
        lblProgressPercent->setText(QStringLiteral("0%"));
    });
    connect(&fUpdateManager, &TUpdateManager::DownloadProgress, this, [this](std::int64_t done, std::int64_t total) {
        // A non-positive total is skipped, which keeps the percent free of a division by zero. The
        // percent is computed in 64 bits; for example, done 512 of total 2048 gives 25%.
        if (total <= 0)
            return;
        ProgressBarUpdate->setMaximum(static_cast<int>(std::min<std::int64_t>(total, INT_MAX)));
        ProgressBarUpdate->setValue(static_cast<int>(std::min<std::int64_t>(done, INT_MAX)));
        lblProgressPercent->setText(QString::number(done * 100 / total) + QLatin1Char('%'));
    });
    connect(&fUpdateManager, &TUpdateManager::DownloadFinished, this, [this](bool ok, const QString&) {
        if (ok) {
            lblDownloadUpdateHint->setText(QStringLiteral("下载完成"));
            // On success the bar is filled to its maximum whatever the last progress was. The
            // install button is enabled only when ok is true.
            ProgressBarUpdate->setValue(ProgressBarUpdate->maximum());
            lblProgressPercent->setText(QStringLiteral("100%"));
        } else {
            lblDownloadUpdateHint->setText(QStringLiteral("下载失败"));
        }
        SetOpacity(btnInstall, ok);
    });
    // fClosing is set only by CanCloseQuery after it cancels, so this close finishes the close
    // that was held back.
    connect(&fUpdateManager, &TUpdateManager::TaskFinished, this, [this] {
        if (fClosing)
            close();
    });
    resize(460, 360);
}

// Resets to the check view: download widgets hidden, memo cleared, update button off and
// fReadyToUpdate false. A reused window therefore never keeps a previous download view.
void TfrmCheckUpdates::Initialize(bool startCheckNow)
{
    lblVersion->show();
    lblUpdateHintText->show();
    AniIndicator1->show();
    MemoUpdateDetail->show();
    lblUpdateDetail->show();
    btnUpdate->show();
    SetOpacity(btnUpdate, false);
    btnInstall->hide();
    lblUpdateVersion->hide();
    lblUpdateState->hide();
    lblDownloadUpdateHint->hide();
    ProgressBarUpdate->hide();
    lblProgressPercent->hide();
    lblInstallerNote->hide();
    MemoUpdateDetail->clear();
    fReadyToUpdate = false;
    if (startCheckNow)
        startCheck();
    else
        ShowResult(fUpdateManager.LastInfo());
}

void TfrmCheckUpdates::startCheck()
{
    SetOpacity(btnUpdate, false);
    lblUpdateHintText->setText(QStringLiteral("正在检测新版本请稍等..."));
    AniIndicator1->show();
    AniIndicator1->SetRunning(true);
    fUpdateManager.StartCheckUpdate();
}

void TfrmCheckUpdates::ShowResult(const TUpdateInfo& info)
{
    // There are three outcomes: the check failed, an empty version means no newer one, and
    // otherwise an update was found. Only the last one enables the update button.
    AniIndicator1->SetRunning(false);
    AniIndicator1->hide();
    // The update button waits for something to install: after a failed
    // check or the latest version it stays off, with nothing to show.
    if (!info.stepSucceed) {
        lblUpdateHintText->setText(QStringLiteral("检测失败，请检测网络是否正常！"));
        return;
    }
    if (info.version.isEmpty()) {
        lblUpdateHintText->setText(QStringLiteral("您使用的已经是最新版本！"));
        return;
    }
    lblUpdateHintText->setText(QStringLiteral("检测到更新："));
    lblUpdateVersion->setText(QStringLiteral("Quexa记事v") + info.version);
    lblUpdateVersion->show();
    lblUpdateState->show();
    // The next click on the update button now downloads instead of checking.
    fReadyToUpdate = true;
    SetOpacity(btnUpdate, true);
    MemoUpdateDetail->setPlainText(info.newFeatures);
}

void TfrmCheckUpdates::NextToDownSetp()
{
    // The update button is hidden too, so only install and close remain in the download view.
    for (QWidget* w : std::initializer_list<QWidget*>{lblUpdateHintText, lblVersion, lblUpdateVersion, lblUpdateState, AniIndicator1,
                                                      MemoUpdateDetail, lblUpdateDetail, btnUpdate})
        w->hide();
    ProgressBarUpdate->show();
    ProgressBarUpdate->setValue(0);
    lblProgressPercent->show();
    lblDownloadUpdateHint->setText(QStringLiteral("正在下载安装包..."));
    lblDownloadUpdateHint->show();
    lblInstallerNote->show();
    btnInstall->show();
    // Install stays disabled until DownloadFinished reports ok.
    SetOpacity(btnInstall, false);
    fUpdateManager.StartDownload();
}

// If the manager allows a forced exit, the close proceeds at once. Otherwise the window hides,
// cancels the task and refuses the close; the TaskFinished handler closes it later.
bool TfrmCheckUpdates::CanCloseQuery()
{
    if (fUpdateManager.UserCanForceExit())
        return true;
    // A task runs: stop it and close once it has ended.
    hide();
    fClosing = true;
    fUpdateManager.Cancel();
    return false;
}

TfrmCheckUpdates* ShowCheckUpdateForm(TUpdateManager& manager, bool startCheck)
{
    auto& w = openWindow();
    // An open window is reused. It is reset to a new check only when one is asked for and the
    // manager is idle, so a running check or download keeps its view.
    if (!w) {
        w = new TfrmCheckUpdates(manager);
        w->Initialize(startCheck);
    } else if (startCheck && !manager.IsBusy()) {
        w->Initialize(true);
    }
    w->show();
    w->raise();
    w->activateWindow();
    return w;
}

} // namespace qx
