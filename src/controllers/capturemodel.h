#pragma once

// What the screen capture window does with the mouse, without drawing
// anything: picking a window under the cursor, dragging, moving and resizing
// the region with its eight handles, the annotations and their undo, and
// where the tool bar and the size text go. All points are in the capture
// window's coordinates (origin at the top-left of the union of all screens).

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QDateTime>
#include <QString>

#include <optional>
#include <vector>

namespace qx {

enum class TCapWndState { csNoneCap, csCapWnding, csHaveCapedWnd, csUseDragRect };
enum class TLMouseState { csNone, csMouseDown, csMouseDrag, csMouseUp };
enum class TDrawCmdKind { cmd_null, cmd_Arrows, cmd_line, cmd_rect, cmd_ellipse };
enum class TDrawDirection { gdUpLeft, gdUp, gdUpRight, gdRight, gdDownRight, gdDown, gdDownLeft, gdLeft };

// The frame and handle colour, 0xRRGGBB.
constexpr unsigned kCaptureFrameColor = 0x35BC81;

// One recorded annotation: the start point as left/top and the end point as
// right/bottom, not normalised.
struct TPreDrawRect {
    TDrawCmdKind cmd = TDrawCmdKind::cmd_null;
    QPoint start;
    QPoint end;
    int uintMark = 0; // stroke number grouping the segments of one brush stroke
    int width = 3;
    unsigned color = 0xFF0000; // 0xRRGGBB
};

// A window on the screen, frontmost first, with the windows inside it.
struct TCaptureWindow {
    QRect rect;
    bool isDesktop = false;
    std::vector<TCaptureWindow> children;
};

struct TCaptureColor {
    const char* Name;
    unsigned Rgb;
};
// The twelve colours of the palette in their order.
const std::vector<TCaptureColor>& CaptureColors();
// The three pen widths.
constexpr int kPenSmall = 1, kPenMiddle = 3, kPenBig = 5;

class TCaptureModel {
public:
    TCaptureModel(const QRect& window, std::vector<TCaptureWindow> windows);

    // Mouse, in window coordinates.
    void MouseMove(const QPoint& p, bool leftDown);
    void LeftDown(const QPoint& p);
    void LeftUp(const QPoint& p);
    // Right button: true when the capture is to be cancelled; a dragged
    // region is only discarded.
    bool RightClick();

    // The handle under the point, when the region is fixed and no tool is on.
    std::optional<TDrawDirection> HandleAt(const QPoint& p) const;

    // Drawing tools.
    void ChooseTool(TDrawCmdKind cmd);
    TDrawCmdKind Tool() const { return fCmd; }
    bool EditMode() const { return fEditMode; }
    void SetPenWidth(int w) { fWidth = w; }
    int PenWidth() const { return fWidth; }
    void SetColor(unsigned rgb) { fColor = rgb; }
    unsigned Color() const { return fColor; }
    void Undo();

    // State.
    TCapWndState CapWndState() const { return fCapWndState; }
    int State() const { return fState; } // 0 nothing, 1 dragging, 2 fixed
    QRect Region() const { return fRegion; }
    // The region the result is taken from: the whole window when none.
    QRect ResultRegion() const { return fRegion.isEmpty() ? QRect(QPoint(0, 0), fWindow.size()) : fRegion; }
    QRect HighlightRect() const { return fCurCapRect; }
    bool HighlightIsDesktop() const { return fHighlightIsDesktop; }
    const std::vector<TPreDrawRect>& Annotations() const { return fAnnotations; }
    // The annotation being drawn (not for the brush), when there is one.
    std::optional<TPreDrawRect> InProgress() const;
    bool HandlesVisible() const { return fState == 2 && !fMoving && !fSizing; }
    // Where each handle goes (6 x 6 squares).
    QRect HandleRect(TDrawDirection d) const;
    std::optional<TDrawDirection> SizingHandle() const { return fSizing; }

    // Tool bar and size text.
    QString SizeText() const;
    bool SizeTextVisible() const { return fState >= 1 && !fRegion.isEmpty(); }
    // Top-left of the tool bar of the given size.
    QPoint ToolBarPosition(const QSize& toolbar) const;
    bool ToolBarInside(const QSize& toolbar) const;
    // Hidden while the mouse is pressed in a region that holds the tool bar.
    bool ToolBarVisible(const QSize& toolbar) const { return fState == 2 && !(fPressedInRegion && ToolBarInside(toolbar)); }
    // Where the size box goes; inside the region when above the window.
    QRect SizeTextRect(const QSize& box) const;
    bool SizeTextInside(const QSize& box) const;

private:
    const TCaptureWindow* windowAt(const std::vector<TCaptureWindow>& list, const QPoint& p) const;
    void pickWindowAt(const QPoint& p);
    void resizeTo(const QPoint& p);

    QRect fWindow;
    std::vector<TCaptureWindow> fWindows;
    TCapWndState fCapWndState = TCapWndState::csNoneCap;
    TLMouseState fLMouseState = TLMouseState::csNone;
    int fState = 0;
    QPoint fStartPoint;
    QPoint fPreMousePoint;
    bool fHavePreMousePoint = false;
    QRect fCurCapRect;
    bool fHighlightIsDesktop = false;
    QRect fRegion;

    // Moving and resizing.
    bool fMoving = false;
    QPoint fMoveOffset;
    std::optional<TDrawDirection> fSizing;
    bool fPressedInRegion = false;

    // Annotating.
    TDrawCmdKind fCmd = TDrawCmdKind::cmd_null;
    bool fEditMode = false;
    int fWidth = kPenMiddle;
    unsigned fColor = 0xFF0000;
    int fStroke = 0;
    bool fDrawing = false;
    bool fDragged = false;
    QPoint fOrigin;
    QPoint fOld;
    std::vector<TPreDrawRect> fAnnotations;
};

// The capture's save name: "Quexa截图" + local time as yyyyMMddhhmmss.
QString CaptureSaveBaseName(const QDateTime& localTime);
// The file name of a capture inserted into a note: "Quexa截图", the local
// time to the millisecond (two captures in one second differ), ".jpg".
QString CaptureInsertFileName(const QDateTime& localTime);
// The file name written for the name entered and the filter chosen (0 jpg,
// 1 png, 2 bmp, 3 gif): the filter's extension, added unless the name already
// ends with it (the file then holds that format).
QString CaptureSaveFileName(const QString& entered, int filterIndex);
QString CaptureSaveFormat(int filterIndex); // "JPG", "PNG", "BMP", "GIF"

} // namespace qx
