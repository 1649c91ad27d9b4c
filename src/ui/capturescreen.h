#pragma once

// The screen capture window: the frozen desktop darkened, the chosen region
// bright with its frame and handles, a tool bar to annotate, undo, save,
// cancel or finish. The logic lives in TCaptureModel; this window paints it
// and feeds it the mouse.

#include "controllers/capturemodel.h"

#include <QByteArray>
#include <QImage>
#include <QWidget>

#include <functional>
#include <memory>

class QEventLoop;
class QToolButton;
class QFrame;

namespace qx {

// Each channel of the picture scaled by 100/255: the dark backdrop.
QImage DarkenCapture(const QImage& screen);
// Draws the annotations onto the picture (window coordinates).
void PaintAnnotations(QImage& picture, const std::vector<TPreDrawRect>& annotations);
// The picture as JPEG data at quality 90.
QByteArray EncodeCaptureJpeg(const QImage& picture);
// The whole desktop: every screen's content placed in the union of the
// screens; virtualGeometry receives that union.
QImage GrabDesktop(QRect* virtualGeometry);

class TFormCaptureScr : public QWidget {
    Q_OBJECT
public:
    // screen: the frozen desktop; geometry: where it lies on the screens;
    // windows: what can be picked, relative to geometry's top-left.
    TFormCaptureScr(const QImage& screen, const QRect& geometry, std::vector<TCaptureWindow> windows, QWidget* parent = nullptr);
    ~TFormCaptureScr() override;

    // Shows the window and waits: 1 when the user finished, 2 otherwise.
    int ShowModal();
    // The region with its annotations, as JPEG data (after 1).
    QByteArray ResultImg() const { return FResultImg; }
    QImage ResultImage() const { return fResultImage; }
    // Fills jpeg with the region's current content.
    void GetCaptureJpg(QByteArray& jpeg) const;

    TCaptureModel& Model() { return *fModel; }
    QWidget* ToolBar() const { return fToolBar; }

    // The tool bar's commands, also reachable from tests.
    void Finish();
    void Cancel();
    void Save();
    // Where Save asks for a file; tests replace it. Returns the name entered
    // (empty: the user cancelled) and the filter chosen.
    std::function<QString(const QString& proposed, int* filterIndex)> AskSaveFileName;

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void mouseDoubleClickEvent(QMouseEvent*) override;
    void keyPressEvent(QKeyEvent*) override;

private:
    void buildToolBar();
    void chooseTool(TDrawCmdKind cmd, QToolButton* button);
    void layoutToolBar();
    QImage renderRegion(bool withInProgress) const;
    void done(int result);
    void updateCursor(const QPoint& p);

    QImage FbmpScreen;
    QImage FbmpScreenGray;
    std::unique_ptr<TCaptureModel> fModel;
    QByteArray FResultImg;
    QImage fResultImage;
    QWidget* fToolBar = nullptr;
    QFrame* fStyleRow = nullptr;
    QWidget* fSwatch = nullptr;
    QToolButton* fPreSelBtn = nullptr;
    int fResult = 2;
    QEventLoop* fLoop = nullptr;
};

// Hides the given windows, waits for the desktop to repaint without them,
// runs the capture and shows them again; onResult gets the picture when the
// user finished (not when cancelled or saved to a file).
void RunScreenCapture(const QList<QWidget*>& hide, std::function<void(const QImage& picture)> onResult);
// The same, waiting for the user: the picture, or a null one when cancelled.
QImage CaptureScreenModal(const QList<QWidget*>& hide);
// Whether a capture runs in this process: one at a time, from whichever
// window or command it was started.
bool& CaptureRunning();

} // namespace qx
