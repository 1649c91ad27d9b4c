// The minimal shell: one empty main window, so that the program starts,
// signs in and quits through its whole life. The main window's work (main
// controller, note list controller, TfrmMain) replaces TMinimalShell here.
#include "clientshell.h"

#include "launcher.h"

#include <QLabel>
#include <QMainWindow>

namespace qx::app {

namespace {

class TMinimalShell : public IClientShell {
public:
    void CreateComponents() override
    {
        fWindow = std::make_unique<QMainWindow>();
        fWindow->setWindowTitle(QStringLiteral("Quexa"));
        fWindow->setCentralWidget(new QLabel(QString(), fWindow.get()));
        fWindow->resize(960, 640);
    }
    void PrepareMainForm(bool showMainForm) override
    {
        if (showMainForm)
            fWindow->show();
    }
    void ShowMainForm() override
    {
        fWindow->showNormal();
        fWindow->raise();
        fWindow->activateWindow();
    }
    void DestroyComponents() override { fWindow.reset(); }

private:
    std::unique_ptr<QMainWindow> fWindow;
};

} // namespace

std::unique_ptr<IClientShell> CreateClientShell()
{
    return std::make_unique<TMinimalShell>();
}

} // namespace qx::app
