#include "editor/nestednoteeditorform.h"
#include "ui/helpers.h"

#include "core/html.h"
#include "core/logging.h"
#include "core/utils.h"
#include "editor/attachmentlistview.h"
#include "editor/attachmentlogic.h"
#include "editor/editortoolbar.h"
#include "editor/findform.h"
#include "editor/frameeditor.h"
#include "editor/printcontroller.h"
#include "model/settings.h"
#include "model/currentuser.h"
#include "model/userstore.h"
#include "session/usersession.h"
#include "sync/syncbase.h"
#include "ui/helpers.h"
#include "ui/noteinfoform.h"
#include "ui/confirmationform.h"
#include "ui/decryptnoteform.h"
#include "ui/encryptnoteform.h"
#include "ui/fadelabel.h"
#include "ui/listbox.h"
#include "model/tags.h"
#include "ui/tagtextbox.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMimeData>
#include <QResizeEvent>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace qx {

namespace {

const QString DefaultTitle = QStringLiteral("无标题");

// An untitled note is named after the first line of its text. The summary
// drops the characters that end lines, so a title taken from it would run the
// next lines into the first: the text is read from the body when it is at hand.
QString titleOfBody(const TNote& note)
{
    if (note.GetIsEncrypted() || !note.GetContentData())
        return GetTitleFromText(note.GetContentSummary());
    QString text;
    TContentTypes types = 0;
    bool hasLocalUrl = false;
    HtmlToText(note.GetContent(), text, types, hasLocalUrl);
    return GetTitleFromText(text);
}

bool isInside(const QWidget* widget, const QWidget* ancestor)
{
    for (const QWidget* w = widget; w; w = w->parentWidget())
        if (w == ancestor)
            return true;
    return false;
}

} // namespace

TfrmNestedNoteEditor::TfrmNestedNoteEditor(QWidget* parent, bool loadPage) : QWidget(parent)
{
    setObjectName(QStringLiteral("frmNestedNoteEditor"));
    // The system's dialogs answer the panel's questions unless a host puts
    // its own in place.
    fPrompts.Encrypt = [](QWidget* parent, QString& password, QString& hint) {
        TfrmEncryptNote dialog(parent);
        dialog.SetTitleText(QStringLiteral("加密笔记"));
        if (dialog.ShowModal() != 1)
            return false;
        password = dialog.Password();
        hint = dialog.PasswordHint();
        return true;
    };
    fPrompts.Decrypt = [](QWidget* parent, const TNotePtr& note, const QString& userID) {
        TfrmDecryptNote dialog(note, userID, parent);
        return dialog.ShowModal() == 1;
    };
    fPrompts.Confirm = [](QWidget* parent, const QString& title, const QString& text, bool& keepSilent) {
        TfrmConfirm dialog(parent);
        dialog.SetTitleText(title);
        dialog.SetMessage(text);
        const bool ok = dialog.ShowModal() == 1;
        keepSilent = dialog.KeepSilent();
        return ok;
    };
    // Every dialog starts where the user last chose something, else on the
    // desktop or at home: never in the program's working folder.
    fPrompts.FilesToAdd = [](QWidget* parent) {
        const QStringList files = QFileDialog::getOpenFileNames(parent, QStringLiteral("添加附件"), FileDialogFolder(),
                                                                QStringLiteral("所有文件 (*.*)"));
        if (!files.isEmpty())
            RememberFileDialogChoice(files.first());
        return files;
    };
    fPrompts.SaveFileName = [](QWidget* parent, const QString& suggested) {
        const QString file =
            QFileDialog::getSaveFileName(parent, QStringLiteral("保存..."), QDir(FileDialogFolder()).filePath(suggested));
        RememberFileDialogChoice(file);
        return file;
    };
    fPrompts.Folder = [](QWidget* parent) {
        const QString folder =
            QFileDialog::getExistingDirectory(parent, QStringLiteral("请选择保存附件的位置："), FileDialogFolder());
        RememberFileDialogChoice(folder);
        return folder;
    };

    buildControls();
    buildActions();
    connectFrame();
    connect(qApp, &QApplication::focusChanged, this, &TfrmNestedNoteEditor::focusChanged);
    EditNote(nullptr);
    if (loadPage)
        fEditor->EnsureInitialized();
}

