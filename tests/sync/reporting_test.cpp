/*
 * Drives the statistics reporter against a local test service. Each report posts its entries to
 * /v1/report as a hex body of DES-encrypted text. Entries that are not confirmed are kept as
 * comma-separated lines in history.data in the common data folder. The fixture points the reporter
 * at the service, starts every test with no queue and with an installation.ini that supplies
 * version and channel, and reads posted bodies back with the same key derivation. The tests cover
 * the line and body formats, flush order, which answers count as delivered, the token header,
 * concurrent appends, and how shutdown joins report threads.
 */
#include "synctest.h"

#include "core/cryptography.h"
#include "core/paths.h"
#include "sync/reportingimpl.h"
#include "testenv.h"

#include <QCryptographicHash>
#include <QFile>
#include <QLocale>
#include <QElapsedTimer>
#include <QRegularExpression>

#include <thread>

using namespace qx;
using namespace qxtest;

namespace {

class ReportingTest : public ServiceTest {
protected:
    // Order matters here: the base SetUp starts the service before its base URL is handed to the
    // reporter, and any leftover history.data is removed so each test starts with an empty queue.
    void SetUp() override
    {
        ServiceTest::SetUp();
        SetStatisticsServiceUrl(service->BaseUrl());
        folder = GetCommonDataPath();
        QFile::remove(folder + QStringLiteral("history.data"));
        // The version and channel written here end up in the User-Agent; without this file the
        // reporter neither sends nor queues anything.
        writeFile(folder + QStringLiteral("installation.ini"), "[System]\r\nVersion=5.0.1\r\nChannel=Beta\r\n");
    }
    void TearDown() override
    {
        // Both files go before the base TearDown, so no queue or installation file carries over
        // into the next test.
        QFile::remove(folder + QStringLiteral("installation.ini"));
        QFile::remove(folder + QStringLiteral("history.data"));
        ServiceTest::TearDown();
    }
    // The tests read the service log right after this returns, so they rely on the report being
    // finished by then; ShutDownJoinsReportThreadsWithinItsLimit passes false in the same position
    // and waits on the service instead.
    void report(TReportingActionType action, const QString& data, const QString& token = QString(), bool shutdown = false)
    {
        StartStatThread(TEntryType::Action, action, token, shutdown, true, data, folder);
    }
    // Only requests to /v1/report, in the order the service logged them, so index 0 is the first
    // post.
    QList<LoggedRequest> reports() const { return requestsTo(QStringLiteral("/v1/report")); }
    // The body text of a report, decrypted with the key of its address.
    QString decrypt(const LoggedRequest& r) const
    {
        // The key depends on the whole URL including its query, so every post with a different
        // query value is encrypted under a different key.
        const QByteArray url = (service->BaseUrl() + r.Target).toLatin1();
        const QByteArray md5 = QCryptographicHash::hash(url, QCryptographicHash::Md5);
        // Folds the 16-byte MD5 into 8 bytes by XOR of its halves: byte i is md5[i] ^ md5[i+8], so
        // for example 0x12 and 0x34 give 0x26.
        QByteArray key(8, 0);
        for (int i = 0; i < 8; ++i)
            key[i] = static_cast<char>(md5[i] ^ md5[i + 8]);
        const IDESPtr des = CreateDES();
        des->SetKey(TBuffer(key));
        // The same 8 bytes serve as both key and IV.
        des->SetIV(TBuffer(key));
        // The body is hex text; it is turned back into bytes, decrypted, and read as UTF-8.
        return QString::fromUtf8(des->Decrypt(TBuffer::FromHexString(QString::fromLatin1(r.Body))).Bytes());
    }
    QByteArray queue() const { return readFile(folder + QStringLiteral("history.data")); }
    // Tests check this after a delivery to show the flush removed the file rather than leaving it
    // empty.
    bool queueExists() const { return QFile::exists(folder + QStringLiteral("history.data")); }

    QString folder;
};

// Matches one Action entry line of a decrypted body: capture 1 is the action name and capture 2
// the data, with the date to the second. The trailing $ means an entry followed by a comma, that
// is, one that is not the last, does not match.
const char* const kActionPattern =
    R"re(^\{Type:"Action", Date:"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d", Action:"(\w+)", Data:"([^"]*)"\}$)re";
const QRegularExpression kActionEntry(QString::fromLatin1(kActionPattern));

} // namespace

