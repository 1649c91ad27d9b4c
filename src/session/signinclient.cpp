/*
 * Signs in over HTTP with JSON bodies. Login and SubmitCheckCode build a request body and hand it
 * to post, which uses a fresh session for each call. post turns both the service's answer and HTTP
 * failures into one status code through readAnswer, filling the caller's response. SubmitCheckCode
 * depends on the Attempt handle that a previous answer left in that response.
 * DownloadCheckCodePicture fetches the picture on its own, and only from the service's own
 * addresses.
 */
#include "signinclient.h"

#include "sync/clientstrings.h"
#include "sync/httpsession.h"
#include "sync/network.h"
#include "sync/urls.h"

#include <QBuffer>
#include <QJsonDocument>
#include <QJsonObject>

namespace qx {

namespace {

const QString kNetworkFailureText = QStringLiteral("网络通信错误，请重试。");

// Fills the response from an answer object and returns its status; anything that is not an object
// is a network failure with the fixed text. Attempt is overwritten only when the answer carries
// one, so the handle SubmitCheckCode put back survives an answer without it.
int readAnswer(const QJsonValue& value, TSignInResponse& response)
{
    if (!value.isObject()) {
        response.ErrorText = kNetworkFailureText;
        return kSignInNetworkFailure;
    }
    const QJsonObject o = value.toObject();
    const int status = static_cast<int>(JsonInt64(o, QStringLiteral("status")));
    response.State = static_cast<int>(JsonInt64(o, QStringLiteral("state")));
    response.ErrorText = JsonString(o, QStringLiteral("error"));
    response.CheckCodeUrl = JsonString(o, QStringLiteral("checkCodeUrl"));
    response.AccessToken = JsonString(o, QStringLiteral("accessToken"));
    if (o.contains(QStringLiteral("attempt")))
        response.Attempt = JsonString(o, QStringLiteral("attempt"));
    return status;
}

} // namespace

THttpSignInClient::THttpSignInClient(QString endpoint)
    : fEndpoint(std::move(endpoint))
{
}

int THttpSignInClient::post(const QString& url, const QByteArray& body, TSignInResponse& response)
{
    THttpClientOptions options;
    options.ConnectTimeoutMs = 15000;
    THttpSession session(options);
    session.SetUserAgent(ClientUserAgent());
    try {
        return readAnswer(ParseJson(session.PostJson(url, QString::fromUtf8(body))), response);
    } catch (const EHttpProtocolException& e) {
        // A refusal the service explains comes as a client error with the
        // usual answer; a server failure counts as the network's.
        if (e.ErrorCode() >= 400 && e.ErrorCode() < 500) {
            // A 4xx body that readAnswer reads as a refusal or a further step is used as it is.
            // One it reads as success, or as no answer at all, still counts as refused, with the
            // raw error body as its text.
            const int status = readAnswer(ParseJson(e.ErrorMessage()), response);
            if (status != kSignInNetworkFailure && status != kSignInOk)
                return status;
            response.ErrorText = e.ErrorMessage();
            return kSignInRefused;
        }
        response.ErrorText = kNetworkFailureText;
        return kSignInNetworkFailure;
    } catch (const EHttpException&) {
        response.ErrorText = kNetworkFailureText;
        return kSignInNetworkFailure;
    }
}

int THttpSignInClient::Login(const QString& userName, const QString& password, TSignInResponse& response)
{
    // Clears whatever an earlier attempt left, so an old Attempt or token never leaks into this
    // answer.
    response = TSignInResponse();
    QJsonObject body;
    body[QStringLiteral("username")] = userName;
    body[QStringLiteral("password")] = password;
    const QString url = fEndpoint.isEmpty() ? SyncUrls().AccountSignIn : fEndpoint;
    return post(url, QJsonDocument(body).toJson(QJsonDocument::Compact), response);
}

int THttpSignInClient::SubmitCheckCode(const QString& code, TSignInResponse& response)
{
    QJsonObject body;
    body[QStringLiteral("attempt")] = response.Attempt;
    body[QStringLiteral("code")] = code;
    const QString url = (fEndpoint.isEmpty() ? SyncUrls().AccountSignIn : fEndpoint) + QStringLiteral("/checkcode");
    // The body already holds the attempt; it is kept aside because the response is reset before
    // the post.
    const QString attempt = response.Attempt;
    response = TSignInResponse();
    response.Attempt = attempt;
    return post(url, QJsonDocument(body).toJson(QJsonDocument::Compact), response);
}

bool THttpSignInClient::DownloadCheckCodePicture(const QString& url, QByteArray& picture)
{
    // Only the services' own addresses: the answer names the URL, and a
    // picture from elsewhere is no check code of ours.
    if (!TUrls::SameOrigin(url, SyncBaseUrl()) && !TUrls::IsFileServiceUrl(url))
        return false;
    THttpClientOptions options;
    options.ConnectTimeoutMs = 5000;
    THttpSession session(options);
    session.SetUserAgent(ClientUserAgent());
    try {
        QBuffer buffer(&picture);
        buffer.open(QIODevice::WriteOnly);
        session.Get(url, &buffer);
        // Only a 200 answer counts as the picture; any other code gives false.
        return session.ResponseCode() == 200;
    } catch (const EHttpException&) {
        return false;
    }
}

} // namespace qx
