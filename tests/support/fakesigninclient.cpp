/*
 * Test double for ISignInClient that answers Login from a deque of scripted answers guarded by
 * fLock. Each Login takes the front answer and keeps it as fLast, so the final answer repeats, and
 * a client with nothing scripted returns a default Answer (kSignInOk, empty response). The
 * check-code step does not use the queue: SubmitCheckCode compares against fExpectedCode and
 * DownloadCheckCodePicture returns fPicture, both set by ScriptCheckCode. Every call appends one
 * line to fCalls with the user name, code or URL, and the password is never recorded.
 */
#include "fakesigninclient.h"

namespace qx {

void TFakeSignInClient::Script(Answer answer)
{
    std::lock_guard l(fLock);
    fAnswers.push_back(std::move(answer));
}

void TFakeSignInClient::ScriptToken(const QString& token)
{
    Answer a;
    a.Response.AccessToken = token;
    Script(a);
}

void TFakeSignInClient::ScriptCheckCode(const QString& code, const QString& token, const QByteArray& picture)
{
    Answer a;
    a.Status = kSignInMore;
    a.Response.State = kSignInStateCheckCode;
    a.Response.CheckCodeUrl = QStringLiteral("fake:checkcode");
    a.Response.Attempt = QStringLiteral("attempt-1");
    std::lock_guard l(fLock);
    fAnswers.push_back(a);
    fExpectedCode = code;
    fCodeToken = token;
    fPicture = picture;
}

int TFakeSignInClient::next(TSignInResponse& response)
{
    std::lock_guard l(fLock);
    if (!fAnswers.empty()) {
        fLast = fAnswers.front();
        fAnswers.pop_front();
    }
    response = fLast.Response;
    return fLast.Status;
}

int TFakeSignInClient::Login(const QString& userName, const QString& password, TSignInResponse& response)
{
    {
        std::lock_guard l(fLock);
        fCalls << QStringLiteral("Login:") + userName;
    }
    return next(response);
}

int TFakeSignInClient::SubmitCheckCode(const QString& code, TSignInResponse& response)
{
    std::lock_guard l(fLock);
    fCalls << QStringLiteral("Code:") + code;
    response = TSignInResponse();
    if (code != fExpectedCode) {
        response.ErrorText = QStringLiteral("验证码错误");
        return kSignInRefused;
    }
    response.AccessToken = fCodeToken;
    return kSignInOk;
}

bool TFakeSignInClient::DownloadCheckCodePicture(const QString& url, QByteArray& picture)
{
    std::lock_guard l(fLock);
    fCalls << QStringLiteral("Picture:") + url;
    picture = fPicture;
    // False when no picture was scripted, so a test can make the picture download fail by passing
    // an empty array.
    return !fPicture.isEmpty();
}

QStringList TFakeSignInClient::Calls() const
{
    std::lock_guard l(fLock);
    return fCalls;
}

} // namespace qx
