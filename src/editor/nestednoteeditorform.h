#pragma once

// The complete editing surface of one note: title, category and tags above
// the editor frame, the note's attachments below it, and the password page
// of an encrypted note in its place. One panel sits in the main window, and
// every note window owns another. It saves the note it shows whenever it
// loses the note or the focus, names an untitled note after its first words,
// and turns dropped, pasted or chosen files into attachments within the
// account's per-file size limit.

#include "core/event.h"
#include "model/models.h"
#include "model/notestore.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <vector>

class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class QListView;
class QMenu;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace qx {

class TFrameEditor;
class TEditorToolBar;
class TSyncAgentBase;
class TFadeMessageLabel;
class TvgTagTextBoxController;
class TAttachmentListModel;
class TvgListBox;
struct TAttachmentUploadInfo;

class TfrmNestedNoteEditor : public QWidget {
    Q_OBJECT
public:
    // loadPage false: the editor page is not loaded yet; it loads with the
    // first note shown, or when the owner asks for it
    // (ContentEditorFrame()->EnsureInitialized()).
    explicit TfrmNestedNoteEditor(QWidget* parent = nullptr, bool loadPage = true);
    ~TfrmNestedNoteEditor() override;

    // Per sign-in: the account's main note store and its sync agent (may be
    // null). Follows the store's transfer progress and content changes and
    // the agent's finished uploads.
    void InitializeData(TNoteStore* store, TSyncAgentBase* agent);
    TNoteStore* NoteStore() const { return fNoteStore; }

    // Shows a note (null: nothing). An encrypted note without a password
    // session shows the password page. False when the note shown could not
    // be saved, or the editor page does not answer: that note stays shown
    // with its text (see SaveCurrentNote). False also when the page lets go
    // of it but does not take the new one: then nothing is shown. The title,
    // tags and attachments always belong to the text shown.
    bool EditNote(const TNotePtr& note, const TNotePasswordSession* session = nullptr);
    // Saves title, content and store. A failure (a full disk) is told in the
    // panel, whose bar offers to try again or to discard the changes; until
    // one of them succeeds no other note is shown. Raises nothing.
    bool SaveCurrentNote();
    // The failure bar's text while it is shown ("" otherwise), and its two
    // choices.
    QString SaveFailureText() const;
    bool RetrySave();
    void DiscardUnsavedChanges();
    void EncryptNote();
    void DecryptNote();

    // --- attachments ---
    void AddFilesToAttachments(const QStringList& files);
    void UpdateAttachmentListLayout(const TNotePtr& note);
    void DeleteSelectedAttachments();
    std::vector<TAttachmentPtr> SelectedAttachments() const;
    bool ShowAttachments() const;
    void SetShowAttachments(bool value);
    bool AttachmentListCollapsed() const { return fCollapsed; }
    void SetAttachmentListCollapsed(bool value);
    void OpenSelectedAttachment();
    void SaveSelectedAttachment();
    void SaveAllAttachments();

    const TNotePtr& Note() const { return fNote; }
    bool IsWaitingNotePassword() const;
    TFrameEditor* ContentEditorFrame() const { return fEditor; }
    // The formatting tools over the frame.
    TEditorToolBar* EditorToolBar() const { return fToolBar; }
    // The transient message at the bottom of the note page ("" once faded).
    QString Message() const;
    void ShowMessage(const QString& text);

    // The questions the panel asks the user. Each has a working default (the
    // system's dialogs); a caller may put its own in place.
    struct Prompts {
        // Password and hint of a note to encrypt; false when cancelled.
        std::function<bool(QWidget* parent, QString& password, QString& hint)> Encrypt;
        // Decrypts the note (the dialog does it); false when cancelled.
        std::function<bool(QWidget* parent, const TNotePtr& note, const QString& userID)> Decrypt;
        // Asks before deleting; keepSilent: the user ticked "不再提醒".
        std::function<bool(QWidget* parent, const QString& title, const QString& text, bool& keepSilent)> Confirm;
        std::function<QStringList(QWidget* parent)> FilesToAdd;
        std::function<QString(QWidget* parent, const QString& suggested)> SaveFileName;
        std::function<QString(QWidget* parent)> Folder;
    };
    Prompts& GetPrompts() { return fPrompts; }

