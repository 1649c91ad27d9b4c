#include "editor/noteeditorform.h"

#include "core/utils.h"
#include "editor/attachmentlistview.h"
#include "editor/frameeditor.h"
#include "editor/nestednoteeditorform.h"
#include "editor/noteurlscheme.h"
#include "panelfixture.h"
#include "syncdelete.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QToolButton>
#include <QFile>
#include <QPointer>
#include <QTest>

#include <QScreen>
#include <gtest/gtest.h>

using namespace qx;

static qxtest::BeforeApplication reg([] { RegisterNoteUrlScheme(); });

namespace {

// The bytes of a file, empty when there is none.
QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

namespace {

bool loaded(TfrmNoteEditor* w, const TNotePtr& note)
{
    TFrameEditor* f = w->NestedForm()->ContentEditorFrame();
    return qxtest::waitFor([&] { return f->CurrentNote() == note && f->GetEditModeSuccess(); });
}

} // namespace

TEST(NoteWindowTest, OpenEditFullScreenAndCloseSaves)
{
    qxtest::StoreFixture fx;
    const TNotePtr note = fx.newNote(QStringLiteral("window note"), QString(1499, QLatin1Char('x')));
    const TNotePtr other = fx.newNote(QStringLiteral("other"), QStringLiteral("<p>other</p>"));
    note->SetContentSize(1499);
    fx.store->SaveChanges();

    QPointer<TfrmNoteEditor> w = TfrmNoteEditor::OpenNote(note, fx.store.get(), nullptr);
    QPointer<TfrmNoteEditor> second = TfrmNoteEditor::OpenNote(other, fx.store.get(), nullptr);
    ASSERT_TRUE(loaded(w, note));
    ASSERT_TRUE(loaded(second, other));
    EXPECT_EQ(TfrmNoteEditor::OpenWindows().size(), 2);
    EXPECT_EQ(w->minimumSize(), QSize(400, 300));
    // Centred on the screen, not at its left edge.
    const QRect area = w->screen()->availableGeometry();
    const auto centred = [](int start, int room, int size) { return start + std::max(0, (room - size) / 2); };
    EXPECT_LE(std::abs(w->x() - centred(area.x(), area.width(), w->width())), 1) << w->x();
    EXPECT_LE(std::abs(w->y() - centred(area.y(), area.height(), w->height())), 1) << w->y();
    EXPECT_EQ(w->windowTitle(), QStringLiteral("window note"));
    EXPECT_TRUE(w->txtStatus1()->text().startsWith(QStringLiteral("创建时间 ")));
    EXPECT_TRUE(w->txtStatus2()->text().startsWith(QStringLiteral("更新时间 ")));
    EXPECT_EQ(w->txtStatus3()->text(), QStringLiteral("大小 1 KB"));

    // Full screen and back with F11; Esc only means something in full screen.
    const QRect before = w->geometry();
    EXPECT_FALSE(w->actExitFullScreen()->isEnabled());
    w->actFullScreen()->trigger();
    EXPECT_TRUE(w->InFullScreen());
    EXPECT_EQ(w->actFullScreen()->text(), QStringLiteral("退出全屏"));
    EXPECT_TRUE(w->actExitFullScreen()->isEnabled());
    EXPECT_FALSE(w->rtLayoutToolBar()->isVisible());
    EXPECT_FALSE(w->txtStatus1()->isVisible());
    EXPECT_FALSE(w->NestedForm()->ShowAttachments());
    w->actFullScreen()->trigger();
    EXPECT_FALSE(w->InFullScreen());
    EXPECT_TRUE(w->rtLayoutToolBar()->isVisible());
    EXPECT_TRUE(w->NestedForm()->ShowAttachments());
    EXPECT_TRUE(qxtest::waitFor([&] { return w->geometry().size() == before.size(); }));

    // Edits, then closing saves them.
    QLineEdit* title = w->NestedForm()->edtNoteTitle();
    title->setFocus();
    title->selectAll();
    QTest::keyClicks(title, QStringLiteral("renamed in window"));
    w->NestedForm()->ContentEditorFrame()->InsertHtml(QStringLiteral("<p>window body</p>"));
    ASSERT_TRUE(qxtest::waitFor([&] { return w->NestedForm()->ContentEditorFrame()->IsChanged(); }));
    w->close();
    ASSERT_TRUE(qxtest::waitFor([&] { return w.isNull(); }));
    EXPECT_EQ(TfrmNoteEditor::OpenWindows().size(), 1);
    auto nested = fx.store->_CreateNestedNoteStore();
    const TNotePtr stored = nested->FindNote(note->GetID());
    EXPECT_EQ(stored->GetName(), QStringLiteral("renamed in window"));
    EXPECT_TRUE(stored->GetContent().contains(QStringLiteral("window body")));

    // Deleting asks and moves the note to the trash.
    QStringList asked;
    second->ConfirmDelete = [&](QWidget*, const QString& t, const QString& text) {
        asked << t << text;
        return true;
    };
    second->actDeleteNote()->trigger();
    EXPECT_EQ(asked, (QStringList{QStringLiteral("删除笔记"), QStringLiteral("你确认要将选定的笔记移动到回收站吗？")}));
    EXPECT_TRUE(fx.store->Trash().GetNotes().Contains(other));
    ASSERT_TRUE(qxtest::waitFor([&] { return second.isNull(); }));
}

TEST(NoteWindowTest, AnEncryptedNoteWaitingForItsPasswordIsNotDeleted)
{
    qxtest::StoreFixture fx;
    const TNotePtr secret = fx.newNote(QStringLiteral("secret"), QStringLiteral("<p>s</p>"));
    secret->Access().EncryptContent(QStringLiteral("u1"), QStringLiteral("pw"));
    fx.store->SaveChanges();
    QPointer<TfrmNoteEditor> w = TfrmNoteEditor::OpenNote(secret, fx.store.get(), nullptr);
    ASSERT_TRUE(w->NestedForm()->IsWaitingNotePassword());
    QStringList balloon;
    bool asked = false;
    w->ShowBalloon = [&](const QString& t, const QString& text) { balloon << t << text; };
    w->ConfirmDelete = [&](QWidget*, const QString&, const QString&) { return asked = true; };
    w->actDeleteNote()->trigger();
    EXPECT_EQ(balloon, (QStringList{QStringLiteral("提示"), QStringLiteral("加密笔记需要将笔记解密后才能删除")}));
    EXPECT_FALSE(asked);
    EXPECT_FALSE(secret->GetIsDeleted());
    delete w;
}

// A sync deleted the note a window shows, with text typed into it: the
// window closes, the other window stays, and nothing of the note is written
// back.
TEST(NoteWindowTest, AWindowWhoseNoteASyncDeletedClosesAndWritesNothing)
{
    qxtest::StoreFixture fx;
    const TNotePtr note = fx.newNote(QStringLiteral("doomed"), QStringLiteral("<p>doomed</p>"));
    const TNotePtr other = fx.newNote(QStringLiteral("other"), QStringLiteral("<p>other</p>"));
    fx.store->SaveChanges();
    const std::int64_t id = note->GetID();

    QPointer<TfrmNoteEditor> w = TfrmNoteEditor::OpenNote(note, fx.store.get(), nullptr);
    QPointer<TfrmNoteEditor> second = TfrmNoteEditor::OpenNote(other, fx.store.get(), nullptr);
    ASSERT_TRUE(loaded(w, note));
    ASSERT_TRUE(loaded(second, other));
    TFrameEditor* frame = w->NestedForm()->ContentEditorFrame();
    frame->InsertHtml(QStringLiteral("<p>typed meanwhile</p>"));
    ASSERT_TRUE(qxtest::waitFor([&] { return frame->IsChanged(); }));
    bool gone = false;
    QObject::connect(w->NestedForm(), &TfrmNestedNoteEditor::NoteGone, [&](const TNotePtr& n) { gone = n == note; });

    const QByteArray body = fileBytes(fx.store->GetNoteContentFileName(id));
    qxtest::DeleteNoteAsASyncWould(*fx.store, id);
    ASSERT_TRUE(qxtest::waitFor([&] { return w.isNull() || !w->isVisible(); }));
    EXPECT_TRUE(gone);
    ASSERT_FALSE(second.isNull());
    EXPECT_TRUE(second->isVisible());
    EXPECT_EQ(second->NestedForm()->ContentEditorFrame()->CurrentNote(), other);

    fx.store->SaveChanges();
    EXPECT_EQ(fx.store->FindNote(id), nullptr);
    EXPECT_EQ(fx.store->_CreateNestedNoteStore()->FindNote(id), nullptr);
    // Its body went with its row and was not written back.
    ASSERT_FALSE(body.isEmpty());
    EXPECT_FALSE(QFile::exists(fx.store->GetNoteContentFileName(id)));
    // Freed before the store goes: a window outliving it would let go of a
    // store that no longer exists.
    if (second)
        second->close();
    ASSERT_TRUE(qxtest::waitFor([&] { return second.isNull(); }));
}

TEST(NoteWindowTest, AttachmentsOfTheNoteShowInItsWindow)
{
    qxtest::StoreFixture fx;
    const TNotePtr note = fx.newNote(QStringLiteral("with files"), QStringLiteral("<p>files</p>"));
    fx.addAttachment(note, QStringLiteral("报告.txt"), QByteArray("report"));
    fx.addAttachment(note, QStringLiteral("plan.pdf"), QByteArray(3000, 'p'));
    fx.store->SaveChanges();

    QPointer<TfrmNoteEditor> w = TfrmNoteEditor::OpenNote(note, fx.store.get(), nullptr);
    ASSERT_TRUE(loaded(w, note));
    TfrmNestedNoteEditor* panel = w->NestedForm();
    EXPECT_EQ(panel->AttachmentModel()->rowCount(), 2);
    EXPECT_TRUE(panel->pnlNoteAttachments()->isVisible());
    EXPECT_GE(panel->pnlNoteAttachments()->height(), 100);
    EXPECT_EQ(panel->lblAttachmentListInfo()->text(), QStringLiteral("共2个附件 (%1)").arg(FormatFileSize(3006)));
    w->close();
    ASSERT_TRUE(qxtest::waitFor([&] { return w.isNull(); }));
}


// The window stays open when its note goes to the trash from the main window.
// Removed for good from there (deleted from the trash, the trash emptied) or
// by a sync, the note stays removed: typing in the window and closing it
// brings nothing back and raises nothing, and what the sync removed leaves no
// row and no body behind.
TEST(NoteWindowTest, ANoteRemovedForGoodWhileItsWindowIsOpenStaysRemoved)
{
    for (const bool bySync : {false, true}) {
        SCOPED_TRACE(bySync ? "a sync removed it from the trash" : "removed for good from the trash");
        qxtest::StoreFixture fx;
        const TNotePtr note = fx.newNote(QStringLiteral("doomed"), QStringLiteral("<p>doomed</p>"));
        fx.store->SaveChanges();
        const std::int64_t id = note->GetID();
        QPointer<TfrmNoteEditor> w = TfrmNoteEditor::OpenNote(note, fx.store.get(), nullptr);
        ASSERT_TRUE(loaded(w, note));
        note->Access().Delete();
        fx.store->SaveChanges();
        ASSERT_TRUE(fx.store->Trash().GetNotes().Contains(note));
        ASSERT_TRUE(w->isVisible());

        if (bySync) {
            qxtest::DeleteNoteAsASyncWould(*fx.store, id);
            ASSERT_TRUE(qxtest::waitFor([&] { return w.isNull() || !w->isVisible(); }));
        } else {
            // What the trash's delete and emptying do with each note.
            note->Access().Delete();
            fx.store->SaveChanges();
            ASSERT_FALSE(w.isNull());
            TFrameEditor* frame = w->NestedForm()->ContentEditorFrame();
            frame->InsertHtml(QStringLiteral("<p>typed after</p>"));
            ASSERT_TRUE(qxtest::waitFor([&] { return frame->IsChanged(); }));
            w->close();
            ASSERT_TRUE(qxtest::waitFor([&] { return w.isNull(); }));
            EXPECT_FALSE(fx.store->Trash().GetNotes().Contains(note));
            EXPECT_FALSE(fx.store->RecentNotes().GetNotes().Contains(note));
            // Still on its way out: the next sync takes it off the service
            // and out of the database.
            const TNotePtr stored = fx.store->_CreateNestedNoteStore()->FindNote(id);
            ASSERT_TRUE(stored);
            EXPECT_TRUE(stored->GetIsDeleted());
            EXPECT_EQ(stored->GetSyncOperation(), soDelete);
            qxtest::DeleteNoteAsASyncWould(*fx.store, id);
        }
        fx.store->SaveChanges();
        EXPECT_EQ(fx.store->FindNote(id), nullptr);
        EXPECT_EQ(fx.store->_CreateNestedNoteStore()->FindNote(id), nullptr);
        EXPECT_FALSE(QFile::exists(fx.store->GetNoteContentFileName(id)));
        delete w;
    }
}

// Its note went to the trash from the main window: the window's own delete
// asks to move it to the trash, where it already is. It stays there, with
// what was typed, rather than being removed for good unasked.
TEST(NoteWindowTest, DeletingANoteAlreadyInTheTrashKeepsItInTheTrash)
{
    qxtest::StoreFixture fx;
    const TNotePtr note = fx.newNote(QStringLiteral("binned"), QStringLiteral("<p>binned</p>"));
    fx.store->SaveChanges();
    const std::int64_t id = note->GetID();
    QPointer<TfrmNoteEditor> w = TfrmNoteEditor::OpenNote(note, fx.store.get(), nullptr);
    ASSERT_TRUE(loaded(w, note));
    note->Access().Delete();
    fx.store->SaveChanges();
    ASSERT_TRUE(w->isVisible());
    TFrameEditor* frame = w->NestedForm()->ContentEditorFrame();
    frame->InsertHtml(QStringLiteral("<p>typed in the trash</p>"));
    ASSERT_TRUE(qxtest::waitFor([&] { return frame->IsChanged(); }));

    QStringList asked;
    w->ConfirmDelete = [&](QWidget*, const QString& t, const QString& text) {
        asked << t << text;
        return true;
    };
    w->actDeleteNote()->trigger();
    EXPECT_EQ(asked, (QStringList{QStringLiteral("删除笔记"), QStringLiteral("你确认要将选定的笔记移动到回收站吗？")}));
    ASSERT_TRUE(qxtest::waitFor([&] { return w.isNull(); }));
    EXPECT_TRUE(fx.store->Trash().GetNotes().Contains(note));
    const TNotePtr stored = fx.store->_CreateNestedNoteStore()->FindNote(id);
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->GetIsDeleted());
    EXPECT_NE(stored->GetSyncOperation(), soDelete);
    EXPECT_TRUE(stored->GetContent().contains(QStringLiteral("typed in the trash")));
}