TEST(ReportFormatTest, QueueLinesUseADotWhateverTheLocale)
{
    // The German default locale uses a decimal comma, so this shows HistoryLine writes the time
    // with a dot regardless; the locale is reset to C before parsing so the round trip does not
    // depend on it.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    TEntry e;
    e.EntryType = TEntryType::Action;
    e.DateTime = QDateTime(QDate(2024, 1, 1), QTime(12, 0), Qt::LocalTime);
    e.Action = QStringLiteral("Launch");
    e.Data = QStringLiteral("d");
    // Line format: the entry type number (2 for Action), the time as a day count with eight
    // fraction digits where .5 is noon, the action, the data, and CRLF.
    EXPECT_EQ(HistoryLine(e), QStringLiteral("2,45292.50000000,Launch,d\r\n"));
    QLocale::setDefault(QLocale::c());
    const auto back = ParseHistoryLine(QStringLiteral("2,45292.50000000,Launch,d"));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->DateTime, e.DateTime);
    EXPECT_EQ(back->Action, QStringLiteral("Launch"));
    EXPECT_EQ(back->Data, QStringLiteral("d"));
    // Each bad line breaks one rule: five fields, a type of 3, a type that is not a number, a
    // semicolon in place of the dot, or only three fields.
    for (const char* bad : {"2,45292.5,Launch,d,extra", "3,45292.5,Launch,d", "x,45292.5,Launch,d", "2,45292;5,Launch,d",
                            "2,45292.5,Launch"})
        EXPECT_FALSE(ParseHistoryLine(QLatin1String(bad))) << bad;
    // Type 0, a time with two fraction digits, blanks around the action and empty data still
    // parse, so neither eight fraction digits nor trimmed fields are required.
    EXPECT_TRUE(ParseHistoryLine(QStringLiteral("0,1.25, None ,")));
}

TEST(ReportFormatTest, TheBodyListsEntriesWithUnquotedMemberNames)
{
    // The body is a bracketed list with CRLF between lines, a comma after every entry but the
    // last, and unquoted member names; the Install entry has no Action member even though its
    // Action is None.
    TEntry a;
    a.EntryType = TEntryType::Install;
    a.DateTime = QDateTime(QDate(2024, 2, 3), QTime(4, 5, 6), Qt::LocalTime);
    a.Action = QStringLiteral("None");
    TEntry b;
    b.DateTime = QDateTime(QDate(2024, 2, 3), QTime(14, 5, 6), Qt::LocalTime);
    b.Action = QStringLiteral("Quit");
    b.Data = QStringLiteral("7");
    EXPECT_EQ(TReporter::BuildReportText({a, b}),
              QStringLiteral("[\r\n{Type:\"Install\", Date:\"2024-02-03 04:05:06\", Data:\"\"},\r\n"
                             "{Type:\"Action\", Date:\"2024-02-03 14:05:06\", Action:\"Quit\", Data:\"7\"}\r\n]"));
    // Action names are the enum constants without their rat prefix.
    EXPECT_EQ(ReportingActionName(ratNoteCount), QStringLiteral("NoteCount"));
    EXPECT_EQ(ReportingActionName(ratRegisterAccount), QStringLiteral("RegisterAccount"));
}

