/*
 * Drives the update-check window and the feedback window against a local note service that the
 * fixture sets as both the update and the help service. Each test builds a TUpdateManager or
 * TfrmFeedback, clicks through it and waits with qxtest::waitFor for the asynchronous answer. It
 * then checks labels, buttons, the files left on disk and the requests the service recorded. The
 * service URLs are set in SetUp and reset in TearDown. FeedbackManager() and UpdateManager() are
 * shared by the whole program, so tests reset or wait on them before moving on.
 */
#include "app/checkupdatesform.h"
#include "app/feedbackform.h"
#include "app/deskcommands.h"
#include "app/maincontroller.h"
#include "app/mainform.h"

#include "core/paths.h"
#include "notesvc.h"
#include "sync/urls.h"
#include "testenv.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QTest>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace qx;

namespace {

class UpdateFeedbackWindows : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetUpdateServiceUrl(service.BaseUrl());
        SetHelpServiceUrl(service.BaseUrl());
        // Removing the feedback file gives each test a start with no queued feedback from an
        // earlier one; the later LoadUnSendFeedbackInfo check relies on this.
        QFile::remove(GetFeedbackFileName());
    }
    void TearDown() override { ResetServiceUrls(); }

    QByteArray update(const QString& fileUrl)
    {
        return QStringLiteral("<Update NeedUpdate=\"TRUE\"><CurrentVersion value=\"5.3.0.0\"/><FileUrl value=\"%1\"/>"
                              "<Note>新增便签</Note></Update>")
            .arg(fileUrl.toHtmlEscaped())
            .toUtf8();
    }
    qxtest::LocalNoteService service{qxtest::LocalNoteService::ForTests()};
};

} // namespace

TEST_F(UpdateFeedbackWindows, AnswersOfTheCheckAsTheWindowShowsThem)
{
    struct Case {
        QByteArray answer;
        int status;
        const char* hint;
        bool ready;
    };
    // There are four answers: an update, no update, a page that is not the expected XML, and an
    // empty 500. The last two give the same failure hint.
    const Case cases[] = {
        {update(QStringLiteral("http://x/y.deb")), 200, "检测到更新：", true},
        {"<Update NeedUpdate=\"false\"/>", 200, "您使用的已经是最新版本！", false},
        {"<html>portal", 200, "检测失败，请检测网络是否正常！", false},
        {"", 500, "检测失败，请检测网络是否正常！", false},
    };
    for (const auto& c : cases) {
        service.SetUpdateAnswer(c.answer, c.status);
        TUpdateManager manager;
        QPointer<TfrmCheckUpdates> w = new TfrmCheckUpdates(manager);
        w->Initialize(true);
        w->show();
        EXPECT_FALSE(w->UpdateButton()->isEnabled());
        // The check answers asynchronously, so the hint first holds the waiting text; the final
        // hint is read only once that text has gone.
        ASSERT_TRUE(qxtest::waitFor([&] { return w->HintLabel()->text() != QStringLiteral("正在检测新版本请稍等..."); }));
        EXPECT_EQ(w->HintLabel()->text(), QString::fromUtf8(c.hint));
        EXPECT_EQ(w->Memo()->toPlainText(), c.ready ? QStringLiteral("新增便签") : QString());
        // Only an update to install turns the button on.
        EXPECT_EQ(w->UpdateButton()->isEnabled(), c.ready) << c.hint;
        // The window is closed, pending events are handled and it is then deleted explicitly, so
        // each case starts with a fresh window and manager.
        w->close();
        QApplication::processEvents();
        delete w.data();
    }
}