TfrmNestedNoteEditor::~TfrmNestedNoteEditor()
{
    // Freeing the children below moves the focus out of them (the title box
    // ends its editing) and lets the editor frame save on its way out, after
    // this object's own members are gone: none of it may call back in.
    DetachFromChildren(this);
    fDestroying = true;
    followAttachments(nullptr);
    followTags(nullptr);
    leaveStore();
}

void TfrmNestedNoteEditor::leaveStore()
{
    if (fNoteStore) {
        if (fProgressHandler)
            fNoteStore->OnAttachmentProgress().Remove(fProgressHandler);
        if (fContentHandler)
            fNoteStore->OnNoteContentChanged().Remove(fContentHandler);
        if (fEndUpdateHandler)
            fNoteStore->OnEndUpdate().Remove(fEndUpdateHandler);
    }
    if (fSyncAgent && fUploadHandler)
        fSyncAgent->OnAttachmentUploaded().Remove(fUploadHandler);
    fProgressHandler = fContentHandler = fUploadHandler = fEndUpdateHandler = 0;
    fSyncAgent = nullptr;
}

// --- construction -------------------------------------------------------------

void TfrmNestedNoteEditor::buildActions()
{
    auto action = [this](const QString& name, const QString& text) {
        auto* a = new QAction(text, this);
        a->setObjectName(name);
        return a;
    };
    fActEncrypt = action(QStringLiteral("actEncryptOrDecryptNote"), QStringLiteral("加密..."));
    connect(fActEncrypt, &QAction::triggered, this, [this] {
        if (!fNote)
            return;
        if (fNote->GetIsEncrypted())
            DecryptNote();
        else
            EncryptNote();
    });
    fEncryptButton->setDefaultAction(fActEncrypt);

    fActOpen = action(QStringLiteral("actOpenAttachment"), QStringLiteral("打开"));
    fActSave = action(QStringLiteral("actSaveAttachment"), QStringLiteral("保存..."));
    fActSaveAll = action(QStringLiteral("actSaveAllAttachments"), QStringLiteral("保存所有附件..."));
    fActDelete = action(QStringLiteral("actDeleteAttachments"), QStringLiteral("删除"));
    fActDelete->setShortcut(QKeySequence::Delete);
    fActDelete->setShortcutContext(Qt::WidgetShortcut);
    fAttachmentList->addAction(fActDelete);
    connect(fActOpen, &QAction::triggered, this, &TfrmNestedNoteEditor::OpenSelectedAttachment);
    connect(fActSave, &QAction::triggered, this, &TfrmNestedNoteEditor::SaveSelectedAttachment);
    connect(fActSaveAll, &QAction::triggered, this, &TfrmNestedNoteEditor::SaveAllAttachments);
    connect(fActDelete, &QAction::triggered, this, &TfrmNestedNoteEditor::DeleteSelectedAttachments);

    fAttachmentMenu = new QMenu(this);
    fAttachmentMenu->setObjectName(QStringLiteral("MenuPopupAttachments"));
    fAttachmentMenu->addAction(fActOpen);
    fAttachmentMenu->setDefaultAction(fActOpen);
    fAttachmentMenu->addSeparator();
    fAttachmentMenu->addAction(fActSave);
    fAttachmentMenu->addAction(fActSaveAll);
    fAttachmentMenu->addSeparator();
    fAttachmentMenu->addAction(fActDelete);
}

void TfrmNestedNoteEditor::connectFrame()
{
    fEditor->SetAutoSaveMode(true);
    fEditor->SetEditorMode(emMainEditor);
    // A failed auto-save is the user's to know at once, not only the log's.
    connect(fEditor, &TFrameEditor::OnAutoSave, this, [this](TFrameEditor*, bool ok) {
        if (ok)
            hideSaveFailure();
        else if (!fEditor->AutoSaveError().isEmpty())
            showSaveFailure(fEditor->AutoSaveError());
    });
    connect(fEditor, &TFrameEditor::OnPasteFile, this, &TfrmNestedNoteEditor::queuePendingFiles);
    connect(fEditor, &TFrameEditor::OnWBDropFiles, this, &TfrmNestedNoteEditor::queuePendingFiles);
    connect(fEditor, &TFrameEditor::OnAfterPaste, this, &TfrmNestedNoteEditor::afterPaste);
    connect(fEditor, &TFrameEditor::OnContentSaving, this, &TfrmNestedNoteEditor::contentSaving);
    connect(fEditor, &TFrameEditor::OnContentSaved, this, [this] { updateSyncState(); });
    connect(fEditor, &TFrameEditor::OnExecuteFind, this, [this] {
        if (!fEditor->HasNote())
            return;
        TfrmFind* find = GetFindForm();
        find->InitializeDocument(fEditor->Page());
        find->show();
        find->raise();
        // Asked for from the keyboard: the keys typed next are the words to
        // find, and a word left from before is selected to be typed over.
        find->activateWindow();
        find->KeywordBox()->setFocus(Qt::ActiveWindowFocusReason);
        find->KeywordBox()->lineEdit()->selectAll();
        find->RefreshFindResults();
    });
    connect(fEditor, &TFrameEditor::OnPrint, this, [this] {
        SaveCurrentNote();
        if (fNote && !IsWaitingNotePassword())
            GetPrintController().PrintPreview(fNote, window(), fEditor->GetPasswordSession());
    });
}

