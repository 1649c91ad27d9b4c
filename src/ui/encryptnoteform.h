#pragma once

#include "dialogbaseform.h"
#include "fadelabel.h"
#include "passwordform.h"

namespace qx {

// The message for a note password and its repetition; empty when they are
// fit: both given, equal, 1 to 16 characters, all ASCII.
QString CheckNotePassword(const QString& password, const QString& repeat);

// Asks for a note's password (twice) and a hint. The caller encrypts with
// Password and keeps PasswordHint; the password is wiped when the window is
// destroyed and the boxes are emptied when it hides.
class TfrmEncryptNote : public TfrmDialogBase {
    Q_OBJECT
public:
    explicit TfrmEncryptNote(QWidget* parent = nullptr);
    ~TfrmEncryptNote() override;

    const QString& Password() const { return fPasswordText; }
    QString PasswordHint() const;

    QLineEdit* edtPassword() const { return fPassword; }
    QLineEdit* edtRepeat() const { return fRepeat; }
    QLineEdit* edtHint() const { return fHint; }
    TFadeMessageLabel* lblMessage() const { return fMessage; }
    QPushButton* btnEncrypt() const { return fEncrypt; }
    QPushButton* btnCancel() const { return fCancel; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void hideEvent(QHideEvent* e) override;

private:
    void encryptClicked();

    QString fPasswordText;
    QLineEdit* fPassword = nullptr;
    QLineEdit* fRepeat = nullptr;
    QLineEdit* fHint = nullptr;
    TFadeMessageLabel* fMessage = nullptr;
    QPushButton* fEncrypt = nullptr;
    QPushButton* fCancel = nullptr;
};

} // namespace qx
