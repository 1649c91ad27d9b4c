#include "editor/nestednoteeditorform.h"

#include "core/security.h"
#include "editor/attachmentlistview.h"
#include "editor/findform.h"
#include "editor/frameeditor.h"
#include "editor/noteurlscheme.h"
#include "ui/listbox.h"
#include "ui/noteinfoform.h"
#include "panelfixture.h"
#include "storechanges.h"
#include "sync/syncbase.h"
#include "ui/tagtextbox.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPointer>
#include <QRandomGenerator>
#include <QStackedWidget>
#include <QMenu>
#include <QMimeData>
#include <QUrl>
#include <QDragEnterEvent>
#include <QTest>
#include <QToolButton>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineView>

#include <gtest/gtest.h>

#include <functional>

#include <csignal>
#include <sys/resource.h>

using namespace qx;

static qxtest::BeforeApplication reg([] { RegisterNoteUrlScheme(); });

namespace {

// One panel with a real editor page for the tests of this file; each test
// gets a fresh account.
class NestedNoteEditorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fx = std::make_unique<qxtest::StoreFixture>(1);
        panel = std::make_unique<TfrmNestedNoteEditor>();
        panel->resize(900, 640);
        panel->show();
        panel->InitializeData(fx->store.get(), nullptr);
        auto& p = panel->GetPrompts();
        p.Confirm = [this](QWidget*, const QString&, const QString& text, bool& keepSilent) {
            asked << text;
            keepSilent = false;
            return confirmAnswer;
        };
        p.Folder = [this](QWidget*) { return folder.path(); };
        ASSERT_TRUE(qxtest::waitFor([&] { return panel->ContentEditorFrame()->IsPageReady(); }));
    }
    void TearDown() override
    {
        if (panel)
            panel->EditNote(nullptr);
        panel.reset();
        fx.reset();
    }

    // Shows the note and waits until the editor holds it.
    void show(const TNotePtr& note)
    {
        panel->EditNote(note);
        if (!panel->IsWaitingNotePassword())
            ASSERT_TRUE(loaded(note));
    }
    bool loaded(const TNotePtr& note)
    {
        TFrameEditor* f = panel->ContentEditorFrame();
        return qxtest::waitFor([&] { return f->CurrentNote() == note && f->GetEditModeSuccess(); });
    }
    // What the database holds, read by a store of its own.
    TNotePtr saved(const TNotePtr& note)
    {
        nested = fx->store->_CreateNestedNoteStore();
        return nested->FindNote(note->GetID());
    }

    std::unique_ptr<qxtest::StoreFixture> fx;
    std::unique_ptr<TfrmNestedNoteEditor> panel;
    std::unique_ptr<TNoteStore> nested;
    qxtest::TempDir folder;
    QStringList asked;
    bool confirmAnswer = true;
};

} // namespace

TEST_F(NestedNoteEditorTest, TitleCategoryTagsAndBodyAreSavedWhenSwitchingNotes)
{
    const TCategoryPtr work = fx->newCategory(QStringLiteral("工作"), fx->store->PrivateCategories());
    const TNotePtr first = fx->newNote(QStringLiteral("first"), QStringLiteral("<p>one</p>"));
    const TNotePtr second = fx->newNote(QStringLiteral("second"), QStringLiteral("<p>two</p>"));
    fx->store->SaveChanges();
    show(first);
    EXPECT_EQ(panel->edtNoteTitle()->text(), QStringLiteral("first"));
    EXPECT_EQ(panel->edtNoteTitle()->maxLength(), 100);
    EXPECT_EQ(panel->cmbNoteCategory()->currentText(), fx->store->GetDefaultPrivateCategory()->GetName());

    // One typed character renames the note and saves at once.
    panel->edtNoteTitle()->setFocus();
    panel->edtNoteTitle()->setCursorPosition(5);
    QTest::keyClicks(panel->edtNoteTitle(), QStringLiteral("!"));
    EXPECT_EQ(first->GetName(), QStringLiteral("first!"));
    EXPECT_EQ(saved(first)->GetName(), QStringLiteral("first!"));

    // The category list holds both trees, indented; choosing moves the note.
    QStringList items;
    for (int i = 0; i < panel->cmbNoteCategory()->count(); ++i)
        items << panel->cmbNoteCategory()->itemText(i);
    EXPECT_TRUE(items.contains(QStringLiteral("私人笔记")));
    EXPECT_TRUE(items.contains(QStringLiteral("  工作")));
    EXPECT_TRUE(items.contains(QStringLiteral("共享笔记")));
    Q_EMIT panel->cmbNoteCategory()->activated(static_cast<int>(items.indexOf(QStringLiteral("  工作"))));
    EXPECT_EQ(first->GetCategory(), work);
    EXPECT_EQ(panel->cmbNoteCategory()->currentText(), QStringLiteral("工作"));
    EXPECT_EQ(saved(first)->GetCategoryID(), work->GetID());

    // Tags typed into the tag box.
    panel->edtTagEdit()->TextContent()->setFocus();
    QTest::keyClicks(panel->edtTagEdit()->TextContent(), QStringLiteral("alpha"));
    QTest::keyClick(panel->edtTagEdit()->TextContent(), Qt::Key_Return);
    EXPECT_EQ(first->GetTags(), QStringLiteral("alpha"));
    EXPECT_EQ(saved(first)->GetTags(), QStringLiteral("alpha"));

    // Shown again: what was typed stays.
    panel->ContentEditorFrame()->InsertHtml(QStringLiteral("<p>typed before reload</p>"));
    ASSERT_TRUE(qxtest::waitFor([&] { return panel->ContentEditorFrame()->IsChanged(); }));
    show(first);
    EXPECT_TRUE(saved(first)->GetContent().contains(QStringLiteral("typed before reload")));

    // The body, then another note: the first is saved on the way.
    panel->ContentEditorFrame()->InsertHtml(QStringLiteral("<p>typed body</p>"));
    ASSERT_TRUE(qxtest::waitFor([&] { return panel->ContentEditorFrame()->IsChanged(); }));
    show(second);
    EXPECT_TRUE(saved(first)->GetContent().contains(QStringLiteral("typed body")));
    EXPECT_EQ(panel->edtNoteTitle()->text(), QStringLiteral("second"));
    EXPECT_EQ(panel->edtTagEdit()->Tags(), QString());

    // An untitled note is named after its first words when it is saved.
    const TNotePtr untitled = fx->newNote(QStringLiteral("无标题"), QStringLiteral("<p>Hello world</p>"));
    untitled->SetName(QStringLiteral("无标题"));
    fx->store->SaveChanges();
    show(untitled);
    panel->SaveCurrentNote();
    EXPECT_EQ(untitled->GetName(), QStringLiteral("Hello world"));
    EXPECT_EQ(panel->edtNoteTitle()->text(), QStringLiteral("Hello world"));
}