// The window's sync button turns with the account's syncs, as long as the
// window lives; the notice that a locked note is not deleted goes to the tray
// when there is one; the editor's "全屏" is the window's full screen.
TEST(NoteWindowTest, SyncButtonTrayNoticeAndTheEditorsFullScreen)
{
    qxtest::StoreFixture fx;
    const TNotePtr secret = fx.newNote(QStringLiteral("secret"), QStringLiteral("<p>s</p>"));
    secret->Access().EncryptContent(QStringLiteral("u1"), QStringLiteral("pw"));
    const TNotePtr plain = fx.newNote(QStringLiteral("plain"), QStringLiteral("<p>p</p>"));
    fx.store->SaveChanges();
    QList<std::pair<QAbstractButton*, bool>> registered;
    QStringList tray;
    TfrmNoteEditor::SyncButtonHook() = [&](QAbstractButton* b, bool add) { registered.append({b, add}); };
    TfrmNoteEditor::TrayBalloonHook() = [&](const QString& title, const QString& text) {
        tray << title << text;
        return true;
    };

    QPointer<TfrmNoteEditor> w = TfrmNoteEditor::OpenNote(secret, fx.store.get(), nullptr);
    ASSERT_EQ(registered.size(), 1);
    EXPECT_EQ(registered[0].first, w->btnSync());
    EXPECT_TRUE(registered[0].second);
    w->actDeleteNote()->trigger();
    EXPECT_EQ(tray, (QStringList{QStringLiteral("提示"), QStringLiteral("加密笔记需要将笔记解密后才能删除")}));
    QAbstractButton* button = w->btnSync();
    delete w;
    ASSERT_EQ(registered.size(), 2);
    EXPECT_EQ(registered[1].first, button);
    EXPECT_FALSE(registered[1].second);

    QPointer<TfrmNoteEditor> v = TfrmNoteEditor::OpenNote(plain, fx.store.get(), nullptr);
    ASSERT_TRUE(loaded(v, plain));
    QAction* full = nullptr;
    for (QAction* a : v->NestedForm()->ContentEditorFrame()->ContextMenu()->actions())
        if (a->text() == QStringLiteral("全屏       F11"))
            full = a;
    ASSERT_NE(full, nullptr);
    full->trigger();
    EXPECT_TRUE(v->InFullScreen());
    full->trigger();
    EXPECT_FALSE(v->InFullScreen());
    delete v;
    TfrmNoteEditor::SyncButtonHook() = nullptr;
    TfrmNoteEditor::TrayBalloonHook() = nullptr;
}
