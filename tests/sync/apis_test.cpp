/*
 * Tests the sync layer's calls against the local test service that ServiceTest provides. Each test
 * makes a call through TSyncApis or a free helper, then checks both the request the service logged
 * (method, target, headers, JSON body or multipart parts) and what the call made of the answer.
 * FaultRule entries make the service answer a path prefix with a chosen status and body, or cut
 * the connection, to reach the error paths. The plain TEST cases need no service: the ordering of
 * remote categories, parsing of wire names and times, and public addresses.
 */
#include "synctest.h"

#include "core/cryptography.h"
#include "core/datafilestorage.h"
#include "core/utils.h"
#include "model/models.h"
#include "sync/api_category.h"
#include "sync/api_note.h"
#include "sync/apis.h"
#include "sync/httpsession.h"
#include "sync/syncexceptions.h"
#include "testenv.h"

#include <QBuffer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUrl>

using namespace qx;
using namespace qxtest;

namespace {

// Entities are built in memory only, with IDs counted up from nextID, and note content lives in
// files under dir. apis is a client made with no arguments; the last two tests show it opens a
// connection per call.
class SyncApisTest : public ServiceTest {
protected:
    TempDir dir;
    std::int64_t nextID = 0;
    TSyncApis apis;

    // Passing a parent adds the new category to it, and the parent's remote ID then travels as the
    // child's parentId.
    TCategoryPtr Category(const QString& name, const QString& remoteID = QString(), const TCategoryPtr& parent = nullptr)
    {
        auto c = std::make_shared<TCategory>();
        c->SetID(++nextID);
        c->SetName(name);
        c->SetRemoteID(remoteID);
        if (parent)
            parent->Access().AddCategory(c);
        return c;
    }
    TNotePtr Note(const QString& name, const TCategoryPtr& category = nullptr)
    {
        auto n = std::make_shared<TNote>();
        n->SetID(++nextID);
        n->SetName(name);
        // Each note's content goes to a file named after its ID, for example 3.db for ID 3, so
        // SaveContent has somewhere to write.
        n->SetContentData(std::make_shared<TNoteContentDataFile>(&n->Access(), dir.file(QString::number(n->GetID()) + ".db")));
        if (category)
            category->Access().AddNote(n);
        return n;
    }
    TAttachmentPtr Attach(const TNotePtr& note, const QString& name)
    {
        auto a = std::make_shared<TAttachment>();
        a->SetID(++nextID);
        a->SetName(name);
        note->Access().AddAttachment(a);
        return a;
    }
    // Adds a fault rule so that requests whose path starts with path get this status and body
    // instead of the service's own answer.
    void scriptAnswer(const QString& path, const QByteArray& body, int status = 200)
    {
        FaultRule f;
        f.PathPrefix = path;
        f.Status = status;
        f.Body = body;
        service->AddFault(f);
    }
    LoggedRequest last() const { return service->Requests().last(); }
    // Invalid JSON or an array body gives an empty object.
    static QJsonObject bodyOf(const LoggedRequest& r) { return QJsonDocument::fromJson(r.Body).object(); }
    // For example, version abc gives "version:abc" with the double quotes included.
    static QByteArray ifMatch(const QString& version) { return "\"version:" + version.toUtf8() + "\""; }
};

} // namespace

TEST_F(SyncApisTest, MetadataListsCategoriesInAnswerOrderAndNoteVersions)
{
    const QString parent = service->AddCategory(token, QStringLiteral("工作"));
    service->AddCategory(token, QStringLiteral("项目"), parent, QStringLiteral("private"), QStringLiteral("normal"));
    const QString n1 = service->AddNote(token, QJsonObject{{QStringLiteral("title"), QStringLiteral("a")}});
    const TRemoteMetadata m = apis.GetRemoteMetadata();
    // Four entries: the two categories the account already has, then the two added, in the order
    // the answer lists them.
    ASSERT_EQ(m.Categories.size(), 4);
    EXPECT_EQ(m.Categories[0].CategoryType, ctDefault);
    EXPECT_EQ(m.Categories[1].AccessLevel, alPublic);
    EXPECT_EQ(m.Categories[2].Name, QStringLiteral("工作"));
    EXPECT_EQ(m.Categories[3].ParentRemoteID, parent);
    EXPECT_EQ(m.Categories[3].fJson.value(QStringLiteral("name")).toString(), QStringLiteral("项目"));
    ASSERT_EQ(m.Notes.size(), 1);
    // m.Notes is keyed by remote ID and holds the version the service reports for that note.
    EXPECT_EQ(m.Notes.value(n1), service->Note(token, n1).value(QStringLiteral("version")).toString());
    const LoggedRequest r = last();
    EXPECT_EQ(r.Method, QStringLiteral("GET"));
    EXPECT_EQ(r.Target, QStringLiteral("/v1.2/metadata-and-note-categories"));
    // The token goes into Authorization as it is, with no scheme word in front.
    EXPECT_EQ(r.Header("Authorization"), QByteArray("test-token"));
    EXPECT_EQ(r.Header("User-Agent"), QByteArray("QxNoteTest/5.0"));
}

