#include "httpsession.h"

#include "urls.h"

#include <QBuffer>
#include <QIODevice>
#include <QStringDecoder>
#include <QUrl>

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <new>

namespace qx {

namespace {

// The head of an error answer that is kept for its message.
constexpr qsizetype kErrorBodyCap = 64 * 1024;

void ensureCurlGlobal()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Header names that carry the account's credentials.
bool isCredentialHeader(const QString& line)
{
    const QString name = line.section(QLatin1Char(':'), 0, 0).trimmed();
    return name.compare(QLatin1String("Authorization"), Qt::CaseInsensitive) == 0
        || name.compare(QLatin1String("Cookie"), Qt::CaseInsensitive) == 0
        || name.compare(QLatin1String("auth"), Qt::CaseInsensitive) == 0
        || name.compare(QLatin1String("Proxy-Authorization"), Qt::CaseInsensitive) == 0;
}

bool hasHeader(const QStringList& lines, const char* name)
{
    for (const QString& l : lines) {
        if (l.section(QLatin1Char(':'), 0, 0).trimmed().compare(QLatin1String(name), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

QString charsetOf(const QByteArray& contentType)
{
    for (const QByteArray& p : contentType.split(';')) {
        const QByteArray t = p.trimmed();
        if (t.toLower().startsWith("charset=")) {
            QByteArray v = t.mid(8).trimmed();
            if (v.size() >= 2 && v.startsWith('"') && v.endsWith('"'))
                v = v.mid(1, v.size() - 2);
            return QString::fromLatin1(v);
        }
    }
    return QString();
}

QString decodeText(const QByteArray& bytes, const QString& charset)
{
    if (!charset.isEmpty()) {
        QStringDecoder dec(charset.toLatin1().constData());
        if (dec.isValid())
            return dec.decode(bytes);
    }
    return QString::fromUtf8(bytes);
}

struct DeviceSource {
    QIODevice* device = nullptr;
    qint64 start = 0;
    qint64 size = 0;
    // Bytes handed to curl in this exchange.
    qint64 handed = 0;
};

size_t readDevice(char* buffer, size_t size, size_t nitems, void* arg)
{
    auto* src = static_cast<DeviceSource*>(arg);
    const qint64 n = src->device->read(buffer, static_cast<qint64>(size * nitems));
    if (n < 0)
        return CURL_READFUNC_ABORT;
    src->handed += n;
    return static_cast<size_t>(n);
}

int seekDevice(void* arg, curl_off_t offset, int origin)
{
    auto* src = static_cast<DeviceSource*>(arg);
    // A stream read once (a data file inflating as it goes) cannot go back:
    // curl then gives up on what it wanted to send again, with its error.
    if (origin != SEEK_SET || src->device->isSequential())
        return CURL_SEEKFUNC_CANTSEEK;
    // curl winds a body back only to send it once more on a fresh
    // connection, when the one it reused died before any answer. The
    // service may have stored the first one (it died after storing): a
    // second copy must not go out behind the caller's back, who alone knows
    // whether the request may be repeated.
    if (src->handed > 0)
        return CURL_SEEKFUNC_CANTSEEK;
    return src->device->seek(src->start + offset) ? CURL_SEEKFUNC_OK : CURL_SEEKFUNC_FAIL;
}

} // namespace

void TMultipartFormData::AddFormField(const QString& fieldName, const QByteArray& content, const QString& contentType,
                                      const QString& charset)
{
    Part p;
    p.FieldName = fieldName;
    p.Content = content;
    p.ContentType = contentType;
    p.Charset = charset;
    m_parts.push_back(std::move(p));
}

void TMultipartFormData::AddFile(const QString& fieldName, const QString& fileName, QIODevice* data,
                                 const QString& contentType)
{
    Part p;
    p.FieldName = fieldName;
    p.FileName = fileName;
    p.Device = data;
    p.ContentType = contentType;
    m_parts.push_back(std::move(p));
}

struct THttpSession::Request {
    QByteArray method;
    QString url;
    QIODevice* body = nullptr;
    DeviceSource bodySource;
    const TMultipartFormData* form = nullptr;
    std::vector<DeviceSource> formSources;
    QString contentType;
    QIODevice* sink = nullptr;
};

// The state of one exchange (one hop of a redirect chain).
struct TransferState {
    THttpSession* session = nullptr;
    IProgressMonitor* monitor = nullptr;
    QIODevice* sink = nullptr;
    bool followRedirects = true;
    int status = 0;
    QString statusLine;
    QList<QPair<QByteArray, QByteArray>> headers;
    bool finalHeaders = false;
    bool redirect = false;
    bool failed = false;
    QByteArray errorBody;
    bool upBegun = false;
    bool upEnded = false;
    bool downBegun = false;
    curl_off_t lastUl = -1;
    bool cancelled = false;
    bool sinkFailed = false;
    std::stop_token cancel;
    // Answer bytes after decoding, and their cap (-1 = none).
    qint64 bodyBytes = 0;
    qint64 maxBody = -1;
    bool tooLarge = false;
    bool errorTruncated = false;
    // The last moment a byte moved, for the stall limit.
    std::chrono::steady_clock::time_point lastMoved = std::chrono::steady_clock::now();
    std::chrono::milliseconds stallLimit{0};
    curl_off_t lastDl = -1;
    curl_off_t lastUp = -1;
    bool stalled = false;
    // A connection stood for the request: its bytes may have gone out.
    bool requestMayHaveLeft = false;

    bool terminated()
    {
        if ((monitor && monitor->IsTerminated()) || cancel.stop_requested()) {
            cancelled = true;
            return true;
        }
        return false;
    }
    void moved() { lastMoved = std::chrono::steady_clock::now(); }
    void beginWork(std::int64_t total)
    {
        session->m_totalWork = total;
        session->m_doneWork = 0;
        if (monitor)
            monitor->BeginWork(total);
    }
    void endUpload()
    {
        if (upBegun && !upEnded) {
            upEnded = true;
            if (monitor)
                monitor->EndWork();
        }
    }
    void endAll()
    {
        endUpload();
        if (downBegun) {
            downBegun = false;
            if (monitor)
                monitor->EndWork();
        }
    }
    QByteArray header(const char* name) const
    {
        for (const auto& h : headers) {
            if (h.first.compare(name, Qt::CaseInsensitive) == 0)
                return h.second;
        }
        return QByteArray();
    }

    static size_t onHeader(char* buffer, size_t size, size_t nitems, void* arg)
    {
        auto* st = static_cast<TransferState*>(arg);
        const size_t n = size * nitems;
        QByteArray line(buffer, static_cast<qsizetype>(n));
        while (line.endsWith('\n') || line.endsWith('\r'))
            line.chop(1);
        if (line.startsWith("HTTP/")) {
            st->headers.clear();
            st->finalHeaders = false;
            st->statusLine = QString::fromLatin1(line);
            const QList<QByteArray> parts = line.split(' ');
            st->status = parts.size() > 1 ? parts[1].toInt() : 0;
            return n;
        }
        if (!line.isEmpty()) {
            const qsizetype colon = line.indexOf(':');
            if (colon > 0)
                st->headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
            return n;
        }
        // End of a header block; informational answers are followed by another.
        if (st->status >= 100 && st->status < 200)
            return n;
        st->finalHeaders = true;
        st->redirect = st->followRedirects && (st->status == 301 || st->status == 302 || st->status == 303
                                               || st->status == 307 || st->status == 308)
            && !st->header("Location").isEmpty();
        st->failed = !st->redirect && st->status >= 400;
        if (!st->redirect) {
            st->endUpload();
            bool ok = false;
            const qint64 length = st->header("Content-Length").toLongLong(&ok);
            st->downBegun = true;
            st->beginWork(ok ? length : 0);
        }
        return n;
    }

    static size_t onWrite(char* data, size_t size, size_t nmemb, void* arg)
    {
        auto* st = static_cast<TransferState*>(arg);
        const size_t n = size * nmemb;
        st->moved();
        if (st->terminated())
            return 0;
        if (st->redirect)
            return n;
        if (st->failed) {
            // The text of an error is only shown and logged: its head is enough.
            const qsizetype room = kErrorBodyCap - st->errorBody.size();
            st->errorBody.append(data, qMin<qsizetype>(room, static_cast<qsizetype>(n)));
            if (static_cast<qsizetype>(n) > room) {
                st->errorTruncated = true;
                return 0;
            }
            return n;
        }
        st->bodyBytes += static_cast<qint64>(n);
        if (st->maxBody >= 0 && st->bodyBytes > st->maxBody) {
            st->tooLarge = true;
            return 0;
        }
        if (st->sink) {
            if (st->sink->write(data, static_cast<qint64>(n)) != static_cast<qint64>(n)) {
                st->sinkFailed = true;
                return 0;
            }
        }
        st->session->m_doneWork += static_cast<std::int64_t>(n);
        if (st->monitor) {
            if (st->terminated())
                return 0;
            st->monitor->Worked(st->session->m_doneWork);
        }
        return n;
    }

    // Right before the request goes out on a connection, new or reused.
    static int onRequestReady(void* arg, char*, char*, int, int)
    {
        static_cast<TransferState*>(arg)->requestMayHaveLeft = true;
        return CURL_PREREQFUNC_OK;
    }

    static int onProgress(void* arg, curl_off_t, curl_off_t dlnow, curl_off_t ultotal, curl_off_t ulnow)
    {
        auto* st = static_cast<TransferState*>(arg);
        if (st->terminated())
            return 1;
        if (dlnow != st->lastDl || ulnow != st->lastUp) {
            st->lastDl = dlnow;
            st->lastUp = ulnow;
            st->moved();
        } else if (st->stallLimit.count() > 0 && std::chrono::steady_clock::now() - st->lastMoved > st->stallLimit) {
            st->stalled = true;
            return 1;
        }
        if (!st->monitor)
            return 0;
        if (!st->upBegun && !st->finalHeaders && ultotal > 0) {
            st->upBegun = true;
            st->beginWork(ultotal);
        }
        if (st->upBegun && !st->upEnded && ulnow > 0 && ulnow != st->lastUl) {
            st->lastUl = ulnow;
            st->session->m_doneWork = ulnow;
            st->monitor->Worked(ulnow);
        }
        return 0;
    }
};

struct TConnectionCacheLock {
    static std::mutex& of(void* cache, curl_lock_data data)
    {
        auto& locks = static_cast<THttpConnectionCache*>(cache)->m_locks;
        return locks[std::size_t(data) % std::size(locks)];
    }
    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* cache) { of(cache, data).lock(); }
    static void unlock(CURL*, curl_lock_data data, void* cache) { of(cache, data).unlock(); }
};

THttpConnectionCache::THttpConnectionCache()
{
    ensureCurlGlobal();
    CURLSH* share = curl_share_init();
    if (!share)
        throw EHttpException(QStringLiteral("The HTTP client could not be created."));
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &TConnectionCacheLock::lock);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &TConnectionCacheLock::unlock);
    curl_share_setopt(share, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    m_share = share;
}

THttpConnectionCache::~THttpConnectionCache()
{
    // Every session holding the cache is gone by now (they keep it alive).
    // The clients left over still use the shared data: they go first.
    for (void* client : m_clients)
        curl_easy_cleanup(static_cast<CURL*>(client));
    curl_share_cleanup(static_cast<CURLSH*>(m_share));
}

void* THttpConnectionCache::TakeClient()
{
    std::lock_guard lock(m_clientsLock);
    if (m_clients.empty())
        return nullptr;
    void* client = m_clients.back();
    m_clients.pop_back();
    return client;
}

void THttpConnectionCache::ReturnClient(void* client)
{
    // Nothing of the last request (its callbacks point into a finished
    // transfer) stays set on a client that waits.
    curl_easy_reset(static_cast<CURL*>(client));
    std::lock_guard lock(m_clientsLock);
    m_clients.push_back(client);
}

THttpSession::THttpSession(IProgressMonitorPtr monitor)
    : THttpSession(THttpClientOptions(), std::move(monitor))
{
}

THttpSession::THttpSession(const THttpClientOptions& options, IProgressMonitorPtr monitor)
    : m_options(options)
    , m_monitor(std::move(monitor))
{
    ensureCurlGlobal();
}

THttpSession::~THttpSession()
{
    if (!m_curl)
        return;
    if (m_curlCache)
        m_curlCache->ReturnClient(m_curl);
    else
        curl_easy_cleanup(static_cast<CURL*>(m_curl));
}

void THttpSession::AddHeader(const QString& line)
{
    m_headers.append(line);
}

QByteArray THttpSession::ResponseHeader(const QByteArray& name) const
{
    for (const auto& h : m_responseHeaders) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    }
    return QByteArray();
}

namespace {

using CurlHeaders = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;
using CurlMime = std::unique_ptr<curl_mime, decltype(&curl_mime_free)>;

// Notes where each body source stands now: a redirect sends it again from there.
void captureSources(THttpSession::Request& req)
{
    if (req.body) {
        req.bodySource.device = req.body;
        req.bodySource.start = req.body->pos();
        req.bodySource.size = qMax<qint64>(0, req.body->size() - req.body->pos());
    }
    if (req.form) {
        req.formSources.clear();
        for (const auto& p : req.form->Parts()) {
            DeviceSource s;
            if (p.Device) {
                s.device = p.Device;
                s.start = p.Device->pos();
                s.size = qMax<qint64>(0, p.Device->size() - p.Device->pos());
            }
            req.formSources.push_back(s);
        }
    }
}

// Whether a body source can only be read once, from where it stands.
bool readsOnce(const THttpSession::Request& req)
{
    bool readOnce = req.body && req.body->isSequential();
    if (req.form) {
        for (const DeviceSource& s : req.formSources)
            readOnce = readOnce || (s.device && s.device->isSequential());
    }
    return readOnce;
}

struct TransferLimits {
    long connectMs;
    long stallMs;
    long keepAliveS;
    qint64 maxBody;
};

// The session's own limits, else the network settings, else their defaults.
TransferLimits transferLimits(const THttpClientOptions& options)
{
    const TNetworkSettings limits = CurrentNetworkSettings();
    const TNetworkSettings defaults;
    auto positive = [](int v, int fallback) { return v > 0 ? v : fallback; };
    TransferLimits l;
    l.connectMs = options.ConnectTimeoutMs > 0
        ? options.ConnectTimeoutMs
        : 1000L * positive(limits.ConnectTimeoutSeconds, defaults.ConnectTimeoutSeconds);
    l.stallMs = options.StallTimeoutMs > 0
        ? options.StallTimeoutMs
        : 1000L * positive(limits.StallTimeoutSeconds, defaults.StallTimeoutSeconds);
    l.keepAliveS = positive(limits.KeepAliveSeconds, defaults.KeepAliveSeconds);
    l.maxBody = options.MaxAnswerBytes != 0
        ? options.MaxAnswerBytes
        : qint64(1024) * 1024 * positive(limits.MaxAnswerMegabytes, defaults.MaxAnswerMegabytes);
    return l;
}

// The session's header lines (credentials only where they may go) and the
// ones every request carries.
void addSessionHeaders(const QStringList& lines, bool credentials, bool sessionDefaults,
                       const std::function<void(const QString&)>& addLine)
{
    for (const QString& line : lines) {
        if (line.trimmed().isEmpty())
            continue;
        if (isCredentialHeader(line) && !credentials)
            continue;
        addLine(line);
    }
    if (sessionDefaults && !hasHeader(lines, "Accept"))
        addLine(QStringLiteral("Accept: */*"));
    addLine(QStringLiteral("Expect:"));
}

// The method and, for a POST, the body: a multipart form, a device or nothing.
void setMethodAndBody(CURL* curl, const QByteArray& method, bool sendBody, THttpSession::Request& req,
                      const QStringList& sessionHeaders, CurlMime& mime,
                      const std::function<void(const QString&)>& addLine)
{
    if (method == "GET") {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    } else if (method == "POST") {
        if (sendBody && req.form) {
            mime.reset(curl_mime_init(curl));
            if (!mime)
                throw std::bad_alloc();
            const auto& parts = req.form->Parts();
            for (size_t i = 0; i < parts.size(); ++i) {
                const auto& p = parts[i];
                curl_mimepart* part = curl_mime_addpart(mime.get());
                curl_mime_name(part, p.FieldName.toUtf8().constData());
                QString type = p.ContentType;
                if (!p.Charset.isEmpty())
                    type += QStringLiteral("; charset=") + p.Charset;
                if (!type.isEmpty())
                    curl_mime_type(part, type.toUtf8().constData());
                if (!p.FileName.isEmpty())
                    curl_mime_filename(part, p.FileName.toUtf8().constData());
                if (p.Device) {
                    DeviceSource& s = req.formSources[i];
                    s.handed = 0;
                    if (!s.device->isSequential())
                        s.device->seek(s.start);
                    curl_mime_data_cb(part, s.size, readDevice, seekDevice, nullptr, &s);
                } else {
                    curl_mime_data(part, p.Content.constData(), static_cast<size_t>(p.Content.size()));
                }
            }
            curl_easy_setopt(curl, CURLOPT_MIMEPOST, mime.get());
        } else {
            curl_easy_setopt(curl, CURLOPT_POST, 1L);
            if (sendBody && req.body) {
                req.bodySource.handed = 0;
                if (!req.body->isSequential())
                    req.body->seek(req.bodySource.start);
                curl_easy_setopt(curl, CURLOPT_READFUNCTION, readDevice);
                curl_easy_setopt(curl, CURLOPT_READDATA, &req.bodySource);
                curl_easy_setopt(curl, CURLOPT_SEEKFUNCTION, seekDevice);
                curl_easy_setopt(curl, CURLOPT_SEEKDATA, &req.bodySource);
                curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.bodySource.size));
            } else {
                curl_easy_setopt(curl, CURLOPT_POSTFIELDS, "");
                curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, 0L);
            }
            if (!hasHeader(sessionHeaders, "Content-Type") && !req.contentType.isEmpty())
                addLine(QStringLiteral("Content-Type: ") + req.contentType);
        }
    } else {
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.constData());
    }
}

