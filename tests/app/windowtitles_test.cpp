// What task bars and window lists show for each window of the client: the
// window's own caption, never the name its code knows it by.
#include "app/checkupdatesform.h"
#include "app/dravofeaturesform.h"
#include "app/feedbackform.h"
#include "app/floatingtoolbarform.h"
#include "app/mainform.h"
#include "app/settingsform.h"
#include "app/signinwindow.h"
#include "session/updatemanager.h"
#include "ui/aboutform.h"
#include "ui/blockinghintform.h"
#include "ui/capturescreen.h"
#include "ui/changepasswordform.h"
#include "ui/confirmationform.h"
#include "ui/encryptnoteform.h"
#include "ui/hintfirstnewnotebuttonform.h"
#include "ui/hintfirstnewnoteform.h"
#include "ui/msghintform.h"
#include "ui/noteinfoform.h"
#include "ui/passwordform.h"
#include "ui/userinfoform.h"
#include "testenv.h"

#include <QApplication>
#include <QImage>

#include <gtest/gtest.h>

using namespace qx;

// Builds one of each client form and checks that every top-level window they produce has a caption
// that is set, differs from its object name and does not start with "frm".
TEST(WindowTitles, EveryWindowShowsItsCaptionNotItsName)
{
    // Owns every form built here; the unique_ptrs delete them when the test ends.
    std::vector<std::unique_ptr<QWidget>> windows;
    const auto add = [&](QWidget* w) {
        // Clearing the attribute keeps Qt from deleting on close a widget the vector still owns,
        // which would delete it twice.
        w->setAttribute(Qt::WA_DeleteOnClose, false);
        windows.emplace_back(w);
    };
    add(new TfrmHintFirstNewNoteButton);
    add(new TfrmHintFirstNewNote);
    add(new TfrmNoteInfo);
    add(new TfrmUserInfo);
    add(new TfrmMsgHint);
    add(new TfrmFeedbackThk);
    // The capture form gets a 64 x 48 image and a rect of the same size.
    add(new TFormCaptureScr(QImage(64, 48, QImage::Format_RGB32), QRect(0, 0, 64, 48), {}));
    add(new TfrmFloatingToolbar);
    add(new TfrmSettings);
    add(new TfrmAbout);
    add(new TfrmConfirm);
    add(new TfrmBlockingHint);
    add(new TfrmEncryptNote);
    // The check callbacks accept no password.
    add(new TfrmChangePassword(true, [](const QString&) { return false; }));
    add(new TfrmPassword([](const QString&) { return false; }));
    add(new TfrmFeedback);
    add(new TfrmDravoFeatures([](const QString&) {}));
    TUpdateManager updates;
    add(new TfrmCheckUpdates(updates));

    // Every window these made, their helpers included.
    for (QWidget* w : QApplication::topLevelWidgets()) {
        // A top-level widget counts when it is a built form or has one as an ancestor, so dialogs
        // and helpers they own are checked too.
        const bool ours = std::any_of(windows.begin(), windows.end(), [&](const auto& m) {
            return m.get() == w || m->isAncestorOf(w);
        });
        // Pop-ups, tool tips and the desktop widget are skipped.
        if (!ours || w->windowType() == Qt::Popup || w->windowType() == Qt::ToolTip || w->windowType() == Qt::Desktop)
            continue;
        // Failures name the widget's class.
        SCOPED_TRACE(w->metaObject()->className());
        EXPECT_FALSE(w->windowTitle().isEmpty());
        EXPECT_NE(w->windowTitle(), w->objectName());
        EXPECT_FALSE(w->windowTitle().startsWith(QStringLiteral("frm"))) << w->windowTitle().toStdString();
    }
}
