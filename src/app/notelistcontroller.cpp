/*
 * Runs the note list: a virtual list box whose rows come from a TNoteListRowTable built off the
 * TNoteListManager, together with its context menus, its sort, group and display actions, and the
 * commands that act on the selected notes. Changes reach the rows by two paths: the manager's
 * OnRefreshUI/OnUpdateUI callbacks, and the store's object-modified event, which is coalesced into
 * one rebuild per turn of the event loop. Both lead to RebuildRows, which hands the list a fresh
 * row source and selects the previously selected notes again. Commands read the selection through
 * SelectedNotes and change notes inside the manager's BeginUpdate/EndUpdate. They save through the
 * store and then emit autoSyncCheckRequested. Dialogs, confirmations and other outside steps go
 * through fHooks or through signals, with a local fallback when IsAnswered reports no receiver.
 * SetNoteListControl must be called before any row can show, and Initialize binds the store.
 */
#include "notelistcontroller.h"
#include "ui/helpers.h"

#include "controllers/notelistrows.h"
#include "editor/noteexport.h"
#include "model/models.h"
#include "model/notestore.h"
#include "model/settings.h"
#include "model/tags.h"
#include "model/currentuser.h"
#include "ui/decryptnoteform.h"
#include "ui/notelistdelegate.h"
#include "ui/virtuallistbox.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QStandardPaths>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QScrollBar>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <unordered_set>

namespace qx {

// Mime type under which the list's drag data carries the dragged notes' identifiers, as built by
// the MimeDataBuilder in SetNoteListControl.
const QString kNoteListMimeType = QStringLiteral("application/x-qxnote-notes");

// Writes each note's ID as decimal text, joined by commas: notes with IDs 12 and 7 give "12,7",
// and an empty vector gives an empty array. Each pointer is dereferenced, so none may be null.
QByteArray EncodeNoteIDs(const std::vector<TNotePtr>& notes)
{
    QByteArrayList ids;
    for (const TNotePtr& n : notes)
        ids << QByteArray::number(n->GetID());
    return ids.join(',');
}

// Reads the text back by splitting at commas, trimming each piece and keeping only pieces that
// parse as 64-bit integers. For example, "12, x,7" yields 12 and 7. Empty data yields no IDs, and
// order and duplicates are kept.
std::vector<qint64> DecodeNoteIDs(const QByteArray& data)
{
    std::vector<qint64> out;
    for (const QByteArray& part : data.split(',')) {
        bool ok = false;
        const qint64 id = part.trimmed().toLongLong(&ok);
        if (ok)
            out.push_back(id);
    }
    return out;
}

namespace {

const QString kDeleteTitle = QStringLiteral("删除笔记");
const QString kHintTitle = QStringLiteral("提示");

// The caption is set and the owner becomes the Qt parent, so the action is freed together with the
// owner.
QAction* action(QObject* owner, const QString& caption)
{
    auto* a = new QAction(caption, owner);
    return a;
}

// Only rows of type nlrNote carry a note; group headers and a null node give nullptr. The static
// cast relies on a note row's ItemObject holding a TNote.
TNotePtr noteOfNode(const TvgVirtualNode* node)
{
    if (!node || node->ItemType != nlrNote)
        return nullptr;
    return std::static_pointer_cast<TNote>(node->ItemObject);
}

// The list box's rows, asked for as the view needs them. The row table holds
// the notes it was built from, so a row never shows a freed note even when
// the manager regroups before the rows are rebuilt.
class TNoteRowSource final : public IVirtualRowSource {
public:
    explicit TNoteRowSource(TNoteListRowTable table) : fTable(std::move(table)) {}
    const TNoteListRowTable& Table() const { return fTable; }

