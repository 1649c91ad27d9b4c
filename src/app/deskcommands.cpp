#include "app/deskcommands.h"

#include "app/checkupdatesform.h"
#include "app/feedbackform.h"
#include "app/maincontroller.h"
#include "app/mainform.h"
#include "app/settingsform.h"
#include "model/settings.h"
#include "session/usersession.h"
#include "controllers/capturemodel.h"
#include "editor/frameeditor.h"
#include "model/currentuser.h"
#include "model/userstore.h"
#include "session/updatemanager.h"
#include "ui/capturescreen.h"
#include "ui/datamodule.h"

#include <QApplication>
#include <QDateTime>
#include <QPointer>

namespace qx {

TUpdateManager& UpdateManager()
{
    static TUpdateManager* manager = new TUpdateManager(qApp);
    return *manager;
}

TFrameEditor* EditorFrameOf(QWidget* window)
{
    if (!window)
        return nullptr;
    for (TFrameEditor* frame : window->findChildren<TFrameEditor*>())
        if (frame->isVisibleTo(window))
            return frame;
    return nullptr;
}

void InstallDeskCommands(TdmMainController& controller, std::function<QList<QWidget*>()> windowsToHide)
{
    auto& hooks = controller.GetHooks();
    hooks.CaptureScreen = [windowsToHide] {
        // Remembered before the capture hides it.
        QPointer<QWidget> active = QApplication::activeWindow();
        RunScreenCapture(windowsToHide ? windowsToHide() : QList<QWidget*>(), [active](const QImage& picture) {
            TFrameEditor* frame = EditorFrameOf(active);
            if (!frame)
                for (QWidget* w : QApplication::topLevelWidgets())
                    if (w->isVisible() && (frame = EditorFrameOf(w)))
                        break;
            if (frame)
                frame->InsertImage(picture, CaptureSaveBaseName(QDateTime::currentDateTime()) + QStringLiteral(".jpg"));
        });
    };
    // The periodic check runs on the controller's worker thread; its answer
    // is what the window shows.
    hooks.CheckForUpdate = [] {
        const TUpdateInfo info = UpdateManager().CheckUpdateInfo();
        UpdateManager().SetLastInfo(info);
        return info.hasUpdate;
    };
    hooks.ShowUpdateWindow = [](bool found) { ShowCheckUpdateForm(UpdateManager(), !found); };
    hooks.ShowFeedback = [] {
        auto* w = new TfrmFeedback;
        w->CurrentAccount = [](QString& id, QString& nick) {
            if (auto user = CurrentUser()) {
                id = user->GetUserID();
                nick = user->GetNickName();
            }
        };
        w->Execute();
    };
    hooks.ShowSettings = [&controller] {
        ExecuteSettingsDialog(controller.MainForm(), [&controller] { return RegisterClientHotKeys(controller); },
                              [&controller] { controller.ApplySettings(); });
    };
    // What earlier runs could not send goes out now.
    FeedbackManager().StartSendUnsent();
}

std::vector<THotKeyStatus> RegisterClientHotKeys(TdmMainController& controller)
{
    TUserSession* session = CurrentUserSession();
    if (!session)
        return {};
    QPointer<TdmMainController> c(&controller);
    THotKeyActions actions;
    actions.ShowQxNote = [c] {
        if (c)
            c->Execute(TMainCommand::OpenQxNote);
    };
    actions.CaptureScreen = [c] {
        if (c)
            c->Execute(TMainCommand::CaptureScreen);
    };
    actions.NewNote = [c] {
        if (c) {
            c->ShowMainForm();
            c->Execute(TMainCommand::NewNote);
        }
    };
    actions.Search = [c] {
        if (c) {
            c->ShowMainForm();
            c->Execute(TMainCommand::SearchNotes);
        }
    };
    const TSystemSettings& s = SystemSettings();
    return UpdateHotKeys(session->HotkeyManager(), {s.HotKeyShowQxNote, s.HotKeyCaptureScreen, s.HotKeyNewNote, s.HotKeySearch}, actions);
}

void RunFeedbackCommand(bool silent)
{
    if (silent) {
        SendUnsentFeedback();
        return;
    }
    DataModuleNote().SetTheme(QStringLiteral("Blue"));
    auto* w = new TfrmFeedback;
    w->setAttribute(Qt::WA_DeleteOnClose, false);
    w->ShowModal();
    delete w;
    FeedbackManager().WaitForUploads();
}

} // namespace qx