void TfrmNestedNoteEditor::InitializeData(TNoteStore* store, TSyncAgentBase* agent)
{
    leaveStore();
    fNoteStore = store;
    fEditor->SetNoteStore(store);
    fAttachmentModel->SetStore(store);
    if (store) {
        fProgressHandler = store->OnAttachmentProgress().Add(this, &TfrmNestedNoteEditor::onAttachmentProgress);
        fContentHandler = store->OnNoteContentChanged().Add(this, &TfrmNestedNoteEditor::onNoteContentChanged);
        // A sync merges its results into the store in one update: the note
        // shown may have been uploaded or changed by it.
        fEndUpdateHandler = store->OnEndUpdate().Add(this, &TfrmNestedNoteEditor::onStoreUpdated);
    }
    fSyncAgent = agent;
    if (agent)
        fUploadHandler = agent->OnAttachmentUploaded().Add(this, &TfrmNestedNoteEditor::onAttachmentUploaded);
}

// --- showing a note --------------------------------------------------------------

bool TfrmNestedNoteEditor::EditNote(const TNotePtr& note, const TNotePasswordSession* session)
{
    // Showing the same note again must not drop what was typed into it:
    // the note shown is saved whether or not it changes. When that fails it
    // stays with its text until it is saved or the changes are discarded;
    // only letting go of every note (signing out, the note removed) goes on,
    // and the store keeps the text for its next save.
    if (fNote && !SaveCurrentNote() && note)
        return false;
    hideSaveFailure();
    // The frame lets go of the note before it is saved again below (its own
    // last save fails the same way when the one above did).
    bool released = true;
    try {
        released = fEditor->EditNote(nullptr);
    } catch (const std::exception& e) {
        fEditor->DropUnsavedChanges();
        released = fEditor->EditNote(nullptr);
        AppLog(LogLevel::Error, QStringLiteral("Leaving the note failed: ") + QString::fromUtf8(e.what()));
    }
    // A page that does not answer (still busy with the note shown) keeps
    // that note's text: its title, tags and attachments stay with it, and
    // the caller hears that the other note is not shown.
    if (!released && note && fEditor->CurrentNote() == fNote)
        return false;
    UpdateAttachmentListLayout(note);
    fNote = note;
    followTags(note);
    fPasswordMessage->clear();

    if (!note) {
        showNoNote();
        return true;
    }

    fSavedContent = note->GetContent();
    fSavedName = note->GetName();
    fNotePage->setEnabled(true);
    fillCategories();
    fillTitleAndTags();
    followAttachments(note);
    fAttachmentModel->SetNote(note);
    setBoxesReadOnly(!hasLocalCategory(note));

    fPages->setCurrentWidget(fNotePage);
    bool shown = true;
    if (!note->GetIsEncrypted()) {
        shown = fEditor->EditNote(note);
    } else if (session && !session->Password.isEmpty()) {
        shown = fEditor->EditNote(note, *session);
        UpdateAttachmentListLayout(note);
    } else {
        showPasswordPage();
    }
    if (!shown) {
        // The page did not take the text: the note's other parts go too.
        fNote = nullptr;
        followTags(nullptr);
        showNoNote();
        return false;
    }
    updateActions();
    updateSyncState();
    return true;
}