    // Every count, type and height is answered from the table, so the list only asks for rows it
    // actually lays out or shows.
    int RowCount() const override { return fTable.Count(); }
    quint32 RowType(int row) const override { return fTable.Type(row); }
    float RowHeight(int row) const override { return static_cast<float>(fTable.Height(row)); }
    float UniformRowHeight() const override { return static_cast<float>(fTable.UniformHeight()); }
    // Group header rows can never be selected, which keeps SelectedList limited to note rows and
    // headers out of every command.
    bool RowSelectable(int row) const override { return fTable.Type(row) == nlrNote; }
    // The same pointer is looked up first as a note and, when no note row holds it, as a group
    // item. A caller can therefore pass either kind of object.
    int RowOfObject(const void* object) const override
    {
        const int row = fTable.RowOf(static_cast<const TNote*>(object));
        return row >= 0 ? row : fTable.RowOfGroup(static_cast<const TNoteListGroupItem*>(object));
    }
    // A note row gets a shared pointer made with shared_from_this, so the node keeps its note
    // alive. Any other row gets the row's group object. The height and style name come from the
    // same table row.
    void FillNode(int row, TvgVirtualNode& node) const override
    {
        if (TNote* n = fTable.Note(row))
            node.ItemObject = std::static_pointer_cast<TNote>(n->shared_from_this());
        else
            node.ItemObject = fTable.Group(row);
        node.ItemHeight = static_cast<float>(fTable.Height(row));
        node.ResourceName = fTable.Style(row);
    }

private:
    TNoteListRowTable fTable;
};

// A note of a category the server shares read-only.
bool isReadOnlyNote(const TNote& note)
{
    // A note without a category is not read-only; only a category of type ctSystem makes it so.
    const TCategoryPtr c = note.GetCategory();
    return c && c->GetCategoryType() == ctSystem;
}

} // namespace

TdmNoteListController::TdmNoteListController(QObject* parent, std::unique_ptr<TNoteListManager> manager)
    : QObject(parent), fNoteListManager(std::move(manager))
{
    // The actions are created first because CreateMenus adds them to the menus.
    CreateActions();
    CreateMenus();
}

TdmNoteListController::~TdmNoteListController()
{
    // The subscription is removed only while the store is open, mirroring the check made when it
    // was added in Initialize.
    if (fStore && fStore->IsOpen() && fObjectModifiedHandler)
        fStore->Context().GetOnObjectModified().Remove(fObjectModifiedHandler);
    if (fNoteListManager) {
        // Both callbacks capture this. Clearing them ensures that nothing reaches the controller
        // through the manager once its destruction has begun.
        fNoteListManager->OnRefreshUI = nullptr;
        fNoteListManager->OnUpdateUI = nullptr;
    }
}

TNoteListManager& TdmNoteListController::NoteListManager()
{
    // The manager is made on first use. The OnRefreshUI check wires the callbacks once per
    // manager, and MarkChosenActions then aligns the check marks with that manager's grouping,
    // sort and display.
    if (!fNoteListManager)
        fNoteListManager = std::make_unique<TNoteListManager>();
    if (!fNoteListManager->OnRefreshUI) {
        fNoteListManager->OnRefreshUI = [this] { DoRefreshUI(); };
        fNoteListManager->OnUpdateUI = [this](bool all) { DoUpdateUI(all); };
        MarkChosenActions();
    }
    return *fNoteListManager;
}

// --- actions and menus ---

void TdmNoteListController::CreateActions()
{
    actEncryptOrDecryptNote = action(this, QStringLiteral("加密..."));
    actDeleteNotes = action(this, QStringLiteral("删除笔记"));
    // With WidgetWithChildrenShortcut, Delete fires only while focus is in a widget holding the
    // action or in one of its children. SetNoteListControl adds the action to the list.
    actDeleteNotes->setShortcut(QKeySequence::Delete);
    actDeleteNotes->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    actCopyNoteUrl = action(this, QStringLiteral("复制分享地址"));
    actOpenNotePublicUrl = action(this, QStringLiteral("打开分享地址"));
    actRestore = action(this, QStringLiteral("还原"));
    actRestoreAllNotes = action(this, QStringLiteral("还原所有笔记"));
    actExportSelectedNotes = action(this, QStringLiteral("导出..."));
    actOpenInNewWindow = action(this, QStringLiteral("在新窗口打开"));
    actEmptyTrash = action(this, QStringLiteral("清空回收站"));
    actDeleteNotes2 = action(this, QStringLiteral("删除"));

    // The controller does no encryption itself; the receiver of the signal does. UpdateActions
    // enables this action only when that signal has a receiver.
    connect(actEncryptOrDecryptNote, &QAction::triggered, this, [this] {
        Q_EMIT encryptOrDecryptRequested();
        CheckAutoSync();
    });
    connect(actDeleteNotes, &QAction::triggered, this, [this] { DeleteSelectedNotes(); });
    connect(actDeleteNotes2, &QAction::triggered, this, [this] { DeleteSelectedNotes(); });
    connect(actCopyNoteUrl, &QAction::triggered, this, [this] {
        const TNotePtr n = SelectedNote();
        // Nothing happens without a selected note, a store, or a public address on the first
        // selected note.
        if (!n || !fStore || !n->HasPublicUrl())
            return;
        const QString url = fStore->GetPublicUrl(n);
        // A listener, when there is one, takes the text; otherwise it goes straight to the system
        // clipboard.
        if (IsAnswered(&TdmNoteListController::textCopyRequested))
            Q_EMIT textCopyRequested(url);
        else
            QApplication::clipboard()->setText(url);
    });
    connect(actOpenNotePublicUrl, &QAction::triggered, this, [this] {
        const TNotePtr n = SelectedNote();
        if (!n || !fStore || !n->HasPublicUrl())
            return;
        const QString url = fStore->GetPublicUrl(n);
        // Only web addresses go to the desktop's opener.
        const QUrl u(url);
        // Any other scheme is dropped before the address can reach either the signal or
        // QDesktopServices.
        if (u.scheme() != QLatin1String("http") && u.scheme() != QLatin1String("https"))
            return;
        if (IsAnswered(&TdmNoteListController::urlOpenRequested))
            Q_EMIT urlOpenRequested(url);
        else
            QDesktopServices::openUrl(u);
    });
    connect(actRestore, &QAction::triggered, this, [this] { RestoreSelectedNotes(); });
    connect(actRestoreAllNotes, &QAction::triggered, this, [this] {
        // Every note currently in the trash is restored, whatever the list shows or has selected.
        if (fStore)
            RestoreNoteList(fStore->Trash().GetNotes().ToVector());
    });
    connect(actExportSelectedNotes, &QAction::triggered, this, [this] {
        const auto notes = SelectedNotes();
        if (notes.empty())
            return;
        if (IsAnswered(&TdmNoteListController::exportRequested))
            Q_EMIT exportRequested(notes);
        else
            ExportSelectedNotes(notes);
    });
    connect(actOpenInNewWindow, &QAction::triggered, this, [this] {
        // Only the first selected note opens, and only when something listens for the request.
        if (const TNotePtr n = SelectedNote(); n && IsAnswered(&TdmNoteListController::openInNewWindowRequested))
            Q_EMIT openInNewWindowRequested(n);
    });
    connect(actEmptyTrash, &QAction::triggered, this, [this] {
        // Emptying the trash selects every row and then reuses DeleteSelectedNotes, so the same
        // read-only, encryption and confirmation checks apply.
        if (!fNoteListControl)
            return;
        fNoteListControl->SelectAllRows();
        DeleteSelectedNotes();
    });

    // The group makes the six sort actions mutually exclusive check marks.
    fSortGroup = new QActionGroup(this);
    auto sortAction = [this](const QString& caption) {
        QAction* a = action(this, caption);
        a->setCheckable(true);
        fSortGroup->addAction(a);
        // The action itself is captured so that HandleSortNoteList can tell which choice was made.
        connect(a, &QAction::triggered, this, [this, a] { HandleSortNoteList(a); });
        return a;
    };
    actSortByNameAsc = sortAction(QStringLiteral("按名称（A-Z）"));
    actSortByNameDesc = sortAction(QStringLiteral("按名称（Z-A）"));
    actSortByUpdatedTimeAsc = sortAction(QStringLiteral("按修改时间（升序）"));
    actSortByUpdatedTimeDesc = sortAction(QStringLiteral("按修改时间（降序）"));
    actSortByCreatedTime = sortAction(QStringLiteral("按创建时间（升序）"));
    actSortByCreatedTimeDesc = sortAction(QStringLiteral("按创建时间（降序）"));

    // Same pattern as the sort group, for the three grouping choices.
    fGroupGroup = new QActionGroup(this);
    auto groupAction = [this](const QString& caption) {
        QAction* a = action(this, caption);
        a->setCheckable(true);
        fGroupGroup->addAction(a);
        connect(a, &QAction::triggered, this, [this, a] { HandleGroupNoteList(a); });
        return a;
    };
    actGroupByNone = groupAction(QStringLiteral("不分组"));
    actGroupByCategory = groupAction(QStringLiteral("按分类分组"));
    actGroupByDate = groupAction(QStringLiteral("按日期分组"));

    fDisplayGroup = new QActionGroup(this);
    actDisplayNormal = action(this, QStringLiteral("普通模式"));
    actDisplaySummary = action(this, QStringLiteral("摘要模式"));
    for (QAction* a : {actDisplayNormal, actDisplaySummary}) {
        a->setCheckable(true);
        fDisplayGroup->addAction(a);
        // Any action that is not actDisplaySummary means normal display. MarkChosenActions then
        // resyncs the check marks with what the manager actually holds.
        connect(a, &QAction::triggered, this, [this, a] {
            NoteListManager().SetNoteListDisplayMode(a == actDisplaySummary ? TNoteListDisplayMode::DisplaySummary
                                                                          : TNoteListDisplayMode::DisplayNormal);
            MarkChosenActions();
        });
    }
}

void TdmNoteListController::CreateMenus()
{
    // The menus have no parent. They are deleted through deleteLater when the controller is
    // destroyed.
    fNoteListMenu = new QMenu;
    fTrashMenu = new QMenu;
    fSortMenu = new QMenu;
    connect(this, &QObject::destroyed, fNoteListMenu, &QObject::deleteLater);
    connect(this, &QObject::destroyed, fTrashMenu, &QObject::deleteLater);
    connect(this, &QObject::destroyed, fSortMenu, &QObject::deleteLater);
    // This builds the note list menu for the first time, without a new-note action until one is
    // supplied.
    SetNewNoteAction(nullptr);
    fTrashMenu->addActions({actRestore, actDeleteNotes});
    fTrashMenu->addSeparator();
    fTrashMenu->addActions({actRestoreAllNotes, actEmptyTrash});
    fSortMenu->addActions({actGroupByNone, actGroupByCategory, actGroupByDate});
    fSortMenu->addSeparator();
    fSortMenu->addActions({actSortByNameAsc, actSortByNameDesc, actSortByUpdatedTimeAsc, actSortByUpdatedTimeDesc,
                           actSortByCreatedTime, actSortByCreatedTimeDesc});
    fSortMenu->addSeparator();
    fSortMenu->addActions({actDisplayNormal, actDisplaySummary});
    // Check marks and enabled states are refreshed each time a menu is about to open, so they
    // match the current manager and selection.
    connect(fSortMenu, &QMenu::aboutToShow, this, [this] { MarkChosenActions(); });
    connect(fNoteListMenu, &QMenu::aboutToShow, this, [this] { UpdateActions(); });
    connect(fTrashMenu, &QMenu::aboutToShow, this, [this] { UpdateActions(); });
}

void TdmNoteListController::SetNewNoteAction(QAction* action)
{
    fNewNoteAction = action;
    // The menu is rebuilt from scratch, so each call replaces any earlier new-note action. The new
    // one sits just before the delete action.
    fNoteListMenu->clear();
    fNoteListMenu->addAction(actOpenInNewWindow);
    fNoteListMenu->addSeparator();
    if (fNewNoteAction)
        fNoteListMenu->addAction(fNewNoteAction);
    fNoteListMenu->addAction(actDeleteNotes);
    fNoteListMenu->addSeparator();
    fNoteListMenu->addAction(actEncryptOrDecryptNote);
    fNoteListMenu->addSeparator();
    fNoteListMenu->addActions({actExportSelectedNotes, actCopyNoteUrl, actOpenNotePublicUrl});
}

void TdmNoteListController::MarkChosenActions()
{
    // Without a manager nothing is marked. This avoids creating one here with default settings.
    if (!fNoteListManager)
        return;
    const TNoteListManager& m = *fNoteListManager;
    switch (m.NotelistGroupType()) {
    case TNoteListGroupType::NoGroup: actGroupByNone->setChecked(true); break;
    case TNoteListGroupType::GroupByCategory: actGroupByCategory->setChecked(true); break;
    case TNoteListGroupType::GroupByDate: actGroupByDate->setChecked(true); break;
    }
    const bool asc = m.NotelistSortDirect() == TNoteListSortDirection::SortAsc;
    QAction* sort = nullptr;
    switch (m.NotelistSortType()) {
    case TNoteListSortType::SortByName: sort = asc ? actSortByNameAsc : actSortByNameDesc; break;
    case TNoteListSortType::SortByUpdateDate: sort = asc ? actSortByUpdatedTimeAsc : actSortByUpdatedTimeDesc; break;
    case TNoteListSortType::SortByCreateDate: sort = asc ? actSortByCreatedTime : actSortByCreatedTimeDesc; break;
    case TNoteListSortType::NoSort: break;
    }
    // With NoSort no sort action matches, and the one currently checked is cleared.
    if (sort) {
        sort->setChecked(true);
    } else if (QAction* checked = fSortGroup->checkedAction()) {
        checked->setChecked(false);
    }
    (m.NoteListDisplayMode() == TNoteListDisplayMode::DisplaySummary ? actDisplaySummary : actDisplayNormal)
        ->setChecked(true);
}

void TdmNoteListController::HandleSortNoteList(QAction* a)
{
    using S = TNoteListSortType;
    using D = TNoteListSortDirection;
    std::pair<S, D> choice;
    // Each of the six actions maps to one pair of sort type and direction. For example,
    // actSortByCreatedTimeDesc gives SortByCreateDate with SortDesc.
    if (a == actSortByNameAsc)
        choice = {S::SortByName, D::SortAsc};
    else if (a == actSortByNameDesc)
        choice = {S::SortByName, D::SortDesc};
    else if (a == actSortByUpdatedTimeAsc)
        choice = {S::SortByUpdateDate, D::SortAsc};
    else if (a == actSortByUpdatedTimeDesc)
        choice = {S::SortByUpdateDate, D::SortDesc};
    else if (a == actSortByCreatedTime)
        choice = {S::SortByCreateDate, D::SortAsc};
    else if (a == actSortByCreatedTimeDesc)
        choice = {S::SortByCreateDate, D::SortDesc};
    else
        Q_ASSERT_X(false, "HandleSortNoteList", "unknown sort action");
    // The type first: a new type starts descending, then the direction.
    NoteListManager().SetNotelistSortType(choice.first);
    NoteListManager().SetNotelistSortDirect(choice.second);
    // The check marks are resynced in case the manager did not accept the exact pair.
    MarkChosenActions();
}

void TdmNoteListController::HandleGroupNoteList(QAction* a)
{
    // Any action other than the category or date choice means no grouping.
    TNoteListGroupType type = TNoteListGroupType::NoGroup;
    if (a == actGroupByCategory)
        type = TNoteListGroupType::GroupByCategory;
    else if (a == actGroupByDate)
        type = TNoteListGroupType::GroupByDate;
    else
        Q_ASSERT_X(a == actGroupByNone, "HandleGroupNoteList", "unknown group action");
    NoteListManager().SetNotelistGroupType(type);
    MarkChosenActions();
}

void TdmNoteListController::UpdateActions()
{
    const auto notes = SelectedNotes();
    // The enabled states depend on the first selected note only. "one" is true whenever at least
    // one note is selected.
    const TNotePtr first = notes.empty() ? nullptr : notes.front();
    const bool one = first != nullptr;
    // The caption offers decryption when the first selected note is encrypted, and encryption
    // otherwise.
    actEncryptOrDecryptNote->setEnabled(one && IsAnswered(&TdmNoteListController::encryptOrDecryptRequested));
    actEncryptOrDecryptNote->setText(first && first->GetIsEncrypted() ? QStringLiteral("解密...")
                                                                        : QStringLiteral("加密..."));
    actDeleteNotes->setEnabled(one);
    actCopyNoteUrl->setEnabled(one && first->HasPublicUrl());
    actOpenNotePublicUrl->setEnabled(one && first->HasPublicUrl());
    actRestore->setEnabled(one);
    // These two states depend on the trash holding notes, not on what the list shows or has
    // selected.
    const bool trashHasNotes = fStore && fStore->IsOpen() && !fStore->Trash().GetNotes().IsEmpty();
    actRestoreAllNotes->setEnabled(trashHasNotes);
    actEmptyTrash->setEnabled(trashHasNotes);
    // Export works either through a listener or locally, and the local path needs a store.
    actExportSelectedNotes->setEnabled(one && (IsAnswered(&TdmNoteListController::exportRequested) || fStore));
    actOpenInNewWindow->setEnabled(one && IsAnswered(&TdmNoteListController::openInNewWindowRequested));
}

// --- the list ---

void TdmNoteListController::SetNoteListControl(TvgVirtualListBox* list)
{
    // The previous list is fully detached: its event filter, every connection from it to this
    // controller, and the Delete action. Afterwards only the new list drives the controller.
    if (fNoteListControl) {
        fNoteListControl->removeEventFilter(this);
        disconnect(fNoteListControl, nullptr, this, nullptr);
        fNoteListControl->removeAction(actDeleteNotes);
    }
    fNoteListControl = list;
    if (!list)
        return;
    // The delegate is made once and reused for any later list. Star clicks in it toggle the note
    // through DoStarClick.
    if (!fDelegate) {
        fDelegate = new TNoteListDelegate(this);
        fDelegate->OnStarClicked = [this](const TNotePtr& n) { DoStarClick(n); };
    }
    list->setItemDelegate(fDelegate);
    list->SetMultiSelect(true);
    list->SetAllowDrag(true);
    list->setAcceptDrops(false); // the list takes no drops; its rows go to the tree
    list->setContextMenuPolicy(Qt::CustomContextMenu);
    // Adding the action to the list lets its Delete shortcut fire while the list has focus.
    list->addAction(actDeleteNotes);
    list->installEventFilter(this);
    // The drag data carries only note rows; dragged headers are left out. For example, dragging a
    // header and two notes encodes two IDs.
    list->Nodes().MimeDataBuilder = [](const std::vector<TvgVirtualNode*>& nodes) {
        std::vector<TNotePtr> notes;
        for (const TvgVirtualNode* n : nodes) {
            if (TNotePtr note = noteOfNode(n))
                notes.push_back(note);
        }
        auto* data = new QMimeData;
        data->setData(kNoteListMimeType, EncodeNoteIDs(notes));
        return data;
    };
    connect(list, &TvgListBox::Changed, this, [this] { OnListChanged(); });
    connect(list, &TvgListBox::SelectionUpdated, this, [this] { UpdateActions(); });
    // Double-clicking a header does nothing. On a note row, the trigger reaches a handler that
    // still checks for a listener.
    connect(list, &TvgListBox::ItemDoubleClicked, this, [this](int row) {
        if (noteOfNode(fNoteListControl->Nodes().Node(row)))
            actOpenInNewWindow->trigger();
    });
    connect(list, &QWidget::customContextMenuRequested, this, [this](const QPoint& p) { ShowContextMenu(p); });
    // The list is wired before the launcher reads the settings: making the
    // manager here would fix the grouping, order and display before the
    // user's choices are known. It is made at sign-in, which also sets the
    // step for its display.
    list->SetSmallChange(NoteListSmallChange(fNoteListManager ? fNoteListManager->NoteListDisplayMode()
                                                              : TNoteListDisplayMode::DisplayNormal));
}

void TdmNoteListController::OnListChanged()
{
    // Every list change refreshes the actions, announces a possible new selected note and asks for
    // an automatic sync check.
    UpdateActions();
    Q_EMIT SelectedNoteChanged();
    CheckAutoSync();
}

void TdmNoteListController::ShowContextMenu(const QPoint& pos)
{
    if (!fNoteListControl)
        return;
    UpdateActions();
    // The trash gets its own menu with restore and empty actions. The position is in viewport
    // coordinates and is mapped to the screen.
    QMenu* menu = IsTrashShown() ? fTrashMenu : fNoteListMenu;
    menu->popup(fNoteListControl->viewport()->mapToGlobal(pos));
}

bool TdmNoteListController::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == fNoteListControl) {
        if (event->type() == QEvent::KeyPress) {
            auto* k = static_cast<QKeyEvent*>(event);
            // Every key press sets the flag afresh, so any key other than Enter pressed in the
            // list clears it.
            fOpenInNewWindowKeyDown = k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter;
        } else if (event->type() == QEvent::KeyRelease) {
            auto* k = static_cast<QKeyEvent*>(event);
            // Only an Enter pressed inside the list opens the note: one
            // pressed elsewhere and released here does not.
            if ((k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter) && fOpenInNewWindowKeyDown
                && !k->isAutoRepeat()) {
                // The flag is cleared before the trigger, and UpdateActions first brings the
                // enabled state up to date with the current selection.
                fOpenInNewWindowKeyDown = false;
                UpdateActions();
                if (actOpenInNewWindow->isEnabled())
                    actOpenInNewWindow->trigger();
            }
        } else if (event->type() == QEvent::FocusOut) {
            // Losing focus forgets a pending Enter, so a release after focus comes back does not
            // open the note.
            fOpenInNewWindowKeyDown = false;
        }
    }
    // The filter only watches the list; it never consumes an event.
    return QObject::eventFilter(watched, event);
}

