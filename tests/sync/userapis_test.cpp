/*
 * Tests TUserApis's account calls against the ServiceTest fixture's local note service, which logs
 * every request and can be given a fixed answer for a path. Each test calls one API, then checks
 * what the call filled in and the last logged request: its method, path, headers and JSON body.
 * Scripted answers cover replies the service itself would not give, such as a pending status, a
 * missing id, two spellings of a member or a body that is not JSON.
 */
#include "synctest.h"

#include "sync/httpsession.h"
#include "sync/userapis.h"

#include <QJsonDocument>

using namespace qx;
using namespace qxtest;

namespace {

class UserApisTest : public ServiceTest {
protected:
    // Adds a 200 answer with the given body for requests whose path starts with path, so the API
    // parses this text instead of the service's own reply.
    void scriptAnswer(const QString& path, const QByteArray& body)
    {
        FaultRule f;
        f.PathPrefix = path;
        f.Status = 200;
        f.Body = body;
        service->AddFault(f);
    }
    // Parses the newest logged request's body; a body that is not a JSON object gives an empty
    // object.
    QJsonObject lastBody() const { return QJsonDocument::fromJson(service->Requests().last().Body).object(); }
};

} // namespace

TEST_F(UserApisTest, AuthenticateFillsTheResultAndTheAccount)
{
    ServiceAccount a = LocalNoteService::DefaultAccount();
    a.Token = QStringLiteral("tok-2");
    a.UserID = QStringLiteral("u2");
    a.IsVip = true;
    a.UsedQuota = 1234;
    service->AddAccount(a);
    // With no current token, the request must carry no Authorization header, because the token
    // travels only in the JSON body.
    SetCurrentAuthToken(QString());

    TAuthenticationResult result;
    TAccountInfo account;
    ASSERT_TRUE(TUserApis::Authenticate(QStringLiteral("tok-2"), result, account));
    EXPECT_EQ(result.UserID, QStringLiteral("u2"));
    EXPECT_EQ(result.AuthToken, QStringLiteral("tok-2"));
    EXPECT_TRUE(result.IsActivated);
    EXPECT_EQ(account.UserID, QStringLiteral("u2"));
    EXPECT_EQ(account.NickName, a.NickName);
    EXPECT_TRUE(account.IsVip);
    EXPECT_EQ(account.TotalQuota, a.TotalQuota);
    EXPECT_EQ(account.UsedQuota, 1234);
    // The account's largest file size is taken from the service's attachment limit.
    EXPECT_EQ(account.MaxFileSize, a.MaxAttachmentSize);

    const LoggedRequest r = service->Requests().last();
    EXPECT_EQ(r.Method, QStringLiteral("POST"));
    EXPECT_EQ(r.Path, QStringLiteral("/v1.2/account/pcauthenticate"));
    EXPECT_EQ(r.Header("Content-Type"), QByteArray("application/json"));
    EXPECT_EQ(r.Header("User-Agent"), QByteArray("QxNoteTest/5.0"));
    EXPECT_FALSE(r.HasHeader("Authorization"));
    EXPECT_EQ(lastBody(), (QJsonObject{{QStringLiteral("token"), QStringLiteral("tok-2")}}));
}

TEST_F(UserApisTest, AuthenticateAnswersThatDoNotSignIn)
{
    // Each case pairs a reply with whether Authenticate succeeds and whether the result counts as
    // activated.
    struct Case {
        const char* answer;
        bool ok;
        bool activated;
    } cases[] = {
        {R"({"id":"u9","token":"t","status":"Succeeded","nickname":"n"})", true, true},
        {R"({"id":"u9","token":"t","status":"pending","nickname":"n"})", false, false},
        {R"({"token":"t","status":"succeeded","nickname":"n"})", false, true},
        {R"(not json)", false, false},
    };
    for (const Case& c : cases) {
        scriptAnswer(QStringLiteral("/v1.2/account/pcauthenticate"), c.answer);
        TAuthenticationResult result;
        // Result and account start filled with true and "old" values, so the cases that are not
        // activated show that these values are reset, not left over.
        result.IsActivated = true;
        TAccountInfo account;
        account.UserID = QStringLiteral("old");
        account.NickName = QStringLiteral("old");
        account.TotalQuota = 5;
        // Letter case in the status does not matter ("Succeeded" and "succeeded" both activate),
        // but without an id the sign-in fails even when activated. "pending" and a body that is
        // not JSON fail and clear the account.
        EXPECT_EQ(TUserApis::Authenticate(QStringLiteral("t"), result, account), c.ok) << c.answer;
        EXPECT_EQ(result.IsActivated, c.activated) << c.answer;
        if (!c.activated) {
            EXPECT_TRUE(account.UserID.isEmpty());
            EXPECT_TRUE(account.NickName.isEmpty());
            EXPECT_EQ(account.TotalQuota, 0);
        }
    }
}

