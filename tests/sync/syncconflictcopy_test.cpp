#include "syncfixture.h"

#include "sync/httpsession.h"

#include <QBuffer>
#include <QJsonArray>

#include <map>
#include <set>

using namespace qx;
using namespace qxtest;

namespace {

// Attachment name and bytes.
using Files = std::multiset<std::pair<QString, QByteArray>>;

Files filesOf(const TNotePtr& note)
{
    Files out;
    for (const TAttachmentPtr& a : note->Attachments().ToVector())
        out.insert({a->GetName(), a->GetIsDataReady() ? AttachmentBytes(a) : QByteArray("<not here>")});
    return out;
}

std::string describe(const Files& files)
{
    QStringList out;
    for (const auto& [name, data] : files)
        out << QStringLiteral("%1 (%2 bytes)").arg(name).arg(data.size());
    return out.join(QStringLiteral(", ")).toStdString();
}

// How the second client's version of the note differs from the first's
// besides its text, before both sync.
enum class SecondClient { EditsTextOnly, AddsAFile, KeepsAFileTheFirstRemoved };

struct ConflictCase {
    const char* label;
    SecondClient change;
};

void PrintTo(const ConflictCase& c, std::ostream* os)
{
    *os << c.label;
}

} // namespace

// One note with five files, its text edited on two clients of one account,
// synced by one and then the other: the Part's two notes survive, and every
// file exists exactly once on the service and on each client, whole.
class SyncConflictCopyTest : public SyncScenarioTest, public ::testing::WithParamInterface<ConflictCase> {
protected:
    TAttachmentPtr AddFile(SyncClient& c, const TNotePtr& note, const QString& name, const QByteArray& data)
    {
        writeFile(files.file(name), data);
        const TAttachmentPtr a = c.S()._CreateAttachment();
        a->SetName(name);
        a->SetAttachmentType(Attachment);
        a->Access().LoadDataFromFile(files.file(name));
        a->SetIsDataReady(true);
        note->Access().AddAttachment(a);
        return a;
    }

    static void EditText(SyncClient& c, const TNotePtr& note, const QString& html)
    {
        note->Access().SaveContent(html, false);
        note->Modified();
        c.S().SaveChanges();
    }

    // Every note of the service by title, with the files the service holds
    // for it; a title met twice fails.
    std::map<QString, Files> ServiceView()
    {
        std::map<QString, Files> out;
        THttpSession read;
        read.AddHeader(GetAuthorizationHeader());
        for (const QJsonObject& n : service->Notes(token)) {
            const QString title = n.value("title").toString();
            EXPECT_FALSE(out.count(title)) << "two notes on the service named " << title.toStdString();
            Files& held = out[title];
            const QJsonArray listed =
                read.GetJson(url("/v1.2/note/" + n.value("id").toString())).toObject().value("attachments").toArray();
            for (const QJsonValue& a : listed) {
                const QString id = a.toObject().value("id").toString();
                held.insert({a.toObject().value("filename").toString(), service->AttachmentData(token, id)});
            }
        }
        return out;
    }

    // Every note of the client by name with its files, as the windows see
    // it (the main store) and as its database holds it: the two must agree,
    // and the note's attachment mark must follow its list.
    std::map<QString, Files> ClientView(SyncClient& c)
    {
        std::map<QString, Files> out;
        const std::unique_ptr<TNoteStore> saved = c.S()._CreateNestedNoteStore();
        for (const TNotePtr& n : LiveNotes(c)) {
            const QString name = n->GetName();
            EXPECT_FALSE(out.count(name)) << "two notes named " << name.toStdString();
            out[name] = filesOf(n);
            EXPECT_EQ(n->HasAttachment(), !out[name].empty()) << name.toStdString();
            const TNotePtr row = saved->FindNote(n->GetID());
            EXPECT_TRUE(row) << name.toStdString();
            if (row)
                EXPECT_TRUE(filesOf(row) == out[name]) << name.toStdString() << ": the database holds "
                                                    << describe(filesOf(row)) << ", the window shows "
                                                    << describe(out[name]);
        }
        return out;
    }