TEST_F(ReportingTest, AReportIsEncryptedUnderTheKeyOfItsAddress)
{
    report(ratLaunch, QStringLiteral("first"));
    ASSERT_EQ(reports().size(), 1);
    const LoggedRequest r = reports().first();
    EXPECT_EQ(r.Method, QStringLiteral("POST"));
    // The query carries 32 uppercase hex digits; because the key comes from the whole URL, decrypt
    // must be given the logged Target.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^/v1/report\\?ticket=[0-9A-F]{32}$")).match(r.Target).hasMatch()) << r.Target.toStdString();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F]+$")).match(QString::fromLatin1(r.Body)).hasMatch());
    EXPECT_EQ(r.Header("Content-Type"), QByteArray("application/json"));
    const QString ua = QString::fromUtf8(r.Header("User-Agent"));
    // The User-Agent starts with the version from installation.ini and ends with its channel.
    EXPECT_TRUE(ua.startsWith(QLatin1String(";pavix_desktop_windows/5.0.1/"))) << ua.toStdString();
    EXPECT_TRUE(ua.endsWith(QLatin1String("/Beta"))) << ua.toStdString();
    // No token was passed, so no auth header may be sent.
    EXPECT_FALSE(r.HasHeader("auth"));
    const QStringList lines = decrypt(r).split(QStringLiteral("\r\n"));
    // One entry gives three lines: the opening bracket, the entry, and the closing bracket.
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0], QStringLiteral("["));
    const auto m = kActionEntry.match(lines[1]);
    ASSERT_TRUE(m.hasMatch()) << lines[1].toStdString();
    EXPECT_EQ(m.captured(1), QStringLiteral("Launch"));
    EXPECT_EQ(m.captured(2), QStringLiteral("first"));
    EXPECT_EQ(lines[2], QStringLiteral("]"));
    EXPECT_FALSE(queueExists());
}

TEST_F(ReportingTest, WithoutTheInstallationFileNothingIsSentOrQueued)
{
    // Removing the file after SetUp turns the report into a no-op: nothing reaches the service and
    // nothing is written to the queue.
    QFile::remove(folder + QStringLiteral("installation.ini"));
    report(ratLaunch, QStringLiteral("x"));
    EXPECT_TRUE(reports().isEmpty());
    EXPECT_FALSE(queueExists());
}

TEST_F(ReportingTest, AFailedReportIsQueuedAndSentFirstNextTime)
{
    // Any answer other than a quoted ok leaves the entry queued; on the next report the queue is
    // flushed first in its own post, and the new entry follows in a second post.
    service->SetReportAnswer("\"refused\"");
    report(ratLaunch, QStringLiteral("data"));
    const QString line = QString::fromUtf8(queue());
    // The queued line keeps exactly eight fraction digits and ends in CRLF.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^2,\\d+\\.\\d{8},Launch,data\\r\\n$")).match(line).hasMatch())
        << line.toStdString();

    service->SetReportAnswer("\"ok\"");
    // Clearing the log makes index 0 the queued Launch and index 1 the new Login.
    service->ClearRequests();
    report(ratLogin, QStringLiteral("u"));
    ASSERT_EQ(reports().size(), 2);
    EXPECT_EQ(kActionEntry.match(decrypt(reports()[0]).split(QStringLiteral("\r\n"))[1]).captured(1), QStringLiteral("Launch"));
    EXPECT_EQ(kActionEntry.match(decrypt(reports()[1]).split(QStringLiteral("\r\n"))[1]).captured(1), QStringLiteral("Login"));
    EXPECT_FALSE(queueExists());
}

TEST_F(ReportingTest, QueuedEntriesGoTogetherAndBadLinesAreDropped)
{
    // Of the three queued lines, the five-field one is dropped; the two valid ones go out together
    // in one post, ahead of the post for the new entry.
    writeFile(folder + QStringLiteral("history.data"),
              "2,45292.50000000,Launch,a\r\n2,45292.60000000,Quit,b\r\n2,45292.7,Quit,b,five\r\n");
    report(ratLaunch, QStringLiteral("c"));
    ASSERT_EQ(reports().size(), 2);
    const QStringList queued = decrypt(reports()[0]).split(QStringLiteral("\r\n"));
    // Four lines: the bracket, two entries and the bracket, with a comma after the first entry
    // because another follows.
    ASSERT_EQ(queued.size(), 4);
    EXPECT_TRUE(queued[1].endsWith(QLatin1String("Action:\"Launch\", Data:\"a\"},")));
    EXPECT_TRUE(queued[2].endsWith(QLatin1String("Action:\"Quit\", Data:\"b\"}")));
    // The queued day number is turned back into the body's date form, with the .5 fraction as
    // 12:00:00.
    EXPECT_TRUE(queued[1].contains(QLatin1String("Date:\"2024-01-01 12:00:00\"")));
    EXPECT_FALSE(queueExists());
}

