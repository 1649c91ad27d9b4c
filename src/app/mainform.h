#pragma once

// The main window: the tool bar, the bookmark bar, the navigation tree, the
// note list, the editor panel and the status line, the search box, full
// screen and the fold of the left panels. Closing it only hides it; the
// program ends through the quit path. Its commands belong to the main
// controller; keys are routed from the whole application (Ctrl+S, Ctrl+N
// from anywhere; F2, F3, Delete only while the main window is active and
// the editor does not have the focus).

#include "controllers/bookmarks.h"
#include "controllers/syncstatus.h"
#include "model/models.h"
#include "ui/baseform.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QLineEdit;
class QPushButton;
class QSplitter;
class QToolButton;
class QVBoxLayout;
class QHBoxLayout;

namespace qx {

class TdmMainController;
class TNavigationTreeView;
class TNoteSearchTask;
class TSearchTextBoxHelper;

class TfrmMain : public TfrmBase {
    Q_OBJECT
public:
    explicit TfrmMain(TdmMainController* controller, QWidget* parent = nullptr);
    ~TfrmMain() override;

    // --- parts others reach ---
    TNavigationTreeView* tvNavigation() const { return fTree; }
    QLineEdit* edtSearch() const { return fSearch; }
    TSearchTextBoxHelper* SearchHelper() const { return fSearchHelper; }
    QWidget* NoteListLayout() const { return fNoteListLayout; }
    QWidget* NoteEditorLayout() const { return fNoteEditorLayout; }
    QWidget* NavigationLayout() const { return fNavigationLayout; }
    QWidget* MainToolbarLayout() const { return fMainToolbar; }
    QWidget* rtTitleToolBar() const { return fTitleToolBar; }
    QWidget* rtBookmarks() const { return fBookmarks; }
    QToolButton* btnSync() const { return fBtnSync; }
    QToolButton* btnTitleSync() const { return fBtnTitleSync; }
    QLabel* imgStatus() const { return fImgStatus; }
    QLabel* txtStatus(int n) const { return fStatus[n - 1]; }
    QToolButton* btnNewNote() const { return fBtnNewNote; }
    QToolButton* btnDeleteNotes() const { return fBtnDeleteNotes; }
    QToolButton* btnTitleDelete() const { return fBtnTitleDelete; }
    QLabel* lblNickName() const { return fNickName; }
    QSplitter* MainSplitter() const { return fMainSplitter; }

    // The note list control and the editor panel, hosted in their places.
    void SetNoteListWidget(QWidget* list);
    QWidget* NoteListWidget() const { return fNoteList; }
    void SetEditorWidget(QWidget* editor);
    QWidget* EditorWidget() const { return fEditor; }
    // The editor or its page has the focus.
    bool EditorHasFocus() const;
    bool NoteListHasFocus() const;

    // --- what the controller calls ---
    void InitializeData();
    void RefreshUserInfo();
    void LoadLastLayout();
    void SaveLastLayout();
    // Screens to place against (the primary first); tests set their own.
    void SetScreensForLayout(std::function<QList<QRect>()> screens) { fScreens = std::move(screens); }
    void ShowRecentNotes();
    void DisplayMainForm();
    void ForceRefreshUI();
    void ApplyFoldState(bool folded);
    bool InFullScreen() const { return fInFullScreen; }
    void SetFullScreen(bool on);
    // 0: the main tool bar; 1: the buttons in the caption.
    void ApplyTitleMode(int mode);
    void ShowNoteStatus(const TNoteStatusTexts& texts);
    void ClearNoteStatus();
    void ShowBookmarks(const std::vector<TBookmarkButton>& buttons);
    QList<QPushButton*> BookmarkButtons() const;
    void ShowSyncStatusImage(const TSyncStatusView& view);
    // "未找到任何相关笔记" over the note list (a search found nothing).
    void ShowNotFound(bool show);
    QWidget* rtNotFind() const { return fNotFind; }
    QLabel* imgNotFind() const { return fImgNotFind; }
    // The application is ending: closing the window is allowed from now on.
    void SetTerminating() { fTerminating = true; }
    // Hands the key to the main window's commands; whether it was taken.
    bool HandleShortcut(int key, Qt::KeyboardModifiers modifiers);

    // The empty parts of the main tool bar drag the window too.
    int IsHitCaption(const QPoint& clientPos) const override;
    // The window's look from the theme (after a theme change as well).
    void ApplyTheme();