    // The controls, for the windows that host the panel and for tests.
    QLineEdit* edtNoteTitle() const { return fTitle; }
    QComboBox* cmbNoteCategory() const { return fCategory; }
    TvgTagTextBoxController* edtTagEdit() const { return fTags; }
    QStackedWidget* tbcNoteTabControl() const { return fPages; }
    QLineEdit* edtPassword() const { return fPassword; }
    QToolButton* imgValidateNotePassword() const { return fValidate; }
    QLabel* lblPasswordMessage() const { return fPasswordMessage; }
    QLabel* lblPasswordHint() const { return fPasswordHint; }
    QWidget* vglytPasswordHintLayout() const { return fPasswordHintLayout; }
    QWidget* pnlNoteAttachments() const { return fAttachmentPanel; }
    QLabel* lblAttachmentListInfo() const { return fAttachmentInfo; }
    TvgListBox* AttachmentListControl() const { return fAttachmentList; }
    TAttachmentListModel* AttachmentModel() const { return fAttachmentModel; }
    QToolButton* btnAddAttachment() const { return fAddAttachment; }
    QToolButton* btnAttachSave() const { return fAttachSave; }
    QToolButton* btnExpand() const { return fExpand; }
    QToolButton* btnCollapse() const { return fCollapse; }
    QToolButton* btnSwitchAdditionalInfo() const { return fInfoButton; }
    QLabel* lblSyncState() const { return fSyncState; }
    QAction* actEncryptOrDecryptNote() const { return fActEncrypt; }
    QAction* actOpenAttachment() const { return fActOpen; }
    QAction* actSaveAttachment() const { return fActSave; }
    QAction* actSaveAllAttachments() const { return fActSaveAll; }
    QAction* actDeleteAttachments() const { return fActDelete; }
    QMenu* MenuPopupAttachments() const { return fAttachmentMenu; }
    // The texts of the sync state label.
    static QString SyncStateText(const TNotePtr& note);

Q_SIGNALS:
    // The note information button was pressed (the host shows its pop-up).
    void NoteInfoRequested(const TNotePtr& note, QWidget* button);
    // The panel saved the shown note.
    void NoteSaved(const TNotePtr& note);
    // A sync removed the shown note from the store; the panel let go of it.
    void NoteGone(const TNotePtr& note);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void buildControls();
    void buildTitleBar(QVBoxLayout* root);
    void buildSaveFailureBar();
    void buildAttachmentStrip();
    void buildPasswordPage();
    void connectControls();
    static QToolButton* toolButton(QWidget* parent, const QString& name, const QString& text, const QString& hint);
    // The height of the attachment strip's header.
    static constexpr int kHeaderHeight = 28;
    void buildActions();
    void connectFrame();
    void fillCategories();
    void fillTitleAndTags();
    void setBoxesReadOnly(bool readOnly);
    void showPasswordPage();
    // Empties every part of the panel: no note shown.
    void showNoNote();
    void validatePassword();
    void titleEdited(const QString& text);
    void titleEditingFinished();
    void categoryActivated(int index);
    void tagsUpdated();
    void afterPaste();
    void contentSaving();
    void updateActions();
    void updateSyncState();
    void onStoreUpdated(void* sender);
    void followAttachments(const TNotePtr& note);
    void followTags(const TNotePtr& note);
    void onAttachmentsChanged();
    void onAttachmentProgress(void* sender, const TAttachmentProgressEventArgs& args);
    void onAttachmentUploaded(const TAttachmentUploadInfo& info);
    void onNoteContentChanged(const TNotePtr& note);
    void showChangedNote(const TNotePtr& note);
    void focusChanged(QWidget* old, QWidget* now);
    void queuePendingFiles(const QStringList& files);
    TCategoryPtr categoryAt(int index) const;
    bool hasLocalCategory(const TNotePtr& note) const;
    bool titleShows(const QString& name) const;
    void leaveStore();

    Prompts fPrompts;
    TNoteStore* fNoteStore = nullptr;
    QPointer<QObject> fAgentGuard;
    TSyncAgentBase* fSyncAgent = nullptr;
    EventHandlerId fProgressHandler = 0;
    EventHandlerId fContentHandler = 0;
    EventHandlerId fEndUpdateHandler = 0;
    EventHandlerId fUploadHandler = 0;
    EventHandlerId fAttachmentsHandler = 0;
    EventHandlerId fTagsHandler = 0;
    TNotePtr fTagsNote;
    bool fCategoryRefreshQueued = false;
    bool fRelayoutQueued = false;
    TNotePtr fFollowedNote;

    TNotePtr fNote;
    bool fSkipUpdateNoteInfo = false;
    bool fCollapsed = false;
    bool fShowAttachments = true;
    bool fFillingTitle = false;
    bool fDestroying = false;
    QStringList fAttachedFiles;
    std::vector<TCategoryPtr> fCategoryItems;

    TFrameEditor* fEditor = nullptr;
    TEditorToolBar* fToolBar = nullptr;
    QLineEdit* fTitle = nullptr;
    QLabel* fTitleHint = nullptr;
    QComboBox* fCategory = nullptr;
    TvgTagTextBoxController* fTags = nullptr;
    QToolButton* fAddAttachment = nullptr;
    QToolButton* fEncryptButton = nullptr;
    QToolButton* fInfoButton = nullptr;
    QLabel* fSyncState = nullptr;
    QStackedWidget* fPages = nullptr;
    QWidget* fNotePage = nullptr;
    QWidget* fPasswordPage = nullptr;
    QLineEdit* fPassword = nullptr;
    QToolButton* fValidate = nullptr;
    QLabel* fPasswordMessage = nullptr;
    QWidget* fPasswordHintLayout = nullptr;
    QLabel* fPasswordHint = nullptr;
    QWidget* fAttachmentPanel = nullptr;
    QWidget* fAttachmentHeader = nullptr;
    QLabel* fAttachmentInfo = nullptr;
    QToolButton* fExpand = nullptr;
    QToolButton* fCollapse = nullptr;
    QToolButton* fAttachSave = nullptr;
    TvgListBox* fAttachmentList = nullptr;
    TAttachmentListModel* fAttachmentModel = nullptr;
    TFadeMessageLabel* fMessage = nullptr;
    QWidget* fSaveFailure = nullptr;
    QLabel* fSaveFailureText = nullptr;
    void showSaveFailure(const QString& error);
    void hideSaveFailure();
    void saveCurrentNote();
    // The note's stored text and name as last loaded or saved (what a
    // discard goes back to).
    QString fSavedContent;
    QString fSavedName;
    QMenu* fAttachmentMenu = nullptr;
    QAction* fActEncrypt = nullptr;
    QAction* fActOpen = nullptr;
    QAction* fActSave = nullptr;
    QAction* fActSaveAll = nullptr;
    QAction* fActDelete = nullptr;
};

} // namespace qx