TEST_F(ReportingTest, OnlyAQuotedOkCountsAsDelivered)
{
    // Delivery needs status 200 and a body that is exactly a quoted ok in any letter case; no
    // quotes, a trailing blank, or status 500 all leave the entry queued.
    struct Case {
        QByteArray answer;
        int status;
        bool delivered;
    } cases[] = {{"\"OK\"", 200, true}, {"\"ok\"", 200, true}, {"ok", 200, false}, {"\"ok\" ", 200, false}, {"\"ok\"", 500, false}};
    for (const Case& c : cases) {
        // Every case starts without a queue, so the check sees only that case's outcome.
        QFile::remove(folder + QStringLiteral("history.data"));
        service->SetReportAnswer(c.answer, c.status);
        report(ratQuit, QString());
        EXPECT_EQ(queueExists(), !c.delivered) << c.answer.toStdString();
    }
}

TEST_F(ReportingTest, DuringADesktopShutdownEvenADeliveredEntryIsQueued)
{
    // With the shutdown flag the entry is posted once and also written to the queue, so the next
    // start sends it again.
    report(ratQuit, QStringLiteral("bye"), QString(), true);
    EXPECT_EQ(reports().size(), 1);
    EXPECT_TRUE(queue().endsWith(",Quit,bye\r\n"));
}

TEST_F(ReportingTest, TheTokenGoesInItsOwnHeaderAfterAFlushWithoutIt)
{
    // With one queued line, a refusing service and a token, there are three posts: the queue
    // without the token, the queue with it, then the new entry with it. All three are refused, so
    // the queued Launch and the new Login remain, two lines in all.
    writeFile(folder + QStringLiteral("history.data"), "2,45292.5,Launch,a\r\n");
    service->SetReportAnswer("\"no\"");
    report(ratLogin, QStringLiteral("x"), QStringLiteral("tok"));
    const auto r = reports();
    ASSERT_EQ(r.size(), 3) << "queue without token, queue with token, new entry";
    EXPECT_FALSE(r[0].HasHeader("auth"));
    EXPECT_EQ(r[1].Header("auth"), QByteArray("tok"));
    EXPECT_EQ(r[2].Header("auth"), QByteArray("tok"));
    EXPECT_EQ(QString::fromUtf8(queue()).count(QStringLiteral("\r\n")), 2);
}

TEST_F(ReportingTest, ConcurrentAppendsLoseNothing)
{
    std::vector<std::thread> threads;
    // Eight threads append to the same file at once; every one of the eight lines must survive, so
    // appends must not overwrite one another.
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([this, i] {
            TEntry e;
            e.DateTime = QDateTime::currentDateTime();
            e.Action = QStringLiteral("Launch");
            e.Data = QString::number(i);
            AppendHistory(folder, e);
        });
    }
    for (auto& t : threads)
        t.join();
    const QStringList lines = QString::fromUtf8(queue()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    EXPECT_EQ(lines.size(), 8);
}

// A queue the disk cuts short while a line is added keeps what it held: the
// whole file is written again with each line.
TEST_F(ReportingTest, AQueueTheDiskCutsShortKeepsItsLines)
{
    TEntry e;
    e.DateTime = QDateTime::currentDateTime();
    e.Action = QStringLiteral("Launch");
    // 300 characters of data make each line longer than the 100 bytes of slack allowed below.
    e.Data = QString(300, QLatin1Char('d'));
    AppendHistory(folder, e);
    AppendHistory(folder, e);
    const QByteArray held = queue();
    ASSERT_EQ(QString::fromUtf8(held).count(QStringLiteral("\r\n")), 2);
    {
        // The cap lets the file grow only 100 bytes past the two held lines, which is less than a
        // third line, so the rewrite for the third append fails part-way.
        qxtest::FileSizeLimit limit(static_cast<unsigned long>(held.size()) + 100);
        ASSERT_TRUE(limit.ok());
        AppendHistory(folder, e);
    }
    EXPECT_EQ(queue(), held);
}

