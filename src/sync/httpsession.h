#pragma once

#include "platform/exceptions.h"
#include "network.h"
#include "proxy.h"

#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <memory>
#include <mutex>
#include <stop_token>
#include <vector>

class QIODevice;

namespace qx {

// Every failure of the HTTP client.
class EHttpException : public Exception {
public:
    using Exception::Exception;
    const char* className() const noexcept override { return "EHttpException"; }

    // Whether any byte of the request can have left this process: a
    // connection stood for it (curl may have sent it on a connection that
    // then died, and failed on its own second try). False only when no
    // connection ever stood.
    bool RequestMayHaveLeft() const { return m_requestMayHaveLeft; }
    void SetRequestMayHaveLeft(bool value) { m_requestMayHaveLeft = value; }

private:
    bool m_requestMayHaveLeft = false;
};

// The connection failed, was reset or cut, or timed out: worth a retry.
class EHttpSocketError : public EHttpException {
public:
    EHttpSocketError(QString message, int code) : EHttpException(std::move(message)), m_code(code) {}
    int LastError() const { return m_code; }
    const char* className() const noexcept override { return "EHttpSocketError"; }

private:
    int m_code;
};

// An answer with status 400 or above.
class EHttpProtocolException : public EHttpException {
public:
    EHttpProtocolException(int code, QString statusLine, QString errorMessage, QByteArray retryAfter = {})
        : EHttpException(std::move(statusLine)), m_code(code), m_errorMessage(std::move(errorMessage)),
          m_retryAfter(std::move(retryAfter))
    {
    }
    int ErrorCode() const { return m_code; }
    // The answer's body as text.
    const QString& ErrorMessage() const { return m_errorMessage; }
    // The answer's Retry-After header as sent (empty without one).
    const QByteArray& RetryAfter() const { return m_retryAfter; }
    const char* className() const noexcept override { return "EHttpProtocolException"; }

private:
    int m_code;
    QString m_errorMessage;
    QByteArray m_retryAfter;
};

// The progress monitor cut the transfer.
class EHttpCancelled : public EHttpException {
public:
    using EHttpException::EHttpException;
    const char* className() const noexcept override { return "EHttpCancelled"; }
};

// A multipart form body.
class TMultipartFormData {
public:
    struct Part {
        QString FieldName;
        QString ContentType;
        QString Charset;
        QString FileName; // empty = no file name
        QByteArray Content; // used when Device is null
        QIODevice* Device = nullptr; // read from its current position to its end; not owned
    };

    void AddFormField(const QString& fieldName, const QByteArray& content, const QString& contentType,
                      const QString& charset);
    void AddFile(const QString& fieldName, const QString& fileName, QIODevice* data, const QString& contentType);
    const std::vector<Part>& Parts() const { return m_parts; }

private:
    std::vector<Part> m_parts;
};

// Open connections kept between the requests of several sessions, so that
// a run of calls to one service pays for one connection (and one proxy
// handshake) instead of one per call. Sessions that share one may be used
// from different threads.
class THttpConnectionCache {
public:
    THttpConnectionCache();
    ~THttpConnectionCache();
    THttpConnectionCache(const THttpConnectionCache&) = delete;
    THttpConnectionCache& operator=(const THttpConnectionCache&) = delete;
    void* Handle() const { return m_share; }
    // The client of an ended session, for the next session: setting one up
    // and tearing it down again (with the sockets and signal handling of
    // its transfers) cost more than a short call to a near service.
    // TakeClient returns null when none is left over.
    void* TakeClient();
    void ReturnClient(void* client);

private:
    void* m_share = nullptr;
    // One per kind of shared data: curl may hold one while it takes another.
    std::mutex m_locks[8];
    std::mutex m_clientsLock;
    std::vector<void*> m_clients;
    friend struct TConnectionCacheLock;
};

// How a client is configured before the session's own settings.
struct THttpClientOptions {
    bool ApplyProxy = true; // the machine-wide proxy; false = never a proxy
    bool FollowRedirects = true;
    int MaxRedirects = 15;
    // Accept "*/*", Accept-Encoding "deflate, gzip, identity" and decoding.
    bool SessionDefaults = true;
    // Origins that may receive Authorization, Cookie and auth headers; empty =
    // the note service and the file service.
    QStringList CredentialOrigins;
    // 0 = the machine-wide network settings.
    long ConnectTimeoutMs = 0;
    // A request that moves no byte for this long fails as a socket error.
    long StallTimeoutMs = 0;
    // The most bytes an answer may bring after decoding; 0 = the machine-wide
    // cap for answers held in memory, -1 = none (a sink with checks of its own).
    qint64 MaxAnswerBytes = 0;
    // Cuts requests in flight from any thread, with or without a monitor.
    std::stop_token Cancel;
    // null = a connection of the session's own.
    std::shared_ptr<THttpConnectionCache> Connections;
};

// One configured HTTP client for one service call. Used by one thread at a time.
class THttpSession {
public:
    explicit THttpSession(IProgressMonitorPtr monitor = nullptr);
    THttpSession(const THttpClientOptions& options, IProgressMonitorPtr monitor = nullptr);
    ~THttpSession();
    THttpSession(const THttpSession&) = delete;
    THttpSession& operator=(const THttpSession&) = delete;