// A user agent with a line break would add header lines of its own to the
// request: such a value is not sent at all.
QByteArray sendableUserAgent(const QString& agent)
{
    const bool sendable =
        std::none_of(agent.cbegin(), agent.cend(), [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7F; });
    return sendable ? agent.toUtf8() : QByteArray();
}

// The exchange's headers, data and progress go to `st`.
void watchTransfer(CURL* curl, TransferState& st)
{
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &TransferState::onHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &st);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &TransferState::onWrite);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &st);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &TransferState::onProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &st);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    // Without the callback nothing says the request never left.
    if (curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, &TransferState::onRequestReady) != CURLE_OK
        || curl_easy_setopt(curl, CURLOPT_PREREQDATA, &st) != CURLE_OK)
        st.requestMayHaveLeft = true;
}

// Raises the failure of an exchange that did not end in an answer or a
// redirect to follow, in order of precedence.
void throwOnFailure(const TransferState& st, CURLcode rc, const char* errbuf, const TransferLimits& limits,
                    bool requestMayHaveLeft)
{
    // What became of the request goes with every failure: the caller decides
    // by it whether the service may hold it.
    const auto raise = [&](auto error) {
        error.SetRequestMayHaveLeft(requestMayHaveLeft);
        throw error;
    };
    if (st.cancelled)
        raise(EHttpCancelled(QStringLiteral("The transfer was cancelled.")));
    if (st.failed && (rc == CURLE_OK || st.errorTruncated)) {
        const QString text = decodeText(st.errorBody, charsetOf(st.header("Content-Type")));
        raise(EHttpProtocolException(st.status, st.statusLine, text, st.header("Retry-After")));
    }
    if (st.tooLarge)
        throw EMalformedAnswer(QStringLiteral("The answer is larger than %1 bytes.").arg(limits.maxBody));
    if (st.stalled) {
        raise(EHttpSocketError(QStringLiteral("The transfer stalled: nothing moved for %1 ms.").arg(limits.stallMs),
                               static_cast<int>(CURLE_OPERATION_TIMEDOUT)));
    }
    if (rc != CURLE_OK) {
        if (st.sinkFailed)
            raise(EHttpException(QStringLiteral("The answer could not be written.")));
        QString message = QString::fromUtf8(curl_easy_strerror(rc));
        if (errbuf[0])
            message += QStringLiteral(": ") + QString::fromUtf8(errbuf);
        if (rc == CURLE_URL_MALFORMAT || rc == CURLE_UNSUPPORTED_PROTOCOL)
            raise(EHttpException(message));
        raise(EHttpSocketError(message, static_cast<int>(rc)));
    }
}


