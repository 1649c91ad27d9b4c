#pragma once

// The one component through which the client shows and edits a note: an
// embedded browser holding our own editor page, the page's calls back into
// the client, saving (with the cipher of encrypted notes), the 3 s auto-save,
// the note's pictures and attachments served under the note URL scheme, the
// clipboard and pictures (TEditorClipboard), keys, and the context menus
// (TEditorMenus).
//
// The page runs its script in a world of its own: nothing a note carries can
// see the "external" object, and the page's policy runs no script of a note
// at all. System-to-page calls are asynchronous in the browser; the few that
// must answer at once (SaveNote, the clipboard) wait for the page's answer in
// a local event loop, with a hang guard.

#include "core/event.h"
#include "editor/editorframes.h"
#include "editor/editorinputbuffer.h"
#include "editor/editorsaver.h"
#include "editor/noteurlscheme.h"
#include "model/models.h"
#include "model/notestore.h"

#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class QAction;
class QMenu;
class QPlainTextEdit;
class QTimer;
class QWebEnginePage;
class QWebEngineView;

namespace qx {

class TNoteEditorExternal;
class TEditorPageBridge;
class TUserSession;
class TEditorBrowser;
class TEditorPage;
class TEditorClipboard;
class TEditorMenus;

enum TEditorMode { emMainEditor, emStickNote };

// The drag format of the note's own attachments (their identifiers, comma
// separated): a picture dropped from the attachment list onto the editor is
// inserted, not added again.
inline const QString AttachmentDragMimeType = QStringLiteral("application/x-qxnote-attachment-ids");

// The page file of a mode: EditorPagePath() (QuickEditorPagePath() for
// sticky notes) when set, else "editor/editor.html" ("editor/quickeditor.html")
// in the program folder.
QString EditorPageFile(TEditorMode mode);

class TFrameEditor : public QWidget, private INoteUrlSite {
    Q_OBJECT
public:
    explicit TFrameEditor(QWidget* parent = nullptr);
    ~TFrameEditor() override;

    // Every live frame, in creation order, and what is done to all of them.
    static TEditorFrameRegistry& GetEditorFrames();
    // SaveNote of every live frame (before a sync, before quitting). True
    // when every one saved.
    static bool SaveAllEditors();

    // --- set-up ---
    // The store that holds the shown notes and their attachments (the main
    // note store). Not owned.
    // Without one, the note store of the user session.
    void SetNoteStore(TNoteStore* store) { fNoteStore = store; }
    TNoteStore* GetNoteStore() const;
    TEditorMode GetEditorMode() const { return fEditorMode; }
    // Also picks the mode's page file.
    void SetEditorMode(TEditorMode mode);
    const QString& GetEditorFileName() const { return fEditorFileName; }
    void SetEditorFileName(const QString& fileName) { fEditorFileName = fileName; }
    // Starts loading the editor page when it is not the shown document. The
    // page is ready once IsPageReady(); calls made before are queued.
    void EnsureInitialized();
    bool IsPageReady() const;
    // The page has sent its content since its last change report (a save
    // then needs no answer from the page).
    bool IsSnapshotCurrent() const { return fSaver.IsSnapshotCurrent(fGeneration); }

    // --- notes ---
    bool OpenNote(const TNotePtr& note);
    // Shows the note for editing (null: empties the editor); what was typed
    // into the note shown before is saved first. An encrypted
    // note is decrypted with the password session; a decryption error
    // propagates. The page later reports the content loaded (OnNoteLoaded).
    bool EditNote(const TNotePtr& note);
    bool EditNote(const TNotePtr& note, const TNotePasswordSession& session);
    // Shows the note read-only: no script runs, nothing but pictures is
    // fetched. False for null or the note already viewed.
    bool ViewNote(const TNotePtr& note);
    // Shows the current note again; what was typed is saved first.
    void Reload();
    // Saves what the page holds now, typing not yet reported included.
    bool SaveNote();
    // SaveNote, then the page is left with whatever it took before its load
    // report (a note typed into at once): for when the frame shows the note
    // no more (its window closes, the program quits).
    void SaveAndLeave();

