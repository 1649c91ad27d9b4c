// The entities on their own (no data context): the category tree rules,
// trash and restore, content analysis, local links, tags and live lists.
#include "core/cryptography.h"
#include "core/security.h"
#include "core/datafilestorage.h"
#include "model/models.h"
#include "model/tags.h"
#include "testenv.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

using namespace qx;

namespace {

// Fixture that builds entities with no data context. Every category, note and attachment made
// through its helpers gets the next positive id (1, 2, 3, ...), so ids in one test never clash.
// The shared root keeps id -1.
class ModelsTest : public ::testing::Test {
protected:
    // Temporary directory for the notes' content data files. It lives as long as the fixture, so
    // the files stay on disk for the whole test.
    qxtest::TempDir dir;
    // The last id handed out. The helpers pre-increment it, so the first entity made gets 1.
    std::int64_t nextID = 0;

    // Built in the member initializer, after dir and nextID, so every test starts with a private
    // root that the helpers can take as a parent.
    TCategoryPtr root = MakeRoot();

    // A private root: a TPrivateNotes with id -1 and the virtual category type. Its direct
    // children report -1 as their parent id and are private.
    TCategoryPtr MakeRoot()
    {
        auto r = std::make_shared<TPrivateNotes>();
        r->SetID(-1);
        r->SetCategoryType(ctVirtualCategory);
        return r;
    }

    // Linking goes through the parent's AddCategory, so the model itself sets the parent, the
    // parent id, the level and the access level. A null parent leaves the category outside any
    // tree.
    TCategoryPtr Category(const QString& name, const TCategoryPtr& parent)
    {
        auto c = std::make_shared<TCategory>();
        c->SetID(++nextID);
        c->SetName(name);
        if (parent)
            parent->Access().AddCategory(c);
        return c;
    }

    // Each note gets a content data file named by its id; id 3, for example, gives "3.db" in the
    // temporary directory. Without one, GetContent and SaveContent throw (see
    // ContentNeedsContentData). With no category the note stays loose and private.
    TNotePtr Note(const QString& name, const TCategoryPtr& category = nullptr)
    {
        auto n = std::make_shared<TNote>();
        n->SetID(++nextID);
        n->SetName(name);
        // The id must be set before this line, because the file name is built from it.
        n->SetContentData(std::make_shared<TNoteContentDataFile>(&n->Access(), dir.file(QString::number(n->GetID()) + ".db")));
        if (category)
            category->Access().AddNote(n);
        return n;
    }