namespace {

// No file of this process grows past `bytes` while it lives: a disk that is
// full for whoever writes more.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        std::signal(SIGXFSZ, SIG_IGN); // a write past the limit fails instead
        getrlimit(RLIMIT_FSIZE, &fOld);
        const rlimit limit{bytes, fOld.rlim_max};
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &fOld); }

private:
    rlimit fOld{};
};

} // namespace

// A full disk while typing, then another note picked: the failed save is told
// in the panel, the note stays with its text (nothing is switched to, nothing
// raises out of the call), and it is saved once there is room again, or its
// changes are discarded at the user's word.
// A panel made without its page (the main window's, at start-up) asks the
// browser for nothing until a note is shown; that note then loads the page
// and shows its text, and keys typed into a new note while it loads go into it.
TEST_F(NestedNoteEditorTest, APanelMadeWithoutItsPageLoadsItWithTheFirstNoteAndKeepsWhatIsTyped)
{
    const TNotePtr written = fx->newNote(QStringLiteral("written"), QStringLiteral("<p>first words</p>"));
    const TNotePtr fresh = fx->newNote(QStringLiteral("fresh"), QString());
    fx->store->SaveChanges();
    for (const TNotePtr& note : {written, fresh}) {
        SCOPED_TRACE(note->GetName().toStdString());
        TfrmNestedNoteEditor later(nullptr, false);
        later.resize(900, 640);
        later.show();
        later.InitializeData(fx->store.get(), nullptr);
        TFrameEditor* frame = later.ContentEditorFrame();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&later, 60000));
        EXPECT_TRUE(frame->Page()->url().isEmpty());
        EXPECT_FALSE(frame->IsPageReady());

        later.EditNote(note);
        if (note == fresh) {
            later.activateWindow();
            frame->SetFocus();
            ASSERT_TRUE(qxtest::waitFor([&] { return frame->Browser()->focusProxy() && frame->Browser()->focusProxy()->hasFocus(); }));
            QWidget* keys = frame->Browser()->focusProxy();
            for (const QChar c : QStringLiteral("xyz")) {
                const int key = Qt::Key_A + (c.toUpper().unicode() - 'A');
                QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(c));
                QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, QString(c));
                QApplication::sendEvent(keys, &press);
                QApplication::sendEvent(keys, &release);
            }
        }
        ASSERT_TRUE(qxtest::waitFor([&] { return frame->CurrentNote() == note && frame->GetEditModeSuccess(); }));
        if (note == written) {
            QString shown;
            frame->Page()->runJavaScript(QStringLiteral("document.getElementById('qx-editor').innerText"),
                                         QWebEngineScript::ApplicationWorld, [&](const QVariant& v) { shown = v.toString(); });
            EXPECT_TRUE(qxtest::waitFor([&] { return shown.contains(QStringLiteral("first words")); })) << shown.toStdString();
        } else {
            EXPECT_TRUE(qxtest::waitFor([&] {
                later.SaveCurrentNote();
                return note->GetContent().contains(QStringLiteral("xyz"));
            })) << note->GetContent().toStdString();
        }
        later.EditNote(nullptr);
    }
}

TEST_F(NestedNoteEditorTest, AFailedSaveKeepsTheNoteOpenWithItsTextUntilSavedOrDiscarded)
{
    const TNotePtr first = fx->newNote(QStringLiteral("first"), QStringLiteral("<p>one</p>"));
    const TNotePtr second = fx->newNote(QStringLiteral("second"), QStringLiteral("<p>two</p>"));
    fx->store->SaveChanges();
    TFrameEditor* frame = panel->ContentEditorFrame();
    const rlim_t room = static_cast<rlim_t>(QFileInfo(fx->user->GetDataFile()).size()) + 32 * 1024;
    // Text that does not compress: the body's data file grows by as much.
    QByteArray noise(300 * 1024, Qt::Uninitialized);
    for (char& c : noise)
        c = static_cast<char>(QRandomGenerator::global()->generate());
    const QString bulk = QString::fromLatin1(noise.toBase64());

    show(first);
    {
        FileSizeLimit full(room);
        frame->InsertHtml(QStringLiteral("<p>typed on a full disk</p><p>") + bulk + QStringLiteral("</p>"));
        // The auto-save fails: the panel says so without being asked.
        ASSERT_TRUE(qxtest::waitFor([&] { return !panel->SaveFailureText().isEmpty(); }));
        EXPECT_EQ(panel->findChild<QWidget*>(QStringLiteral("pnlSaveFailure"))->isVisible(), true);
        EXPECT_FALSE(panel->EditNote(second));
        EXPECT_EQ(panel->Note(), first);
        EXPECT_EQ(frame->CurrentNote(), first);
        EXPECT_TRUE(frame->IsChanged());
        EXPECT_FALSE(panel->SaveFailureText().isEmpty());
        EXPECT_FALSE(panel->RetrySave());
    }
    // Room again: the retry saves what was typed, then the other note shows.
    EXPECT_TRUE(panel->RetrySave());
    EXPECT_TRUE(panel->SaveFailureText().isEmpty());
    EXPECT_TRUE(saved(first)->GetContent().contains(QStringLiteral("typed on a full disk")));
    show(second);
    EXPECT_EQ(panel->Note(), second);

    // Discarded instead: the note goes back to what was saved.
    show(first);
    const QString before = first->GetContent();
    {
        FileSizeLimit full(static_cast<rlim_t>(QFileInfo(fx->user->GetDataFile()).size()) + 32 * 1024);
        frame->InsertHtml(QStringLiteral("<p>thrown away</p><p>") + bulk + QStringLiteral("</p>"));
        ASSERT_TRUE(qxtest::waitFor([&] { return frame->IsChanged(); }));
        EXPECT_FALSE(panel->EditNote(second));
        EXPECT_FALSE(panel->SaveFailureText().isEmpty());
        panel->DiscardUnsavedChanges();
    }
    EXPECT_TRUE(panel->SaveFailureText().isEmpty());
    ASSERT_TRUE(loaded(first));
    EXPECT_EQ(first->GetContent(), before);
    EXPECT_TRUE(panel->EditNote(second));
    EXPECT_FALSE(saved(first)->GetContent().contains(QStringLiteral("thrown away")));
}

