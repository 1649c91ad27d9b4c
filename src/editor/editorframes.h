#pragma once

// Every live editor frame of the process, in creation order. A frame joins
// when it is made and leaves when it goes. Those who need the frames ask for
// what they need of them:
// - the shell saves them all before the client locks (and the save before a
//   sync or quitting does the same), SaveAll;
// - the settings window shows a new editor font in every open note, ReloadShowingNotes;
// - the editor panel hands a picture's server address to the sticky notes
//   editing the same note, StickyNotesEditing.
// A save or a reload may run the event loop: a frame freed meanwhile is
// passed over.

#include <QList>
#include <QPointer>

#include <cstdint>

namespace qx {

class TFrameEditor;

class TEditorFrameRegistry {
public:
    const QList<TFrameEditor*>& Frames() const { return fFrames; }
    // SaveNote of every frame; true when every one saved.
    bool SaveAll();
    // Every frame showing a note shows it again (what was typed is saved first).
    void ReloadShowingNotes();
    // The sticky-note frames editing the note (loaded for editing).
    QList<QPointer<TFrameEditor>> StickyNotesEditing(std::int64_t noteId) const;

private:
    friend class TFrameEditor;
    void Add(TFrameEditor* frame) { fFrames.append(frame); }
    void Remove(TFrameEditor* frame) { fFrames.removeAll(frame); }
    QList<QPointer<TFrameEditor>> guarded() const;

    QList<TFrameEditor*> fFrames;
};

} // namespace qx
