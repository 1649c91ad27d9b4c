#pragma once

// Helpers shared by the window tests.

#include <QImage>
#include <QString>
#include <QWidget>

namespace qxuitest {

// The process's log file, opened on first use with an "App" logger, so tests
// can read what a window wrote.
QString logFile();
// What was written to the log since the mark (a byte offset from logSize()).
qint64 logSize();
QString logSince(qint64 mark);

// The colour of one pixel of the widget as it paints now.
QColor pixelOf(QWidget* widget, const QPoint& pos);

// Writes a picture of one colour (PNG) for theme folders.
void writePicture(const QString& file, const QColor& color, const QSize& size = QSize(4, 4));

} // namespace qxuitest