// How the connection is made: its time limits, keep-alive probes and proxy.
// libcurl copies the texts it is given.
void setConnection(CURL* curl, const TransferLimits& limits, const TResolvedProxy& proxy)
{
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, limits.connectMs);
    // Dead peers behind a silent network are found by the stall limit;
    // keep-alive probes keep idle NAT and proxy mappings open meanwhile.
    curl_easy_setopt(curl, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(curl, CURLOPT_TCP_KEEPIDLE, limits.keepAliveS);
    curl_easy_setopt(curl, CURLOPT_TCP_KEEPINTVL, limits.keepAliveS);

    // Proxy: an empty proxy also keeps the environment's variables out.
    const QByteArray proxyUrl = proxy.ProxyUrl().toUtf8();
    curl_easy_setopt(curl, CURLOPT_PROXY, proxyUrl.constData());
    if (!proxyUrl.isEmpty() && !proxy.UserName.isEmpty()) {
        const QByteArray proxyUser = proxy.UserName.toUtf8();
        const QByteArray proxyPassword = proxy.Password.toUtf8();
        curl_easy_setopt(curl, CURLOPT_PROXYUSERNAME, proxyUser.constData());
        curl_easy_setopt(curl, CURLOPT_PROXYPASSWORD, proxyPassword.constData());
        if (proxy.ProxyType == TProxyType::proxyHttp)
            curl_easy_setopt(curl, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC));
    }
}

} // namespace

