#pragma once

// How an editor frame saves: the page's snapshots of its content, reading it
// when no snapshot is current, the auto-save after a pause in typing, typing
// that reaches the frame after its note was left, and the state of the
// service's copy that the typing was made on. The frame owns one; it asks the
// frame for the note shown and the page, and tells its owner through the
// frame's signals.

#include "core/event.h"
#include "model/models.h"
#include "model/notestore.h"

#include <QList>
#include <QObject>
#include <QString>

#include <memory>

class QTimer;

namespace qx {

class TFrameEditor;

class TEditorSaver : public QObject {
public:
    explicit TEditorSaver(TFrameEditor& frame);
    ~TEditorSaver() override;

    // --- snapshots ---
    // A new page: no key counted yet.
    void PageLoaded() { fSnapshotKeys = 0; }
    // The frame gave the page a note (its load generation): no snapshot of
    // it yet; the load is remembered for typing that comes back late.
    void NoteGiven(int generation, const TNotePtr& note, const TNotePasswordSession& session);
    // The page sent its content (generation, keys seen, content, changes).
    void Snapshot(int generation, int keyCount, const QString& html, int changes);
    // The same, sent by the page on its own after a change.
    void Pushed(int generation, int keyCount, const QString& html, int changes);
    // The page reported a change of the shown note.
    void ChangeReported();
    bool IsSnapshotCurrent(int generation) const { return fSnapshotCurrent && fSnapshotGeneration == generation; }

    // --- saving ---
    // Reads what the page holds now (typing not yet reported included).
    void FlushPendingInput();
    // Before the editor page gives way to something else than a note load.
    void LeavePage();
    bool SaveNote();
    bool SaveContent(const QString& html);
    // Typing the page took for a load after the frame last read it.
    void LateContent(int generation, const QString& html);

    // --- auto-save ---
    bool AutoSaveMode() const { return fAutoSaveMode; }
    void SetAutoSaveMode(bool value);
    void RestartAutoSave();
    void DiscardAutoSave();
    bool IsAutoSaved() const { return fIsAutoSaved; }
    void ClearAutoSaved() { fIsAutoSaved = false; }
    const QString& AutoSaveError() const { return fAutoSaveError; }

    // --- the service's copy the typing is made on ---
    // Taken when the note is loaded and after each save of it, and followed
    // while the note's row holds the body the page was given (this device's
    // own upload, a save that changed nothing); before a save, a body a sync
    // put in its place meanwhile makes the save keep that state.
    void RecordSyncBase(const QString& storedBody);

private:
    void keepSyncBase();
    // Watches the note's sync marks: a merge changes them one by one, so the
    // row is looked at once the merge is over.
    void watchRow(const TNotePtr& note);
    void followSyncedRow();
    // Reads the page's content once the page has taken the mark; the marks
    // it had taken (answered: whether it answered; read set when it sent
    // its content).
    int readPage(int mark, bool* answered, bool* read);

    TFrameEditor& fFrame;
    bool fAutoSaveMode = false;
    bool fIsAutoSaved = false;
    QString fAutoSaveError;
    QTimer* fAutoSaveTimer = nullptr;
    struct SyncBase {
        QString BodyChecksum;
        QString RemoteVersion;
        QString LastRemoteChecksum;
    } fSyncBase;
    std::weak_ptr<TNote> fWatchedRow;
    EventHandlerId fRowHandler = 0;
    bool fFollowQueued = false;
    // The latest snapshot: its load, the keys the page had seen, its text.
    int fSnapshotGeneration = -1;
    int fSnapshotKeys = 0;
    QString fSnapshot;
    // The page's change count of fSnapshot, and of the content last saved.
    int fSnapshotChanges = 0;
    int fSavedChanges = 0;
    // No change was reported after the latest snapshot.
    bool fSnapshotCurrent = false;
    // The notes of the last few loads: typing the page took after the last
    // read of a load comes back for it once the page has moved on.
    struct Load {
        int Generation = 0;
        std::weak_ptr<TNote> Note;
        TNotePasswordSession Session;
    };
    QList<Load> fLoads;
};

} // namespace qx
