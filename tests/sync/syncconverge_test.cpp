/*
 * Runs a seeded random workload on two clients of one account and checks that they end in step
 * with the service. Each of 300 steps picks a client and an action: edit notes, categories or
 * attachments, inject a service fault, or sync. Then the faults are cleared and both clients sync
 * until nothing is pending. Notes are flattened into NoteView maps keyed by remote ID, built the
 * same way from each client and from the service, so plain equality decides agreement and describe
 * spells out any difference. Every content edit appends a unique "mN" marker, so a lost edit shows
 * up as a marker missing from every note on the service.
 */
#include "syncfixture.h"

#include "core/cryptography.h"
#include "core/logging.h"
#include "sync/httpsession.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QRegularExpression>

#include <map>
#include <random>
#include <set>

using namespace qx;
using namespace qxtest;

namespace {

// One note reduced to what both sides can report. The defaulted operator== compares every field,
// so equal views mean the same name, text, category, tags, trash state and attachment set.
struct NoteView {
    QString name, content, category, tags;
    bool deleted = false;
    std::set<std::pair<QString, QString>> attachments; // (name, data MD5)
    bool operator==(const NoteView&) const = default;
};

// Lists differences between two views keyed by remote ID, one line per field that differs, plus
// IDs found on only one side. For attachments it prints only the two set sizes, so sets of equal
// size with different files show the same numbers.
std::string describe(const std::map<QString, NoteView>& left, const std::map<QString, NoteView>& right)
{
    QStringList out;
    for (const auto& [id, v] : left) {
        const auto it = right.find(id);
        if (it == right.end()) {
            out << QStringLiteral("only left: %1 \"%2\"").arg(id, v.name);
            continue;
        }
        const NoteView& w = it->second;
        if (v.name != w.name) out << QStringLiteral("%1 name %2 / %3").arg(id, v.name, w.name);
        if (v.content != w.content) out << QStringLiteral("%1 content %2 / %3").arg(id, v.content, w.content);
        // Carries both deleted flags and the name as well, because a trashed note's category is
        // read from its kept category rather than its current list.
        if (v.category != w.category) out << QStringLiteral("%1 category %2 / %3 deleted %4 %5 name %6").arg(id, v.category, w.category).arg(v.deleted).arg(w.deleted).arg(v.name);
        if (v.tags != w.tags) out << QStringLiteral("%1 tags %2 / %3").arg(id, v.tags, w.tags);
        if (v.deleted != w.deleted) out << QStringLiteral("%1 deleted %2 / %3").arg(id).arg(v.deleted).arg(w.deleted);
        if (v.attachments != w.attachments) out << QStringLiteral("%1 attachments %2 / %3").arg(id).arg(v.attachments.size()).arg(w.attachments.size());
    }
    for (const auto& [id, w] : right) {
        if (!left.count(id))
            out << QStringLiteral("only right: %1 \"%2\"").arg(id, w.name);
    }
    return out.join(QLatin1Char('\n')).toStdString();
}

} // namespace

// Two clients of one account edit at random (a seeded, repeatable sequence)
// and sync through the local service with faults on the way. In the end
// they hold the same notes, categories, tags and attachments as the server,
// and no content edit is lost: every losing side lives on as a copy.
class SyncConvergeTest : public SyncScenarioTest {
protected:
    // Sorted by local ID, so an index drawn by pick lands on a note chosen by ID, not by the order
    // LiveNotes returns.
    std::vector<TNotePtr> Notes(SyncClient& c)
    {
        std::vector<TNotePtr> out = LiveNotes(c);
        std::sort(out.begin(), out.end(), [](const TNotePtr& a, const TNotePtr& b) { return a->GetID() < b->GetID(); });
        return out;
    }
    // Walks top-level categories and their direct children under both the private and the public
    // root. Deeper levels are not collected. Sorting by ID keeps random picks tied to IDs.
    std::vector<TCategoryPtr> Categories(SyncClient& c)
    {
        std::vector<TCategoryPtr> out;
        for (const TCategoryPtr& root : {c.S().PrivateCategories(), c.S().PublicCategories()}) {
            for (const TCategoryPtr& top : root->Categories()) {
                out.push_back(top);
                for (const TCategoryPtr& sub : top->Categories())
                    out.push_back(sub);
            }
        }
        std::sort(out.begin(), out.end(), [](const TCategoryPtr& a, const TCategoryPtr& b) { return a->GetID() < b->GetID(); });
        return out;
    }

