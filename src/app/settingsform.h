#pragma once

// The settings dialog: general, personal, hot-key and network pages over the
// machine-wide settings and, when someone is signed in, the account's.

#include "controllers/settingsvalues.h"
#include "session/hotkeys.h"
#include "ui/dialogbaseform.h"

#include <functional>
#include <vector>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class QSlider;
class QStackedWidget;

namespace qx {

class TfrmSettings : public TfrmDialogBase {
    Q_OBJECT
public:
    explicit TfrmSettings(QWidget* parent = nullptr);

    // Fills the controls; user is null while nobody is signed in.
    void LoadSettings(const TSystemSettings& system, const TUserSettings* user);
    // The controls' values written into the records and saved.
    void SaveSettings(TSystemSettings& system, TUserSettings* user);
    // Only the network page (opened from the sign-in window).
    void ShowNetworkSettingsFirst();
    // What the hot-key page says of each key's registration.
    void ShowHotKeyStatus(const std::vector<THotKeyStatus>& status);

    TSettingsFormValues Values() const;
    int CurrentPage() const;
    void SelectPage(int index);
    QWidget* PageButton(int index) const;
    QWidget* CustomProxyGroup() const;
    QComboBox* FontBox() const { return cmbChineseFonts; }
    QSlider* FontSizeTrack() const { return tbFontSizes; }
    QLineEdit* HotKeyEdit(int index) const { return fHotKeyEdits.at(static_cast<size_t>(index)); }
    QLabel* HotKeyProblem(int index) const { return fHotKeyProblems.at(static_cast<size_t>(index)); }
    QRadioButton* ProxyButton(TProxyKind kind) const;
    QPushButton* btnOK() const { return fOK; }

protected:
    bool CanCloseQuery() override;

private:
    QWidget* buildGeneralPage();
    QWidget* buildPersonalPage();
    QWidget* buildHotKeyPage();
    QWidget* buildNetworkPage();
    void updateProxyGroup();
    void updatePreview();
    bool checkHotKeys();

    std::vector<QPushButton*> fPageButtons;
    QStackedWidget* tbcSettings = nullptr;
    QCheckBox* chkAutoRun = nullptr;
    QCheckBox* chkShowToolbarForm = nullptr;
    QCheckBox* chkDeleteCategoryConfirm = nullptr;
    QCheckBox* chkDeleteNoteConfirm = nullptr;
    QCheckBox* chkDeleteAttachmentConfirm = nullptr;
    QComboBox* cmbChineseFonts = nullptr;
    QSlider* tbFontSizes = nullptr;
    QLabel* fSizeText = nullptr;
    QLabel* vglblWesternFontPreview = nullptr;
    QLabel* vglblChineseFontPreview = nullptr;
    QLineEdit* edtDataLocation = nullptr;
    QCheckBox* chkAutoSync = nullptr;
    QCheckBox* chkAutoDownloadAttachments = nullptr;
    std::vector<QLineEdit*> fHotKeyEdits;
    std::vector<QLabel*> fHotKeyProblems;
    QLabel* fHotKeyNote = nullptr;
    QRadioButton* rbProxyNone = nullptr;
    QRadioButton* rbProxyIE = nullptr;
    QRadioButton* rbProxyCustom = nullptr;
    QWidget* lytCustomProxy = nullptr;
    QComboBox* ctbProxyType = nullptr;
    QLineEdit* edtProxyServer = nullptr;
    QLineEdit* edtProxyPort = nullptr;
    QLineEdit* edtUserName = nullptr;
    QLineEdit* edtPassword = nullptr;
    QPushButton* fOK = nullptr;
    QPushButton* fCancel = nullptr;
};

// The settings command of the main window: the dialog over the current
// settings; after OK the changes are saved and applied at once (proxy, hot
// keys, editor font, autostart). applyHotKeys re-registers the keys and
// answers their status.
bool ExecuteSettingsDialog(QWidget* parent, const std::function<std::vector<THotKeyStatus>()>& applyHotKeys,
                           const std::function<void()>& afterApply);

// Applies what changed between before and the current settings: the floating
// tool bar shown or hidden, the proxy, the editor style.
void ApplyChangedSettings(const TSystemSettings& before, const TUserSettings& userBefore, bool signedIn);

} // namespace qx