// A page that takes no note (it does not answer, or lost its functions)
// keeps the text it shows; the panel keeps that text's title, tags and
// attachments with it, never another note's over it.
TEST_F(NestedNoteEditorTest, APageThatTakesNoNoteKeepsThePartsOfTheTextItShows)
{
    const TNotePtr first = fx->newNote(QStringLiteral("first"), QStringLiteral("<p>one</p>"));
    first->SetTags(QStringLiteral("甲"));
    const TNotePtr second = fx->newNote(QStringLiteral("second"), QStringLiteral("<p>two</p>"));
    second->SetTags(QStringLiteral("乙"));
    fx->store->SaveChanges();
    qxtest::TempDir in;
    qxtest::writeFile(in.file(QStringLiteral("a.txt")), QByteArray("A"));
    TFrameEditor* frame = panel->ContentEditorFrame();
    const auto evalPage = [frame](const QString& script) {
        bool done = false;
        frame->Page()->runJavaScript(script, QWebEngineScript::ApplicationWorld, [&](const QVariant&) { done = true; });
        return qxtest::waitFor([&] { return done; });
    };
    for (const bool fromFirst : {true, false}) {
        SCOPED_TRACE(fromFirst ? "from a note" : "from nothing");
        show(second);
        if (fromFirst) {
            show(first);
            if (panel->AttachmentModel()->rowCount() == 0)
                panel->AddFilesToAttachments({in.file(QStringLiteral("a.txt"))});
            ASSERT_EQ(panel->AttachmentModel()->rowCount(), 1);
        } else {
            panel->EditNote(nullptr);
        }
        const TNotePtr shown = fromFirst ? first : nullptr;
        ASSERT_TRUE(evalPage(QStringLiteral("window.qxKeptSet=window.setNoteContent;window.setNoteContent=undefined;true")));
        EXPECT_FALSE(panel->EditNote(second));
        EXPECT_EQ(panel->Note(), shown);
        EXPECT_EQ(frame->CurrentNote(), shown);
        EXPECT_EQ(panel->edtNoteTitle()->text(), fromFirst ? QStringLiteral("first") : QString());
        EXPECT_EQ(panel->edtTagEdit()->Tags(), fromFirst ? QStringLiteral("甲") : QString());
        EXPECT_EQ(panel->AttachmentModel()->rowCount(), fromFirst ? 1 : 0);
        // The page answers again: the note shows with its own parts.
        ASSERT_TRUE(evalPage(QStringLiteral("window.setNoteContent=window.qxKeptSet;true")));
        show(second);
        EXPECT_EQ(panel->edtNoteTitle()->text(), QStringLiteral("second"));
        EXPECT_EQ(panel->edtTagEdit()->Tags(), QStringLiteral("乙"));
        EXPECT_EQ(panel->AttachmentModel()->rowCount(), 0);
    }
}