    std::map<QString, NoteView> ClientView(SyncClient& c)
    {
        std::map<QString, NoteView> out;
        for (const TNotePtr& n : Notes(c)) {
            // A note in the trash is filed by its kept category ID (what
            // its upload sends), whatever list it last left.
            QString category = n->GetCategoryRemoteID();
            if (n->GetIsDeleted()) {
                const TCategoryPtr kept = c.S().FindCategory(n->GetCategoryID());
                category = kept ? kept->GetRemoteID() : QString();
            }
            NoteView v{n->GetName(), n->GetContent(), category, n->GetTags(), n->GetIsDeleted(), {}};
            // Attachments compare by name and the MD5 of their bytes, so the same file matches on
            // both sides whatever its local ID.
            for (const TAttachmentPtr& a : n->Attachments())
                v.attachments.insert({a->GetName(), QString::fromLatin1(QCryptographicHash::hash(AttachmentBytes(a), QCryptographicHash::Md5).toHex())});
            out[n->GetRemoteID()] = v;
        }
        return out;
    }

    // The note list gives no attachments, so each note is read again on its own with the
    // authorization header. Tags are joined with ", " to match the client's tag string.
    std::map<QString, NoteView> ServerView()
    {
        std::map<QString, NoteView> out;
        THttpSession read;
        read.AddHeader(GetAuthorizationHeader());
        for (const QJsonObject& n : service->Notes(token)) {
            const QString id = n.value("id").toString();
            QStringList tags;
            for (const QJsonValue& t : n.value("tags").toArray())
                tags << t.toString();
            NoteView v{n.value("title").toString(), n.value("content").toString(), n.value("categoryId").toString(),
                       tags.join(", "), n.value("deleted").toBool(), {}};
            const QJsonArray atts = read.GetJson(url("/v1.2/note/" + id)).toObject().value("attachments").toArray();
            for (const QJsonValue& a : atts) {
                const QString aid = a.toObject().value("id").toString();
                v.attachments.insert({a.toObject().value("filename").toString(),
                                      QString::fromLatin1(QCryptographicHash::hash(service->AttachmentData(token, aid),
                                                                                    QCryptographicHash::Md5).toHex())});
            }
            out[id] = v;
        }
        return out;
    }

    // Each category becomes "remoteID|name|parentRemoteID", so set equality compares names and the
    // tree shape together.
    std::set<QString> CategoryView(SyncClient& c)
    {
        std::set<QString> out;
        for (const TCategoryPtr& cat : Categories(c))
            out.insert(cat->GetRemoteID() + "|" + cat->GetName() + "|" + cat->GetParentRemoteID());
        return out;
    }

    std::set<QString> ServerCategoryView()
    {
        std::set<QString> out;
        for (const QJsonObject& cat : service->Categories(token))
            out.insert(cat.value("id").toString() + "|" + cat.value("name").toString() + "|" + cat.value("parentId").toString());
        return out;
    }

    // True while any note, attachment or category still has a sync operation, or any attachment's
    // data has not come down. Convergence is only judged once this is false on both clients.
    bool HasPending(SyncClient& c)
    {
        for (const TNotePtr& n : Notes(c)) {
            if (n->GetSyncOperation() != soNone)
                return true;
            for (const TAttachmentPtr& a : n->Attachments()) {
                if (a->GetSyncOperation() != soNone || !a->GetIsDataReady())
                    return true;
            }
        }
        for (const TCategoryPtr& cat : Categories(c)) {
            if (cat->GetSyncOperation() != soNone)
                return true;
        }
        return false;
    }
};