void THttpSession::perform(Request& req)
{
    if (!m_curl) {
        // A session that keeps its connections in a cache takes a client
        // left there by an earlier session; it goes back when this one ends.
        if (m_options.Connections) {
            m_curlCache = m_options.Connections;
            m_curl = m_curlCache->TakeClient();
        }
        if (!m_curl)
            m_curl = curl_easy_init();
        if (!m_curl)
            throw EHttpException(QStringLiteral("The HTTP client could not be created."));
    }
    CURL* curl = static_cast<CURL*>(m_curl);
    const QString firstUrl = req.url;
    const QStringList credentialOrigins =
        m_options.CredentialOrigins.isEmpty() ? TUrls::CredentialOrigins() : m_options.CredentialOrigins;
    auto mayCarryCredentials = [&](const QString& url) {
        if (!TUrls::SameOrigin(url, firstUrl))
            return false;
        for (const QString& origin : credentialOrigins) {
            if (TUrls::SameOrigin(url, origin))
                return true;
        }
        return false;
    };

    captureSources(req);

    const TResolvedProxy proxy = m_options.ApplyProxy ? ResolveProxy(CurrentProxySettings()) : TResolvedProxy();
    const TransferLimits limits = transferLimits(m_options);
    m_responseCode = 0;
    m_responseText.clear();
    m_responseHeaders.clear();
    m_effectiveUrl.clear();

    QString url = req.url;
    QByteArray method = req.method;
    bool sendBody = req.body || req.form;
    const bool readOnce = readsOnce(req);
    // Over every hop: a request that went out once may be held by the
    // service, whatever became of the hops after it.
    bool requestMayHaveLeft = false;
    for (int hop = 0;; ++hop) {
        // A redirect that keeps the body would get what is left of such a
        // source, which is less than the length announced.
        if (hop > 0 && sendBody && readOnce)
            throw EHttpException(QStringLiteral("The request's data can be read only once and cannot follow a redirect."));
        curl_easy_reset(curl);
        char errbuf[CURL_ERROR_SIZE] = {0};
        curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
        if (m_options.Connections)
            curl_easy_setopt(curl, CURLOPT_SHARE, static_cast<CURLSH*>(m_options.Connections->Handle()));
        const QByteArray urlBytes = QUrl(url).toEncoded();
        curl_easy_setopt(curl, CURLOPT_URL, urlBytes.constData());
        setConnection(curl, limits, proxy);

        if (m_options.SessionDefaults)
            curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "deflate, gzip, identity");
        const QByteArray ua = sendableUserAgent(m_userAgent);
        if (!ua.isEmpty())
            curl_easy_setopt(curl, CURLOPT_USERAGENT, ua.constData());

        // Owned here, so that a request that ends before or during the
        // transfer (a cancel, an error) still releases them.
        CurlHeaders headers(nullptr, &curl_slist_free_all);
        std::vector<QByteArray> keep;
        auto addLine = [&](const QString& line) {
            keep.push_back(line.toUtf8());
            curl_slist* longer = curl_slist_append(headers.get(), keep.back().constData());
            if (!longer)
                throw std::bad_alloc();
            static_cast<void>(headers.release());
            headers.reset(longer);
        };
        addSessionHeaders(m_headers, mayCarryCredentials(url), m_options.SessionDefaults, addLine);

        CurlMime mime(nullptr, &curl_mime_free);
        setMethodAndBody(curl, method, sendBody, req, m_headers, mime, addLine);
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());

        TransferState st;
        st.session = this;
        st.monitor = m_monitor.get();
        st.sink = req.sink;
        st.followRedirects = m_options.FollowRedirects && hop < m_options.MaxRedirects;
        st.cancel = m_options.Cancel;
        st.maxBody = limits.maxBody;
        st.stallLimit = std::chrono::milliseconds(limits.stallMs);
        if (st.terminated())
            throw EHttpCancelled(QStringLiteral("The transfer was cancelled."));
        watchTransfer(curl, st);

        const CURLcode rc = curl_easy_perform(curl);
        st.endAll();
        char* redirectTarget = nullptr;
        curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &redirectTarget);
        const QString nextUrl = redirectTarget ? QString::fromUtf8(redirectTarget) : QString();
        headers.reset();
        mime.reset();

        m_responseCode = st.status;
        m_responseText = st.statusLine;
        m_responseHeaders = st.headers;
        m_effectiveUrl = url;

        requestMayHaveLeft = requestMayHaveLeft || st.requestMayHaveLeft;
        throwOnFailure(st, rc, errbuf, limits, requestMayHaveLeft);
        if (st.redirect) {
            const QUrl next(nextUrl);
            const QString scheme = next.scheme().toLower();
            if (!next.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
                throw EHttpException(QStringLiteral("Refused redirect to: ") + nextUrl);
            // 301/302/303 turn a request with a body into a GET, as browsers do.
            if (st.status == 303 || ((st.status == 301 || st.status == 302) && method == "POST")) {
                if (method != "HEAD")
                    method = "GET";
                sendBody = false;
            }
            url = nextUrl;
            continue;
        }
        // A client that follows redirects has not reached its answer at a
        // redirect it could not follow (no target, too many hops).
        if (st.status < 200 || (m_options.FollowRedirects && st.status >= 300)) {
            throw EHttpProtocolException(st.status, st.statusLine,
                                         QStringLiteral("The request ended without an answer (status %1).").arg(st.status));
        }
        return;
    }
}

