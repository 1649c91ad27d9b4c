#pragma once

// The main controller's commands that lead to windows of their own: screen
// capture into the current note, the update check, feedback.

#include "session/hotkeys.h"

#include <QList>

#include <vector>

#include <functional>

class QWidget;

namespace qx {

class TdmMainController;
class TFrameEditor;
class TfrmFloatingToolbar;
class TNoteStore;
class TUpdateManager;

// The process's update manager.
TUpdateManager& UpdateManager();

// Fills the controller's capture, update and feedback hooks. windowsToHide
// names the client's windows the capture hides while it grabs the desktop.
void InstallDeskCommands(TdmMainController& controller, std::function<QList<QWidget*>()> windowsToHide);

// Registers the four hot keys from the machine-wide settings with the
// session's manager, running the main controller's commands; answers what
// each key became (the settings page shows it). Never raises.
std::vector<THotKeyStatus> RegisterClientHotKeys(TdmMainController& controller);

// Fills the floating tool bar's hooks from the main controller (its menu
// commands, capture, sync, the main window) and the controller's tool-bar
// hooks from the bar.
void InstallFloatingToolbar(TdmMainController& controller, TfrmFloatingToolbar& bar);
// The bar's note preview: a sticky note without buttons beside the item
// under the pointer, showing notes of the store.
void InstallToolbarPreview(TfrmFloatingToolbar& bar, std::function<TNoteStore*()> noteStore);
// The settings were changed: the bar shows or hides as General.ShowToolbarForm
// says, and its placement is saved.
void ApplyFloatingToolbarSettings();

// The editor frame a capture goes into: the one in the window that was
// active when the capture began (the main window's panel or a note window).
TFrameEditor* EditorFrameOf(QWidget* window);

// The "feedback" verb: silent sends what is queued; otherwise the window,
// modally. Waits for the uploads it started.
void RunFeedbackCommand(bool silent);

} // namespace qx