TEST_F(UserApisTest, AuthenticateFailures)
{
    TAuthenticationResult result;
    TAccountInfo account;
    try {
        // An empty token is refused with an argument exception before any request is sent.
        TUserApis::Authenticate(QString(), result, account);
        ADD_FAILURE();
    } catch (const EArgumentException& e) {
        EXPECT_EQ(e.message(), QStringLiteral("认证Token不能为空。"));
    }
    EXPECT_TRUE(service->Requests().isEmpty());
    try {
        // A token the service does not know comes back as an HTTP protocol exception carrying 401.
        TUserApis::Authenticate(QStringLiteral("unknown"), result, account);
        ADD_FAILURE();
    } catch (const EHttpProtocolException& e) {
        EXPECT_EQ(e.ErrorCode(), 401);
    }
}

TEST_F(UserApisTest, ActivateSendsItsMembersWithTheCurrentToken)
{
    ServiceAccount a = LocalNoteService::DefaultAccount();
    a.Token = QStringLiteral("new-token");
    a.Activated = false;
    service->AddAccount(a);
    SetCurrentAuthToken(QStringLiteral("new-token"));
    // The first argument is not sent; the Authorization header holds the current token set above.
    TUserApis::ActivateAccount(QStringLiteral("ignored"), QStringLiteral("昵称"), QStringLiteral("desktop"), 42);
    const LoggedRequest r = service->Requests().last();
    EXPECT_EQ(r.Path, QStringLiteral("/v1.2/account/activate"));
    EXPECT_EQ(r.Header("Authorization"), QByteArray("new-token"));
    const QJsonObject body = lastBody();
    EXPECT_EQ(body.value(QStringLiteral("nickname")).toString(), QStringLiteral("昵称"));
    // inviterId must be a JSON number, not a string, and the body holds exactly the three members.
    EXPECT_TRUE(body.value(QStringLiteral("inviterId")).isDouble());
    EXPECT_EQ(body.value(QStringLiteral("inviterId")).toInteger(), 42);
    EXPECT_EQ(body.value(QStringLiteral("source")).toString(), QStringLiteral("desktop"));
    EXPECT_EQ(body.size(), 3);
    TAuthenticationResult result;
    TAccountInfo account;
    // Signing in again reads back the nickname the activation stored.
    EXPECT_TRUE(TUserApis::Authenticate(QStringLiteral("new-token"), result, account));
    EXPECT_EQ(account.NickName, QStringLiteral("昵称"));
}

TEST_F(UserApisTest, AccountInfoReadsItsOwnMemberNames)
{
    TAccountInfo account;
    // Reads the fixture's default account, sent with its token in the Authorization header.
    ASSERT_TRUE(TUserApis::GetAccountInfo(account));
    EXPECT_EQ(account.UserID, QStringLiteral("u1"));
    EXPECT_EQ(account.NickName, QStringLiteral("测试用户"));
    EXPECT_EQ(account.TotalQuota, 1073741824);
    const LoggedRequest r = service->Requests().last();
    EXPECT_EQ(r.Method, QStringLiteral("GET"));
    EXPECT_EQ(r.Path, QStringLiteral("/v1.2/account/metadata"));
    EXPECT_EQ(r.Header("Authorization"), QByteArray("test-token"));

    // When both spellings are present, "nickName" wins, and a reply with no quota member leaves
    // TotalQuota at 0.
    scriptAnswer(QStringLiteral("/v1.2/account/metadata"), R"({"userId":"x","nickname":"lower","nickName":"Upper"})");
    ASSERT_TRUE(TUserApis::GetAccountInfo(account));
    EXPECT_EQ(account.NickName, QStringLiteral("Upper"));
    EXPECT_EQ(account.TotalQuota, 0);

    scriptAnswer(QStringLiteral("/v1.2/account/metadata"), "[]");
    // A top-level array is not an account object and is reported as an exception.
    EXPECT_THROW(TUserApis::GetAccountInfo(account), Exception);
}