std::vector<TNotePtr> TdmNoteListController::SelectedNotes() const
{
    std::vector<TNotePtr> out;
    // Without a list there is no selection. Otherwise the notes come in the list's selection
    // order, and non-note rows are skipped.
    if (!fNoteListControl)
        return out;
    for (int row : fNoteListControl->Nodes().SelectedList()) {
        if (TNotePtr n = noteOfNode(fNoteListControl->Nodes().Node(row)))
            out.push_back(n);
    }
    return out;
}

TNotePtr TdmNoteListController::SelectedNote() const
{
    const auto notes = SelectedNotes();
    // The first note of that order, or nullptr when none is selected.
    return notes.empty() ? nullptr : notes.front();
}

// --- binding ---

void TdmNoteListController::Initialize(TNoteStore* store)
{
    // The previous store's handler is removed before the new store replaces it.
    if (fStore && fStore->IsOpen() && fObjectModifiedHandler)
        fStore->Context().GetOnObjectModified().Remove(fObjectModifiedHandler);
    fObjectModifiedHandler = 0;
    fStore = store;
    // The list is reset to no source before the new store is bound, which also hides the not-found
    // notice.
    InitializeNoteListSource(nullptr);
    if (fStore && fStore->IsOpen()) {
        // The subscription is made only for an open store. The handler ID is kept so that
        // Initialize and the destructor can remove it.
        fObjectModifiedHandler = fStore->Context().GetOnObjectModified().Add([this](TObjectContext*, const TDomainObjectPtr& object) {
            // A note the list keeps (all notes, a tag, a search) may now
            // belong under another header: its category or month changed.
            if (fNoteListManager && object && object->ClassInfo().InheritsFrom(TNote::StaticClassInfo()))
                fNoteListManager->RegroupNote(std::static_pointer_cast<TNote>(object));
            // A save changes many properties at once: the rows are rebuilt
            // once, on the next turn of the event loop.
            if (fRebuildPending)
                return;
            // The flag coalesces events. For example, saving ten notes fires ten modifications but
            // queues a single DoUpdateUI.
            fRebuildPending = true;
            QTimer::singleShot(0, this, [this] {
                fRebuildPending = false;
                // While the manager is inside BeginUpdate/EndUpdate, the queued rebuild is
                // skipped.
                if (fNoteListManager && !fNoteListManager->IsBatchUpdating())
                    DoUpdateUI(true);
            });
        });
    }
}