TEST_F(SyncApisTest, MetadataOfTheWrongShapeFails)
{
    // Each scripted answer is wrong in a different way: first the metadata list is missing, then
    // the root is a JSON array instead of an object.
    scriptAnswer(QStringLiteral("/v1.2/metadata"), R"({"categories":[]})");
    EXPECT_THROW(apis.GetRemoteMetadata(), EMalformedAnswer);
    scriptAnswer(QStringLiteral("/v1.2/metadata"), R"([])");
    EXPECT_THROW(apis.GetRemoteMetadata(), EMalformedAnswer);
    // An entry without an ID would read as an item deleted on the server.
    scriptAnswer(QStringLiteral("/v1.2/metadata"), R"({"categories":[],"metadata":[{"version":"v"}]})");
    EXPECT_THROW(apis.GetRemoteMetadata(), EMalformedAnswer);
    // An unknown category type is not a shape error. It surfaces as EArgumentException naming the
    // type, and ADD_FAILURE catches a call that returns instead.
    scriptAnswer(QStringLiteral("/v1.2/metadata"),
                 R"({"categories":[{"id":"c","version":"v","name":"n","parentId":"","accessLevel":"private","type":"odd"}],"metadata":[]})");
    try {
        apis.GetRemoteMetadata();
        ADD_FAILURE();
    } catch (const EArgumentException& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Unknown category type: odd"));
    }
    // With a token the service rejects, the 401 comes back as the status of
    // EHttpProtocolException.
    SetCurrentAuthToken(QStringLiteral("wrong"));
    try {
        apis.GetRemoteMetadata();
        ADD_FAILURE();
    } catch (const EHttpProtocolException& e) {
        EXPECT_EQ(e.ErrorCode(), 401);
    }
}

TEST_F(SyncApisTest, CategoriesAreCreatedUpdatedAndDeleted)
{
    auto top = Category(QStringLiteral("顶层"));
    // true creates: a POST to the collection without If-Match. The result's remote ID and version
    // are not written to the category, so the test copies them over itself.
    TCategorySyncResult created = apis.CreateOrUpdateRemoteCategory(top.get(), true);
    LoggedRequest r = last();
    EXPECT_EQ(r.Method, QStringLiteral("POST"));
    EXPECT_EQ(r.Target, QStringLiteral("/v1.2/note-category"));
    EXPECT_FALSE(r.HasHeader("If-Match"));
    // A top-level category sends an empty parentId, and the body holds exactly these three fields.
    EXPECT_EQ(bodyOf(r), (QJsonObject{{QStringLiteral("name"), QStringLiteral("顶层")},
                                     {QStringLiteral("parentId"), QString()},
                                     {QStringLiteral("accessLevel"), QStringLiteral("private")}}));
    ASSERT_FALSE(created.RemoteID.isEmpty());
    top->SetRemoteID(created.RemoteID);
    top->SetRemoteVersion(created.RemoteVersion);

    auto child = Category(QStringLiteral("子"), QString(), top);
    const TCategorySyncResult childResult = apis.CreateOrUpdateRemoteCategory(child.get(), true);
    EXPECT_EQ(bodyOf(last()).value(QStringLiteral("parentId")).toString(), created.RemoteID);

    top->SetName(QStringLiteral("改名"));
    // false updates at the category's own address with its current version in If-Match, and the
    // service hands out a new version.
    const TCategorySyncResult updated = apis.CreateOrUpdateRemoteCategory(top.get(), false);
    r = last();
    EXPECT_EQ(r.Target, QStringLiteral("/v1.2/note-category/") + created.RemoteID);
    EXPECT_EQ(r.Header("If-Match"), ifMatch(created.RemoteVersion));
    EXPECT_EQ(updated.RemoteID, created.RemoteID);
    EXPECT_NE(updated.RemoteVersion, created.RemoteVersion);

    // A stale version is refused; the current one deletes.
    EXPECT_THROW(apis.DeleteRemoteCategory(top.get()), EHttpProtocolException);
    // top still held the version from creation, which the update made stale; that is why the
    // delete before this line was refused.
    top->SetRemoteVersion(updated.RemoteVersion);
    apis.DeleteRemoteCategory(top.get());
    r = last();
    EXPECT_EQ(r.Method, QStringLiteral("DELETE"));
    EXPECT_EQ(r.Target, QStringLiteral("/v1.2/note-category/") + created.RemoteID);
    EXPECT_EQ(r.Header("If-Match"), ifMatch(updated.RemoteVersion));
    // Gone already: a 404 counts as done.
    EXPECT_NO_THROW(apis.DeleteRemoteCategory(top.get()));
    // The repeated delete did reach the service and got 404, yet no exception came out.
    EXPECT_EQ(last().Status, 404);
    EXPECT_THROW(apis.CreateOrUpdateRemoteCategory(nullptr, true), ECheckNotNullException);
    (void)childResult;
}

