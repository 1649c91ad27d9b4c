#pragma once

#include "dialogbaseform.h"
#include "fadelabel.h"
#include "model/models.h"
#include "passwordform.h"

#include <optional>

namespace qx {

// What the right password does: unlock the note for good, or only read its
// content (to export or print it) and leave the note locked.
enum class TDecryptNoteMode { Decrypt, Read };

// Asks for a note's password and decrypts the note with it (or, to read it,
// its content only). A password the cipher refuses reads as a wrong password;
// a body that cannot be read is told as the failure it is.
class TfrmDecryptNote : public TfrmDialogBase {
    Q_OBJECT
public:
    TfrmDecryptNote(TNotePtr note, QString userID, QWidget* parent = nullptr,
                    TDecryptNoteMode mode = TDecryptNoteMode::Decrypt);

    const TNotePtr& Note() const { return fNote; }
    const QString& UserID() const { return fUserID; }
    // In the read mode, once the password was right: the note's HTML.
    const QString& PlainContent() const { return fPlainContent; }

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
    TDecryptNoteMode fMode;
    QString fPlainContent;
    QLineEdit* fPassword = nullptr;
    TFadeMessageLabel* fMessage = nullptr;
    QPushButton* fDecrypt = nullptr;
    QPushButton* fCancel = nullptr;
};

// Asks for the password of a locked note, named in the window's title, and
// gives its HTML; nothing when the user cancels. The note stays locked.
std::optional<QString> AskNoteContent(const TNotePtr& note, const QString& userID, QWidget* parent = nullptr);

} // namespace qx
