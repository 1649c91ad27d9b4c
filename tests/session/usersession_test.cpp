#include "sessionfixture.h"

#include "core/sqlite3wrap.h"
#include "sync/agent.h"

#include <sqlite3.h>

using namespace qx;

namespace qxtest {

namespace {

ServiceAccount secondAccount()
{
    ServiceAccount a = LocalNoteService::DefaultAccount();
    a.Token = QStringLiteral("second-token");
    a.UserID = QStringLiteral("u2");
    a.NickName = QStringLiteral("第二个");
    return a;
}

TLoginResult loginResultFor(const ServiceAccount& a, bool remember)
{
    TLoginResult r;
    r.IsSuccessful = true;
    r.AccountInfo.UserID = a.UserID;
    r.AccountInfo.NickName = a.NickName;
    r.AccountInfo.UserName = a.UserID + QStringLiteral("@example");
    r.AuthorizationToken = a.Token;
    r.RememberLogin = remember;
    return r;
}

// A note of the account in its default category.
TNotePtr newNote(TNoteStore& store, const QString& name)
{
    const TNotePtr note = store._CreateNote();
    note->SetName(name);
    note->Access().MoveTo(store.GetDefaultPrivateCategory());
    return note;
}

// An attachment of the note, made from a local file when one is named.
TAttachmentPtr newAttachment(TNoteStore& store, const TNotePtr& note, const QString& name,
                             const QString& source = QString())
{
    const TAttachmentPtr a = store._CreateAttachment();
    a->SetName(name);
    note->Access().AddAttachment(a);
    if (!source.isEmpty())
        a->SetLocalSource(source);
    return a;
}

} // namespace

TEST_F(SessionTest, RememberedAccountSignsInWithoutWindowAndOpensEverything)
{
    rememberAccount(LocalNoteService::DefaultAccount());
    ASSERT_TRUE(session->ValidatePermissions(false));
    EXPECT_EQ(host.loginForms, 0);
    ASSERT_NE(session->NoteStore(), nullptr);
    ASSERT_NE(session->SyncAgent(), nullptr);
    EXPECT_FALSE(session->IsLocked());
    EXPECT_EQ(CurrentUser(), session->CurrentUser());
    EXPECT_EQ(CurrentAuthToken(), LocalNoteService::DefaultAccount().Token);
    ASSERT_EQ(host.agents.size(), 1u);
    EXPECT_EQ(host.agents[0], session->SyncAgent());
    EXPECT_EQ(host.dataLoads, 1);
    EXPECT_EQ(GetNoteSearchEngine()->NoteStore(), session->NoteStore());
    EXPECT_TRUE(waitFor([] { return finderRunning(); })) << "the finder starts with the account";
    EXPECT_TRUE(waitFor([&] { return GetNoteSearchEngine()->FinderSearchFile() == session->CurrentUser()->GetSearchFile(); }))
        << "and gets the account's index";

    // A second call keeps what is open.
    TNoteStore* store = session->NoteStore();
    EXPECT_TRUE(session->ValidatePermissions(true));
    EXPECT_EQ(session->NoteStore(), store);
    EXPECT_EQ(host.dataLoads, 1);

    // A sync through the session reaches the service.
    bool beforeSync = false;
    session->OnBeforeSync().Add([&](void*) { beforeSync = true; });
    session->Sync();
    EXPECT_TRUE(beforeSync);
    ASSERT_TRUE(waitFor([&] { return session->SyncAgent()->IsIdle(); }));
    EXPECT_TRUE(session->SyncAgent()->SyncStatistics().IsSuccessful);
}

// An automatic sync saves every open editor first, as a sync the user starts
// does: typing that only the page holds must be a local change when the
// sync meets the other devices' edits.
TEST_F(SessionTest, AnAutomaticSyncSavesTheEditorsFirst)
{
    rememberAccount(LocalNoteService::DefaultAccount());
    ASSERT_TRUE(session->ValidatePermissions(false));
    UserSettings().AutoSync = true;
    TNoteStore& store = *session->NoteStore();
    int saves = 0;
    bool sawPendingSync = false;
    session->OnBeforeSync().Add([&](void*) {
        ++saves;
        // The editor's save is what makes the sync needed.
        newNote(store, QStringLiteral("typed"));
        store.SaveChanges();
        sawPendingSync = session->SyncAgent()->IsIdle();
    });
    session->CheckAutoSync();
    EXPECT_EQ(saves, 1);
    EXPECT_TRUE(sawPendingSync) << "the editors were saved after the sync had started";
    ASSERT_TRUE(waitFor([&] { return session->SyncAgent()->IsIdle(); }));
    EXPECT_TRUE(session->SyncAgent()->SyncStatistics().IsSuccessful);
    ASSERT_EQ(service->Notes(LocalNoteService::DefaultAccount().Token).size(), 1);
    EXPECT_EQ(service->Notes(LocalNoteService::DefaultAccount().Token).front().value("title").toString(),
              QStringLiteral("typed"));
}

TEST_F(SessionTest, WithoutRememberedAccountOnlyTheWindowSignsIn)
{
    EXPECT_FALSE(session->ValidatePermissions(false));
    EXPECT_EQ(host.loginForms, 0) << "nothing is shown without UI";

    EXPECT_FALSE(session->ValidatePermissions(true)) << "a closed window leaves the session without user";
    EXPECT_EQ(host.loginForms, 1);
    EXPECT_EQ(session->CurrentUser(), nullptr);

    host.login = [] { return loginResultFor(LocalNoteService::DefaultAccount(), false); };
    ASSERT_TRUE(session->ValidatePermissions(true));
    EXPECT_NE(session->NoteStore(), nullptr);
    TUserPtr remembered;
    EXPECT_FALSE(userStore->TryGetLastLoginUser(remembered)) << "not remembered without 保持登录";
}

TEST_F(SessionTest, LocalPasswordLocksOnlyAutomaticSignIns)
{
    rememberAccount(LocalNoteService::DefaultAccount());
    ASSERT_TRUE(session->ValidatePermissions(false));
    session->NoteStore()->ChangeLocalPassword(QString(), QStringLiteral("pw"));

    // The next start: the stores open locked, without any window.
    newSession();
    ASSERT_TRUE(session->ValidatePermissions(false));
    EXPECT_TRUE(session->IsLocked());
    EXPECT_EQ(host.unlockForms, 0);

    struct Case {
        const char* name;
        std::function<TUnlockExit(TNoteStore&)> unlock;
        bool result;
        bool locked;
        int changeUser;
    };
    const Case cases[] = {
        {"cancelled", [](TNoteStore&) { return TUnlockExit::exitCancel; }, false, true, 0},
        {"window failed", [](TNoteStore&) -> TUnlockExit { throw Exception(QStringLiteral("broken")); }, false, true, 0},
        {"change user", [](TNoteStore&) { return TUnlockExit::exitChangeUser; }, false, false, 1},
        {"right password",
         [](TNoteStore& s) { return s.ValidateLocalPassword(QStringLiteral("pw")) ? TUnlockExit::exitOk : TUnlockExit::exitCancel; },
         true, false, 1},
    };
    for (const Case& c : cases) {
        session->Lock();
        host.unlock = c.unlock;
        EXPECT_EQ(session->ValidatePermissions(true), c.result) << c.name;
        EXPECT_EQ(session->IsLocked(), c.locked) << c.name;
        EXPECT_EQ(host.changeUser, c.changeUser) << c.name;
    }

    // Signing in through the window never locks, password or not.
    session->LogOut();
    host.unlockForms = 0;
    host.login = [] { return loginResultFor(LocalNoteService::DefaultAccount(), true); };
    ASSERT_TRUE(session->ValidatePermissions(true));
    EXPECT_FALSE(session->IsLocked());
    EXPECT_EQ(host.unlockForms, 0);
}

TEST_F(SessionTest, LogOutFreesEverythingOfTheAccountAndAnotherSignsIn)
{
    service->AddAccount(secondAccount());
    const TUserPtr first = rememberAccount(LocalNoteService::DefaultAccount());
    ASSERT_TRUE(session->ValidatePermissions(false));
    const QString firstFolder = first->GetDataPath();
    ASSERT_FALSE(openFilesBelow(firstFolder).isEmpty()) << "the store is open";
    ASSERT_TRUE(waitFor([] { return finderRunning(); }));

    // A sync runs while the user logs out.
    for (int i = 0; i < 20; ++i) {
        QJsonObject n;
        n[QStringLiteral("title")] = QStringLiteral("n%1").arg(i);
        n[QStringLiteral("content")] = QStringLiteral("<p>%1</p>").arg(i);
        n[QStringLiteral("categoryId")] = service->DefaultCategoryId(LocalNoteService::DefaultAccount().Token, QStringLiteral("private"));
        service->AddNote(LocalNoteService::DefaultAccount().Token, n);
    }
    service->AddFault({QString(), QStringLiteral("/v1.2/note"), 0, 1000, 20, false, {}});
    session->Sync();
    ASSERT_TRUE(session->SyncAgent()->IsRunning());

    int logOuts = 0;
    session->OnLogOut().Add([&](void*) { ++logOuts; });
    session->LogOut();
    EXPECT_EQ(logOuts, 1);
    EXPECT_EQ(session->NoteStore(), nullptr);
    EXPECT_EQ(session->SyncAgent(), nullptr);
    EXPECT_EQ(session->CurrentUser(), nullptr);
    EXPECT_EQ(CurrentUser(), nullptr);
    EXPECT_TRUE(CurrentAuthToken().isEmpty());
    EXPECT_EQ(host.agents.back(), nullptr) << "the main controller lets the agent go";
    EXPECT_TRUE(openFilesBelow(firstFolder).isEmpty()) << openFilesBelow(firstFolder).join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(waitFor([] { return !finderRunning(); })) << "the finder of the first account ends";
    TUserPtr remembered;
    EXPECT_FALSE(userStore->TryGetLastLoginUser(remembered));
    service->ClearFaults();

    // A second log-out finds nothing to do; a sync while signed out does nothing.
    service->ClearRequests();
    session->LogOut();
    EXPECT_EQ(logOuts, 2);
    session->Sync();
    session->CheckAutoSync();
    EXPECT_TRUE(service->Requests().isEmpty());

    // The same process signs in as another account.
    host.login = [] { return loginResultFor(secondAccount(), true); };
    ASSERT_TRUE(session->ValidatePermissions(true));
    EXPECT_EQ(session->CurrentUser()->GetUserID(), QStringLiteral("u2"));
    EXPECT_TRUE(openFilesBelow(firstFolder).isEmpty());
    EXPECT_FALSE(openFilesBelow(session->CurrentUser()->GetDataPath()).isEmpty());
    EXPECT_EQ(CurrentAuthToken(), QStringLiteral("second-token"));
    EXPECT_TRUE(waitFor([] { return finderRunning(); }));
    session->Sync();
    ASSERT_TRUE(waitFor([&] { return session->SyncAgent()->IsIdle(); }));
    EXPECT_TRUE(session->SyncAgent()->SyncStatistics().IsSuccessful);
    for (const LoggedRequest& r : service->Requests())
        EXPECT_EQ(r.Header("Authorization"), QByteArray("second-token")) << r.Path.toStdString();
}

TEST_F(SessionTest, ForgetLastLoginClearsTheRememberedAccount)
{
    rememberAccount(LocalNoteService::DefaultAccount());
    session->ForgetLastLogin();
    TUserPtr remembered;
    EXPECT_FALSE(userStore->TryGetLastLoginUser(remembered));
    newSession();
    EXPECT_FALSE(session->ValidatePermissions(false));
}

TEST_F(SessionTest, FirstRunHintsReachTheNewAccountsSettings)
{
    rememberAccount(LocalNoteService::DefaultAccount());
    session->AddFirstRunUser(LocalNoteService::DefaultAccount().UserID);
    ASSERT_TRUE(session->ValidatePermissions(false));
    UserSettings().FirstNewNoteHint = 0;
    UserSettings().FirstNewNoteButtonHint = 0;
    UserSettings().Load();
    EXPECT_EQ(UserSettings().FirstNewNoteHint, 1);
    EXPECT_EQ(UserSettings().FirstNewNoteButtonHint, 1);

    // Only once: a later sign-in of the same account keeps what the user did.
    UserSettings().FirstNewNoteHint = 0;
    UserSettings().Save();
    session->LogOut();
    rememberAccount(LocalNoteService::DefaultAccount());
    ASSERT_TRUE(session->ValidatePermissions(false));
    EXPECT_EQ(UserSettings().FirstNewNoteHint, 0);
}

TEST_F(SessionTest, AttachmentsOpenSaveAndComeBackEdited)
{
    rememberAccount(LocalNoteService::DefaultAccount());
    ASSERT_TRUE(session->ValidatePermissions(false));
    TNoteStore& store = *session->NoteStore();
    const TNotePtr note = newNote(store, QStringLiteral("with files"));
    writeFile(dir.file(QStringLiteral("source.txt")), "the attachment");
    const TAttachmentPtr ready =
        newAttachment(store, note, QStringLiteral("../报告.txt"), dir.file(QStringLiteral("source.txt")));
    const TAttachmentPtr missing = newAttachment(store, note, QStringLiteral("missing.txt"));
    store.SaveChanges();
    store.EnsureAttachmentDataReady(ready, nullptr);
    ASSERT_TRUE(ready->GetIsDataReady());

    // Data that is not there: nothing is written, nothing is opened.
    session->SaveAttachment(missing, dir.file(QStringLiteral("out/missing.txt")));
    EXPECT_FALSE(QFileInfo::exists(dir.file(QStringLiteral("out/missing.txt"))));
    session->OpenAttachment(missing);
    EXPECT_TRUE(opened.isEmpty());

    // Saving into a folder keeps the name inside the folder.
    session->SaveAttachments({ready, missing}, dir.file(QStringLiteral("out")));
    const QStringList saved = QDir(dir.file(QStringLiteral("out"))).entryList(QDir::Files);
    ASSERT_EQ(saved.size(), 1);
    EXPECT_EQ(readFile(dir.file(QStringLiteral("out/")) + saved[0]), QByteArray("the attachment"));
    EXPECT_TRUE(QDir(dir.path()).entryList({QStringLiteral("*.txt")}, QDir::Files).contains(QStringLiteral("source.txt")));

    // Opened in the desktop's program; an edit there comes back into the note.
    session->OpenAttachment(ready);
    ASSERT_EQ(opened.size(), 1);
    ASSERT_EQ(session->OpenedAttachments().size(), 1);
    const QString temp = session->OpenedAttachments().begin().key();
    EXPECT_TRUE(opened[0].contains(QFileInfo(temp).fileName().toUtf8().toPercentEncoding()) ||
                opened[0].contains(QFileInfo(temp).fileName()));
    EXPECT_EQ(readFile(temp), QByteArray("the attachment"));
    writeFile(temp, "edited elsewhere");
    const QString after = dir.file(QStringLiteral("after.txt"));
    EXPECT_TRUE(waitFor([&] {
        session->SaveAttachment(ready, after);
        return QFile(after).size() > 0 && readFile(after) == QByteArray("edited elsewhere");
    })) << "the watcher takes the edit back";
    // A file that is gone is no failure.
    session->DoAttachmentDataModified(dir.file(QStringLiteral("gone.txt")), ready->GetID());

    // The desktop has no program for it: whoever asked is told which file.
    qx::platform::SetDesktopOpener([](const QString&) { return false; });
    QStringList notOpened;
    session->OpenAttachment(ready, [&](const QString& fileName) { notOpened << fileName; });
    EXPECT_TRUE(waitFor([&] { return !notOpened.isEmpty(); }));
    EXPECT_EQ(notOpened, QStringList{ready->GetFileName()});
}

// An attachment already on the service, edited in the program that opened
// it: the edit is marked to go up as new data, not only as new details.
TEST_F(SessionTest, AnUploadedAttachmentEditedElsewhereGoesUpWithItsNewData)
{
    rememberAccount(LocalNoteService::DefaultAccount());
    ASSERT_TRUE(session->ValidatePermissions(false));
    TNoteStore& store = *session->NoteStore();
    const TNotePtr note = newNote(store, QStringLiteral("sent"));
    writeFile(dir.file(QStringLiteral("first.txt")), "as uploaded");
    const TAttachmentPtr sent =
        newAttachment(store, note, QStringLiteral("报告.txt"), dir.file(QStringLiteral("first.txt")));
    store.SaveChanges();
    store.EnsureAttachmentDataReady(sent, nullptr);
    // As the sync leaves it after the upload.
    sent->SetRemoteID(QStringLiteral("a1"));
    sent->SetSyncOperation(soNone);
    sent->SetIsDataChanged(false);
    note->SetSyncOperation(soNone);
    store.SaveChanges();

    writeFile(dir.file(QStringLiteral("edited.txt")), "edited elsewhere");
    session->DoAttachmentDataModified(dir.file(QStringLiteral("edited.txt")), sent->GetID());
    EXPECT_TRUE(sent->GetIsDataChanged());
    EXPECT_EQ(sent->GetSyncOperation(), soUpdate);
    const QString out = dir.file(QStringLiteral("out.txt"));
    session->SaveAttachment(sent, out);
    EXPECT_EQ(readFile(out), QByteArray("edited elsewhere"));
    const std::unique_ptr<TNoteStore> saved = store._CreateNestedNoteStore();
    const TAttachmentPtr row = saved->FindAttachment(sent->GetID());
    ASSERT_TRUE(row);
    EXPECT_TRUE(row->GetIsDataChanged());
}

// The copy of an edited attachment cut short by a full temporary disk (here
// a file size limit): the attachment keeps its data and is not marked to go
// up; once the copy can be made whole, the edit comes in.
TEST_F(SessionTest, AnEditedAttachmentWhoseCopyIsCutShortKeepsItsData)
{
    rememberAccount(LocalNoteService::DefaultAccount());
    ASSERT_TRUE(session->ValidatePermissions(false));
    TNoteStore& store = *session->NoteStore();
    const TNotePtr note = newNote(store, QStringLiteral("sent"));
    writeFile(dir.file(QStringLiteral("first.txt")), "as uploaded");
    const TAttachmentPtr sent =
        newAttachment(store, note, QStringLiteral("报告.txt"), dir.file(QStringLiteral("first.txt")));
    store.SaveChanges();
    store.EnsureAttachmentDataReady(sent, nullptr);
    sent->SetRemoteID(QStringLiteral("a1"));
    sent->SetSyncOperation(soNone);
    sent->SetIsDataChanged(false);
    note->SetSyncOperation(soNone);
    store.SaveChanges();

    // Compresses well, so that only the copy meets the limit.
    const QByteArray edited(300 * 1024, 'e');
    writeFile(dir.file(QStringLiteral("edited.txt")), edited);
    const QString out = dir.file(QStringLiteral("out.txt"));
    {
        FileSizeLimit limit(100 * 1024);
        ASSERT_TRUE(limit.ok());
        session->DoAttachmentDataModified(dir.file(QStringLiteral("edited.txt")), sent->GetID());
    }
    session->SaveAttachment(sent, out);
    EXPECT_EQ(readFile(out), QByteArray("as uploaded")) << "a short copy replaced the attachment";
    EXPECT_FALSE(sent->GetIsDataChanged());
    EXPECT_EQ(sent->GetSyncOperation(), soNone);

    session->DoAttachmentDataModified(dir.file(QStringLiteral("edited.txt")), sent->GetID());
    session->SaveAttachment(sent, out);
    EXPECT_EQ(readFile(out), edited);
    EXPECT_TRUE(sent->GetIsDataChanged());
}

TEST_F(SessionTest, SavingAllAttachmentsKeepsEachOfTheSameName)
{
    rememberAccount(LocalNoteService::DefaultAccount());
    ASSERT_TRUE(session->ValidatePermissions(false));
    TNoteStore& store = *session->NoteStore();
    const TNotePtr note = newNote(store, QStringLiteral("twins"));
    // Three of one name (one without extension twice), one of its own name.
    const struct {
        const char* name;
        const char* data;
    } files[] = {{"报告.txt", "first"}, {"报告.txt", "second"}, {"报告.txt", "third"},
                 {"notes", "plain one"}, {"notes", "plain two"}, {"其他.txt", "other"}};
    std::vector<TAttachmentPtr> all;
    int n = 0;
    for (const auto& f : files) {
        const QString source = dir.file(QStringLiteral("src%1").arg(n++));
        writeFile(source, f.data);
        all.push_back(newAttachment(store, note, QString::fromUtf8(f.name), source));
    }
    store.SaveChanges();
    for (const TAttachmentPtr& a : all) {
        store.EnsureAttachmentDataReady(a, nullptr);
        ASSERT_TRUE(a->GetIsDataReady());
    }
    // A file the folder held before is the user's choice to replace.
    writeFile(dir.file(QStringLiteral("all/其他.txt")), "old");

    session->SaveAttachments(all, dir.file(QStringLiteral("all")));
    QStringList contents;
    for (const QString& f : QDir(dir.file(QStringLiteral("all"))).entryList(QDir::Files))
        contents << f + QLatin1Char('=') + QString::fromUtf8(readFile(dir.file(QStringLiteral("all/")) + f));
    contents.sort();
    EXPECT_EQ(contents, (QStringList{QStringLiteral("notes (2)=plain two"), QStringLiteral("notes=plain one"),
                                     QStringLiteral("其他.txt=other"), QStringLiteral("报告 (2).txt=second"),
                                     QStringLiteral("报告 (3).txt=third"), QStringLiteral("报告.txt=first")}));
}

TEST_F(SessionTest, DatabaseOfAnotherAccountLeavesNobodySignedIn)
{
    const TUserPtr user = rememberAccount(LocalNoteService::DefaultAccount());
    ASSERT_TRUE(session->ValidatePermissions(false));
    const QString db = user->GetDataFile();
    session->LogOut();
    // Another account's folder gets this database.
    service->AddAccount(secondAccount());
    TAccountInfo info;
    info.UserID = QStringLiteral("u2");
    const TUserPtr other = userStore->GetUser(info, QStringLiteral("second-token"));
    userStore->RememberLastUser(other);
    userStore->SaveChanges();
    QDir().mkpath(QFileInfo(other->GetDataFile()).absolutePath());
    ASSERT_TRUE(QFile::copy(db, other->GetDataFile()));
    EXPECT_THROW(session->ValidatePermissions(false), EAccountDatabaseMismatch);
    EXPECT_EQ(session->CurrentUser(), nullptr);
    EXPECT_EQ(CurrentUser(), nullptr);
    EXPECT_EQ(session->NoteStore(), nullptr);
}

// The settings are saved whole (at the end of a run, after a choice in a
// window); a start, and saves that change nothing, leave both databases as
// they were, and a changed value is written and read at the next start.
TEST_F(SessionTest, AStartWithUnchangedSettingsWritesNoSettingAndAChangeSurvivesARestart)
{
    rememberAccount(LocalNoteService::DefaultAccount());
    ASSERT_TRUE(session->ValidatePermissions(false));
    // A first run ends: the main window's widths kept without a placement,
    // a hot key chosen.
    SystemSettings().MainFormInfo.reset();
    SystemSettings().NavigationWidth = 220;
    SystemSettings().HotKeyNewNote = QStringLiteral("Ctrl+Alt+N");
    UserSettings().Save();
    SystemSettings().Save();

    const auto systemChanges = [&] { return sqlite3_total_changes(userStore->DB().Handle()); };
    const auto accountChanges = [&] { return sqlite3_total_changes(session->NoteStore()->Connection()->Database()->Handle()); };
    // A new run: both databases opened afresh, the settings read from them.
    const auto restart = [&] {
        session.reset();
        SetCurrentUserSession(nullptr);
        userStore.reset();
        openUserStore();
        newSession();
        return session->ValidatePermissions(false);
    };
    ASSERT_TRUE(restart());
    const int systemAtStart = systemChanges();
    EXPECT_EQ(accountChanges(), 0) << "opening the account";
    for (int save = 0; save < 2; ++save) {
        UserSettings().Save();
        SystemSettings().Save();
    }
    EXPECT_EQ(systemChanges(), systemAtStart);
    EXPECT_EQ(accountChanges(), 0);

    // Real changes are written, each once, and hold at the next start.
    UserSettings().EditorFontSize = 18;
    UserSettings().TitleMode = 1;
    UserSettings().AutoSync = false;
    SystemSettings().HotKeySearch = QStringLiteral("Ctrl+Alt+S");
    UserSettings().Save();
    SystemSettings().Save();
    EXPECT_EQ(systemChanges(), systemAtStart + 1);
    EXPECT_GE(accountChanges(), 3) << "the font size, the title mode and the automatic sync";
    UserSettings().EditorFontSize = 14;
    SystemSettings().HotKeySearch.clear();
    ASSERT_TRUE(restart());
    EXPECT_EQ(UserSettings().EditorFontSize, 18);
    EXPECT_EQ(UserSettings().TitleMode, 1);
    EXPECT_FALSE(UserSettings().AutoSync);
    EXPECT_EQ(SystemSettings().HotKeySearch, QStringLiteral("Ctrl+Alt+S"));
    EXPECT_EQ(SystemSettings().HotKeyNewNote, QStringLiteral("Ctrl+Alt+N"));
    EXPECT_EQ(SystemSettings().NavigationWidth, 220);
}

} // namespace qxtest