    // Added through the note's access object, so the attachment's NoteID and GetNote point back to
    // the note. The type defaults to a plain attachment.
    TAttachmentPtr Attach(const TNotePtr& note, const QString& name, TAttachmentType type = Attachment)
    {
        auto a = std::make_shared<TAttachment>();
        a->SetID(++nextID);
        a->SetName(name);
        a->SetAttachmentType(type);
        note->Access().AddAttachment(a);
        return a;
    }
};

// Keeps list order, so a comparison against a QStringList also checks the order of the notes.
QStringList Names(const TEntityList<TNote>& notes)
{
    QStringList out;
    for (const auto& n : notes)
        out << n->GetName();
    return out;
}

// Fixes the text each enumeration value takes on the wire. The virtual category type has no wire
// name and formats as "error".
TEST(WireNamesTest, EnumerationsFormatAsTheServiceNamesThem)
{
    EXPECT_EQ(WireName(alPrivate), "private");
    EXPECT_EQ(WireName(alPublic), "public");
    EXPECT_EQ(WireName(ctNormal), "normal");
    EXPECT_EQ(WireName(ctDefault), "default");
    EXPECT_EQ(WireName(ctSystem), "system");
    EXPECT_EQ(WireName(ctVirtualCategory), "error") << "a virtual root never goes to the server";
    EXPECT_EQ(WireName(Attachment), "attachment");
    EXPECT_EQ(WireName(Embedded), "embedded");
}

TEST_F(ModelsTest, ModifiedKeepsCreationAndDeletion)
{
    const auto n = Note("n");
    // Each pair is (operation before, operation after Modified). Only an unchanged note becomes an
    // update; a pending create or delete keeps its kind.
    for (const auto& [from, to] : std::vector<std::pair<TSyncOperation, TSyncOperation>>{
             {soNone, soUpdate}, {soCreate, soCreate}, {soUpdate, soUpdate}, {soDelete, soDelete}}) {
        n->SetSyncOperation(from);
        n->Modified();
        // Streaming the starting operation names the failing pair in the output.
        EXPECT_EQ(n->GetSyncOperation(), to) << from;
    }
}

// SetName compares case-sensitively: the same text raises no property change, while "Work" to
// "work" raises exactly one.
TEST_F(ModelsTest, SettingTheSameNameReportsNothing)
{
    const auto c = Category("Work", root);
    int changes = 0;
    c->OnPropertyChanged().Add([&](TNotifiableObject*, const QString&) { ++changes; });
    c->SetName("Work");
    EXPECT_EQ(changes, 0);
    c->SetName("work");
    EXPECT_EQ(changes, 1);
    // With no remote version set, an empty string counts as the same version. The comparison is
    // case-sensitive, so "AbC" does not match "abc".
    EXPECT_TRUE(c->SameRemoteVersion(QString()));
    c->SetRemoteVersion("AbC");
    EXPECT_FALSE(c->SameRemoteVersion("abc"));
    EXPECT_TRUE(c->SameRemoteVersion("AbC"));
}

// Under a TPublicNotes root the access level flows down the whole subtree, to notes and to their
// attachments. Levels count from the root: the top category is 1 and its child is 2.
TEST_F(ModelsTest, SubtreeTakesTheLevelOfItsTopCategory)
{
    auto shared = std::make_shared<TPublicNotes>();
    shared->SetID(-1);
    const auto top = Category("Top", shared);
    const auto sub = Category("Sub", top);
    EXPECT_EQ(top->GetLevel(), 1);
    EXPECT_EQ(sub->GetLevel(), 2);
    EXPECT_EQ(sub->GetAccessLevel(), alPublic);
    EXPECT_EQ(sub->GetParentID(), top->GetID());
    // A top category reports the root's id, -1, as its parent id.
    EXPECT_EQ(top->GetParentID(), -1);
    const auto note = Note("n", sub);
    EXPECT_TRUE(note->IsPublic());
    EXPECT_EQ(Attach(note, "a.txt")->GetAccessLevel(), alPublic);
    // Without a category a note is private.
    EXPECT_EQ(Note("loose")->GetAccessLevel(), alPrivate);
}

// The tree here is root > A > A1, root > B > B1, root > C, and root > System (ctSystem,
// read-only).
TEST_F(ModelsTest, CategoryMoveRules)
{
    const auto a = Category("A", root);
    const auto a1 = Category("A1", a);
    const auto b = Category("B", root);
    const auto c = Category("C", root);
    const auto b1 = Category("B1", b);
    auto readOnly = Category("System", root);
    readOnly->SetCategoryType(ctSystem);

    // One row per attempted move: the category, the target, and whether CanMoveTo should allow it.
    struct Case {
        const char* what;
        TCategoryPtr category;
        TCategoryPtr target;
        bool allowed;
    };
    // The cases show the rules. A category with children may not go under another top, since its
    // child would land at level 3, but a childless one may. Anything may go under a root. A
    // level-2 target, itself, its own subtree, a read-only category and a null target are all
    // refused.
    const std::vector<Case> cases = {
        {"top with children under another top", a, b, false},
        {"top without children under another top", c, b, true},
        {"any category under a root", a1, root, true},
        {"top with children under a root", a, root, true},
        {"sub under another top", a1, b, true},
        {"under a level-2 category", c, b1, false},
        {"into itself", b, b, false},
        {"into its own subtree", a, a1, false},
        {"a read-only category", readOnly, b, false},
        {"nowhere", c, nullptr, false},
    };
    for (const Case& k : cases)
        EXPECT_EQ(k.category->Access().CanMoveTo(k.target), k.allowed) << k.what;

    // Only a level-1 category accepts new subcategories, so a tree never goes deeper than two
    // levels below a root. A root accepts no notes directly.
    EXPECT_TRUE(a->Access().CanNewCategory());
    EXPECT_FALSE(a1->Access().CanNewCategory());
    EXPECT_FALSE(root->Access().CanNewNote());
    EXPECT_TRUE(a->Access().CanNewNote());

    // MoveTo runs the same check and throws EInvalidOperation with this fixed message. The refused
    // move leaves A under the root.
    try {
        a->Access().MoveTo(b);
        FAIL() << "moved";
    } catch (const EInvalidOperation& e) {
        EXPECT_EQ(e.message(), QStringLiteral("不能移动到目标分类"));
    }
    EXPECT_EQ(a->GetParent(), root);

    // Cleared first, so the last check sees only what MoveTo itself does to the sync state.
    c->SetSyncOperation(soNone);
    c->Access().MoveTo(b);
    EXPECT_EQ(c->GetParent(), b);
    EXPECT_EQ(c->GetParentID(), b->GetID());
    // After the move the category is in the new parent's list only, and its parent id follows.
    EXPECT_FALSE(root->Categories().Contains(c));
    EXPECT_TRUE(b->Categories().Contains(c));
    EXPECT_EQ(c->GetSyncOperation(), soNone) << "moving does not mark the category";
}

// A one-character name is refused with an exception, and neither the name nor the sync state
// changes. Two CJK characters are accepted, since the rule counts QString characters. A successful
// rename marks the category soUpdate.
TEST_F(ModelsTest, RenameCategoryNeedsTwoCharacters)
{
    const auto c = Category("Old", root);
    try {
        c->Access().Rename("x");
        FAIL() << "renamed";
    } catch (const EInvalidOperation& e) {
        EXPECT_EQ(e.message(), QStringLiteral("分类名称至少2个字符。"));
    }
    EXPECT_EQ(c->GetName(), "Old");
    EXPECT_EQ(c->GetSyncOperation(), soNone);
    c->Access().Rename(QStringLiteral("中文"));
    EXPECT_EQ(c->GetName(), QStringLiteral("中文"));
    EXPECT_EQ(c->GetSyncOperation(), soUpdate);
}

// Renaming to the identical text neither marks the note nor stamps its updated time. A change of
// case alone counts as a real change: it gives soUpdate and a valid updated time.
TEST_F(ModelsTest, RenameNoteToItsNameMarksNothing)
{
    const auto n = Note("Title");
    n->Access().Rename("Title");
    EXPECT_EQ(n->GetSyncOperation(), soNone);
    EXPECT_FALSE(n->GetUpdatedTime().isValid());
    n->Access().Rename("title");
    EXPECT_EQ(n->GetSyncOperation(), soUpdate);
    EXPECT_TRUE(n->GetUpdatedTime().isValid());
}

// Deleting a category marks it and its whole subtree deleted with soDelete and unlinks them from
// their parents. Their notes go to the trash: deleted, with no category object, marked soUpdate.
TEST_F(ModelsTest, DeletingACategoryTrashesItsNotesAndDropsTheSubtree)
{
    const auto top = Category("Top", root);
    const auto sub = Category("Sub", top);
    const auto n1 = Note("n1", top);
    const auto n2 = Note("n2", sub);
    top->Access().Delete();

    for (const auto& c : {top, sub}) {
        EXPECT_TRUE(c->GetIsDeleted());
        EXPECT_EQ(c->GetSyncOperation(), soDelete);
        EXPECT_FALSE(c->HasNote());
    }
    EXPECT_FALSE(root->Categories().Contains(top));
    EXPECT_FALSE(top->Categories().Contains(sub));
    // A trashed note keeps its category id even though its category pointer is cleared.
    EXPECT_EQ(n1->GetCategoryID(), top->GetID());
    EXPECT_EQ(n2->GetCategoryID(), sub->GetID());
    for (const auto& n : {n1, n2}) {
        EXPECT_TRUE(n->GetIsDeleted());
        EXPECT_EQ(n->GetCategory(), nullptr);
        EXPECT_EQ(n->GetSyncOperation(), soUpdate);
    }

    // A default-type category counts as read-only: Delete throws this fixed message and the
    // category stays undeleted.
    auto system = Category("System", root);
    system->SetCategoryType(ctDefault);
    try {
        system->Access().Delete();
        FAIL() << "deleted";
    } catch (const EInvalidOperation& e) {
        EXPECT_EQ(e.message(), QStringLiteral("只读分类不能被修改"));
    }
    EXPECT_FALSE(system->GetIsDeleted());
}

// The first Delete moves the note to the trash: soUpdate, out of the category's list, category id
// kept, attachments untouched. The second Delete removes it for good: soDelete, and every
// attachment, plain or embedded, is deleted and dropped from the note.
TEST_F(ModelsTest, DeletingANoteTwice)
{
    const auto c = Category("C", root);
    const auto n = Note("n", c);
    const auto file = Attach(n, "a.txt");
    const auto picture = Attach(n, "p.png", Embedded);

    n->Access().Delete();
    EXPECT_TRUE(n->GetIsDeleted());
    EXPECT_EQ(n->GetSyncOperation(), soUpdate);
    EXPECT_FALSE(c->Notes().Contains(n));
    EXPECT_EQ(n->GetCategoryID(), c->GetID());
    EXPECT_EQ(file->GetSyncOperation(), soNone);

    n->Access().Delete();
    EXPECT_EQ(n->GetSyncOperation(), soDelete);
    for (const auto& a : {file, picture}) {
        EXPECT_TRUE(a->GetIsDeleted());
        EXPECT_EQ(a->GetSyncOperation(), soDelete);
    }
    EXPECT_TRUE(n->Attachments().IsEmpty());

    // A new note stays a creation in the trash.
    const auto fresh = Note("fresh", c);
    // A note never sent to the server keeps soCreate when trashed, so the later sync can still
    // treat it as a creation.
    fresh->SetSyncOperation(soCreate);
    fresh->Access().Delete();
    EXPECT_EQ(fresh->GetSyncOperation(), soCreate);

    // Moving restores.
    fresh->Access().MoveTo(c);
    // Moving a trashed note into a category restores it there. Moving it to a root throws, because
    // roots take no notes.
    EXPECT_FALSE(fresh->GetIsDeleted());
    EXPECT_EQ(fresh->GetCategory(), c);
    EXPECT_TRUE(c->Notes().Contains(fresh));
    EXPECT_THROW(fresh->Access().MoveTo(root), EInvalidOperation);
}

// The note starts with an empty name, so the first save fills in the title even with false.
// Entities are decoded (&nbsp; becomes a space, &lt; and &gt; become brackets) and tags are
// dropped without spacing, so the link text "l" joins the rest as "Hello <world>l".
TEST_F(ModelsTest, SaveContentDerivesTitleSummaryKindsAndChecksum)
{
    const auto n = Note(QString());
    const QString html = QStringLiteral("<p>Hello&nbsp;&lt;world&gt;</p><img src=\"quexa://attachment/p.png\"><a href=x>l</a>");
    EXPECT_TRUE(n->Access().SaveContent(html, false));
    EXPECT_EQ(n->GetContent(), html);
    EXPECT_TRUE(n->GetIsContentChanged());
    EXPECT_EQ(n->GetName(), QStringLiteral("Hello <world>l"));
    EXPECT_EQ(n->GetContentSummary(), QStringLiteral("Hello <world>l"));
    EXPECT_TRUE(ContentTypesContain(n->GetContentTypes(), TContentType::Text));
    EXPECT_TRUE(ContentTypesContain(n->GetContentTypes(), TContentType::Image));
    EXPECT_TRUE(ContentTypesContain(n->GetContentTypes(), TContentType::Url));
    EXPECT_TRUE(n->GetHasLocalUrl());
    // The size is two bytes per QString code unit, that is, the UTF-16 size of the markup. The
    // checksum is the MD5 hex of the same markup.
    EXPECT_EQ(n->GetContentSize(), 2 * html.size());
    EXPECT_EQ(n->GetContentChecksum(), MD5Hex(html));

    // A title stays unless asked for.
    n->Access().SaveContent(QStringLiteral("other"), false);
    // With false, an existing non-empty title stays; with true it is replaced by the new text.
    EXPECT_EQ(n->GetName(), QStringLiteral("Hello <world>l"));
    n->Access().SaveContent(QStringLiteral("other"), true);
    EXPECT_EQ(n->GetName(), QStringLiteral("other"));

    // At most 128 characters, then the control characters go.
    const QString longText = QString(127, QLatin1Char('a')) + QStringLiteral("\r\nbbb");
    n->Access().SaveContent(longText, false);
    EXPECT_EQ(n->GetContentSummary(), QString(127, QLatin1Char('a')));
}

// When the note is marked encrypted, the saved text is treated as cipher text. The content types
// and local-link flag are kept from the last plain save, the summary is emptied, and the title
// stays even with true. The size is 6 characters × 2 = 12.
TEST_F(ModelsTest, SaveContentOfAnEncryptedNoteKeepsKindsAndEmptiesSummary)
{
    const auto n = Note("n");
    n->Access().SaveContent(QStringLiteral("<img src=\"quexa://attachment/p.png\">text"), false);
    const TContentTypes types = n->GetContentTypes();
    n->SetIsEncrypted(true);
    n->Access().SaveContent(QStringLiteral("ABCDEF"), true);
    EXPECT_EQ(n->GetContentTypes(), types);
    EXPECT_TRUE(n->GetHasLocalUrl());
    EXPECT_TRUE(n->GetContentSummary().isEmpty());
    EXPECT_EQ(n->GetName(), "n");
    EXPECT_EQ(n->GetContentSize(), 12);
}

// Encrypting stores a password, replaces the content and empties the summary. Encrypting again
// throws. A wrong password throws ECryptographicException and leaves the note encrypted.
TEST_F(ModelsTest, EncryptAndDecrypt)
{
    const auto n = Note("n");
    n->Access().SaveContent(QStringLiteral("<p>secret 秘密</p>"), false);
    n->Access().EncryptContent("user", "pw");
    EXPECT_TRUE(n->GetIsEncrypted());
    EXPECT_FALSE(n->GetPassword().isEmpty());
    EXPECT_NE(n->GetContent(), QStringLiteral("<p>secret 秘密</p>"));
    EXPECT_TRUE(n->GetContentSummary().isEmpty());
    try {
        n->Access().EncryptContent("user", "pw");
        FAIL();
    } catch (const EInvalidOperation& e) {
        EXPECT_EQ(e.message(), QStringLiteral("无效操作，笔记非明文，不能加密"));
    }
    EXPECT_THROW(n->Access().DecryptContent("user", "wrong"), ECryptographicException);
    EXPECT_TRUE(n->GetIsEncrypted());

    n->SetPasswordHint("hint");
    // A successful decrypt restores the markup, clears the stored password and the hint, and
    // rebuilds the summary from the plain text.
    n->Access().DecryptContent("user", "pw");
    EXPECT_FALSE(n->GetIsEncrypted());
    EXPECT_EQ(n->GetContent(), QStringLiteral("<p>secret 秘密</p>"));
    EXPECT_TRUE(n->GetPassword().isEmpty());
    EXPECT_FALSE(n->HasPasswordHint());
    EXPECT_EQ(n->GetContentSummary(), QStringLiteral("secret 秘密"));
    try {
        n->Access().DecryptContent("user", "pw");
        FAIL();
    } catch (const EInvalidOperation& e) {
        EXPECT_EQ(e.message(), QStringLiteral("无效操作，笔记非加密笔记，无需解密。"));
    }
}

// Only a password that does not open the cipher text counts as wrong: a body
// that cannot be read is told as the failure it is, never as a wrong password.
TEST_F(ModelsTest, TryDecryptTellsAWrongPasswordFromABodyThatCannotBeRead)
{
    const QString html = QStringLiteral("<p>secret 秘密</p>");
    const QString cipher = EncryptNoteContent(html, "user", "pw");
    QString damaged = cipher;
    // Flips the middle character to '0', or to '1' if it already was '0'. The text keeps its
    // length, but that block no longer decrypts.
    damaged[damaged.size() / 2] = damaged[damaged.size() / 2] == QLatin1Char('0') ? QLatin1Char('1') : QLatin1Char('0');
    // Every failure here, from a wrong password to an empty body, comes back as false rather than
    // an exception. The plain text is compared only when the case opens.
    const struct {
        const char* name;
        QString cipherText;
        QString password;
        bool opens;
    } cases[] = {
        {"good", cipher, "pw", true},
        {"wrong password", cipher, "wrong", false},
        {"empty password", cipher, "", false},
        {"damaged block", damaged, "pw", false},
        {"cut short", cipher.left(cipher.size() - 3), "pw", false},
        {"empty", QString(), "pw", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Pre-filled, so a successful call must actually overwrite it with the decrypted markup.
        QString plain = QStringLiteral("untouched");
        EXPECT_EQ(TryDecryptNoteContent(c.cipherText, "user", c.password, plain), c.opens);
        if (c.opens)
            EXPECT_EQ(plain, html);
    }

    // Through the note: its body read from its data file, a plain one as it is.
    const auto n = Note("n");
    // For a note that is not encrypted, TryDecryptContent returns its body whatever password is
    // given.
    n->Access().SaveContent(html, false);
    QString plain;
    EXPECT_TRUE(n->Access().TryDecryptContent("user", "any", plain));
    EXPECT_EQ(plain, html);
    n->Access().EncryptContent("user", "pw");
    EXPECT_FALSE(n->Access().TryDecryptContent("user", "wrong", plain));
    EXPECT_TRUE(n->Access().TryDecryptContent("user", "pw", plain));
    EXPECT_EQ(plain, html);
    // Saved as the user sees it: locked again under the same password.
    n->Access().SaveContent(QStringLiteral("<p>more</p>"), false, "user", "pw");
    // Saving with a user and password encrypts the new body again. The stored password equals
    // EncodePassword of the one given.
    EXPECT_TRUE(n->Access().TryDecryptContent("user", "pw", plain));
    EXPECT_EQ(plain, QStringLiteral("<p>more</p>"));
    EXPECT_EQ(n->GetPassword(), EncodePassword("pw"));

    // A body that cannot be read is no wrong password.
    const auto unreadable = std::make_shared<TNote>();
    unreadable->SetIsEncrypted(true);
    EXPECT_THROW(unreadable->Access().TryDecryptContent("user", "pw", plain), EInvalidOperation);
}

// A note without content data throws on both reading and saving, with the fixed message checked
// here.
TEST_F(ModelsTest, ContentNeedsContentData)
{
    auto n = std::make_shared<TNote>();
    try {
        n->GetContent();
        FAIL();
    } catch (const EInvalidOperation& e) {
        EXPECT_EQ(e.message(), QStringLiteral("The ContentData property was not assigned."));
    }
    EXPECT_THROW(n->Access().SaveContent("x", false), EInvalidOperation);
}

// TryReplaceLocalUrls rewrites links to embedded pictures only. The name matches without regard to
// case ("P.png" against "p.png"). The link to the plain attachment doc.pdf stays as written.
TEST_F(ModelsTest, ReplaceLocalUrlsOnceEveryPictureIsUploaded)
{
    const auto n = Note("n");
    const auto picture = Attach(n, "P.png", Embedded);
    const auto doc = Attach(n, "doc.pdf");
    const QString html = QStringLiteral("<img src=\"quexa://attachment/p.png\"><a href=\"QUEXA://attachment/doc.pdf\">d</a>");
    n->Access().SaveContent(html, false);
    ASSERT_TRUE(n->GetHasLocalUrl());

    // While any embedded picture lacks a server address, it returns false and leaves the content
    // exactly as it was.
    EXPECT_FALSE(n->Access().TryReplaceLocalUrls()) << "a picture has no address yet";
    EXPECT_EQ(n->GetContent(), html);

    picture->SetUrl("http://s/p");
    EXPECT_TRUE(n->Access().TryReplaceLocalUrls());
    EXPECT_EQ(n->GetContent(), QStringLiteral("<img src=\"http://s/p\"><a href=\"QUEXA://attachment/doc.pdf\">d</a>"));
    // After the replacement the local-link flag is cleared even though the doc.pdf link remains,
    // and a second call finds nothing to do.
    EXPECT_FALSE(n->GetHasLocalUrl());
    EXPECT_FALSE(n->Access().TryReplaceLocalUrls());
}

// A picture's link names its file the way the editor writes it into the
// markup (entities, and a percent sign for the characters that would end the
// address) or, from an import, as it stands: each reaches its file's address.
TEST_F(ModelsTest, ReplaceLocalUrlsFindsPicturesByTheirNameAsTheMarkupWritesIt)
{
    // Each row pairs an attachment name with the way the link writes it: entities (&amp;, &#39;),
    // percent escapes (%23, %25), or the name as it stands, including a bare '%' and CJK with a
    // space.
    const struct {
        const char* name;
        const char* linked;
    } cases[] = {
        {"Tom & Jerry.png", "Tom &amp; Jerry.png"},
        {"it's.png", "it&#39;s.png"},
        {"photo#1.png", "photo%231.png"},
        {"100%.png", "100%25.png"},
        {"raw 5%.png", "raw 5%.png"},
        {"图 片.png", "图 片.png"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto n = Note("n");
        const auto picture = Attach(n, QString::fromUtf8(c.name), Embedded);
        n->Access().SaveContent(QStringLiteral("<p><img src=\"quexa://attachment/%1\" /></p>").arg(QString::fromUtf8(c.linked)),
                                false);
        ASSERT_TRUE(n->GetHasLocalUrl());
        picture->SetUrl("http://s/p");
        EXPECT_TRUE(n->Access().TryReplaceLocalUrls());
        EXPECT_EQ(n->GetContent(), QStringLiteral("<p><img src=\"http://s/p\" /></p>"));
    }
}

// The service's address goes into the markup as a value of its own, escaped;
// a local link written inside another attribute's value is that value's text.
TEST_F(ModelsTest, ReplaceLocalUrlsWritesTheServiceAddressAsAValueOnly)
{
    // First case: the address contains a double quote, which is written as &quot; so it stays
    // inside src. Second: & and ' are escaped inside a single-quoted attribute. Third: a local
    // link sitting in title text is left alone while the real src is replaced.
    const struct {
        const char* url;
        const char* body;
        const char* want;
    } cases[] = {
        {R"x(http://s/p"onerror="alert(1))x", R"(<img src="quexa://attachment/p.png">)",
         R"x(<img src="http://s/p&quot;onerror=&quot;alert(1)">)x"},
        {"http://s/p?a=1&b='2'", R"(<img src='quexa://attachment/p.png'>)", R"(<img src='http://s/p?a=1&amp;b=&#39;2&#39;'>)"},
        {"http://s/p", R"(<p title="x 'quexa://attachment/p.png' onclick=alert(1) '">t</p><img src="quexa://attachment/p.png">)",
         R"(<p title="x 'quexa://attachment/p.png' onclick=alert(1) '">t</p><img src="http://s/p">)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        const auto n = Note("n");
        const auto picture = Attach(n, "p.png", Embedded);
        n->Access().SaveContent(QString::fromUtf8(c.body), false);
        ASSERT_TRUE(n->GetHasLocalUrl());
        picture->SetUrl(QString::fromUtf8(c.url));
        EXPECT_TRUE(n->Access().TryReplaceLocalUrls());
        // Compared as std::string, so a failure prints both markups readably.
        EXPECT_EQ(n->GetContent().toStdString(), c.want);
    }
}

// HasAttachment counts plain attachments only, not embedded pictures. IsImage accepts the
// upper-case ".PNG" extension.
TEST_F(ModelsTest, AttachmentLookupsAndCounts)
{
    const auto n = Note("n");
    EXPECT_FALSE(n->HasAttachment());
    const auto p = Attach(n, "p.PNG", Embedded);
    EXPECT_FALSE(n->HasAttachment()) << "embedded pictures only";
    EXPECT_TRUE(p->IsImage());
    EXPECT_TRUE(p->IsEmbedded());
    const auto f = Attach(n, "File.txt");
    f->SetSize(1000);
    p->SetSize(5);
    EXPECT_TRUE(n->HasAttachment());
    EXPECT_EQ(f->GetNoteID(), n->GetID());
    EXPECT_EQ(f->GetNote(), n);

    // Counts plain attachments only: 1 attachment of 1000 bytes, with the picture's 5 bytes left
    // out.
    int count = 0;
    std::int64_t size = 0;
    n->Access().GetNormalAttachmentInfo(count, size);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(size, 1000);

    // Lookups by file name, remote id and URL ignore case. The URL lookup also needs a remote id:
    // the picture has an address but no remote id, so it is not found.
    EXPECT_EQ(n->Access().FindAttachmentByFileName("file.TXT"), f);
    EXPECT_EQ(n->Access().FindAttachmentByRemoteID("r1"), nullptr);
    f->SetRemoteID("R1");
    f->SetUrl("http://S/f");
    p->SetUrl("http://s/p");
    EXPECT_EQ(n->Access().FindAttachmentByRemoteID("r1"), f);
    EXPECT_EQ(n->Access().FindAttachmentByUrl("HTTP://s/F"), f);
    EXPECT_EQ(n->Access().FindAttachmentByUrl("http://s/p"), nullptr) << "no remote identifier";

    EXPECT_EQ(f->Access().GetFileUrlOrLocal(), "http://S/f");
    EXPECT_EQ(Attach(n, "x.bin")->Access().GetFileUrlOrLocal(), "quexa://attachment/x.bin");
}

// Loading data before a data object is set throws. After TAttachmentDataFile is set, a load raises
// exactly one property change, named "Data", and the bytes come back unchanged through both a
// stream and a file.
TEST_F(ModelsTest, AttachmentDataRoundTrip)
{
    const auto n = Note("n");
    const auto a = Attach(n, "a.bin");
    EXPECT_THROW(a->Access().LoadDataFromFile(dir.file("none")), EInvalidOperation);
    a->SetData(std::make_shared<TAttachmentDataFile>(&a->Access(), dir.file("a.db")));

    QStringList changed;
    a->OnPropertyChanged().Add([&](TNotifiableObject*, const QString& name) { changed << name; });
    // The explicit length of 18 keeps the trailing \x00 and \x01 that a C-string constructor would
    // stop at. Repeated 1000 times, that gives 18000 bytes.
    const QByteArray bytes = QByteArray("attachment data \x00\x01", 18).repeated(1000);
    qxtest::writeFile(dir.file("source.bin"), bytes);
    a->Access().LoadDataFromFile(dir.file("source.bin"));
    EXPECT_EQ(changed, QStringList{"Data"});

    QBuffer out;
    out.open(QIODevice::WriteOnly);
    a->Access().SaveDataToStream(&out);
    EXPECT_EQ(out.data(), bytes);

    a->Access().SaveDataToFile(dir.file("copy.bin"));
    EXPECT_EQ(qxtest::readFile(dir.file("copy.bin")), bytes);

    QBuffer in;
    in.setData("xyz");
    in.open(QIODevice::ReadOnly);
    // Loading from a stream replaces the earlier data, so the next save yields only "xyz".
    a->Access().LoadDataFromStream(&in);
    // The output buffer is emptied and reopened, so the second save is compared on its own.
    out.close();
    out.setData(QByteArray());
    out.open(QIODevice::WriteOnly);
    a->Access().SaveDataToStream(&out);
    EXPECT_EQ(out.data(), QByteArray("xyz"));
}

// A copy of an attachment whose data file went missing behind the client's
// back is refused: an empty file in its place would look like a saved copy,
// and a file of that name already there keeps what it held.
TEST_F(ModelsTest, AttachmentWhoseDataFileIsGoneIsNotCopiedOutAsAnEmptyFile)
{
    const auto n = Note("n");
    const auto a = Attach(n, "a.bin");
    a->SetData(std::make_shared<TAttachmentDataFile>(&a->Access(), dir.file("a.db")));
    qxtest::writeFile(dir.file("source.bin"), "attachment data");
    a->Access().LoadDataFromFile(dir.file("source.bin"));
    // The data file is removed from disk directly, without the attachment being told.
    ASSERT_TRUE(QFile::remove(dir.file("a.db")));

    // The copy throws EFOpenError and creates no target file. An existing target keeps its old
    // bytes.
    EXPECT_THROW(a->Access().SaveDataToFile(dir.file("new copy.bin")), EFOpenError);
    EXPECT_FALSE(QFileInfo::exists(dir.file("new copy.bin")));
    qxtest::writeFile(dir.file("old copy.bin"), "kept");
    EXPECT_THROW(a->Access().SaveDataToFile(dir.file("old copy.bin")), EFOpenError);
    EXPECT_EQ(qxtest::readFile(dir.file("old copy.bin")), QByteArray("kept"));
}

// A copy the disk cuts short (full, or over the file size limit) is refused
// with the file's name and the system's reason; no cut copy stands in its
// place, and a file of that name already there keeps what it held.
TEST_F(ModelsTest, AttachmentCopyTheDiskCutsShortIsRefused)
{
    const auto n = Note("n");
    const auto a = Attach(n, "a.bin");
    a->SetData(std::make_shared<TAttachmentDataFile>(&a->Access(), dir.file("a.db")));
    // The expected reason is the system's text for EFBIG, the error a write gets on passing the
    // process file-size limit.
    const QString reason = QString::fromLocal8Bit(std::strerror(EFBIG));
    // Both sizes, 3000 bytes and 200 KiB, are above the 1024-byte limit set below. Each is tried
    // against a new target and an existing one.
    for (const int size : {3000, 200 * 1024}) {
        SCOPED_TRACE(size);
        qxtest::writeFile(dir.file("source.bin"), QByteArray(size, 'd'));
        a->Access().LoadDataFromFile(dir.file("source.bin"));
        qxtest::writeFile(dir.file("old copy.bin"), "kept");
        for (const QString& target : {dir.file("new copy.bin"), dir.file("old copy.bin")}) {
            QString message;
            {
                // The limit holds only inside this block, so it is lifted before the files are
                // read and checked. ok() confirms it was applied.
                qxtest::FileSizeLimit limit(1024);
                ASSERT_TRUE(limit.ok());
                try {
                    a->Access().SaveDataToFile(target);
                } catch (const EWriteError& e) {
                    message = e.message();
                }
            }
            // The message carries the target's path and the system's reason for the failure.
            EXPECT_EQ(message.toStdString(), QStringLiteral("无法写入文件“%1”：%2").arg(target, reason).toStdString());
        }
        EXPECT_FALSE(QFileInfo::exists(dir.file("new copy.bin")));
        EXPECT_EQ(qxtest::readFile(dir.file("old copy.bin")), QByteArray("kept"));
    }
}

// Tags are split on ',' or the full-width '，' and stored normalized as "a, b". Empty entries are
// dropped. A tag leaves the manager once its last note leaves it.
TEST_F(ModelsTest, TagsFollowTheTagText)
{
    const auto manager = std::make_shared<TTagManager>();
    TTagManager& tags = *manager;
    const auto n = Note("n");
    const auto other = Note("other");
    n->SetTagManager(manager);
    other->SetTagManager(manager);

    n->SetTags(QStringLiteral("a，b"));
    EXPECT_EQ(n->GetTags(), "a, b");
    other->SetTags("b");
    ASSERT_NE(tags.FindTag("a"), nullptr);
    // FindTag trims, so " b " finds tag b, which holds both notes.
    EXPECT_EQ(tags.FindTag(" b ")->GetNotes().Count(), 2);

    n->SetTags("b, c ,,");
    // "b, c ,," normalizes to "b, c". Only n carried a, so tag a disappears, while b keeps both
    // notes and c holds one.
    EXPECT_EQ(n->GetTags(), "b, c");
    EXPECT_EQ(tags.FindTag("a"), nullptr) << "the last note left tag a";
    EXPECT_EQ(tags.FindTag("b")->GetNotes().Count(), 2);
    EXPECT_EQ(tags.FindTag("c")->GetNotes().Count(), 1);
    EXPECT_EQ(n->TagList().size(), 2u);

    // Blanks on a note without tags: nothing at all.
    const auto blank = Note("blank");
    blank->SetTagManager(manager);
    int changes = 0;
    blank->OnPropertyChanged().Add([&](TNotifiableObject*, const QString&) { ++changes; });
    // Blanks on a note that has no tags normalize to the same empty text, so no property change is
    // raised.
    blank->SetTags("   ");
    EXPECT_EQ(changes, 0);

    // A deleted note keeps the text but enters no list.
    const auto trashed = Note("trashed");
    trashed->SetTagManager(manager);
    trashed->SetIsDeleted(true);
    // A deleted note keeps the text it is given but joins no tag list, so tag d is never created.
    trashed->SetTags("d");
    EXPECT_EQ(trashed->GetTags(), "d");
    EXPECT_EQ(tags.FindTag("d"), nullptr);

    // Without a tag manager only the text changes.
    const auto copy = Note("copy");
    copy->SetTags("e");
    EXPECT_EQ(copy->GetTags(), "e");
    EXPECT_EQ(tags.FindTag("e"), nullptr);
}

// When the category's note list raises caAdded, the note already points to that category, both
// after AddNote and after MoveTo.
TEST_F(ModelsTest, ANoteEntersACategoryAlreadyNamingIt)
{
    // Whoever follows the category's notes (a list grouped by category)
    // sees a new note with its category, however it comes in.
    const auto c = Category("C", root);
    const auto other = Category("Other", root);
    QStringList seen;
    c->Notes().OnChanged().Add([&](TEntityList<TNote>&, const TNotePtr& n, TCollectionChangedAction action) {
        if (action == TCollectionChangedAction::caAdded)
            seen << (n->GetCategory() ? n->GetCategory()->GetName() : QStringLiteral("none"));
    });
    const auto made = Note("made");
    c->Access().AddNote(made);
    const auto moved = Note("moved", other);
    moved->Access().MoveTo(c);
    EXPECT_EQ(seen, QStringList({"C", "C"}));
    // AddNote also sets the note's category id.
    EXPECT_EQ(made->GetCategoryID(), c->GetID());
}

TEST_F(ModelsTest, TrashedNoteLeavesItsTagsAndARestoredOneComesBack)
{
    const auto manager = std::make_shared<TTagManager>();
    const auto c = Category("C", root);
    const auto n = Note("n", c);
    const auto other = Note("other", c);
    for (const auto& note : {n, other})
        note->SetTagManager(manager);
    n->SetTags("a, b");
    other->SetTags("b");

    // A note in the trash is in no tag's list, as when the account opens:
    // the tag's view and count no longer show it, and a tag it alone
    // carried goes.
    n->Access().Delete();
    EXPECT_EQ(manager->FindTag("a"), nullptr);
    ASSERT_NE(manager->FindTag("b"), nullptr);
    EXPECT_FALSE(manager->FindTag("b")->GetNotes().Contains(n));
    EXPECT_TRUE(n->TagList().empty());
    EXPECT_EQ(n->GetTags(), "a, b") << "the note keeps its tag text";

    // Restoring (moving out of the trash) brings it back into each tag.
    n->Access().MoveTo(c);
    ASSERT_NE(manager->FindTag("a"), nullptr);
    EXPECT_TRUE(manager->FindTag("a")->GetNotes().Contains(n));
    EXPECT_TRUE(manager->FindTag("b")->GetNotes().Contains(n));
    EXPECT_EQ(manager->FindTag("b")->GetNotes().Count(), 2);
    EXPECT_EQ(n->TagList().size(), 2u);

    // A move between categories touches no tag list.
    n->Access().MoveTo(c);
    // Moving a note that is not in the trash leaves the tag counts as they were.
    EXPECT_EQ(manager->FindTag("b")->GetNotes().Count(), 2);
}

// The note holds its tag manager only weakly here. Once the last strong reference is reset, its
// tag list reads empty, and SetTags just sets the text.
TEST_F(ModelsTest, NoteOutlivingItsTagManagerLeavesTagsAlone)
{
    const auto note = Note("n");
    {
        auto manager = std::make_shared<TTagManager>();
        note->SetTagManager(manager);
        note->SetTags("a");
        ASSERT_EQ(note->TagList().size(), 1u);
        // The lists hold their notes; the context that owned them lets go.
        manager.reset();
    }
    EXPECT_TRUE(note->TagList().empty());
    note->SetTags("b");
    EXPECT_EQ(note->GetTags(), "b");
}

// The source lists the category's own notes and then those of its subcategory, and it follows
// moves, new subcategories and deletions in the subtree.
TEST_F(ModelsTest, CategoryListSourceFollowsTheSubtree)
{
    const auto top = Category("Top", root);
    const auto sub = Category("Sub", top);
    const auto elsewhere = Category("Elsewhere", root);
    const auto n1 = Note("n1", top);
    const auto n2 = Note("n2", sub);
    const auto n3 = Note("n3", elsewhere);

    // The tree subscribes to every node; a change is raised on the category
    // whose notes changed and then on its ancestors.
    std::vector<void*> countChanges;
    // Records the sender of each total-count change, to check the order in which they are raised.
    for (const auto& c : {top, sub})
        c->OnTotalNoteCountChanged().Add([&](void* sender) { countChanges.push_back(sender); });

    {
        // The source lives only inside this block, so the checks after it show what its
        // destruction undoes.
        const auto source = top->CreateNoteListSource();
        EXPECT_EQ(source->GetName(), "Top");
        EXPECT_EQ(Names(source->GetNotes()), (QStringList{"n1", "n2"}));
        // The source's count event is the category's own total-count event object, not a copy.
        EXPECT_EQ(&source->OnNoteCountChanged(), &top->OnTotalNoteCountChanged());

        // Moving n3 under sub raises the count change on sub first and then on top, and top's
        // total becomes 3: n1, n2 and n3.
        n3->Access().MoveTo(sub);
        EXPECT_EQ(Names(source->GetNotes()), (QStringList{"n1", "n2", "n3"}));
        EXPECT_EQ(top->Access().GetTotalNoteCount(), 3);
        EXPECT_EQ(countChanges, (std::vector<void*>{sub.get(), top.get()}));

        // A category with one note, built elsewhere and then moved under top, brings n4 into the
        // source.
        const auto subsub = Category("New", elsewhere);
        Note("n4", subsub);
        subsub->Access().MoveTo(top);
        EXPECT_EQ(Names(source->GetNotes()), (QStringList{"n1", "n2", "n3", "n4"}));

        // Deleting sub trashes n2 and n3, so they leave the source. Deleting n1 then leaves only
        // n4.
        sub->Access().Delete();
        EXPECT_EQ(Names(source->GetNotes()), (QStringList{"n1", "n4"}));

        n1->Access().Delete();
        EXPECT_EQ(Names(source->GetNotes()), (QStringList{"n4"}));
    }
    // The source let go of the lists it followed.
    EXPECT_TRUE(top->Notes().OnChanged().IsEmpty());
    EXPECT_TRUE(top->Categories().OnChanged().IsEmpty());
}

// A plain source keeps duplicates: adding the same note twice gives Count 2. Each add and each
// remove call raises a count change, including removing a note that is not there, so there are 4
// in all. The sender is the list itself.
TEST_F(ModelsTest, NoteListSourceRaisesCountChanges)
{
    TNoteListSource list("L");
    int raised = 0;
    list.OnNoteCountChanged().Add([&](void* sender) {
        EXPECT_EQ(sender, &list);
        ++raised;
    });
    const auto n = Note("n");
    list.AddNote(n);
    list.AddNote(n);
    EXPECT_EQ(list.GetNotes().Count(), 2);
    list.RemoveNote(n.get());
    list.RemoveNote(Note("absent").get());
    EXPECT_EQ(raised, 4);
    EXPECT_EQ(list.GetNotes().Count(), 1);
}

} // namespace