QString THttpSession::Get(const QString& url)
{
    QBuffer buffer;
    buffer.open(QIODevice::ReadWrite);
    Get(url, &buffer);
    return decodeText(buffer.data(), charsetOf(ResponseHeader("Content-Type")));
}

void THttpSession::Get(const QString& url, QIODevice* stream)
{
    Request req;
    req.method = "GET";
    req.url = url;
    req.sink = stream;
    perform(req);
}

QJsonValue THttpSession::GetJson(const QString& url, QByteArray* answer)
{
    QBuffer buffer;
    buffer.open(QIODevice::ReadWrite);
    Get(url, &buffer);
    const QString charset = charsetOf(ResponseHeader("Content-Type"));
    // An answer in UTF-8 (what services send) is read as it came: a large
    // one (the metadata of every note) made a text copy twice its size and
    // then a UTF-8 copy of that, all in fresh memory on a sync's thread.
    QJsonValue value(QJsonValue::Undefined);
    if (charset.isEmpty() || charset.compare(QLatin1String("utf-8"), Qt::CaseInsensitive) == 0
        || charset.compare(QLatin1String("utf8"), Qt::CaseInsensitive) == 0)
        value = ParseStrictJsonUtf8(buffer.data());
    if (value.isUndefined())
        value = ParseJson(decodeText(buffer.data(), charset));
    if (answer)
        *answer = buffer.data();
    return value;
}