TEST_F(UpdateFeedbackWindows, DownloadThenInstallHandsThePackageOverAndQuits)
{
    service.SetResourceFile(QStringLiteral("/res/qxnote.deb"), qxtest::DebPackage(200000));
    service.SetUpdateAnswer(update(service.BaseUrl() + QStringLiteral("/res/qxnote.deb")));
    TUpdateManager manager;
    QString opened;
    // Replacing OpenFile makes the install record the package path instead of opening it; the size
    // check below then proves that all 200000 bytes were handed over.
    manager.OpenFile = [&](const QString& f) {
        opened = f;
        return true;
    };
    QPointer<TfrmCheckUpdates> w = new TfrmCheckUpdates(manager);
    bool quit = false;
    w->OnInstallStarted = [&] { quit = true; };
    w->Initialize(true);
    w->show();
    ASSERT_TRUE(qxtest::waitFor([&] { return w->UpdateButton()->isEnabled(); }));
    QTest::mouseClick(w->UpdateButton(), Qt::LeftButton);
    EXPECT_TRUE(w->Progress()->isVisible());
    EXPECT_FALSE(w->InstallButton()->isEnabled());
    ASSERT_TRUE(qxtest::waitFor([&] { return w->InstallButton()->isEnabled(); }));
    // A finished download leaves the bar at its maximum.
    EXPECT_EQ(w->Progress()->value(), w->Progress()->maximum());
    // Downloaded: the install button is the one to press; the update
    // button's step is over.
    EXPECT_FALSE(w->UpdateButton()->isVisible());
    QTest::mouseClick(w->InstallButton(), Qt::LeftButton);
    EXPECT_TRUE(quit);
    EXPECT_EQ(QFileInfo(opened).size(), 200000);
    ASSERT_TRUE(qxtest::waitFor([&] { return w.isNull(); }));
}

TEST_F(UpdateFeedbackWindows, CancellingADownloadHidesAtOnceAndClosesWhenTheTaskEnds)
{
    service.SetUpdateAnswer(update(service.BaseUrl() + QStringLiteral("/test/bytes?n=1000")));
    // The fault on GET /test/bytes keeps the download from finishing at once, so the close below
    // lands while the task is still running.
    service.AddFault({QStringLiteral("GET"), QStringLiteral("/test/bytes"), 0, 1, 3000, false, {}});
    TUpdateManager manager;
    QPointer<TfrmCheckUpdates> w = new TfrmCheckUpdates(manager);
    w->Initialize(true);
    w->show();
    ASSERT_TRUE(qxtest::waitFor([&] { return w->UpdateButton()->isEnabled(); }));
    QTest::mouseClick(w->UpdateButton(), Qt::LeftButton);
    w->close();
    // Closing during a download hides the window but does not free it; it goes only when the task
    // ends, and by then the temporary file is removed.
    ASSERT_FALSE(w.isNull());
    EXPECT_FALSE(w->isVisible());
    EXPECT_FALSE(w->InstallButton()->isEnabled());
    ASSERT_TRUE(qxtest::waitFor([&] { return w.isNull(); }));
    EXPECT_FALSE(QFile::exists(TUpdateManager::TemporaryFileName()));
}

