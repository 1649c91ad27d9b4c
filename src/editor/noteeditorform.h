#pragma once

// A note in a window of its own, outside the main window: its own editor
// panel, a tool bar with sync, delete, print and screen capture, full screen
// and back (F11), and a status line with the note's dates and size. Any
// number can be open; each has its own taskbar entry, and closing saves.

#include "model/models.h"
#include "ui/baseform.h"

#include <QPointer>

#include <functional>

class QAbstractButton;
class QAction;
class QLabel;
class QTimer;
class QToolButton;
class QVBoxLayout;

namespace qx {

class TfrmNestedNoteEditor;
class TNoteStore;
class TSyncAgentBase;

class TfrmNoteEditor : public TfrmBase {
    Q_OBJECT
public:
    explicit TfrmNoteEditor(QWidget* parent = nullptr);
    ~TfrmNoteEditor() override;

    // Opens a note in a new window, shown: the status line, the panel wired
    // to the store and agent, the note, the focus in the editor.
    static TfrmNoteEditor* OpenNote(const TNotePtr& note, TNoteStore* store, TSyncAgentBase* agent);
    // Every open note window.
    static QList<TfrmNoteEditor*> OpenWindows();

    void UpdateNoteStatus(const TNotePtr& note);
    void ToggleFullScreen();
    bool InFullScreen() const { return fInFullScreen; }
    // Moves the shown note to the trash after asking; an encrypted note
    // waiting for its password only gets a notice.
    void DeleteNote();
    void PrintNote();
    void CaptureScreen();

    TfrmNestedNoteEditor* NestedForm() const { return fNestedForm; }
    QLabel* txtStatus1() const { return fStatus1; }
    QLabel* txtStatus2() const { return fStatus2; }
    QLabel* txtStatus3() const { return fStatus3; }
    QWidget* rtLayoutToolBar() const { return fToolBar; }
    QWidget* rtTitleToolBar() const { return fTitleToolBar; }
    QAction* actFullScreen() const { return fActFullScreen; }
    QAction* actExitFullScreen() const { return fActExitFullScreen; }
    QAction* actDeleteNote() const { return fActDelete; }
    QAction* actPrintNote() const { return fActPrint; }
    QAction* actPrintScreen() const { return fActCapture; }
    QAction* actSync() const { return fActSync; }

    // Replaceable steps (tests, hosts): the question before deleting (title,
    // text; true to go on), the notice when an encrypted note cannot be
    // deleted, the print preview, and the screen capture, which answers the
    // captured picture (null when cancelled). Without a capture hook the
    // button does nothing.
    std::function<bool(QWidget*, const QString&, const QString&)> ConfirmDelete;
    std::function<void(const QString& title, const QString& text)> ShowBalloon;
    std::function<void(const TNotePtr&, QWidget*)> Print;
    static std::function<QImage(QWidget* owner)>& CaptureHook();
    // The program's shell: a balloon of the tray icon (false when there is
    // no tray, and the notice comes as a message box), and the sync
    // animation of a window's sync button (registered, or given up).
    static std::function<bool(const QString& title, const QString& text)>& TrayBalloonHook();
    static std::function<void(QAbstractButton* button, bool add)>& SyncButtonHook();
    QToolButton* btnSync() const { return fBtnSync; }

Q_SIGNALS:
    void NoteWindowClosed(TfrmNoteEditor* window);

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void buildToolBars();
    void runCapture();

    TfrmNestedNoteEditor* fNestedForm = nullptr;
    QWidget* fEditorHost = nullptr;
    QVBoxLayout* fEditorHostLayout = nullptr;
    QWidget* fToolBar = nullptr;
    QWidget* fTitleToolBar = nullptr;
    QLabel* fStatus1 = nullptr;
    QLabel* fStatus2 = nullptr;
    QLabel* fStatus3 = nullptr;
    QAction* fActFullScreen = nullptr;
    QAction* fActExitFullScreen = nullptr;
    QAction* fActDelete = nullptr;
    QAction* fActPrint = nullptr;
    QAction* fActCapture = nullptr;
    QAction* fActSync = nullptr;
    QTimer* fCaptureTimer = nullptr;
    QToolButton* fBtnSync = nullptr;
    bool fInFullScreen = false;
    QRect fLastRect;
    Qt::WindowStates fLastWindowState;
};

} // namespace qx