void TdmNoteListController::InitializeNoteListSource(const INoteListSourcePtr& source)
{
    // The not-found notice belongs to searches, so it is hidden whenever a source is shown
    // instead.
    Q_EMIT notFoundShowRequested(false);
    fNoteDataSourceMode = ndsmNoteListSource;
    NoteListManager().SetNoteListSource(source);
    NoteListManager().SetNoteList(nullptr);
}

void TdmNoteListController::InitializeNoteList(TEntityList<TNote>* notes)
{
    // The note-list mode marks the rows as a list of their own, such as search results.
    // DeleteNoteList and DropGoneSearchResults act only in this mode.
    fNoteDataSourceMode = ndsmNoteList;
    NoteListManager().SetNoteListSource(nullptr);
    NoteListManager().SetNoteList(notes);
    DoUpdateUI(true);
}

// --- rows ---

void TdmNoteListController::DoRefreshUI()
{
    // The rows are rebuilt without restoring the selection.
    RebuildRows(false);
}

// The flag argument is ignored: the rows are always rebuilt with the selection kept.
void TdmNoteListController::DoUpdateUI(bool)
{
    RebuildRows(true);
    bool anyNote = false;
    if (fNoteListControl) {
        // The scan stops at the first note row. The not-found notice then shows only in search
        // mode when no note row exists.
        for (int r = 0; r < fNoteListControl->NodeCount() && !anyNote; ++r)
            anyNote = fNoteListControl->Nodes().ItemType(r) == nlrNote;
    }
    Q_EMIT notFoundShowRequested(fSearchMode && !anyNote);
}

