/*
 * Finds the watched object among the boxes and, for a Return or Enter key press, focuses the next
 * box or, after the last, clicks finish.
 */
#include "ui/enterkeys.h"

#include <QAbstractButton>
#include <QKeyEvent>
#include <QWidget>

namespace qx {

bool EnterMovesToNextBox(QObject* watched, QEvent* event, const QList<QWidget*>& boxes, QAbstractButton* finish)
{
    if (event->type() != QEvent::KeyPress)
        return false;
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key != Qt::Key_Return && key != Qt::Key_Enter)
        return false;
    for (qsizetype i = 0; i < boxes.size(); ++i) {
        if (watched != boxes[i])
            continue;
        if (i + 1 < boxes.size())
            boxes[i + 1]->setFocus();
        else if (finish)
            finish->click();
        // The key is consumed even in the last box when finish is null, so Enter there does
        // nothing.
        return true;
    }
    return false;
}

} // namespace qx