    // --- notes whose page does not load ---
    // How long a note's page may take to show (default 20 s). A note whose
    // page has not finished by then is shown as read-only plain text with a
    // notice, the page's renderer is ended and a fresh one takes the next
    // note, and the client does not open that note by itself at its next
    // start. Tests shorten the limit.
    static void SetLoadTimeLimit(int ms);
    static int LoadTimeLimit();
    // The plain-text view of a note whose page did not load (null before
    // the first one).
    QWidget* PlainTextView() const { return fPlainPane; }
    bool IsShowingPlainText() const;

    // --- state ---
    bool IsChanged() const { return fIsChanged; }
    bool GetEditing() const { return fEditing; }
    bool IsPreview() const { return !fEditing; }
    bool GetEditModeSuccess() const { return fEditModeSuccess; }
    bool HasNote() const { return fCurNote != nullptr; }
    const TNotePtr& CurrentNote() const { return fCurNote; }
    bool GetIsSaving() const { return fIsSaving; }
    bool GetAutoSaveMode() const { return fSaver.AutoSaveMode(); }
    void SetAutoSaveMode(bool value);
    bool GetIsAutoSaved() const { return fSaver.IsAutoSaved(); }
    // Why the last auto-save failed ("" when it did not raise).
    const QString& AutoSaveError() const { return fSaver.AutoSaveError(); }
    // What was typed since the last save is not saved (the user discarded
    // it after a failed save); the page keeps showing it until the next load.
    void DropUnsavedChanges();
    bool GetAutoTitle() const { return fAutoTitle; }
    void SetAutoTitle(bool value) { fAutoTitle = value; }
    bool GetAutoEditMode() const { return fAutoEditMode; }
    void SetAutoEditMode(bool value) { fAutoEditMode = value; }
    bool GetIsNewNote() const { return fIsNewNote; }
    void SetIsNewNote(bool value) { fIsNewNote = value; }
    const TNotePasswordSession& GetPasswordSession() const { return fPasswordSession; }
    void SetPasswordSession(const TNotePasswordSession& s) { fPasswordSession = s; }
    // The HTML last loaded into or saved from the page (plain text of an
    // encrypted note; only in memory).
    const QString& GetNoteContent() const { return fNoteContent; }
    bool GetEditorFocused() const;
    const QString& GetHighLightWord() const { return fHighLightWord; }
    // The focus was asked for while the note was on its way into the page:
    // the note's text takes it once loaded.
    bool GetFocusOnce() const { return fFocusOnce; }

    // --- page contract ---
    // Runs an expression in the page's world; the result is dropped.
    void ExecScript(const QString& expression);
    // Calls a page function with the values (passed as JSON); errors are logged.
    void ExecScriptEx(const QString& methodName, const QVariantList& args);
    // Calls a page function without arguments and waits for its answer as a
    // Boolean; false on any error or when the page does not answer.
    bool ExecScriptEx(const QString& methodName);
    // Calls a page function and waits for its answer. ok (when given) tells
    // whether the page answered.
    QVariant CallPage(const QString& methodName, const QVariantList& args = {}, bool* ok = nullptr);