void TdmNoteListController::RebuildRows(bool restoreSelection)
{
    if (!fNoteListControl)
        return;
    TvgVirtualListBox& list = *fNoteListControl;
    // The selection and current note are read before SetRows replaces the rows, since afterwards
    // the old row numbers mean nothing.
    const std::vector<TNotePtr> selected = restoreSelection ? SelectedNotes() : std::vector<TNotePtr>();
    // The note the keyboard is on, followed to its new row when none is selected.
    const TNotePtr current = restoreSelection ? noteOfNode(list.Selected()) : nullptr;

    const TNoteListDisplayMode mode = NoteListManager().NoteListDisplayMode();
    fDelegate->SetDisplayMode(mode);
    fDelegate->SetHighlightText(fHooks.SearchText ? fHooks.SearchText() : QString());
    // The scroll step follows the display mode, because summary rows and normal rows differ in
    // height.
    list.SetSmallChange(NoteListSmallChange(mode));

    // The view makes a row's node when it shows the row: a rebuild costs the
    // same for ten rows or ten thousand.
    auto rows = std::make_shared<TNoteRowSource>(TNoteListRowTable(NoteListManager(), fSearchMode));
    // The table is reached through the row source that now owns it, so RowOf lookups match the
    // rows the list shows.
    const TNoteListRowTable& table = rows->Table();
    int firstSelected = -1;
    list.BeginUpdate();
    // EndUpdate runs on both the normal and the throwing path, so the list is never left stuck in
    // an update.
    try {
        list.SetRows(rows);
        // The selected notes are selected again where they are now, in row order.
        const auto select = [&](int row) {
            list.SetSelectMode(row, TSelectMode::selSelected);
            if (firstSelected < 0)
                firstSelected = row;
        };
        // A single note is found with one RowOf lookup. Several notes are found in one pass with a
        // hash set: three selected notes among ten thousand rows cost one scan, not three.
        if (selected.size() == 1) {
            if (const int row = table.RowOf(selected.front().get()); row >= 0)
                select(row);
        } else if (!selected.empty()) {
            std::unordered_set<const TNote*> many;
            for (const TNotePtr& n : selected)
                many.insert(n.get());
            table.ForEachNote([&](int row, const TNote* n) {
                if (many.count(n) > 0)
                    select(row);
            });
        }
        // Once the table holds four or more notes, the hint for the first new note is asked to
        // hide.
        if (table.NoteCount() >= 4)
            Q_EMIT firstNewNoteHintHideRequested();
    } catch (...) {
        list.EndUpdate();
        throw;
    }
    list.EndUpdate();
    // The current row follows the selection, so the keyboard goes on from it;
    // without one, from the note it was on, else from the note the editor
    // shows. A row number of another list means nothing here: with neither
    // note listed there is no current row and moves start at the top.
    int currentRow = firstSelected;
    if (currentRow < 0 && current)
        currentRow = table.RowOf(current.get());
    if (currentRow < 0 && fHooks.ShownNote) {
        if (const TNotePtr shown = fHooks.ShownNote())
            currentRow = table.RowOf(shown.get());
    }
    // A row of -1 leaves no current row.
    list.SetCurrentRowQuietly(currentRow);
    UpdateActions();
}

