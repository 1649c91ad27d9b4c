// The note database's object context on real note databases: identifiers,
// row loading and the rebuilt tree, lazy loading, bodies written by the save,
// filter lists that follow saves and merges, and the saved-state metadata.
#include "core/cryptography.h"
#include "core/databasescripts.h"
#include "core/datafilestorage.h"
#include "core/sqlite3wrap.h"
#include "core/utils.h"
#include "model/notecontext.h"
#include "model/notefilterlist.h"
#include "model/tags.h"
#include "testenv.h"

#include <QDir>
#include <QRandomGenerator>
#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <map>
#include <sys/resource.h>

using namespace qx;

namespace {

// Each test runs on a real database at Data/QxNote.db in its own temporary directory. Note bodies
// go to Data/Notes/<id>.db beside it.
class NoteContextTest : public ::testing::Test {
protected:
    qxtest::TempDir dir;
    QString file = dir.file("Data/QxNote.db");
    TSQLite3Database db;
    IDBConnectionPtr connection;

    void SetUp() override { Open(); }

    // Closes an open database first, so Open can be called again. OpenOrCreateDatabase runs the
    // user script to create the tables, and the connection wraps the same database object.
    void Open()
    {
        if (db.IsOpen())
            db.Close();
        OpenOrCreateDatabase(db, file, TDatabaseScripts::UserScript());
        connection = CreateSqliteConnection(&db, file);
        connection->Open();
    }

    // Results come back as strings, so numbers compare as text, such as "0" or "1".
    QString Scalar(const QString& sql)
    {
        const IDBCommandPtr c = connection->CreateCommand();
        c->SetCommandText(sql);
        return c->ExecuteScalar().toString();
    }

    // Writes straight to the database, bypassing any context. Tests use it to seed rows that a
    // context then loads.
    void Exec(const QString& sql) { db.ExecuteChecked(sql); }

    QString BodyFile(std::int64_t id) const { return dir.file(QStringLiteral("Data/Notes/%1.db").arg(id)); }

    // What the store does for a new note.
    TNotePtr NewNote(TNoteStoreDataContext& ctx, const TCategoryPtr& category = nullptr)
    {
        // The id must come before AttachBody, because the body file is named by it. The empty
        // content is marked changed, so the first save writes a body file. The note joins the
        // context before it is moved into a category.
        const auto note = ctx.CreateInstance<TNote>();
        note->SetSyncOperation(soCreate);
        note->SetID(ctx.GenerateNextID(TNote::StaticClassInfo()));
        note->SetCreatedTime(QDateTime::currentDateTimeUtc());
        note->SetUpdatedTime(note->GetCreatedTime());
        AttachBody(note);
        note->SetContent(QString());
        note->SetIsContentChanged(true);
        ctx.AddObject(note);
        if (category)
            note->Access().MoveTo(category);
        return note;
    }

    // A new category in the context, marked soCreate, with an id from the context's generator.
    TCategoryPtr NewCategory(TNoteStoreDataContext& ctx, const QString& name)
    {
        const auto category = ctx.CreateInstance<TCategory>();
        category->SetSyncOperation(soCreate);
        category->SetID(ctx.GenerateNextID(TCategory::StaticClassInfo()));
        category->SetName(name);
        ctx.AddObject(category);
        return category;
    }

    // Notes loaded from rows get no content data here, so tests attach the body file by id before
    // reading content.
    void AttachBody(const TNotePtr& note)
    {
        note->SetContentData(std::make_shared<TNoteContentDataFile>(&note->Access(), BodyFile(note->GetID())));
    }