QString THttpSession::Post(const QString& url, QIODevice* request, QIODevice* response)
{
    Request req;
    req.method = "POST";
    req.url = url;
    req.body = request;
    req.contentType = m_contentType;
    req.sink = response;
    perform(req);
    return m_responseText;
}

QString THttpSession::Post(const QString& url, const TMultipartFormData& form, QIODevice* response)
{
    Request req;
    req.method = "POST";
    req.url = url;
    req.form = &form;
    req.sink = response;
    perform(req);
    return m_responseText;
}

QString THttpSession::PostJson(const QString& url, const QString& jsonText)
{
    const QString saved = m_contentType;
    m_contentType = QStringLiteral("application/json");
    QBuffer body;
    body.setData(jsonText.toUtf8());
    body.open(QIODevice::ReadOnly);
    QBuffer answer;
    answer.open(QIODevice::ReadWrite);
    try {
        Post(url, &body, &answer);
    } catch (...) {
        m_contentType = saved;
        throw;
    }
    m_contentType = saved;
    return QString::fromUtf8(answer.data());
}

QJsonValue THttpSession::PostJson(const QString& url, const QJsonObject& object)
{
    return ParseJson(PostJson(url, QString::fromUtf8(JsonToUtf8(object))));
}

QString THttpSession::Delete(const QString& url)
{
    Request req;
    req.method = "DELETE";
    req.url = url;
    QBuffer answer;
    answer.open(QIODevice::ReadWrite);
    req.sink = &answer;
    perform(req);
    return decodeText(answer.data(), charsetOf(ResponseHeader("Content-Type")));
}

std::unique_ptr<THttpSession> CreateIdHTTP(bool applyProxy)
{
    THttpClientOptions options;
    options.ApplyProxy = applyProxy;
    options.FollowRedirects = false;
    options.SessionDefaults = false;
    return std::make_unique<THttpSession>(options);
}

} // namespace qx
