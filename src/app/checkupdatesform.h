#pragma once

// The update window: the current version, the check's answer with the
// release notes, the download with its progress, and the hand-over of the
// downloaded package to the desktop's installer.

#include "session/updatemanager.h"
#include "ui/dialogbaseform.h"

class QLabel;
class QPlainTextEdit;
class QProgressBar;

namespace qx {

class TBusyIndicator;

class TfrmCheckUpdates : public TfrmDialogBase {
    Q_OBJECT
public:
    TfrmCheckUpdates(TUpdateManager& manager, QWidget* parent = nullptr);

    // Starts a check at once, or shows the manager's last answer.
    void Initialize(bool startCheck);
    // Runs after a successful hand-over to the installer (the launcher's quit
    // path); tests replace it.
    std::function<void()> OnInstallStarted;

    QLabel* HintLabel() const { return lblUpdateHintText; }
    QPushButton* UpdateButton() const { return btnUpdate; }
    QPushButton* InstallButton() const { return btnInstall; }
    QProgressBar* Progress() const { return ProgressBarUpdate; }
    QPlainTextEdit* Memo() const { return MemoUpdateDetail; }
    void ShowResult(const TUpdateInfo& info);

protected:
    bool CanCloseQuery() override;

private:
    void startCheck();
    void NextToDownSetp();

    TUpdateManager& fUpdateManager;
    bool fReadyToUpdate = false;
    bool fClosing = false;
    QLabel* lblVersion = nullptr;
    QLabel* lblUpdateHintText = nullptr;
    QLabel* lblUpdateVersion = nullptr;
    QLabel* lblUpdateState = nullptr;
    QLabel* lblUpdateDetail = nullptr;
    QLabel* lblDownloadUpdateHint = nullptr;
    QLabel* lblProgressPercent = nullptr;
    QLabel* lblInstallerNote = nullptr;
    QPlainTextEdit* MemoUpdateDetail = nullptr;
    QProgressBar* ProgressBarUpdate = nullptr;
    TBusyIndicator* AniIndicator1 = nullptr;
    QPushButton* btnInstall = nullptr;
    QPushButton* btnUpdate = nullptr;
    QPushButton* btnClose = nullptr;
};

// Opens the window once per process (a second call raises the open one).
TfrmCheckUpdates* ShowCheckUpdateForm(TUpdateManager& manager, bool startCheck);

} // namespace qx
