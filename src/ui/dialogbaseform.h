#pragma once

#include "baseform.h"

#include <QPushButton>

class QHBoxLayout;
class QVBoxLayout;

namespace qx {

// The fixed-size dialog: no sizing, no maximize or minimize, the window title
// as caption text. Derived dialogs fill rtlMain and put their buttons in the
// bottom row.
class TfrmDialogBase : public TfrmBase {
    Q_OBJECT
public:
    explicit TfrmDialogBase(QWidget* parent = nullptr);

    QWidget* rtlClient() const { return fRtlClient; }
    QWidget* rtlMain() const { return fRtlMain; }
    QWidget* rtlBottom() const { return fRtlBottom; }
    // The layout of rtlMain (margins 16) and of the bottom row (buttons right).
    QVBoxLayout* MainLayout() const { return fMainLayout; }
    QHBoxLayout* BottomLayout() const { return fBottomLayout; }
    // Adds a button at the right end of the bottom row.
    QPushButton* AddBottomButton(const QString& text, bool isDefault = false);

    // The caption shows this text instead of the window title when set.
    void SetTitleText(const QString& text);

protected:
    void changeEvent(QEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    // Esc closes the dialog as its close button does, unless turned off here.
    void SetCancelOnEscape(bool value) { fCancelOnEscape = value; }

private:
    QWidget* fRtlClient = nullptr;
    QWidget* fRtlMain = nullptr;
    QWidget* fRtlBottom = nullptr;
    QVBoxLayout* fMainLayout = nullptr;
    QHBoxLayout* fBottomLayout = nullptr;
    QString fTitleText;
    bool fCancelOnEscape = true;
};

} // namespace qx