TEST_F(ReportingTest, AReportOnItsWayDoesNotHoldTheQueue)
{
    // FlushHistoryFile must take the entries out of history.data before posting, so an append
    // during the post writes a new file instead of waiting; after delivery only the new line is
    // left.
    TEntry queued;
    queued.DateTime = QDateTime::currentDateTime();
    queued.Action = QStringLiteral("Launch");
    queued.Data = QStringLiteral("old");
    AppendHistory(folder, queued);
    // The post is held at the endpoint; the queue must stay free meanwhile.
    FaultRule hold;
    hold.Method = QStringLiteral("POST");
    hold.PathPrefix = QStringLiteral("/v1/report");
    hold.Hold = true;
    service->AddFault(hold);
    // flushed stays false until the held post is released, which shows the flush was still under
    // way when the append finished.
    std::atomic<bool> flushed{false};
    std::thread flush([&] {
        TReporter reporter;
        TReportArgs args;
        args.SoftwareVersion = QStringLiteral("5.0.1");
        args.Channel = QStringLiteral("Beta");
        FlushHistoryFile(folder, reporter, args);
        flushed = true;
    });
    // The entries are taken out before the post.
    const bool held = service->WaitForHeldRequests(1);
    EXPECT_TRUE(held);
    EXPECT_FALSE(queueExists());
    TEntry added = queued;
    added.Data = QStringLiteral("new");
    // On a thread of its own, so that an append stuck behind the post
    // fails the test instead of hanging it.
    std::atomic<bool> appended{false};
    std::thread append([&] {
        AppendHistory(folder, added);
        appended = true;
    });
    // waitFor is bounded, so a blocked append fails the test here; the append thread is still
    // joined below after the release.
    EXPECT_TRUE(waitFor([&] { return appended.load(); })) << "the append waited for the post";
    EXPECT_FALSE(flushed.load());
    service->ReleaseHeld();
    append.join();
    flush.join();
    // Asserted only after both joins, because returning early would destroy joinable std::thread
    // objects and end the process.
    ASSERT_TRUE(held);
    // Delivered: only the entry added meanwhile is left.
    const QString left = QString::fromUtf8(queue());
    EXPECT_TRUE(left.contains(QStringLiteral(",new"))) << left.toStdString();
    EXPECT_FALSE(left.contains(QStringLiteral(",old"))) << left.toStdString();

    // Not delivered: the entries go back ahead of the newer ones.
    service->SetReportAnswer("\"busy\"");
    TReporter reporter;
    FlushHistoryFile(folder, reporter, TReportArgs{QStringLiteral("5.0.1"), QStringLiteral("Beta"), QString()});
    // The refused flush has to put its entries back without losing the newer line.
    EXPECT_TRUE(QString::fromUtf8(queue()).contains(QStringLiteral(",new")));
}

TEST_F(ReportingTest, ShutDownJoinsReportThreadsWithinItsLimit)
{
    // A report whose answer never comes.
    FaultRule stall;
    stall.Method = QStringLiteral("POST");
    stall.PathPrefix = QStringLiteral("/v1/report");
    // The stall keeps the post open with no answer; ShutDownReports must still return true well
    // before the 2500 ms limit.
    stall.StallMs = 600000;
    service->AddFault(stall);
    // The false after the shutdown flag lets the call return while the post is pending;
    // WaitForStalledAnswers confirms that the post reached the service.
    StartStatThread(TEntryType::Action, ratQuit, QString(), false, false, QStringLiteral("q"), folder);
    ASSERT_TRUE(service->WaitForStalledAnswers(1));
    QElapsedTimer t;
    t.start();
    EXPECT_TRUE(ShutDownReports(std::chrono::milliseconds(200), std::chrono::milliseconds(2500)));
    EXPECT_LT(t.elapsed(), 2500);
    // The cut report stays queued for the next start.
    EXPECT_TRUE(QString::fromUtf8(queue()).contains(QStringLiteral("Quit,q")));
    // No report starts once shut down.
    service->ClearRequests();
    // After shutdown a new report sends nothing, even with a zero wait; RestartReports turns
    // reporting back on so later tests can report.
    StartStatThread(TEntryType::Action, ratLaunch, QString(), false, false, QString(), folder);
    EXPECT_TRUE(ShutDownReports(std::chrono::milliseconds(0), std::chrono::milliseconds(100)));
    EXPECT_TRUE(reports().isEmpty());
    RestartReports();
}