    // One raw header line ("Name: value"); kept for every later request of
    // this session. An empty line is never sent.
    void AddHeader(const QString& line);
    QStringList& CustomHeader() { return m_headers; }

    // GET; the body as text decoded by the charset the answer names (UTF-8
    // when it names none).
    QString Get(const QString& url);
    // GET into the caller's stream.
    void Get(const QString& url, QIODevice* stream);
    // GET, then ParseJson; undefined when the text is not JSON. `answer`
    // (may be null) receives the answer's bytes, for an error text.
    QJsonValue GetJson(const QString& url, QByteArray* answer = nullptr);
    // POST of the stream's bytes (from its position to its end) with the
    // current content type; the answer goes into the response stream (may be
    // null). Returns the answer's status line.
    QString Post(const QString& url, QIODevice* request, QIODevice* response);
    // POST of a multipart form; the content type is the form's.
    QString Post(const QString& url, const TMultipartFormData& form, QIODevice* response);
    // POST of UTF-8 JSON text; returns the answer read as UTF-8. The content
    // type is "application/json" for this request only.
    QString PostJson(const QString& url, const QString& jsonText);
    QJsonValue PostJson(const QString& url, const QJsonObject& object);
    // DELETE; the answer body as text (empty when it has none).
    QString Delete(const QString& url);

    QString RequestContentType() const { return m_contentType; }
    void SetRequestContentType(const QString& value) { m_contentType = value; }
    int ResponseCode() const { return m_responseCode; }
    QString ResponseText() const { return m_responseText; }
    QString UserAgent() const { return m_userAgent; }
    void SetUserAgent(const QString& value) { m_userAgent = value; }
    // Header lines of the last answer (name, value), in order.
    const QList<QPair<QByteArray, QByteArray>>& ResponseHeaders() const { return m_responseHeaders; }
    QByteArray ResponseHeader(const QByteArray& name) const;
    // The address of the last answer, after redirects.
    QString EffectiveUrl() const { return m_effectiveUrl; }
    // The cap of the next answers (see THttpClientOptions::MaxAnswerBytes).
    void SetMaxAnswerBytes(qint64 value) { m_options.MaxAnswerBytes = value; }
    void SetCancellation(std::stop_token cancel) { m_options.Cancel = std::move(cancel); }
    void SetConnections(std::shared_ptr<THttpConnectionCache> cache) { m_options.Connections = std::move(cache); }

    struct Request;

private:
    void perform(Request& req);

    THttpClientOptions m_options;
    IProgressMonitorPtr m_monitor;
    void* m_curl = nullptr;
    // Where m_curl came from and goes back to (null: made and freed here).
    std::shared_ptr<THttpConnectionCache> m_curlCache;
    QStringList m_headers;
    QString m_contentType = QStringLiteral("application/json");
    QString m_userAgent;
    int m_responseCode = 0;
    QString m_responseText;
    QString m_effectiveUrl;
    QList<QPair<QByteArray, QByteArray>> m_responseHeaders;
    std::int64_t m_totalWork = 0;
    std::int64_t m_doneWork = 0;
    friend struct TransferState;
};

// A plain client with the pack's defaults: no redirects followed, no Accept
// or Accept-Encoding of its own; the machine-wide proxy when applyProxy.
std::unique_ptr<THttpSession> CreateIdHTTP(bool applyProxy);

} // namespace qx
