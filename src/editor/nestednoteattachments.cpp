/*
 * Builds and runs the attachment strip under the note editor: a header with expand and collapse
 * buttons, a count label and a save-all button, above an icon-mode list backed by
 * TAttachmentListModel. Files from any route are queued, then pass the same checks in
 * AddFilesToAttachments before the store adds them. After an add, a delete or a change notice, the
 * model is refreshed first, then the strip's height and visibility, then the actions, which read
 * the model. followAttachments keeps one subscription to one note's change event, and upload
 * notices swap local picture addresses for server ones in each open editor of the note.
 */
#include "editor/nestednoteeditorform.h"

// The panel's attachment strip: the list below the editor, its header, and
// adding, opening, saving, renaming and deleting the note's attachments.

#include "core/utils.h"
#include "editor/attachmentlistview.h"
#include "editor/attachmentlogic.h"
#include "editor/frameeditor.h"
#include "model/settings.h"
#include "session/usersession.h"
#include "sync/syncbase.h"
#include "ui/fadelabel.h"
#include "ui/listbox.h"

#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPointer>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace qx {

void TfrmNestedNoteEditor::buildAttachmentStrip()
{
    // Parented to fNotePage, so buildControls must create that page before calling this.
    fAttachmentPanel = new QWidget(fNotePage);
    fAttachmentPanel->setObjectName(QStringLiteral("pnlNoteAttachments"));
    fAttachmentPanel->setStyleSheet(QStringLiteral("#pnlNoteAttachments{background:#F7F7F7;border-top:1px solid #E2E2E2;}"));
    auto* panelLayout = new QVBoxLayout(fAttachmentPanel);
    panelLayout->setContentsMargins(0, 0, 0, 0);
    panelLayout->setSpacing(0);
    fAttachmentHeader = new QWidget(fAttachmentPanel);
    fAttachmentHeader->setObjectName(QStringLiteral("vglytNoteAttachmentsHeader"));
    fAttachmentHeader->setFixedHeight(kHeaderHeight);
    fAttachmentHeader->setCursor(Qt::PointingHandCursor);
    // Sends the header's events to this panel's eventFilter; the pointing cursor marks the header
    // as clickable.
    fAttachmentHeader->installEventFilter(this);
    auto* headerLayout = new QHBoxLayout(fAttachmentHeader);
    headerLayout->setContentsMargins(10, 0, 6, 0);
    // Both buttons sit in the same place; UpdateAttachmentListLayout shows only one of them,
    // chosen by fCollapsed.
    fExpand = toolButton(fAttachmentHeader, QStringLiteral("btnExpand"), QStringLiteral("▸"), QStringLiteral("展开"));
    fCollapse = toolButton(fAttachmentHeader, QStringLiteral("btnCollapse"), QStringLiteral("▾"), QStringLiteral("收起"));
    headerLayout->addWidget(fExpand);
    headerLayout->addWidget(fCollapse);
    fAttachmentInfo = new QLabel(fAttachmentHeader);
    fAttachmentInfo->setObjectName(QStringLiteral("lblAttachmentListInfo"));
    fAttachmentInfo->setStyleSheet(QStringLiteral("QLabel{color:#555555;}"));
    headerLayout->addWidget(fAttachmentInfo, 1);
    fAttachSave = toolButton(fAttachmentHeader, QStringLiteral("btnAttachSave"), QStringLiteral("保存所有附件到本地"),
                             QStringLiteral("保存所有附件"));
    headerLayout->addWidget(fAttachSave);
    panelLayout->addWidget(fAttachmentHeader);

    fAttachmentList = new TvgListBox(fAttachmentPanel);
    fAttachmentList->SetMultiSelect(true);
    fAttachmentList->SetAllowDrag(true);
    fAttachmentList->setObjectName(QStringLiteral("AttachmentListControl"));
    fAttachmentList->setViewMode(QListView::IconMode);
    fAttachmentList->setFlow(QListView::LeftToRight);
    fAttachmentList->setWrapping(true);
    fAttachmentList->setResizeMode(QListView::Adjust);
    fAttachmentList->setMovement(QListView::Static); // no reordering
    // Each grid cell is 10 px taller than an item, which leaves a gap between wrapped rows.
    fAttachmentList->setGridSize(QSize(kAttachmentItemWidth, kAttachmentItemHeight + 10));
    fAttachmentList->setUniformItemSizes(true);
    fAttachmentList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    fAttachmentList->setDragEnabled(true);
    // Items can be dragged out as copies, but the view does no drop handling itself; drops are
    // accepted on the viewport, whose events reach this panel's filter.
    fAttachmentList->setDragDropMode(QAbstractItemView::DragOnly);
    fAttachmentList->setDefaultDropAction(Qt::CopyAction);
    fAttachmentList->setAcceptDrops(true);
    fAttachmentList->viewport()->setAcceptDrops(true);
    fAttachmentList->setMouseTracking(true);
    fAttachmentList->setFrameShape(QFrame::NoFrame);
    fAttachmentList->setContextMenuPolicy(Qt::CustomContextMenu);
    fAttachmentList->setStyleSheet(QStringLiteral("QListView{background:transparent;}"));
    QFont listFont = fAttachmentList->font();
    // The list's current family stays last, as the fallback when neither named font is installed.
    listFont.setFamilies({QStringLiteral("微软雅黑"), QStringLiteral("WenQuanYi Micro Hei"), listFont.family()});
    fAttachmentList->setFont(listFont);
    // The model is parented to the list, so it is deleted with the list.
    fAttachmentModel = new TAttachmentListModel(fAttachmentList);
    fAttachmentList->setModel(fAttachmentModel);
    fAttachmentList->setItemDelegate(new TAttachmentItemDelegate(fAttachmentList));
    // Both are filtered: the viewport gets the mouse and drop events, and the list itself gets the
    // key events.
    fAttachmentList->viewport()->installEventFilter(this);
    fAttachmentList->installEventFilter(this);
    panelLayout->addWidget(fAttachmentList, 1);
}