TEST_F(SyncApisTest, DeleteAddressesAndTheirFailures)
{
    // Remote IDs holding '/' and ' ' show each ID percent-encoded into its address: r/1 becomes
    // r%2F1 and n 2 becomes n%202.
    auto c = Category(QStringLiteral("c"), QStringLiteral("r/1"));
    auto n = Note(QStringLiteral("n"));
    n->SetRemoteID(QStringLiteral("n 2"));
    auto a = Attach(n, QStringLiteral("a.txt"));
    a->SetRemoteID(QStringLiteral("a3"));
    const QString base = SyncUrls().BaseUrl;
    EXPECT_EQ(GetDeleteUrl(c.get()), base + QStringLiteral("note-category/r%2F1"));
    EXPECT_EQ(GetDeleteUrl(n.get()), base + QStringLiteral("note/n%202"));
    EXPECT_EQ(GetDeleteUrl(a.get()), base + QStringLiteral("note-attachment/a3"));
    EXPECT_THROW(GetDeleteUrl(nullptr), ECheckNotNullException);
    // A note without a remote ID fails before any request is sent, which the empty log below
    // confirms.
    auto bare = Note(QStringLiteral("no id"));
    try {
        apis.DeleteRemoteEntity(bare.get());
        ADD_FAILURE();
    } catch (const EArgumentException& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Missing RemoteID."));
    }
    EXPECT_TRUE(service->Requests().isEmpty());

    // A 409 reaches the caller as the status of EHttpProtocolException, and the logged target
    // shows the encoded ID.
    scriptAnswer(QStringLiteral("/v1.2/note/"), R"({"error":"conflict"})", 409);
    try {
        apis.DeleteRemoteEntity(n.get());
        ADD_FAILURE();
    } catch (const EHttpProtocolException& e) {
        EXPECT_EQ(e.ErrorCode(), 409);
    }
    EXPECT_EQ(last().Target, QStringLiteral("/v1.2/note/n%202"));
    // Joining no IDs is refused rather than giving an empty string.
    EXPECT_THROW(JoinRemoteIDs({}), EInvalidOperation);
    EXPECT_EQ(JoinRemoteIDs({QStringLiteral("a"), QStringLiteral("b")}), QStringLiteral("a,b"));
}

TEST_F(SyncApisTest, NotesAreSentWithTheirMembersAndReadBack)
{
    // The category takes the remote ID of the service's private default category, which then
    // travels as the note's categoryId.
    auto cat = Category(QStringLiteral("c"), service->DefaultCategoryId(token, QStringLiteral("private")));
    auto note = Note(QStringLiteral("标题"), cat);
    note->Access().SaveContent(QStringLiteral("<p>内容 one</p>"), false);
    note->SetSourceUrl(QStringLiteral("https://example.org/"));
    note->SetTags(QStringLiteral("甲, 乙"));
    note->SetIsStarred(true);
    note->SetPasswordHint(QStringLiteral("hint"));
    // Set only to show it is left out: the body's password is empty for a note that isn't
    // encrypted, while the hint goes along.
    note->SetPassword(QStringLiteral("not sent for a plain note"));
    note->SetCreatedTime(QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5), Qt::UTC));
    // 11:04:05 at +08:00 is 03:04:05 UTC, which is what the body's updateTime shows.
    note->SetUpdatedTime(QDateTime(QDate(2024, 1, 2), QTime(11, 4, 5), Qt::OffsetFromUTC, 8 * 3600));

    const TNoteSyncResult created = apis.CreateOrUpdateRemoteNote(note.get(), true);
    LoggedRequest r = last();
    EXPECT_EQ(r.Target, QStringLiteral("/v1.2/note"));
    const QJsonObject body = bodyOf(r);
    EXPECT_EQ(body.value(QStringLiteral("title")).toString(), QStringLiteral("标题"));
    EXPECT_EQ(body.value(QStringLiteral("categoryId")).toString(), cat->GetRemoteID());
    EXPECT_EQ(body.value(QStringLiteral("sourceUrl")).toString(), QStringLiteral("https://example.org/"));
    // The tag text '甲, 乙' goes as a two-element array.
    EXPECT_EQ(body.value(QStringLiteral("tags")).toArray(), (QJsonArray{QStringLiteral("甲"), QStringLiteral("乙")}));
    EXPECT_EQ(body.value(QStringLiteral("content")).toString(), QStringLiteral("<p>内容 one</p>"));
    EXPECT_EQ(body.value(QStringLiteral("createTime")).toString(), QStringLiteral("2024-01-02T03:04:05Z"));
    EXPECT_EQ(body.value(QStringLiteral("updateTime")).toString(), QStringLiteral("2024-01-02T03:04:05Z"));
    EXPECT_EQ(body.value(QStringLiteral("encrypted")), QJsonValue(false));
    // A starred note sends importance 1.
    EXPECT_EQ(body.value(QStringLiteral("importance")), QJsonValue(1));
    EXPECT_EQ(body.value(QStringLiteral("deleted")), QJsonValue(false));
    EXPECT_EQ(body.value(QStringLiteral("password")).toString(), QString());
    EXPECT_EQ(body.value(QStringLiteral("passwordHint")).toString(), QStringLiteral("hint"));
    // Exactly twelve fields, so nothing beyond those checked is in the body.
    EXPECT_EQ(body.size(), 12);

    // An update of unchanged content sends it empty and says so; the service keeps it.
    note->SetRemoteID(created.RemoteID);
    note->SetRemoteVersion(created.RemoteVersion);
    // Clearing the changed flag is what selects the skip path. The new title still goes through,
    // as the read-back shows.
    note->SetIsContentChanged(false);
    note->SetName(QStringLiteral("新标题"));
    const TNoteSyncResult updated = apis.CreateOrUpdateRemoteNote(note.get(), false);
    r = last();
    EXPECT_EQ(r.Target, QStringLiteral("/v1.2/note/") + created.RemoteID);
    EXPECT_EQ(r.Header("If-Match"), ifMatch(created.RemoteVersion));
    EXPECT_EQ(r.Header("X-Update-Control"), QByteArray("skip-content"));
    EXPECT_EQ(bodyOf(r).value(QStringLiteral("content")).toString(), QString());
    EXPECT_EQ(updated.RemoteID, created.RemoteID);

    // Reading the note back gives the update's version, with the tags joined again as '甲, 乙'.
    const TRemoteNoteInfo remote = apis.GetRemoteNote(created.RemoteID);
    EXPECT_EQ(last().Target, QStringLiteral("/v1.2/note/") + created.RemoteID);
    EXPECT_EQ(remote.ID(), created.RemoteID);
    EXPECT_EQ(remote.Version(), updated.RemoteVersion);
    EXPECT_EQ(remote.Content(), QStringLiteral("<p>内容 one</p>"));
    EXPECT_EQ(remote.Tags(), QStringLiteral("甲, 乙"));
    EXPECT_EQ(remote.CategoryRemoteID(), cat->GetRemoteID());
    EXPECT_EQ(remote.fJson.value(QStringLiteral("title")).toString(), QStringLiteral("新标题"));

    // Changed content goes along, without the skip line.
    note->SetRemoteVersion(updated.RemoteVersion);
    // SaveContent marks the content as changed again, which is why the skip line is absent from
    // the next request.
    note->Access().SaveContent(QStringLiteral("<p>two</p>"), false);
    apis.CreateOrUpdateRemoteNote(note.get(), false);
    EXPECT_FALSE(last().HasHeader("X-Update-Control"));
    EXPECT_EQ(service->Note(token, created.RemoteID).value(QStringLiteral("content")).toString(), QStringLiteral("<p>two</p>"));
}

