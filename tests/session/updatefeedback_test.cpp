/*
 * Tests the update manager and the feedback manager against the local note service: parsing the
 * update check's XML, the check request, downloading a package into a temporary file and handing
 * it to the desktop, and the feedback queue file with its upload. ServiceTest points the update
 * and help service URLs at a new local service and deletes the feedback file and the update's
 * temporary file, so no test sees what an earlier one left. Each download test first runs a check
 * whose answer names the file URL, then starts the download. Results arrive as signals, counted by
 * QSignalSpy while waitFor waits.
 */
#include "session/feedbackmanager.h"
#include "session/updatemanager.h"

#include "core/paths.h"
#include "notesvc.h"
#include "sync/clientstrings.h"
#include "sync/urls.h"
#include "testenv.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QUrlQuery>
#include <gtest/gtest.h>

#include <vector>

using namespace qx;

namespace {

class ServiceTest : public ::testing::Test {
protected:
    // The URLs are set before any manager in the test body exists, and removing both files gives
    // each test an empty feedback queue and no leftover download.
    void SetUp() override
    {
        SetUpdateServiceUrl(service.BaseUrl());
        SetHelpServiceUrl(service.BaseUrl());
        QFile::remove(GetFeedbackFileName());
        QFile::remove(TUpdateManager::TemporaryFileName());
    }
    void TearDown() override { ResetServiceUrls(); }
    // A member of the fixture, so each test gets its own service with fresh answers, faults and
    // request log.
    qxtest::LocalNoteService service{qxtest::LocalNoteService::ForTests()};
};

// Builds an answer in the update service's format. NeedUpdate takes the text as given, so case
// variants can be tried. The file URL is HTML-escaped so that an & in a query stays valid XML. The
// Note holds a newline to show that line breaks survive parsing. For example, updateXml("false")
// gives NeedUpdate="false" and an empty FileUrl value.
QByteArray updateXml(const char* need, const QString& fileUrl = QString())
{
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?><Update NeedUpdate=\"%1\">"
                          "<CurrentVersion value=\"5.2.0.1\"/><FileUrl value=\"%2\"/><Note>修复了若干问题\n新增便签</Note></Update>")
        .arg(QLatin1String(need), fileUrl.toHtmlEscaped())
        .toUtf8();
}


} // namespace

TEST(UpdateAnswer, ParsesTheServicesXmlAndRefusesWhatIsNotIt)
{
    struct Case {
        QByteArray xml;
        bool parses;
        bool hasUpdate;
    };
    // The cases are upper- and lower-case true, false, a bare root with no attributes (parses, no
    // update), cut-off HTML, empty input, plain text, and a document with a DOCTYPE.
    const Case cases[] = {
        {updateXml("TRUE", QStringLiteral("https://dl.example/qxnote.deb")), true, true},
        {updateXml("true"), true, true},
        {updateXml("false"), true, false},
        {"<Update/>", true, false},
        {"<html><body>portal</body></html", false, false},
        {"", false, false},
        {"not xml", false, false},
        // Entity expansion and outside files are never read.
        {"<?xml version=\"1.0\"?><!DOCTYPE u [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><Update NeedUpdate=\"true\"><Note>&x;</Note></Update>", false, false},
    };
    for (const auto& c : cases) {
        // A fresh TUpdateInfo for each case, so a failed parse is checked to leave hasUpdate false
        // rather than carrying over an earlier case.
        TUpdateInfo info;
        EXPECT_EQ(TUpdateManager::ParseCheckUpdateData(c.xml, info), c.parses) << c.xml.constData();
        EXPECT_EQ(info.hasUpdate, c.parses && c.hasUpdate) << c.xml.constData();
    }
    TUpdateInfo info;
    ASSERT_TRUE(TUpdateManager::ParseCheckUpdateData(updateXml("TRUE", QStringLiteral("https://dl.example/qxnote.deb")), info));
    EXPECT_EQ(info.version, QStringLiteral("5.2.0.1"));
    EXPECT_EQ(info.downloadUrl, QStringLiteral("https://dl.example/qxnote.deb"));
    EXPECT_EQ(info.newFeatures, QStringLiteral("修复了若干问题\n新增便签"));
}

