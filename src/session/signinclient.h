#pragma once

// The sign-in of the provider's passport: a user name and a password give an
// access token, which the account interface of the note service then turns
// into the account's authorization. The provider may want a picture check
// code first. Status codes: 0 signed in, 1 more to do (read the response's
// state), -2 the network failed, anything else refused with the response's
// error text.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace qx {

constexpr int kSignInOk = 0;
constexpr int kSignInMore = 1;
constexpr int kSignInNetworkFailure = -2;
constexpr int kSignInRefused = -1;

// States of a response whose status is kSignInMore.
constexpr int kSignInStateCheckCode = 8;
constexpr int kSignInStateSecurityCard = 13;
constexpr int kSignInStateSecurityKey = 18;

// What the provider answered last.
struct TSignInResponse {
    int State = 0;
    QString ErrorText;
    // The address of the check-code picture while a code is wanted.
    QString CheckCodeUrl;
    QString AccessToken;
    // The provider's handle of an attempt that waits for its check code.
    QString Attempt;
};

class ISignInClient {
public:
    virtual ~ISignInClient() = default;
    // The password is used for this call only and never kept or logged.
    virtual int Login(const QString& userName, const QString& password, TSignInResponse& response) = 0;
    // Hands over the check code of the attempt in the response.
    virtual int SubmitCheckCode(const QString& code, TSignInResponse& response) = 0;
    // The check-code picture; false when it could not be fetched.
    virtual bool DownloadCheckCodePicture(const QString& url, QByteArray& picture) = 0;
};
using ISignInClientPtr = std::shared_ptr<ISignInClient>;

// Signs in against the sign-in endpoint of the note service over HTTP, with
// the machine-wide proxy of every HTTP client:
//   POST <signin>            {"username","password"}        -> answer
//   POST <signin>/checkcode  {"attempt","code"}             -> answer
//   answer: {"status":0|1|n, "state":8, "checkCodeUrl":"..", "attempt":"..",
//            "accessToken":"..", "error":".."}
// A transport failure or an answer that is not JSON is kSignInNetworkFailure.
class THttpSignInClient : public ISignInClient {
public:
    // Empty: the endpoint of the service address table.
    explicit THttpSignInClient(QString endpoint = QString());
    int Login(const QString& userName, const QString& password, TSignInResponse& response) override;
    int SubmitCheckCode(const QString& code, TSignInResponse& response) override;
    bool DownloadCheckCodePicture(const QString& url, QByteArray& picture) override;

private:
    int post(const QString& url, const QByteArray& body, TSignInResponse& response);
    QString fEndpoint;
};

} // namespace qx