    // Reads a body file through a data object that has no owning note.
    static QString StoredBody(const QString& path) { return TNoteContentDataFile(nullptr, path).LoadFromFile(); }
};

// Keeps list order, so comparisons also check the order of the notes.
QStringList Names(const TEntityList<TNote>& notes)
{
    QStringList out;
    for (const auto& n : notes)
        out << n->GetName();
    return out;
}

// Every entity class starts at 1 in an empty database. The virtual root class has no generator and
// throws. Initializing a generator with a null connection throws too.
TEST_F(NoteContextTest, IdentifiersStartAtOneAndAreNeverReused)
{
    {
        TNoteStoreDataContext ctx(connection);
        EXPECT_EQ(ctx.GenerateNextID(TCategory::StaticClassInfo()), 1);
        EXPECT_EQ(ctx.GenerateNextID(TNote::StaticClassInfo()), 1);
        EXPECT_EQ(ctx.GenerateNextID(TAttachment::StaticClassInfo()), 1);
        try {
            ctx.GenerateNextID(TPrivateNotes::StaticClassInfo());
            FAIL();
        } catch (const EInvalidOperation& e) {
            EXPECT_EQ(e.message(), QStringLiteral("Failed to get id generator of the class type."));
        }
    }
    EXPECT_THROW(TQxEntityIDGenerator().Initialize(nullptr), ECheckNotNullException);

    // Seeds category 7 and note 3, then deletes both through a context. SaveChanges reports 2, and
    // the rows move into the _Deleted tables.
    Exec("INSERT INTO Categories(ID, SyncOperation, ParentID, Name) VALUES(7, 0, -1, 'seven');"
         "INSERT INTO Notes(ID, SyncOperation, CategoryID, Name) VALUES(3, 0, 7, 'three');");
    {
        TNoteStoreDataContext ctx(connection);
        ctx.LoadAll();
        ctx.RemoveObject(ctx.Categories().FindOne(7));
        ctx.RemoveObject(ctx.Notes().FindOne(3));
        EXPECT_EQ(ctx.SaveChanges(), 2);
    }
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM Categories"), "0");
    EXPECT_EQ(Scalar("SELECT Name FROM Categories_Deleted WHERE ID=7"), "seven");
    EXPECT_EQ(Scalar("SELECT Name || CategoryID FROM Notes_Deleted WHERE ID=3"), "three7");

    // A new context starts past the highest id, deleted rows included: category 7 gives 8, note 3
    // gives 4, and attachments, which have no rows, give 1.
    TNoteStoreDataContext reopened(connection);
    EXPECT_EQ(reopened.GenerateNextID(TCategory::StaticClassInfo()), 8);
    EXPECT_EQ(reopened.GenerateNextID(TNote::StaticClassInfo()), 4);
    EXPECT_EQ(reopened.GenerateNextID(TAttachment::StaticClassInfo()), 1);

    // A nested context shares the generator: the two never hand out the same.
    TNoteStoreDataContext nested(connection, reopened.KeyGenerator());
    // A context built on another's key generator is lazy. The two draw from one sequence, so they
    // get 9 and then 10.
    EXPECT_TRUE(nested.IsLazy());
    EXPECT_FALSE(reopened.IsLazy());
    EXPECT_EQ(nested.GenerateNextID(TCategory::StaticClassInfo()), 9);
    EXPECT_EQ(reopened.GenerateNextID(TCategory::StaticClassInfo()), 10);
}

TEST_F(NoteContextTest, LoadAllRebuildsTreeListsAndTags)
{
    // Category 4 names a parent, 99, that does not exist, so it ends with no parent. Notes point
    // at a deleted category, at a missing one, and at none (a trashed note). Attachment 2 is
    // deleted, and attachment 3 names a missing note.
    Exec("INSERT INTO Categories(ID, SyncOperation, ParentID, Name, AccessLevel, Type, IsDeleted) VALUES"
         " (1, 0, -1, 'Top', 1, 0, 0), (2, 0, 1, 'Sub', 1, 0, 0), (3, 3, -1, 'Gone', 0, 0, 1), (4, 0, 99, 'Orphan', 0, 0, 0);"
         "INSERT INTO Notes(ID, SyncOperation, CategoryID, Name, Tags, IsDeleted, ContentTypes, CreatedTime, UpdatedTime) VALUES"
         " (1, 0, 2, 'in sub', 'x, y', 0, 258, 1700000000123, 0),"
         " (2, 0, 3, 'in deleted category', 'y', 0, 4, 0, 0),"
         " (3, 0, 50, 'no category', NULL, 0, NULL, NULL, NULL),"
         " (4, 2, 1, 'trashed', 'z', 1, 0, 0, 0);"
         "INSERT INTO Attachments(ID, SyncOperation, NoteID, Name, Type, Size, IsDeleted) VALUES"
         " (1, 0, 1, 'a.bin', 0, '1048576', 0), (2, 3, 1, 'b.bin', 0, '5', 1), (3, 0, 77, 'c.png', 1, NULL, 0);");

    TNoteStoreDataContext ctx(connection);
    ctx.LoadAll();
    const auto top = ctx.Categories().FindOne(1);
    const auto sub = ctx.Categories().FindOne(2);
    const auto gone = ctx.Categories().FindOne(3);
    const auto orphan = ctx.Categories().FindOne(4);
    EXPECT_EQ(sub->GetParent(), top);
    EXPECT_TRUE(top->Categories().Contains(sub));
    EXPECT_FALSE(orphan->HasParent());
    // The stored AccessLevel 1 loads as public, and the stored SyncOperation 3 of the deleted
    // category loads as soDelete.
    EXPECT_EQ(sub->GetAccessLevel(), alPublic);
    EXPECT_EQ(gone->GetSyncOperation(), soDelete);

    const auto n1 = ctx.Notes().FindOne(1);
    EXPECT_EQ(n1->GetCategory(), sub);
    EXPECT_EQ(Names(sub->Notes()), QStringList{"in sub"});
    EXPECT_EQ(Names(gone->Notes()), QStringList{"in deleted category"}) << "a deleted category still takes its notes";
    EXPECT_EQ(ctx.Notes().FindOne(3)->GetCategory(), nullptr);
    EXPECT_FALSE(top->Notes().Contains(ctx.Notes().FindOne(4))) << "trashed notes stay out";
    // The stored ContentTypes value 258 is 0x102; only its low byte, 2, is kept.
    EXPECT_EQ(n1->GetContentTypes(), 2) << "the low byte of the stored set";
    // Times are stored as milliseconds since the epoch. A stored 0 or NULL loads as an invalid
    // time.
    EXPECT_EQ(n1->GetCreatedTime().toMSecsSinceEpoch(), 1700000000123);
    EXPECT_FALSE(n1->GetUpdatedTime().isValid());
    EXPECT_FALSE(ctx.Notes().FindOne(3)->GetCreatedTime().isValid());

    ASSERT_EQ(n1->Attachments().Count(), 1);
    const auto a1 = n1->Attachments()[0];
    // The size is stored as the text '1048576' and is read back as a number. A deleted attachment
    // is not linked to its note, and an unmatched NoteID, 77, is kept as it was.
    EXPECT_EQ(a1->GetSize(), 1048576);
    EXPECT_EQ(a1->GetNote(), n1);
    EXPECT_EQ(ctx.Attachments().FindOne(2)->GetNote(), nullptr) << "deleted attachments stay out";
    EXPECT_EQ(ctx.Attachments().FindOne(3)->GetNoteID(), 77);

    // Tag x comes from note 1, tag y from notes 1 and 2. Tag z is carried only by trashed note 4,
    // so it is never created.
    EXPECT_EQ(ctx.TagManager().FindTag("x")->GetNotes().Count(), 1);
    EXPECT_EQ(ctx.TagManager().FindTag("y")->GetNotes().Count(), 2);
    EXPECT_EQ(ctx.TagManager().FindTag("z"), nullptr) << "a trashed note enters no tag";

    // Nothing of the rebuild counts as a change.
    EXPECT_EQ(ctx.SaveChanges(), -1);
    for (const auto& n : ctx.Notes().FindAll())
        EXPECT_EQ(n->GetEntityState(), TEntityState::esUnchanged);

    // The deleted note still knows its category's server identifier.
    Exec("UPDATE Categories SET RemoteID='R1' WHERE ID=1;");
    // The trashed note has no category object, yet it resolves its category's remote id through
    // its kept category id.
    top->SetRemoteID("R1");
    EXPECT_EQ(ctx.Notes().FindOne(4)->GetCategoryRemoteID(), "R1");
}

// Loading keeps a stored tag text that is already in its joined form and
// parses it without copies; whatever the text, the loaded note must end as
// the tag setter would leave it.
TEST_F(NoteContextTest, LoadedTagsAreWhatTheSetterMakesOfTheStoredText)
{
    // Each stored text is paired with whether its note is deleted. The texts cover a full-width
    // comma, a newline, long tags, duplicates, blanks, an empty value and CJK.
    const std::vector<std::pair<QString, bool>> stored = {
        {QStringLiteral("a, b"), false},
        {QStringLiteral("b ,a,,b"), false},
        {QStringLiteral("  c\uFF0C d  "), false},
        {QStringLiteral("e\nf, g"), false},
        {QString(25, QLatin1Char('h')) + QStringLiteral(", ") + QString(22, QLatin1Char('h')), false},
        {QStringLiteral(" , "), false},
        {QStringLiteral("   "), false},
        {QString(), false},
        {QStringLiteral("a, trashed"), true},
        {QStringLiteral("\u6807\u7B7E, a"), false},
    };
    // Inserted with bound parameters, so a null QString and newlines are stored exactly as given.
    for (std::size_t i = 0; i < stored.size(); ++i) {
        const IDBCommandPtr insert = connection->CreateCommand();
        insert->SetCommandText(QStringLiteral(
            "INSERT INTO Notes(ID, SyncOperation, CategoryID, Name, Tags, IsDeleted) VALUES(:ID, 0, 1, 'n', :Tags, :IsDeleted)"));
        {
            insert->AddPrameter(QStringLiteral("ID"), QVariant::fromValue<qint64>(qint64(i) + 1));
            insert->AddPrameter(QStringLiteral("Tags"), stored[i].first);
            insert->AddPrameter(QStringLiteral("IsDeleted"), QVariant::fromValue<qint64>(stored[i].second ? 1 : 0));
            insert->ExecuteNonQuery();
        }
    }
    TNoteStoreDataContext ctx(connection);
    ctx.LoadAll();
    std::map<QString, int> expectedCounts;
    for (std::size_t i = 0; i < stored.size(); ++i) {
        const auto& [text, deleted] = stored[i];
        const auto note = ctx.Notes().FindOne(qint64(i) + 1);
        ASSERT_TRUE(note);
        // A note with no tag manager only normalizes the text, which gives the expected stored
        // form.
        TNote reference;
        reference.SetTags(text);
        EXPECT_EQ(note->GetTags(), reference.GetTags()) << text.toStdString();
        QStringList lists;
        for (const TTagNoteListSource* list : note->TagList())
            lists << list->GetName();
        // A live note's lists must equal ParseTags of the stored text; a deleted note has none.
        EXPECT_EQ(lists, deleted ? QStringList() : ParseTags(text)) << text.toStdString();
        for (const QString& tag : lists) {
            ++expectedCounts[tag];
            EXPECT_TRUE(ctx.TagManager().FindTag(tag)->GetNotes().Contains(note)) << tag.toStdString();
        }
    }
    // The manager holds exactly the tags of live notes, and each tag counts the same notes as the
    // loop tallied.
    ASSERT_EQ(ctx.TagManager().AllTags().size(), expectedCounts.size());
    for (const auto& [tag, count] : expectedCounts)
        EXPECT_EQ(ctx.TagManager().FindTag(tag)->GetNotes().Count(), count) << tag.toStdString();
    EXPECT_EQ(ctx.SaveChanges(), -1) << "loading changes nothing";
}

TEST_F(NoteContextTest, SavedEntitiesReadBackTheSame)
{
    std::int64_t noteID = 0;
    const QDateTime created = QDateTime::fromMSecsSinceEpoch(1600000000456, Qt::UTC);
    {
        TNoteStoreDataContext ctx(connection);
        // The public root is not added to the context. It is only the parent that gives the
        // subtree its access level.
        auto shared = std::make_shared<TPublicNotes>();
        shared->SetID(-1);
        const auto top = NewCategory(ctx, "Shared");
        shared->Access().AddCategory(top);
        const auto sub = NewCategory(ctx, "Sub");
        top->Access().AddCategory(sub);
        const auto note = NewNote(ctx, sub);
        noteID = note->GetID();
        // Passing true makes the text "body" the title.
        note->Access().SaveContent("<p>body</p><img src=x>", true);
        note->SetTags(QStringLiteral("t1，t2"));
        note->SetCreatedTime(created);
        note->SetIsStarred(true);
        note->SetLastRemoteContentChecksum("last");
        const auto attachment = ctx.CreateInstance<TAttachment>();
        attachment->SetID(ctx.GenerateNextID(TAttachment::StaticClassInfo()));
        attachment->SetName("big.bin");
        // 5,000,000,000 is above the 32-bit range, so the round trip checks that the size stays
        // 64-bit.
        attachment->SetSize(5'000'000'000LL);
        attachment->SetAttachmentType(Embedded);
        note->Access().AddAttachment(attachment);
        ctx.AddObject(attachment);
        // Four rows: two categories, the note and the attachment.
        EXPECT_EQ(ctx.SaveChanges(), 4);
    }
    EXPECT_EQ(Scalar("SELECT AccessLevel FROM Categories WHERE Name='Sub'"), "1") << "the effective level is stored";

    TNoteStoreDataContext ctx(connection);
    ctx.LoadAll();
    const auto note = ctx.Notes().FindOne(noteID);
    ASSERT_TRUE(note);
    EXPECT_EQ(note->GetName(), "body");
    EXPECT_EQ(note->GetTags(), "t1, t2");
    EXPECT_EQ(note->GetCreatedTime(), created);
    EXPECT_TRUE(note->GetIsStarred());
    EXPECT_TRUE(ContentTypesContain(note->GetContentTypes(), TContentType::Image));
    EXPECT_EQ(note->GetLastRemoteContentChecksum(), "last");
    // After the reload the note is still soCreate: saving locally leaves the sync operation as it
    // was.
    EXPECT_EQ(note->GetSyncOperation(), soCreate);
    EXPECT_EQ(note->GetCategory()->GetName(), "Sub");
    EXPECT_EQ(note->Attachments()[0]->GetSize(), 5'000'000'000LL);
    EXPECT_TRUE(note->Attachments()[0]->IsEmbedded());
    // The reloaded note has no content data until it is attached, after which the saved body reads
    // back.
    AttachBody(note);
    EXPECT_EQ(note->GetContent(), "<p>body</p><img src=x>");
}

TEST_F(NoteContextTest, SaveWritesTheBodiesOfNewAndContentChangedNotesOnly)
{
    // The seeded rows have no body files at first.
    Exec("INSERT INTO Notes(ID, SyncOperation, CategoryID, Name) VALUES(1, 0, 0, 'edited'), (2, 0, 0, 'renamed');");
    TNoteStoreDataContext ctx(connection);
    ctx.LoadAll();
    const auto edited = ctx.Notes().FindOne(1);
    const auto renamed = ctx.Notes().FindOne(2);
    AttachBody(edited);
    AttachBody(renamed);
    edited->Access().SaveContent("new body", false);
    renamed->Access().Rename("new title");
    const auto fresh = NewNote(ctx);
    fresh->SetContent("fresh body");

    // Three rows are saved, but body files are written only for the edited note and the new one.
    EXPECT_EQ(ctx.SaveChanges(), 3);
    EXPECT_EQ(StoredBody(BodyFile(1)), "new body");
    EXPECT_EQ(StoredBody(BodyFile(fresh->GetID())), "fresh body");
    EXPECT_FALSE(QFile::exists(BodyFile(2))) << "a title change leaves the body alone";
    // The row's checksum is the MD5 hex of the body that was written.
    EXPECT_EQ(Scalar("SELECT ContentChecksum FROM Notes WHERE ID=1"), MD5Hex("new body"));
}

// A body that cannot be written fails its note's save, named by its title:
// its row does not claim a checksum and size that no file matches, and the
// other changes of the store are not kept waiting for it.
TEST_F(NoteContextTest, BodyThatCannotBeWrittenFailsOnlyItsNote)
{
    std::int64_t id = 0;
    {
        TNoteStoreDataContext ctx(connection);
        const auto note = NewNote(ctx);
        id = note->GetID();
        note->Access().SaveContent("old body", false);
        ASSERT_EQ(ctx.SaveChanges(), 1);
    }
    const QString rowOf = "SELECT ContentChecksum || '/' || ContentSize || '/' || Name FROM Notes WHERE ID=" + QString::number(id);
    const QString rowBefore = Scalar(rowOf);

    TNoteStoreDataContext ctx(connection);
    ctx.LoadAll();
    const auto note = ctx.Notes().FindOne(id);
    AttachBody(note);
    const auto other = NewNote(ctx);
    other->Access().Rename("other");
    // A body far larger than the file-size limit below, that does not compress.
    QString big = "<p>大标题</p>";
    // 100000 random CJK characters from U+4E00 to U+4E00+0x4FFF. Random text stays above the 64
    // KiB limit once stored.
    for (int i = 0; i < 100000; ++i)
        big.append(QChar(0x4E00 + QRandomGenerator::global()->bounded(0x5000)));
    note->Access().SaveContent(big, true);
    const QString title = note->GetName();

    // The process may not grow any file beyond 64 KiB: writing the new body
    // fails, the database and its journal stay below.
    struct rlimit old {};
    // The old limit is saved for restoring. SIGXFSZ is ignored, so passing the limit makes the
    // write fail with an error instead of ending the process.
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = old;
    // Only the soft limit is lowered, to 64 KiB, so it can be raised back without privileges.
    limited.rlim_cur = 64 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    // The destructor restores the limit and the signal handler even when an ASSERT leaves the test
    // early.
    struct TRestore {
        rlimit limit;
        decltype(oldHandler) handler;
        ~TRestore()
        {
            setrlimit(RLIMIT_FSIZE, &limit);
            std::signal(SIGXFSZ, handler);
        }
    } restore{old, oldHandler};
    QStringList failures;
    // Catches the note's save error, so both attempts run and each message is kept.
    const auto save = [&] {
        try {
            ctx.SaveChanges();
        } catch (const ENoteContentSaveError& e) {
            failures << e.message();
        }
    };
    save();
    // Still failing, the note does not block a later change of another one.
    other->Access().Rename("other renamed");
    save();
    // Lifted before the checks, which read the database and the files.
    setrlimit(RLIMIT_FSIZE, &old);

    // Both saves fail for the note, and the first message names its title.
    ASSERT_EQ(failures.size(), 2);
    EXPECT_TRUE(failures[0].contains(title)) << failures[0].toStdString();
    // The note's checksum, size and name in its row are unchanged, while the other note's rename
    // was saved despite the failure.
    EXPECT_EQ(Scalar(rowOf), rowBefore);
    EXPECT_EQ(Scalar("SELECT Name FROM Notes WHERE ID=" + QString::number(other->GetID())), "other renamed");
    EXPECT_EQ(StoredBody(BodyFile(id)), "old body");
    // Nothing matching *.tmp* or a hidden file is left in the Notes directory.
    EXPECT_TRUE(QDir(dir.file("Data/Notes")).entryList({"*.tmp*", ".*"}, QDir::Files | QDir::Hidden).isEmpty())
        << "no temporary file is left behind";

    // The note's changes were kept: the next save writes them.
    EXPECT_EQ(ctx.SaveChanges(), 1);
    // Once the limit is lifted, the next save writes the pending note: its body, checksum and
    // title.
    EXPECT_EQ(StoredBody(BodyFile(id)), big);
    EXPECT_EQ(Scalar("SELECT ContentChecksum FROM Notes WHERE ID=" + QString::number(id)), MD5Hex(big));
    EXPECT_EQ(Scalar("SELECT Name FROM Notes WHERE ID=" + QString::number(id)), title);
}

// FindOne on a lazy context loads only the note. Its category and attachments are read on first
// access: the category repository goes from 0 to 1 and the attachment repository from 0 to 2.
TEST_F(NoteContextTest, LazyContextResolvesOnFirstUse)
{
    Exec("INSERT INTO Categories(ID, SyncOperation, ParentID, Name) VALUES(5, 0, -1, 'C');"
         "INSERT INTO Notes(ID, SyncOperation, CategoryID, Name) VALUES(1, 0, 5, 'n');"
         "INSERT INTO Attachments(ID, SyncOperation, NoteID, Name) VALUES(1, 0, 1, 'a'), (2, 0, 1, 'b'), (3, 0, 9, 'c');");
    TNoteStoreDataContext main(connection);
    TNoteStoreDataContext lazy(connection, main.KeyGenerator());
    TRepository& categories = lazy.GetRepository(&TCategory::StaticClassInfo());
    TRepository& attachments = lazy.GetRepository(&TAttachment::StaticClassInfo());

    const auto note = lazy.Notes().FindOne(1);
    ASSERT_TRUE(note);
    EXPECT_EQ(categories.Count(), 0);
    EXPECT_EQ(attachments.Count(), 0);

    EXPECT_EQ(note->GetCategory()->GetName(), "C");
    EXPECT_EQ(categories.Count(), 1);

    EXPECT_EQ(note->Attachments().Count(), 2);
    EXPECT_EQ(attachments.Count(), 2);
    EXPECT_EQ(note->Attachments()[1]->GetNote(), note);
    // Attachment 3 names note 9, so it is loaded only by its own FindOne, and it has no note.
    EXPECT_EQ(lazy.Attachments().FindOne(3)->GetNote(), nullptr);
}

TEST_F(NoteContextTest, FilterListsFollowSavesAndMerges)
{
    Exec("INSERT INTO Notes(ID, SyncOperation, CategoryID, Name, IsStarred) VALUES"
         " (1, 0, 0, 'a', 1), (2, 0, 0, 'b', 0), (3, 0, 0, 'c', 1);");
    TNoteStoreDataContext ctx(connection);
    ctx.LoadAll();
    // The predicate leaves out deleted notes, so a trashed note drops out of the list at the next
    // save.
    TNoteFilterList starred("星标", ctx, [](const TNote& n) { return !n.GetIsDeleted() && n.GetIsStarred(); });
    for (const auto& n : ctx.Notes().FindAll()) {
        if (starred.Accept(*n))
            starred.AddNote(n);
    }
    ASSERT_EQ(Names(starred.GetNotes()), (QStringList{"a", "c"}));

    int countChanges = 0;
    starred.OnNoteCountChanged().Add([&](void*) { ++countChanges; });

    // Edits alone leave membership as it was; the list is updated on SaveChanges.
    ctx.Notes().FindOne(2)->SetIsStarred(true);
    ctx.Notes().FindOne(1)->SetIsStarred(false);
    EXPECT_EQ(Names(starred.GetNotes()), (QStringList{"a", "c"})) << "lists follow saves, not edits";
    ctx.SaveChanges();
    // A note that now matches is appended at the end rather than sorted in: c, then b.
    EXPECT_EQ(Names(starred.GetNotes()), (QStringList{"c", "b"})) << "appended at the end, not sorted in";

    const auto fresh = NewNote(ctx);
    fresh->SetName("d");
    fresh->SetIsStarred(true);
    const auto unstarred = NewNote(ctx);
    unstarred->SetName("e");
    // After the save, note 3 is gone, d joins, and e, which is not starred, stays out.
    ctx.RemoveObject(ctx.Notes().FindOne(3));
    ctx.SaveChanges();
    EXPECT_EQ(Names(starred.GetNotes()), (QStringList{"b", "d"}));

    // A nested context's saved work arrives through a merge.
    TNoteStoreDataContext nested(connection, ctx.KeyGenerator());
    TObjectContextChangeEntries entries;
    // Captures the nested context's change entries just before it raises its events, so they can
    // be merged into ctx below.
    nested.GetOnBeforeRaiseEvents().Add([&](TObjectContext*) { entries = nested.GetChangeEntries(); });
    // Trashing b in the nested context reaches ctx only through the merge.
    nested.Notes().FindOne(2)->Access().Delete();
    const auto inserted = nested.CreateInstance<TNote>();
    inserted->SetID(nested.GenerateNextID(TNote::StaticClassInfo()));
    inserted->SetName("f");
    inserted->SetIsStarred(true);
    inserted->SetTags("merged");
    nested.AddObject(inserted);
    nested.SaveChanges();
    // Two entries: the trashed note and the insert. The insert comes first.
    ASSERT_EQ(entries.size(), 2u);

    // The insert carries a detached copy: no body, no tag lists.
    const auto clone = std::dynamic_pointer_cast<TNote>(entries[0].EntityClone);
    ASSERT_TRUE(clone);
    EXPECT_NE(clone, inserted);
    EXPECT_EQ(clone->GetTagManager(), nullptr);
    EXPECT_EQ(clone->GetTags(), "merged");
    EXPECT_THROW(clone->GetContent(), EInvalidOperation);

    // The merge takes b out of the list and adds f, giving d and f, and the list's count changes
    // are raised.
    ctx.MergeChanges(entries);
    EXPECT_EQ(Names(starred.GetNotes()), (QStringList{"d", "f"}));
    EXPECT_GT(countChanges, 0);
}

// Lists sort and group notes by the times' milliseconds kept apart from the
// times themselves: every way a time reaches a note keeps the two in step,
// already when the change is announced.
TEST_F(NoteContextTest, EveryWayATimeChangesKeepsItsMillisecondsInStep)
{
    // An invalid time maps to 0, the value the note's millisecond fields hold for an empty time.
    const auto ms = [](const QDateTime& t) { return t.isValid() ? t.toMSecsSinceEpoch() : 0; };
    const auto inStep = [&](const TNote& n) {
        return n.GetCreatedMSecs() == ms(n.GetCreatedTime()) && n.GetUpdatedMSecs() == ms(n.GetUpdatedTime());
    };
    const QDateTime t0 = QDateTime::fromMSecsSinceEpoch(1'700'000'000'123, Qt::UTC);

    TNoteStoreDataContext ctx(connection);
    const auto note = NewNote(ctx);
    int heard = 0;
    bool inStepWhenHeard = true;
    note->OnPropertyChanged().Add([&](TNotifiableObject*, const QString& name) {
        if (name == "CreatedTime" || name == "UpdatedTime") {
            ++heard;
            inStepWhenHeard = inStepWhenHeard && inStep(*note);
        }
    });
    // Each change lists the action, the expected created and updated milliseconds, and how many
    // time properties it announces.
    struct Change {
        const char* what;
        std::function<void()> make;
        qint64 created, updated;
        int announced;
    };
    // The same instant given in local time announces nothing, so the comparison is by instant, not
    // by representation. Times before 1970 stay negative (-1500). An emptied time reads 0. A time
    // with an offset keeps its epoch value (5000).
    const Change changes[] = {
        {"updated", [&] { note->SetUpdatedTime(t0); }, ms(note->GetCreatedTime()), ms(t0), 1},
        {"created", [&] { note->SetCreatedTime(t0.addDays(-3)); }, ms(t0.addDays(-3)), ms(t0), 1},
        {"the same instant in local time", [&] { note->SetUpdatedTime(t0.toLocalTime()); }, ms(t0.addDays(-3)), ms(t0), 0},
        {"before 1970", [&] { note->SetUpdatedTime(QDateTime::fromMSecsSinceEpoch(-1500, Qt::UTC)); },
         ms(t0.addDays(-3)), -1500, 1},
        {"emptied", [&] { note->SetCreatedTime(QDateTime()); }, 0, -1500, 1},
        {"a time with an offset", [&] { note->SetCreatedTime(QDateTime::fromMSecsSinceEpoch(5000, Qt::OffsetFromUTC, 3600)); },
         5000, -1500, 1},
    };
    for (const Change& c : changes) {
        heard = 0;
        c.make();
        EXPECT_EQ(note->GetCreatedMSecs(), c.created) << c.what;
        EXPECT_EQ(note->GetUpdatedMSecs(), c.updated) << c.what;
        EXPECT_TRUE(inStep(*note)) << c.what;
        EXPECT_EQ(heard, c.announced) << c.what;
    }
    const QDateTime beforeModified = QDateTime::currentDateTimeUtc();
    // Modified stamps the updated time with the current time, so it is at least the time read just
    // before.
    note->Modified();
    EXPECT_GE(note->GetUpdatedMSecs(), beforeModified.toMSecsSinceEpoch());
    EXPECT_TRUE(inStep(*note));
    EXPECT_TRUE(inStepWhenHeard);

    // The row loader, with stored times of every kind: empty (NULL or 0),
    // before 1970, ordinary.
    Exec("INSERT INTO Notes(ID, SyncOperation, CategoryID, Name, CreatedTime, UpdatedTime) VALUES"
         " (101, 0, 0, 'null', NULL, NULL), (102, 0, 0, 'zero', 0, 0), (103, 0, 0, 'old', -86400000, -1),"
         " (104, 0, 0, 'new', 1700000000123, 1700000000999);");
    // Saved, so the note's own row is there for the loader to read back.
    ctx.SaveChanges();
    const qint64 noteID = note->GetID();
    const qint64 modifiedMs = note->GetUpdatedMSecs();
    {
        TNoteStoreDataContext loaded(connection);
        loaded.LoadAll();
        // NULL and 0 both load as 0. Negative values load as stored. The note's own row gives back
        // 5000 and the stamp from Modified.
        const std::map<qint64, std::pair<qint64, qint64>> expected{
            {101, {0, 0}}, {102, {0, 0}}, {103, {-86400000, -1}}, {104, {1700000000123, 1700000000999}},
            {noteID, {5000, modifiedMs}}};
        for (const auto& [id, times] : expected) {
            const auto n = loaded.Notes().FindOne(id);
            ASSERT_TRUE(n) << id;
            EXPECT_EQ(n->GetCreatedMSecs(), times.first) << id;
            EXPECT_EQ(n->GetUpdatedMSecs(), times.second) << id;
            EXPECT_TRUE(inStep(*n)) << id;
        }
    }

    // A sync's work arrives through a merge: a changed time, and a new note
    // that comes in whole.
    TNoteStoreDataContext nested(connection, ctx.KeyGenerator());
    TObjectContextChangeEntries entries;
    // Captures the nested context's entries just before its events, for the merge below.
    nested.GetOnBeforeRaiseEvents().Add([&](TObjectContext*) { entries = nested.GetChangeEntries(); });
    nested.Notes().FindOne(noteID)->SetUpdatedTime(t0.addSecs(60));
    const auto inserted = nested.CreateInstance<TNote>();
    inserted->SetID(nested.GenerateNextID(TNote::StaticClassInfo()));
    inserted->SetCreatedTime(t0.addSecs(-60));
    inserted->SetUpdatedTime(t0.addSecs(-30));
    nested.AddObject(inserted);
    nested.SaveChanges();
    heard = 0;
    ctx.MergeChanges(entries);
    // The merge announces exactly one time change, the updated time of the existing note. The new
    // note enters ctx as a separate object with its times in step.
    EXPECT_EQ(heard, 1);
    EXPECT_EQ(note->GetUpdatedMSecs(), ms(t0.addSecs(60)));
    EXPECT_TRUE(inStep(*note));
    const auto merged = ctx.Notes().FindOne(inserted->GetID());
    ASSERT_TRUE(merged);
    EXPECT_NE(merged, inserted);
    EXPECT_EQ(merged->GetCreatedMSecs(), ms(t0.addSecs(-60)));
    EXPECT_EQ(merged->GetUpdatedMSecs(), ms(t0.addSecs(-30)));
    EXPECT_TRUE(inStepWhenHeard);
}

// Metadata is read from the saved rows. The large id 8589934597, above 32 bits, stays whole, and
// stored SyncOperation 2 reads as soUpdate.
TEST_F(NoteContextTest, LocalMetadataShowsTheSavedState)
{
    Exec("INSERT INTO Notes(ID, SyncOperation, CategoryID, Name, RemoteID, RemoteVersion, IsDeleted) VALUES"
         " (8589934597, 2, 0, 'big id', 'r', 'v', 1), (2, 0, 0, NULL, NULL, NULL, NULL);"
         "INSERT INTO Attachments(ID, SyncOperation, NoteID, Name, Type, IsDataReady) VALUES"
         " (1, 1, 8589934597, 'a', 1, 1);");
    TNoteStoreDataContext ctx(connection);
    ctx.LoadAll();
    ctx.Notes().FindOne(2)->SetName("unsaved");

    const TLocalMetadata metadata = ctx.GetLocalMetadata();
    ASSERT_EQ(metadata.Notes.size(), 2u);
    // The rows may come in either order, so each is picked out by its id.
    const TNoteInfo& big = metadata.Notes[0].ID == 2 ? metadata.Notes[1] : metadata.Notes[0];
    const TNoteInfo& plain = metadata.Notes[0].ID == 2 ? metadata.Notes[0] : metadata.Notes[1];
    EXPECT_EQ(big.ID, 8589934597LL);
    EXPECT_EQ(big.SyncOperation, soUpdate);
    EXPECT_EQ(big.RemoteID, "r");
    EXPECT_EQ(big.RemoteVersion, "v");
    EXPECT_TRUE(big.IsDeleted);
    // The name set after loading is not saved, so the metadata shows the stored NULL as an empty
    // name.
    EXPECT_EQ(plain.Name, QString()) << "the unsaved name is not shown";
    EXPECT_FALSE(plain.IsDeleted);

    ASSERT_EQ(metadata.Attachments.size(), 1u);
    const TAttachmentInfo& a = metadata.Attachments[0];
    // The attachment's note id is an optional that holds the full 64-bit id. Stored type 1 reads
    // as Embedded and stored SyncOperation 1 as soCreate.
    EXPECT_EQ(a.NoteID, std::optional<std::int64_t>(8589934597LL));
    EXPECT_EQ(a.AttachmentType, Embedded);
    EXPECT_TRUE(a.IsDataReady);
    EXPECT_EQ(a.SyncOperation, soCreate);
}

} // namespace