TEST_F(NestedNoteEditorTest, EncryptedNoteAsksForItsPasswordAndLocksAgainWhenLeft)
{
    const TNotePtr secret = fx->newNote(QStringLiteral("secret"), QStringLiteral("<p>hidden words</p>"));
    secret->Access().EncryptContent(QStringLiteral("u1"), QStringLiteral("right"));
    secret->SetPasswordHint(QStringLiteral("the usual"));
    const TNotePtr plain = fx->newNote(QStringLiteral("plain"), QStringLiteral("<p>p</p>"));
    fx->store->SaveChanges();

    show(secret);
    ASSERT_TRUE(panel->IsWaitingNotePassword());
    EXPECT_FALSE(panel->ContentEditorFrame()->HasNote());
    EXPECT_TRUE(panel->vglytPasswordHintLayout()->isVisible());
    EXPECT_EQ(panel->lblPasswordHint()->text(), QStringLiteral("the usual"));
    EXPECT_EQ(panel->actEncryptOrDecryptNote()->text(), QStringLiteral("解密..."));

    // With no account signed in the password cannot be checked: nothing
    // changes, and nothing is thrown into the event loop.
    SetCurrentUser(nullptr);
    panel->edtPassword()->setText(QStringLiteral("right"));
    EXPECT_NO_THROW(Q_EMIT panel->edtPassword()->returnPressed());
    SetCurrentUser(fx->user);
    EXPECT_TRUE(panel->IsWaitingNotePassword());
    EXPECT_FALSE(panel->ContentEditorFrame()->HasNote());
    panel->edtPassword()->clear();

    QTest::keyClicks(panel->edtPassword(), QStringLiteral("wrong"));
    QTest::keyClick(panel->edtPassword(), Qt::Key_Return);
    EXPECT_TRUE(panel->IsWaitingNotePassword());
    EXPECT_EQ(panel->lblPasswordMessage()->text(), QStringLiteral("密码不正确，请重新输入。"));
    EXPECT_EQ(panel->edtPassword()->text(), QString());
    EXPECT_FALSE(panel->ContentEditorFrame()->HasNote());

    QTest::keyClicks(panel->edtPassword(), QStringLiteral("right"));
    QTest::keyClick(panel->edtPassword(), Qt::Key_Return);
    EXPECT_FALSE(panel->IsWaitingNotePassword());
    ASSERT_TRUE(loaded(secret));
    EXPECT_TRUE(panel->ContentEditorFrame()->GetNoteContent().contains(QStringLiteral("hidden words")));

    // Edited and left: saved encrypted, and locked again on return.
    panel->ContentEditorFrame()->InsertHtml(QStringLiteral("<p>more</p>"));
    ASSERT_TRUE(qxtest::waitFor([&] { return panel->ContentEditorFrame()->IsChanged(); }));
    show(plain);
    const TNotePtr stored = saved(secret);
    EXPECT_TRUE(stored->GetIsEncrypted());
    EXPECT_FALSE(stored->GetContent().contains(QStringLiteral("more")));
    EXPECT_TRUE(DecryptNoteContent(stored->GetContent(), QStringLiteral("u1"), QStringLiteral("right")).contains(QStringLiteral("more")));
    show(secret);
    EXPECT_TRUE(panel->IsWaitingNotePassword());

    // Encrypting through the panel: the plain note shows its password page.
    show(plain);
    panel->GetPrompts().Encrypt = [](QWidget*, QString& password, QString& hint) {
        password = QStringLiteral("pw2");
        hint = QString();
        return true;
    };
    panel->EncryptNote();
    EXPECT_TRUE(plain->GetIsEncrypted());
    EXPECT_TRUE(panel->IsWaitingNotePassword());
    EXPECT_FALSE(panel->vglytPasswordHintLayout()->isVisible());
    EXPECT_TRUE(saved(plain)->GetIsEncrypted());
}

TEST_F(NestedNoteEditorTest, AttachmentsAddDeleteAndSaveAll)
{
    const TNotePtr note = fx->newNote(QStringLiteral("n"), QStringLiteral("<p>n</p>"));
    fx->store->SaveChanges();
    show(note);
    EXPECT_FALSE(panel->pnlNoteAttachments()->isVisible());

    qxtest::TempDir in;
    qxtest::writeFile(in.file(QStringLiteral("a.txt")), QByteArray("AAA"));
    qxtest::writeFile(in.file(QStringLiteral("b.pdf")), QByteArray("BBBB"));
    qxtest::writeFile(in.file(QStringLiteral("huge.bin")), QByteArray(1024 * 1024 + 1, 'h'));
    panel->AddFilesToAttachments({in.file(QStringLiteral("a.txt")), in.file(QStringLiteral("huge.bin")),
                                  in.file(QStringLiteral("b.pdf"))});
    EXPECT_EQ(panel->Message(), QStringLiteral("提醒：您能上传的最大附件大小为1 MB。"));
    EXPECT_TRUE(panel->pnlNoteAttachments()->isVisible());
    EXPECT_EQ(panel->lblAttachmentListInfo()->text(), QStringLiteral("共2个附件 (1KB)"));
    ASSERT_EQ(panel->AttachmentModel()->rowCount(), 2);
    EXPECT_EQ(panel->pnlNoteAttachments()->height(), 100);
    EXPECT_EQ(saved(note)->Attachments().Count(), 2);

    // Collapsed, only the header shows.
    panel->btnCollapse()->click();
    EXPECT_EQ(panel->pnlNoteAttachments()->height(), 28);
    EXPECT_FALSE(panel->AttachmentListControl()->isVisible());
    EXPECT_TRUE(panel->btnExpand()->isVisible());
    panel->btnExpand()->click();
    EXPECT_TRUE(panel->AttachmentListControl()->isVisible());

    // The menu offers what the attachments allow.
    QListView* list = panel->AttachmentListControl();
    list->selectionModel()->select(panel->AttachmentModel()->index(0), QItemSelectionModel::ClearAndSelect);
    QStringList menu;
    for (QAction* a : panel->findChild<QMenu*>(QStringLiteral("MenuPopupAttachments"))->actions())
        menu << (a->isSeparator() ? QStringLiteral("-") : a->text());
    EXPECT_EQ(menu, (QStringList{QStringLiteral("打开"), QStringLiteral("-"), QStringLiteral("保存..."),
                                 QStringLiteral("保存所有附件..."), QStringLiteral("-"), QStringLiteral("删除")}));

    // Save all into a folder.
    panel->actSaveAllAttachments()->trigger();
    EXPECT_EQ(qxtest::readFile(folder.file(QStringLiteral("a.txt"))), QByteArray("AAA"));
    EXPECT_EQ(qxtest::readFile(folder.file(QStringLiteral("b.pdf"))), QByteArray("BBBB"));

    // Delete asks first; a no keeps it.
    list->selectionModel()->select(panel->AttachmentModel()->index(1), QItemSelectionModel::ClearAndSelect);
    confirmAnswer = false;
    panel->actDeleteAttachments()->trigger();
    EXPECT_EQ(asked, QStringList{QStringLiteral("确定要删除附件“b.pdf”吗？")});
    EXPECT_EQ(panel->AttachmentModel()->rowCount(), 2);
    confirmAnswer = true;
    panel->actDeleteAttachments()->trigger();
    EXPECT_EQ(panel->AttachmentModel()->rowCount(), 1);
    EXPECT_EQ(panel->lblAttachmentListInfo()->text(), QStringLiteral("共1个附件 (1KB)"));
    EXPECT_EQ(fx->store->SaveChanges(), -1);
}

