/*
 * Builds the panel's widgets and wires their signals. buildControls lays out, top to bottom, the
 * title and tag rows, a rule, and a stacked widget whose first page holds the save-failure bar,
 * toolbar, editor, attachment strip and message label, and whose second page asks for an encrypted
 * note's password. The order matters: fNotePage must exist before buildSaveFailureBar and
 * buildAttachmentStrip parent to it, fPages before buildPasswordPage, and every widget before
 * connectControls connects them. toolButton gives every small flat button one look.
 */
#include "editor/nestednoteeditorform.h"

// The panel's controls: its title and tag bar, the save-failure bar and the
// password page, and how they are wired to the panel.

#include "editor/attachmentlistview.h"
#include "editor/editortoolbar.h"
#include "editor/frameeditor.h"
#include "ui/fadelabel.h"
#include "ui/listbox.h"
#include "ui/noteinfoform.h"
#include "ui/tagtextbox.h"

#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace qx {

// Gives a flat, auto-raised button with a hand cursor; an empty hint leaves it without a tooltip.
QToolButton* TfrmNestedNoteEditor::toolButton(QWidget* parent, const QString& name, const QString& text,
                                              const QString& hint)
{
    auto* b = new QToolButton(parent);
    b->setObjectName(name);
    b->setText(text);
    b->setToolTip(hint);
    b->setAutoRaise(true);
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

void TfrmNestedNoteEditor::buildControls()
{
    // Installed on the panel itself, with no margins or spacing between its rows.
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    buildTitleBar(root);

    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setStyleSheet(QStringLiteral("color:#E2E2E2;"));
    root->addWidget(line);

    // The two pages: the note and the password page.
    fPages = new QStackedWidget(this);
    fPages->setObjectName(QStringLiteral("tbcNoteTabControl"));
    fNotePage = new QWidget(fPages);
    fNotePage->setObjectName(QStringLiteral("tsNote"));
    auto* noteLayout = new QVBoxLayout(fNotePage);
    noteLayout->setContentsMargins(0, 0, 0, 0);
    noteLayout->setSpacing(0);
    // Built before the editor so it sits above the toolbar and text.
    buildSaveFailureBar();
    noteLayout->addWidget(fSaveFailure);

    fEditor = new TFrameEditor(fNotePage);
    fEditor->setObjectName(QStringLiteral("NonVGLayout1"));
    fToolBar = new TEditorToolBar(fNotePage);
    // The toolbar is tied to the editor before both are laid out; the editor takes all spare
    // height through its stretch factor.
    fToolBar->SetEditor(fEditor);
    noteLayout->addWidget(fToolBar);
    noteLayout->addWidget(fEditor, 1);

    buildAttachmentStrip();
    // No stretch here: UpdateAttachmentListLayout fixes this panel's height.
    noteLayout->addWidget(fAttachmentPanel);

    // The fading message label sits below the attachment strip.
    fMessage = new TFadeMessageLabel(fNotePage);
    fMessage->setObjectName(QStringLiteral("lblMessage"));
    fMessage->setAlignment(Qt::AlignCenter);
    fMessage->setWordWrap(true);
    noteLayout->addWidget(fMessage);
    fPages->addWidget(fNotePage);

    buildPasswordPage();
    fPages->addWidget(fPasswordPage);
    root->addWidget(fPages, 1);

    // Runs last, because it connects to widgets from every builder above, including fExpand and
    // fAttachmentList.
    connectControls();
}

void TfrmNestedNoteEditor::buildTitleBar(QVBoxLayout* root)
{
    // Title line: title, sync state, encrypt, attach, note information.
    auto* header = new QWidget(this);
    header->setObjectName(QStringLiteral("lytNoteHeader"));
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(12, 8, 8, 2);
    headerRow->setSpacing(6);
    fTitle = new QLineEdit(header);
    fTitle->setObjectName(QStringLiteral("edtNoteTitle"));
    // The title is capped at 100 characters; its event filter lets the panel see its key and focus
    // events.
    fTitle->setMaxLength(100);
    fTitle->setPlaceholderText(QStringLiteral("点击键入标题"));
    fTitle->setFrame(false);
    fTitle->setStyleSheet(QStringLiteral("#edtNoteTitle{font-size:18px;border:none;background:transparent;padding:2px 0;}"));
    fTitle->installEventFilter(this);
    headerRow->addWidget(fTitle, 1);
    fSyncState = new QLabel(header);
    fSyncState->setObjectName(QStringLiteral("lblSyncState"));
    fSyncState->setStyleSheet(QStringLiteral("QLabel{color:#888888;}"));
    headerRow->addWidget(fSyncState);
    fEncryptButton = toolButton(header, QStringLiteral("btnEncrypt"), QStringLiteral("加密..."), QString());
    headerRow->addWidget(fEncryptButton);
    fAddAttachment = toolButton(header, QStringLiteral("btnAddAttachment"), QStringLiteral("附件"), QStringLiteral("添加附件..."));
    headerRow->addWidget(fAddAttachment);
    fInfoButton = toolButton(header, QStringLiteral("btnSwitchAdditionalInfo"), QStringLiteral("ⓘ"),
                             QStringLiteral("显示笔记详细信息"));
    headerRow->addWidget(fInfoButton);
    root->addWidget(header);

    // Category and tags.
    auto* second = new QWidget(this);
    auto* secondRow = new QHBoxLayout(second);
    secondRow->setContentsMargins(12, 2, 8, 6);
    secondRow->setSpacing(8);
    fCategory = new QComboBox(second);
    fCategory->setObjectName(QStringLiteral("cmbNoteCategory"));
    fCategory->setMinimumWidth(140);
    fCategory->setStyleSheet(QStringLiteral(
        "QComboBox{background:#FFFFFFFF;color:#FF000000;border:1px solid #D0D0D0;border-radius:3px;padding:2px 6px;}"
        "QComboBox:focus{border-color:#FF7FB200;}"
        "QComboBox QAbstractItemView{background:#FFD7D7D7;}"
        "QComboBox QAbstractItemView QScrollBar:vertical{width:9px;}"));
    // Filtered like the title, so the panel sees its events.
    fCategory->installEventFilter(this);
    secondRow->addWidget(fCategory);
    fTags = new TvgTagTextBoxController(second);
    fTags->setObjectName(QStringLiteral("edtTagEdit"));
    // The tag box takes the rest of the row.
    secondRow->addWidget(fTags, 1);
    root->addWidget(second);
}

void TfrmNestedNoteEditor::buildSaveFailureBar()
{
    // A save that failed (a full disk): said above the text, which stays.
    fSaveFailure = new QWidget(fNotePage);
    fSaveFailure->setObjectName(QStringLiteral("pnlSaveFailure"));
    // Without this attribute a plain QWidget would not paint the style sheet's background.
    fSaveFailure->setAttribute(Qt::WA_StyledBackground);
    fSaveFailure->setStyleSheet(QStringLiteral("#pnlSaveFailure{background:#FDECEA;border-bottom:1px solid #F1B8B1;}"));
    auto* failureRow = new QHBoxLayout(fSaveFailure);
    failureRow->setContentsMargins(12, 6, 8, 6);
    fSaveFailureText = new QLabel(fSaveFailure);
    fSaveFailureText->setObjectName(QStringLiteral("lblSaveFailure"));
    fSaveFailureText->setStyleSheet(QStringLiteral("QLabel{color:#B3261E;}"));
    fSaveFailureText->setWordWrap(true);
    failureRow->addWidget(fSaveFailureText, 1);
    auto* retry = new QPushButton(QStringLiteral("重试"), fSaveFailure);
    retry->setObjectName(QStringLiteral("btnRetrySave"));
    failureRow->addWidget(retry);
    auto* discard = new QPushButton(QStringLiteral("放弃修改"), fSaveFailure);
    discard->setObjectName(QStringLiteral("btnDiscardChanges"));
    failureRow->addWidget(discard);
    // Both buttons call the panel's own save handling.
    connect(retry, &QPushButton::clicked, this, [this] { RetrySave(); });
    connect(discard, &QPushButton::clicked, this, [this] { DiscardUnsavedChanges(); });
    // Starts hidden until a save fails.
    fSaveFailure->hide();
}

void TfrmNestedNoteEditor::buildPasswordPage()
{
    // The password page of an encrypted note.
    fPasswordPage = new QWidget(fPages);
    fPasswordPage->setObjectName(QStringLiteral("tsDecryptNote"));
    auto* pwOuter = new QVBoxLayout(fPasswordPage);
    pwOuter->setContentsMargins(40, 40, 40, 40);
    fPasswordMessage = new QLabel(fPasswordPage);
    fPasswordMessage->setObjectName(QStringLiteral("lblPasswordMessage"));
    fPasswordMessage->setStyleSheet(QStringLiteral("QLabel{color:#D93A2F;}"));
    fPasswordMessage->setAlignment(Qt::AlignCenter);
    pwOuter->addWidget(fPasswordMessage);
    // One part of stretch above and two below place the entry above the middle of the page.
    pwOuter->addStretch(1);
    auto* pwLabel = new QLabel(QStringLiteral("该笔记已加密，请输入密码:"), fPasswordPage);
    pwLabel->setObjectName(QStringLiteral("lblLabel1"));
    pwLabel->setAlignment(Qt::AlignCenter);
    pwOuter->addWidget(pwLabel);
    auto* pwRow = new QHBoxLayout();
    pwRow->addStretch(1);
    fPassword = new QLineEdit(fPasswordPage);
    fPassword->setObjectName(QStringLiteral("edtPassword"));
    // Typed characters are masked.
    fPassword->setEchoMode(QLineEdit::Password);
    fPassword->setFixedWidth(220);
    pwRow->addWidget(fPassword);
    fValidate = toolButton(fPasswordPage, QStringLiteral("imgValidateNotePassword"), QStringLiteral("确定"), QString());
    pwRow->addWidget(fValidate);
    pwRow->addStretch(1);
    pwOuter->addLayout(pwRow);
    // The hint row is its own widget so the label and the hint can be hidden together.
    fPasswordHintLayout = new QWidget(fPasswordPage);
    fPasswordHintLayout->setObjectName(QStringLiteral("vglytPasswordHintLayout"));
    auto* hintRow = new QHBoxLayout(fPasswordHintLayout);
    hintRow->addStretch(1);
    auto* hintLabel = new QLabel(QStringLiteral("密码提示:"), fPasswordHintLayout);
    hintLabel->setObjectName(QStringLiteral("lblLabel2"));
    hintRow->addWidget(hintLabel);
    fPasswordHint = new QLabel(fPasswordHintLayout);
    fPasswordHint->setObjectName(QStringLiteral("lblPasswordHint"));
    // Plain text, so a hint that contains markup is shown as typed.
    fPasswordHint->setTextFormat(Qt::PlainText);
    hintRow->addWidget(fPasswordHint);
    hintRow->addStretch(1);
    pwOuter->addWidget(fPasswordHintLayout);
    pwOuter->addStretch(2);
}

void TfrmNestedNoteEditor::connectControls()
{
    connect(fTitle, &QLineEdit::textEdited, this, &TfrmNestedNoteEditor::titleEdited);
    connect(fTitle, &QLineEdit::editingFinished, this, &TfrmNestedNoteEditor::titleEditingFinished);
    // activated fires only when the user chooses, not when code changes the index.
    connect(fCategory, qOverload<int>(&QComboBox::activated), this, &TfrmNestedNoteEditor::categoryActivated);
    connect(fTags, &TvgTagTextBoxController::OnUpdateTag, this, &TfrmNestedNoteEditor::tagsUpdated);
    // Enter in the field and the confirm button do the same thing.
    connect(fPassword, &QLineEdit::returnPressed, this, &TfrmNestedNoteEditor::validatePassword);
    connect(fValidate, &QToolButton::clicked, this, &TfrmNestedNoteEditor::validatePassword);
    connect(fExpand, &QToolButton::clicked, this, [this] { SetAttachmentListCollapsed(false); });
    connect(fCollapse, &QToolButton::clicked, this, [this] { SetAttachmentListCollapsed(true); });
    connect(fAddAttachment, &QToolButton::clicked, this, [this] {
        // Checks before opening the file dialog; AddFilesToAttachments checks again for every
        // other route in.
        if (!fNote || IsWaitingNotePassword())
            return;
        const QStringList files = fPrompts.FilesToAdd(this);
        if (!files.isEmpty())
            AddFilesToAttachments(files);
    });
    connect(fAttachSave, &QToolButton::clicked, this, &TfrmNestedNoteEditor::SaveAllAttachments);
    connect(fInfoButton, &QToolButton::clicked, this, [this] {
        // A second click puts the pop-up away again.
        if (TfrmNoteInfo* shown = TfrmNoteInfo::Current(); shown && shown->isVisible()) {
            shown->close();
            return;
        }
        if (fNote)
            Q_EMIT NoteInfoRequested(fNote, fInfoButton);
    });
    // The request goes through a signal, so other listeners can also see it; the panel's own
    // handler shows it with fNoteStore.
    connect(this, &TfrmNestedNoteEditor::NoteInfoRequested, this,
            [this](const TNotePtr& note, QWidget* button) { ShowNoteInfo(note, button, fNoteStore); });
    connect(fAttachmentList, &TvgListBox::ItemDoubleClicked, this, &TfrmNestedNoteEditor::OpenSelectedAttachment);
    connect(fAttachmentList, &QListView::customContextMenuRequested, this, [this](const QPoint& pos) {
        // Without a selection no menu opens.
        if (SelectedAttachments().empty())
            return;
        // Refreshes the actions first, so the menu matches the current selection.
        updateActions();
        // The position comes in viewport coordinates, so it is mapped from the viewport.
        fAttachmentMenu->popup(fAttachmentList->viewport()->mapToGlobal(pos));
    });
    // Needs the model set by buildAttachmentStrip; a later setModel would create a new selection
    // model and drop this connection.
    connect(fAttachmentList->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &TfrmNestedNoteEditor::updateActions);
}

} // namespace qx
