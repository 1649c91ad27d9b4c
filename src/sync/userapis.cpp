/*
 * Calls the account interface of the note service. Each call makes a fresh session carrying the
 * client's User-Agent and Authorization header, sends or fetches JSON at an endpoint from
 * SyncUrls(), and copies the answer's fields into the caller's structs. Errors come back either as
 * a false return or as an exception.
 */
#include "userapis.h"

#include "clientstrings.h"
#include "httpsession.h"
#include "network.h"
#include "urls.h"

#include <QJsonObject>

namespace qx {

// The Authorization header is added once, when the session is made, so each call picks up the
// token current at that moment.
std::unique_ptr<THttpSession> CreateApiSession()
{
    auto session = std::make_unique<THttpSession>();
    session->SetUserAgent(ClientUserAgent());
    session->AddHeader(GetAuthorizationHeader());
    return session;
}

// Outputs are cleared before the empty-token check, so a throw or an early false leaves the user
// ID, token and nick name empty.
bool TUserApis::Authenticate(const QString& token, TAuthenticationResult& result, TAccountInfo& account)
{
    result.UserID.clear();
    result.AuthToken.clear();
    result.IsActivated = false;
    account.UserID.clear();
    account.NickName.clear();
    account.TotalQuota = 0;
    if (token.isEmpty())
        throw EArgumentException(QStringLiteral("认证Token不能为空。"));

    QJsonObject body;
    body[QStringLiteral("token")] = token;
    const auto session = CreateApiSession();
    const QJsonValue answer = session->PostJson(SyncUrls().AccountAuthenticate, body);
    if (!answer.isObject())
        return false;
    const QJsonObject o = answer.toObject();
    result.UserID = JsonString(o, QStringLiteral("id"));
    result.AuthToken = JsonString(o, QStringLiteral("token"));
    // Only a status of "succeeded", in any letter case, counts as activated; any other value or a
    // missing status makes the call return false with the user ID and token already filled but the
    // account left empty.
    result.IsActivated = JsonString(o, QStringLiteral("status")).compare(QLatin1String("succeeded"), Qt::CaseInsensitive) == 0;
    if (!result.IsActivated)
        return false;
    account.UserID = JsonString(o, QStringLiteral("id"));
    account.NickName = JsonString(o, QStringLiteral("nickname"));
    account.IsVip = JsonBool(o, QStringLiteral("isVip"));
    account.TotalQuota = JsonInt64(o, QStringLiteral("totalQuota"));
    account.UsedQuota = JsonInt64(o, QStringLiteral("usedQuota"));
    account.MaxFileSize = JsonInt64(o, QStringLiteral("maxAttachmentSize"));
    // The account fields are filled before this check, so an activated answer with an empty "id"
    // still returns false.
    return !result.UserID.isEmpty();
}

void TUserApis::ActivateAccount(const QString& accessToken, const QString& nickName, const QString& source,
                                std::int64_t inviterID)
{
    Q_UNUSED(accessToken);
    QJsonObject body;
    body[QStringLiteral("nickname")] = nickName;
    // The ID goes out as a 64-bit JSON number; the answer is discarded, so only an exception
    // reports a failure.
    body[QStringLiteral("inviterId")] = static_cast<qint64>(inviterID);
    body[QStringLiteral("source")] = source;
    const auto session = CreateApiSession();
    session->PostJson(SyncUrls().AccountActivate, QString::fromUtf8(JsonToUtf8(body)));
}

// The success flag is always true; every failure comes as an exception. This answer uses the keys
// "userId" and "nickName", unlike the "id" and "nickname" read by Authenticate.
bool TUserApis::GetAccountInfo(TAccountInfo& account)
{
    const auto session = CreateApiSession();
    const QJsonValue answer = session->GetJson(SyncUrls().AccountInfo);
    if (!answer.isObject())
        throw EHttpException(QStringLiteral("The account service did not answer with an object."));
    const QJsonObject o = answer.toObject();
    account.UserID = JsonString(o, QStringLiteral("userId"));
    account.NickName = JsonString(o, QStringLiteral("nickName"));
    account.IsVip = JsonBool(o, QStringLiteral("isVip"));
    account.TotalQuota = JsonInt64(o, QStringLiteral("totalQuota"));
    account.UsedQuota = JsonInt64(o, QStringLiteral("usedQuota"));
    account.MaxFileSize = JsonInt64(o, QStringLiteral("maxAttachmentSize"));
    return true;
}

} // namespace qx