// Files reach a note by the add button, a drop on the attachment list or on
// the text, or a paste: all four follow the button's rule. A note of this
// account takes them, whatever the length of a path the system allows; a
// note in the trash, whose add button is off, takes none.
TEST_F(NestedNoteEditorTest, FilesComeInByTheAddButtonsRuleWhicheverWayTheyArrive)
{
    const TNotePtr kept = fx->newNote(QStringLiteral("kept"), QStringLiteral("<p>k</p>"));
    const TNotePtr trashed = fx->newNote(QStringLiteral("trashed"), QStringLiteral("<p>t</p>"));
    fx->store->SaveChanges();
    trashed->Access().Delete();
    fx->store->SaveChanges();
    qxtest::TempDir in;
    const QString folder = in.file(QString(150, QLatin1Char('d')));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString file = folder + QLatin1Char('/') + QString(120, QLatin1Char('f')) + QStringLiteral(".txt");
    ASSERT_GT(file.size(), 260);
    qxtest::writeFile(file, QByteArray("long"));
    TFrameEditor* frame = panel->ContentEditorFrame();
    const auto dropOnList = [this](const QString& f) {
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(f)});
        QWidget* target = panel->AttachmentListControl()->viewport();
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, {});
        QApplication::sendEvent(target, &enter);
        QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, {});
        QApplication::sendEvent(target, &drop);
    };
    const struct {
        const char* way;
        std::function<void(const QString&)> bring;
    } ways[] = {
        {"chosen", [this](const QString& f) { panel->AddFilesToAttachments({f}); }},
        {"dropped on the list", dropOnList},
        {"dropped on the text", [frame](const QString& f) { Q_EMIT frame->OnWBDropFiles({f}); }},
        {"pasted", [frame](const QString& f) { Q_EMIT frame->OnPasteFile({f}); }},
    };
    int count = 0;
    for (const auto& w : ways) {
        SCOPED_TRACE(w.way);
        show(kept);
        EXPECT_TRUE(panel->btnAddAttachment()->isEnabled());
        w.bring(file);
        ++count;
        EXPECT_TRUE(qxtest::waitFor([&] { return static_cast<int>(kept->Attachments().Count()) == count; }));
        panel->EditNote(trashed);
        ASSERT_EQ(panel->Note(), trashed);
        EXPECT_FALSE(panel->btnAddAttachment()->isEnabled());
        w.bring(file);
        QApplication::processEvents();
        QApplication::processEvents();
        EXPECT_EQ(trashed->Attachments().Count(), 0);
    }
}

TEST_F(NestedNoteEditorTest, EveryAttachmentShowsWholeWhateverThePanelsWidth)
{
    const TNotePtr note = fx->newNote(QStringLiteral("n"), QStringLiteral("<p>n</p>"));
    fx->store->SaveChanges();
    show(note);
    qxtest::TempDir in;
    QStringList files;
    for (const QString& name : {QStringLiteral("报告.txt"), QStringLiteral("空文件.txt"), QStringLiteral("大文件.bin"),
                                QStringLiteral("readme.md"), QStringLiteral("第五个.pdf")}) {
        qxtest::writeFile(in.file(name), QByteArray("x"));
        files << in.file(name);
    }
    panel->AddFilesToAttachments(files);
    ASSERT_EQ(panel->AttachmentModel()->rowCount(), 5);

    // Wide enough for all five in one row, then for four, then for two.
    QListView* list = panel->AttachmentListControl();
    for (const int width : {1100, 700, 420}) {
        panel->resize(width, 640);
        QApplication::processEvents();
        ASSERT_TRUE(qxtest::waitFor([&] { return list->width() <= width; })) << width;
        QApplication::processEvents();
        const QRect room = list->viewport()->rect();
        for (int row = 0; row < 5; ++row) {
            const QRect item = list->visualRect(panel->AttachmentModel()->index(row));
            EXPECT_TRUE(room.contains(item)) << "width " << width << ", item " << row << " at " << item.y()
                                             << "+" << item.height() << " in " << room.height();
        }
    }
}

TEST_F(NestedNoteEditorTest, FindCommandOfTheEditorSearchesTheShownNote)
{
    const TNotePtr note = fx->newNote(QStringLiteral("find"), QStringLiteral("<p>kiwi and kiwi, not KIWI here</p>"));
    fx->store->SaveChanges();
    show(note);
    TFrameEditor* frame = panel->ContentEditorFrame();
    Q_EMIT frame->OnExecuteFind(frame);
    TfrmFind* find = GetFindForm();
    ASSERT_TRUE(find->isVisible());
    EXPECT_EQ(find->Finder().Document(), frame->Page());
    find->KeywordBox()->setEditText(QStringLiteral("kiwi"));
    ASSERT_TRUE(qxtest::waitFor([&] { return !find->Finder().IsBusy(); }));
    EXPECT_EQ(find->Finder().GetSearchResultCount(), 3);
    EXPECT_EQ(find->Indicator()->text(), QStringLiteral("1 / 3"));
    find->close();
    EXPECT_EQ(find->Finder().GetSearchResultCount(), 0);
}