TEST_F(SyncApisTest, TheIfMatchLineCarriesTheVersionInQuotes)
{
    auto note = Note(QStringLiteral("n"));
    note->SetRemoteID(QStringLiteral("n9"));
    note->SetRemoteVersion(QStringLiteral("abc"));
    // The scripted answer supplies version def, so the result's version comes from the answer.
    scriptAnswer(QStringLiteral("/v1.2/note/n9"), R"({"id":"n9","version":"def"})");
    const TNoteSyncResult r = apis.CreateOrUpdateRemoteNote(note.get(), false);
    EXPECT_EQ(last().Header("If-Match"), QByteArray("\"version:abc\""));
    EXPECT_EQ(r.RemoteVersion, QStringLiteral("def"));
}

TEST_F(SyncApisTest, NoteListsAreReadInOneRequest)
{
    const QString a = service->AddNote(token, QJsonObject{{QStringLiteral("title"), QStringLiteral("a")}});
    const QString b = service->AddNote(token, QJsonObject{{QStringLiteral("title"), QStringLiteral("b")}});
    service->AddAttachment(token, b, QStringLiteral("f.bin"), "xyz");
    // Three IDs go in one request. 'gone' is unknown to the service and is simply absent from the
    // map of two notes.
    const auto notes = apis.GetRemoteNoteList({a, b, QStringLiteral("gone")});
    EXPECT_EQ(last().Target, QStringLiteral("/v1.2/notes/%1,%2,gone").arg(a, b));
    ASSERT_EQ(notes.size(), 2);
    EXPECT_EQ(notes.value(a).fJson.value(QStringLiteral("title")).toString(), QStringLiteral("a"));
    ASSERT_EQ(notes.value(b).Attachments().size(), 1);
    EXPECT_EQ(notes.value(b).Attachments()[0].FileName(), QStringLiteral("f.bin"));
    EXPECT_EQ(notes.value(b).Attachments()[0].FileSize(), 3);
    // Identifiers are encoded one by one; the commas stay.
    EXPECT_NO_THROW(apis.GetRemoteNoteList({QStringLiteral("x/y"), QStringLiteral("z")}));
    EXPECT_EQ(last().Target, QStringLiteral("/v1.2/notes/x%2Fy,z"));
    // An object where a list is expected fails as EMalformedAnswer. A single missing note fails
    // with the service's error status instead.
    scriptAnswer(QStringLiteral("/v1.2/notes/"), R"({"id":"a"})");
    EXPECT_THROW(apis.GetRemoteNoteList({a}), EMalformedAnswer);
    EXPECT_THROW(apis.GetRemoteNote(QStringLiteral("missing")), EHttpProtocolException);
}