void TfrmNestedNoteEditor::showNoNote()
{
    fCategory->clear();
    fCategoryItems.clear();
    {
        const QSignalBlocker block(fTitle);
        fTitle->clear();
    }
    fTags->ClearTags();
    followAttachments(nullptr);
    fAttachmentModel->SetNote(nullptr);
    UpdateAttachmentListLayout(nullptr);
    fPages->setCurrentWidget(fNotePage);
    fNotePage->setEnabled(false);
    setBoxesReadOnly(true);
    updateActions();
    updateSyncState();
}

bool TfrmNestedNoteEditor::hasLocalCategory(const TNotePtr& note) const
{
    return note && note->GetCategory() != nullptr;
}

void TfrmNestedNoteEditor::setBoxesReadOnly(bool readOnly)
{
    fTitle->setReadOnly(readOnly);
    fCategory->setEnabled(!readOnly);
    fTags->setEnabled(!readOnly);
}

void TfrmNestedNoteEditor::fillCategories()
{
    const QSignalBlocker block(fCategory);
    fCategory->clear();
    fCategoryItems.clear();
    if (!fNoteStore)
        return;
    std::function<void(const TCategoryPtr&, int)> add = [&](const TCategoryPtr& c, int level) {
        if (c->GetIsDeleted())
            return;
        fCategory->addItem(QString(2 * level, QLatin1Char(' ')) + c->GetName());
        fCategoryItems.push_back(c);
        for (const TCategoryPtr& child : c->Categories())
            add(child, level + 1);
    };
    for (const TCategoryPtr& root : {fNoteStore->PrivateCategories(), fNoteStore->PublicCategories()})
        if (root)
            add(root, 0);

    TCategoryPtr shown = fNote->GetCategory();
    if (!shown && !fNote->GetCategoryRemoteID().isEmpty())
        shown = fNoteStore->FindCategoryByRemoteID(fNote->GetCategoryRemoteID());
    fCategory->setCurrentIndex(-1);
    for (int i = 0; i < static_cast<int>(fCategoryItems.size()); ++i) {
        if (fCategoryItems[i] == shown) {
            fCategory->setCurrentIndex(i);
            break;
        }
    }
    // The box shows the name itself, not the indented list text.
    if (shown)
        fCategory->setItemText(fCategory->currentIndex(), shown->GetName());
}

TCategoryPtr TfrmNestedNoteEditor::categoryAt(int index) const
{
    return index >= 0 && index < static_cast<int>(fCategoryItems.size()) ? fCategoryItems[index] : nullptr;
}

void TfrmNestedNoteEditor::fillTitleAndTags()
{
    {
        const QSignalBlocker block(fTitle);
        fFillingTitle = true;
        fTitle->setText(fNote->GetName());
        fTitle->setCursorPosition(0);
        fFillingTitle = false;
    }
    fTags->ClearTags();
    if (!fNote->GetTags().isEmpty())
        fTags->SetTags(fNote->GetTags());
}

void TfrmNestedNoteEditor::showPasswordPage()
{
    fPages->setCurrentWidget(fPasswordPage);
    fPasswordHintLayout->setVisible(fNote->HasPasswordHint());
    fPasswordHint->setText(fNote->GetPasswordHint());
    fEditor->EditNote(nullptr);
    fPassword->clear();
    fPassword->setFocus();
}

bool TfrmNestedNoteEditor::IsWaitingNotePassword() const
{
    return fPages->currentWidget() == fPasswordPage;
}

void TfrmNestedNoteEditor::validatePassword()
{
    if (!fNote || !IsWaitingNotePassword())
        return;
    const TUserPtr user = CurrentUser();
    if (!user || user->GetUserID().isEmpty()) {
        // Reached from the password box, where nothing may be thrown into
        // the event loop: without a signed-in account nothing changes.
        AppLog(LogLevel::Error, QStringLiteral("fNoteManager.UserID should not be empty."));
        return;
    }
    TNotePasswordSession session;
    session.UserID = user->GetUserID();
    session.Password = fPassword->text();
    QString plain;
    QString failure;
    bool opens = false;
    try {
        opens = TryDecryptNoteContent(fNote->GetContent(), session.UserID, session.Password, plain);
    } catch (const std::exception& e) {
        // Called from the password box: the failure is told here, as it is.
        failure = QString::fromUtf8(e.what());
    }
    if (!opens) {
        fPasswordMessage->setText(failure.isEmpty() ? QStringLiteral("密码不正确，请重新输入。") : failure);
        fPassword->clear();
        fPassword->setFocus();
        return;
    }
    // The note page shows only once the page has taken the text.
    if (!fEditor->EditNote(fNote, session))
        return;
    fPasswordMessage->clear();
    fPassword->clear();
    fPages->setCurrentWidget(fNotePage);
    UpdateAttachmentListLayout(fNote);
    updateActions();
    fEditor->SetFocus();
}