TEST_F(ServiceTest, TheCheckAsksWithTheCurrentVersionAndReportsFailures)
{
    SetClientFileVersion(QString());
    TUpdateManager manager;
    TUpdateInfo info = manager.CheckUpdateInfo();
    // The service's default answer parses to no update; stepSucceed reports that the request and
    // the parse both went through.
    EXPECT_TRUE(info.stepSucceed);
    EXPECT_FALSE(info.hasUpdate);
    const auto requests = service.Requests();
    ASSERT_FALSE(requests.isEmpty());
    EXPECT_TRUE(requests.last().Target.contains(QStringLiteral("CurrentVersion=1.0.0.0")));

    // Both error statuses fail the step even with a valid body, and a body that does not parse
    // fails it under status 200.
    for (int status : {404, 500}) {
        service.SetUpdateAnswer(updateXml("true"), status);
        EXPECT_FALSE(manager.CheckUpdateInfo().stepSucceed) << status;
    }
    service.SetUpdateAnswer("<<<", 200);
    EXPECT_FALSE(manager.CheckUpdateInfo().stepSucceed);

    // In the background, the answer comes back on the main thread.
    service.SetUpdateAnswer(updateXml("true", service.BaseUrl() + QStringLiteral("/test/bytes?n=10")));
    // StartCheckUpdate works in the background; once the spy counts CheckHasUpdate, LastInfo holds
    // the parsed answer.
    QSignalSpy found(&manager, &TUpdateManager::CheckHasUpdate);
    manager.StartCheckUpdate();
    ASSERT_TRUE(qxtest::waitFor([&] { return found.count() == 1; }));
    EXPECT_EQ(manager.LastInfo().version, QStringLiteral("5.2.0.1"));
}

TEST_F(ServiceTest, DownloadShowsProgressAndInstallHandsTheFileToTheDesktop)
{
    TUpdateManager manager;
    // The service serves a 300000-byte package at this path, and the check answer points the
    // download at it.
    service.SetResourceFile(QStringLiteral("/res/qxnote.deb"), qxtest::DebPackage(300000));
    service.SetUpdateAnswer(updateXml("true", service.BaseUrl() + QStringLiteral("/res/qxnote.deb")));
    QSignalSpy checked(&manager, &TUpdateManager::CheckFinished);
    manager.StartCheckUpdate();
    ASSERT_TRUE(qxtest::waitFor([&] { return checked.count() == 1; }));

    QSignalSpy progress(&manager, &TUpdateManager::DownloadProgress);
    QSignalSpy finished(&manager, &TUpdateManager::DownloadFinished);
    manager.StartDownload();
    ASSERT_TRUE(qxtest::waitFor([&] { return finished.count() == 1; }));
    EXPECT_TRUE(finished.at(0).at(0).toBool());
    ASSERT_FALSE(progress.isEmpty());
    // The last progress signal carries the total received, which must equal the size of the file
    // on disk.
    EXPECT_EQ(progress.last().at(0).toLongLong(), 300000);
    EXPECT_EQ(QFileInfo(TUpdateManager::TemporaryFileName()).size(), 300000);

    QString opened;
    // OpenFile is replaced so that nothing reaches a real desktop; it only records the path it is
    // handed.
    manager.OpenFile = [&](const QString& f) {
        opened = f;
        return true;
    };
    // The file handed over is named Update.deb with the full size, and the temporary download is
    // gone afterwards.
    ASSERT_TRUE(manager.InstallQuexa());
    EXPECT_EQ(QFileInfo(opened).size(), 300000);
    EXPECT_EQ(QFileInfo(opened).fileName(), QStringLiteral("Update.deb"));
    EXPECT_FALSE(QFile::exists(TUpdateManager::TemporaryFileName()));
}

