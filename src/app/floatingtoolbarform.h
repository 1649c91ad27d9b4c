#pragma once

// The floating tool bar ("Quexa工具条"): a small bar above all windows with
// the logo (its menu), new note, capture, recent notes, quick search and
// sync. Docked at the top edge of the screen it hides itself to a thin strip
// and comes back when the pointer touches it. Its pop-ups list the recent
// notes and the quick search's results with a live preview of the note under
// the pointer; its menu reaches the main window, the settings, the about box,
// the exit command and two menus of downloadable applications.
//
// What it starts elsewhere (the main window, capture, sync, sticky notes) it
// asks for through signals, which the program's shell connects; what it must
// have answered (the session's checks, the store, the hot keys) through Hooks.

#include "controllers/applicationlist.h"
#include "controllers/toolbarautohide.h"
#include "model/models.h"
#include "ui/floatingformbase.h"

#include <QAbstractButton>
#include <QFrame>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

class QBoxLayout;
class QLabel;
class QLineEdit;
class QMenu;
class QAction;
class QVBoxLayout;
class QToolButton;

namespace qx {

class TNoteStore;
class TNoteSearchTask;
class TSearchTextBoxHelper;
class TfrmFloatingToolbar;

// A picture button of the bar: the normal picture, the hot one under the
// pointer, the pressed plate behind it while held. A press also starts
// dragging the bar once the pointer has moved 5 pixels sideways.
class TToolbarButton : public QAbstractButton {
    Q_OBJECT
public:
    TToolbarButton(const QString& name, const QString& picture, const QString& hint, TfrmFloatingToolbar* bar,
                   QWidget* parent);
    QString PictureName() const { return fPicture; }
    bool IsHot() const { return fHot; }
    QSize sizeHint() const override;

Q_SIGNALS:
    void doubleClicked();

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void mouseDoubleClickEvent(QMouseEvent*) override;

private:
    QString fPicture;
    TfrmFloatingToolbar* fBar;
    bool fHot = false;
    bool fDragging = false;
    QPoint fPressGlobal;
};

// A row of a note pop-up: a note (its name or "无标题", a padlock for an
// encrypted one), or a plain command item ("浏览所有笔记").
class TToolbarPopupItem : public QWidget {
    Q_OBJECT
public:
    TToolbarPopupItem(const TNotePtr& note, const QString& html, QWidget* parent);
    const TNotePtr& Note() const { return fNote; }
    QString Text() const;
    void SetHtml(const QString& html);
    bool IsActive() const { return fActive; }
    void SetActive(bool value);

Q_SIGNALS:
    void hovered();
    void clicked();
    void rightClicked();

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    void fitText();

    TNotePtr fNote;
    QString fHtml;
    QLabel* fLabel;
    bool fActive = false;
};

// The recent-notes and the search pop-ups: a frame that closes when the
// pointer clicks elsewhere.
class TToolbarNotePopup : public QFrame {
    Q_OBJECT
public:
    TToolbarNotePopup(bool search, QWidget* parent);
    bool IsSearch() const { return fSearch; }

Q_SIGNALS:
    void opened();
    void closed();

protected:
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;

private:
    bool fSearch;
};

class TfrmFloatingToolbar : public TfrmFloatingFormBase {
    Q_OBJECT
public:
    // The questions the bar must have answered; the commands it gives are
    // the signals below.
    struct Hooks {
        // The session's user checks (may show the sign-in or unlock window).
        std::function<bool(bool showUI)> ValidatePermissions;
        // The signed-in account's note store; null when none.
        std::function<TNoteStore*()> NoteStore;
        // The hot-key texts of the system settings, for the button hints.
        std::function<QString(const QString& name)> HotKeyText;
    };

    explicit TfrmFloatingToolbar(QWidget* parent = nullptr);
    ~TfrmFloatingToolbar() override;

    Hooks& GetHooks() { return fHooks; }