void TdmNoteListController::MarkNote(const TNotePtr& note)
{
    if (!fNoteListControl || !note)
        return;
    // A note not listed is left alone. This can happen when it belongs to another category or
    // search.
    const int row = fNoteListControl->GetNodeIndexByItemObject(note.get());
    if (row < 0)
        return;
    // The only selection: a row the user picked while the editor kept its
    // note (a save that failed) would otherwise stay selected beside it, and
    // the list's commands would act on a note that is not shown.
    fNoteListControl->SelectOnly(row, false);
    UpdateActions();
}

void TdmNoteListController::FocusNote(const TNotePtr& note)
{
    if (!fNoteListControl || !note)
        return;
    // Only a listed note becomes current; otherwise nothing changes.
    const int row = fNoteListControl->GetNodeIndexByItemObject(note.get());
    if (row >= 0)
        fNoteListControl->SetNodeIndex(row);
}

// --- commands ---

bool TdmNoteListController::IsTrashShown() const
{
    // A hook, when set, decides. Otherwise the trash counts as shown when the manager's source is
    // the store's own trash object.
    if (fHooks.IsTrashShown)
        return fHooks.IsTrashShown();
    return fStore && fStore->IsOpen() && fNoteListManager && fNoteListManager->NoteListSource()
           && fNoteListManager->NoteListSource().get() == &fStore->Trash();
}

bool TdmNoteListController::ShiftDown() const
{
    if (fHooks.ShiftDown)
        return fHooks.ShiftDown();
    // This reads the keyboard's live state rather than the state of an event, so a Shift held
    // while a menu item is chosen counts.
    return QGuiApplication::queryKeyboardModifiers() & Qt::ShiftModifier;
}

void TdmNoteListController::CheckAutoSync()
{
    Q_EMIT autoSyncCheckRequested();
}

void TdmNoteListController::SaveChanges()
{
    // Without a store nothing is saved.
    if (fStore)
        fStore->SaveChanges();
}