TEST_F(SyncApisTest, AttachmentsAreUploadedDownloadedAndDeleted)
{
    auto note = Note(QStringLiteral("n"));
    note->SetRemoteID(service->AddNote(token, QJsonObject{{QStringLiteral("title"), QStringLiteral("n")}}));
    const QString noteVersion = service->Note(token, note->GetRemoteID()).value(QStringLiteral("version")).toString();
    note->SetRemoteVersion(noteVersion);
    auto att = Attach(note, QStringLiteral("图片.png"));
    att->SetAttachmentType(Embedded);
    att->SetSyncOperation(soCreate);
    att->SetCreatedTime(QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9), Qt::UTC));
    // 100000 bytes, so the file's size can be told apart from the size of the form it travels in.
    QByteArray data(100000, 'q');
    QBuffer stream(&data);
    stream.open(QIODevice::ReadOnly);
    auto upMonitor = std::make_shared<RecordingMonitor>();
    const TAttachmentSyncResult created = apis.DoCreateOrUpdateRemoteAttachment(att.get(), &stream, true, upMonitor);
    LoggedRequest r = last();
    EXPECT_EQ(r.Target, QStringLiteral("/v1.2/note-attachment"));
    EXPECT_FALSE(r.HasHeader("If-Match"));
    // Two parts: 'attachment' holds the JSON metadata as text, and 'file' holds the bytes under
    // the file name 'attachment'.
    ASSERT_EQ(r.Parts.size(), 2);
    const QJsonObject meta = QJsonDocument::fromJson(r.Part(QStringLiteral("attachment"))->Content).object();
    EXPECT_EQ(meta, (QJsonObject{{QStringLiteral("noteId"), note->GetRemoteID()},
                                 {QStringLiteral("filename"), QStringLiteral("图片.png")},
                                 {QStringLiteral("type"), QStringLiteral("embedded")},
                                 {QStringLiteral("uploadTime"), QStringLiteral("2024-05-06T07:08:09Z")}}));
    EXPECT_EQ(r.Part(QStringLiteral("attachment"))->ContentType, QStringLiteral("text/plain; charset=utf8"));
    EXPECT_EQ(r.Part(QStringLiteral("file"))->FileName, QStringLiteral("attachment"));
    EXPECT_EQ(r.Part(QStringLiteral("file"))->Content, data);
    ASSERT_FALSE(upMonitor->events.isEmpty());
    // Events read like begin:<bytes>, and mid(6) drops 'begin:'. The total exceeds 100000 because
    // the metadata part and the form's boundaries travel too.
    EXPECT_GT(upMonitor->events.first().mid(6).toLongLong(), 100000) << "the upload is the whole form";
    ASSERT_TRUE(created.AttachmentInfo.has_value());
    EXPECT_EQ(created.NoteRemoteID, note->GetRemoteID());
    // The result carries the note's version before the upload and the version the upload moved it
    // to.
    EXPECT_EQ(created.PreNoteVersion, noteVersion);
    EXPECT_FALSE(created.NoteVersion.isEmpty());
    const TRemoteAttachmentInfo info = *created.AttachmentInfo;
    EXPECT_EQ(info.FileSize(), 100000);

    // An unchanged file goes without its part.
    att->SetRemoteID(info.ID());
    att->SetRemoteVersion(info.Version());
    att->SetSyncOperation(soUpdate);
    // With the data marked unchanged and a null stream, only the metadata part is sent, with
    // skip-file. The service still holds the original bytes.
    att->SetIsDataChanged(false);
    att->SetName(QStringLiteral("renamed.png"));
    const TAttachmentSyncResult updated = apis.DoCreateOrUpdateRemoteAttachment(att.get(), nullptr, false, nullptr);
    r = last();
    EXPECT_EQ(r.Target, QStringLiteral("/v1.2/note-attachment/") + info.ID());
    EXPECT_EQ(r.Header("If-Match"), ifMatch(info.Version()));
    EXPECT_EQ(r.Header("X-Update-Control"), QByteArray("skip-file"));
    ASSERT_EQ(r.Parts.size(), 1);
    EXPECT_TRUE(r.Part(QStringLiteral("attachment")));
    EXPECT_EQ(service->AttachmentData(token, info.ID()), data);
    EXPECT_EQ(updated.AttachmentInfo->FileName(), QStringLiteral("renamed.png"));

    // Download from the file service, with its cookie.
    QBuffer sink;
    sink.open(QIODevice::ReadWrite);
    auto monitor = std::make_shared<RecordingMonitor>();
    // info.Url() leads to /files/<id> with the cookie shown, and the monitor's first event
    // announces all 100000 bytes.
    apis.DoDownloadRemoteAttachment(info.Url(), &sink, monitor);
    EXPECT_EQ(sink.data(), data);
    r = last();
    EXPECT_EQ(r.Path, QStringLiteral("/files/") + info.ID());
    EXPECT_EQ(r.Header("Cookie"), QByteArray(".PavixVisiting=true"));
    EXPECT_EQ(monitor->events.first(), QStringLiteral("begin:100000"));
    EXPECT_THROW(apis.DoDownloadRemoteAttachment(info.Url(), nullptr, nullptr), ECheckNotNullException);

    // Delete: the answer moves the note's version; a second delete finds nothing.
    att->SetRemoteVersion(updated.AttachmentInfo->Version());
    const auto deleted = apis.DeleteRemoteAttachment(att.get());
    ASSERT_TRUE(deleted.has_value());
    EXPECT_FALSE(deleted->AttachmentInfo.has_value());
    // The delete's PreNoteVersion is the version the update left, and its NoteVersion is what the
    // service now reports for the note.
    EXPECT_EQ(deleted->PreNoteVersion, updated.NoteVersion);
    EXPECT_EQ(deleted->NoteVersion, service->Note(token, note->GetRemoteID()).value(QStringLiteral("version")).toString());
    EXPECT_EQ(last().Target, QStringLiteral("/v1.2/note-attachment/") + info.ID());
    // A second delete of the same attachment gives nullopt rather than an error.
    EXPECT_FALSE(apis.DeleteRemoteAttachment(att.get()).has_value());
}

