/*
 * Drives TLoginThread sign-in attempts to each of their ends: success, refused credentials,
 * registration with activation, network failure, a check-code round trip, cancellation,
 * abandonment, and events left queued when an attempt ends. Two providers are used:
 * THttpSignInClient against the fixture's local service, and TFakeSignInClient, which replays
 * scripted answers and records its calls. Each attempt is started on the application object and
 * reports back through its OnInputCheckCode and OnFinished callbacks, which the tests observe with
 * waitFor or by letting the fixture's finish helper wait for the end. A check code is handed in
 * with SetCheckCode, and it may be handed in before the attempt asks for it.
 */
#include "sessionfixture.h"

#include "core/logging.h"
#include "fakesigninclient.h"

using namespace qx;

namespace qxtest {

// Sign-ins through the service's HTTP endpoint and through the scripted
// provider, each run on its own thread as the window runs it.
class LoginThreadTest : public SessionTest {
protected:
    void SetUp() override
    {
        SessionTest::SetUp();
        // Starts from the service's default account and overrides its token, id, name and
        // password, so the HTTP cases sign in as "known" with "secret", and the scripted cases can
        // name "known-token" as a token the account service knows.
        ServiceAccount a = LocalNoteService::DefaultAccount();
        a.Token = QStringLiteral("known-token");
        a.UserID = QStringLiteral("u7");
        a.UserName = QStringLiteral("known");
        a.Password = QStringLiteral("secret");
        service->AddAccount(a);
    }
};

TEST_F(LoginThreadTest, HttpSignInOutcomes)
{
    // openRegistration is applied to the service before the attempt; activated is what
    // AccountActivated must report afterwards.
    struct Case {
        const char* name;
        QString user;
        QString password;
        bool openRegistration;
        bool ok;
        QString error;
        bool activated;
    };
    // The cases run in order against one shared service, so the fourth case creates the account
    // that the fifth signs in to. The padded "  known " shows that the user name is trimmed, which
    // is why the success check below compares against c.user.trimmed(). The wrong password is
    // refused even with registration open, so open registration never lets an existing name be
    // taken over.
    const Case cases[] = {
        {"known account", QStringLiteral("  known "), QStringLiteral("secret"), false, true, QString(), false},
        {"wrong password", QStringLiteral("known"), QStringLiteral("nope"), true, false, QStringLiteral("用户名或密码错误。"), false},
        {"unknown, closed registration", QStringLiteral("newbie"), QStringLiteral("pw"), false, false,
         QStringLiteral("用户名或密码错误。"), false},
        {"first sign-in registers and activates", QStringLiteral("新用户"), QStringLiteral("pw"), true, true, QString(), true},
        {"the new account signs in again", QStringLiteral("新用户"), QStringLiteral("pw"), false, true, QString(), false},
    };
    for (const Case& c : cases) {
        service->SetOpenRegistration(c.openRegistration);
        const auto t = signIn(c.user, c.password);
        ASSERT_TRUE(finish(*t)) << c.name;
        EXPECT_EQ(t->Result().IsSuccessful, c.ok) << c.name;
        EXPECT_EQ(t->ErrorMessage(), c.error) << c.name;
        EXPECT_EQ(t->AccountActivated(), c.activated) << c.name;
        // Every refusal here is an answer from the service, so none of them may be reported as a
        // network failure.
        EXPECT_FALSE(t->IsNetworkException()) << c.name;
        if (c.ok) {
            EXPECT_FALSE(t->Result().AuthorizationToken.isEmpty()) << c.name;
            EXPECT_FALSE(t->Result().AccountInfo.UserID.isEmpty()) << c.name;
            EXPECT_EQ(t->Result().AccountInfo.UserName, c.user.trimmed()) << c.name;
        }
    }
    // The activated account has its nickname and works with the sync interface.
    const auto t = signIn(QStringLiteral("新用户"), QStringLiteral("pw"));
    ASSERT_TRUE(finish(*t));
    // The nickname is a fixed prefix followed by the user id; for example, a UserID of "17" gives
    // the prefix followed by "17".
    EXPECT_EQ(t->Result().AccountInfo.NickName, QStringLiteral("用户") + t->Result().AccountInfo.UserID);
    // The token from the activated account is accepted by the sync interface, and that account
    // already has two categories.
    EXPECT_EQ(service->Categories(t->Result().AuthorizationToken).size(), 2);
}

TEST_F(LoginThreadTest, NetworkFailureIsToldApart)
{
    // Keeps the old address, then destroys that service so nothing listens there. A fresh service
    // takes its place, so the fixture still holds a service.
    const QString closed = service->BaseUrl();
    service.reset();
    service = std::make_unique<LocalNoteService>();
    // The client is given the dead address's sign-in path explicitly instead of its default
    // target.
    const auto t = signIn(QStringLiteral("known"), QStringLiteral("secret"),
                          std::make_shared<THttpSignInClient>(closed + QStringLiteral("/v1.2/account/signin")));
    ASSERT_TRUE(finish(*t));
    EXPECT_FALSE(t->Result().IsSuccessful);
    EXPECT_TRUE(t->IsNetworkException());
    // A failed connection gets its own retry message rather than the wrong-credentials text.
    EXPECT_EQ(t->ErrorMessage(), QStringLiteral("网络通信错误，请重试。"));
}

TEST_F(LoginThreadTest, CheckCodeRoundTripOverHttp)
{
    // From now on, the service answers a sign-in with a request for this code.
    service->RequireCheckCode(QStringLiteral("x7k2"));
    const auto t = std::make_unique<TLoginThread>(std::make_shared<THttpSignInClient>(), QStringLiteral("known"),
                                                  QStringLiteral("secret"));
    QByteArray picture;
    t->OnInputCheckCode = [&](const QByteArray& p) { picture = p; };
    // The attempt's events are posted to the application object and handled by this thread's event
    // loop, which waitFor keeps turning.
    t->Start(QCoreApplication::instance());
    ASSERT_TRUE(waitFor([&] { return !picture.isEmpty(); }));
    EXPECT_TRUE(picture.startsWith("\x89PNG"));
    EXPECT_FALSE(t->IsFinished()) << "the attempt waits for its code";
    t->SetCheckCode(QStringLiteral("   ")); // blank codes are not handed over
    // The surrounding spaces are trimmed, so this matches the required "x7k2".
    t->SetCheckCode(QStringLiteral(" x7k2 "));
    ASSERT_TRUE(finish(*t));
    EXPECT_TRUE(t->Result().IsSuccessful) << t->ErrorMessage().toStdString();
    EXPECT_EQ(t->Result().LoginStep, 1);

    // A wrong code is refused with the provider's text.
    const auto wrong = std::make_unique<TLoginThread>(std::make_shared<THttpSignInClient>(), QStringLiteral("known"),
                                                      QStringLiteral("secret"));
    bool asked = false;
    wrong->OnInputCheckCode = [&](const QByteArray&) { asked = true; };
    wrong->Start(QCoreApplication::instance());
    ASSERT_TRUE(waitFor([&] { return asked; }));
    wrong->SetCheckCode(QStringLiteral("nope"));
    ASSERT_TRUE(finish(*wrong));
    EXPECT_FALSE(wrong->Result().IsSuccessful);
    EXPECT_EQ(wrong->ErrorMessage(), QStringLiteral("验证码错误。"));
}

TEST_F(LoginThreadTest, ScriptedProviderCheckCodeAndCancel)
{
    auto fake = std::make_shared<TFakeSignInClient>();
    // The fake answers the login with a check-code request, serves these picture bytes, and then
    // accepts "1234" by returning the token.
    fake->ScriptCheckCode(QStringLiteral("1234"), QStringLiteral("known-token"), QByteArray("picture"));
    auto t = std::make_unique<TLoginThread>(fake, QStringLiteral("known"), QStringLiteral("pw"));
    QByteArray picture;
    bool finished = false;
    t->OnInputCheckCode = [&](const QByteArray& p) { picture = p; };
    t->OnFinished = [&] { finished = true; };
    t->Start(QCoreApplication::instance());
    ASSERT_TRUE(waitFor([&] { return !picture.isEmpty(); }));
    EXPECT_EQ(picture, QByteArray("picture"));
    t->SetCheckCode(QStringLiteral("1234"));
    ASSERT_TRUE(waitFor([&] { return finished; }));
    EXPECT_TRUE(t->Result().IsSuccessful);
    EXPECT_EQ(t->Result().AuthorizationToken, QStringLiteral("known-token"));
    // The recorded calls show the order: the login, then the picture fetch, then the code
    // submission.
    EXPECT_EQ(fake->Calls(), (QStringList{QStringLiteral("Login:known"), QStringLiteral("Picture:fake:checkcode"),
                                          QStringLiteral("Code:1234")}));

    // Closing the window while the attempt waits ends it at once.
    fake->ScriptCheckCode(QStringLiteral("1234"), QStringLiteral("known-token"), QByteArray("picture"));
    t = std::make_unique<TLoginThread>(fake, QStringLiteral("known"), QStringLiteral("pw"));
    picture.clear();
    t->OnInputCheckCode = [&](const QByteArray& p) { picture = p; };
    t->Start(QCoreApplication::instance());
    ASSERT_TRUE(waitFor([&] { return !picture.isEmpty(); }));
    // Cancel releases the attempt from its wait for a code, so finish returns without any code
    // being given.
    t->Cancel();
    ASSERT_TRUE(finish(*t));
    EXPECT_TRUE(t->IsCancelled());
    EXPECT_FALSE(t->Result().IsSuccessful);

    // Given up without waiting: no event comes, and it frees itself.
    fake->ScriptCheckCode(QStringLiteral("1234"), QStringLiteral("known-token"), QByteArray("picture"));
    t = std::make_unique<TLoginThread>(fake, QStringLiteral("known"), QStringLiteral("pw"));
    bool called = false;
    t->OnFinished = [&] { called = true; };
    t->Start(QCoreApplication::instance());
    // Abandon takes ownership away from the caller. The processEvents call then shows that no
    // OnFinished reaches the dropped callback.
    TLoginThread::Abandon(std::move(t));
    QCoreApplication::processEvents();
    EXPECT_FALSE(called);
}

// The window may end an attempt whose last events are queued but not yet
// handled; those events must not reach the freed attempt or its window.
TEST_F(LoginThreadTest, EventsQueuedBeforeTheAttemptEndsAreDropped)
{
    // Both ways of ending an attempt are checked: destroying it while it is owned, and abandoning
    // it.
    for (const bool abandon : {false, true}) {
        SCOPED_TRACE(abandon ? "given up" : "destroyed");
        auto fake = std::make_shared<TFakeSignInClient>();
        fake->ScriptCheckCode(QStringLiteral("1234"), QStringLiteral("known-token"), QByteArray("picture"));
        auto t = std::make_unique<TLoginThread>(fake, QStringLiteral("known"), QStringLiteral("pw"));
        int events = 0;
        t->OnInputCheckCode = [&](const QByteArray&) { ++events; };
        t->OnFinished = [&] { ++events; };
        // Handed over before it is asked for: the attempt runs to its end
        // without this thread handling any event.
        t->SetCheckCode(QStringLiteral("1234"));
        t->Start(QCoreApplication::instance());
        // Wait blocks without handling events, so both the code prompt and the finish event are
        // still queued when the attempt ends.
        t->Wait();
        ASSERT_TRUE(t->Result().IsSuccessful);
        if (abandon)
            TLoginThread::Abandon(std::move(t));
        else
            t.reset();
        // Delivers the queued events now; the counter stays at zero only if they were dropped
        // along with the attempt.
        QCoreApplication::sendPostedEvents();
        EXPECT_EQ(events, 0);
    }
}

TEST_F(LoginThreadTest, ProviderRefusalAndNetworkStatus)
{
    struct Case {
        const char* name;
        int status;
        QString text;
        QString expected;
        bool network;
    };
    // A refusal status is shown with the provider's own text. kSignInNetworkFailure is instead
    // mapped to the standard network message and the network flag.
    const Case cases[] = {
        {"refused with text", -5, QStringLiteral("帐号已被锁定"), QStringLiteral("帐号已被锁定"), false},
        {"network", kSignInNetworkFailure, QString(), QStringLiteral("网络通信错误，请重试。"), true},
    };
    for (const Case& c : cases) {
        auto fake = std::make_shared<TFakeSignInClient>();
        TFakeSignInClient::Answer a;
        a.Status = c.status;
        a.Response.ErrorText = c.text;
        fake->Script(a);
        const auto t = signIn(QStringLiteral("known"), QStringLiteral("pw"), fake);
        ASSERT_TRUE(finish(*t)) << c.name;
        EXPECT_EQ(t->ErrorMessage(), c.expected) << c.name;
        EXPECT_EQ(t->IsNetworkException(), c.network) << c.name;
    }
    // A token the account service does not know.
    auto fake = std::make_shared<TFakeSignInClient>();
    // The provider succeeds, but the token it returns is unknown to the local account service, so
    // the attempt fails afterwards with an authentication message.
    fake->ScriptToken(QStringLiteral("no-such-token"));
    const auto t = signIn(QStringLiteral("known"), QStringLiteral("pw"), fake);
    ASSERT_TRUE(finish(*t));
    EXPECT_EQ(t->ErrorMessage(), QStringLiteral("Quexa用户帐号认证失败。"));
}

} // namespace qxtest