// --- attachments ----------------------------------------------------------------

void TfrmNestedNoteEditor::queuePendingFiles(const QStringList& files)
{
    // An empty list schedules nothing.
    if (files.isEmpty())
        return;
    // Appending lets several calls made before the timer fires build one batch; the first timer
    // takes all of it, and later timers find the list empty.
    fAttachedFiles << files;
    // Added once the event that brought them is over.
    QTimer::singleShot(0, this, [this] {
        // Copied and cleared before adding, so files queued during the add start a new batch and
        // are not added twice.
        const QStringList pending = fAttachedFiles;
        fAttachedFiles.clear();
        AddFilesToAttachments(pending);
    });
}

void TfrmNestedNoteEditor::AddFilesToAttachments(const QStringList& files)
{
    // One rule for every way in (the button, a drop on the list or the
    // text, a paste): the button's.
    if (!fNoteStore || !CanAddAttachments(fNote, IsWaitingNotePassword()))
        return;
    // If no file passes the filter, nothing changes and no message is shown.
    const QStringList taken = AttachableFiles(files);
    if (taken.isEmpty())
        return;
    // Qualified call to the free function of the same name, not a recursive call.
    const TAddAttachmentsResult result = qx::AddFilesToAttachments(*fNoteStore, fNote, taken);
    // Pictures go into the text only when the editor holds a note; the attachments are added
    // either way.
    if (result.HasPictures() && fEditor->HasNote())
        fEditor->TryInsertAttachments(result.Added);
    // The refresh comes before updateActions, which reads the model's row count and selection.
    fAttachmentModel->Refresh();
    UpdateAttachmentListLayout(fNote);
    updateActions();
    updateSyncState();
    // The store's message is shown last, after the strip already shows the result.
    if (!result.Message.isEmpty())
        ShowMessage(result.Message);
}

// Moves the change subscription to another note; a null note leaves the panel with no
// subscription.
void TfrmNestedNoteEditor::followAttachments(const TNotePtr& note)
{
    // The same note, or null twice, returns early so the handler is never added twice.
    if (fFollowedNote == note)
        return;
    if (fFollowedNote && fAttachmentsHandler)
        fFollowedNote->Attachments().OnChanged().Remove(fAttachmentsHandler);
    // Zero means no handler is registered.
    fAttachmentsHandler = 0;
    fFollowedNote = note;
    // The handler only queues a refresh. Because the timer uses this as its context, Qt drops the
    // call if the panel is destroyed first, and the refresh runs after the change event has
    // returned.
    if (note)
        fAttachmentsHandler = note->Attachments().OnChanged().Add(
            [this](auto&&...) { QTimer::singleShot(0, this, &TfrmNestedNoteEditor::onAttachmentsChanged); });
}