// --- saving -----------------------------------------------------------------------

bool TfrmNestedNoteEditor::SaveCurrentNote()
{
    if (!fNoteStore)
        return true;
    // Called from event handlers (a note picked in the list, the window
    // losing the focus): a failure is told here and goes no further.
    try {
        saveCurrentNote();
    } catch (const std::exception& e) {
        fSkipUpdateNoteInfo = false;
        const QString error = QString::fromUtf8(e.what());
        AppLog(LogLevel::Error, QStringLiteral("Saving the note failed: ") + error);
        showSaveFailure(error);
        return false;
    }
    hideSaveFailure();
    if (fNote && fNote == fEditor->CurrentNote()) {
        fSavedContent = fNote->GetContent();
        fSavedName = fNote->GetName();
    }
    return true;
}

QString TfrmNestedNoteEditor::SaveFailureText() const
{
    return fSaveFailure->isHidden() ? QString() : fSaveFailureText->text();
}

bool TfrmNestedNoteEditor::RetrySave()
{
    return SaveCurrentNote();
}

void TfrmNestedNoteEditor::DiscardUnsavedChanges()
{
    const TNotePtr note = fNote;
    hideSaveFailure();
    if (!note)
        return;
    AppLog(LogLevel::Info, QStringLiteral("The unsaved changes of the note were discarded."));
    // The note goes back to what was saved last; the store writes that again
    // with its next save, which changes nothing on disk.
    fEditor->DropUnsavedChanges();
    if (note->GetContent() != fSavedContent)
        note->Access().SaveContent(fSavedContent, false);
    if (note->GetName() != fSavedName)
        note->Access().Rename(fSavedName);
    fNote = nullptr;
    EditNote(note);
}

void TfrmNestedNoteEditor::showSaveFailure(const QString& error)
{
    fSaveFailureText->setText(QStringLiteral("笔记未能保存：%1\n笔记仍然打开，内容都在；请腾出磁盘空间后点“重试”，或“放弃修改”。").arg(error));
    fSaveFailure->show();
}

void TfrmNestedNoteEditor::hideSaveFailure()
{
    fSaveFailure->hide();
}

void TfrmNestedNoteEditor::saveCurrentNote()
{
    fEditor->SetIsNewNote(false);
    const TNotePtr note = fEditor->CurrentNote();
    // The body goes first: an untitled note is named from its summary, and
    // the summary only holds what was typed since the last save once the
    // body is saved (leaving a fresh note with Ctrl+N would keep "无标题").
    bool saved = false;
    if (fEditor->HasNote()) {
        // The frame also takes typing the page has not reported yet.
        fSkipUpdateNoteInfo = true;
        const bool wasChanged = fEditor->IsChanged();
        saved = fEditor->SaveNote() && (wasChanged || note->GetIsContentChanged());
        fSkipUpdateNoteInfo = false;
    }
    bool renamed = false;
    if (note && hasLocalCategory(note) && !note->GetIsDeleted()) {
        if (Trim(note->GetName()).isEmpty() || note->GetName() == DefaultTitle) {
            QString title = titleOfBody(*note);
            if (title.isEmpty())
                title = DefaultTitle;
            if (title != note->GetName()) {
                note->Access().Rename(title);
                renamed = true;
                if (note == fNote) {
                    const QSignalBlocker block(fTitle);
                    fTitle->setText(title);
                }
            }
        }
        const QString typed = fTitle->text();
        if (note == fNote && !typed.trimmed().isEmpty() && !titleShows(note->GetName())) {
            note->Access().Rename(typed);
            renamed = true;
        }
    }
    // After a failed save the store still holds what did not get written.
    if (renamed || saved || !fSaveFailure->isHidden()) {
        fNoteStore->SaveChanges();
        updateSyncState();
        Q_EMIT NoteSaved(note);
    }
}

