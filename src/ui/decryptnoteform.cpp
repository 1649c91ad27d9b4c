/*
 * Builds the dialog that asks for a note's password, plus a helper that reads a locked note's
 * content. The constructor lays out the password box, an optional hint, a fading message line and
 * the two bottom buttons on the base dialog. decryptClicked tries the typed password and either
 * closes with OK or shows why it failed. In read mode the plain content is kept in the dialog and
 * the note stays locked; otherwise the note itself is decrypted.
 */
#include "decryptnoteform.h"

#include "ui/enterkeys.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace qx {

TfrmDecryptNote::TfrmDecryptNote(TNotePtr note, QString userID, QWidget* parent, TDecryptNoteMode mode)
    : TfrmDialogBase(parent), fNote(std::move(note)), fUserID(std::move(userID)), fMode(mode)
{
    const bool read = fMode == TDecryptNoteMode::Read;
    // Reading may ask for several notes in a row: the title says which.
    const QString name = fNote ? fNote->GetName().trimmed() : QString();
    // The decrypt mode always has a fixed title; the read mode shows the note's name, or a
    // placeholder when the name is blank.
    setWindowTitle(!read ? QStringLiteral("解密笔记") : name.isEmpty() ? QStringLiteral("无标题") : name);
    MainLayout()->addWidget(
        new QLabel(read ? QStringLiteral("该笔记已加密，请输入密码:") : QStringLiteral("请输入笔记的密码:"), rtlMain()));
    fPassword = new QLineEdit(rtlMain());
    fPassword->setObjectName(QStringLiteral("edtPassword"));
    PreparePasswordEdit(fPassword);
    fPassword->setMinimumWidth(280);
    fPassword->installEventFilter(this);
    MainLayout()->addWidget(fPassword);
    if (fNote && !fNote->GetPasswordHint().isEmpty()) {
        auto* hint = new QLabel(QStringLiteral("密码提示: ") + fNote->GetPasswordHint(), rtlMain());
        hint->setObjectName(QStringLiteral("lblPasswordHint"));
        hint->setProperty("role", QStringLiteral("hint"));
        // Plain text, so a hint holding markup is shown as typed rather than rendered.
        hint->setTextFormat(Qt::PlainText);
        MainLayout()->addWidget(hint);
    }
    fMessage = new TFadeMessageLabel(rtlMain());
    fMessage->setObjectName(QStringLiteral("lblMessage"));
    // Keeps room for one line of text even while no message is shown.
    fMessage->setMinimumHeight(fMessage->fontMetrics().height() + 2);
    MainLayout()->addWidget(fMessage);
    fDecrypt = AddBottomButton(read ? QStringLiteral("确定") : QStringLiteral("解密"), true);
    fDecrypt->setObjectName(QStringLiteral("btnDecrypt"));
    fCancel = AddBottomButton(QStringLiteral("取消"));
    fCancel->setObjectName(QStringLiteral("btnCancel"));
    connect(fDecrypt, &QPushButton::clicked, this, &TfrmDecryptNote::decryptClicked);
    connect(fCancel, &QPushButton::clicked, this, [this] { SetModalResult(mrCancel); });
    fPassword->setFocus();
}

void TfrmDecryptNote::decryptClicked()
{
    QString typed = fPassword->text();
    bool done = false;
    QString failure;
    try {
        QString plain;
        // A null note leaves done false and reads as a wrong password. In decrypt mode a password
        // that TryDecryptContent accepts is then passed to DecryptContent to unlock the note.
        done = fNote && fNote->Access().TryDecryptContent(fUserID, typed, plain);
        if (done && fMode == TDecryptNoteMode::Read)
            fPlainContent = plain;
        else if (done)
            fNote->Access().DecryptContent(fUserID, typed);
    } catch (const std::exception& e) {
        // Not the password's fault (the body could not be read): told as it is.
        failure = QString::fromUtf8(e.what());
        done = false;
    }
    // Runs after the try block, so the typed copy is wiped on success, refusal and exception
    // alike.
    WipeText(typed);
    if (done) {
        SetModalResult(mrOk);
        return;
    }
    // An empty failure means the cipher refused the password; otherwise the exception's text is
    // shown.
    fMessage->ShowMessage(failure.isEmpty() ? QStringLiteral("密码不正确，请重新输入。") : failure);
    fPassword->selectAll();
    fPassword->setFocus();
}

bool TfrmDecryptNote::eventFilter(QObject* watched, QEvent* event)
{
    if (EnterMovesToNextBox(watched, event, {fPassword}, fDecrypt))
        return true;
    return TfrmDialogBase::eventFilter(watched, event);
}

void TfrmDecryptNote::hideEvent(QHideEvent* e)
{
    // Clears the box on every hide, so a typed password does not stay in the widget.
    fPassword->clear();
    TfrmDialogBase::hideEvent(e);
}

std::optional<QString> AskNoteContent(const TNotePtr& note, const QString& userID, QWidget* parent)
{
    if (!note)
        return std::nullopt;
    // An unencrypted note gives its content at once, with no dialog.
    if (!note->GetIsEncrypted())
        return note->GetContent();
    TfrmDecryptNote dialog(note, userID, parent, TDecryptNoteMode::Read);
    if (dialog.ShowModal() != mrOk)
        return std::nullopt;
    return dialog.PlainContent();
}

} // namespace qx