TEST_F(SyncApisTest, CancellingADownloadFailsItAndLeavesTheCaller)
{
    const QString n = service->AddNote(token, QJsonObject{{QStringLiteral("title"), QStringLiteral("n")}});
    // A 3,000,000-byte attachment. With a RecordingMonitor built with 1, the download must end in
    // EHttpCancelled rather than return.
    const QString a = service->AddAttachment(token, n, QStringLiteral("big.bin"), QByteArray(3000000, 'z'));
    QBuffer sink;
    sink.open(QIODevice::ReadWrite);
    auto monitor = std::make_shared<RecordingMonitor>(1);
    EXPECT_THROW(apis.DoDownloadRemoteAttachment(service->AttachmentInfo(token, a).value(QStringLiteral("url")).toString(),
                                                 &sink, monitor),
                 EHttpCancelled);
}

TEST(OrderRemoteCategoriesTest, EveryCategoryFollowsItsParent)
{
    // Every test category starts public and of system type, so any change the ordering makes to
    // these fields shows.
    auto cat = [](const char* id, const char* parent) {
        TRemoteCategoryInfo c;
        c.RemoteID = QLatin1String(id);
        c.ParentRemoteID = QLatin1String(parent);
        c.AccessLevel = alPublic;
        c.CategoryType = ctSystem;
        return c;
    };
    auto ids = [](const TRemoteMetadata& m) {
        QStringList out;
        for (const auto& c : m.Categories)
            out << c.RemoteID;
        return out;
    };
    TRemoteMetadata m;
    // C's parent P comes after C, O's parent X is not in the list, and S names itself as its
    // parent. The result is S, O, P, C.
    m.Categories = {cat("C", "P"), cat("P", ""), cat("O", "X"), cat("S", "S")};
    OrderRemoteCategories(m);
    EXPECT_EQ(ids(m), (QStringList{"S", "O", "P", "C"}));
    // S, its own parent, ends with no parent and private access. O, whose parent is absent, ends
    // with type normal.
    EXPECT_TRUE(m.Categories[0].ParentRemoteID.isEmpty());
    EXPECT_EQ(m.Categories[0].AccessLevel, alPrivate);
    EXPECT_EQ(m.Categories[1].CategoryType, ctNormal);
    EXPECT_EQ(m.Categories[2].AccessLevel, alPublic) << "placed categories keep their data";
    EXPECT_EQ(m.Categories[3].ParentRemoteID, QStringLiteral("P"));

    // Siblings met in one pass end up in reverse answer order; parents match
    // without regard to case.
    m.Categories = {cat("A", "r"), cat("B", "r"), cat("R", "")};
    // A is listed before B, yet B comes out first: R, B, A.
    OrderRemoteCategories(m);
    EXPECT_EQ(ids(m), (QStringList{"R", "B", "A"}));

    // A parent cycle ends: one of them becomes a root and the other follows it.
    m.Categories = {cat("X1", "X2"), cat("X2", "X1"), cat("T", "")};
    // X1 and X2 name each other. X1 comes out first with its parent cleared, X2 after it, and T, a
    // root from the start, last.
    OrderRemoteCategories(m);
    ASSERT_EQ(m.Categories.size(), 3);
    EXPECT_EQ(ids(m), (QStringList{"X1", "X2", "T"}));
    EXPECT_TRUE(m.Categories[0].ParentRemoteID.isEmpty());
}

TEST(SyncUtilsTest, WireNamesParseWithoutRegardToCase)
{
    EXPECT_EQ(TSyncUtils::ParseAccessLevel(QStringLiteral("Public")), alPublic);
    EXPECT_EQ(TSyncUtils::ParseCategoryType(QStringLiteral("DEFAULT")), ctDefault);
    // 'error' maps to the virtual category type rather than failing.
    EXPECT_EQ(TSyncUtils::ParseCategoryType(QStringLiteral("error")), ctVirtualCategory);
    EXPECT_EQ(TSyncUtils::ParseAttachmentType(QStringLiteral("embedded")), Embedded);
    struct Case {
        std::function<void()> parse;
        const char* message;
    } cases[] = {
        {[] { TSyncUtils::ParseAccessLevel(QStringLiteral("shared")); }, "Unknown access level: shared"},
        {[] { TSyncUtils::ParseCategoryType(QString()); }, "Unknown category type: "},
        {[] { TSyncUtils::ParseAttachmentType(QStringLiteral("x")); }, "Unknown attachment type: x"},
    };
    // Each case must throw EArgumentException whose message repeats the input; empty input gives
    // 'Unknown category type: '. A case that returns adds a failure naming it.
    for (const Case& c : cases) {
        try {
            c.parse();
            ADD_FAILURE() << c.message;
        } catch (const EArgumentException& e) {
            EXPECT_EQ(e.message(), QLatin1String(c.message));
        }
    }
}