    TempDir files;
};

TEST_P(SyncConflictCopyTest, EveryFileLivesOnceInTheNoteThatHoldsIt)
{
    const ConflictCase& tc = GetParam();
    SyncClient& one = NewClient("one");
    SyncClient& two = NewClient("two");
    SyncNow(one);
    SyncNow(two);

    const TNotePtr first = NewLocalNote(one, "plan", "<p>base</p>");
    Files five;
    for (int i = 1; i <= 5; ++i) {
        const QString name = QStringLiteral("附件%1.bin").arg(i);
        const QByteArray data = QByteArray(1000 * i, char('a' + i)) + name.toUtf8();
        AddFile(one, first, name, data);
        five.insert({name, data});
    }
    one.S().SaveChanges();
    SyncNow(one);
    SyncNow(two);
    const TNotePtr second = NoteByName(two, "plan");
    ASSERT_TRUE(second);
    ASSERT_EQ(filesOf(second), five);

    // The server's version holds what the service has of the note; the copy
    // keeps only what exists nowhere else.
    Files serverFiles = five;
    Files copyFiles;
    if (tc.change == SecondClient::KeepsAFileTheFirstRemoved) {
        const TAttachmentPtr removed = first->Attachments()[0];
        const std::pair<QString, QByteArray> kept{removed->GetName(), AttachmentBytes(removed)};
        removed->Access().Delete();
        one.S().SaveChanges();
        serverFiles.erase(serverFiles.find(kept));
        copyFiles.insert(kept);
    }
    EditText(one, first, "<p>first client</p>");
    if (tc.change == SecondClient::AddsAFile) {
        AddFile(two, second, "新的.txt", "added on the second client");
        copyFiles.insert({"新的.txt", "added on the second client"});
    }
    EditText(two, second, "<p>second client</p>");

    SyncNow(one);
    ASSERT_TRUE(one.agent->SyncStatistics().IsSuccessful);
    SyncNow(two);
    ASSERT_TRUE(two.agent->SyncStatistics().IsSuccessful);

    const std::map<QString, Files> expected{{"plan", serverFiles}, {"plan（内容副本）", copyFiles}};
    const auto check = [&](const std::map<QString, Files>& seen, const char* where) {
        ASSERT_EQ(seen.size(), expected.size()) << where;
        for (const auto& [name, held] : expected) {
            const auto it = seen.find(name);
            ASSERT_NE(it, seen.end()) << where << " lacks " << name.toStdString();
            EXPECT_TRUE(it->second == held) << where << ", " << name.toStdString() << ": " << describe(it->second)
                                        << " instead of " << describe(held);
        }
    };
    // Right after the conflict, before anything else syncs.
    check(ClientView(two), "the second client");
    check(ServiceView(), "the service");
    EXPECT_EQ(NoteByName(two, "plan")->GetContent(), "<p>first client</p>");
    EXPECT_EQ(NoteByName(two, "plan（内容副本）")->GetContent(), "<p>second client</p>");

    // And once both have synced again, on every side.
    SyncNow(one);
    SyncNow(two);
    EXPECT_TRUE(one.agent->SyncStatistics().IsSuccessful);
    EXPECT_TRUE(two.agent->SyncStatistics().IsSuccessful);
    check(ServiceView(), "the service, later");
    check(ClientView(one), "the first client");
    check(ClientView(two), "the second client, later");
    EXPECT_EQ(NoteByName(one, "plan（内容副本）")->GetContent(), "<p>second client</p>");
}

INSTANTIATE_TEST_SUITE_P(Cases, SyncConflictCopyTest,
                         ::testing::Values(ConflictCase{"TextOnly", SecondClient::EditsTextOnly},
                                           ConflictCase{"FileAddedBySecond", SecondClient::AddsAFile},
                                           ConflictCase{"FileRemovedByFirst", SecondClient::KeepsAFileTheFirstRemoved}),
                         [](const auto& info) { return std::string(info.param.label); });