    bool IsWyswygMode();
    bool IsDialogShowing();
    bool CanUndo();
    bool CanRedo();
    void Undo();
    void Redo();
    // The standard commands of the browser that callers ask about, by their
    // numbers.
    enum TBrowserCommand { cmdCut = 11, cmdCopy = 12, cmdPaste = 13, cmdSelectAll = 17, cmdDelete = 33 };
    // Whether the standard command would act on the shown document now:
    // Cut, Paste and Delete only in the text of a note loaded for editing,
    // Cut and Copy only on a selection, Select All on a document with text.
    // False for any other number and when the page does not answer.
    bool QueryCMDEnabled(int cmdId);
    bool CanCut();
    bool CanCopy();
    bool CanDelete();
    bool CanSelectAll();
    bool CanPaste();
    void SelectAll();
    void Delete();
    void Copy();
    void Cut();
    void Paste();
    void PasteText();
    // The clipboard's text as paragraphs over the selection.
    void PasteTextAsParagraphs();
    // Plain text as the paragraphs a paste makes of it: one per line, a
    // blank line as a non-breaking space.
    static QString TextAsParagraphs(const QString& text);
    // HTML over the selection inside one undo unit.
    void PasteHtml(const QString& html);
    void InsertHtml(const QString& html);
    void InsertDate();
    void RemoveFormat();
    int GetWordCount();
    // A formatting command of the page over the selection ("bold",
    // "insertUnorderedList", "foreColor" with a value...), as one undo unit.
    bool ExecuteCommand(const QString& command, const QString& value = QString());
    // Whether the command is on (bold) or may run at all, for the selection.
    bool QueryCommandState(const QString& command);
    bool IsCommandEnabled(const QString& command);
    // The height of the page's content in pixels (0 before the page answers).
    int GetBrowserScrollHeight();
    // The editor page or a read-only note is the shown document.
    bool GetDocumentLoaded() const { return IsPageReady() || fDoc == Doc::View; }
    // The change report of the page, for changes the frame makes itself.
    void MarkAsModified();
    // The store's body was rewritten by this device's own sync (a picture's
    // server address put in): the page's text now stands on that body, and
    // saving it is no edit made against another device's.
    void AdoptStoredBody() { fSaver.RecordSyncBase(QString()); }
    void BeginUndoUnit();
    void EndUndoUnit();
    void SetFocus();
    // Marks every occurrence of the words in "#FFFF96" without scrolling
    // (empty: removes the marks), on the editor page or a note shown read-only.
    void SearchAndHighlight(const QString& words);
    // The search words of the main window for the note being edited: kept
    // (HighLightWord), marked while the editor has no focus, taken away while
    // it has, and marked once a note still on its way has loaded.
    void RefreshHighlighters(const QString& words);
    void RemoveHighlighters();
    void ExecuteFind();

    // --- pictures and files ---
    // A picture from the clipboard becomes an embedded attachment named
    // "剪贴板" + local time yyyyMMddhhmmsszzz + ".jpg" and is inserted.
    void InsertImageFromClipboard();
    TAttachmentPtr InsertImage(const QImage& image, const QString& fileName);
    // A local picture file copied into a new embedded attachment.
    TAttachmentPtr AddImageAttachment(const QString& fileName);
    // Raises on failure (the copy's own error).
    TAttachmentPtr InsertLocalImage(const QString& source, const QString& fileName);
    bool TryInsertAttachment(const TAttachmentPtr& attachment);
    void TryInsertAttachments(const std::vector<TAttachmentPtr>& attachments);
    // Local files the page may name (addLocalFile): only those the user
    // handed to this frame (picked or dropped).
    void GrantLocalFile(const QString& path);
    // The real reason the last local file could not be added (empty after a success).
    const QString& GetLastFileError() const;
    // Markup of a picture attachment.
    static QString PictureMarkup(const TAttachmentPtr& attachment);
    // The picture-source rewrite of copied HTML: quexa addresses and file
    // service addresses of this note's attachments become files in a private
    // clipboard folder (written here, listed in writtenFiles); file:
    // addresses the note names become "" as unknown ones do; others stay.
    QString RewritePictureSources(const QString& html, QStringList* writtenFiles = nullptr);

