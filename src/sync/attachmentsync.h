#pragma once

#include "model/models.h"
#include "sync/synctasks.h"
#include "sync/syncunit.h"

#include <QList>

#include <memory>
#include <optional>
#include <vector>

namespace qx {

class TQxDataWriterStream;
struct TAttachmentSyncResult;
struct TRemoteAttachmentInfo;

// The attachments' part of a sync: their uploads, deletes and downloads,
// and the service's files merged into a note.
class TAttachmentSyncUnit : private TSyncUnitParts {
public:
    explicit TAttachmentSyncUnit(const TSyncUnitParts& parts);
    ~TAttachmentSyncUnit();

    // The tasks of the note's attachments: downloads wait for the last
    // stage, the others run now.
    void ProcessNoteAttachmentTasks(const TNotePtr& note);
    // Those it adds to the note or deletes go to `merged` too, when given.
    void MergeRemoteAttachments(const TNotePtr& note, const QList<TRemoteAttachmentInfo>& remote,
                                std::vector<TDomainObjectPtr>* merged = nullptr);

    void AttachmentUpload(TSyncTaskInfo& task);
    void AttachmentDeleteRemote(TSyncTaskInfo& task);
    void AttachmentDownload(TSyncTaskInfo& task);
    void AttachmentDeleteLocal(TSyncTaskInfo& task);

    // With deferred saves a download leaves its data file in its temporary
    // place, for PublishDownloads.
    bool DeferredSaves = false;
    // Puts the downloads that wait for their group in place and marks them
    // ready; one that fails comes down again with the next sync.
    void PublishDownloads();

private:
    TSyncTaskList GenerateAttachmentTasks(const TNotePtr& note);
    void ApplyAttachmentSyncResult(const TAttachmentPtr& attachment, const TAttachmentSyncResult& result);
    // The service's copy of an attachment whose upload was stored without
    // an answer: same name, time, size and bytes, and no attachment here
    // stands for it.
    std::optional<TRemoteAttachmentInfo> FindStoredAttachment(const TAttachmentPtr& attachment);

    // Downloads complete in their temporary files, waiting for their group.
    struct TPendingDownload {
        TAttachmentPtr Attachment;
        std::unique_ptr<TQxDataWriterStream> Writer;
    };
    std::vector<TPendingDownload> PendingDownloads;
};

} // namespace qx