// The box holds at most its maximum length, while a name can be longer (a
// sync's conflict copy adds to the name, the service cuts none): a name the
// box shows cut is no rename.
bool TfrmNestedNoteEditor::titleShows(const QString& name) const
{
    return fTitle->text() == name.left(fTitle->maxLength());
}

void TfrmNestedNoteEditor::contentSaving()
{
    if (!fEditor->GetAutoTitle() && fNote) {
        const QSignalBlocker block(fTitle);
        if (!titleShows(fNote->GetName()) && !fTitle->hasFocus())
            fTitle->setText(fNote->GetName());
    }
}

void TfrmNestedNoteEditor::afterPaste()
{
    if (!fNote)
        return;
    const QString name = Trim(fNote->GetName());
    if (!name.isEmpty() && name != DefaultTitle)
        return;
    SaveCurrentNote();
    const QString title = titleOfBody(*fNote);
    if (!title.isEmpty()) {
        fNote->SetName(title);
        const QSignalBlocker block(fTitle);
        fTitle->setText(title);
    }
}

void TfrmNestedNoteEditor::titleEdited(const QString& text)
{
    if (fFillingTitle || !fNote || !fNoteStore || fTitle->isReadOnly())
        return;
    fEditor->SetAutoTitle(text.isEmpty());
    if (!text.trimmed().isEmpty() && text != fNote->GetName()) {
        fNote->Access().Rename(text);
        fNoteStore->SaveChanges();
        updateSyncState();
    }
}

void TfrmNestedNoteEditor::titleEditingFinished()
{
    if (fDestroying || !fNote || !fNoteStore || fTitle->isReadOnly())
        return;
    const QString text = fTitle->text();
    if (text.trimmed().isEmpty()) {
        fEditor->SetAutoTitle(true);
        return;
    }
    if (!titleShows(fNote->GetName())) {
        fNote->Access().Rename(text);
        fNoteStore->SaveChanges();
        updateSyncState();
    }
}

void TfrmNestedNoteEditor::categoryActivated(int index)
{
    const TCategoryPtr target = categoryAt(index);
    if (!fNote || !fNoteStore || !target)
        return;
    if (target != fNote->GetCategory() && fNote->Access().CanMoveTo(target)) {
        fNote->Access().MoveTo(target);
        fNote->Modified();
        fNoteStore->SaveChanges();
        updateSyncState();
    }
    // The box shows the name of the note's category, chosen or kept.
    fillCategories();
}

// Tags, the name and the category of the shown note can change elsewhere (a
// tag deleted from the tag pane, the note dragged onto another category or
// into the trash, a sync). The boxes follow, or stale tags would be written
// back with the next tag typed, a stale title when the box is left, and the
// category box would name a category the note left.
void TfrmNestedNoteEditor::followTags(const TNotePtr& note)
{
    if (fTagsNote == note)
        return;
    if (fTagsNote && fTagsHandler)
        fTagsNote->OnPropertyChanged().Remove(fTagsHandler);
    fTagsHandler = 0;
    fTagsNote = note;
    if (!note)
        return;
    fTagsHandler = note->OnPropertyChanged().Add([this](TNotifiableObject*, const QString& property) {
        if (!fNote || fNote != fTagsNote)
            return;
        if (property == QLatin1String("CategoryID") || property == QLatin1String("IsDeleted")) {
            // A move or a deletion changes several properties in turn: the
            // box is refilled once it is over.
            if (!fCategoryRefreshQueued) {
                fCategoryRefreshQueued = true;
                QTimer::singleShot(0, this, [this] {
                    fCategoryRefreshQueued = false;
                    if (!fNote)
                        return;
                    fillCategories();
                    setBoxesReadOnly(!hasLocalCategory(fNote));
                });
            }
            return;
        }
        if (property == QLatin1String("Name")) {
            // Leaving the box writes its text to the note: a stale one would
            // take back a rename that came with a sync. A title the user is
            // typing stays theirs.
            if (titleShows(fNote->GetName()) || (fTitle->hasFocus() && fTitle->isModified()))
                return;
            const QSignalBlocker block(fTitle);
            fFillingTitle = true;
            fTitle->setText(fNote->GetName());
            fTitle->setCursorPosition(0);
            fFillingTitle = false;
            return;
        }
        if (property != QLatin1String("Tags"))
            return;
        if (ParseTags(fTags->Tags()) == ParseTags(fNote->GetTags()))
            return;
        fTags->ClearTags();
        if (!fNote->GetTags().isEmpty())
            fTags->SetTags(fNote->GetTags());
    });
}

