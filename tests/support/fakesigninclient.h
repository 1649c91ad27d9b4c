#pragma once

#include "session/signinclient.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <deque>
#include <mutex>

namespace qx {

// A scripted provider for tests: each call takes the next scripted answer
// (the last one repeats); calls are recorded without passwords.
class TFakeSignInClient : public ISignInClient {
public:
    struct Answer {
        int Status = kSignInOk;
        TSignInResponse Response;
    };
    void Script(Answer answer);
    // A sign-in that asks for the code first and then succeeds with the token
    // when the code matches (else refuses).
    void ScriptCheckCode(const QString& code, const QString& token, const QByteArray& picture);
    // A plain sign-in that gives the token.
    void ScriptToken(const QString& token);

    int Login(const QString& userName, const QString& password, TSignInResponse& response) override;
    int SubmitCheckCode(const QString& code, TSignInResponse& response) override;
    bool DownloadCheckCodePicture(const QString& url, QByteArray& picture) override;

    QStringList Calls() const;

private:
    int next(TSignInResponse& response);
    mutable std::mutex fLock;
    std::deque<Answer> fAnswers;
    Answer fLast;
    QString fExpectedCode;
    QString fCodeToken;
    QByteArray fPicture;
    QStringList fCalls;
};

} // namespace qx
