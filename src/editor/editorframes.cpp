/*
 * Keeps the list of live editor frames and runs whole-set jobs over it. These jobs are saving
 * every frame, reloading those that show a note, and finding the sticky notes editing a given
 * note.
 */
#include "editor/editorframes.h"

#include "core/logging.h"
#include "editor/frameeditor.h"

namespace qx {

QList<QPointer<TFrameEditor>> TEditorFrameRegistry::guarded() const
{
    // Guarded copies turn a frame freed during a save or reload into null instead of a dangling
    // pointer.
    QList<QPointer<TFrameEditor>> out;
    for (TFrameEditor* f : fFrames)
        out << f;
    return out;
}

bool TEditorFrameRegistry::SaveAll()
{
    bool ok = true;
    for (const QPointer<TFrameEditor>& f : guarded()) {
        if (!f)
            continue;
        try {
            // The call comes before ok, so every frame saves even after one fails.
            ok = f->SaveNote() && ok;
        } catch (const std::exception& e) {
            // A throwing save is logged and counts as a failure, and the loop carries on.
            AppLog(LogLevel::Error, QStringLiteral("SaveAllEditors: ") + QString::fromUtf8(e.what()));
            ok = false;
        }
    }
    return ok;
}

void TEditorFrameRegistry::ReloadShowingNotes()
{
    for (const QPointer<TFrameEditor>& f : guarded())
        if (f && f->HasNote())
            f->Reload();
}

QList<QPointer<TFrameEditor>> TEditorFrameRegistry::StickyNotesEditing(std::int64_t noteId) const
{
    QList<QPointer<TFrameEditor>> out;
    for (TFrameEditor* f : fFrames) {
        // CurrentNote is read only after HasNote holds.
        if (f->GetEditorMode() == emStickNote && f->GetEditing() && f->GetEditModeSuccess() && f->HasNote() &&
            f->CurrentNote()->GetID() == noteId)
            out << f;
    }
    return out;
}

} // namespace qx
