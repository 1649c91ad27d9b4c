#pragma once

#include "dialogbaseform.h"

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;

namespace qx {

class TNoteStore;

enum TfrmPasswordExitType : int { exitChangeUser = 0, exitCancel = 1, exitOk = 2 };

// Checks a typed local password; may raise (a raise counts as wrong).
using TLocalPasswordValidator = std::function<bool(const QString& password)>;

// The unlock window: asks for the local password of the signed-in user.
// The typed text never outlives the window's showing and is never logged.
class TfrmPassword : public TfrmDialogBase {
    Q_OBJECT
public:
    // Checks with the store's local password.
    explicit TfrmPassword(TNoteStore* noteManager, QWidget* parent = nullptr);
    explicit TfrmPassword(TLocalPasswordValidator validator, QWidget* parent = nullptr);

    // Empties the box, hides the error line, greets the signed-in user and
    // focuses the box. Call before each showing.
    void Reset();
    TfrmPasswordExitType ExitType() const { return fExitType; }
    // Checks with another store (the signed-in account changes).
    void SetValidator(TLocalPasswordValidator validator) { fValidator = std::move(validator); }

    QLineEdit* edtPassword() const { return fPassword; }
    QLabel* lblPrompt() const { return fPrompt; }
    QLabel* lblError() const { return fError; }
    QPushButton* btnOK() const { return fOK; }
    QPushButton* btnCancel() const { return fCancel; }
    QPushButton* btnChangeUser() const { return fChangeUser; }

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    void build();
    void okClicked();
    void finish(TfrmPasswordExitType exitType, int result);

    TLocalPasswordValidator fValidator;
    TfrmPasswordExitType fExitType = exitCancel;
    QLabel* fPrompt = nullptr;
    QLineEdit* fPassword = nullptr;
    QLabel* fError = nullptr;
    QPushButton* fOK = nullptr;
    QPushButton* fCancel = nullptr;
    QPushButton* fChangeUser = nullptr;
};

// The process's one unlock window (made on first use): reset for the
// signed-in user, checked against the store, run modally; its exit type. When
// it is showing already it comes to the front and the answer is nothing.
std::optional<TfrmPasswordExitType> ExecuteUnlockWindow(TNoteStore& noteStore);

// Makes a line edit fit for a secret: hidden echo, no input-method memory.
void PreparePasswordEdit(QLineEdit* edit);
// Overwrites and empties the text.
void WipeText(QString& text);

} // namespace qx
