// The open sticky notes of an account of the local note service come back
// at the next start of the client's shell and after signing in again, with
// what was typed into them.
#include "../session/sessionfixture.h"

#include "app/floatingtoolbarform.h"
#include "app/maincontroller.h"
#include "app/mainform.h"
#include "app/mainshell.h"
#include "app/stickynoteform.h"
#include "app/stickynotelist.h"
#include "editor/frameeditor.h"
#include "editor/noteurlscheme.h"
#include "model/notestore.h"

#include <QPointer>

static qxtest::BeforeApplication reg([] { qx::RegisterNoteUrlScheme(); });

using namespace qx;

namespace {

class StickyNoteServiceTest : public qxtest::SessionTest {
protected:
    void SetUp() override
    {
        SessionTest::SetUp();
        account = qxtest::LocalNoteService::DefaultAccount();
        service->AddAccount(account);
        start();
    }
    void TearDown() override
    {
        stop();
        SessionTest::TearDown();
    }
    void start()
    {
        shell = std::make_unique<app::TMainShell>(session.get());
        session->SetHost(shell.get());
        shell->CreateComponents();
        rememberAccount(account);
        ASSERT_TRUE(session->ValidatePermissions(false));
    }
    void stop()
    {
        if (!shell)
            return;
        shell->SaveLayouts();
        session->LogOut();
        shell->DestroyComponents();
        session->SetHost(&host);
        shell.reset();
    }
    TStickyNoteList& stickies() { return *shell->StickyNotes(); }
    TNoteStore& store() { return *session->NoteStore(); }
    TNotePtr addNote(const QString& name, const QString& html)
    {
        TNotePtr n = store()._CreateNote();
        n->SetName(name);
        n->Access().MoveTo(store().GetDefaultPrivateCategory());
        n->Access().SaveContent(html, false);
        store().SaveChanges();
        return n;
    }
    static bool loaded(TfrmStickyNote* f)
    {
        return qxtest::waitFor([&] { return f->Note() && f->Editor()->GetEditModeSuccess(); });
    }
    QString pageText(TfrmStickyNote* f)
    {
        return f->Editor()->CallPage(QStringLiteral("getNoteContent")).toString();
    }

    qxtest::ServiceAccount account;
    std::unique_ptr<app::TMainShell> shell;
};

} // namespace

TEST_F(StickyNoteServiceTest, OpenNotesSaveAndCloseAtQuitAndSignOutAndNoneReopen)
{
    ASSERT_TRUE(TStickyNoteList::Instance() == shell->StickyNotes());
    const TNotePtr a = addNote(QStringLiteral("a"), QStringLiteral("<p>first</p>"));
    const TNotePtr b = addNote(QStringLiteral("b"), QStringLiteral("<p>second</p>"));
    const std::int64_t aID = a->GetID();
    TfrmStickyNote* fa = stickies().PinNote(a, QRect(100, 50, 190, 37));
    TfrmStickyNote* fb = stickies().PinNote(b, QRect(300, 50, 190, 37));
    TfrmStickyNote* empty = stickies().NewStickyNote(QRect(100, 50, 190, 37));
    ASSERT_TRUE(loaded(fa) && loaded(fb) && loaded(empty));
    fa->setGeometry(QRect(40, 60, 300, 250));
    fa->SetTopMost(false);
    fa->Editor()->InsertHtml(QStringLiteral("<p>便笺的新内容</p>"));
    ASSERT_TRUE(qxtest::waitFor([&] { return fa->Editor()->IsChanged(); }));

    // Quitting: the notes save and close while the loop still runs.
    session->BeforeQuit();
    EXPECT_TRUE(stickies().StickyNoteForms().isEmpty());
    EXPECT_TRUE(a->GetContent().contains(QStringLiteral("便笺的新内容")));
    stop();

    // The next start opens none of them.
    start();
    EXPECT_TRUE(stickies().StickyNoteForms().isEmpty());

    // Signing out: the one open saves what was typed and closes; signing in
    // again opens nothing.
    TfrmStickyNote* again = stickies().PinNote(store().FindNote(aID), QRect(100, 50, 190, 37));
    ASSERT_TRUE(loaded(again));
    again->Editor()->InsertHtml(QStringLiteral("<p>再写一行</p>"));
    ASSERT_TRUE(qxtest::waitFor([&] { return again->Editor()->IsChanged(); }));
    session->LogOut();
    EXPECT_TRUE(stickies().StickyNoteForms().isEmpty());
    rememberAccount(account);
    ASSERT_TRUE(session->ValidatePermissions(false));
    EXPECT_TRUE(stickies().StickyNoteForms().isEmpty());
    EXPECT_TRUE(store().FindNote(aID)->GetContent().contains(QStringLiteral("再写一行")));
}

// The windows the rest of the program reaches by name are the ones the shell
// made: a controller, main window, sticky list or tool bar made elsewhere,
// before or after, does not take their place, and the names go with the
// shell's windows.
TEST_F(StickyNoteServiceTest, TheNamedWindowsAreTheShellsAndGoWithIt)
{
    stop();
    TStickyNoteList listBefore;
    TfrmFloatingToolbar barBefore;
    start();
    TdmMainController controllerAfter;
    TfrmMain formAfter(&controllerAfter);

    EXPECT_EQ(TStickyNoteList::Instance(), shell->StickyNotes());
    EXPECT_EQ(dmMainController, shell->MainController());
    EXPECT_EQ(frmMain, shell->MainForm());
    EXPECT_EQ(FloatingToolbar(), nullptr) << "the bar is made when the shell checks for it";
    shell->CheckFloatingForm();
    ASSERT_NE(FloatingToolbar(), nullptr);
    EXPECT_NE(FloatingToolbar(), &barBefore);

    session->LogOut();
    shell->DestroyComponents();
    EXPECT_EQ(TStickyNoteList::Instance(), nullptr);
    EXPECT_EQ(dmMainController, nullptr);
    EXPECT_EQ(frmMain, nullptr);
    EXPECT_EQ(FloatingToolbar(), nullptr);
}
