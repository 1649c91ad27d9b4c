#pragma once

// The feedback window ("反馈问题") and the short thank-you pop-up.

#include "session/feedbackmanager.h"
#include "ui/dialogbaseform.h"

#include <QTimer>

class QLineEdit;
class QPlainTextEdit;

namespace qx {

// The process's feedback manager, made on first use.
TFeedbackManager& FeedbackManager();

class TfrmFeedback : public TfrmDialogBase {
    Q_OBJECT
public:
    explicit TfrmFeedback(QWidget* parent = nullptr);
    void Execute();

    QPlainTextEdit* edFeedBack() const { return fFeedBack; }
    QLineEdit* edmail() const { return fMail; }
    QLineEdit* edqq() const { return fQQ; }
    QPushButton* btnSend() const { return fSend; }
    QPushButton* btnCancel() const { return fCancel; }
    // The signed-in account's identifier and nick name (empty when none).
    std::function<void(QString& userID, QString& nickName)> CurrentAccount;

protected:
    void showEvent(QShowEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Closed without sending (the caption's ×, Esc, a sign-out): the same as
    // "取消".
    bool CanCloseQuery() override;

private:
    void send();
    void cancel();
    bool fSending = false;

    QPlainTextEdit* fFeedBack = nullptr;
    QLineEdit* fMail = nullptr;
    QLineEdit* fQQ = nullptr;
    QPushButton* fSend = nullptr;
    QPushButton* fCancel = nullptr;
};

// 223 x 104 at the middle of the screen: shown after 4 ticks of 100 ms,
// gone after 26.
class TfrmFeedbackThk : public QWidget {
    Q_OBJECT
public:
    TfrmFeedbackThk();
    static TfrmFeedbackThk* Popup();

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QTimer fTimer;
    int fTicks = 0;
};

} // namespace qx