// Ctrl+F is pressed while typing in the note: what is typed next is the word
// to find, not more text of the note. Asked again, the last word is selected
// so that typing replaces it.
TEST_F(NestedNoteEditorTest, FindWindowTakesTheKeysTypedRightAfterItOpens)
{
    const TNotePtr note = fx->newNote(QStringLiteral("find"), QStringLiteral("<p>kiwi and kiwi, plum</p>"));
    fx->store->SaveChanges();
    panel->show();
    show(note);
    TFrameEditor* frame = panel->ContentEditorFrame();
    TfrmFind* find = GetFindForm();
    for (const QString& word : {QStringLiteral("kiwi"), QStringLiteral("plum")}) {
        panel->window()->activateWindow();
        frame->SetFocus();
        ASSERT_TRUE(qxtest::waitFor([&] { return QApplication::activeWindow() == panel->window(); }));
        Q_EMIT frame->OnExecuteFind(frame);
        ASSERT_TRUE(qxtest::waitFor([&] { return QApplication::activeWindow() == find; })) << word.toStdString();
        // An editable box takes the keys itself and hands them to its line.
        ASSERT_EQ(QApplication::focusWidget(), find->KeywordBox()) << word.toStdString();
        QTest::keyClicks(QApplication::focusWidget(), word);
        EXPECT_EQ(find->KeywordBox()->currentText(), word);
        ASSERT_TRUE(qxtest::waitFor([&] { return !find->Finder().IsBusy(); }));
        EXPECT_EQ(find->Finder().GetSearchResultCount(), word == QStringLiteral("kiwi") ? 2 : 1);
    }
    find->close();
    EXPECT_FALSE(frame->IsChanged());
}

TEST_F(NestedNoteEditorTest, UntitledNoteLeftRightAfterTypingIsNamedFromWhatWasTyped)
{
    // Typing into a fresh note and leaving it at once (as Ctrl+N does) must
    // name it from the typed words, not from the summary of its last save.
    const TNotePtr fresh = fx->newNote(QStringLiteral("无标题"), QString());
    const TNotePtr other = fx->newNote(QStringLiteral("other"), QStringLiteral("<p>o</p>"));
    fx->store->SaveChanges();
    show(fresh);
    panel->ContentEditorFrame()->InsertHtml(QStringLiteral("<p>apple pie recipe</p>"));
    ASSERT_TRUE(qxtest::waitFor([&] { return panel->ContentEditorFrame()->IsChanged(); }));
    show(other);
    EXPECT_EQ(fresh->GetName(), QStringLiteral("apple pie recipe"));
    EXPECT_EQ(saved(fresh)->GetName(), QStringLiteral("apple pie recipe"));
    EXPECT_TRUE(saved(fresh)->GetContent().contains(QStringLiteral("apple pie recipe")));
}