void TfrmNestedNoteEditor::tagsUpdated()
{
    if (!fNote || !fNoteStore)
        return;
    const QString tags = fTags->Tags();
    if (tags != fNote->GetTags()) {
        fNote->SetTags(tags);
        fNote->Modified();
        fNoteStore->SaveChanges();
        updateSyncState();
    }
}

// --- encryption -------------------------------------------------------------------

void TfrmNestedNoteEditor::EncryptNote()
{
    if (!fNote || !fNoteStore || fNote->GetIsEncrypted())
        return;
    SaveCurrentNote();
    const TUserPtr user = CurrentUser();
    if (!user)
        return;
    QString password, hint;
    if (!fPrompts.Encrypt(this, password, hint))
        return;
    const TNotePtr note = fNote;
    note->Access().EncryptContent(user->GetUserID(), password);
    note->SetPasswordHint(hint);
    note->Modified();
    fNoteStore->SaveChanges();
    // The note is locked now: it shows its password page.
    if (fNote == note && !IsWaitingNotePassword())
        EditNote(note);
}

void TfrmNestedNoteEditor::DecryptNote()
{
    if (!fNote || !fNoteStore || !fNote->GetIsEncrypted())
        return;
    SaveCurrentNote();
    const TUserPtr user = CurrentUser();
    if (!user)
        return;
    const TNotePtr note = fNote;
    if (!fPrompts.Decrypt(this, note, user->GetUserID()))
        return;
    fNoteStore->SaveChanges();
    if (fNote == note && !note->GetIsEncrypted()) {
        fNote = nullptr; // shown again as the plain note it is now
        EditNote(note);
    }
    fEditor->SetFocus();
}

void TfrmNestedNoteEditor::onNoteContentChanged(const TNotePtr& note)
{
    if (!note || fEditor->GetIsSaving() || fSkipUpdateNoteInfo)
        return;
    if (note != fEditor->CurrentNote() && note != fNote)
        return;
    // A sync's merge reports the change while the note's own changes are not
    // tracked: the typing saved from inside it would reach memory only, never
    // the note's file. Taken up from the event loop instead.
    QMetaObject::invokeMethod(
        this,
        [this, changed = std::weak_ptr<TNote>(note)] {
            const TNotePtr note = changed.lock();
            if (note && !fEditor->GetIsSaving())
                showChangedNote(note);
        },
        Qt::QueuedConnection);
}

void TfrmNestedNoteEditor::showChangedNote(const TNotePtr& note)
{
    // Removed by the same sync: letting go of it is the store update's work,
    // and nothing of it may be written back.
    if (!fNoteStore || fNoteStore->FindNote(note->GetID()) != note)
        return;
    if (note == fEditor->CurrentNote() || (note == fNote && note->GetIsEncrypted() && !IsWaitingNotePassword())) {
        // Changed elsewhere (a sync, another window): what the user typed
        // meanwhile wins. When the page holds it, the page stays as it is, so
        // that the caret and the keys on their way are not thrown out.
        if (note == fEditor->CurrentNote() && fEditor->GetEditModeSuccess() && !note->GetIsEncrypted()) {
            SaveCurrentNote();
            if (fEditor->CurrentNote() == note && note->GetContent() == fEditor->GetNoteContent())
                return;
        }
        // Otherwise shown again.
        const TNotePtr keep = note;
        fNote = nullptr;
        EditNote(keep);
    }
}

// --- focus and window events ----------------------------------------------------------

void TfrmNestedNoteEditor::focusChanged(QWidget* old, QWidget* now)
{
    // Leaving the panel saves what it shows.
    if (old && isInside(old, this) && (!now || !isInside(now, this)))
        SaveCurrentNote();
}

void TfrmNestedNoteEditor::hideEvent(QHideEvent* event)
{
    fAttachmentMenu->close();
    QWidget::hideEvent(event);
}

void TfrmNestedNoteEditor::closeEvent(QCloseEvent* event)
{
    SaveCurrentNote();
    QWidget::closeEvent(event);
}

void TfrmNestedNoteEditor::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    UpdateAttachmentListLayout(fNote);
}