void TdmNoteListController::DeleteSelectedNotes()
{
    if (!fNoteListControl)
        return;
    const std::vector<TNotePtr> notes = SelectedNotes();
    if (notes.empty())
        return;
    int count = 0;
    int encrypted = 0;
    int readOnly = 0;
    // This holds the smallest selected note row. For example, selected rows 5, 2 and 9 give 2.
    // ShowRowInPlaceOf later uses it to choose the row that replaces the removed ones.
    int smallest = -1;
    for (int row : fNoteListControl->Nodes().SelectedList()) {
        const TNotePtr n = noteOfNode(fNoteListControl->Nodes().Node(row));
        if (!n)
            continue;
        ++count;
        encrypted += n->GetIsEncrypted() ? 1 : 0;
        readOnly += isReadOnlyNote(*n) ? 1 : 0;
        if (smallest < 0 || row < smallest)
            smallest = row;
    }
    auto balloon = [this](const QString& text) {
        Q_EMIT balloonRequested(kHintTitle, text);
    };
    // Notes the server shares read-only cannot be deleted by this account.
    if (readOnly > 0) {
        // A single read-only note blocks the whole deletion, so no note of the selection is
        // deleted.
        balloon(QStringLiteral("只读分类不能被修改"));
        return;
    }
    TUserSettings& settings = UserSettings();
    // In the trash, deletion removes notes for good, and encrypted notes get extra checks.
    if (IsTrashShown()) {
        const bool editorShowsNote = fHooks.EditorShowsNote && fHooks.EditorShowsNote();
        // A single encrypted note is refused unless the editor currently shows a note, as reported
        // by the hook.
        if (count == 1 && encrypted == 1 && !editorShowsNote) {
            balloon(QStringLiteral("加密笔记需要将笔记解密后才能删除"));
            return;
        }
        // With several notes, any encrypted one blocks them all.
        if (count > 1 && encrypted > 0) {
            balloon(QStringLiteral("删除的笔记中包含加密笔记,加密笔记无法直接彻底删除"));
            return;
        }
        if (!ShiftDown()) {
            // Ticking "不再提醒" here leaves the setting as it is.
            bool copy = settings.ConfirmOnDeletingNote;
            // Without a confirmation hook, permanent deletion goes ahead only with Shift held.
            if (!fHooks.TryAskUserConfirm
                || !fHooks.TryAskUserConfirm(kDeleteTitle,
                                             QStringLiteral("您确认要彻底删除选定的笔记吗？\r\n\r\n注意：该操作无法撤销"),
                                             copy))
                return;
        }
    } else if (!ShiftDown()) {
        // Outside the trash, the setting itself goes to the hook rather than a copy. Shift skips
        // the question here as well.
        if (!fHooks.TryAskUserConfirm
            || !fHooks.TryAskUserConfirm(kDeleteTitle, QStringLiteral("你确认要将选定的笔记移动到回收站吗？"),
                                         settings.ConfirmOnDeletingNote))
            return;
    }

    // The notes are deleted, a neighbouring row is opened and selected, and then a sync check is
    // asked for.
    DeleteNoteList(notes);
    ShowRowInPlaceOf(smallest);
    CheckAutoSync();
}

void TdmNoteListController::RestoreSelectedNotes()
{
    if (!fNoteListControl)
        return;
    const std::vector<TNotePtr> notes = SelectedNotes();
    if (notes.empty())
        return;
    int smallest = -1;
    // The smallest selected note row is found as in DeleteSelectedNotes, before the restore
    // rebuilds the rows.
    for (int row : fNoteListControl->Nodes().SelectedList()) {
        if (noteOfNode(fNoteListControl->Nodes().Node(row)) && (smallest < 0 || row < smallest))
            smallest = row;
    }
    RestoreNoteList(notes);
    // The restored notes leave the trash as deleted ones leave a list: the
    // note left in the editor would be one the list no longer shows.
    ShowRowInPlaceOf(smallest);
}

void TdmNoteListController::ShowRowInPlaceOf(int smallest)
{
    // The row that took the place of the first one gone becomes current;
    // past the end, the last note row.
    TNotePtr open;
    int openRow = -1;
    // Callers check fNoteListControl before calling here, because it is dereferenced without a
    // check.
    TvgVirtualListBox& list = *fNoteListControl;
    // The scan stops at the first note row at or after the old position, or ends on the last note
    // row. With note rows 1, 3, 4 and 7: a smallest of 5 opens row 7, a smallest of 9 opens row 7,
    // and -1 opens row 1.
    for (int r = 0; r < list.NodeCount(); ++r) {
        const TNotePtr n = noteOfNode(list.Nodes().Node(r));
        if (!n)
            continue;
        open = n;
        openRow = r;
        if (r >= smallest)
            break;
    }
    // The note opened in the editor is also the selected row, so the two agree.
    if (openRow >= 0)
        list.SelectOnly(openRow, true);
    // With no note rows left, open stays null, nothing is selected, and the editor is asked to
    // open nothing.
    Q_EMIT noteOpenInEditorRequested(open);
    if (IsAnswered(&TdmNoteListController::listFocusRequested))
        Q_EMIT listFocusRequested();
    else
        list.setFocus();
}

void TdmNoteListController::DeleteNoteList(const std::vector<TNotePtr>& notes)
{
    if (notes.empty())
        return;
    // One rebuild for the whole deletion.
    NoteListManager().BeginUpdate();
    try {
        // The loop deletes every note of the vector before anything is saved, then saves them all
        // at once.
        for (const TNotePtr& n : notes)
            n->Access().Delete();
        SaveChanges();
        // Search results are a list of their own, which the trash does not
        // touch; the search never lists notes in the trash.
        if (fNoteDataSourceMode == ndsmNoteList) {
            if (TEntityList<TNote>* results = NoteListManager().NoteList()) {
                for (const TNotePtr& n : notes)
                    results->Remove(n);
            }
        }
    } catch (...) {
        NoteListManager().EndUpdate();
        throw;
    }
    NoteListManager().EndUpdate();
}

void TdmNoteListController::DropGoneSearchResults()
{
    // This applies only in note-list mode with a store.
    if (fNoteDataSourceMode != ndsmNoteList || !fStore)
        return;
    TEntityList<TNote>* results = NoteListManager().NoteList();
    if (!results)
        return;
    // A row left for a note removed for good would still open it, and
    // whatever was typed into it would be written nowhere.
    std::vector<TNotePtr> gone;
    for (const TNotePtr& n : results->ToVector()) {
        // A note counts as gone when it is marked deleted or when the store no longer maps its ID
        // to this same object.
        if (n->GetIsDeleted() || fStore->FindNote(n->GetID()) != n)
            gone.push_back(n);
    }
    // Removal happens after the scan, so the list is not changed during it.
    for (const TNotePtr& n : gone)
        results->Remove(n);
}

void TdmNoteListController::RestoreNoteList(const std::vector<TNotePtr>& notes)
{
    if (!fStore || notes.empty())
        return;
    NoteListManager().BeginUpdate();
    try {
        // The store does the restoring. The save and the single rebuild from EndUpdate follow; the
        // sync check comes only after a normal EndUpdate.
        fStore->RestoreNotes(notes);
        SaveChanges();
    } catch (...) {
        NoteListManager().EndUpdate();
        throw;
    }
    NoteListManager().EndUpdate();
    CheckAutoSync();
}