TEST_F(SyncConvergeTest, RandomEditsOnTwoClientsConverge)
{
    // QX_SYNC_LOG names a log file for looking into a failed run.
    if (qEnvironmentVariableIsSet("QX_SYNC_LOG"))
        OpenLogFile(qEnvironmentVariable("QX_SYNC_LOG"));
    // The sequence is fixed; QX_SYNC_SEED explores others by hand.
    std::mt19937 random(qEnvironmentVariableIsSet("QX_SYNC_SEED") ? qEnvironmentVariableIntValue("QX_SYNC_SEED") : 20261214);
    // Draws a value in [0, n) by modulo; n must be positive. For example, pick(2) yields 0 or 1.
    const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    SyncClient& a = NewClient("alpha");
    SyncClient& b = NewClient("beta");
    SyncNow(a);
    SyncNow(b);
    SyncClient* sides[] = {&a, &b};

    // One counter numbers notes, titles, categories, files and markers, so every generated name
    // and marker is unique.
    int counter = 0;
    int categoriesDeleted = 0;
    std::set<QString> markers;   // every content edit adds one
    std::set<QString> exempt;    // markers of notes deleted for good
    const QRegularExpression markerRe(QStringLiteral("m\\d+"));
    const auto addMarker = [&](const TNotePtr& n) {
        const QString m = QStringLiteral("m%1").arg(++counter);
        markers.insert(m);
        n->Access().SaveContent(n->GetContent() + QStringLiteral("<p>%1</p>").arg(m), false);
        n->Modified();
    };
    const QString faultPaths[] = {QStringLiteral("/v1.2/note"), QStringLiteral("/v1.2/notes/"), QStringLiteral("/v1.2/note-attachment"),
                                  QStringLiteral("/v1.2/note-category"), QStringLiteral("/files/")};

    // op splits 100 values into weighted actions: below 12 create, below 40 add a marker, and so
    // on, with 15 of 100 syncing at once. A guarded branch that cannot run falls through to the
    // next test. For example, op 50 with no categories skips the move and sets tags, since 50 <
    // 58.
    for (int step = 0; step < 300; ++step) {
        SyncClient& c = *sides[pick(2)];
        std::vector<TNotePtr> notes = Notes(c);
        std::vector<TCategoryPtr> categories = Categories(c);
        const int op = pick(100);
        // An empty note list forces creation, because every later branch indexes notes.
        if (op < 12 || notes.empty()) {
            const TNotePtr n = c.S()._CreateNote();
            n->SetName(QStringLiteral("note %1").arg(++counter));
            addMarker(n);
            // Half the time, or whenever there is no category, the note goes to the default
            // private category.
            const TCategoryPtr target = categories.empty() || pick(2) ? c.S().GetDefaultPrivateCategory()
                                                                     : categories[pick(int(categories.size()))];
            n->Access().MoveTo(target);
        } else if (op < 40) {
            addMarker(notes[pick(int(notes.size()))]);
        } else if (op < 48) {
            notes[pick(int(notes.size()))]->Access().Rename(QStringLiteral("title %1").arg(++counter));
        } else if (op < 54 && !categories.empty()) {
            const TNotePtr n = notes[pick(int(notes.size()))];
            // A trashed note is not moved, so moves only apply to live notes.
            if (!n->GetIsDeleted()) {
                n->Access().MoveTo(categories[pick(int(categories.size()))]);
                n->Modified();
            }
        } else if (op < 58) {
            const TNotePtr n = notes[pick(int(notes.size()))];
            n->SetTags(QStringLiteral("t%1, t%2").arg(pick(4)).arg(pick(4)));
            n->Modified();
        } else if (op < 63) {
            const TNotePtr n = notes[pick(int(notes.size()))];
            // A trashed note is either restored or deleted again, which removes it for good. Its
            // markers are exempted first, since its text legitimately leaves the service.
            if (n->GetIsDeleted()) {
                if (pick(2)) {
                    c.S().RestoreNote(n);
                } else {
                    for (const QRegularExpressionMatch& m : markerRe.globalMatch(n->GetContent()))
                        exempt.insert(m.captured());
                    n->Access().Delete();
                }
            } else {
                n->Access().Delete();
            }
        } else if (op < 66) {
            const TCategoryPtr cat = c.S()._CreateCategory();
            cat->SetName(QStringLiteral("category %1").arg(++counter));
            c.S().PrivateCategories()->Access().AddCategory(cat);
        } else if (op < 67 && !categories.empty()) {
            const TCategoryPtr cat = categories[pick(int(categories.size()))];
            // Read-only categories are left alone here and excluded from deletion below.
            if (!cat->IsReadOnly())
                cat->Access().Rename(QStringLiteral("renamed %1").arg(++counter));
        } else if (op < 69 && !categories.empty()) {
            // Its notes go to the trash here; the service moves them there too.
            std::vector<TCategoryPtr> own;
            for (const TCategoryPtr& cat : categories) {
                if (!cat->IsReadOnly())
                    own.push_back(cat);
            }
            if (!own.empty()) {
                own[pick(int(own.size()))]->Access().Delete();
                ++categoriesDeleted;
            }
        } else if (op < 76) {
            const TNotePtr n = notes[pick(int(notes.size()))];
            const TAttachmentPtr att = c.S()._CreateAttachment();
            att->SetName(QStringLiteral("file%1.txt").arg(++counter));
            // The bytes carry the counter, so each new file has distinct content and a distinct
            // MD5.
            QByteArray bytes = QByteArray("data ") + QByteArray::number(counter);
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::ReadOnly);
            att->Access().LoadDataFromStream(&buffer);
            att->SetIsDataReady(true);
            n->Access().AddAttachment(att);
        } else if (op < 79) {
            const TNotePtr n = notes[pick(int(notes.size()))];
            if (!n->Attachments().IsEmpty())
                n->Attachments()[pick(n->Attachments().Count())]->Access().Delete();
        } else if (op < 85) {
            // The fault matches any method on one path and fails 1 or 2 requests with 500 or 503.
            // One in three cuts the connection instead. One in eight fails 6 times, outlasting the
            // retries.
            FaultRule fault{QString(), faultPaths[pick(5)], pick(2) ? 503 : 500, 1 + pick(2)};
            if (pick(3) == 0) {
                fault.Status = 0;
                fault.Drop = true;
            }
            if (pick(8) == 0)
                fault.Times = 6; // beyond the retries: the task fails and waits for the next sync
            service->AddFault(fault);
        } else {
            // A direct sync step must succeed despite any faults still armed. continue skips the
            // save and SyncNeeded below.
            c.S().SaveChanges();
            SyncNow(c);
            ASSERT_TRUE(c.agent->SyncStatistics().IsSuccessful) << c.agent->SyncStatistics().ErrorMessage.toStdString();
            continue;
        }
        // Every other action is saved and the client is told a sync is needed, so the agent can
        // sync on its own between steps.
        c.S().SaveChanges();
        c.agent->SyncNeeded();
    }

    // Quiet the service and sync until nothing moves.
    service->ClearFaults();
    // At most 8 rounds. It stops early once neither client has pending work and both views agree.
    for (int round = 0; round < 8; ++round) {
        SyncNow(a);
        SyncNow(b);
        if (!HasPending(a) && !HasPending(b) && ClientView(a) == ClientView(b))
            break;
    }
    // One more pass for a, so it takes in whatever b sent in the last round.
    SyncNow(a);

    EXPECT_FALSE(HasPending(a));
    EXPECT_FALSE(HasPending(b));
    const auto server = ServerView();
    const auto viewA = ClientView(a);
    const auto viewB = ClientView(b);
    // Checked apart from equality so a count mismatch is reported on its own.
    EXPECT_EQ(viewA.size(), server.size());
    EXPECT_TRUE(viewA == server) << "client A differs from the server:\n" << describe(viewA, server);
    EXPECT_TRUE(viewB == server) << "client B differs from the server:\n" << describe(viewB, server);
    EXPECT_EQ(CategoryView(a), ServerCategoryView());
    EXPECT_EQ(CategoryView(b), ServerCategoryView());

    // Collects every marker found in the service's note texts, including conflict copies. A marker
    // neither present nor exempt is a lost edit.
    std::set<QString> present;
    for (const auto& [id, v] : server) {
        for (const QRegularExpressionMatch& m : markerRe.globalMatch(v.content))
            present.insert(m.captured());
    }
    QStringList lost;
    for (const QString& m : markers) {
        if (!present.count(m) && !exempt.count(m))
            lost << m;
    }
    EXPECT_TRUE(lost.isEmpty()) << "edits lost: " << lost.join(", ").toStdString();
    // These floors ensure the seed actually exercised enough edits and at least one category
    // deletion.
    EXPECT_GT(markers.size(), 80u);
    EXPECT_GT(categoriesDeleted, 0);
}
