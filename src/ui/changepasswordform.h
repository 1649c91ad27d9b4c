#pragma once

#include "dialogbaseform.h"
#include "passwordform.h"

class QGridLayout;

namespace qx {

// Sets, changes or removes the local lock password. The caller reads
// OldPassword and NewPassword after an OK run and passes them to the store;
// both are wiped when the window is destroyed and the boxes are emptied when
// it hides.
class TfrmChangePassword : public TfrmDialogBase {
    Q_OBJECT
public:
    TfrmChangePassword(TNoteStore* noteManager, QWidget* parent = nullptr);
    // needOld: whether a local password is set (and must be typed first).
    TfrmChangePassword(bool needOld, TLocalPasswordValidator validator, QWidget* parent = nullptr);
    ~TfrmChangePassword() override;

    const QString& OldPassword() const { return fOldPassword; }
    const QString& NewPassword() const { return fNewPassword; }

    QLineEdit* edtOld() const { return fOld; }
    QLineEdit* edtNew() const { return fNew; }
    QLineEdit* edtRepeat() const { return fRepeat; }
    QLabel* lblError() const { return fError; }
    QPushButton* btnOK() const { return fOK; }
    QPushButton* btnCancel() const { return fCancel; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void hideEvent(QHideEvent* e) override;

private:
    void okClicked();
    void showError(const QString& text);

    bool fNeedOld = false;
    TLocalPasswordValidator fValidator;
    QString fOldPassword;
    QString fNewPassword;
    QLabel* fOldLabel = nullptr;
    QLineEdit* fOld = nullptr;
    QLineEdit* fNew = nullptr;
    QLineEdit* fRepeat = nullptr;
    QLabel* fError = nullptr;
    QPushButton* fOK = nullptr;
    QPushButton* fCancel = nullptr;
};

} // namespace qx