    // --- formatting tools (editorformat.cpp) ---
    // One tool of the page over the selection or at the caret, as one undo
    // unit: "bold", "italic", "underline", "strikeThrough", "foreColor" and
    // "hiliteColor" (#rrggbb), "fontName", "fontSize" (pixels),
    // "formatBlock" (p, h1, h2, h3, blockquote, pre), the list, indent and
    // alignment commands, "insertHorizontalRule", "unlink", "removeFormat".
    // Waits for the page; the state at the caret is taken from its answer.
    // False when the tools may not act or the page did nothing.
    bool FormatSelection(const QString& tool, const QVariant& value = QVariant());
    // A link over the selection (at a bare caret: the address as its text).
    // Only http, https and mailto addresses; any other is refused (false).
    bool InsertLink(const QString& address);
    bool RemoveLink();
    bool InsertTable(int rows, int columns);
    bool InsertHorizontalLine();
    // A picture file becomes an embedded attachment through the page's
    // addLocalFile, granted for this file, and shows at the caret. False
    // (nothing asked of the page) for a file that is no picture.
    bool InsertPictureFile(const QString& path);
    // The tools may act: a note loaded for editing, no page dialog open.
    bool CanFormat() const;
    // The formatting at the caret as the page last reported it.
    const QVariantMap& ToolState() const { return fToolState; }
    // Asks the page for the state at the caret (OnToolStateChanged follows).
    void RequestToolState();

    // The browser view and its page, made on first need (a frame that has
    // shown nothing has none yet).
    QWebEngineView* Browser() const;
    QWebEnginePage* Page() const;
    TNoteEditorExternal* External() const;
    QMenu* ContextMenu() const;
    QMenu* FloatingMenu() const;
    // Fills the context menu's enabled states and word count for showing.
    void PrepareContextMenu();

    // The file name of the shown note's attachment whose server address is
    // the url (letters compared without regard to case) when its data is
    // here; empty otherwise.
    QString LocalAttachmentForUrl(const QString& url) const;

    // The frame's site name (its page's origin host).
    const QString& SiteName() const { return fSiteName; }

    bool eventFilter(QObject* watched, QEvent* event) override;

Q_SIGNALS:
    void OnNoteLoaded(TFrameEditor* sender);
    void OnNoteContentChange(TFrameEditor* sender);
    void OnContentSaving(TFrameEditor* sender);
    void OnContentSaved(TFrameEditor* sender);
    void OnAutoSave(TFrameEditor* sender, bool saveSucc);
    void OnPasteFile(const QStringList& files);
    void OnAfterPaste(TFrameEditor* sender);
    void OnWBDropFiles(const QStringList& files);
    void OnWBEnter(TFrameEditor* sender);
    void OnWBExit(TFrameEditor* sender);
    void OnWBDocumentComplete(TFrameEditor* sender);
    void OnDesignModeChange(TFrameEditor* sender);
    // Ctrl+F or the find action: the owner shows its find bar.
    void OnExecuteFind(TFrameEditor* sender);
    void OnPrint(TFrameEditor* sender);
    void OnFullScreen(TFrameEditor* sender);
    // The editor page is loaded and its script answers.
    void OnPageReady(TFrameEditor* sender);
    // The formatting at the caret changed (ToolState).
    void OnToolStateChanged(TFrameEditor* sender);
    // Ctrl+K: the owner asks for a link address (InsertLink).
    void OnLinkRequested(TFrameEditor* sender);

private:
    friend class TEditorBrowser;
    friend class TEditorPage;
    friend class TEditorClipboard;
    friend class TEditorMenus;
    friend class TEditorSaver;

    // INoteUrlSite
    bool ServeSiteFile(const QString& path, QByteArray& mimeType, QByteArray& data) override;
    std::unique_ptr<QIODevice> ServeAttachment(const QString& fileName, QByteArray& mimeType) override;

