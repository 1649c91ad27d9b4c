#pragma once

#include "model/models.h"
#include "sync/synctasks.h"
#include "sync/syncunit.h"

#include <QSet>
#include <QString>

#include <cstdint>
#include <set>

namespace qx {

class TAttachmentSyncUnit;
struct TRemoteNoteInfo;

// The notes' part of a sync: uploads, the service's versions applied here,
// deletes on either side, conflicts, and the take-over of creations whose
// answer was lost.
class TNoteSyncUnit : private TSyncUnitParts {
public:
    TNoteSyncUnit(const TSyncUnitParts& parts, TAttachmentSyncUnit& attachments)
        : TSyncUnitParts(parts), Attachments(attachments) {}

    // A note whose creation may have been stored without an answer takes
    // over the service's copy instead of being sent again.
    void AdoptStoredNotes();
    // Notes in doubt that could not be looked for on the service: they are
    // not sent in this pass. A creation sent again before the first is ruled
    // out could leave the first on the service beside the note, and the row
    // keeps the body of one creation only, to know the stored copy by. The
    // service's notes that were not looked at wait as well: one of them may
    // be such a note's stored copy, which must not come down as a note of
    // its own.
    std::set<std::int64_t> HeldBack;
    QSet<QString> HeldBackRemote;
    // The body checksum of the note creation on its way (empty otherwise).
    QString CreationSentChecksum;
    // The service answered the note creation on its way: it is stored there
    // even when recording its answer here fails.
    bool CreationAnswered = false;

    void NoteUpload(TSyncTaskInfo& task);
    void NoteDeleteRemote(TSyncTaskInfo& task);
    void NoteApplyRemote(TSyncTaskInfo& task);
    void NoteDeleteLocal(TSyncTaskInfo& task);
    void NoteConflict(TSyncTaskInfo& task);

private:
    void AdoptStoredNotesAmong(const std::set<std::int64_t>& doubtful);
    // The note joins the local category of that remote ID (none: -1).
    void AssignCategory(const TNotePtr& note, const QString& categoryRemoteID);
    TRemoteNoteInfo RemoteNoteOf(TSyncTaskInfo& task);
    void CheckStillAsPlanned(const TSyncTaskInfo& task, const TNote& note);

    TAttachmentSyncUnit& Attachments;
};

} // namespace qx