bool TfrmNestedNoteEditor::eventFilter(QObject* watched, QEvent* event)
{
    if (!fAttachmentList || !fAttachmentModel)
        return QWidget::eventFilter(watched, event); // still being built
    if (watched == fAttachmentList && event->type() == QEvent::Resize &&
        static_cast<QResizeEvent*>(event)->oldSize().width() != fAttachmentList->width() && !fRelayoutQueued) {
        // The list is resized while a note is being shown too: the rows are
        // counted again once that is over, for the note then shown.
        fRelayoutQueued = true;
        QTimer::singleShot(0, this, [this] {
            fRelayoutQueued = false;
            UpdateAttachmentListLayout(fNote);
        });
    }
    if (watched == fTitle && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Tab && !(key->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier))) {
            // After the title comes the text, never the buttons beside it:
            // typing on would press them (Space on the encryption button).
            if (IsWaitingNotePassword())
                fPassword->setFocus(Qt::TabFocusReason);
            else if (fNote)
                fEditor->SetFocus();
            return true;
        }
    }
    if (watched == fAttachmentHeader && event->type() == QEvent::MouseButtonRelease) {
        SetAttachmentListCollapsed(!fCollapsed);
        return true;
    }
    if (watched == fCategory && event->type() == QEvent::FocusIn
        && static_cast<QFocusEvent*>(event)->reason() != Qt::PopupFocusReason) {
        // Entering the box drops its list down. The focus coming back from
        // that list is no entry: it would drop the list again for ever.
        QTimer::singleShot(0, fCategory, [box = fCategory] {
            if (box->hasFocus() && box->isEnabled())
                box->showPopup();
        });
    }
    if (watched == fCategory && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key != Qt::Key_Up && key != Qt::Key_Down && key != Qt::Key_Return && key != Qt::Key_Enter &&
            key != Qt::Key_Escape && key != Qt::Key_Tab && key != Qt::Key_Backtab)
            return true; // typed characters are discarded
    }
    if (watched == fAttachmentList->viewport()) {
        switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            auto* e = static_cast<QDropEvent*>(event);
            if (CanAddAttachments(fNote, IsWaitingNotePassword()) && e->mimeData()->hasUrls() &&
                e->source() != fAttachmentList) {
                e->setDropAction(Qt::CopyAction);
                e->accept();
                return true;
            }
            break;
        }
        case QEvent::Drop: {
            auto* e = static_cast<QDropEvent*>(event);
            if (!CanAddAttachments(fNote, IsWaitingNotePassword()) || e->source() == fAttachmentList)
                break;
            QStringList files;
            for (const QUrl& url : e->mimeData()->urls())
                if (url.isLocalFile())
                    files << url.toLocalFile();
            files.sort();
            e->acceptProposedAction();
            AddFilesToAttachments(files);
            return true;
        }
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// --- messages and state ------------------------------------------------------------

void TfrmNestedNoteEditor::ShowMessage(const QString& text)
{
    fMessage->ShowMessage(text);
}

QString TfrmNestedNoteEditor::Message() const
{
    return fMessage->Message();
}

QString TfrmNestedNoteEditor::SyncStateText(const TNotePtr& note)
{
    if (!note)
        return QString();
    if (!note->HasRemoteID())
        return QStringLiteral("未同步");
    if (note->GetSyncOperation() != soNone)
        return QStringLiteral("待同步");
    for (const TAttachmentPtr& a : note->Attachments())
        if (!a->GetIsDeleted() && a->GetSyncOperation() != soNone)
            return QStringLiteral("待同步");
    return QStringLiteral("已同步");
}

void TfrmNestedNoteEditor::onStoreUpdated(void*)
{
    updateSyncState();
    if (fNote && fNoteStore && fNoteStore->FindNote(fNote->GetID()) != fNote) {
        // Deleted by the sync: what is typed from here on could be saved
        // nowhere. Let go from the event loop, not from inside the merge.
        QMetaObject::invokeMethod(
            this,
            [this, gone = fNote] {
                if (fNote != gone || !fNoteStore || fNoteStore->FindNote(gone->GetID()) == gone)
                    return;
                EditNote(nullptr);
                Q_EMIT NoteGone(gone);
            },
            Qt::QueuedConnection);
    }
}

void TfrmNestedNoteEditor::updateSyncState()
{
    fSyncState->setText(SyncStateText(fNote));
}

} // namespace qx