int TdmNoteListController::MoveNotesToCategory(const std::vector<TNotePtr>& notes, const TCategoryPtr& category)
{
    if (!category || notes.empty())
        return 0;
    int moved = 0;
    NoteListManager().BeginUpdate();
    try {
        for (const TNotePtr& n : notes) {
            // Read-only notes and notes the access rules refuse are skipped. For example, three
            // notes of which one sits in a ctSystem category return 2.
            if (isReadOnlyNote(*n) || !n->Access().CanMoveTo(category))
                continue;
            n->Access().MoveTo(category);
            ++moved;
        }
        // The store is saved and a sync check is asked for only when at least one note moved.
        if (moved > 0)
            SaveChanges();
    } catch (...) {
        NoteListManager().EndUpdate();
        throw;
    }
    NoteListManager().EndUpdate();
    if (moved > 0)
        CheckAutoSync();
    return moved;
}

void TdmNoteListController::DoStarClick(const TNotePtr& note)
{
    if (!note)
        return;
    // The star flag is flipped. The note is marked for update only when it has no sync operation
    // yet, so a pending one is not overwritten.
    note->SetIsStarred(!note->GetIsStarred());
    if (note->GetSyncOperation() == soNone)
        note->SetSyncOperation(soUpdate);
    SaveChanges();
    CheckAutoSync();
    if (fNoteListControl)
        fNoteListControl->viewport()->update();
}

void TdmNoteListController::ExportSelectedNotes(const std::vector<TNotePtr>& notes)
{
    if (notes.empty() || !fStore)
        return;
    QString folder;
    // A hook chooses the folder when set. Otherwise a single note gets a save dialog and several
    // notes get a folder dialog.
    if (fHooks.PickExportFolder) {
        folder = fHooks.PickExportFolder(notes);
    } else if (notes.size() == 1) {
        // Proposed on the desktop, as for several notes: a bare name would
        // open the window in the program's working folder.
        const QString proposed =
            QDir(FileDialogFolder()).filePath(TNoteExportManager::GenerateNoteFileName(notes.front()));
        // Only the folder is used and the export never replaces a file (a
        // taken name gets a number), so the dialog asks no "replace it?"
        // whose answer would be ignored.
        const QString file = QFileDialog::getSaveFileName(fNoteListControl ? fNoteListControl->window() : nullptr,
                                                          QStringLiteral("另存为"), proposed, QStringLiteral("Web page (*.html)"),
                                                          nullptr, QFileDialog::DontConfirmOverwrite);
        if (!file.isEmpty())
            folder = QFileInfo(file).absolutePath();
        RememberFileDialogChoice(file);
    } else {
        folder = QFileDialog::getExistingDirectory(fNoteListControl ? fNoteListControl->window() : nullptr,
                                                   QStringLiteral("选择笔记导出位置"), FileDialogFolder());
        RememberFileDialogChoice(folder);
    }
    // An empty folder means the user cancelled; nothing is exported.
    if (folder.isEmpty())
        return;
    // Finished exports go; one still waiting for attachments stays.
    fExports.erase(std::remove_if(fExports.begin(), fExports.end(),
                                  [](const auto& e) { return e->PendingAttachmentCount() == 0; }),
                   fExports.end());
    // Each export gets its own manager. The manager reads locked notes through the hook or by
    // asking the user, and gives nothing when no user is signed in.
    auto manager = std::make_unique<TNoteExportManager>(*fStore);
    manager->SetOutputDir(folder);
    manager->SetLockedNoteReader([this](const TNotePtr& note) -> std::optional<QString> {
        if (fHooks.ReadLockedNote)
            return fHooks.ReadLockedNote(note);
        const TUserPtr user = CurrentUser();
        if (!user)
            return std::nullopt;
        return AskNoteContent(note, user->GetUserID(), fNoteListControl ? fNoteListControl->window() : nullptr);
    });
    // Tasks are added by ID, each with a file name generated from its note.
    for (const TNotePtr& n : notes)
        manager->AddTask(n->GetID(), TNoteExportManager::GenerateNoteFileName(n));
    QString message;
    try {
        // Only Exception is caught and turned into the message; any other exception leaves the
        // method.
        manager->Execute();
    } catch (const Exception& e) {
        message = e.message();
    }
    // Locked notes left out are named, after what went wrong if anything did.
    const QString skipped = TNoteExportManager::SkippedNotesMessage(manager->SkippedNotes());
    if (!skipped.isEmpty())
        message = message.isEmpty() ? skipped : message + QLatin1Char('\n') + skipped;
    if (!message.isEmpty())
        Q_EMIT balloonRequested(kHintTitle, message);
    // The export is kept alive in fExports while attachments are still pending; otherwise it is
    // freed here.
    if (manager->PendingAttachmentCount() > 0)
        fExports.push_back(std::move(manager));
}

void TdmNoteListController::DeleteTag(const QString& tag)
{
    // A blank tag or a missing list does nothing.
    if (tag.trimmed().isEmpty() || !fNoteListControl)
        return;
    std::vector<TNotePtr> notes;
    // The listed note rows are collected from the bottom up before the source is cleared.
    for (int r = fNoteListControl->NodeCount() - 1; r >= 0; --r) {
        if (TNotePtr n = noteOfNode(fNoteListControl->Nodes().Node(r)))
            notes.push_back(n);
    }
    // The list is detached from its source, and the manager forgets the last source, before any
    // note's tags are edited.
    NoteListManager().SetNoteListSource(nullptr);
    NoteListManager().ForgetLastNoteListSource();
    // The stored text is the tags joined with ", ": every tag after the first
    // follows a blank, and a tag may hold blanks itself. So the text is read
    // as the tags it stands for, not cut at the commas alone (which found
    // only a note's first tag) nor at blanks (which would split a tag).
    const QString name = tag.trimmed();
    for (const TNotePtr& n : notes) {
        QStringList tags = ParseTags(n->GetTags());
        // The match is exact, and only the first occurrence of the tag is removed from each note.
        const int at = tags.indexOf(name);
        if (at < 0)
            continue;
        tags.removeAt(at);
        n->SetTags(JoinTags(tags));
        // Modified is called after SetTags for each changed note.
        n->Modified();
    }
}

} // namespace qx