    // The page's tool reports, and the character tools of the sticky note's menu.
    void connectFormatTools();
    void setToolState(const QVariantMap& state);
    void loadEditorPage();
    void setPageReady();
    // anyPage: also on a note shown read-only, whose page has no editor script.
    QVariant runAndWait(const QString& script, bool* ok, int limitMs = 10000, bool anyPage = false);
    // Waits (a short while at most) until the page has taken the keys handed
    // to it; false when the page does not answer.
    bool waitForKeys();
    // The browser view, its page and the page's line to the frame, made on
    // first need.
    void createBrowser();
    // The page's calls, wired to the frame.
    void connectPage();
    void connectToolReports();
    // A note is on its way into the page: keys typed now are meant for it.
    bool loadPending() const;
    // Hands the keys held while the note loaded to the page, in order.
    void replayHeldInput();
    // Before the frame moves on: a note still on its way with keys typed for
    // it is let arrive, and the keys go into it.
    void settleHeldInput();
    void saveTyping();
    void pushContent();
    void doContentChange(int generation);
    void doContentLoaded(int generation);
    void openLink(const QString& url);
    void markSearchWords(const QString& words);
    // The page has the functions that take a note (failures logged).
    bool pageTakesNotes();
    QString hostStyleSheet() const;
    void watchFocusProxy();
    bool handleKey(QKeyEvent* event);
    void dropFiles(const QStringList& files);
    void updatePageJavaScript(bool enabled);
    // The load guard (editorloadguard.cpp).
    void setupLoadGuard();
    void startLoadGuard(const TNotePtr& note);
    void probeLoadedPage();
    void loadGuardPassed(int generation);
    void markSlowLoad();
    void pageDidNotAnswer();
    void loadTimedOut();
    void endRenderer();
    void showPlainText(const QString& html);
    void hidePlainText();

    TEditorBrowser* fWB = nullptr;
    TEditorPage* fPage = nullptr;
    TEditorPageBridge* fBridge = nullptr;
    // Page calls made before the browser was made, in order.
    std::vector<std::function<void()>> fCallsBeforeBrowser;
    TNoteStore* fNoteStore = nullptr;
    // The session whose before-sync and before-quit events save this frame.
    TUserSession* fSession = nullptr;
    EventHandlerId fBeforeSyncHandler = 0;
    EventHandlerId fBeforeQuitHandler = 0;
    QString fSiteName;
    TEditorMode fEditorMode = emMainEditor;
    QString fEditorFileName;
    // The document shown: nothing, the editor page, or a view page.
    enum class Doc { None, Editor, View } fDoc = Doc::None;
    // The note shown read-only has loaded.
    bool fViewLoaded = false;
    int fViewSerial = 0;
    QString fViewHtml;
    QString fHostCss;

    TNotePtr fCurNote;
    bool fEditing = false;
    bool fEditModeSuccess = false;
    bool fIsChanged = false;
    bool fIsSaving = false;
    bool fLoadingContent = false;
    bool fAutoTitle = false;
    bool fAutoEditMode = false;
    bool fIsNewNote = false;
    bool fInUndoUnit = false;
    bool fFocusOnce = false;
    QString fNoteContent;
    QString fHighLightWord;
    TNotePasswordSession fPasswordSession;
    bool fDropTyping = false;
    QTimer* fUndoTimer = nullptr;

    // The page's load number of the shown note.
    int fGeneration = 0;
    // Snapshots, auto-save, late typing.
    TEditorSaver fSaver{*this};
    QPointer<QWidget> fFocusProxy;
    // Keys handed to the page, and those typed while the note shown last was
    // on its way into the page: the page would put them into the note it held
    // before, or lose them to the load. Replayed once the note has loaded.
    TEditorInputBuffer fInput;

    // The load guard: the note whose load is watched (the earliest that has
    // not finished), the load whose page must answer, and whether the page
    // let a call wait its full time meanwhile.
    QTimer* fLoadLimitTimer = nullptr;
    QTimer* fSlowLoadTimer = nullptr;
    TNotePtr fGuardNote;
    int fGuardGeneration = -1;
    bool fPageUnresponsive = false;
    QWidget* fPlainPane = nullptr;
    QPlainTextEdit* fPlainText = nullptr;
    int fPlainSerial = 0;

    std::unique_ptr<TEditorClipboard> fClipboard;
    std::unique_ptr<TEditorMenus> fMenus;
    QVariantMap fToolState;
    QList<QAction*> fCharacterActions;
};

} // namespace qx
