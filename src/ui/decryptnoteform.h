#pragma once

#include "dialogbaseform.h"
#include "fadelabel.h"
#include "model/models.h"
#include "passwordform.h"

namespace qx {

// Asks for a note's password and decrypts the note with it. Any failure of
// the decryption reads as a wrong password.
class TfrmDecryptNote : public TfrmDialogBase {
    Q_OBJECT
public:
    TfrmDecryptNote(TNotePtr note, QString userID, QWidget* parent = nullptr);

    const TNotePtr& Note() const { return fNote; }
    const QString& UserID() const { return fUserID; }

    QLineEdit* edtPassword() const { return fPassword; }
    TFadeMessageLabel* lblMessage() const { return fMessage; }
    QPushButton* btnDecrypt() const { return fDecrypt; }
    QPushButton* btnCancel() const { return fCancel; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void hideEvent(QHideEvent* e) override;

private:
    void decryptClicked();

    TNotePtr fNote;
    QString fUserID;
    QLineEdit* fPassword = nullptr;
    TFadeMessageLabel* fMessage = nullptr;
    QPushButton* fDecrypt = nullptr;
    QPushButton* fCancel = nullptr;
};

} // namespace qx