namespace qxtest {

// A second ask while the unlock window waits for the password (a hot key, the
// tray, a sync) brings that window forward rather than giving up silently or
// stacking a second one.
TEST_F(SessionTest, AskedAgainWhileTheUnlockWindowShowsBringsThatOneForward)
{
    rememberAccount(LocalNoteService::DefaultAccount());
    ASSERT_TRUE(session->ValidatePermissions(false));
    session->NoteStore()->ChangeLocalPassword(QString(), QStringLiteral("pw"));
    newSession();
    ASSERT_TRUE(session->ValidatePermissions(false));
    ASSERT_TRUE(session->IsLocked());

    int asked = 0;
    int nestedResult = -1;
    host.unlock = [&](TNoteStore& store) {
        ++asked;
        if (asked > 1)
            return TUnlockExit::exitAlreadyShown;
        nestedResult = session->ValidatePermissions(true) ? 1 : 0;
        return store.ValidateLocalPassword(QStringLiteral("pw")) ? TUnlockExit::exitOk : TUnlockExit::exitCancel;
    };
    EXPECT_TRUE(session->ValidatePermissions(true));
    EXPECT_EQ(asked, 2) << "the second ask reached the window that shows";
    EXPECT_EQ(nestedResult, 0);
    EXPECT_FALSE(session->IsLocked());
}

} // namespace qxtest