// An untitled note of several lines is named after its first line only, when
// it is left and when text is pasted into it: its summary holds the lines run
// together, so a title taken from there would carry words of the next lines.
TEST_F(NestedNoteEditorTest, UntitledNoteOfSeveralLinesIsNamedAfterItsFirstLine)
{
    const TNotePtr other = fx->newNote(QStringLiteral("other"), QStringLiteral("<p>o</p>"));
    const struct {
        const char* how;
        const char* body;
        bool paste;
    } cases[] = {
        {"typed as blocks", "<div>first line</div><div>second line</div>", false},
        {"a line, then a block", "first line<div>second line</div>", false},
        {"lines ended by breaks", "first line<br>second line", false},
        {"pasted as text", "first line\nsecond line", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        const TNotePtr fresh = fx->newNote(QStringLiteral("无标题"), QString());
        fx->store->SaveChanges();
        show(fresh);
        if (c.paste) {
            QGuiApplication::clipboard()->setText(QString::fromUtf8(c.body));
            panel->ContentEditorFrame()->Paste();
            EXPECT_EQ(fresh->GetName(), QStringLiteral("first line"));
            EXPECT_EQ(panel->edtNoteTitle()->text(), QStringLiteral("first line"));
        } else {
            panel->ContentEditorFrame()->InsertHtml(QString::fromUtf8(c.body));
        }
        ASSERT_TRUE(qxtest::waitFor([&] { return panel->ContentEditorFrame()->IsChanged() || c.paste; }));
        show(other);
        EXPECT_EQ(fresh->GetName(), QStringLiteral("first line"));
        EXPECT_EQ(saved(fresh)->GetName(), QStringLiteral("first line"));
        EXPECT_TRUE(saved(fresh)->GetContent().contains(QStringLiteral("second")));
    }
}

// A tag taken out of the shown note elsewhere (the tag pane's delete) leaves
// the tag box, and the next tag typed there does not bring it back.
TEST_F(NestedNoteEditorTest, CategoryBoxFollowsTheNoteMovedElsewhere)
{
    const TCategoryPtr work = fx->newCategory(QStringLiteral("工作"), fx->store->PrivateCategories());
    const TNotePtr note = fx->newNote(QStringLiteral("moving"), QStringLiteral("<p>x</p>"));
    fx->store->SaveChanges();
    show(note);
    QComboBox* box = panel->cmbNoteCategory();
    const QString home = fx->store->GetDefaultPrivateCategory()->GetName();
    ASSERT_EQ(box->currentText(), home);

    // Moved (as a drop on the tree does), put into the trash, restored.
    const struct {
        const char* step;
        std::function<void()> change;
        QString shown;
        bool editable;
    } steps[] = {
        {"moved", [&] { note->Access().MoveTo(work); note->Modified(); }, QStringLiteral("工作"), true},
        {"trashed", [&] { note->Access().Delete(); }, QString(), false},
        {"restored", [&] { fx->store->RestoreNote(note); }, QStringLiteral("工作"), true},
        {"moved back", [&] { note->Access().MoveTo(fx->store->GetDefaultPrivateCategory()); note->Modified(); }, home, true},
    };
    for (const auto& s : steps) {
        s.change();
        fx->store->SaveChanges();
        EXPECT_TRUE(qxtest::waitFor([&] {
            return (s.shown.isNull() ? box->currentText() != QStringLiteral("工作") : box->currentText() == s.shown) &&
                   box->isEnabled() == s.editable;
        })) << s.step << ": " << box->currentText().toStdString();
        EXPECT_EQ(panel->edtNoteTitle()->isReadOnly(), !s.editable) << s.step;
    }
}

TEST_F(NestedNoteEditorTest, InfoButtonShowsThePopUpAndASecondClickPutsItAway)
{
    const TNotePtr note = fx->newNote(QStringLiteral("info"), QStringLiteral("<p>x</p>"));
    fx->store->SaveChanges();
    show(note);
    QToolButton* info = panel->btnSwitchAdditionalInfo();
    info->click();
    QPointer<TfrmNoteInfo> shown = TfrmNoteInfo::Current();
    ASSERT_TRUE(shown);
    EXPECT_TRUE(shown->isVisible());
    EXPECT_EQ(shown->Note(), note);
    // Resting on the button, the user reads it: the hide check keeps it.
    QCursor::setPos(info->mapToGlobal(info->rect().center()));
    shown->HideCheck();
    EXPECT_TRUE(shown && shown->isVisible());
    info->click();
    EXPECT_TRUE(qxtest::waitFor([&] { return shown.isNull() || !shown->isVisible(); }));
}

TEST_F(NestedNoteEditorTest, TagBoxFollowsTagsChangedElsewhere)
{
    const TNotePtr note = fx->newNote(QStringLiteral("tagged"), QStringLiteral("<p>x</p>"));
    note->SetTags(QStringLiteral("alpha, my tag, 第七个标签"));
    const TNotePtr other = fx->newNote(QStringLiteral("other"), QStringLiteral("<p>y</p>"));
    fx->store->SaveChanges();
    show(note);
    EXPECT_EQ(panel->edtTagEdit()->Tags(), QStringLiteral("alpha,my tag,第七个标签"));

    note->SetTags(QStringLiteral("alpha, 第七个标签"));
    fx->store->SaveChanges();
    EXPECT_EQ(panel->edtTagEdit()->Tags(), QStringLiteral("alpha,第七个标签"));

    panel->edtTagEdit()->TextContent()->setFocus();
    QTest::keyClicks(panel->edtTagEdit()->TextContent(), QStringLiteral("beta"));
    QTest::keyClick(panel->edtTagEdit()->TextContent(), Qt::Key_Return);
    EXPECT_EQ(note->GetTags(), QStringLiteral("alpha, 第七个标签, beta"));
    EXPECT_EQ(saved(note)->GetTags(), QStringLiteral("alpha, 第七个标签, beta"));

    // Once another note is shown, the first one's changes leave the box alone.
    show(other);
    note->SetTags(QStringLiteral("gamma"));
    EXPECT_EQ(panel->edtTagEdit()->Tags(), QString());
}

// A note renamed elsewhere (on another computer, arriving with a sync) while
// it is shown: the title box follows, or merely entering and leaving it would
// write the old name back over the new one and send it to the service.
TEST_F(NestedNoteEditorTest, TitleBoxFollowsANameChangedElsewhere)
{
    const TNotePtr note = fx->newNote(QStringLiteral("first name"), QStringLiteral("<p>x</p>"));
    fx->store->SaveChanges();
    show(note);
    QLineEdit* title = panel->edtNoteTitle();
    ASSERT_EQ(title->text(), QStringLiteral("first name"));
    const auto renameElsewhere = [&](const QString& name) {
        fx->store->MergeChanges(qxtest::ChangeNoteElsewhere(*fx->store, note->GetID(), [&](const TNotePtr& there) {
            there->SetName(name);
            there->SetSyncOperation(soNone);
        }));
    };

    renameElsewhere(QStringLiteral("另一台电脑改的名字"));
    EXPECT_EQ(title->text(), QStringLiteral("另一台电脑改的名字"));
    title->setFocus();
    QTest::keyClick(title, Qt::Key_Return);
    EXPECT_EQ(note->GetName(), QStringLiteral("另一台电脑改的名字"));
    EXPECT_EQ(saved(note)->GetName(), QStringLiteral("另一台电脑改的名字"));
    EXPECT_EQ(saved(note)->GetSyncOperation(), soNone);

    // A title the user is typing is theirs: it stays under the cursor and wins.
    title->setFocus();
    title->end(false);
    QTest::keyClicks(title, QStringLiteral(" mine"));
    renameElsewhere(QStringLiteral("theirs"));
    EXPECT_EQ(title->text(), QStringLiteral("另一台电脑改的名字 mine"));
    QTest::keyClick(title, Qt::Key_Return);
    EXPECT_EQ(saved(note)->GetName(), QStringLiteral("另一台电脑改的名字 mine"));
}

// The box takes 100 characters, but a name can be longer: the copy a sync
// makes of a note changed on two computers adds "（内容副本）" to the name,
// and the service's names are not cut. Typing in the body, or entering and
// leaving the box, must not cut the name to what the box shows.
TEST_F(NestedNoteEditorTest, ANameLongerThanTheTitleBoxIsKept)
{
    const QString name = QString(100, QLatin1Char('n')) + QStringLiteral("（内容副本）");
    const TNotePtr note = fx->newNote(name, QStringLiteral("<p>x</p>"));
    const TNotePtr other = fx->newNote(QStringLiteral("other"), QStringLiteral("<p>o</p>"));
    fx->store->SaveChanges();
    show(note);
    panel->ContentEditorFrame()->InsertHtml(QStringLiteral("<p>typed body</p>"));
    ASSERT_TRUE(qxtest::waitFor([&] { return panel->ContentEditorFrame()->IsChanged(); }));
    show(other);
    EXPECT_TRUE(saved(note)->GetContent().contains(QStringLiteral("typed body")));
    EXPECT_EQ(saved(note)->GetName(), name);

    show(note);
    QLineEdit* title = panel->edtNoteTitle();
    title->setFocus();
    QTest::keyClick(title, Qt::Key_Return);
    EXPECT_EQ(note->GetName(), name);
    EXPECT_EQ(saved(note)->GetName(), name);

    // A title the user shortens in the box is the new name.
    title->end(false);
    QTest::keyClick(title, Qt::Key_Backspace);
    EXPECT_EQ(saved(note)->GetName(), QString(99, QLatin1Char('n')));
}

// Entering the category box drops its list down; the focus coming back from
// that list is no new entry, or the list could never be put away: Esc, a
// choice or a click elsewhere would each open it again at once.
TEST_F(NestedNoteEditorTest, TheCategoryListOnceClosedStaysClosed)
{
    const TNotePtr note = fx->newNote(QStringLiteral("listed"), QStringLiteral("<p>x</p>"));
    fx->store->SaveChanges();
    show(note);
    QApplication::setActiveWindow(panel.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(panel.get(), 60000));
    QComboBox* box = panel->cmbNoteCategory();
    const auto listShown = [box] { return box->view()->window()->isVisible(); };
    const struct {
        const char* how;
        std::function<void()> close;
    } ways[] = {
        {"Esc", [box] { QTest::keyClick(box->view(), Qt::Key_Escape); }},
        {"a choice", [box] { QTest::keyClick(box->view(), Qt::Key_Return); }},
        {"put away by the program", [box] { box->hidePopup(); }},
    };
    for (const auto& w : ways) {
        panel->edtNoteTitle()->setFocus(Qt::TabFocusReason);
        box->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(qxtest::waitFor(listShown)) << w.how;
        w.close();
        // The list's own closing and anything it queues have run.
        ASSERT_TRUE(qxtest::waitFor([&] { return !listShown(); })) << w.how;
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        EXPECT_FALSE(listShown()) << w.how;
        EXPECT_TRUE(box->hasFocus()) << w.how;
    }
}

// Quitting frees the panel while the focus is in one of its boxes: the focus
// leaving as its children go must not reach the half-freed panel.
TEST_F(NestedNoteEditorTest, FreedWhileTheFocusIsInsideItRunsNoneOfItsHandlers)
{
    const TNotePtr note = fx->newNote(QStringLiteral("kept"), QStringLiteral("<p>x</p>"));
    fx->store->SaveChanges();
    show(note);
    // As in the main window: the panel is one of the window's children.
    QWidget window;
    window.resize(panel->size());
    panel->setParent(&window);
    window.show();
    panel->show();
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window, 60000));
    panel->edtNoteTitle()->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(qxtest::waitFor([&] { return panel->edtNoteTitle()->hasFocus(); }));
    QTest::keyClicks(panel->edtNoteTitle(), QStringLiteral(" typed"));
    int saves = 0;
    const auto handler = fx->store->OnEndUpdate().Add([&saves](void*) { ++saves; });
    panel.reset();
    fx->store->OnEndUpdate().Remove(handler);
    EXPECT_EQ(saves, 0);
    EXPECT_EQ(QApplication::focusWidget(), nullptr);
}