    // --- user information and the colour panel ---
    // The panel below the avatar (main tool-bar mode) with the account's
    // nick name, sign-in name, space, shared space and number.
    QWidget* pnlUserInfo() const { return fUserInfo; }
    QWidget* rtAvatar() const { return fAvatar; }
    QWidget* rtAvatar2() const { return fAvatar2; }
    QWidget* pnColorSkin() const { return fColorSkin; }
    QToolButton* btnChangeSkinColor() const { return fBtnChangeSkin; }
    // Shows the account's information below the avatar of the title mode.
    void ShowUserInfo();
    // The colour squares below the theme button.
    void ShowColorSkin();
    // One tick of the hide timers: what the cursor has left goes.
    void HideUserInfoTick();
    void HideColorSkinTick();
    // The look of the four colour squares ("Blue", "Pink", "Green", "Gray").
    void SetThemeFromColorSkin(const QString& theme);

    // --- search ---
    // The search box's text started a search (after its delay).
    void DoSearch();
    TNoteSearchTask* NoteSearchTask() const { return fSearchTask.get(); }

Q_SIGNALS:
    // The window closes or loses the activation: the editor saves the note
    // it shows.
    void currentNoteSaveRequested();

protected:
    void closeEvent(QCloseEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;
    void changeEvent(QEvent* e) override;
    void moveEvent(QMoveEvent* e) override;
    void showEvent(QShowEvent* e) override;

private:
    // The window's rules in the theme's style sheet.
    static void addThemeRules();
    QToolButton* makeToolButton(const QString& name, const QString& text, const QString& picture);
    void buildLayout();
    void buildMainToolbar(QVBoxLayout* root);
    void buildCaptionButtons();
    void buildBookmarkBar(QVBoxLayout* root);
    void buildPanes(QVBoxLayout* root);
    void buildStatusLine();
    void buildUserInfo();
    void buildColorSkin();
    void openAccountProfile();
    // A floating panel at the point of the window, kept inside it.
    void placePanel(QWidget* panel, QPoint at);

    TdmMainController* fController;
    QWidget* fAvatar = nullptr;
    QWidget* fAvatar2 = nullptr;
    QLabel* fNickName2 = nullptr;
    QWidget* fUserInfo = nullptr;
    QLabel* fLbedNickName = nullptr;
    QLabel* fLbedId = nullptr;
    QLabel* fLbedSpaceVol = nullptr;
    QLabel* fLbedSpace = nullptr;
    QLabel* fLbedNumId = nullptr;
    QWidget* fColorSkin = nullptr;
    QToolButton* fBtnChangeSkin = nullptr;
    QTimer fHideUserInfo;
    QTimer fHideColorSkin;
    QPointer<QWidget> fUserInfoPopup;
    int fTitleMode = 0;
    QWidget* fMainToolbar = nullptr;
    QWidget* fTitleToolBar = nullptr;
    QWidget* fBookmarks = nullptr;
    QWidget* fBookmarksLayout = nullptr;
    QWidget* fNavigationLayout = nullptr;
    QWidget* fNoteListLayout = nullptr;
    QWidget* fNoteEditorLayout = nullptr;
    QVBoxLayout* fNoteListHost = nullptr;
    QVBoxLayout* fEditorHost = nullptr;
    QSplitter* fMainSplitter = nullptr;
    QSplitter* fRightSplitter = nullptr;
    TNavigationTreeView* fTree = nullptr;
    QLineEdit* fSearch = nullptr;
    TSearchTextBoxHelper* fSearchHelper = nullptr;
    QToolButton* fBtnNewNote = nullptr;
    QToolButton* fBtnSync = nullptr;
    QToolButton* fBtnDeleteNotes = nullptr;
    QToolButton* fBtnPrint = nullptr;
    QToolButton* fBtnCapture = nullptr;
    QToolButton* fBtnTitleNewNote = nullptr;
    QToolButton* fBtnTitleDelete = nullptr;
    QToolButton* fBtnTitleCapture = nullptr;
    QToolButton* fBtnTitlePrint = nullptr;
    QToolButton* fBtnTitleSync = nullptr;
    QToolButton* fBtnSystemMenu = nullptr;
    QToolButton* fBtnSortNoteList = nullptr;
    QToolButton* fBtnNewCategory = nullptr;
    QLabel* fImgStatus = nullptr;
    QLabel* fNickName = nullptr;
    QLabel* fStatus[4] = {};
    QWidget* fNoteList = nullptr;
    QWidget* fEditor = nullptr;
    QWidget* fEditorPlaceholder = nullptr;
    QWidget* fNotFind = nullptr;
    QLabel* fImgNotFind = nullptr;
    std::unique_ptr<TNoteSearchTask> fSearchTask;
    std::function<QList<QRect>()> fScreens;
    const QEvent* fLastKeyEvent = nullptr;
    int fLastKey = 0;
    bool fInFullScreen = false;
    bool fTerminating = false;
    QRect fLastRect;
    Qt::WindowStates fLastWindowState;
    QList<int> fSplitterSizesBeforeFold;
};

// The program's main window: the shell that makes it sets it; null once it is gone.
extern QPointer<TfrmMain> frmMain;

} // namespace qx
