#pragma once

// The skinned window: a frameless top-level window with a caption of our
// own (drag to move, double-click to maximize), minimize/maximize/close
// buttons drawn from theme pictures, 8-pixel sizing zones handed to the window
// manager, a rounded shape and maximizing to the work area of its screen.

#include <QAbstractButton>
#include <QLabel>
#include <QPointer>
#include <QWidget>

class QVBoxLayout;
class QHBoxLayout;

namespace qx {

// The system's sizing commands (a sizing command plus the zone number).
enum TSizingCommand : int {
    scNone = 0,
    scSizeLeft = 61441,
    scSizeRight = 61442,
    scSizeTop = 61443,
    scSizeTopLeft = 61444,
    scSizeTopRight = 61445,
    scSizeBottom = 61446,
    scSizeBottomLeft = 61447,
    scSizeBottomRight = 61448,
};

struct TSizingZone {
    int Command = scNone;
    Qt::Edges Edges;
    Qt::CursorShape Cursor = Qt::ArrowCursor;
};

// The zone of a point (window coordinates) of a window of the given size:
// corners win over edges, edges are `border` pixels wide.
TSizingZone SizingZoneAt(const QPoint& pos, const QSize& size, int border = 8);

// What a point of the caption is (IsHitCaption).
enum THitCaption : int { hcNone = 0, hcCaption = 1, hcCaptionControl = 2 };

// The caption of a window the system gives none of its own: what task bars
// and window lists show for it.
QString ProgramCaption();

// For a hint that comes up on its own while the user may be typing: some
// platforms activate every window they show, whatever it asks; on its
// activation (event `e` of `hint`) the keyboard goes back to `typingIn`.
void ReturnKeyboardOnActivation(QWidget* hint, const QEvent* e, const QPointer<QWidget>& typingIn);

// For a hint that stays on top: a dialog opened over the program blocks it,
// and the hint would cover that dialog's buttons while it cannot be closed
// itself. On its event `e` it hides while blocked (`hiddenWhileBlocked`
// remembers it) and comes back afterwards.
void MakeWayForBlockingDialog(QWidget* hint, const QEvent* e, bool& hiddenWhileBlocked);

// Modal results of the skinned windows.
enum TModalResult : int { mrNone = 0, mrOk = 1, mrCancel = 2 };

// A button drawn from three theme pictures (normal, hover, pressed).
class TBitmapButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit TBitmapButton(QWidget* parent = nullptr);
    void SetPictures(const QString& normal, const QString& hover, const QString& down);
    QString NormalPicture() const { return fNormal; }
    QString HoverPicture() const { return fHover; }
    QString DownPicture() const { return fDown; }
    // The picture name shown for the current mouse state.
    QString CurrentPicture() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* e) override;
    void enterEvent(QEnterEvent* e) override;
    void leaveEvent(QEvent* e) override;

private:
    QString fNormal, fHover, fDown;
    bool fHovered = false;
};

class TfrmBase : public QWidget {
    Q_OBJECT
public:
    explicit TfrmBase(QWidget* parent = nullptr);
    ~TfrmBase() override;

    // The area derived windows fill (between caption and status area).
    QWidget* ClientLayout() const { return fClientLayout; }
    QWidget* CaptionLayout() const { return fCaptionLayout; }
    QWidget* StatusLayout() const { return fStatusLayout; }
    TBitmapButton* btnCloseWindow() const { return fBtnClose; }
    TBitmapButton* btnMax() const { return fBtnMax; }
    TBitmapButton* btnMin() const { return fBtnMin; }

    // The caption text; hidden when empty. Dialogs show their window title.
    QString vgCaption() const;
    void SetvgCaption(const QString& text);
    bool ShowPavixBeta() const;
    void SetShowPavixBeta(bool value);
    // Whether double-clicking the caption maximizes or restores (off while the
    // window has no maximize button).
    bool DisableDbClickTitle() const { return fDisableDbClickTitle; }
    void SetDisableDbClickTitle(bool value) { fDisableDbClickTitle = value; }

    bool ShowSizeGrip() const { return fShowSizeGrip; }
    void SetShowSizeGrip(bool value);
    bool ShowMaxButton() const { return fShowMaxButton; }
    void SetShowMaxButton(bool value);
    bool ShowMiniButton() const { return fShowMiniButton; }
    void SetShowMiniButton(bool value);

    // 0: not on the caption, 1: the caption itself (drags), 2: a control of the
    // caption. Windows with a title bar of their own answer for it.
    virtual int IsHitCaption(const QPoint& clientPos) const;

    // The sizing command of the last mouse position (0 outside the zones).
    int LastSysCmd() const { return fLastSysCmd; }
    // The geometry the window takes when maximized: its screen's work area,
    // within the window's maximum size.
    QRect MaximizedGeometry() const;
    void ToggleMaximize();

    // Runs the window modally; the answer is its modal result (Cancel when it
    // was closed without one).
    int ShowModal();
    int ModalResult() const { return fModalResult; }
    // Ends a modal run (or a plain showing) with the result.
    void SetModalResult(int result);

Q_SIGNALS:
    // The window closed; result is its modal result.
    void ModalFinished(int result);

protected:
    // Whether the window may close now; a refusal keeps it open.
    virtual bool CanCloseQuery() { return true; }
    // Adds rules to the shared style sheet for this window kind.
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void changeEvent(QEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    bool event(QEvent* e) override;

private:
    void updateMaxButton();
    void updateMask();
    void installWindowFilter();
    bool handleWindowMouse(QEvent* e);
    void setSizingCursor(const QPoint& pos);

    QVBoxLayout* fRootLayout = nullptr;
    QWidget* fCaptionLayout = nullptr;
    QWidget* fClientLayout = nullptr;
    QWidget* fStatusLayout = nullptr;
    QLabel* fCaptionLogo = nullptr;
    QLabel* fCaptionLabel = nullptr;
    QLabel* fBetaLogo = nullptr;
    TBitmapButton* fBtnMin = nullptr;
    TBitmapButton* fBtnMax = nullptr;
    TBitmapButton* fBtnClose = nullptr;
    bool fShowSizeGrip = true;
    bool fShowMaxButton = true;
    bool fShowMiniButton = true;
    bool fDisableDbClickTitle = false;
    int fLastSysCmd = scNone;
    // The rectangle the window had before it was maximized: restoring goes
    // back to it, whatever size the window manager hands back.
    QRect fRestoreGeometry;
    bool fCursorOverridden = false;
    bool fCaptionPressed = false;
    bool fManualDrag = false;
    Qt::Edges fManualEdges;
    QRect fResizeStart;
    QPoint fResizePress;
    QPoint fPressPos;
    QPoint fDragOffset;
    QPointer<QWindow> fFilteredWindow;
    int fModalResult = mrNone;
    bool fInModal = false;
};

} // namespace qx
