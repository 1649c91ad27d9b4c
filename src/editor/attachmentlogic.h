#pragma once

// What the note editor panel does with the attachments of the note shown,
// without widgets: the list's header, height, hints and progress, the kind of
// icon a file gets, and adding, renaming and deleting attachments in the note
// store.

#include "model/models.h"
#include "model/notestore.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

namespace qx {

class TNoteStore;
struct TAttachmentProgressEventArgs;

// Geometry of the attachment list.
inline constexpr int kAttachmentColumns = 6;
inline constexpr int kAttachmentItemWidth = 142;
inline constexpr int kAttachmentItemHeight = 48;
inline constexpr int kAttachmentMaxVisibleRows = 4;
inline constexpr int kAttachmentMinPanelHeight = 100;

// The kind of file an attachment holds, which picks its icon.
enum class TAttachmentKind { Picture, Pdf, Document, Spreadsheet, Presentation, Archive, Audio, Video, Text, Program, Other };
TAttachmentKind AttachmentKindOf(const QString& fileName);

// The listed attachments of a note (files, not the pictures embedded in the
// document), in the note's order, deleted ones left out.
std::vector<TAttachmentPtr> ListedAttachments(const TNotePtr& note);
// "共%d个附件 (%s)" over the listed attachments; empty when there are none.
QString AttachmentListHeader(const TNotePtr& note);
// The attachment panel's height: the header alone when collapsed, else the
// header and up to four rows of items, never below 100. The rows are counted
// with the columns the list really has room for.
int AttachmentPanelHeight(int count, bool hasNote, bool collapsed, int headerHeight,
                          int columns = kAttachmentColumns);
// How many items stand side by side in a list of that width (1 to 6).
int AttachmentColumnsThatFit(int listWidth);

// The item's text: the file name without its extension.
QString AttachmentItemText(const TAttachmentPtr& attachment);
// The item's hint: the file name, "（未下载）" or "（未上传）", then the
// update time.
QString AttachmentHint(const TAttachmentPtr& attachment);
// The hint while a transfer runs: "已下载 n%" or "已上传 n%" in place of the
// state.
QString AttachmentProgressHint(const TAttachmentPtr& attachment, int percent);
// Whether the progress bar shows for this state, and its value (at least 5).
bool AttachmentProgressVisible(const TAttachmentProgressEventArgs& args);
int AttachmentProgressValue(const TAttachmentProgressEventArgs& args);

// "提醒：您能上传的最大附件大小为%s。"
QString AttachmentLimitMessage(std::int64_t quotaBytes);

struct TAddAttachmentsResult {
    std::vector<TAttachmentPtr> Added;
    // Files over the account's per-file limit (or missing).
    QStringList TooLarge;
    // Files that could not be copied in, each with the reason.
    QStringList Failed;
    // What the panel shows the user; empty when everything was added.
    QString Message;
    bool HasPictures() const;
};

// The longest path taken as a file to attach, however it comes (chosen,
// dropped, pasted): the system's own path limit.
constexpr int kMaxAttachmentPathLength = 4096;
// Of the paths, those that can become attachments, in their order: files
// (not folders) that exist, with a path within the limit.
QStringList AttachableFiles(const QStringList& paths);
// Whether files may be added to the note: one is shown, its password is not
// being asked for, and it lies in a category of this account (not in the
// trash, not in a category known only by its remote identifier).
bool CanAddAttachments(const TNotePtr& note, bool waitingForPassword);

// Adds the files as attachments of the note: each within the account's
// per-file limit is copied into its data file and added; the note is marked
// modified and the store saved. A file whose copy fails leaves nothing
// behind (no attachment, no data file) and its error is reported.
TAddAttachmentsResult AddFilesToAttachments(TNoteStore& store, const TNotePtr& note, const QStringList& files);

// Deletes the attachments (their transfers stopped), marks the note modified
// and saves the store.
void DeleteAttachments(TNoteStore& store, const TNotePtr& note, const std::vector<TAttachmentPtr>& attachments);

// The file in folder for the name that replaces nothing there: the name
// itself, else "base (2).ext", "base (3).ext"...
QString UniqueFileInFolder(const QString& folder, const QString& name);

} // namespace qx