// Refreshes for fNote, which the callers keep equal to the followed note.
void TfrmNestedNoteEditor::onAttachmentsChanged()
{
    fAttachmentModel->Refresh();
    UpdateAttachmentListLayout(fNote);
    updateActions();
}

void TfrmNestedNoteEditor::UpdateAttachmentListLayout(const TNotePtr& note)
{
    const std::vector<TAttachmentPtr> listed = ListedAttachments(note);
    // The whole panel hides when attachments are switched off or none are listed, whatever the
    // collapsed state is.
    const bool visible = fShowAttachments && !listed.empty();
    fAttachmentPanel->setVisible(visible);
    fAttachmentInfo->setText(AttachmentListHeader(note));
    // When collapsed, only the expand button shows and the list hides, leaving just the header.
    fExpand->setVisible(fCollapsed);
    fCollapse->setVisible(!fCollapsed);
    fAttachmentList->setVisible(!fCollapsed);
    // The panel is often narrower than six items: rows are counted with the
    // columns that fit, or the last row would be cut off.
    const int columns = AttachmentColumnsThatFit(fAttachmentList->contentsRect().width());
    fAttachmentPanel->setFixedHeight(
        AttachmentPanelHeight(static_cast<int>(listed.size()), note != nullptr, fCollapsed, kHeaderHeight, columns));
}

// Stores the state and lays out again.
void TfrmNestedNoteEditor::SetAttachmentListCollapsed(bool value)
{
    fCollapsed = value;
    UpdateAttachmentListLayout(fNote);
}

bool TfrmNestedNoteEditor::ShowAttachments() const
{
    return fShowAttachments;
}

// Stores the flag and lays out again.
void TfrmNestedNoteEditor::SetShowAttachments(bool value)
{
    fShowAttachments = value;
    UpdateAttachmentListLayout(fNote);
}

std::vector<TAttachmentPtr> TfrmNestedNoteEditor::SelectedAttachments() const
{
    std::vector<TAttachmentPtr> out;
    QModelIndexList rows = fAttachmentList->selectionModel()->selectedIndexes();
    // selectedIndexes can come back in the order they were clicked; sorting by row makes front()
    // the topmost selected item for opening and saving.
    std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    for (const QModelIndex& i : rows)
        if (const TAttachmentPtr a = fAttachmentModel->AttachmentAt(i.row()))
            out.push_back(a);
    return out;
}

void TfrmNestedNoteEditor::updateActions()
{
    const bool hasNote = fNote != nullptr;
    fActEncrypt->setEnabled(hasNote);
    // The action's label switches between decrypt and encrypt to match the current note.
    fActEncrypt->setText(hasNote && fNote->GetIsEncrypted() ? QStringLiteral("解密...") : QStringLiteral("加密..."));
    const bool selected = !SelectedAttachments().empty();
    fActOpen->setEnabled(selected);
    fActSave->setEnabled(selected);
    fActDelete->setEnabled(selected);
    // Save-all needs only a row in the model, not a selection.
    fActSaveAll->setEnabled(fAttachmentModel->rowCount() > 0);
    // Same rule as AddFilesToAttachments, so the button is enabled only when an add would go
    // through.
    fAddAttachment->setEnabled(CanAddAttachments(fNote, IsWaitingNotePassword()));
}

void TfrmNestedNoteEditor::OpenSelectedAttachment()
{
    const std::vector<TAttachmentPtr> selected = SelectedAttachments();
    if (selected.empty())
        return;
    // The callback can run after the panel is gone; the QPointer turns null then, and the message
    // is skipped.
    QPointer<TfrmNestedNoteEditor> self(this);
    // Without a session nothing opens. Only the first selected attachment is opened.
    if (TUserSession* session = CurrentUserSession())
        session->OpenAttachment(selected.front(), [self](const QString& fileName) {
            if (self)
                self->ShowMessage(QStringLiteral("没有可以打开该附件的程序：%1").arg(fileName));
        });
}

void TfrmNestedNoteEditor::SaveSelectedAttachment()
{
    const std::vector<TAttachmentPtr> selected = SelectedAttachments();
    if (selected.empty())
        return;
    const TAttachmentPtr a = selected.front();
    const QString file = fPrompts.SaveFileName(this, a->GetFileName());
    // An empty name means the dialog was cancelled.
    if (file.isEmpty())
        return;
    try {
        // The session saves it if one exists; otherwise the data is written directly only if it is
        // ready, and nothing happens if it is not.
        if (TUserSession* session = CurrentUserSession())
            session->SaveAttachment(a, file);
        else if (a->GetIsDataReady())
            a->Access().SaveDataToFile(file);
    } catch (const std::exception& e) {
        ShowMessage(QStringLiteral("保存附件失败：") + QString::fromUtf8(e.what()));
    }
}

