/*
 * Builds and runs the program's main window. It has a tool bar, or a compact tool bar in the
 * caption, a bookmark bar, and two nested splitters that hold the navigation tree, a hosted note
 * list and a hosted editor. It also has a status line and two floating panels, one for account
 * information and one for theme colours. The constructor registers the window's style rules,
 * builds the controls, then installs an application-wide event filter that drives the hover
 * panels, the account links, Esc in the search box and the keyboard shortcuts. Controls name their
 * theme picture in a dynamic property, and ApplyTheme resolves those names again after each theme
 * change. Window placement, splitter widths and the tag branch's fold state are read in
 * LoadLastLayout and written in SaveLastLayout through SystemSettings, while searches run through
 * a search task created on first use, whose result list the note list shows.
 */
#include "app/mainform.h"

#include "app/maincontroller.h"
#include "app/navigationtree.h"
#include "controllers/maincommands.h"
#include "controllers/mainlayout.h"
#include "model/currentuser.h"
#include "model/notestore.h"
#include "model/searchengine.h"
#include "model/settings.h"
#include "model/userstore.h"
#include "ui/datamodule.h"
#include "ui/helpersearch.h"
#include "ui/hintfirstnewnotebuttonform.h"
#include "ui/userinfoform.h"
#include "ui/helpers.h"
#include "platform/shell.h"
#include "sync/clientstrings.h"
#include "sync/urls.h"
#include "core/logging.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QGridLayout>
#include <QMenu>
#include <QMouseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSplitter>
#include <QToolButton>
#include <QVBoxLayout>
#include <QUrl>
#include <QWindow>

#include <algorithm>