TEST_F(UpdateFeedbackWindows, SendingFeedbackQueuesItSendsItAndKeepsTheContact)
{
    QPointer<TfrmFeedback> w = new TfrmFeedback;
    w->CurrentAccount = [](QString& id, QString& nick) {
        id = QStringLiteral("u1");
        nick = QStringLiteral("小明");
    };
    w->Execute();
    EXPECT_EQ(w->windowTitle(), QStringLiteral("反馈问题"));
    // The surrounding spaces are there to show that the text and the address are trimmed before
    // sending; the newline reaches the data escaped as \n.
    w->edFeedBack()->setPlainText(QStringLiteral("  希望支持Markdown\n谢谢  "));
    w->edmail()->setText(QStringLiteral(" me@example.com "));
    // Only the send's own request should be counted.
    service.ClearRequests();
    QTest::mouseClick(w->btnSend(), Qt::LeftButton);
    ASSERT_TRUE(qxtest::waitFor([&] { return w.isNull(); }));
    // The upload can outlive the window, so the service is read only after the uploads have
    // finished.
    FeedbackManager().WaitForUploads();
    const auto requests = service.Requests();
    ASSERT_EQ(requests.size(), 1);
    const QByteArray data = requests[0].Part(QStringLiteral("data"))->Content;
    EXPECT_TRUE(data.contains(QStringLiteral("希望支持Markdown\\n谢谢").toUtf8())) << data.constData();
    EXPECT_TRUE(data.contains("\"userid\":\"u1\""));
    TFeedbackManager check;
    EXPECT_EQ(check.LoadUnSendFeedbackInfo(), 0); // accepted
    QString email, qq;
    TFeedbackManager::ReadContact(email, qq);
    EXPECT_EQ(email, QStringLiteral("me@example.com"));

    // The next window starts with the contact; an empty text sends nothing.
    QPointer<TfrmFeedback> again = new TfrmFeedback;
    // The contact is already filled in before Execute, so it is read when the window is built.
    EXPECT_EQ(again->edmail()->text(), QStringLiteral("me@example.com"));
    again->Execute();
    service.ClearRequests();
    QTest::mouseClick(again->btnSend(), Qt::LeftButton);
    ASSERT_TRUE(qxtest::waitFor([&] { return again.isNull(); }));
    FeedbackManager().WaitForUploads();
    EXPECT_TRUE(service.Requests().isEmpty());

    // The thanks the first send put up goes by itself a moment later; the
    // test ends before it and takes it down.
    for (QWidget* top : QApplication::topLevelWidgets())
        delete qobject_cast<TfrmFeedbackThk*>(top);
}

// The caption's × is "取消": an upload that has not started its request yet
// is stopped, as the cancel button does.
TEST_F(UpdateFeedbackWindows, TheCaptionsCloseButtonCancelsLikeTheCancelButton)
{
    for (const bool caption : {false, true}) {
        // The shared feedback info is reset on each round, so the upload started here does not
        // depend on the earlier round.
        FeedbackManager().Info() = TFeedbackInfo();
        FeedbackManager().Info().fDesc = QStringLiteral("上传中");
        // The upload is started before the window opens, so there is an upload for either button
        // to cancel.
        FeedbackManager().StartUpload();
        ASSERT_FALSE(FeedbackManager().UploadCancelled());
        QPointer<TfrmFeedback> w = new TfrmFeedback;
        w->Execute();
        if (caption)
            QTest::mouseClick(w->btnCloseWindow(), Qt::LeftButton);
        else
            QTest::mouseClick(w->btnCancel(), Qt::LeftButton);
        ASSERT_TRUE(qxtest::waitFor([&] { return w.isNull(); }));
        EXPECT_TRUE(FeedbackManager().UploadCancelled()) << (caption ? "×" : "取消");
        // Waiting here lets the cancelled upload end before the next round starts its own.
        FeedbackManager().WaitForUploads();
    }
}

// The periodic update check runs on a worker thread; the manager it uses must
// still belong to the main thread, with the application as its parent, or it
// is left on a thread that ends and never freed.
TEST_F(UpdateFeedbackWindows, PeriodicCheckOnAWorkerThreadUsesAManagerOfTheMainThread)
{
    TdmMainController controller;
    InstallDeskCommands(controller);
    // InstallDeskCommands must set this hook; it is called below from a thread that is not the
    // main one.
    ASSERT_TRUE(controller.GetHooks().CheckForUpdate);
    std::atomic<bool> done{false};
    std::thread worker([&] {
        controller.GetHooks().CheckForUpdate();
        done = true;
    });
    // The test waits through waitFor and only joins afterwards, so the main thread is not blocked
    // in join while the worker runs.
    const bool finished = qxtest::waitFor([&] { return done.load(); });
    worker.join();
    ASSERT_TRUE(finished);
    // The manager must belong to the main thread and be owned by the application, and not to the
    // worker, which ends.
    EXPECT_EQ(UpdateManager().thread(), QCoreApplication::instance()->thread());
    EXPECT_EQ(UpdateManager().parent(), QCoreApplication::instance());
}