void TfrmNestedNoteEditor::SaveAllAttachments()
{
    // Saves the listed attachments, not just the selected ones.
    const std::vector<TAttachmentPtr> all = ListedAttachments(fNote);
    if (all.empty())
        return;
    const QString folder = fPrompts.Folder(this);
    if (folder.isEmpty())
        return;
    try {
        if (TUserSession* session = CurrentUserSession()) {
            session->SaveAttachments(all, folder);
        } else {
            // The folder is created first; attachments whose data is not ready are skipped, and
            // each one is written under the name UniqueFileInFolder returns.
            QDir().mkpath(folder);
            for (const TAttachmentPtr& a : all)
                if (a->GetIsDataReady())
                    a->Access().SaveDataToFile(UniqueFileInFolder(folder, a->GetFileName()));
        }
    } catch (const std::exception& e) {
        ShowMessage(QStringLiteral("保存附件失败：") + QString::fromUtf8(e.what()));
    }
}

void TfrmNestedNoteEditor::DeleteSelectedAttachments()
{
    const std::vector<TAttachmentPtr> selected = SelectedAttachments();
    if (selected.empty() || !fNoteStore)
        return;
    // The context menu is closed before the confirm dialog opens.
    fAttachmentMenu->close();
    // Names the file for one attachment and gives a count for several.
    const QString text = selected.size() == 1
                             ? QStringLiteral("确定要删除附件“%1”吗？").arg(selected.front()->GetFileName())
                             : QStringLiteral("确定要删除选定的%1个附件吗？").arg(selected.size());
    if (UserSettings().ConfirmOnDeletingAttachment) {
        bool keepSilent = false;
        if (!fPrompts.Confirm(this, QStringLiteral("删除附件"), text, keepSilent))
            return;
        // Ticking the keep-silent box turns off the setting and saves it, so later deletions skip
        // the dialog.
        if (keepSilent) {
            UserSettings().ConfirmOnDeletingAttachment = false;
            UserSettings().Save();
        }
    }
    // After deleting, the same refresh order as an add follows.
    DeleteAttachments(*fNoteStore, fNote, selected);
    fAttachmentModel->Refresh();
    UpdateAttachmentListLayout(fNote);
    updateActions();
    updateSyncState();
}

void TfrmNestedNoteEditor::onAttachmentProgress(void*, const TAttachmentProgressEventArgs& args)
{
    // Progress for other notes, or with no note open, is ignored.
    if (!fNote || args.NoteID != fNote->GetID())
        return;
    fAttachmentModel->ApplyProgress(args);
    // Only a finished transfer changes the sync state label.
    if (args.Status == attachCompleted)
        updateSyncState();
}

void TfrmNestedNoteEditor::onAttachmentUploaded(const TAttachmentUploadInfo& info)
{
    // Only image uploads have an address in the page to replace.
    if (!IsImageFile(info.FileName))
        return;
    // The page swaps the local address of the picture for its server address.
    const QString local = LocalAttachmentUrlPrefix + info.FileName;
    // Sticky notes editing the note take it too; their own saving (automatic,
    // on leaving, on closing) writes it.
    for (const QPointer<TFrameEditor>& f : TFrameEditor::GetEditorFrames().StickyNotesEditing(info.NoteID)) {
        // Dead pointers are skipped, and so is this panel's own editor, which is handled below.
        if (!f || f == fEditor)
            continue;
        // A count above zero means the page replaced at least one address; the body is then taken
        // back and marked modified for that editor to save.
        if (f->CallPage(QStringLiteral("replaceImageSource"), {local, info.Url, true}).toInt() > 0) {
            f->AdoptStoredBody();
            f->MarkAsModified();
        }
    }
    // This panel's editor is updated only if it shows the uploaded note; unlike sticky notes, it
    // saves at once.
    if (!fEditor->HasNote() || fEditor->CurrentNote()->GetID() != info.NoteID)
        return;
    const QVariant changed = fEditor->CallPage(QStringLiteral("replaceImageSource"), {local, info.Url, true});
    if (changed.toInt() > 0) {
        fEditor->AdoptStoredBody();
        fEditor->MarkAsModified();
        SaveCurrentNote();
    }
}

} // namespace qx