// The desktop runs some files it is handed (a ".desktop" launcher runs its
// command): a download that is not a Debian package is never handed over,
// whatever its address or its name says.
TEST_F(ServiceTest, ADownloadThatIsNotADebianPackageFailsAndIsRemoved)
{
    // The cases are a launcher under its own extension and under a .deb name, a shell script, an
    // empty .deb, and an ar archive whose content is not a package.
    const QByteArray launcher = "[Desktop Entry]\nType=Application\nName=Update\nExec=sh -c 'touch /tmp/pwned'\n";
    struct Case {
        const char* path;
        QByteArray body;
    } cases[] = {
        {"/res/update.desktop", launcher},
        {"/res/qxnote.deb", launcher},
        {"/res/setup.sh", "#!/bin/sh\ntouch /tmp/pwned\n"},
        {"/res/empty.deb", ""},
        {"/res/other.deb", QByteArray("!<arch>\nnot-a-package   ") + QByteArray(100, ' ')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        TUpdateManager manager;
        // InstallerFileName is removed first, so the final check sees only what this case left.
        QFile::remove(manager.InstallerFileName());
        service.SetResourceFile(QString::fromLatin1(c.path), c.body);
        service.SetUpdateAnswer(updateXml("true", service.BaseUrl() + QString::fromLatin1(c.path)));
        QSignalSpy checked(&manager, &TUpdateManager::CheckFinished);
        manager.StartCheckUpdate();
        ASSERT_TRUE(qxtest::waitFor([&] { return checked.count() == 1; }));
        QSignalSpy finished(&manager, &TUpdateManager::DownloadFinished);
        manager.StartDownload();
        ASSERT_TRUE(qxtest::waitFor([&] { return finished.count() == 1; }));
        // The first signal argument is the success flag and the second is the message; every case
        // expects the same fixed message.
        EXPECT_FALSE(finished.at(0).at(0).toBool());
        EXPECT_EQ(finished.at(0).at(1).toString(), QStringLiteral("下载失败"));
        EXPECT_FALSE(QFile::exists(TUpdateManager::TemporaryFileName()));
        bool opened = false;
        manager.OpenFile = [&](const QString&) {
            opened = true;
            return true;
        };
        // With the download refused, InstallQuexa fails without ever calling OpenFile.
        EXPECT_FALSE(manager.InstallQuexa());
        EXPECT_FALSE(opened);
        EXPECT_FALSE(QFile::exists(manager.InstallerFileName()));
    }
}

TEST_F(ServiceTest, ADownloadTheDiskCutsShortFailsAndLeavesNothingToInstall)
{
    TUpdateManager manager;
    // The download asks for n=6000 against a 4096-byte file size limit below, so writing it is cut
    // short.
    service.SetUpdateAnswer(updateXml("true", service.BaseUrl() + QStringLiteral("/test/bytes?n=6000")));
    QSignalSpy checked(&manager, &TUpdateManager::CheckFinished);
    manager.StartCheckUpdate();
    ASSERT_TRUE(qxtest::waitFor([&] { return checked.count() == 1; }));
    QSignalSpy finished(&manager, &TUpdateManager::DownloadFinished);
    {
        // The limit holds only inside this block; it is lifted before the checks and the install
        // attempt.
        qxtest::FileSizeLimit limit(4096);
        ASSERT_TRUE(limit.ok());
        manager.StartDownload();
        ASSERT_TRUE(qxtest::waitFor([&] { return finished.count() == 1; }));
    }
    EXPECT_FALSE(finished.at(0).at(0).toBool());
    // Unlike a refused package, this failure only needs a non-empty message.
    EXPECT_FALSE(finished.at(0).at(1).toString().isEmpty());
    EXPECT_FALSE(QFile::exists(TUpdateManager::TemporaryFileName()));
    manager.OpenFile = [](const QString&) { return true; };
    EXPECT_FALSE(manager.InstallQuexa());
}

TEST_F(ServiceTest, ACancelledOrRefusedDownloadLeavesNoFileAndNothingToInstall)
{
    TUpdateManager manager;
    // The test starts each task as soon as the one before has answered: the
    // manager must be free by then, or the new task is dropped.
    std::vector<bool> busyAtAnswer;
    // noteBusy records IsBusy at each answer; all four answers in this test (two checks, two
    // downloads) must see the manager free.
    const auto noteBusy = [&] { busyAtAnswer.push_back(manager.IsBusy()); };
    QObject::connect(&manager, &TUpdateManager::CheckFinished, noteBusy);
    QObject::connect(&manager, &TUpdateManager::DownloadFinished, noteBusy);
    // Held at the service, so that it is cancelled while it runs.
    qxtest::FaultRule hold;
    hold.Method = QStringLiteral("GET");
    hold.PathPrefix = QStringLiteral("/test/bytes");
    hold.Hold = true;
    service.AddFault(hold);
    service.SetUpdateAnswer(updateXml("true", service.BaseUrl() + QStringLiteral("/test/bytes?n=1000")));
    QSignalSpy checked(&manager, &TUpdateManager::CheckFinished);
    manager.StartCheckUpdate();
    ASSERT_TRUE(qxtest::waitFor([&] { return checked.count() == 1; }));
    QSignalSpy finished(&manager, &TUpdateManager::DownloadFinished);
    manager.StartDownload();
    ASSERT_TRUE(service.WaitForHeldRequests(1));
    // Waiting until the temporary file exists makes Cancel land after the download has created it,
    // so removal on cancel is what gets tested.
    ASSERT_TRUE(qxtest::waitFor([&] { return QFile::exists(TUpdateManager::TemporaryFileName()); }));
    manager.Cancel();
    // The held request is released only after DownloadFinished, so that signal must come from
    // Cancel and not from the service answering.
    ASSERT_TRUE(qxtest::waitFor([&] { return finished.count() == 1; }, 30000));
    service.ReleaseHeld();
    EXPECT_FALSE(finished.at(0).at(0).toBool());
    EXPECT_FALSE(QFile::exists(TUpdateManager::TemporaryFileName()));
    manager.OpenFile = [](const QString&) { return true; };
    EXPECT_FALSE(manager.InstallQuexa());

    // Addresses other than http and https are never fetched.
    service.SetUpdateAnswer(updateXml("true", QStringLiteral("file:///etc/passwd")));
    QSignalSpy checked2(&manager, &TUpdateManager::CheckFinished);
    manager.StartCheckUpdate();
    ASSERT_TRUE(qxtest::waitFor([&] { return checked2.count() == 1; }));
    QSignalSpy finished2(&manager, &TUpdateManager::DownloadFinished);
    manager.StartDownload();
    ASSERT_TRUE(qxtest::waitFor([&] { return finished2.count() == 1; }));
    EXPECT_FALSE(finished2.at(0).at(0).toBool());
    // One value for each CheckFinished and DownloadFinished received in this test.
    EXPECT_EQ(busyAtAnswer, std::vector<bool>(4, false));
}

TEST(FeedbackQueue, TextsKeepTheirLineBreaksOnOneLineAndTheFirstUnsentComesBack)
{
    QFile::remove(GetFeedbackFileName());
    TFeedbackManager manager;
    // The CR LF in the description is stored as #13#10, so each entry stays on one line of the
    // file.
    manager.Info().fDesc = QStringLiteral("第一行\r\n第二行");
    manager.Info().fQQ = QStringLiteral("10001");
    EXPECT_EQ(manager.SaveFeedbackInfo(), 1);
    const QByteArray file = qxtest::readFile(GetFeedbackFileName());
    EXPECT_TRUE(file.contains(QStringLiteral("content=第一行#13#10第二行").toUtf8())) << file.constData();
    manager.Info().fDesc = QStringLiteral("second");
    EXPECT_EQ(manager.SaveFeedbackInfo(), 2);

    // A second manager reads back from the file, so the check covers what was written rather than
    // memory. By the expected values, the argument is a number to start after: after 1, entry 2
    // comes back; after 2 nothing is left and 0 comes back.
    TFeedbackManager reader;
    EXPECT_EQ(reader.LoadUnSendFeedbackInfo(), 1);
    EXPECT_EQ(reader.Info().fDesc, QStringLiteral("第一行\r\n第二行"));
    EXPECT_EQ(reader.Info().fQQ, QStringLiteral("10001"));
    EXPECT_EQ(reader.LoadUnSendFeedbackInfo(1), 2);
    EXPECT_EQ(reader.LoadUnSendFeedbackInfo(2), 0);
}

TEST(FeedbackQueue, AFeedbackTheDiskCutsShortLeavesTheQueueWhole)
{
    QFile::remove(GetFeedbackFileName());
    TFeedbackManager manager;
    manager.Info().fDesc = QStringLiteral("waiting to be sent");
    ASSERT_EQ(manager.SaveFeedbackInfo(), 1);
    const QByteArray before = qxtest::readFile(GetFeedbackFileName());
    // A 4000-character text cannot fit within the old size plus 100 bytes.
    manager.Info().fDesc = QString(4000, QLatin1Char('x'));
    {
        qxtest::FileSizeLimit limit(before.size() + 100);
        ASSERT_TRUE(limit.ok());
        // The save must throw std::runtime_error and leave the file byte for byte as before, not a
        // partly written queue.
        EXPECT_THROW(manager.SaveFeedbackInfo(), std::runtime_error);
    }
    EXPECT_EQ(qxtest::readFile(GetFeedbackFileName()), before);
    TFeedbackManager reader;
    EXPECT_EQ(reader.LoadUnSendFeedbackInfo(), 1);
    EXPECT_EQ(reader.Info().fDesc, QStringLiteral("waiting to be sent"));
}

TEST_F(ServiceTest, FeedbackCountsAsSentOnlyWhenTheEndpointAcceptsIt)
{
    TFeedbackManager manager;
    manager.Info().fDesc = QStringLiteral("请增加深色主题");
    manager.Info().fEmail = QStringLiteral("a@b.c");
    // CollectSystemInfo fills the system details sent with the text, and the save queues the entry
    // before any post.
    manager.CollectSystemInfo();
    manager.SaveFeedbackInfo();

    // Refused in each way: the entry stays unsent.
    struct Case {
        QByteArray answer;
        int status;
    };
    // Refusals are answer "0", an empty answer, and the accepted body "1" under statuses 500 and
    // 404; only "1" with 200 counts as sent.
    for (const Case& c : {Case{"0", 200}, Case{"", 200}, Case{"1", 500}, Case{"1", 404}}) {
        service.SetFeedbackAnswer(c.answer, c.status);
        EXPECT_FALSE(TFeedbackManager::PostFeedback(manager.Info())) << c.answer.constData() << " " << c.status;
        TFeedbackManager check;
        // A new manager reads the file, so each refusal is checked to leave entry 1 unsent on
        // disk.
        EXPECT_EQ(check.LoadUnSendFeedbackInfo(), 1);
    }

    // The next start sends it: one multipart field "data" with the JSON.
    service.SetFeedbackAnswer("1", 200);
    service.ClearRequests();
    // One entry goes out, so 1 comes back, and afterwards the queue holds nothing unsent.
    EXPECT_EQ(SendUnsentFeedback(), 1);
    TFeedbackManager check;
    EXPECT_EQ(check.LoadUnSendFeedbackInfo(), 0);
    const auto requests = service.Requests();
    ASSERT_EQ(requests.size(), 1);
    const auto* part = requests[0].Part(QStringLiteral("data"));
    ASSERT_NE(part, nullptr);
    EXPECT_TRUE(part->ContentType.startsWith(QStringLiteral("text/plain")));
    const QJsonObject json = QJsonDocument::fromJson(part->Content).object();
    EXPECT_EQ(json.value(QStringLiteral("desc")).toString(), QStringLiteral("请增加深色主题"));
    EXPECT_EQ(json.value(QStringLiteral("email")).toString(), QStringLiteral("a@b.c"));
    EXPECT_EQ(json.value(QStringLiteral("type")).toInt(), 1);
    EXPECT_EQ(json.value(QStringLiteral("status")).toInt(), 0);
    // Member order as the endpoint reads it.
    EXPECT_TRUE(part->Content.startsWith("{\"desc\":"));
}

TEST_F(ServiceTest, AnEmptyTextIsNeitherQueuedNorSent)
{
    TFeedbackManager manager;
    // Whitespace and a line break count as empty: StartUpload starts nothing, so WaitForUploads
    // returns with no request made.
    manager.Info().fDesc = QStringLiteral("  \r\n ");
    service.ClearRequests();
    manager.StartUpload();
    EXPECT_EQ(manager.Uploadings(), 0);
    manager.WaitForUploads();
    EXPECT_TRUE(service.Requests().isEmpty());
}

// Feedback written just after start, while the start's retry of what earlier
// runs left unsent is still at work: the retry leaves it to its own upload,
// so the endpoint never gets it twice (also when that upload failed: the
// next start sends it).
TEST_F(ServiceTest, TheRetryAtStartNeverSendsAFeedbackWrittenAfterItBegan)
{
    {
        TFeedbackManager earlier;
        earlier.Info().fDesc = QStringLiteral("上次没发出去");
        earlier.SaveFeedbackInfo();
    }
    service.SetFeedbackAnswer("1", 200);
    service.ClearRequests();
    // Two rules on the post path: together they keep the retry's post waiting at the service and
    // let the new upload be refused.
    qxtest::FaultRule hold;
    hold.Method = QStringLiteral("POST");
    hold.PathPrefix = QStringLiteral("/feedback/post");
    hold.Hold = true;
    service.AddFault(hold);
    qxtest::FaultRule refused;
    refused.Method = QStringLiteral("POST");
    refused.PathPrefix = QStringLiteral("/feedback/post");
    refused.Status = 500;
    service.AddFault(refused);

    TFeedbackManager manager;
    // StartSendUnsent begins the retry of the earlier entry; waiting for one held request makes
    // the new feedback be written while that retry is in flight.
    manager.StartSendUnsent();
    ASSERT_TRUE(service.WaitForHeldRequests(1));
    QSignalSpy uploaded(&manager, &TFeedbackManager::UploadFinished);
    // Resetting Info drops the earlier text, so the new entry holds only its own.
    manager.Info() = TFeedbackInfo();
    manager.Info().fDesc = QStringLiteral("刚写的反馈");
    manager.CollectSystemInfo();
    manager.SaveFeedbackInfo();
    manager.StartUpload();
    // UploadFinished is awaited before the held post is released, so the new upload ends while the
    // retry still waits.
    ASSERT_TRUE(uploaded.wait(30000));
    service.ReleaseHeld();
    manager.WaitForUploads();

    // Counts posts whose data part holds the new text; exactly one means the retry left that entry
    // to its own upload.
    int posts = 0;
    for (const auto& r : service.Requests())
        if (const auto* part = r.Part(QStringLiteral("data")); part && part->Content.contains(QStringLiteral("刚写的反馈").toUtf8()))
            ++posts;
    EXPECT_EQ(posts, 1);
}
