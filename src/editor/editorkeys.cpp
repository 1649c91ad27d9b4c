// The editor frame's keys, drops and focus: the shortcuts it takes before
// any window does, the keys held while a note loads, files and the note's
// own pictures dropped on it.
#include "editor/editorbrowser.h"
#include "editor/frameeditor.h"
#include "editor/attachmentlogic.h"

#include <QDropEvent>
#include <QFileInfo>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QUrl>

namespace qx {

void TFrameEditor::watchFocusProxy()
{
    QWidget* proxy = fWB ? fWB->focusProxy() : nullptr;
    if (proxy && proxy != fFocusProxy) {
        fFocusProxy = proxy;
        fInput.SetTarget(proxy);
        proxy->installEventFilter(this);
    }
}

bool TFrameEditor::handleKey(QKeyEvent* event)
{
    const int key = event->key();
    if (key == Qt::Key_F5)
        return true;
    const Qt::KeyboardModifiers mods = event->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier | Qt::MetaModifier);
    if (!(mods & Qt::ControlModifier) || (mods & (Qt::AltModifier | Qt::MetaModifier)))
        return false;
    const bool shift = mods & Qt::ShiftModifier;
    switch (key) {
    case Qt::Key_C:
        Copy();
        return true;
    case Qt::Key_A:
        SelectAll();
        return true;
    case Qt::Key_F:
        if (fEditorMode == emMainEditor)
            ExecuteFind();
        return true;
    case Qt::Key_N:
    case Qt::Key_O:
    case Qt::Key_L:
        return true;
    case Qt::Key_P:
        Q_EMIT OnPrint(this);
        return true;
    default:
        break;
    }
    if (!fEditing)
        return false;
    switch (key) {
    case Qt::Key_X:
        Cut();
        return true;
    case Qt::Key_V:
        shift ? PasteText() : Paste();
        return true;
    case Qt::Key_D:
        InsertDate();
        return true;
    case Qt::Key_Y:
        Redo();
        return true;
    case Qt::Key_Z:
        shift ? Redo() : Undo();
        return true;
    default:
        return false;
    }
}

void TFrameEditor::dropFiles(const QStringList& files)
{
    for (const QString& f : files)
        GrantLocalFile(f);
    Q_EMIT OnWBDropFiles(files);
}

bool TFrameEditor::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != fWB && watched != fFocusProxy)
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::ChildAdded:
    case QEvent::FocusIn:
        watchFocusProxy();
        if (event->type() == QEvent::FocusIn && watched == fFocusProxy) {
            // Marks of the search words stay out of the way of typing.
            if (!fHighLightWord.isEmpty())
                RemoveHighlighters();
            Q_EMIT OnWBEnter(this);
        }
        break;
    case QEvent::FocusOut:
        if (watched == fFocusProxy) {
            // Not for the context menu: its commands work on the selection,
            // which marking would move.
            if (!fHighLightWord.isEmpty() && static_cast<QFocusEvent*>(event)->reason() != Qt::PopupFocusReason)
                markSearchWords(fHighLightWord);
            Q_EMIT OnWBExit(this);
        }
        break;
    case QEvent::ShortcutOverride: {
        auto* ke = static_cast<QKeyEvent*>(event);
        if (ke->key() == Qt::Key_F5 || (ke->modifiers() & Qt::ControlModifier)) {
            // Our keys come to us before any window shortcut takes them.
            static const QList<int> ours{Qt::Key_C, Qt::Key_X, Qt::Key_V, Qt::Key_D, Qt::Key_Y, Qt::Key_Z,
                                         Qt::Key_A, Qt::Key_F, Qt::Key_P, Qt::Key_F5};
            if (ours.contains(ke->key())) {
                ke->accept();
                return true;
            }
        }
        break;
    }
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
        auto* ke = static_cast<QKeyEvent*>(event);
        if (watched != fFocusProxy || TEditorInputBuffer::IsKeyMark(ke))
            break;
        // The page takes keys before the scripts that load the note: held
        // until the note is in, with the shortcuts among them, in order.
        if (loadPending()) {
            fInput.Hold(event);
            return true;
        }
        if (event->type() == QEvent::KeyPress && handleKey(ke))
            return true;
        // On its way to the page: a save waits for it (waitForKeys).
        fInput.Sent();
        break;
    }
    case QEvent::InputMethod:
        if (watched != fFocusProxy)
            break;
        if (loadPending()) {
            fInput.Hold(event);
            return true;
        }
        fInput.Sent(!static_cast<QInputMethodEvent*>(event)->preeditString().isEmpty());
        break;
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        auto* de = static_cast<QDropEvent*>(event);
        if (de->mimeData()->hasFormat(AttachmentDragMimeType) || de->mimeData()->hasUrls()) {
            if (fEditing && fCurNote) {
                de->setDropAction(Qt::CopyAction);
                de->accept();
            } else {
                de->ignore();
            }
            return true;
        }
        break;
    }
    case QEvent::Drop: {
        auto* de = static_cast<QDropEvent*>(event);
        if (de->mimeData()->hasFormat(AttachmentDragMimeType)) {
            // The note's own pictures, from its attachment list.
            const QList<QByteArray> ids = de->mimeData()->data(AttachmentDragMimeType).split(',');
            std::vector<TAttachmentPtr> pictures;
            if (fEditing && fCurNote) {
                for (const TAttachmentPtr& a : fCurNote->Attachments()) {
                    if (a->IsImage() && ids.contains(QByteArray::number(static_cast<qlonglong>(a->GetID()))))
                        pictures.push_back(a);
                }
            }
            TryInsertAttachments(pictures);
            de->setDropAction(Qt::CopyAction);
            de->accept();
            return true;
        }
        if (de->mimeData()->hasUrls()) {
            QStringList paths;
            for (const QUrl& u : de->mimeData()->urls())
                if (u.isLocalFile())
                    paths << u.toLocalFile();
            const QStringList files = AttachableFiles(paths);
            if (fEditing && fCurNote && !files.isEmpty())
                dropFiles(files);
            de->setDropAction(Qt::CopyAction);
            de->accept();
            return true;
        }
        break;
    }
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace qx
