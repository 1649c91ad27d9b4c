/*
 * Builds the dialog that asks for a note's password twice and a hint, and closes with an OK result
 * only once CheckNotePassword passes. The three boxes send their keys through this dialog's event
 * filter, so Enter moves from box to box and in the hint box clicks Encrypt. A rejected entry
 * shows its message in the fading label. An accepted password is copied into fPasswordText, which
 * Password returns and the destructor wipes. Hiding empties the two password boxes but keeps the
 * hint.
 */
#include "encryptnoteform.h"

#include "ui/enterkeys.h"

#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace qx {

namespace {
// The same text serves as the placeholder of both password boxes and as the message for a password
// that breaks the length or ASCII test; encryptClicked recognises that case by comparing with it.
const char kPasswordRule[] = "少于16个字母、数字或者符号，区分大小写";
}

// The tests run in order and the first failure decides the message: "abc" against "abd" gives the
// mismatch message, even though both would fit the rule.
QString CheckNotePassword(const QString& password, const QString& repeat)
{
    if (password.isEmpty() || repeat.isEmpty())
        return QStringLiteral("请输入密码和重复密码。");
    if (password != repeat)
        return QStringLiteral("两次密码输入不一致");
    // Size counts UTF-16 units, and since each unit must also be below 128, this equals the
    // character count of any password that passes: 16 ASCII characters pass, 17 fail, and so does
    // any accented letter.
    bool fit = password.size() >= 1 && password.size() <= 16;
    for (QChar c : password)
        fit = fit && c.unicode() < 128;
    if (!fit)
        return QString::fromUtf8(kPasswordRule);
    return {};
}

TfrmEncryptNote::TfrmEncryptNote(QWidget* parent) : TfrmDialogBase(parent)
{
    setWindowTitle(QStringLiteral("加密笔记"));
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(10);
    fPassword = new QLineEdit(rtlMain());
    fPassword->setObjectName(QStringLiteral("edtPassword"));
    fRepeat = new QLineEdit(rtlMain());
    fRepeat->setObjectName(QStringLiteral("edtRepeat"));
    fHint = new QLineEdit(rtlMain());
    fHint->setObjectName(QStringLiteral("edtHint"));
    // Only the two password boxes get PreparePasswordEdit and the rule placeholder; the hint box
    // stays a plain text box.
    for (QLineEdit* e : {fPassword, fRepeat}) {
        PreparePasswordEdit(e);
        e->setPlaceholderText(QString::fromUtf8(kPasswordRule));
    }
    for (QLineEdit* e : {fPassword, fRepeat, fHint}) {
        e->setMinimumWidth(260);
        // With this dialog as the filter, Enter in any of the three boxes reaches eventFilter
        // below.
        e->installEventFilter(this);
    }
    grid->addWidget(new QLabel(QStringLiteral("请输入密码:"), rtlMain()), 0, 0);
    grid->addWidget(fPassword, 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("重复密码:"), rtlMain()), 1, 0);
    grid->addWidget(fRepeat, 1, 1);
    grid->addWidget(new QLabel(QStringLiteral("密码提示:"), rtlMain()), 2, 0);
    grid->addWidget(fHint, 2, 1);
    MainLayout()->addLayout(grid);
    fMessage = new TFadeMessageLabel(rtlMain());
    fMessage->setObjectName(QStringLiteral("lblMessage"));
    // Reserves one text line plus 2 pixels, so the layout does not jump when a message fades in.
    fMessage->setMinimumHeight(fMessage->fontMetrics().height() + 2);
    MainLayout()->addWidget(fMessage);

    fEncrypt = AddBottomButton(QStringLiteral("加密"), true);
    fEncrypt->setObjectName(QStringLiteral("btnEncrypt"));
    fCancel = AddBottomButton(QStringLiteral("取消"));
    fCancel->setObjectName(QStringLiteral("btnCancel"));
    connect(fEncrypt, &QPushButton::clicked, this, &TfrmEncryptNote::encryptClicked);
    // Cancel leaves fPasswordText untouched.
    connect(fCancel, &QPushButton::clicked, this, [this] { SetModalResult(mrCancel); });
    fPassword->setFocus();
}

TfrmEncryptNote::~TfrmEncryptNote()
{
    WipeText(fPasswordText);
}

QString TfrmEncryptNote::PasswordHint() const
{
    return fHint->text();
}

void TfrmEncryptNote::encryptClicked()
{
    const QString message = CheckNotePassword(fPassword->text(), fRepeat->text());
    if (!message.isEmpty()) {
        fMessage->ShowMessage(message);
        // Only for the rule message are both boxes emptied and the focus put back in the first;
        // for a missing or mismatched entry the text stays so it can be corrected.
        if (message == QString::fromUtf8(kPasswordRule)) {
            fPassword->clear();
            fRepeat->clear();
            fPassword->setFocus();
        }
        return;
    }
    // Copied only after the check passes, so Password keeps its earlier value (empty for a new
    // dialog) after any failed attempt.
    fPasswordText = fPassword->text();
    SetModalResult(mrOk);
}

bool TfrmEncryptNote::eventFilter(QObject* watched, QEvent* event)
{
    // The window base filters the dialog's own window too: a key pressed
    // anywhere else (the buttons) must go on to where it was typed.
    if (EnterMovesToNextBox(watched, event, {fPassword, fRepeat, fHint}, fEncrypt))
        return true;
    return TfrmDialogBase::eventFilter(watched, event);
}

void TfrmEncryptNote::hideEvent(QHideEvent* e)
{
    // Reopening the same dialog starts with empty password boxes; fPasswordText itself is not
    // cleared here.
    fPassword->clear();
    fRepeat->clear();
    TfrmDialogBase::hideEvent(e);
}

} // namespace qx
