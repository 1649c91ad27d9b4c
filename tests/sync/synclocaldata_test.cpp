// Items whose local files are gone or damaged: they must not reach the
// service as empty or half copies, they must not read as sent, and the rest
// of the account syncs as usual.

#include "syncfixture.h"

#include "core/datafilestorage.h"

#include <QFile>
#include <QJsonArray>

using namespace qx;
using namespace qxtest;

namespace {

// The metadata read that each pass begins with; a count of one such GET shows that the failing
// item did not start the pass over.
const QString kMetadata = QStringLiteral("/v1.2/metadata-and-note-categories");

class SyncLocalDataTest : public SyncScenarioTest {
protected:
    // Gives the name of the file that holds the attachment's data when that data is a
    // TAttachmentDataFile, and an empty name otherwise, which makes Spoil's first assertion fail
    // rather than let the case pass untouched.
    static QString DataFileOf(const TAttachmentPtr& a)
    {
        const auto* file = dynamic_cast<const TAttachmentDataFile*>(a->GetData().get());
        return file ? file->FileName() : QString();
    }
    static QString BodyFileOf(const TNotePtr& n)
    {
        const auto* file = dynamic_cast<const TNoteContentDataFile*>(n->GetContentData().get());
        return file ? file->FileName() : QString();
    }
    // Missing, overwritten with bytes that are no data file, or cut after
    // its first half.
    enum Damage { Missing, Garbage, CutShort };
    // An assertion that fails here only returns from this helper; the test goes on and reports the
    // failure. CutShort halves by integer division: a 10001-byte file keeps 5000 bytes.
    static void Spoil(const QString& fileName, Damage how)
    {
        ASSERT_TRUE(QFile::exists(fileName)) << fileName.toStdString();
        QFile file(fileName);
        switch (how) {
        case Missing:
            ASSERT_TRUE(file.remove());
            break;
        case Garbage:
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(QByteArray(300, 'x'));
            break;
        case CutShort:
            ASSERT_TRUE(file.resize(file.size() / 2));
            break;
        }
    }
};

} // namespace

