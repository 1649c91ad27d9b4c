#pragma once

// What the launcher asks of the main windows and their controllers. The
// launcher owns the order of start-up and shut-down; the shell owns the theme
// module, the main controller, the note list controller and the main window.
//
// The launcher also owns the "QxNoteApplication" message window (the single
// instance, the finder's answers): the main window must not make one of its
// own. Messages for the main window arrive through HandleWindowMessage after
// the launcher has handled 1636/267 (quit), 1636/268 (show) and what the
// search engine takes.
//
// Start-up calls, in this order:
//   CreateComponents()                 theme module, main controller, note list
//                                      controller, main window; wired together
//   ApplyTheme(MainForm.Theme)
//   ... the session signs in: InitializeSyncManager / InitializeData (per
//       store open, again after every change of account) ...
//   CheckFloatingForm()
//   PrepareMainForm(show)              show: a user is signed in and the start
//                                      was not "/tray"
//   (the message loop runs)
//   SaveLayouts()                      after the loop: tool bar, main window
//   DestroyComponents()                main window, note list controller, main
//                                      controller, theme module
//
// Quitting goes through qx::app::QuitApplication() (launcher.h), which lets
// open editors save (the session's OnBeforeQuit) before the loop ends.

#include "platform/messagewindow.h"
#include "session/sessionhost.h"

#include <QString>

#include <memory>

namespace qx::app {

class IClientShell : public ISessionHost {
public:
    ~IClientShell() override = default;

    virtual void CreateComponents() = 0;
    virtual void ApplyTheme(const QString& theme) {}
    virtual void CheckFloatingForm() {}
    virtual void PrepareMainForm(bool showMainForm) = 0;
    // Another start of the program asked this one to show itself.
    virtual void ShowMainForm() = 0;
    // The main window's messages; whether the message was handled.
    virtual bool HandleWindowMessage(const platform::TWindowMessage& message) { return false; }
    virtual void SaveLayouts() {}
    virtual void DestroyComponents() = 0;
};

// The program's shell. The main window's work replaces the minimal one in
// clientshell.cpp.
std::unique_ptr<IClientShell> CreateClientShell();

} // namespace qx::app