namespace qx {

// Global handle to the main window; being a QPointer, it reads as null once the form it points at
// is destroyed.
QPointer<TfrmMain> frmMain;

namespace {

// Starting width of the navigation pane; LoadLastLayout replaces it with the saved width when one
// is stored.
constexpr int kNavigationWidth = 160;
// Starting width of the note list pane, likewise overridden by a saved NoteListWidth.
constexpr int kNoteListWidth = 236;

// Lists the available geometry of each screen with the primary screen first, then the others in
// Qt's order. If there is no primary screen, only the others appear, and with no screens the list
// is empty. The constructor stores this function and LoadLastLayout calls it each time, so it sees
// the screens present at that moment.
QList<QRect> desktopScreens()
{
    QList<QRect> out;
    if (QScreen* primary = QGuiApplication::primaryScreen())
        out << primary->availableGeometry();
    for (QScreen* s : QGuiApplication::screens()) {
        if (s != QGuiApplication::primaryScreen())
            out << s->availableGeometry();
    }
    return out;
}

// The name of the theme picture a tool button or label shows.
constexpr char kPictureProperty[] = "qxPicture";

} // namespace

// The layout is built before the search helper is made because fSearch only exists after
// buildLayout. The filter goes on qApp rather than on single widgets, so eventFilter sees events
// for every object in the program, including the avatars, the user-info labels and the search box.
TfrmMain::TfrmMain(TdmMainController* controller, QWidget* parent)
    : TfrmBase(parent), fController(controller), fScreens(desktopScreens)
{
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(QStringLiteral("Quexa"));
    SetvgCaption(QString());
    setMinimumSize(MainWindowSize::MinWidth, MainWindowSize::MinHeight);
    // The window's rules are in the application's sheet before its controls
    // are made: put in afterwards, they would style every control again.
    addThemeRules();
    buildLayout();
    qApp->installEventFilter(this);
    fSearchHelper = new TSearchTextBoxHelper(fSearch);
    fSearchHelper->SetOnSearchStarted([this] { DoSearch(); });
}

TfrmMain::~TfrmMain()
{
    // A search waiting for its delay does not start in a window going away.
    if (fSearchHelper)
        fSearchHelper->CleanUp();
    // The children go after this window's members: the focus leaving them
    // must not reach this window, nor the controller asking it (the tree's
    // focus) through the application's focus signal.
    DetachFromChildren(this);
    // The form clears only its own registration: a controller that already points at another main
    // form keeps it.
    if (fController && fController->MainForm() == this)
        fController->SetMainForm(nullptr);
}

// Makes a text-under-icon tool button that never takes keyboard focus, so a click leaves focus
// where it was, for example in the editor. An empty picture name means ApplyTheme never gives the
// button an icon.
QToolButton* TfrmMain::makeToolButton(const QString& name, const QString& text, const QString& picture)
{
    auto* b = new QToolButton;
    b->setObjectName(name);
    b->setText(text);
    b->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    b->setAutoRaise(true);
    b->setCursor(Qt::PointingHandCursor);
    b->setFocusPolicy(Qt::NoFocus);
    // The theme's pictures load after the window is built and change with
    // the theme: ApplyTheme sets the icon from this name each time.
    b->setProperty(kPictureProperty, picture);
    b->setIconSize(QSize(24, 24));
    return b;
}

void TfrmMain::buildLayout()
{
    // Everything stacks vertically in the base form's client area with no margins or gaps.
    // ApplyTheme runs last because it finds the controls to paint by searching this window's
    // children, so any control made after it would stay without its picture until the next theme
    // change.
    auto* root = new QVBoxLayout(ClientLayout());
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    buildMainToolbar(root);
    buildCaptionButtons();
    buildBookmarkBar(root);
    buildPanes(root);
    buildStatusLine();
    buildUserInfo();
    buildColorSkin();
    ApplyTheme();
}

void TfrmMain::buildMainToolbar(QVBoxLayout* root)
{
    // Tool bar of the default title mode (mode 0), fixed at 60 pixels high; ApplyTitleMode and
    // SetFullScreen show and hide it.
    fMainToolbar = new QWidget;
    fMainToolbar->setObjectName(QStringLiteral("MainToolbarLayout"));
    fMainToolbar->setFixedHeight(60);
    fMainToolbar->setAttribute(Qt::WA_StyledBackground);
    auto* bar = new QHBoxLayout(fMainToolbar);
    bar->setContentsMargins(10, 2, 10, 2);
    bar->setSpacing(4);
    fBtnNewNote = makeToolButton(QStringLiteral("btnNewNote"), QStringLiteral("新建笔记"), QStringLiteral("bmpNewNote"));
    // The property is cleared after makeToolButton sets it so that ApplyTheme, which skips
    // controls with an empty picture name, never overwrites the icon the sync status sets.
    fBtnSync = makeToolButton(QStringLiteral("btnSync"), QStringLiteral("同步"), QStringLiteral("bmpSync"));
    // The sync status owns this icon (it animates while a sync runs).
    fBtnSync->setIcon(QIcon(MainPicture(QStringLiteral("bmpSync"))));
    fBtnSync->setProperty(kPictureProperty, QVariant());
    fBtnDeleteNotes = makeToolButton(QStringLiteral("btnDeleteNotes"), QStringLiteral("删除笔记"), QStringLiteral("bmpDeleteNote"));
    fBtnPrint = makeToolButton(QStringLiteral("btnPrint"), QStringLiteral("打印笔记"), QStringLiteral("bmpPrint"));
    fBtnCapture = makeToolButton(QStringLiteral("btnCaptureScreen"), QStringLiteral("截图"), QStringLiteral("bmpCapture"));
    for (QToolButton* b : {fBtnNewNote, fBtnSync, fBtnDeleteNotes, fBtnPrint, fBtnCapture})
        bar->addWidget(b);
    // Sync state picture, hidden until ShowSyncStatusImage makes it visible.
    fImgStatus = new QLabel;
    fImgStatus->setObjectName(QStringLiteral("imgStatus"));
    fImgStatus->setFixedSize(16, 16);
    fImgStatus->hide();
    bar->addWidget(fImgStatus);
    bar->addStretch(1);
    // The avatar block has a fixed width of 180; its leading stretch pushes the picture and nick
    // name to its right edge. IsHitCaption treats the empty part of this block as draggable
    // caption.
    auto* avatar = new QWidget;
    fAvatar = avatar;
    avatar->setObjectName(QStringLiteral("rtAvatar"));
    avatar->setFixedWidth(180);
    auto* avatarLayout = new QHBoxLayout(avatar);
    avatarLayout->setContentsMargins(0, 0, 0, 0);
    auto* avatarImage = new QLabel;
    avatarImage->setObjectName(QStringLiteral("imgAvatar"));
    avatarImage->setFixedSize(20, 20);
    avatarImage->setProperty(kPictureProperty, QStringLiteral("bmpAvatar"));
    fNickName = new QLabel;
    fNickName->setObjectName(QStringLiteral("lblNickName"));
    avatarLayout->addStretch(1);
    avatarLayout->addWidget(avatarImage);
    avatarLayout->addWidget(fNickName);
    bar->addWidget(avatar);
    root->addWidget(fMainToolbar);
}

// Title-bar buttons (the other title mode), hidden while the tool bar shows.
void TfrmMain::buildCaptionButtons()
{
    // Compact tool bar of title mode 1. Its buttons show text only and have no theme picture.
    fTitleToolBar = new QWidget;
    fTitleToolBar->setObjectName(QStringLiteral("rtTitleToolBar"));
    fTitleToolBar->setAttribute(Qt::WA_StyledBackground);
    auto* titleBar = new QHBoxLayout(fTitleToolBar);
    titleBar->setContentsMargins(10, 0, 10, 0);
    fBtnTitleNewNote = makeToolButton(QStringLiteral("btnTitleNewNote"), QStringLiteral("新建笔记"), {});
    fBtnTitleDelete = makeToolButton(QStringLiteral("btnTitleDelete"), QStringLiteral("删除"), {});
    fBtnTitleCapture = makeToolButton(QStringLiteral("btnTitleCapture"), QStringLiteral("截图"), {});
    fBtnTitlePrint = makeToolButton(QStringLiteral("btnTitlePrint"), QStringLiteral("打印"), {});
    fBtnTitleSync = makeToolButton(QStringLiteral("btnTitleSync"), QStringLiteral("同步"), {});
    for (QToolButton* b : {fBtnTitleNewNote, fBtnTitleDelete, fBtnTitleCapture, fBtnTitlePrint, fBtnTitleSync}) {
        b->setToolButtonStyle(Qt::ToolButtonTextOnly);
        titleBar->addWidget(b);
    }
    // The account's name in the caption; the pointer over it shows the
    // account's information.
    fAvatar2 = new QWidget;
    fAvatar2->setObjectName(QStringLiteral("rtAvatar2"));
    fAvatar2->setFixedSize(180, 19);
    auto* avatar2Layout = new QHBoxLayout(fAvatar2);
    avatar2Layout->setContentsMargins(6, 0, 0, 0);
    auto* avatar2Image = new QLabel;
    avatar2Image->setFixedSize(16, 16);
    avatar2Image->setProperty(kPictureProperty, QStringLiteral("bmpAvatar"));
    fNickName2 = new QLabel;
    fNickName2->setObjectName(QStringLiteral("lblNickName2"));
    avatar2Layout->addWidget(avatar2Image);
    avatar2Layout->addWidget(fNickName2, 1);
    titleBar->addWidget(fAvatar2);
    fTitleToolBar->hide();
    // The caption, right to left: the window buttons, the menu, feedback,
    // the theme button, then the title-mode tool buttons.
    auto* caption = static_cast<QHBoxLayout*>(CaptionLayout()->layout());
    // Each widget is inserted at the same index, just left of the minimise button, so each insert
    // lands left of the one before it. The final order, left to right, is: the title-mode tool
    // bar, the skin button, the feedback button, the system menu button, then the window buttons.
    const int at = caption->indexOf(btnMin());
    fBtnSystemMenu = makeToolButton(QStringLiteral("btnSystemMenu"), {}, QStringLiteral("bmpSystemMenu"));
    fBtnSystemMenu->setToolTip(QStringLiteral("主菜单"));
    auto* feedback = makeToolButton(QStringLiteral("btnFeedBack"), {}, QStringLiteral("bmpFeedback"));
    feedback->setToolTip(QStringLiteral("意见反馈"));
    auto* skin = makeToolButton(QStringLiteral("btnChangeSkinColor"), {}, QStringLiteral("bmpSkin"));
    skin->setToolTip(QStringLiteral("切换皮肤"));
    fBtnChangeSkin = skin;
    connect(skin, &QToolButton::clicked, this, &TfrmMain::ShowColorSkin);
    for (QToolButton* b : {fBtnSystemMenu, feedback, skin}) {
        b->setToolButtonStyle(Qt::ToolButtonIconOnly);
        b->setIconSize(QSize(16, 16));
        b->setFixedSize(26, 24);
    }
    caption->insertWidget(at, fBtnSystemMenu, 0, Qt::AlignTop);
    caption->insertWidget(at, feedback, 0, Qt::AlignTop);
    caption->insertWidget(at, skin, 0, Qt::AlignTop);
    caption->insertWidget(at, fTitleToolBar);
}

void TfrmMain::buildBookmarkBar(QVBoxLayout* root)
{
    // A 27-pixel strip whose single child, fBookmarks, has no layout of its own: ShowBookmarks
    // places the bookmark buttons on it by absolute coordinates.
    fBookmarksLayout = new QWidget;
    fBookmarksLayout->setObjectName(QStringLiteral("BookmarksLayout"));
    fBookmarksLayout->setFixedHeight(27);
    fBookmarksLayout->setAttribute(Qt::WA_StyledBackground);
    fBookmarks = new QWidget(fBookmarksLayout);
    fBookmarks->setObjectName(QStringLiteral("rtBookmarks"));
    fBookmarks->setAcceptDrops(false);
    auto* bmLayout = new QHBoxLayout(fBookmarksLayout);
    bmLayout->setContentsMargins(0, 0, 0, 0);
    bmLayout->addWidget(fBookmarks);
    root->addWidget(fBookmarksLayout);
}

// Navigation | note list | editor.
void TfrmMain::buildPanes(QVBoxLayout* root)
{
    // The outer splitter holds navigation against the right part, and the inner one holds the note
    // list against the editor. With stretch factor 1 on the second widget of each splitter, extra
    // width from a wider window goes to the editor side and not to the fixed-width panes. Neither
    // pane can be dragged down to nothing.
    fMainSplitter = new QSplitter(Qt::Horizontal);
    fMainSplitter->setObjectName(QStringLiteral("rtMain"));
    fMainSplitter->setHandleWidth(1);
    fMainSplitter->setChildrenCollapsible(false);
    fNavigationLayout = new QWidget;
    fNavigationLayout->setObjectName(QStringLiteral("NavigationLayout"));
    fNavigationLayout->setAttribute(Qt::WA_StyledBackground);
    auto* navLayout = new QVBoxLayout(fNavigationLayout);
    navLayout->setContentsMargins(0, 4, 0, 0);
    navLayout->setSpacing(0);
    auto* navHead = new QHBoxLayout;
    navHead->setContentsMargins(6, 0, 6, 0);
    navHead->addStretch(1);
    fBtnNewCategory = new QToolButton;
    fBtnNewCategory->setObjectName(QStringLiteral("btnNewCategory"));
    fBtnNewCategory->setToolTip(QStringLiteral("新建分类"));
    fBtnNewCategory->setAutoRaise(true);
    fBtnNewCategory->setProperty(kPictureProperty, QStringLiteral("bmpNew_Category"));
    fBtnNewCategory->setFocusPolicy(Qt::NoFocus);
    navHead->addWidget(fBtnNewCategory);
    navLayout->addLayout(navHead);
    fTree = new TNavigationTreeView;
    navLayout->addWidget(fTree, 1);
    fMainSplitter->addWidget(fNavigationLayout);

    fRightSplitter = new QSplitter(Qt::Horizontal);
    fRightSplitter->setObjectName(QStringLiteral("rtMain2"));
    fRightSplitter->setHandleWidth(1);
    fRightSplitter->setChildrenCollapsible(false);
    fNoteListLayout = new QWidget;
    fNoteListLayout->setObjectName(QStringLiteral("NoteListLayout"));
    fNoteListLayout->setAttribute(Qt::WA_StyledBackground);
    // The note list column keeps its header (sort button and search box) first; SetNoteListWidget
    // adds the hosted list below it.
    fNoteListHost = new QVBoxLayout(fNoteListLayout);
    fNoteListHost->setContentsMargins(0, 0, 0, 0);
    fNoteListHost->setSpacing(0);
    auto* head = new QWidget;
    head->setObjectName(QStringLiteral("pnlNoteListHeadTop"));
    head->setFixedHeight(37);
    head->setAttribute(Qt::WA_StyledBackground);
    auto* headLayout = new QHBoxLayout(head);
    headLayout->setContentsMargins(6, 5, 6, 5);
    fBtnSortNoteList = new QToolButton;
    fBtnSortNoteList->setObjectName(QStringLiteral("btnSortNoteList"));
    fBtnSortNoteList->setToolTip(QStringLiteral("笔记排序"));
    fBtnSortNoteList->setAutoRaise(true);
    fBtnSortNoteList->setProperty(kPictureProperty, QStringLiteral("bmpSort"));
    fBtnSortNoteList->setFocusPolicy(Qt::NoFocus);
    fSearch = new QLineEdit;
    fSearch->setObjectName(QStringLiteral("edtSearch"));
    fSearch->setPlaceholderText(QStringLiteral("搜索笔记"));
    headLayout->addWidget(fBtnSortNoteList);
    headLayout->addWidget(fSearch, 1);
    fNoteListHost->addWidget(head);
    fRightSplitter->addWidget(fNoteListLayout);

    fNoteEditorLayout = new QWidget;
    fNoteEditorLayout->setObjectName(QStringLiteral("NoteEditorLayout"));
    fNoteEditorLayout->setAttribute(Qt::WA_StyledBackground);
    fEditorHost = new QVBoxLayout(fNoteEditorLayout);
    fEditorHost->setContentsMargins(0, 0, 0, 0);
    // Shown until SetEditorWidget supplies an editor, and again whenever the editor is removed.
    fEditorPlaceholder = new QLabel(QStringLiteral("选择或新建一篇笔记"));
    fEditorPlaceholder->setObjectName(QStringLiteral("NoteEditorFormLayout"));
    static_cast<QLabel*>(fEditorPlaceholder)->setAlignment(Qt::AlignCenter);
    fEditorHost->addWidget(fEditorPlaceholder);
    fRightSplitter->addWidget(fNoteEditorLayout);
    fRightSplitter->setStretchFactor(1, 1);
    fMainSplitter->addWidget(fRightSplitter);
    fMainSplitter->setStretchFactor(1, 1);
    // The second sizes (840 and 600) are only starting values; the splitter rescales them to the
    // space it actually gets.
    fMainSplitter->setSizes({kNavigationWidth, 840});
    fRightSplitter->setSizes({kNoteListWidth, 600});
    root->addWidget(fMainSplitter, 1);
}

void TfrmMain::buildStatusLine()
{
    // The status line has four labels named txtStatus1 to txtStatus4. The first three have a fixed
    // width of 150 and sit at the left. The fourth is added after the stretch, so it stays
    // right-aligned at the far right. ShowNoteStatus and ClearNoteStatus touch only the first
    // three.
    auto* statusArea = new QVBoxLayout(StatusLayout());
    statusArea->setContentsMargins(0, 0, 0, 0);
    auto* bottom = new QWidget;
    bottom->setObjectName(QStringLiteral("rtBottom"));
    bottom->setFixedHeight(24);
    bottom->setAttribute(Qt::WA_StyledBackground);
    statusArea->addWidget(bottom);
    StatusLayout()->show();
    auto* status = new QHBoxLayout(bottom);
    status->setContentsMargins(10, 0, 10, 0);
    for (int i = 0; i < 4; ++i) {
        fStatus[i] = new QLabel;
        fStatus[i]->setObjectName(QStringLiteral("txtStatus%1").arg(i + 1));
        if (i < 3) {
            fStatus[i]->setFixedWidth(150);
            status->addWidget(fStatus[i]);
        }
    }
    status->addStretch(1);
    fStatus[3]->setMinimumWidth(140);
    fStatus[3]->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    status->addWidget(fStatus[3]);
}

void TfrmMain::buildUserInfo()
{
    // A floating child of the window, outside every layout, so placePanel must position it. The
    // 1000 ms timer is only started on Leave of an avatar. Each tick then checks whether the
    // pointer is still over the panel.
    fUserInfo = new QWidget(this);
    fUserInfo->setObjectName(QStringLiteral("pnlUserInfo"));
    fUserInfo->setAttribute(Qt::WA_StyledBackground);
    fUserInfo->setFixedSize(300, 130);
    auto* grid = new QGridLayout(fUserInfo);
    grid->setContentsMargins(10, 8, 10, 8);
    grid->setHorizontalSpacing(6);
    grid->setVerticalSpacing(4);
    // Adds one caption/value row to the grid and returns the value label. Its object name both
    // targets the style rules and lets eventFilter tell the clickable labels apart.
    const auto row = [&](int r, const QString& caption, const char* name) {
        auto* c = new QLabel(caption, fUserInfo);
        c->setProperty("role", QStringLiteral("caption"));
        auto* v = new QLabel(fUserInfo);
        v->setObjectName(QString::fromLatin1(name));
        v->setTextInteractionFlags(Qt::NoTextInteraction);
        grid->addWidget(c, r, 0);
        grid->addWidget(v, r, 1);
        return v;
    };
    fLbedNickName = row(0, QStringLiteral("昵称:"), "lbedNickName");
    fLbedId = row(1, QStringLiteral("登录账号:"), "lbedid");
    fLbedSpaceVol = row(2, QStringLiteral("空间容量:"), "lbedspacevol");
    fLbedSpace = row(3, QStringLiteral("共享空间:"), "lbedspace");
    fLbedNumId = row(4, QStringLiteral("数字账号:"), "lbednumid");
    grid->setColumnStretch(1, 1);
    // The values that lead to the web site look like links.
    for (QLabel* l : {fLbedNickName, fLbedId, fLbedSpace})
        l->setCursor(Qt::PointingHandCursor);
    fUserInfo->hide();
    fHideUserInfo.setInterval(1000);
    connect(&fHideUserInfo, &QTimer::timeout, this, &TfrmMain::HideUserInfoTick);
}

void TfrmMain::buildColorSkin()
{
    // Floating panel of four colour squares. A click passes the square's theme name to
    // SetThemeFromColorSkin. Like the user-info panel, it hides on a one-second timer once the
    // pointer has left it.
    fColorSkin = new QWidget(this);
    fColorSkin->setObjectName(QStringLiteral("pnColorSkin"));
    fColorSkin->setAttribute(Qt::WA_StyledBackground);
    fColorSkin->setFixedSize(104, 28);
    auto* row = new QHBoxLayout(fColorSkin);
    row->setContentsMargins(4, 4, 4, 4);
    row->setSpacing(4);
    const struct {
        const char* name;
        const char* theme;
        const char* color;
    } squares[] = {{"rtrbbgblue", "Blue", "#3A78C2"},
                   {"rtbgpink", "Pink", "#C4507D"},
                   {"rtbggreen", "Green", "#3F8A4E"},
                   {"rtbggray", "Gray", "#5F6872"}};
    for (const auto& sq : squares) {
        auto* b = new QToolButton(fColorSkin);
        b->setObjectName(QString::fromLatin1(sq.name));
        b->setFixedSize(20, 20);
        b->setFocusPolicy(Qt::NoFocus);
        b->setCursor(Qt::PointingHandCursor);
        b->setToolTip(QString::fromLatin1(sq.theme));
        // Each square carries its own fixed colour in a local style sheet, so it keeps that colour
        // whatever theme the application sheet applies.
        b->setStyleSheet(QStringLiteral("QToolButton { background: %1; border: 1px solid #FFFFFF; }"
                                        "QToolButton:hover { border: 1px solid #33404D; }")
                             .arg(QLatin1String(sq.color)));
        const QString theme = QString::fromLatin1(sq.theme);
        connect(b, &QToolButton::clicked, this, [this, theme] { SetThemeFromColorSkin(theme); });
        row->addWidget(b);
    }
    fColorSkin->hide();
    fHideColorSkin.setInterval(1000);
    connect(&fHideColorSkin, &QTimer::timeout, this, &TfrmMain::HideColorSkinTick);
}

// Only x is clamped, to the range from 0 to the window width minus the panel width minus 2. With
// the window 1000 wide and the panel 300, a requested x of 900 becomes 698. If the panel is wider
// than the window, the upper bound drops to 0 and x becomes 0.
void TfrmMain::placePanel(QWidget* panel, QPoint at)
{
    // Floating over the window, never cut off by its right edge.
    at.setX(std::clamp(at.x(), 0, std::max(0, width() - panel->width() - 2)));
    panel->move(at);
    panel->raise();
    panel->show();
}

namespace {

// Megabytes of a stored byte count.
qint64 megabytes(qint64 bytes)
{
    // Rounds to the nearest whole megabyte by adding half a megabyte before dividing. 1,572,864
    // bytes (1.5 MB) gives 2,097,152 / 1,048,576 = 2, and 524,287 bytes gives 0.
    return (bytes + 512 * 1024) / (1024 * 1024);
}

bool cursorInside(const QWidget* w)
{
    // Compares the pointer's global position against the widget's rectangle mapped to global
    // coordinates. Hidden or null widgets never count as under the pointer.
    return w && w->isVisible() && QRect(w->mapToGlobal(QPoint(0, 0)), w->size()).contains(QCursor::pos());
}

} // namespace

void TfrmMain::ShowUserInfo()
{
    // Without a signed-in user nothing is shown. The shared-space address is cut at its first '#',
    // so "…/space#x" becomes "…/space". It stays empty if there is no store or no default public
    // category.
    const TUserPtr user = CurrentUser();
    if (!user)
        return;
    QString webSite;
    if (TNoteStore* store = fController ? fController->Logic().NoteStore() : nullptr) {
        if (const TCategoryPtr shared = store->GetDefaultPublicCategory()) {
            webSite = store->GetPublicUrl(shared);
            if (const int hash = webSite.indexOf(QLatin1Char('#')); hash >= 0)
                webSite.truncate(hash);
        }
    }
    // The quotas are stored in bytes.
    const QString space = QString::number(megabytes(user->GetUsedQuota())) + QStringLiteral("MB/") +
                          QString::number(megabytes(user->GetTotalQuota())) + QStringLiteral("MB");
    // In title mode 1 the information goes to a separate top-level popup placed under the
    // caption's avatar. In mode 0 it goes to the in-window panel under the tool bar's avatar. In
    // both modes a panel that is already open is left untouched and not refilled.
    if (fTitleMode == 1) {
        TfrmUserInfo* popup = GetUserInfoForm();
        fUserInfoPopup = popup;
        if (popup->isVisible())
            return;
        popup->SetUserInfo(user->GetNickName(), user->GetUniqueName(), user->GetUserID(), space, webSite);
        if (fController)
            popup->OpenUrl = [c = QPointer<TdmMainController>(fController)](const QString& url) {
                if (c)
                    c->OpenUrl(url);
            };
        popup->move(fAvatar2->mapToGlobal(QPoint(0, fAvatar2->height())));
        popup->show();
        return;
    }
    if (fUserInfo->isVisible())
        return;
    fLbedNickName->setText(user->GetNickName());
    fLbedId->setText(user->GetUniqueName());
    fLbedNumId->setText(user->GetUserID());
    fLbedSpaceVol->setText(space);
    fLbedSpace->setText(webSite);
    fLbedSpace->setToolTip(webSite);
    placePanel(fUserInfo, fAvatar->mapTo(this, QPoint(0, fAvatar->height())));
}

// Runs once a second after the pointer leaves an avatar. It closes whichever information panel is
// open once the pointer is outside it, and keeps ticking while the pointer stays over it. The
// timer stops once something has been closed or when nothing was open.
void TfrmMain::HideUserInfoTick()
{
    bool stays = false;
    if (fUserInfo->isVisible()) {
        if (cursorInside(fUserInfo))
            stays = true;
        else
            fUserInfo->hide();
    } else if (fTitleMode == 1 && fUserInfoPopup) {
        if (cursorInside(fUserInfoPopup))
            stays = true;
        else
            fUserInfoPopup->close();
    }
    if (!stays)
        fHideUserInfo.stop();
}

// Each click restarts the hide timer, so the panel gets at least a second before HideColorSkinTick
// can close it. A click while it is already open only restarts the timer.
void TfrmMain::ShowColorSkin()
{
    if (!fColorSkin->isVisible())
        placePanel(fColorSkin, fBtnChangeSkin->mapTo(this, QPoint(0, fBtnChangeSkin->height())));
    fHideColorSkin.start();
}

// Keeps ticking, and keeps the panel open, for as long as the pointer stays over it.
void TfrmMain::HideColorSkinTick()
{
    if (cursorInside(fColorSkin))
        return;
    fColorSkin->hide();
    fHideColorSkin.stop();
}

// The panel closes even when the chosen theme is already the current one; only then is nothing
// saved or applied again. Settings are saved only when an ini file factory is set.
void TfrmMain::SetThemeFromColorSkin(const QString& theme)
{
    fColorSkin->hide();
    fHideColorSkin.stop();
    if (DataModuleNote().Theme() == theme)
        return;
    DataModuleNote().SetTheme(theme);
    if (SystemSettings().IniFileFactory())
        SystemSettings().Save();
    ApplyTheme();
}

void TfrmMain::openAccountProfile()
{
    // The address carries the account's token: it goes to the desktop's
    // browser and nowhere else, never into the log.
    const QString url = WebSiteUrl() + QStringLiteral("/account/clientautologin?auth=") +
                        QString::fromLatin1(QUrl::toPercentEncoding(CurrentAuthToken())) +
                        QStringLiteral("&url=/account/profile");
    if (!platform::OpenWithDesktop(url))
        AppLog(LogLevel::Warn, QStringLiteral("The desktop could not open the account profile page."));
}

void TfrmMain::addThemeRules()
{
    // Registers the window's rules under the key "MainForm". The @-names are resolved by the data
    // module and are not CSS of their own. The rules style controls through the object names set
    // while building, so renaming a control without changing its rule loses its style.
    DataModuleNote().AddStyleSheet(QStringLiteral("MainForm"), QStringLiteral(R"(
#MainToolbarLayout, #BookmarksLayout, #pnlNoteListHeadTop, #rtBottom { background: @brToolbar; }
#MainToolbarLayout { border-bottom: 1px solid #D3DBE4; }
#BookmarksLayout { border-bottom: 1px solid #D3DBE4; }
#rtBottom { border-top: 1px solid #D3DBE4; }
#rtBottom QLabel { color: #5F6B77; }
#NavigationLayout, #tvNavigation { background: @brTreeBackground; border: none; }
#NoteListLayout { background: #FFFFFF; border-right: 1px solid #DDE3EA; }
#pnlNoteListHeadTop { border-bottom: 1px solid #DDE3EA; }
#NoteEditorLayout { background: #FFFFFF; }
#NoteEditorFormLayout { color: #9AA4AE; }
#edtSearch { border: 1px solid #C8D2DC; border-radius: 3px; padding: 2px 4px; background: #FFFFFF; }
#edtSearch:focus { border-color: @brEditFocusBorder; }
#MainToolbarLayout QToolButton { color: #33404D; border: none; padding: 2px 6px; }
#MainToolbarLayout QToolButton:hover { background: @brListItemHover; border-radius: 3px; }
#CaptionLayout QToolButton { border: none; border-radius: 2px; background: transparent; }
#CaptionLayout QToolButton:hover { background: @brCaptionButtonHover; }
#CaptionLayout QToolButton:pressed { background: @brCaptionButtonDown; }
#rtTitleToolBar QToolButton { color: @brCaptionText; border: none; padding: 0 6px; }
#btnBookmarkButton { border: 1px solid #C8D2DC; border-radius: 3px; background: #FFFFFF; color: #33404D; }
#rtNotFind { background: #FFFFFF; }
#txtNotFind { color: #8A949E; }
#lblNickName { color: #33404D; }
#lblNickName2 { color: @brCaptionText; }
#pnlUserInfo, #pnColorSkin { background: #FFFFFF; border: 1px solid #C8DAE5; }
#pnlUserInfo QLabel { color: #33404D; }
#pnlUserInfo QLabel[role="caption"] { font-weight: bold; }
#lbedNickName, #lbedid, #lbedspace { color: @brLinkText; }
QMenu { background: #FFFFFF; border: 1px solid #C8DAE5; padding: 6px 0 9px 0; }
QMenu::item { height: 24px; padding: 0 20px 0 31px; color: #222222; }
QMenu::item:selected { background: @brMenuItemHover; }
QMenu::item:disabled { color: #A0A8B0; }
QMenu::separator { height: 1px; background: #C8DAE5; margin: 1px 11px 1px 31px; }
)"));
}

// Registers the rules again before applying the sheet, then reloads the picture of each descendant
// that names one. Buttons get it as an icon. Labels get it scaled to their current size, keeping
// its aspect ratio; a missing picture is set as a null pixmap, which clears the label. The tree's
// delegate colours are partly fixed and partly taken from the theme's default-button brush, so the
// tree is repainted by hand.
void TfrmMain::ApplyTheme()
{
    TDataModuleNote& theme = DataModuleNote();
    addThemeRules();
    theme.ApplyStyleSheet();
    for (QWidget* w : findChildren<QWidget*>()) {
        const QString picture = w->property(kPictureProperty).toString();
        if (picture.isEmpty())
            continue;
        if (auto* b = qobject_cast<QAbstractButton*>(w)) {
            b->setIcon(QIcon(MainPicture(picture)));
        } else if (auto* l = qobject_cast<QLabel*>(w)) {
            const QPixmap p = MainPicture(picture);
            l->setPixmap(p.isNull() ? p : p.scaled(l->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
        }
    }
    if (fTree) {
        fTree->ItemDelegate()->SetColors(QColor(0x2B, 0x33, 0x3C), QColor(0x8A, 0x94, 0x9E),
                                         theme.Brush(QStringLiteral("brDefaultButton")).MainColor(),
                                         QColor(0x6B, 0x75, 0x80));
        fTree->viewport()->update();
    }
}

int TfrmMain::IsHitCaption(const QPoint& clientPos) const
{
    // The base form's answer wins. Beyond it, only the visible mode-0 tool bar can add caption
    // area, so in title mode 1 or full screen the base decides alone.
    if (const int base = TfrmBase::IsHitCaption(clientPos))
        return base;
    if (!fMainToolbar->isVisible())
        return hcNone;
    // The colour panel floats over the tool bar, so clicks on it must reach its squares and not
    // start a window drag.
    if (fColorSkin->isVisible() && fColorSkin->geometry().contains(clientPos))
        return hcNone;
    const QPoint local = fMainToolbar->mapFrom(this, clientPos);
    if (!fMainToolbar->rect().contains(local))
        return hcNone;
    // Its buttons and the user's name are controls; the rest drags.
    for (QWidget* w : fMainToolbar->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (w->isVisible() && w->geometry().contains(local) && w != fAvatar)
            return hcNone;
    }
    if (fNickName->isVisible() && fNickName->rect().contains(fNickName->mapFrom(this, clientPos)))
        return hcNone;
    return hcCaption;
}

// ------------------------------------------------------------ hosted parts

void TfrmMain::SetNoteListWidget(QWidget* list)
{
    // Setting the same widget again does nothing. The old list is only taken out of the layout and
    // is not deleted here. A new list with no object name gets "NoteListControl", and it is given
    // stretch 1 so it fills the space below the header.
    if (fNoteList == list)
        return;
    if (fNoteList)
        fNoteListHost->removeWidget(fNoteList);
    fNoteList = list;
    if (list) {
        list->setObjectName(list->objectName().isEmpty() ? QStringLiteral("NoteListControl") : list->objectName());
        fNoteListHost->addWidget(list, 1);
    }
}

void TfrmMain::SetEditorWidget(QWidget* editor)
{
    // Same swap rule as SetNoteListWidget. The placeholder label is visible exactly when no editor
    // is hosted.
    if (fEditor == editor)
        return;
    if (fEditor)
        fEditorHost->removeWidget(fEditor);
    fEditor = editor;
    fEditorPlaceholder->setVisible(!editor);
    if (editor)
        fEditorHost->addWidget(editor, 1);
}

bool TfrmMain::EditorHasFocus() const
{
    QWidget* f = QApplication::focusWidget();
    // True when the focused widget is the editor itself or anything inside it; false when no
    // editor is hosted.
    return f && fEditor && (f == fEditor || fEditor->isAncestorOf(f));
}

bool TfrmMain::NoteListHasFocus() const
{
    QWidget* f = QApplication::focusWidget();
    return f && fNoteList && (f == fNoteList || fNoteList->isAncestorOf(f));
}

// ------------------------------------------------------------ data and layout

void TfrmMain::InitializeData()
{
    // Drops any running search task together with its connection, and clears the search helper,
    // before the user's name and layout are loaded again. DoSearch makes a new task on the next
    // search.
    if (fSearchTask) {
        fSearchTask.reset();
    }
    fSearchHelper->CleanUp();
    RefreshUserInfo();
    LoadLastLayout();
}

void TfrmMain::RefreshUserInfo()
{
    const TUserPtr user = CurrentUser();
    fNickName->setText(user ? user->GetNickName() : QString());
    fNickName2->setText(fNickName->text());
}

void TfrmMain::LoadLastLayout()
{
    // A window placed before (an earlier sign-in) opens again on its screen.
    const QRect where = testAttribute(Qt::WA_Moved) ? geometry() : QRect();
    const TMainWindowPlacement p = RestoreMainWindowPlacement(SystemSettings().MainFormInfo, fScreens(), where);
    setGeometry(p.Rect);
    if (p.Maximized)
        setWindowState(windowState() | Qt::WindowMaximized);
    QList<int> sizes = fMainSplitter->sizes();
    // The saved width replaces the first pane's width while the splitter's total is kept. For
    // example, {160, 840} with a saved width of 200 becomes {200, 800}. A saved 1200 gives {1200,
    // 1}, because the remainder never drops below 1.
    if (SystemSettings().NavigationWidth > 0 && sizes.size() == 2) {
        const int total = sizes[0] + sizes[1];
        sizes[0] = SystemSettings().NavigationWidth;
        sizes[1] = std::max(1, total - sizes[0]);
        fMainSplitter->setSizes(sizes);
    }
    QList<int> right = fRightSplitter->sizes();
    if (SystemSettings().NoteListWidth > 0 && right.size() == 2) {
        const int total = right[0] + right[1];
        right[0] = SystemSettings().NoteListWidth;
        right[1] = std::max(1, total - right[0]);
        fRightSplitter->setSizes(right);
    }
    if (SystemSettings().NavigationTagFoldState.has_value() && fController) {
        const QModelIndex tags = fController->Logic().Navigation().IndexOfName(QStringLiteral("tviTags"));
        // The setting records whether the tag branch was folded, so the branch is expanded exactly
        // when that flag is false.
        fTree->setExpanded(tags, !*SystemSettings().NavigationTagFoldState);
    }
}

void TfrmMain::SaveLastLayout()
{
    // While maximised or full screen, the normal geometry is stored as the size to return to; an
    // invalid one falls back to the current geometry.
    const QRect normal = isMaximized() || isFullScreen() ? normalGeometry() : geometry();
    SystemSettings().MainFormInfo = GetFormInfo(geometry(), normal.isValid() ? normal : geometry(), isMaximized());
    // Folded panels keep the widths they had; a window merely hidden (every
    // window is, by the time the program quits and saves) does not count.
    if (!fNavigationLayout->isHidden())
        SystemSettings().NavigationWidth = fNavigationLayout->width();
    if (!fNoteListLayout->isHidden())
        SystemSettings().NoteListWidth = fNoteListLayout->width();
    if (fController) {
        const QModelIndex tags = fController->Logic().Navigation().IndexOfName(QStringLiteral("tviTags"));
        // Stored as "folded", the inverse of expanded, which is what LoadLastLayout expects.
        SystemSettings().NavigationTagFoldState = !fTree->isExpanded(tags);
    }
    if (SystemSettings().IniFileFactory())
        SystemSettings().Save();
}

void TfrmMain::ShowRecentNotes()
{
    if (fController)
        fController->Logic().Navigation().Select(
            fController->Logic().Navigation().IndexOfName(QStringLiteral("tviRecentNotes")));
}

void TfrmMain::DisplayMainForm()
{
    // showNormal restores a minimised window, whereas show alone would leave it minimised. raise
    // and activateWindow then bring it in front of other windows.
    if (isMinimized())
        showNormal();
    else
        show();
    raise();
    activateWindow();
    ForceRefreshUI();
}

void TfrmMain::ForceRefreshUI()
{
    if (fController)
        fController->Logic().Timers().ForceRefreshUI();
}

void TfrmMain::ApplyFoldState(bool folded)
{
    // Folding hides both the navigation and the note list panes, leaving the editor.
    // SaveLastLayout skips the widths of panes hidden this way.
    fNavigationLayout->setVisible(!folded);
    fNoteListLayout->setVisible(!folded);
}

void TfrmMain::SetFullScreen(bool on)
{
    // Repeated calls with the current state do nothing, so the saved geometry is not overwritten
    // by the full-screen one.
    if (on == fInFullScreen)
        return;
    fInFullScreen = on;
    if (on) {
        fLastRect = geometry();
        fLastWindowState = windowState();
        fMainToolbar->hide();
        fTitleToolBar->hide();
        fBookmarksLayout->hide();
        fNavigationLayout->hide();
        fNoteListLayout->hide();
        showFullScreen();
    } else {
        // Coming back, the title mode is applied again so the right tool bar shows, and the panes
        // follow the controller's current fold state, not what they were before. The old geometry
        // is set only for a window that was not maximised, since a maximised window takes its size
        // from the screen.
        fBookmarksLayout->show();
        ApplyTitleMode(UserSettings().TitleMode);
        ApplyFoldState(fController && fController->Logic().Folded());
        setWindowState(fLastWindowState & ~Qt::WindowFullScreen);
        if (!(fLastWindowState & Qt::WindowMaximized))
            setGeometry(fLastRect);
    }
    if (fController)
        fController->Logic().SetInFullScreen(on);
}

void TfrmMain::ApplyTitleMode(int mode)
{
    // Only modes 0 and 1 are known. Any other value changes neither fTitleMode nor which bar is
    // shown.
    if (mode == 0 || mode == 1)
        fTitleMode = mode;
    if (mode == 0) {
        fMainToolbar->show();
        fTitleToolBar->hide();
    } else if (mode == 1) {
        fMainToolbar->hide();
        fTitleToolBar->show();
    }
}

void TfrmMain::ShowNoteStatus(const TNoteStatusTexts& texts)
{
    // Fills the first three status labels; the fourth, right-aligned one is left as it is.
    fStatus[0]->setText(texts.Created);
    fStatus[1]->setText(texts.Updated);
    fStatus[2]->setText(texts.Size);
}

void TfrmMain::ClearNoteStatus()
{
    for (int i = 0; i < 3; ++i)
        fStatus[i]->clear();
}

void TfrmMain::ShowBookmarks(const std::vector<TBookmarkButton>& buttons)
{
    // The old buttons, found by their shared object name, are deleted before the new ones are
    // made. Each new button is placed at its own x and at the fixed y and size from
    // TBookmarkButton. show() is needed because a child created after its parent is visible starts
    // out hidden.
    qDeleteAll(BookmarkButtons());
    for (const TBookmarkButton& b : buttons) {
        auto* button = new QPushButton(b.Text, fBookmarks);
        button->setObjectName(QStringLiteral("btnBookmarkButton"));
        button->setGeometry(b.X, TBookmarkButton::Y, TBookmarkButton::Width, TBookmarkButton::Height);
        button->setFocusPolicy(Qt::NoFocus);
        button->show();
    }
}

QList<QPushButton*> TfrmMain::BookmarkButtons() const
{
    return fBookmarks->findChildren<QPushButton*>(QStringLiteral("btnBookmarkButton"), Qt::FindDirectChildrenOnly);
}

void TfrmMain::ShowSyncStatusImage(const TSyncStatusView& view)
{
    // An empty bitmap name keeps the previous picture; only visibility and the tool tip change.
    fImgStatus->setVisible(view.StatusImageVisible);
    if (!view.StatusBitmap.isEmpty())
        fImgStatus->setPixmap(MainPicture(view.StatusBitmap).scaled(16, 16, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    fImgStatus->setToolTip(view.Hint);
}

void TfrmMain::ShowNotFound(bool show)
{
    // Built on first use as a child of the note list column but outside its layout. It is
    // therefore placed by hand over the list's geometry and raised above it each time it is shown.
    if (!fNotFind) {
        fNotFind = new QWidget(fNoteListLayout);
        fNotFind->setObjectName(QStringLiteral("rtNotFind"));
        fNotFind->setAttribute(Qt::WA_StyledBackground);
        auto* column = new QVBoxLayout(fNotFind);
        column->setContentsMargins(0, 30, 0, 0);
        column->setSpacing(0);
        fImgNotFind = new QLabel(fNotFind);
        fImgNotFind->setObjectName(QStringLiteral("imgNotFind"));
        fImgNotFind->setAlignment(Qt::AlignHCenter | Qt::AlignBottom);
        auto* text = new QLabel(QStringLiteral("未找到任何相关笔记"), fNotFind);
        text->setObjectName(QStringLiteral("txtNotFind"));
        text->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        column->addWidget(fImgNotFind);
        column->addWidget(text);
        column->addStretch(1);
    }
    // The theme's picture, taken each time: the theme may have changed.
    fImgNotFind->setPixmap(MainPicture(QStringLiteral("bmpNotFind")));
    if (show && fNoteList) {
        fNotFind->setGeometry(fNoteList->geometry());
        fNotFind->raise();
    }
    fNotFind->setVisible(show);
}

// ------------------------------------------------------------ search

void TfrmMain::DoSearch()
{
    // One search for what the box holds: the box's typing delay must not
    // start it again, later, over what this one found.
    fSearchHelper->DelayTimer().stop();
    // Without a controller, nothing is searched and the box's searching state is left as it is.
    if (!fController)
        return;
    IMainNoteList* list = fController->Logic().NoteList();
    TNoteStore* store = fController->Logic().NoteStore();
    const QString text = fSearch->text();
    // An empty or whitespace-only box, or no note store, ends the search: the box stops showing
    // progress and, when a list exists, the controller returns it to the tree's selection.
    if (text.trimmed().isEmpty() || !store) {
        // Back to what the tree shows.
        fSearchHelper->SetIsSearching(false);
        if (list)
            fController->Logic().LeaveSearch();
        return;
    }
    if (!fSearchTask) {
        fSearchTask = std::make_unique<TNoteSearchTask>();
        // The list follows the task's result list as answers come in; the
        // box shows the search running until the last one is in.
        connect(fSearchTask.get(), &TNoteSearchTask::finished, this, [this] { fSearchHelper->SetIsSearching(false); });
    }
    // The search covers the notes that the store's recent-notes set returns, copied into a vector.
    const std::vector<TNotePtr> scope = store->RecentNotes().GetNotes().ToVector();
    fSearchHelper->SetIsSearching(true);
    fSearchTask->Search(text, &scope);
    if (!list)
        return;
    list->SetSearchMode(true);
    // The list is given the task's own result list, not a copy, which is how it follows answers as
    // they come in.
    list->ShowSearchResults(&fSearchTask->SearchResults());
}

// ------------------------------------------------------------ keys and closing

bool TfrmMain::HandleShortcut(int key, Qt::KeyboardModifiers modifiers)
{
    if (!fController)
        return false;
    // The context tells ShortcutCommand where the key was pressed: full screen, main window
    // active, and whether focus is in the editor, exactly on the tree, or inside the note list.
    TShortcutContext c;
    c.InFullScreen = fInFullScreen;
    c.MainWindowActive = QApplication::activeWindow() == this || isActiveWindow();
    c.EditorHasFocus = EditorHasFocus();
    QWidget* focus = QApplication::focusWidget();
    c.TreeHasFocus = focus == fTree;
    c.NoteListHasFocus = NoteListHasFocus();
    const auto r = ShortcutCommand(key, modifiers, c);
    if (!r)
        return false;
    // A disabled command is not executed, but r->Handled is still returned, so its key can still
    // be consumed.
    if (fController->Logic().IsEnabled(r->Command))
        fController->Execute(r->Command);
    return r->Handled;
}

bool TfrmMain::eventFilter(QObject* watched, QEvent* e)
{
    switch (e->type()) {
    case QEvent::Enter:
        // Entering either avatar cancels a pending hide and opens the information for the current
        // title mode; leaving it starts the one-second hide timer.
        if (watched == fAvatar || watched == fAvatar2) {
            fHideUserInfo.stop();
            ShowUserInfo();
        }
        break;
    case QEvent::Leave:
        if (watched == fAvatar || watched == fAvatar2)
            fHideUserInfo.start();
        break;
    case QEvent::MouseButtonRelease:
        if (static_cast<QMouseEvent*>(e)->button() != Qt::LeftButton)
            break;
        // A left-button release on the nick name or account value opens the account profile, and
        // one on the shared-space value opens that address. Empty labels are left alone, and a
        // handled click is not passed on.
        if ((watched == fLbedId || watched == fLbedNickName) && !static_cast<QLabel*>(watched)->text().isEmpty()) {
            openAccountProfile();
            return true;
        }
        if (watched == fLbedSpace && !fLbedSpace->text().isEmpty() && fController) {
            fController->OpenUrl(fLbedSpace->text());
            return true;
        }
        break;
    default:
        break;
    }
    // A key release clears the remembered press, so the next press of the same key is looked at
    // again.
    if (e->type() == QEvent::KeyRelease) {
        fLastKeyEvent = nullptr;
    } else if (e->type() == QEvent::KeyPress && watched->isWidgetType()) {
        // One look per key press: an unhandled key reaches the filter again
        // for each parent it is passed on to.
        auto* key = static_cast<QKeyEvent*>(e);
        // When a key press is passed on to a parent, the same event object comes back with the
        // same key; only its first pass is examined.
        if (e == fLastKeyEvent && key->key() == fLastKey)
            return TfrmBase::eventFilter(watched, e);
        fLastKeyEvent = e;
        fLastKey = key->key();
        // Esc is the search box's own before it is the window's: it empties
        // the box and the list returns to what it showed before the search.
        if (watched == fSearch && key->key() == Qt::Key_Escape && !fInFullScreen) {
            fSearchHelper->CleanUp();
            DoSearch();
            return true;
        }
        // So is Esc in the tree's rename box: it drops the rename.
        if (key->key() == Qt::Key_Escape && !fInFullScreen && fTree && watched != fTree
            && fTree->isAncestorOf(static_cast<QWidget*>(watched)))
            return TfrmBase::eventFilter(watched, e);
        // A menu that is up answers the keys itself (Esc closes it); the
        // window's keys would act behind it, on what it was opened for.
        if (qobject_cast<QMenu*>(QApplication::activePopupWidget()))
            return TfrmBase::eventFilter(watched, e);
        if (HandleShortcut(key->key(), key->modifiers()))
            return true;
    }
    return TfrmBase::eventFilter(watched, e);
}

void TfrmMain::closeEvent(QCloseEvent* e)
{
    // The current note is asked to save before both a real close and one that only hides the
    // window.
    Q_EMIT currentNoteSaveRequested();
    // fTerminating lets the window actually close when the program quits; otherwise closing only
    // hides it.
    if (fTerminating) {
        e->accept();
        return;
    }
    // Closing only hides: the program stays in the notification area.
    e->ignore();
    hide();
    if (fController)
        fController->Logic().CheckAutoSync();
}

void TfrmMain::changeEvent(QEvent* e)
{
    TfrmBase::changeEvent(e);
    // Losing activation, for example by switching to another program, also asks the current note
    // to save.
    if (e->type() == QEvent::ActivationChange && !isActiveWindow())
        Q_EMIT currentNoteSaveRequested();
}

void TfrmMain::showEvent(QShowEvent* e)
{
    TfrmBase::showEvent(e);
    // However it comes up (the tray, a second start, after a capture), the
    // window repaints as DisplayMainForm has it do.
    ForceRefreshUI();
}

void TfrmMain::moveEvent(QMoveEvent* e)
{
    TfrmBase::moveEvent(e);
    // The new-note bubble keeps pointing at its button.
    if (TfrmHintFirstNewNoteButton* bubble = TfrmHintFirstNewNoteButton::Current())
        bubble->UpdatePosition(fBtnNewNote);
}

} // namespace qx