TEST_F(SyncLocalDataTest, AnItemWhoseLocalFileIsGoneOrDamagedStaysHereAndTheOthersSync)
{
    enum Item { NewFile, NewNoteBody, EditedNoteBody };
    struct Case {
        const char* name;
        Item item;
        Damage damage;
    };
    const Case cases[] = {
        {"new attachment, file missing", NewFile, Missing},
        {"new attachment, file damaged", NewFile, Garbage},
        {"new attachment, file cut short", NewFile, CutShort},
        {"new note, body missing", NewNoteBody, Missing},
        {"new note, body damaged", NewNoteBody, Garbage},
        {"edited note, body missing", EditedNoteBody, Missing},
        {"edited note, body cut short", EditedNoteBody, CutShort},
    };
    // Large enough to be stored compressed over several blocks.
    QByteArray fileBytes;
    // Twenty thousand comma-separated numbers, each i*7919 mod 100003; for example, i=13 gives
    // 102947-100003 = 2944.
    for (int i = 0; i < 20000; ++i)
        fileBytes += QByteArray::number(i * 7919 % 100003) + ',';
    QString longBody = QStringLiteral("<p>");
    // Three thousand numbers, each i*104729 mod 1000003; for example, i=10 gives 1047290-1000003 =
    // 47287.
    for (int i = 0; i < 3000; ++i)
        longBody += QString::number(i * 104729 % 1000003) + QLatin1Char(' ');
    longBody += QStringLiteral("</p>");
    int round = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Each case gets an empty service and a single new client, and round gives that client a
        // name no earlier case used.
        StartFreshService();
        clients.clear();
        SyncClient& c = NewClient(QStringLiteral("client%1").arg(++round));
        c.agent->SetRetryDelays({600000});
        SyncNow(c);

        TNotePtr broken;
        TAttachmentPtr brokenFile;
        switch (k.item) {
        // The holding note is synced first, so only the attachment is new when the pass meets the
        // damaged file.
        case NewFile:
            broken = NewLocalNote(c, "holds the file", "<p>a file</p>");
            SyncNow(c);
            brokenFile = AddLocalAttachment(c, broken, QStringLiteral("damaged.bin"), fileBytes);
            Spoil(DataFileOf(brokenFile), k.damage);
            break;
        case NewNoteBody:
            broken = NewLocalNote(c, "damaged", longBody);
            Spoil(BodyFileOf(broken), k.damage);
            break;
        // The first body is synced, then the long body is saved as an edit, so the row waits as
        // soUpdate while the service holds "<p>first</p>". The damage comes after SaveChanges, so
        // the file the row points at is the one spoiled.
        case EditedNoteBody:
            broken = NewLocalNote(c, "damaged", "<p>first</p>");
            SyncNow(c);
            broken->Access().SaveContent(longBody, false);
            broken->Modified();
            c.S().SaveChanges();
            Spoil(BodyFileOf(broken), k.damage);
            break;
        }
        // Healthy work of every kind around it.
        for (int i = 0; i < 6; ++i) {
            const TNotePtr fine = NewLocalNote(c, QStringLiteral("fine %1").arg(i), QStringLiteral("<p>fine %1</p>").arg(i));
            if (i % 2 == 0)
                AddLocalAttachment(c, fine, QStringLiteral("fine%1.txt").arg(i), QByteArray("fine bytes ") + QByteArray::number(i));
        }
        // Clearing the log makes the counts below cover only this pass.
        service->ClearRequests();
        c.agent->SyncNeeded();
        SyncNow(c);

        // The user hears of it, by the item's name.
        const TSyncStatistics& s = c.agent->SyncStatistics();
        EXPECT_FALSE(s.IsSuccessful);
        // In a file case the message must name the attachment, not the note that holds it.
        const QString name = brokenFile ? brokenFile->GetName() : broken->GetName();
        EXPECT_TRUE(s.ErrorMessage.contains(name)) << s.ErrorMessage.toStdString();
        EXPECT_EQ(RequestsMatching("GET", kMetadata).size(), 1) << "the failing item restarted the sync";
        // The others are on the service, whole.
        for (int i = 0; i < 6; ++i) {
            const QJsonObject n = ServerNoteByTitle(QStringLiteral("fine %1").arg(i));
            ASSERT_FALSE(n.isEmpty()) << i;
            EXPECT_EQ(n.value("content").toString(), QStringLiteral("<p>fine %1</p>").arg(i));
            const QJsonArray files = n.value("attachments").toArray();
            // Even notes carry exactly one file, odd notes none.
            ASSERT_EQ(files.size(), i % 2 == 0 ? 1 : 0);
            if (i % 2 == 0) {
                EXPECT_EQ(service->AttachmentData(token, files.at(0).toObject().value("id").toString()),
                          QByteArray("fine bytes ") + QByteArray::number(i));
            }
        }
        // Nothing of the damaged item reached the service, and it is still
        // waiting to be sent.
        std::unique_ptr<TNoteStore> saved = c.S()._CreateNestedNoteStore();
        switch (k.item) {
        case NewFile: {
            EXPECT_TRUE(service->Note(token, broken->GetRemoteID()).value("attachments").toArray().isEmpty())
                << "a damaged file reached the service";
            const TAttachmentPtr a = saved->FindAttachment(brokenFile->GetID());
            ASSERT_TRUE(a);
            EXPECT_EQ(a->GetSyncOperation(), soCreate);
            // With no remote ID and soCreate, the attachment is still only a pending creation.
            EXPECT_FALSE(a->HasRemoteID());
            break;
        }
        case NewNoteBody:
            EXPECT_TRUE(ServerNoteByTitle("damaged").isEmpty()) << "a note without its body reached the service";
            EXPECT_EQ(saved->FindNote(broken->GetID())->GetSyncOperation(), soCreate);
            break;
        case EditedNoteBody:
            // The service's copy keeps the first body, and the row stays soUpdate, so the edit is
            // still waiting to go up.
            EXPECT_EQ(ServerNoteByTitle("damaged").value("content").toString(), "<p>first</p>")
                << "the service's copy was replaced by what could not be read";
            EXPECT_EQ(saved->FindNote(broken->GetID())->GetSyncOperation(), soUpdate);
            break;
        }
        saved.reset();

        // A second pass tries it again and nothing else; the service is left
        // as it is.
        service->ClearRequests();
        // In the second pass the damaged item fails again, and every logged request must be a GET:
        // nothing was posted to or deleted on the service.
        SyncNow(c);
        EXPECT_FALSE(c.agent->SyncStatistics().IsSuccessful);
        for (const LoggedRequest& r : service->Requests())
            EXPECT_TRUE(r.Method == QLatin1String("GET")) << r.Method.toStdString() << " " << r.Path.toStdString();
    }
}