// Tab after the title goes on into the text (or the password box of a locked
// note), never to the buttons beside the title: Space there would open the
// encryption dialog and the text typed next would go into its boxes.
TEST_F(NestedNoteEditorTest, TabFromTheTitleGoesToTheText)
{
    const TNotePtr note = fx->newNote(QStringLiteral("tabbed"), QStringLiteral("<p>body</p>"));
    const TNotePtr secret = fx->newNote(QStringLiteral("secret"), QStringLiteral("<p>s</p>"));
    secret->Access().EncryptContent(QStringLiteral("u1"), QStringLiteral("pw"));
    fx->store->SaveChanges();
    QApplication::setActiveWindow(panel.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(panel.get(), 60000));
    struct Case {
        TNotePtr note;
        std::function<bool()> focused;
    };
    TFrameEditor* frame = panel->ContentEditorFrame();
    const std::vector<Case> cases = {
        {note, [&] { return frame->GetEditorFocused(); }},
        {secret, [&] { return panel->edtPassword()->hasFocus(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.note->GetName().toStdString());
        show(c.note);
        panel->edtNoteTitle()->setFocus(Qt::MouseFocusReason);
        ASSERT_TRUE(qxtest::waitFor([&] { return panel->edtNoteTitle()->hasFocus(); }));
        QTest::keyClick(panel->edtNoteTitle(), Qt::Key_Tab);
        EXPECT_TRUE(qxtest::waitFor(c.focused)) << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "");
    }
}

namespace {

// An agent whose events the test raises itself.
class IdleAgent : public TSyncAgentBase {
public:
    void DoSync() override {}
    void Uploaded(const TAttachmentUploadInfo& info) { OnAttachmentUploaded().Invoke(info); }
};

} // namespace

// A picture that reached the server takes its server address in the open
// note even when the note names it with other capital letters.
TEST_F(NestedNoteEditorTest, AnUploadedPictureTakesItsAddressWhateverTheCaseOfItsName)
{
    IdleAgent agent;
    panel->InitializeData(fx->store.get(), &agent);
    const TNotePtr note = fx->newNote(QStringLiteral("pictures"),
                                      QStringLiteral("<p><img src=\"quexa://attachment/Photo.PNG\"><img src=\"quexa://attachment/other.png\"></p>"));
    fx->store->SaveChanges();
    show(note);
    agent.Uploaded({1, note->GetID(), QStringLiteral("photo.png"), QStringLiteral("https://files.example/p/1")});
    TFrameEditor* frame = panel->ContentEditorFrame();
    const QString html = frame->CallPage(QStringLiteral("getNoteContent")).toString();
    EXPECT_TRUE(html.contains(QStringLiteral("src=\"https://files.example/p/1\""))) << html.toStdString();
    EXPECT_TRUE(html.contains(QStringLiteral("src=\"quexa://attachment/other.png\""))) << html.toStdString();
    EXPECT_TRUE(saved(note)->GetContent().contains(QStringLiteral("https://files.example/p/1")));
    panel->InitializeData(fx->store.get(), nullptr);
}