TEST(SyncUtilsTest, TimesTravelAsUtcSeconds)
{
    const QDateTime local(QDate(2024, 3, 1), QTime(8, 30, 15, 999), Qt::OffsetFromUTC, 8 * 3600);
    // 08:30:15.999 at +08:00 becomes 00:30:15 UTC, with the milliseconds dropped.
    const QString text = TSyncUtils::ConvertDateTimeToString(local);
    EXPECT_EQ(text, QStringLiteral("2024-03-01T00:30:15Z"));
    const QDateTime back = TSyncUtils::ConvertStringToDateTime(text);
    // Parsing back yields a UTC time 999 ms before the original. A text with an offset parses to
    // the same instant, and empty text gives an invalid time.
    EXPECT_EQ(back, local.addMSecs(-999));
    EXPECT_EQ(back.timeSpec(), Qt::UTC);
    EXPECT_EQ(TSyncUtils::ConvertStringToDateTime(QStringLiteral("2024-03-01T08:30:15+08:00")), back);
    EXPECT_FALSE(TSyncUtils::ConvertStringToDateTime(QString()).isValid());
}

TEST_F(SyncApisTest, RemoteDataIsAppliedToTheEntities)
{
    TRemoteCategoryInfo rc;
    rc.RemoteID = QStringLiteral("c7");
    rc.RemoteVersion = QStringLiteral("v7");
    rc.Name = QStringLiteral("远程");
    rc.AccessLevel = alPublic;
    rc.CategoryType = ctDefault;
    auto cat = Category(QStringLiteral("old"));
    // Overwrites the remote ID, version, name, access level and type with the remote values.
    ApplyRemoteCategory(rc, *cat);
    EXPECT_EQ(cat->GetRemoteID(), QStringLiteral("c7"));
    EXPECT_EQ(cat->GetRemoteVersion(), QStringLiteral("v7"));
    EXPECT_EQ(cat->GetName(), QStringLiteral("远程"));
    EXPECT_EQ(cat->GetAccessLevel(), alPublic);
    EXPECT_EQ(cat->GetCategoryType(), ctDefault);

    const QJsonObject json = ParseJson(QStringLiteral(R"({"id":"n1","version":"v1","title":"T","sourceUrl":null,
        "tags":["x","y"],"createTime":"2024-01-01T00:00:00Z","updateTime":"2024-01-02T08:00:00+08:00",
        "encrypted":false,"importance":2,"deleted":true,"passwordHint":null,"content":"<p>remote</p>",
        "categoryId":"c7","attachments":[{"id":"a1","version":"av","filename":"f.txt","type":"Attachment",
        "url":"http://h/files/a1","filesize":12,"checksum":"cs","uploadTime":"2024-02-03T04:05:06Z"}]})"))
                                 .toObject();
    const TRemoteNoteInfo remote = TRemoteNoteInfo::FromJson(json);
    auto note = Note(QStringLiteral("local"));
    note->SetPassword(QStringLiteral("p"));
    note->SetPasswordHint(QStringLiteral("h"));
    // The remote note clears the local password and hint, since its hint is null. Importance 2
    // makes the note starred, a null sourceUrl becomes empty, and the +08:00 update time becomes
    // midnight UTC.
    ApplyRemoteNote(remote, note.get());
    EXPECT_EQ(note->GetRemoteID(), QStringLiteral("n1"));
    EXPECT_EQ(note->GetRemoteVersion(), QStringLiteral("v1"));
    EXPECT_EQ(note->GetName(), QStringLiteral("T"));
    EXPECT_EQ(note->GetSourceUrl(), QString());
    EXPECT_EQ(note->GetTags(), QStringLiteral("x, y"));
    EXPECT_EQ(note->GetCreatedTime(), QDateTime(QDate(2024, 1, 1), QTime(0, 0), Qt::UTC));
    EXPECT_EQ(note->GetUpdatedTime(), QDateTime(QDate(2024, 1, 2), QTime(0, 0), Qt::UTC));
    EXPECT_TRUE(note->GetIsStarred());
    EXPECT_TRUE(note->GetIsDeleted());
    EXPECT_EQ(note->GetPassword(), QString());
    EXPECT_EQ(note->GetPasswordHint(), QString());
    EXPECT_EQ(note->GetContent(), QStringLiteral("<p>remote</p>"));
    EXPECT_FALSE(note->GetIsContentChanged());
    // The stored checksum is the MD5 hex of the remote content, and the applied content does not
    // count as a local change.
    EXPECT_EQ(note->GetLastRemoteContentChecksum(), MD5Hex(QStringLiteral("<p>remote</p>")));
    EXPECT_EQ(note->GetName(), QStringLiteral("T")) << "no title is made from the content";

    // The same remote content again leaves a local edit alone.
    note->Access().SaveContent(QStringLiteral("<p>local edit</p>"), false);
    // The changed flag set by the edit survives as well. A null note is refused.
    ApplyRemoteNote(remote, note.get());
    EXPECT_EQ(note->GetContent(), QStringLiteral("<p>local edit</p>"));
    EXPECT_TRUE(note->GetIsContentChanged());
    EXPECT_THROW(ApplyRemoteNote(remote, nullptr), ECheckNotNullException);

    auto att = Attach(note, QStringLiteral("x"));
    // Type 'Attachment' parses regardless of case, and the upload time sets both the created and
    // the updated time.
    ApplyRemoteAttachment(remote.Attachments()[0], *att);
    EXPECT_EQ(att->GetRemoteID(), QStringLiteral("a1"));
    EXPECT_EQ(att->GetRemoteVersion(), QStringLiteral("av"));
    EXPECT_EQ(att->GetName(), QStringLiteral("f.txt"));
    EXPECT_EQ(att->GetAttachmentType(), Attachment);
    EXPECT_EQ(att->GetUrl(), QStringLiteral("http://h/files/a1"));
    EXPECT_EQ(att->GetSize(), 12);
    EXPECT_EQ(att->GetChecksum(), QStringLiteral("cs"));
    EXPECT_EQ(att->GetCreatedTime(), QDateTime(QDate(2024, 2, 3), QTime(4, 5, 6), Qt::UTC));
    EXPECT_EQ(att->GetUpdatedTime(), att->GetCreatedTime());
}

