#pragma once

// The main controller's commands that lead to windows of their own: screen
// capture into the current note, the update check, feedback.

#include "session/hotkeys.h"

#include "model/models.h"

#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QRect>

#include <vector>

#include <functional>

class QWidget;

namespace qx {

class TdmMainController;
class TFrameEditor;
class TfrmFloatingToolbar;
class TfrmStickyNote;
class TNoteStore;
class TUpdateManager;

// The process's update manager.
TUpdateManager& UpdateManager();

// Fills the controller's update check hook, watches which editor frame is
// current, and sends the feedback earlier runs could not.
void InstallDeskCommands(TdmMainController& controller);

// The commands whose windows live apart from the main window; the shell
// connects the controller's requests to them.
// The capture: the user takes a picture (CaptureScreenHook), which goes to
// the clipboard and into the current note. windowsToHide names the client's
// windows the capture hides while it grabs the desktop.
void CaptureScreenIntoCurrentNote(TdmMainController& controller, const std::function<QList<QWidget*>()>& windowsToHide);
// The update window (found: the periodic check found an update).
void ShowUpdateWindow(TdmMainController& controller, bool found);
void ShowFeedbackWindow();
void ShowSettingsWindow(TdmMainController& controller);

// Registers the four hot keys from the machine-wide settings with the
// session's manager, running the main controller's commands; answers what
// each key became (the settings page shows it). Never raises.
std::vector<THotKeyStatus> RegisterClientHotKeys(TdmMainController& controller);

// The bar's note preview: a sticky note without buttons beside the item
// under the pointer, showing notes of the store. A child of the bar; the
// shell connects the bar's preview requests to it.
class TToolbarPreview : public QObject {
public:
    TToolbarPreview(TfrmFloatingToolbar& bar, std::function<TNoteStore*()> noteStore);

    void Show(const TNotePtr& note, const QRect& item, const QString& keywords);
    void Hide();

private:
    void place(TfrmStickyNote* form, bool loaded);

    QPointer<TfrmFloatingToolbar> fBar;
    std::function<TNoteStore*()> fNoteStore;
    QPointer<TfrmStickyNote> fForm;
    TNoteStore* fStore = nullptr;
    TNotePtr fNote;
    QRect fItem;
    QString fKeywords;
};

// The settings were changed: the bar shows or hides as General.ShowToolbarForm
// says, and its placement is saved.
void ApplyFloatingToolbarSettings();

// The visible editor frame of a window; null when it has none.
TFrameEditor* EditorFrameOf(QWidget* window);
// The current editor frame, into which a capture goes: the frame of the
// main window or note window activated last. Sticky notes leave it as it
// was. Null before any was activated, or once that window is gone.
TFrameEditor* CurrentEditorFrame();
// What the capture command runs to let the user take the picture (the
// capture window; tests replace it): the windows to hide, the picture or a
// null one when cancelled.
std::function<QImage(const QList<QWidget*>& hide)>& CaptureScreenHook();

// The "feedback" verb: silent sends what is queued; otherwise the window,
// modally. Waits for the uploads it started.
void RunFeedbackCommand(bool silent);

} // namespace qx