    // --- placement ---
    // Takes the saved "ToolbarForm" position (one on a screen that is gone
    // comes back on the primary screen), then docks or shows as the
    // position asks.
    void LoadLayoutSet();
    // The placement becomes the "ToolbarForm" section; the settings are saved.
    void SaveLayoutSet();

    // --- auto-hide ---
    void CheckAutoHide();
    void EnsureNotHidden();
    bool AutoHide() const { return fAutoHideState.AutoHide(); }
    void SetAutoHide(bool value);
    bool IsHidden() const { return fAutoHideState.IsHidden(); }
    int FullHeight() const { return fAutoHideState.FullHeight(); }
    // The clock the auto-hide timings run on (ms of a steady clock).
    void SetClock(std::function<qint64()> clock) { fClock = std::move(clock); }
    // Runs the auto-hide tick when it is due (the timer calls it).
    void PollAutoHide();
    const TToolbarAutoHide& AutoHideState() const { return fAutoHideState; }

    // --- commands ---
    void btnNewNoteClick();
    void btnCaptureScreenClick();
    void btnRecentNotesClick();
    void btnSearchClick();
    void btnSyncClick();
    void btnLogoClick();
    void btnLogoDoubleClick();
    // The button hints with the current hot keys.
    void UpdateHotKeyHint();
    // The main window's "显示工具条"/"隐藏工具条": hidden with its pop-ups, or
    // shown and left to its auto-hide.
    void ToggleShown();

    // --- pop-ups ---
    void CloseAllPopups();
    // The open recent-notes pop-up, else the open search pop-up, else null.
    QWidget* ActivePopup() const;
    QMenu* PopupMainMenu() const { return fMainMenu; }
    QMenu* ApplicationsMenu() const { return fApplicationsMenu; }
    QMenu* MobilesMenu() const { return fMobilesMenu; }
    TToolbarNotePopup* PopupRecentNotes() const { return fRecentPopup; }
    TToolbarNotePopup* PopupSearch() const { return fSearchPopup; }
    QLineEdit* edtSearch() const { return fSearchBox; }
    QLabel* SearchNotFoundLabel() const { return fNotFoundLabel; }
    TToolbarPopupItem* ViewAllSearchResultsItem() const { return fViewAllItem; }
    TToolbarPopupItem* OpenRecentNotesItem() const { return fOpenRecentNotesItem; }
    QToolButton* OpenNoteButton() const { return fOpenNoteButton; }
    const std::vector<TToolbarPopupItem*>& RecentItems() const { return fRecentItems; }
    // The result items in display order, the show-all item last when shown.
    const std::vector<TToolbarPopupItem*>& SearchResults() const { return fSearchResults; }
    TToolbarPopupItem* ActivePopupItem() const { return fActiveItem; }
    TToolbarButton* Button(const QString& name) const;
    TNoteSearchTask* SearchTask() const { return fSearchTask.get(); }
    // Runs the quick search for the box's text now (the box runs it 350 ms
    // after the last keystroke).
    void RunQuickSearch();

    // --- application lists ---
    void RefreshApplicationList();
    void RefreshMobileList();
    const QList<TApplicationEntry>& Applications() const { return fApplications; }
    const QList<TApplicationEntry>& Mobiles() const { return fMobiles; }
    // Fetches both lists from the download server in the background, then
    // reloads them. Once per bar.
    void StartDownloadApplications();
    // Opens an entry's address when it is a web address.
    void OpenApplication(const TApplicationEntry& entry);

    // Called by a button dragged with the pointer.
    void DragBy(const QPoint& pressGlobal, const QPoint& nowGlobal, bool finished);

Q_SIGNALS:
    // Both application lists were fetched and reloaded.
    void applicationListsDownloaded();

