#pragma once

#include <QList>

class QAbstractButton;
class QEvent;
class QObject;
class QWidget;

namespace qx {

// For a dialog's event filter: Enter (the main key or the keypad's) pressed in
// one of `boxes` moves the focus to the next box, and in the last one clicks
// `finish`. True when the event was such a key, which is then consumed; any
// other event, or a key pressed anywhere else, is left to the caller.
bool EnterMovesToNextBox(QObject* watched, QEvent* event, const QList<QWidget*>& boxes, QAbstractButton* finish);

} // namespace qx
