/*
 * Test helpers that open the log file on first use and read back only what was appended after a
 * byte mark, sample a widget's painted pixel, and write one-colour PNG files.
 */
#include "uitest.h"

#include "core/logging.h"
#include "testenv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace qxuitest {

QString logFile()
{
    // If a log file is already open, it is reused rather than replaced.
    if (!qx::IsLogFileOpen()) {
        qx::OpenLogFile(qxtest::homeDir() + QStringLiteral("/ui-tests-log.txt"));
        qx::SetAppLogger(qx::CreatePlainFileLogger(QStringLiteral("App")));
    }
    return qx::LogFileName();
}

qint64 logSize()
{
    return QFileInfo(logFile()).size();
}

QString logSince(qint64 mark)
{
    QFile f(logFile());
    if (!f.open(QIODevice::ReadOnly))
        return {};
    // Skips everything before the mark taken by logSize().
    f.seek(mark);
    return QString::fromUtf8(f.readAll());
}

QColor pixelOf(QWidget* widget, const QPoint& pos)
{
    return widget->grab().toImage().pixelColor(pos);
}

void writePicture(const QString& file, const QColor& color, const QSize& size)
{
    // Creates missing folders, so the save below does not fail.
    QDir().mkpath(QFileInfo(file).absolutePath());
    QImage image(size, QImage::Format_ARGB32);
    image.fill(color);
    image.save(file, "PNG");
}

} // namespace qxuitest