    // What the bar starts elsewhere; the shell connects them.
    void syncRequested();
    void captureScreenRequested();
    void mainFormShowRequested();
    // The main window with its recent-notes view.
    void recentNotesShowRequested();
    // A note in the main window.
    void noteOpenRequested(const TNotePtr& note);
    void settingsRequested();
    void aboutRequested();
    void exitRequested();
    // Opens a web address with the desktop.
    void urlOpenRequested(const QString& url);
    // Sticky notes: a note in its own sticky note (shown again when one
    // already shows it); a new untitled note in a new sticky note below
    // the bar, dropped on close when it stays empty; all closed.
    void notePinRequested(const TNotePtr& note);
    void stickyNoteNewRequested();
    void stickyNotesCloseAllRequested();
    // The note preview beside a pop-up item (screen rectangle of the item),
    // and hiding it.
    void previewShowRequested(const TNotePtr& note, const QRect& item, const QString& keywords);
    void previewHideRequested();

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    void closeEvent(QCloseEvent*) override;
    void showEvent(QShowEvent*) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void createMainMenu();
    void createRecentPopup();
    void createSearchPopup();
    void fillApplicationsMenu(QMenu* menu, const QList<TApplicationEntry>& entries);
    void openPopupBelow(QWidget* popup, QWidget* button);
    void fillRecentNotes();
    void rebuildSearchResults();
    void setActiveItem(TToolbarPopupItem* item);
    void hidePreview();
    // Both note pop-ups stay inside the work area and forget their item and preview on closing.
    void keepPopupTidy(TToolbarNotePopup* popup);
    // The item at the foot of a note pop-up: closes the pop-ups, then emits the signal.
    TToolbarPopupItem* addFooterItem(TToolbarNotePopup* popup, QBoxLayout* column, const QString& caption,
                                     const QString& objectName, void (TfrmFloatingToolbar::*request)());
    void openActiveNoteInMainWindow();
    void pinNote(const TNotePtr& note);
    void wireNoteItem(TToolbarPopupItem* item, const TNotePtr& note);
    bool allowed();
    bool atTopEdge() const;
    bool pointerInside() const;
    void applySteps(const TToolbarAutoHide::TSteps& steps);
    void armTimer();
    qint64 now() const;
    bool searchKey(QKeyEvent* e);

    Hooks fHooks;
    QWidget* fMainLayout = nullptr;
    std::vector<TToolbarButton*> fButtons;
    QMenu* fMainMenu = nullptr;
    QAction* fShowMainFormItem = nullptr;
    QMenu* fApplicationsMenu = nullptr;
    QMenu* fMobilesMenu = nullptr;
    TToolbarNotePopup* fRecentPopup = nullptr;
    QVBoxLayout* fRecentRows = nullptr;
    TToolbarPopupItem* fOpenRecentNotesItem = nullptr;
    std::vector<TToolbarPopupItem*> fRecentItems;
    TToolbarNotePopup* fSearchPopup = nullptr;
    QLineEdit* fSearchBox = nullptr;
    TSearchTextBoxHelper* fSearchHelper = nullptr;
    QWidget* fSearchBackground = nullptr;
    QLabel* fNotFoundLabel = nullptr;
    QWidget* fResultsArea = nullptr;
    QVBoxLayout* fResultRows = nullptr;
    TToolbarPopupItem* fViewAllItem = nullptr;
    std::vector<TToolbarPopupItem*> fSearchResults;
    TToolbarPopupItem* fActiveItem = nullptr;
    QToolButton* fOpenNoteButton = nullptr;
    std::unique_ptr<TNoteSearchTask> fSearchTask;
    bool fRebuildQueued = false;
    QList<TApplicationEntry> fApplications;
    QList<TApplicationEntry> fMobiles;
    std::jthread fDownload;
    TToolbarAutoHide fAutoHideState;
    QTimer fAnimate;
    std::function<qint64()> fClock;
    std::optional<QPoint> fDragStart;
};

// The program's bar, which the shell makes, owns and names here; null before
// it is made and once it is gone.
TfrmFloatingToolbar* FloatingToolbar();
void SetFloatingToolbar(TfrmFloatingToolbar* bar);

// The bar's and its pop-ups' sheet in the colours of the theme applied now:
// "@br..." stands for the theme's brush of that name.
QString ThemedSheet(const char* sheet);

} // namespace qx
