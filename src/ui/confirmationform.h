#pragma once

#include "dialogbaseform.h"

class QCheckBox;
class QLabel;

namespace qx {

// The yes/no question with a "不再提醒" box; the caller reads KeepSilent to
// stop asking.
class TfrmConfirm : public TfrmDialogBase {
    Q_OBJECT
public:
    explicit TfrmConfirm(QWidget* parent = nullptr);

    QString Message() const;
    void SetMessage(const QString& text);
    bool KeepSilent() const;
    void SetKeepSilent(bool value);

    QPushButton* btnOK() const { return fOK; }
    QPushButton* btnCancel() const { return fCancel; }
    QCheckBox* chkKeepSilent() const { return fKeepSilent; }

protected:
    void showEvent(QShowEvent* e) override;

private:
    QLabel* fMessage = nullptr;
    QCheckBox* fKeepSilent = nullptr;
    QPushButton* fOK = nullptr;
    QPushButton* fCancel = nullptr;
};

} // namespace qx
