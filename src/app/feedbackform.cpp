/*
 * Shows a feedback dialog that takes free text plus an optional e-mail and fQQ contact, and a
 * small thank-you window that appears briefly after a send. Sending stores the contact and fills
 * the info of the one process-wide TFeedbackManager. It then adds system information, saves the
 * info, starts the upload and closes the dialog; the thank-you window comes only when the text is
 * not empty. Any other close goes through CanCloseQuery, which hides the dialog and calls the
 * manager's NotifyExit.
 */
#include "app/feedbackform.h"

#include <QApplication>
#include <QFormLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScreen>

namespace qx {

TFeedbackManager& FeedbackManager()
{
    // Made once, on the first call, with the application object as parent; later calls return the
    // same manager.
    static TFeedbackManager* manager = [] {
        auto* m = new TFeedbackManager(qApp);
        return m;
    }();
    return *manager;
}

TfrmFeedback::TfrmFeedback(QWidget* parent)
    : TfrmDialogBase(parent)
{
    setWindowTitle(QStringLiteral("反馈问题"));
    SetTitleText(QStringLiteral("反馈问题"));
    // The dialog frees itself when closed, so a pointer to it must not be used after send or
    // cancel.
    setAttribute(Qt::WA_DeleteOnClose);
    auto* prompt = new QLabel(QStringLiteral("Quexa期待您与我们一起成长,请写下您期待为开发的产品功能或此版本的问题反馈:"), rtlMain());
    prompt->setWordWrap(true);
    MainLayout()->addWidget(prompt);
    fFeedBack = new QPlainTextEdit(rtlMain());
    fFeedBack->setMinimumHeight(100);
    // Tab moves the focus out of the text instead of typing a tab character; the filter on the
    // cancel button sends it back here.
    fFeedBack->setTabChangesFocus(true);
    MainLayout()->addWidget(fFeedBack, 1);
    auto* form = new QFormLayout;
    fMail = new QLineEdit(rtlMain());
    fQQ = new QLineEdit(rtlMain());
    form->addRow(QStringLiteral("您的邮箱 (可选):"), fMail);
    form->addRow(QStringLiteral("您的QQ (可选):"), fQQ);
    MainLayout()->addLayout(form);
    fSend = AddBottomButton(QStringLiteral("发送"), true);
    fCancel = AddBottomButton(QStringLiteral("取消"));
    fCancel->installEventFilter(this);
    connect(fSend, &QPushButton::clicked, this, &TfrmFeedback::send);
    connect(fCancel, &QPushButton::clicked, this, &TfrmFeedback::cancel);
    QString email, qq;
    // The fields start with the contact stored by the last send.
    TFeedbackManager::ReadContact(email, qq);
    fMail->setText(email);
    fQQ->setText(qq);
    resize(460, 340);
}

void TfrmFeedback::Execute()
{
    show();
    raise();
    activateWindow();
}

void TfrmFeedback::showEvent(QShowEvent* e)
{
    TfrmDialogBase::showEvent(e);
    fFeedBack->setFocus();
}

bool TfrmFeedback::eventFilter(QObject* watched, QEvent* event)
{
    // Tab on the cancel button goes back to the text.
    if (watched == fCancel && event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Tab) {
        fFeedBack->setFocus();
        return true;
    }
    return TfrmDialogBase::eventFilter(watched, event);
}

void TfrmFeedback::send()
{
    hide();
    const QString email = fMail->text().trimmed();
    const QString qq = fQQ->text().trimmed();
    // The contact is stored even when the text is empty.
    TFeedbackManager::WriteContact(email, qq);
    const QString text = fFeedBack->toPlainText().trimmed();
    if (!text.isEmpty()) {
        TFeedbackManager& manager = FeedbackManager();
        TFeedbackInfo& info = manager.Info();
        // Starting from a default value keeps fields of an earlier send, such as the account, from
        // carrying over when CurrentAccount is not set.
        info = TFeedbackInfo();
        info.fEmail = email;
        info.fQQ = qq;
        info.fDesc = text;
        if (CurrentAccount)
            CurrentAccount(info.fUserID, info.fNickName);
        manager.CollectSystemInfo();
        try {
            manager.SaveFeedbackInfo();
        } catch (const std::exception&) {
            // Still sent; only the retry of a failed send is lost.
        }
        manager.StartUpload();
        TfrmFeedbackThk::Popup();
    }
    // Set on both paths, so CanCloseQuery skips NotifyExit; an empty send therefore closes like a
    // sent one, only without the pop-up.
    fSending = true;
    close();
}

void TfrmFeedback::cancel()
{
    close();
}

bool TfrmFeedback::CanCloseQuery()
{
    if (!fSending) {
        hide();
        FeedbackManager().NotifyExit();
    }
    return true;
}

TfrmFeedbackThk::TfrmFeedbackThk()
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    setWindowTitle(ProgramCaption());
    setAttribute(Qt::WA_DeleteOnClose);
    // The pop-up shows without taking the focus from the window in use.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFixedSize(223, 104);
    // With no primary screen the pop-up keeps its default position.
    if (QScreen* s = QGuiApplication::primaryScreen())
        move(s->availableGeometry().center() - rect().center());
    fTimer.setInterval(100);
    // At 100 ms per tick the pop-up appears at 400 ms and closes at 2.6 s, and closing deletes it.
    connect(&fTimer, &QTimer::timeout, this, [this] {
        ++fTicks;
        if (fTicks == 4)
            show();
        if (fTicks >= 26) {
            fTimer.stop();
            close();
        }
    });
    fTimer.start();
}

// The pop-up owns itself; the returned pointer is good only until it closes.
TfrmFeedbackThk* TfrmFeedbackThk::Popup()
{
    return new TfrmFeedbackThk();
}

void TfrmFeedbackThk::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QColor(0x35, 0xBC, 0x81));
    p.setBrush(QColor(0xFF, 0xFF, 0xFF, 0xF2));
    // The half-pixel inset keeps the 1-pixel border inside the widget; for the 223-pixel width the
    // text box below runs from x 64 to 215.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    p.setPen(QPen(QColor(0x35, 0xBC, 0x81), 3));
    p.drawPolyline(QPolygonF({QPointF(24, 52), QPointF(34, 62), QPointF(52, 40)}));
    p.setPen(QColor(0x33, 0x33, 0x33));
    QFont f = font();
    f.setPointSize(11);
    p.setFont(f);
    p.drawText(QRect(64, 0, width() - 72, height()), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextWordWrap, QStringLiteral("感谢您的反馈！"));
}

} // namespace qx
