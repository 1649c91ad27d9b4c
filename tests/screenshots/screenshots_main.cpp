// qxscreenshots OUTPUT_DIR [NAME-FILTER]: renders the client's windows to PNG
// files for a person to look at. Run it under xvfb-run -a.
#include "app/launcher.h"
#include "screenshots.h"
#include "testenv.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QPainter>
#include <QTemporaryDir>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <unistd.h>

namespace qxshots {
namespace {
std::map<QString, std::function<void(Context&)>>& shots()
{
    static std::map<QString, std::function<void(Context&)>> all;
    return all;
}
} // namespace

Shot::Shot(const char* name, std::function<void(Context&)> fn)
{
    shots()[QString::fromUtf8(name)] = std::move(fn);
}

void Context::settle(int ms) const
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
}

void Context::save(const QString& name, QWidget* widget) const
{
    if (!widget)
        return;
    if (!widget->isVisible())
        widget->show();
    settle();
    const QString path = outputDir + QLatin1Char('/') + name + QStringLiteral(".png");
    if (!widget->grab().save(path))
        std::fprintf(stderr, "qxscreenshots: could not write %s\n", qPrintable(path));
    else
        std::printf("%s\n", qPrintable(path));
}

// The window with the floating windows that stand over it, as the screen
// shows them.
void Context::saveWithPopups(const QString& name, QWidget* window, const QList<QWidget*>& popups) const
{
    settle(300);
    // A piece of desktop large enough for the window and what stands out of it.
    QRect area(window->mapToGlobal(QPoint(0, 0)), window->size());
    for (QWidget* w : popups)
        if (w && w->isVisible())
            area |= QRect(w->mapToGlobal(QPoint(0, 0)), w->size());
    area.adjust(-8, -8, 8, 8);
    QPixmap shot(area.size());
    shot.fill(QColor(0x5A, 0x6A, 0x7A));
    QPainter p(&shot);
    p.drawPixmap(window->mapToGlobal(QPoint(0, 0)) - area.topLeft(), window->grab());
    for (QWidget* w : popups) {
        if (!w || !w->isVisible())
            continue;
        const QPoint at = w->mapToGlobal(QPoint(0, 0)) - area.topLeft();
        // A shaped window shows only its shape, as the X server draws it.
        p.setClipping(false);
        if (!w->mask().isEmpty())
            p.setClipRegion(w->mask().translated(at));
        p.drawPixmap(at, w->grab());
    }
    p.end();
    const QString path = outputDir + QLatin1Char('/') + name + QStringLiteral(".png");
    if (shot.save(path))
        std::printf("%s\n", qPrintable(path));
}

} // namespace qxshots

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: qxscreenshots OUTPUT_DIR [NAME-FILTER]\n");
        return 2;
    }
    // A private home, so the fixture account never touches the real one.
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/qxshots-XXXXXX"));
    qxtest::usePrivateHome(home.path());
    qxtest::runBeforeApplication();
    QApplication app(argc, argv);
    // The toolkit's own dialogs and buttons as the client shows them.
    qx::app::InstallToolkitTranslations();
    qxshots::Context ctx;
    ctx.outputDir = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    QDir().mkpath(ctx.outputDir);
    const QString filter = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();
    for (auto& [name, fn] : qxshots::shots()) {
        if (!filter.isEmpty() && !name.contains(filter))
            continue;
        fn(ctx);
    }
    return 0;
}
