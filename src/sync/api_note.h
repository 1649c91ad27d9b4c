#pragma once

#include "apis.h"

namespace qx {

// The upload body of a note; the content goes only with a creation or a
// changed content, else the empty string.
QJsonObject BuildNoteJson(const TNote& note, bool doCreate);
// The "attachment" part of an attachment upload.
QJsonObject BuildAttachmentJson(const TAttachment& attachment);
// Copies the remote note into the note; the content is stored only when its
// checksum differs from the last remote one.
void ApplyRemoteNote(const TRemoteNoteInfo& remote, TNote* note);
void ApplyRemoteAttachment(const TRemoteAttachmentInfo& remote, TAttachment& attachment);

} // namespace qx