#include "model/notestore.h"
#include "sync/urls.h"

TEST(PublicUrlTest, TheAddressTableServesTheNoteStore)
{
    // true asks for a note's public address and false for a category's; both must match TUrls.
    EXPECT_EQ(BuildPublicUrl(true, QStringLiteral("u1"), QStringLiteral("n1")), TUrls::GetPublicNoteUrl(QStringLiteral("u1"), QStringLiteral("n1")));
    EXPECT_EQ(BuildPublicUrl(false, QStringLiteral("u1"), QStringLiteral("c1")), TUrls::GetPublicCategoryUrl(QStringLiteral("u1"), QStringLiteral("c1")));
    EXPECT_FALSE(BuildPublicUrl(true, QStringLiteral("u1"), QStringLiteral("n1")).isEmpty());
}

// A sync worker's calls follow each other on one connection, also past an
// answer that refuses the call; a client that keeps none opens one per call.
TEST_F(SyncApisTest, AWorkersCallsShareOneConnection)
{
    // The log is emptied so the six requests below are the only ones counted.
    service->ClearRequests();
    {
        // The worker client lives only in this block, before the plain client's two calls.
        TSyncApis worker({}, true);
        worker.GetRemoteMetadata();
        EXPECT_THROW(worker.GetRemoteNote(QStringLiteral("no-such-note")), EHttpProtocolException);
        worker.GetRemoteMetadata();
        worker.GetRemoteMetadata();
    }
    apis.GetRemoteMetadata();
    apis.GetRemoteMetadata();
    const QList<LoggedRequest> requests = service->Requests();
    ASSERT_EQ(requests.size(), 6);
    // RemotePort tells connections apart. The worker's four calls, the refused one included, share
    // the first call's port, and each call of apis gets a different one.
    for (int i = 1; i < 4; ++i)
        EXPECT_EQ(requests[i].RemotePort, requests[0].RemotePort) << "call " << i << " opened a connection of its own";
    EXPECT_NE(requests[4].RemotePort, requests[0].RemotePort);
    EXPECT_NE(requests[5].RemotePort, requests[4].RemotePort);
}

// The client of a call cut off half way through its answer serves the
// worker's next calls: they get their answers, on one new connection.
TEST_F(SyncApisTest, AWorkersCallsGoOnAfterACallCutOffInItsAnswer)
{
    TSyncApis worker({}, true);
    worker.GetRemoteMetadata();
    FaultRule drop;
    drop.Method = QStringLiteral("GET");
    drop.PathPrefix = QUrl(SyncUrls().ListAllMetadata).path();
    drop.Drop = true;
    service->AddFault(drop);
    // The fault drops the connection during the answer, which the worker sees as EHttpSocketError.
    // The next call succeeds, so the rule applied only once.
    EXPECT_THROW(worker.GetRemoteMetadata(), EHttpSocketError);
    service->ClearRequests();
    const TRemoteMetadata metadata = worker.GetRemoteMetadata();
    EXPECT_EQ(metadata.Categories.size(), apis.GetRemoteMetadata().Categories.size());
    worker.GetRemoteMetadata();
    const QList<LoggedRequest> requests = service->Requests();
    // The log holds the worker's call, then the apis call used for comparison, then the worker's
    // again. The first and third share a port.
    ASSERT_EQ(requests.size(), 3);
    EXPECT_EQ(requests[2].RemotePort, requests[0].RemotePort);
}
