#include "notesvc.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QPasswordDigestor>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QDateTime>
#include <QJsonArray>
#include <QSet>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QUrl>

#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <set>
#include <mutex>
#include <thread>

namespace qxtest {

bool LoggedRequest::HasHeader(const QByteArray& name) const
{
    for (const auto& h : Headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

QByteArray LoggedRequest::Header(const QByteArray& name) const
{
    for (const auto& h : Headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    }
    return QByteArray();
}

const LoggedRequest::FilePart* LoggedRequest::Part(const QString& name) const
{
    for (const auto& p : Parts) {
        if (p.Name == name)
            return &p;
    }
    return nullptr;
}

namespace {

QString utcNowText()
{
    return QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ssZ"));
}

QString qs(const std::string& s)
{
    return QString::fromStdString(s);
}

std::string json(const QJsonObject& o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString();
}

std::string json(const QJsonArray& a)
{
    return QJsonDocument(a).toJson(QJsonDocument::Compact).toStdString();
}

struct Attachment {
    QJsonObject info; // id, version, filename, type, url, filesize, checksum, uploadTime
    QString noteId;
    QByteArray data;
    // SHA-256 of data, the name of its file in the data folder: taken when the
    // data is written, so that keeping the state never hashes it again.
    QString digest;

    void setData(const QByteArray& bytes)
    {
        data = bytes;
        digest = QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
    }
};

qint64 contentBytes(const QJsonObject& note)
{
    return note.value(QStringLiteral("content")).toString().toUtf8().size();
}

struct Account {
    ServiceAccount account;
    // The sign-in password, kept only as a salted PBKDF2 digest.
    QByteArray passwordSalt;
    QByteArray passwordHash;
    std::map<QString, QJsonObject> categories; // id -> category object
    std::vector<QString> categoryOrder;
    std::map<QString, QJsonObject> notes; // id -> note object without attachments
    std::map<QString, Attachment> attachments;
    // Attachment IDs by note, in the order of `attachments`: a listing of
    // notes must not walk every attachment of the account for each note.
    std::map<QString, std::set<QString>> attachmentsOfNote;
    qint64 nextId = 1;

    void setAttachmentNote(const QString& id, Attachment& a, const QString& noteId)
    {
        dropFromIndex(id, a.noteId);
        a.noteId = noteId;
        attachmentsOfNote[noteId].insert(id);
    }
    void eraseAttachment(std::map<QString, Attachment>::iterator it)
    {
        dropFromIndex(it->first, it->second.noteId);
        addUsed(-it->second.data.size());
        attachments.erase(it);
    }
    void eraseAttachmentsOf(const QString& noteId)
    {
        auto listed = attachmentsOfNote.find(noteId);
        if (listed == attachmentsOfNote.end())
            return;
        for (const QString& id : listed->second) {
            auto it = attachments.find(id);
            if (it != attachments.end()) {
                addUsed(-it->second.data.size());
                attachments.erase(it);
            }
        }
        attachmentsOfNote.erase(listed);
    }
    // Stored note contents and files count against the quota the account
    // service reports.
    void addUsed(qint64 bytes) { account.UsedQuota = std::max<qint64>(0, account.UsedQuota + bytes); }
    bool fitsQuota(qint64 growth) const { return growth <= 0 || account.UsedQuota + growth <= account.TotalQuota; }
    void dropFromIndex(const QString& id, const QString& noteId)
    {
        auto listed = attachmentsOfNote.find(noteId);
        if (listed == attachmentsOfNote.end())
            return;
        listed->second.erase(id);
        if (listed->second.empty())
            attachmentsOfNote.erase(listed);
    }

    qint64 nextVersion = 1;

    QString newId(const char* prefix) { return QLatin1String(prefix) + QString::number(nextId++); }
    // Opaque to the client; Base64 of a little-endian counter so that newer
    // versions compare larger.
    QString newVersion()
    {
        const qint64 v = nextVersion++;
        QByteArray b(8, 0);
        for (int i = 0; i < 8; ++i)
            b[i] = static_cast<char>((v >> (8 * i)) & 0xff);
        return QString::fromLatin1(b.toBase64());
    }
};

} // namespace

// Requests the log keeps: a few without bodies for a service of its own, many
// with everything for tests.
constexpr qsizetype kPlainLogEntries = 200;
constexpr qsizetype kTestLogEntries = 100000;
// The largest body a request without a valid token may carry (sign-in,
// reports, feedback), and what a file's request may carry beyond the file.
constexpr qint64 kAnonymousBodyLimit = 1024 * 1024;
constexpr qint64 kRequestOverhead = 1024 * 1024;

bool isCredentialHeader(const std::string& name)
{
    const QByteArray n = QByteArray::fromStdString(name).toLower();
    return n == "authorization" || n == "auth" || n == "cookie" || n == "proxy-authorization";
}

struct LocalNoteService::Impl {
    httplib::Server server;
    std::thread thread;
    int port = 0;
    bool forTests = false;
    mutable std::mutex mutex;
    std::condition_variable stopped;
    bool running = false;
    std::map<QString, Account> accounts; // by token
    std::vector<FaultRule> faults;
    QList<LoggedRequest> log;
    QByteArray reportAnswer = "\"ok\"";
    // Wakes stalled answers when the service stops.
    std::condition_variable stallWake;
    bool stopping = false;
    int stalledSoFar = 0;
    // Requests held so far, and how often the held ones were let go.
    int heldSoFar = 0;
    int holdReleases = 0;
    int reportStatus = 200;
    QByteArray updateAnswer = "<?xml version=\"1.0\" encoding=\"utf-8\"?><Update NeedUpdate=\"false\"/>";
    int updateStatus = 200;
    QByteArray feedbackAnswer = "1";
    int feedbackStatus = 200;
    // The download server's resource files, by path ("/res/<id>").
    std::map<QString, QByteArray> resourceFiles;
    bool openRegistration = false;
    QString checkCode;
    std::map<QString, QString> pendingSignIns; // attempt -> token of the account
    QString dataFolder;

    QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(port); }

    // The account whose token the request carries; the file service also
    // takes it in the "auth" line the editor's page sends.
    Account* accountOf(const httplib::Request& req, bool orAuthLine = false)
    {
        QString token = qs(req.get_header_value("Authorization")).trimmed();
        if (token.isEmpty() && orAuthLine)
            token = qs(req.get_header_value("auth")).trimmed();
        if (token.isEmpty())
            return nullptr;
        auto it = accounts.find(token);
        return it == accounts.end() ? nullptr : &it->second;
    }

    // Runs when a request's headers are in and its body is not: a body larger
    // than the sender may store is refused without being read, and the
    // connection ends (its unread body would otherwise be taken for the next request).
    bool refuseBody(const httplib::Request& req, httplib::Response& res)
    {
        const bool chunked = req.has_header("Transfer-Encoding");
        const qint64 length = qs(req.get_header_value("Content-Length")).toLongLong();
        if (!chunked && length <= kAnonymousBodyLimit)
            return false;
        qint64 limit = kAnonymousBodyLimit;
        {
            std::lock_guard l(mutex);
            if (const Account* acc = accountOf(req))
                limit = std::max<qint64>(0, acc->account.MaxAttachmentSize) + kRequestOverhead;
        }
        if (chunked) {
            // Its size is not known before it is read.
            res.status = 411;
            res.set_content(R"({"error":"length required"})", "application/json");
        } else if (length > limit) {
            res.status = 413;
            res.set_content(R"({"error":"request too large"})", "application/json");
        } else {
            return false;
        }
        res.set_header("Connection", "close");
        record(req, res.status);
        return true;
    }

    // Keeps a bounded record of the request; without ForTests no body, query
    // or credential goes into it.
    void record(const httplib::Request& req, int status)
    {
        LoggedRequest entry;
        entry.Method = qs(req.method);
        entry.Path = qs(req.path);
        entry.RemotePort = req.remote_port;
        entry.Status = status < 0 ? 200 : status;
        if (forTests) {
            entry.Target = qs(req.target);
            for (const auto& [k, v] : req.headers)
                entry.Headers.append({QByteArray::fromStdString(k), QByteArray::fromStdString(v)});
            entry.Body = QByteArray::fromStdString(req.body);
            for (const auto& [name, f] : req.files)
                entry.Parts.append({qs(f.name), qs(f.filename), qs(f.content_type), QByteArray::fromStdString(f.content)});
        } else {
            entry.Target = entry.Path;
            for (const auto& [k, v] : req.headers) {
                if (!isCredentialHeader(k))
                    entry.Headers.append({QByteArray::fromStdString(k), QByteArray::fromStdString(v)});
            }
        }
        std::lock_guard l(mutex);
        const qsizetype bound = forTests ? kTestLogEntries : kPlainLogEntries;
        if (log.size() >= bound)
            log.remove(0, log.size() - bound + 1);
        log.append(entry);
    }

    void addAccount(const ServiceAccount& a)
    {
        Account acc;
        acc.account = a;
        setPassword(acc, a.Password);
        acc.account.Password.clear();
        accounts[a.Token] = std::move(acc);
        Account& stored = accounts[a.Token];
        addCategory(stored, QStringLiteral("默认分类"), QString(), QStringLiteral("private"), QStringLiteral("default"));
        addCategory(stored, QStringLiteral("默认公开分类"), QString(), QStringLiteral("public"), QStringLiteral("default"));
    }

    QString addCategory(Account& acc, const QString& name, const QString& parentId, const QString& access, const QString& type)
    {
        QJsonObject c;
        const QString id = acc.newId("c");
        c[QStringLiteral("id")] = id;
        c[QStringLiteral("version")] = acc.newVersion();
        c[QStringLiteral("name")] = name;
        c[QStringLiteral("parentId")] = parentId;
        c[QStringLiteral("accessLevel")] = access;
        c[QStringLiteral("type")] = type;
        acc.categories[id] = c;
        acc.categoryOrder.push_back(id);
        return id;
    }

    QJsonObject noteWithAttachments(const Account& acc, const QJsonObject& note) const
    {
        QJsonObject out = note;
        out.remove(QStringLiteral("password"));
        QJsonArray atts;
        const auto listed = acc.attachmentsOfNote.find(note.value(QStringLiteral("id")).toString());
        if (listed != acc.attachmentsOfNote.end()) {
            for (const QString& aid : listed->second)
                atts.append(acc.attachments.at(aid).info);
        }
        out[QStringLiteral("attachments")] = atts;
        return out;
    }

    static QString ifMatchVersion(const httplib::Request& req, bool& present)
    {
        present = req.has_header("If-Match");
        QString v = qs(req.get_header_value("If-Match")).trimmed();
        if (v.startsWith(QLatin1Char('"')) && v.endsWith(QLatin1Char('"')) && v.size() >= 2)
            v = v.mid(1, v.size() - 2);
        if (v.startsWith(QLatin1String("version:")))
            v = v.mid(8);
        return v;
    }

    // 428 without an If-Match line (the service never changes an item
    // blindly), 409 when its version is not the current one.
    static bool versionConflict(const httplib::Request& req, const QJsonObject& item, httplib::Response& res)
    {
        bool present = false;
        const QString v = ifMatchVersion(req, present);
        if (!present) {
            res.status = 428;
            res.set_content(R"({"error":"If-Match required"})", "application/json");
            return true;
        }
        if (v != item.value(QStringLiteral("version")).toString()) {
            res.status = 409;
            res.set_content(R"({"error":"version conflict"})", "application/json");
            return true;
        }
        return false;
    }

    static void notFound(httplib::Response& res)
    {
        res.status = 404;
        res.set_content(R"({"error":"not found"})", "application/json");
    }

    static void quotaExceeded(httplib::Response& res)
    {
        res.status = 507;
        res.set_content(R"({"error":"quota exceeded"})", "application/json");
    }

    static void badRequest(httplib::Response& res, const char* what)
    {
        res.status = 400;
        res.set_content(std::string(R"({"error":")") + what + "\"}", "application/json");
    }

    // As the service does: the category goes with all its subcategories, and
    // their notes move to the trash of the default category of the same
    // access level (a new version each, so clients read them again).
    void deleteCategory(Account& acc, const QString& id)
    {
        QSet<QString> gone{id};
        for (bool grew = true; grew;) {
            grew = false;
            for (const auto& [cid, c] : acc.categories) {
                if (!gone.contains(cid) && gone.contains(c.value(QStringLiteral("parentId")).toString())) {
                    gone.insert(cid);
                    grew = true;
                }
            }
        }
        const QString access = acc.categories[id].value(QStringLiteral("accessLevel")).toString();
        QString fallback;
        for (const auto& [cid, c] : acc.categories) {
            if (!gone.contains(cid) && c.value(QStringLiteral("type")).toString() == QLatin1String("default")
                && c.value(QStringLiteral("accessLevel")).toString() == access)
                fallback = cid;
        }
        for (auto& [nid, n] : acc.notes) {
            if (!gone.contains(n.value(QStringLiteral("categoryId")).toString()))
                continue;
            n[QStringLiteral("categoryId")] = fallback;
            n[QStringLiteral("deleted")] = true;
            n[QStringLiteral("version")] = acc.newVersion();
        }
        for (const QString& cid : gone) {
            acc.categories.erase(cid);
            std::erase(acc.categoryOrder, cid);
        }
    }

    void handle(const httplib::Request& req, httplib::Response& res);
    void handleSignIn(const QString& rest, const httplib::Request& req, httplib::Response& res);
    static void setPassword(Account& acc, const QString& password);
    static bool passwordMatches(const Account& acc, const QString& password);
    void saveState() const;
    void loadState();
    void handleSync(Account& acc, const QString& method, const QString& path, const httplib::Request& req,
                    httplib::Response& res);
    void handleTest(const QString& path, const httplib::Request& req, httplib::Response& res);
    void storeNote(Account& acc, QJsonObject& note, const QJsonObject& body, bool keepContent);
    bool storeAttachment(Account& acc, const QString& id, const httplib::Request& req, httplib::Response& res);

    // Handles a request as usual, and keeps the change, for a fault that
    // then keeps the answer from the client.
    void storeForFault(const httplib::Request& req, httplib::Response& res)
    {
        std::lock_guard l(mutex);
        handle(req, res);
        res.body.clear();
        if (!dataFolder.isEmpty())
            saveState();
    }

    // Ends the connection from that port at once, without a byte of an
    // answer (-1: the listening socket, which then takes no connection any
    // more and ends the accept loop, as when the service dies). The
    // service's end of a connection is the socket whose own port is the
    // service's and whose peer is the sender.
    void closeSocket(int remotePort) const
    {
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
            bool isNumber = false;
            const int fd = QString::fromStdString(entry.path().filename().string()).toInt(&isNumber);
            if (!isNumber)
                continue;
            sockaddr_in own{}, peer{};
            socklen_t ownSize = sizeof own, peerSize = sizeof peer;
            if (::getsockname(fd, reinterpret_cast<sockaddr*>(&own), &ownSize) != 0 || own.sin_family != AF_INET
                || ntohs(own.sin_port) != port)
                continue;
            const bool connected = ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerSize) == 0;
            if (remotePort < 0 ? !connected : connected && ntohs(peer.sin_port) == remotePort) {
                ::shutdown(fd, SHUT_RDWR);
                return;
            }
        }
    }

    void dispatch(const httplib::Request& req, httplib::Response& res)
    {
        const QString method = qs(req.method);
        const QString path = qs(req.path);

        // Fault scripts first.
        FaultRule fault;
        bool faulted = false;
        {
            std::lock_guard l(mutex);
            for (auto& r : faults) {
                if (r.Times <= 0)
                    continue;
                if (!r.Method.isEmpty() && r.Method.compare(method, Qt::CaseInsensitive) != 0)
                    continue;
                if (!path.startsWith(r.PathPrefix) || (r.WholePath && path != r.PathPrefix))
                    continue;
                --r.Times;
                fault = r;
                faulted = true;
                break;
            }
        }
        if (faulted && fault.Hold) {
            std::unique_lock l(mutex);
            const int release = holdReleases;
            ++heldSoFar;
            stallWake.notify_all();
            stallWake.wait(l, [&] { return holdReleases != release || stopping; });
        }
        if (faulted && fault.DelayMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(fault.DelayMs));
        if (faulted && fault.StallMs > 0) {
            // With StoredThenDrop the item is stored before the answer stalls.
            if (fault.StoredThenDrop)
                storeForFault(req, res);
            res.status = 200;
            const int stallMs = fault.StallMs;
            res.set_content_provider(64, "application/json", [this, stallMs](size_t, size_t, httplib::DataSink&) {
                std::unique_lock l(mutex);
                ++stalledSoFar;
                stallWake.notify_all();
                stallWake.wait_for(l, std::chrono::milliseconds(stallMs), [&] { return stopping; });
                return false;
            });
        } else if (faulted && fault.HangUp) {
            if (fault.StoredThenDrop)
                storeForFault(req, res);
            // Nothing new comes in once the connection ends, not even the
            // client's next try.
            if (fault.StopListening)
                closeSocket(-1);
            closeSocket(req.remote_port);
            res.status = 200;
            res.body.clear();
        } else if (faulted && (fault.Drop || fault.StoredThenDrop)) {
            if (fault.StoredThenDrop)
                storeForFault(req, res);
            res.status = 200;
            // Announces a body and closes the connection before sending it.
            res.set_content_provider(64, "application/octet-stream",
                                     [](size_t, size_t, httplib::DataSink&) { return false; });
        } else if (faulted && fault.Status != 0) {
            res.status = fault.Status;
            res.set_content(fault.Body.toStdString(), fault.ContentType.toStdString());
        } else {
            std::lock_guard l(mutex);
            handle(req, res);
            if (!dataFolder.isEmpty() && method != QLatin1String("GET")) {
                try {
                    saveState();
                } catch (const std::exception& e) {
                    // The change stays in memory; the caller must learn that it is not kept.
                    res.status = 500;
                    res.set_content(std::string(R"({"error":")") + e.what() + "\"}", "application/json");
                }
            }
        }
        record(req, res.status);
    }
};

void LocalNoteService::Impl::handle(const httplib::Request& req, httplib::Response& res)
{
    const QString method = qs(req.method);
    const QString path = qs(req.path);
    res.status = 200;
    if (forTests && path.startsWith(QLatin1String("/test/"))) {
        handleTest(path.mid(6), req, res);
        return;
    }
    if (path == QLatin1String("/v1/report") && method == QLatin1String("POST")) {
        res.status = reportStatus;
        res.set_content(reportAnswer.toStdString(), "text/plain");
        return;
    }
    // The update service's check and the help site's feedback endpoint.
    if (path == QLatin1String("/ClientUpdate.ashx") && method == QLatin1String("GET")) {
        res.status = updateStatus;
        res.set_content(updateAnswer.toStdString(), "text/xml");
        return;
    }
    if (path == QLatin1String("/feedback/post") && method == QLatin1String("POST")) {
        res.status = feedbackStatus;
        res.set_content(feedbackAnswer.toStdString(), "text/plain");
        return;
    }
    if (path.startsWith(QLatin1String("/res/")) && method == QLatin1String("GET")) {
        const auto it = resourceFiles.find(path);
        if (it == resourceFiles.end()) {
            notFound(res);
            return;
        }
        res.set_content(it->second.toStdString(), "text/xml");
        return;
    }
    if (path.startsWith(QLatin1String("/files/")) && method == QLatin1String("GET")) {
        // Attachment IDs are numbered per account: only the token's own account is searched.
        const Account* acc = accountOf(req, /*orAuthLine=*/true);
        if (!acc) {
            res.status = 401;
            res.set_content(R"({"error":"unauthorized"})", "application/json");
            return;
        }
        auto it = acc->attachments.find(path.mid(7));
        if (it == acc->attachments.end()) {
            notFound(res);
            return;
        }
        res.set_content(it->second.data.toStdString(), "application/octet-stream");
        return;
    }
    if (!path.startsWith(QLatin1String("/v1.2/"))) {
        notFound(res);
        return;
    }
    const QString rest = path.mid(6);
    if (rest == QLatin1String("account/signin/checkcode.png") && method == QLatin1String("GET")) {
        // A small picture that stands for the check code.
        static const QByteArray png = QByteArray::fromBase64(
            "iVBORw0KGgoAAAANSUhEUgAAAEAAAAAUCAIAAACyFKxoAAAAP0lEQVR42mMIqFiPFf2vYMCKBpt6hlEPjHpgpHtgqDgUl/pRD4x6YMR7YLQYHfXAqA"
            "dGa+LRYnTUA6MeGED1AJmYU2rHErfHAAAAAElFTkSuQmCC");
        res.set_content(png.toStdString(), "image/png");
        return;
    }
    if (rest.startsWith(QLatin1String("account/signin")) && method == QLatin1String("POST")) {
        handleSignIn(rest, req, res);
        return;
    }
    if (rest == QLatin1String("account/pcauthenticate") && method == QLatin1String("POST")) {
        const QJsonObject body = QJsonDocument::fromJson(QByteArray::fromStdString(req.body)).object();
        auto it = accounts.find(body.value(QStringLiteral("token")).toString());
        if (it == accounts.end()) {
            res.status = 401;
            res.set_content(R"({"error":"unknown token"})", "application/json");
            return;
        }
        const ServiceAccount& a = it->second.account;
        QJsonObject o;
        o[QStringLiteral("id")] = a.UserID;
        o[QStringLiteral("token")] = a.Token;
        o[QStringLiteral("status")] = a.Activated ? QStringLiteral("succeeded") : QStringLiteral("pending");
        o[QStringLiteral("nickname")] = a.NickName;
        o[QStringLiteral("isVip")] = a.IsVip;
        o[QStringLiteral("totalQuota")] = a.TotalQuota;
        o[QStringLiteral("usedQuota")] = a.UsedQuota;
        o[QStringLiteral("maxAttachmentSize")] = a.MaxAttachmentSize;
        res.set_content(json(o), "application/json");
        return;
    }
    Account* acc = accountOf(req);
    if (!acc) {
        res.status = 401;
        res.set_content(R"({"error":"unauthorized"})", "application/json");
        return;
    }
    if (rest == QLatin1String("account/activate") && method == QLatin1String("POST")) {
        const QJsonObject body = QJsonDocument::fromJson(QByteArray::fromStdString(req.body)).object();
        acc->account.Activated = true;
        if (!body.value(QStringLiteral("nickname")).toString().isEmpty())
            acc->account.NickName = body.value(QStringLiteral("nickname")).toString();
        res.set_content(R"({"status":"succeeded"})", "application/json");
        return;
    }
    if (rest == QLatin1String("account/metadata") && method == QLatin1String("GET")) {
        const ServiceAccount& a = acc->account;
        QJsonObject o;
        o[QStringLiteral("userId")] = a.UserID;
        o[QStringLiteral("nickName")] = a.NickName;
        o[QStringLiteral("isVip")] = a.IsVip;
        o[QStringLiteral("totalQuota")] = a.TotalQuota;
        o[QStringLiteral("usedQuota")] = a.UsedQuota;
        o[QStringLiteral("maxAttachmentSize")] = a.MaxAttachmentSize;
        res.set_content(json(o), "application/json");
        return;
    }
    if (!acc->account.Activated) {
        res.status = 403;
        res.set_content(R"({"error":"not activated"})", "application/json");
        return;
    }
    handleSync(*acc, method, rest, req, res);
}

void LocalNoteService::Impl::storeNote(Account& acc, QJsonObject& note, const QJsonObject& body, bool keepContent)
{
    for (const char* key : {"title", "categoryId", "sourceUrl", "tags", "createTime", "updateTime", "encrypted",
                            "importance", "deleted", "password", "passwordHint"}) {
        const QString k = QLatin1String(key);
        if (body.contains(k))
            note[k] = body.value(k);
    }
    if (!keepContent) {
        const QString content = body.value(QStringLiteral("content")).toString();
        acc.addUsed(content.toUtf8().size() - contentBytes(note));
        note[QStringLiteral("content")] = content;
    }
    // A live note without a category is filed in the default private one.
    if (note.value(QStringLiteral("categoryId")).toString().isEmpty() && !note.value(QStringLiteral("deleted")).toBool()) {
        for (const auto& [cid, c] : acc.categories) {
            if (c.value(QStringLiteral("type")).toString() == QLatin1String("default")
                && c.value(QStringLiteral("accessLevel")).toString() == QLatin1String("private"))
                note[QStringLiteral("categoryId")] = cid;
        }
    }
    note[QStringLiteral("version")] = acc.newVersion();
}

bool LocalNoteService::Impl::storeAttachment(Account& acc, const QString& existingId, const httplib::Request& req,
                                             httplib::Response& res)
{
    if (!req.has_file("attachment")) {
        badRequest(res, "missing attachment part");
        return false;
    }
    const QJsonObject meta =
        QJsonDocument::fromJson(QByteArray::fromStdString(req.get_file_value("attachment").content)).object();
    const QString noteId = meta.value(QStringLiteral("noteId")).toString();
    auto note = acc.notes.find(noteId);
    if (note == acc.notes.end()) {
        badRequest(res, "unknown note");
        return false;
    }
    const bool skipFile = qs(req.get_header_value("X-Update-Control")).trimmed() == QLatin1String("skip-file");
    const qint64 fileSize = req.has_file("file") ? static_cast<qint64>(req.get_file_value("file").content.size()) : 0;
    if (!skipFile && fileSize > acc.account.MaxAttachmentSize) {
        res.status = 413;
        res.set_content(R"({"error":"file too large"})", "application/json");
        return false;
    }
    Attachment* att = nullptr;
    QString id = existingId;
    if (id.isEmpty()) {
        if (!req.has_file("file")) {
            badRequest(res, "missing file part");
            return false;
        }
        if (!acc.fitsQuota(fileSize)) {
            quotaExceeded(res);
            return false;
        }
        id = acc.newId("a");
        att = &acc.attachments[id];
        att->info[QStringLiteral("id")] = id;
        att->info[QStringLiteral("url")] = baseUrl() + QStringLiteral("/files/") + id;
    } else {
        auto it = acc.attachments.find(id);
        if (it == acc.attachments.end()) {
            notFound(res);
            return false;
        }
        if (versionConflict(req, it->second.info, res))
            return false;
        att = &it->second;
        if (!skipFile && !req.has_file("file")) {
            badRequest(res, "missing file part");
            return false;
        }
        if (!skipFile && !acc.fitsQuota(fileSize - att->data.size())) {
            quotaExceeded(res);
            return false;
        }
    }
    acc.setAttachmentNote(id, *att, noteId);
    if (!skipFile) {
        acc.addUsed(fileSize - att->data.size());
        att->setData(QByteArray::fromStdString(req.get_file_value("file").content));
        att->info[QStringLiteral("filesize")] = static_cast<qint64>(att->data.size());
        att->info[QStringLiteral("checksum")] =
            QString::fromLatin1(QCryptographicHash::hash(att->data, QCryptographicHash::Md5).toHex());
    }
    att->info[QStringLiteral("filename")] = meta.value(QStringLiteral("filename")).toString();
    att->info[QStringLiteral("type")] = meta.value(QStringLiteral("type")).toString();
    att->info[QStringLiteral("uploadTime")] = meta.value(QStringLiteral("uploadTime")).toString();
    att->info[QStringLiteral("version")] = acc.newVersion();
    const QString pre = note->second.value(QStringLiteral("version")).toString();
    note->second[QStringLiteral("version")] = acc.newVersion();
    QJsonObject out = att->info;
    out[QStringLiteral("noteId")] = noteId;
    out[QStringLiteral("preNoteVersion")] = pre;
    out[QStringLiteral("noteVersion")] = note->second.value(QStringLiteral("version")).toString();
    res.set_content(json(out), "application/json");
    return true;
}

void LocalNoteService::Impl::handleSync(Account& acc, const QString& method, const QString& rest,
                                        const httplib::Request& req, httplib::Response& res)
{
    const QJsonObject body = QJsonDocument::fromJson(QByteArray::fromStdString(req.body)).object();
    static const QRegularExpression itemRe(QStringLiteral("^(note-category|note|notes|note-attachment)(?:/(.+))?$"));
    if (rest == QLatin1String("metadata-and-note-categories") && method == QLatin1String("GET")) {
        QJsonArray cats;
        for (const QString& id : acc.categoryOrder) {
            auto it = acc.categories.find(id);
            if (it != acc.categories.end())
                cats.append(it->second);
        }
        QJsonArray meta;
        for (const auto& [id, n] : acc.notes) {
            QJsonObject m;
            m[QStringLiteral("id")] = id;
            m[QStringLiteral("version")] = n.value(QStringLiteral("version"));
            meta.append(m);
        }
        QJsonObject o;
        o[QStringLiteral("categories")] = cats;
        o[QStringLiteral("metadata")] = meta;
        res.set_content(json(o), "application/json");
        return;
    }
    const QRegularExpressionMatch m = itemRe.match(rest);
    if (!m.hasMatch()) {
        notFound(res);
        return;
    }
    const QString kind = m.captured(1);
    const QString id = m.captured(2);
    const bool post = method == QLatin1String("POST");
    const bool del = method == QLatin1String("DELETE");
    const bool get = method == QLatin1String("GET");

    if (kind == QLatin1String("note-category")) {
        if (post) {
            const QString parent = body.value(QStringLiteral("parentId")).toString();
            if (!parent.isEmpty() && !acc.categories.count(parent)) {
                badRequest(res, "unknown parent");
                return;
            }
            QString cid = id;
            if (cid.isEmpty()) {
                cid = addCategory(acc, body.value(QStringLiteral("name")).toString(), parent,
                                  body.value(QStringLiteral("accessLevel")).toString(QStringLiteral("private")),
                                  QStringLiteral("normal"));
            } else {
                auto it = acc.categories.find(cid);
                if (it == acc.categories.end())
                    return notFound(res);
                if (versionConflict(req, it->second, res))
                    return;
                it->second[QStringLiteral("name")] = body.value(QStringLiteral("name")).toString();
                it->second[QStringLiteral("parentId")] = parent;
                it->second[QStringLiteral("accessLevel")] = body.value(QStringLiteral("accessLevel")).toString();
                it->second[QStringLiteral("version")] = acc.newVersion();
            }
            QJsonObject o;
            o[QStringLiteral("id")] = cid;
            o[QStringLiteral("version")] = acc.categories[cid].value(QStringLiteral("version"));
            res.set_content(json(o), "application/json");
            return;
        }
        if (del && !id.isEmpty()) {
            auto it = acc.categories.find(id);
            if (it == acc.categories.end())
                return notFound(res);
            if (versionConflict(req, it->second, res))
                return;
            deleteCategory(acc, id);
            res.set_content("", "application/json");
            return;
        }
    } else if (kind == QLatin1String("note")) {
        if (get && !id.isEmpty()) {
            auto it = acc.notes.find(id);
            if (it == acc.notes.end())
                return notFound(res);
            res.set_content(json(noteWithAttachments(acc, it->second)), "application/json");
            return;
        }
        if (post) {
            const QString cat = body.value(QStringLiteral("categoryId")).toString();
            if (!cat.isEmpty() && !acc.categories.count(cat))
                return badRequest(res, "unknown category");
            QJsonObject* note = nullptr;
            bool keepContent = false;
            if (id.isEmpty()) {
                const QString nid = acc.newId("n");
                note = &acc.notes[nid];
                (*note)[QStringLiteral("id")] = nid;
            } else {
                auto it = acc.notes.find(id);
                if (it == acc.notes.end())
                    return notFound(res);
                if (versionConflict(req, it->second, res))
                    return;
                note = &it->second;
                keepContent = qs(req.get_header_value("X-Update-Control")).trimmed() == QLatin1String("skip-content");
            }
            if (!keepContent) {
                const qint64 growth = body.value(QStringLiteral("content")).toString().toUtf8().size() - contentBytes(*note);
                if (!acc.fitsQuota(growth)) {
                    if (id.isEmpty())
                        acc.notes.erase(note->value(QStringLiteral("id")).toString());
                    return quotaExceeded(res);
                }
            }
            storeNote(acc, *note, body, keepContent);
            QJsonObject o;
            o[QStringLiteral("id")] = note->value(QStringLiteral("id"));
            o[QStringLiteral("version")] = note->value(QStringLiteral("version"));
            res.set_content(json(o), "application/json");
            return;
        }
        if (del && !id.isEmpty()) {
            auto it = acc.notes.find(id);
            if (it == acc.notes.end())
                return notFound(res);
            if (versionConflict(req, it->second, res))
                return;
            acc.addUsed(-contentBytes(it->second));
            acc.notes.erase(it);
            acc.eraseAttachmentsOf(id);
            res.set_content("", "application/json");
            return;
        }
    } else if (kind == QLatin1String("notes") && get && !id.isEmpty()) {
        QJsonArray arr;
        for (const QString& nid : id.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            auto it = acc.notes.find(nid);
            if (it != acc.notes.end())
                arr.append(noteWithAttachments(acc, it->second));
        }
        res.set_content(json(arr), "application/json");
        return;
    } else if (kind == QLatin1String("note-attachment")) {
        if (post) {
            storeAttachment(acc, id, req, res);
            return;
        }
        if (del && !id.isEmpty()) {
            auto it = acc.attachments.find(id);
            if (it == acc.attachments.end())
                return notFound(res);
            if (versionConflict(req, it->second.info, res))
                return;
            const QString noteId = it->second.noteId;
            acc.eraseAttachment(it);
            QJsonObject o;
            auto note = acc.notes.find(noteId);
            if (note != acc.notes.end()) {
                o[QStringLiteral("noteId")] = noteId;
                o[QStringLiteral("preNoteVersion")] = note->second.value(QStringLiteral("version"));
                note->second[QStringLiteral("version")] = acc.newVersion();
                o[QStringLiteral("noteVersion")] = note->second.value(QStringLiteral("version"));
            }
            res.set_content(json(o), "application/json");
            return;
        }
    }
    res.status = 405;
    res.set_content(R"({"error":"method not allowed"})", "application/json");
}

void LocalNoteService::Impl::handleTest(const QString& what, const httplib::Request& req, httplib::Response& res)
{
    if (what == QLatin1String("echo")) {
        QJsonObject o;
        QJsonObject headers;
        for (const auto& [k, v] : req.headers)
            headers[qs(k)] = qs(v);
        o[QStringLiteral("method")] = qs(req.method);
        o[QStringLiteral("target")] = qs(req.target);
        o[QStringLiteral("headers")] = headers;
        o[QStringLiteral("body")] = qs(req.body);
        res.set_content(json(o), "application/json");
        return;
    }
    if (what == QLatin1String("redirect")) {
        const int code = req.has_param("code") ? std::stoi(req.get_param_value("code")) : 302;
        res.set_redirect(req.get_param_value("to"), code);
        return;
    }
    if (what == QLatin1String("bytes")) {
        const size_t n = req.has_param("n") ? std::stoul(req.get_param_value("n")) : 0;
        std::string data(n, '\0');
        for (size_t i = 0; i < n; ++i)
            data[i] = static_cast<char>(i * 31 + 7);
        res.set_content(data, "application/octet-stream");
        return;
    }
    if (what == QLatin1String("text")) {
        const std::string type = req.has_param("type") ? req.get_param_value("type") : "text/plain";
        res.set_content(req.get_param_value("body"), type);
        return;
    }
    notFound(res);
}

LocalNoteService::LocalNoteService(int port, bool withDefaultAccount)
    : LocalNoteService(ServiceOptions{port, withDefaultAccount, false})
{
}

LocalNoteService::LocalNoteService(const ServiceOptions& options)
    : d(std::make_unique<Impl>())
{
    const int port = options.Port;
    d->forTests = options.ForTests;
    Impl* impl = d.get();
    auto handler = [impl](const httplib::Request& req, httplib::Response& res) { impl->dispatch(req, res); };
    d->server.set_pre_routing_handler([impl](const httplib::Request& req, httplib::Response& res) {
        return impl->refuseBody(req, res) ? httplib::Server::HandlerResponse::Handled
                                          : httplib::Server::HandlerResponse::Unhandled;
    });
    d->server.Get(".*", handler);
    d->server.Post(".*", handler);
    d->server.Delete(".*", handler);
    d->server.Put(".*", handler);
    // Clients keep their connections open between calls, as with the real
    // service: every open connection holds one of the pool's threads.
    d->server.set_keep_alive_max_count(100000);
    // An idle connection holds its thread (and a stop) this long at most.
    d->server.set_keep_alive_timeout(2);
    // An answer's headers and body leave in separate writes: without this a
    // reused connection waits for the client's delayed acknowledgement
    // before the body goes out.
    d->server.set_tcp_nodelay(true);
    d->server.new_task_queue = [] { return new httplib::ThreadPool(64); };
    if (port == 0)
        d->port = d->server.bind_to_any_port("127.0.0.1");
    else
        d->port = d->server.bind_to_port("127.0.0.1", port) ? port : -1;
    if (d->port <= 0)
        throw std::runtime_error("the local note service could not bind a port");
    d->running = true;
    d->thread = std::thread([impl] {
        impl->server.listen_after_bind();
        std::lock_guard l(impl->mutex);
        impl->running = false;
        impl->stopped.notify_all();
    });
    // Stop must not come before the accept loop runs, or it would be missed.
    while (!d->server.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (options.WithDefaultAccount)
        AddAccount(DefaultAccount());
}

LocalNoteService::~LocalNoteService()
{
    Stop();
}

void LocalNoteService::Stop()
{
    if (d->thread.joinable()) {
        {
            std::lock_guard l(d->mutex);
            d->stopping = true;
        }
        d->stallWake.notify_all();
        d->server.stop();
        d->thread.join();
    }
}

void LocalNoteService::Wait()
{
    std::unique_lock l(d->mutex);
    d->stopped.wait(l, [&] { return !d->running; });
}

int LocalNoteService::Port() const { return d->port; }

bool LocalNoteService::WaitForStalledAnswers(int count, int timeoutMs) const
{
    std::unique_lock l(d->mutex);
    return d->stallWake.wait_for(l, std::chrono::milliseconds(timeoutMs), [&] { return d->stalledSoFar >= count; });
}

QString LocalNoteService::BaseUrl() const { return d->baseUrl(); }

ServiceAccount LocalNoteService::DefaultAccount()
{
    ServiceAccount a;
    a.Token = QStringLiteral("test-token");
    a.UserID = QStringLiteral("u1");
    a.NickName = QStringLiteral("测试用户");
    return a;
}

void LocalNoteService::AddAccount(const ServiceAccount& account)
{
    std::lock_guard l(d->mutex);
    d->addAccount(account);
}

QString LocalNoteService::AddCategory(const QString& token, const QString& name, const QString& parentId,
                                      const QString& accessLevel, const QString& type)
{
    std::lock_guard l(d->mutex);
    return d->addCategory(d->accounts.at(token), name, parentId, accessLevel, type);
}

QString LocalNoteService::AddNote(const QString& token, const QJsonObject& note)
{
    std::lock_guard l(d->mutex);
    Account& acc = d->accounts.at(token);
    const QString id = acc.newId("n");
    QJsonObject stored;
    stored[QStringLiteral("id")] = id;
    stored[QStringLiteral("title")] = QString();
    stored[QStringLiteral("categoryId")] = QString();
    stored[QStringLiteral("sourceUrl")] = QString();
    stored[QStringLiteral("tags")] = QJsonArray();
    stored[QStringLiteral("createTime")] = utcNowText();
    stored[QStringLiteral("updateTime")] = utcNowText();
    stored[QStringLiteral("encrypted")] = false;
    stored[QStringLiteral("importance")] = 0;
    stored[QStringLiteral("deleted")] = false;
    stored[QStringLiteral("passwordHint")] = QString();
    d->storeNote(acc, stored, note, false);
    acc.notes[id] = stored;
    return id;
}

QString LocalNoteService::AddAttachment(const QString& token, const QString& noteId, const QString& fileName,
                                        const QByteArray& data, const QString& type)
{
    std::lock_guard l(d->mutex);
    Account& acc = d->accounts.at(token);
    const QString id = acc.newId("a");
    Attachment& a = acc.attachments[id];
    acc.setAttachmentNote(id, a, noteId);
    a.setData(data);
    acc.addUsed(data.size());
    a.info[QStringLiteral("id")] = id;
    a.info[QStringLiteral("version")] = acc.newVersion();
    a.info[QStringLiteral("filename")] = fileName;
    a.info[QStringLiteral("type")] = type;
    a.info[QStringLiteral("url")] = d->baseUrl() + QStringLiteral("/files/") + id;
    a.info[QStringLiteral("filesize")] = static_cast<qint64>(data.size());
    a.info[QStringLiteral("checksum")] = QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex());
    a.info[QStringLiteral("uploadTime")] = utcNowText();
    auto note = acc.notes.find(noteId);
    if (note != acc.notes.end())
        note->second[QStringLiteral("version")] = acc.newVersion();
    return id;
}

QList<QJsonObject> LocalNoteService::Categories(const QString& token) const
{
    std::lock_guard l(d->mutex);
    QList<QJsonObject> out;
    const Account& acc = d->accounts.at(token);
    for (const QString& id : acc.categoryOrder)
        out.append(acc.categories.at(id));
    return out;
}

QJsonObject LocalNoteService::Note(const QString& token, const QString& id) const
{
    std::lock_guard l(d->mutex);
    const Account& acc = d->accounts.at(token);
    auto it = acc.notes.find(id);
    return it == acc.notes.end() ? QJsonObject() : d->noteWithAttachments(acc, it->second);
}

QList<QJsonObject> LocalNoteService::Notes(const QString& token) const
{
    std::lock_guard l(d->mutex);
    QList<QJsonObject> out;
    const Account& acc = d->accounts.at(token);
    for (const auto& [id, n] : acc.notes)
        out.append(d->noteWithAttachments(acc, n));
    return out;
}

QJsonObject LocalNoteService::AttachmentInfo(const QString& token, const QString& id) const
{
    std::lock_guard l(d->mutex);
    const Account& acc = d->accounts.at(token);
    auto it = acc.attachments.find(id);
    return it == acc.attachments.end() ? QJsonObject() : it->second.info;
}

QByteArray LocalNoteService::AttachmentData(const QString& token, const QString& id) const
{
    std::lock_guard l(d->mutex);
    const Account& acc = d->accounts.at(token);
    auto it = acc.attachments.find(id);
    return it == acc.attachments.end() ? QByteArray() : it->second.data;
}

QString LocalNoteService::DefaultCategoryId(const QString& token, const QString& accessLevel) const
{
    std::lock_guard l(d->mutex);
    for (const auto& [id, c] : d->accounts.at(token).categories) {
        if (c.value(QStringLiteral("type")).toString() == QLatin1String("default")
            && c.value(QStringLiteral("accessLevel")).toString() == accessLevel)
            return id;
    }
    return QString();
}

void LocalNoteService::AddFault(const FaultRule& rule)
{
    std::lock_guard l(d->mutex);
    d->faults.push_back(rule);
}

bool LocalNoteService::WaitForHeldRequests(int count, int timeoutMs) const
{
    std::unique_lock l(d->mutex);
    return d->stallWake.wait_for(l, std::chrono::milliseconds(timeoutMs), [&] { return d->heldSoFar >= count; });
}

int LocalNoteService::HeldRequests() const
{
    std::lock_guard l(d->mutex);
    return d->heldSoFar;
}

void LocalNoteService::ReleaseHeld()
{
    {
        std::lock_guard l(d->mutex);
        ++d->holdReleases;
    }
    d->stallWake.notify_all();
}

void LocalNoteService::ClearFaults()
{
    std::lock_guard l(d->mutex);
    d->faults.clear();
}

QList<LoggedRequest> LocalNoteService::Requests() const
{
    std::lock_guard l(d->mutex);
    return d->log;
}

void LocalNoteService::ClearRequests()
{
    std::lock_guard l(d->mutex);
    d->log.clear();
}

void LocalNoteService::SetUpdateAnswer(const QByteArray& body, int status)
{
    std::lock_guard l(d->mutex);
    d->updateAnswer = body;
    d->updateStatus = status;
}

void LocalNoteService::SetFeedbackAnswer(const QByteArray& body, int status)
{
    std::lock_guard l(d->mutex);
    d->feedbackAnswer = body;
    d->feedbackStatus = status;
}

void LocalNoteService::SetResourceFile(const QString& path, const QByteArray& body)
{
    std::lock_guard l(d->mutex);
    d->resourceFiles[path] = body;
}

void LocalNoteService::SetEmptyApplicationLists()
{
    const QByteArray empty = "<?xml version=\"1.0\" encoding=\"utf-8\"?><applications/>";
    SetResourceFile(QStringLiteral("/res/BC0DA6E3-1828-4D48-9F0A-A9841B113F95"), empty);
    SetResourceFile(QStringLiteral("/res/5ee2976b-5cb1-46b0-8752-9df60d367ef6"), empty);
}

void LocalNoteService::SetReportAnswer(const QByteArray& body, int status)
{
    std::lock_guard l(d->mutex);
    d->reportAnswer = body;
    d->reportStatus = status;
}

// ---- the passport sign-in ----

namespace {
constexpr int kPasswordRounds = 20000;
QString randomHex(int bytes)
{
    QByteArray b(bytes, 0);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(b.data()), bytes / 4);
    return QString::fromLatin1(b.toHex());
}
} // namespace

void LocalNoteService::Impl::setPassword(Account& acc, const QString& password)
{
    if (password.isEmpty()) {
        acc.passwordSalt.clear();
        acc.passwordHash.clear();
        return;
    }
    acc.passwordSalt = QByteArray::fromHex(randomHex(16).toLatin1());
    acc.passwordHash = QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha256, password.toUtf8(), acc.passwordSalt,
                                                          kPasswordRounds, 32);
}

bool LocalNoteService::Impl::passwordMatches(const Account& acc, const QString& password)
{
    if (acc.passwordHash.isEmpty())
        return false;
    const QByteArray h = QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha256, password.toUtf8(),
                                                            acc.passwordSalt, kPasswordRounds, 32);
    if (h.size() != acc.passwordHash.size())
        return false;
    unsigned char diff = 0;
    for (int i = 0; i < h.size(); ++i)
        diff |= static_cast<unsigned char>(h[i] ^ acc.passwordHash[i]);
    return diff == 0;
}

void LocalNoteService::Impl::handleSignIn(const QString& rest, const httplib::Request& req, httplib::Response& res)
{
    const QJsonObject body = QJsonDocument::fromJson(QByteArray::fromStdString(req.body)).object();
    const auto answer = [&res](int status, const QString& token, const QString& error) {
        QJsonObject o;
        o[QStringLiteral("status")] = status;
        if (!token.isEmpty())
            o[QStringLiteral("accessToken")] = token;
        if (!error.isEmpty())
            o[QStringLiteral("error")] = error;
        res.set_content(json(o), "application/json");
    };
    if (rest == QLatin1String("account/signin/checkcode")) {
        const QString attempt = body.value(QStringLiteral("attempt")).toString();
        auto it = pendingSignIns.find(attempt);
        if (it == pendingSignIns.end()) {
            answer(-1, QString(), QStringLiteral("登录已过期，请重新登录。"));
            return;
        }
        if (body.value(QStringLiteral("code")).toString().trimmed().compare(checkCode, Qt::CaseInsensitive) != 0) {
            pendingSignIns.erase(it);
            answer(-1, QString(), QStringLiteral("验证码错误。"));
            return;
        }
        const QString token = it->second;
        pendingSignIns.erase(it);
        answer(0, token, QString());
        return;
    }
    if (rest != QLatin1String("account/signin")) {
        notFound(res);
        return;
    }
    const QString userName = body.value(QStringLiteral("username")).toString().trimmed();
    const QString password = body.value(QStringLiteral("password")).toString();
    if (userName.isEmpty() || password.isEmpty()) {
        answer(-1, QString(), QStringLiteral("请输入用户名和密码。"));
        return;
    }
    Account* found = nullptr;
    for (auto& [token, acc] : accounts) {
        if (!acc.account.UserName.isEmpty() && acc.account.UserName.compare(userName, Qt::CaseInsensitive) == 0)
            found = &acc;
    }
    if (!found && openRegistration) {
        int n = 1;
        for (const auto& [token, acc] : accounts) {
            if (acc.account.UserID.startsWith(QLatin1Char('u')))
                n = std::max(n, acc.account.UserID.mid(1).toInt() + 1);
        }
        ServiceAccount a;
        a.Token = randomHex(32);
        a.UserID = QStringLiteral("u%1").arg(n);
        a.UserName = userName;
        a.Password = password;
        a.Activated = false;
        addAccount(a);
        found = &accounts[a.Token];
    } else if (found && !passwordMatches(*found, password)) {
        found = nullptr;
    }
    if (!found) {
        answer(-1, QString(), QStringLiteral("用户名或密码错误。"));
        return;
    }
    if (!checkCode.isEmpty()) {
        const QString attempt = randomHex(16);
        pendingSignIns[attempt] = found->account.Token;
        QJsonObject o;
        o[QStringLiteral("status")] = 1;
        o[QStringLiteral("state")] = 8;
        o[QStringLiteral("attempt")] = attempt;
        o[QStringLiteral("checkCodeUrl")] = baseUrl() + QStringLiteral("/v1.2/account/signin/checkcode.png");
        res.set_content(json(o), "application/json");
        return;
    }
    answer(0, found->account.Token, QString());
}

void LocalNoteService::SetOpenRegistration(bool open)
{
    std::lock_guard l(d->mutex);
    d->openRegistration = open;
}

void LocalNoteService::RequireCheckCode(const QString& code)
{
    std::lock_guard l(d->mutex);
    d->checkCode = code;
}

bool LocalNoteService::HasAccount(const QString& token) const
{
    std::lock_guard l(d->mutex);
    return d->accounts.count(token) > 0;
}

// ---- state on disk ----

namespace {
bool writeAtomically(const QString& fileName, const QByteArray& data)
{
    QSaveFile f(fileName);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return f.write(data) == data.size() && f.commit();
}
} // namespace

void LocalNoteService::Impl::saveState() const
{
    QJsonArray list;
    for (const auto& [token, acc] : accounts) {
        const ServiceAccount& a = acc.account;
        QJsonObject o;
        o[QStringLiteral("token")] = a.Token;
        o[QStringLiteral("userId")] = a.UserID;
        o[QStringLiteral("nickName")] = a.NickName;
        o[QStringLiteral("activated")] = a.Activated;
        o[QStringLiteral("isVip")] = a.IsVip;
        o[QStringLiteral("totalQuota")] = a.TotalQuota;
        o[QStringLiteral("usedQuota")] = a.UsedQuota;
        o[QStringLiteral("maxAttachmentSize")] = a.MaxAttachmentSize;
        o[QStringLiteral("userName")] = a.UserName;
        o[QStringLiteral("salt")] = QString::fromLatin1(acc.passwordSalt.toBase64());
        o[QStringLiteral("hash")] = QString::fromLatin1(acc.passwordHash.toBase64());
        o[QStringLiteral("nextId")] = acc.nextId;
        o[QStringLiteral("nextVersion")] = acc.nextVersion;
        QJsonArray order;
        for (const QString& id : acc.categoryOrder)
            order.append(id);
        o[QStringLiteral("categoryOrder")] = order;
        QJsonObject cats;
        for (const auto& [id, c] : acc.categories)
            cats[id] = c;
        o[QStringLiteral("categories")] = cats;
        QJsonObject notes;
        for (const auto& [id, n] : acc.notes)
            notes[id] = n;
        o[QStringLiteral("notes")] = notes;
        QJsonObject atts;
        for (const auto& [id, att] : acc.attachments) {
            // Attachment bytes live in files named by their digest: each is
            // written once, and the state file stays small.
            const QString& digest = att.digest;
            const QString blob = dataFolder + QStringLiteral("/blobs/") + digest;
            if (!QFile::exists(blob) && !writeAtomically(blob, att.data))
                throw std::runtime_error("the local note service could not write an attachment to its data folder");
            QJsonObject e;
            e[QStringLiteral("info")] = att.info;
            e[QStringLiteral("noteId")] = att.noteId;
            e[QStringLiteral("blob")] = digest;
            atts[id] = e;
        }
        o[QStringLiteral("attachments")] = atts;
        list.append(o);
    }
    QJsonObject root;
    root[QStringLiteral("version")] = 1;
    root[QStringLiteral("accounts")] = list;
    if (!writeAtomically(dataFolder + QStringLiteral("/state.json"), QJsonDocument(root).toJson(QJsonDocument::Compact)))
        throw std::runtime_error("the local note service could not write its state");
}

void LocalNoteService::Impl::loadState()
{
    QFile f(dataFolder + QStringLiteral("/state.json"));
    if (!f.exists())
        return;
    if (!f.open(QIODevice::ReadOnly))
        throw std::runtime_error("the local note service could not read its state");
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(f.readAll(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        throw std::runtime_error("the local note service's state file is damaged");
    for (const QJsonValue& v : doc.object().value(QStringLiteral("accounts")).toArray()) {
        const QJsonObject o = v.toObject();
        Account acc;
        ServiceAccount& a = acc.account;
        a.Token = o.value(QStringLiteral("token")).toString();
        a.UserID = o.value(QStringLiteral("userId")).toString();
        a.NickName = o.value(QStringLiteral("nickName")).toString();
        a.Activated = o.value(QStringLiteral("activated")).toBool();
        a.IsVip = o.value(QStringLiteral("isVip")).toBool();
        a.TotalQuota = o.value(QStringLiteral("totalQuota")).toInteger();
        a.UsedQuota = o.value(QStringLiteral("usedQuota")).toInteger();
        a.MaxAttachmentSize = o.value(QStringLiteral("maxAttachmentSize")).toInteger();
        a.UserName = o.value(QStringLiteral("userName")).toString();
        acc.passwordSalt = QByteArray::fromBase64(o.value(QStringLiteral("salt")).toString().toLatin1());
        acc.passwordHash = QByteArray::fromBase64(o.value(QStringLiteral("hash")).toString().toLatin1());
        acc.nextId = o.value(QStringLiteral("nextId")).toInteger(1);
        acc.nextVersion = o.value(QStringLiteral("nextVersion")).toInteger(1);
        for (const QJsonValue& id : o.value(QStringLiteral("categoryOrder")).toArray())
            acc.categoryOrder.push_back(id.toString());
        const QJsonObject cats = o.value(QStringLiteral("categories")).toObject();
        for (auto it = cats.begin(); it != cats.end(); ++it)
            acc.categories[it.key()] = it.value().toObject();
        const QJsonObject notes = o.value(QStringLiteral("notes")).toObject();
        for (auto it = notes.begin(); it != notes.end(); ++it)
            acc.notes[it.key()] = it.value().toObject();
        const QJsonObject atts = o.value(QStringLiteral("attachments")).toObject();
        for (auto it = atts.begin(); it != atts.end(); ++it) {
            const QJsonObject e = it.value().toObject();
            Attachment& att = acc.attachments[it.key()];
            att.info = e.value(QStringLiteral("info")).toObject();
            // The address follows the port of this run.
            att.info[QStringLiteral("url")] = baseUrl() + QStringLiteral("/files/") + it.key();
            acc.setAttachmentNote(it.key(), att, e.value(QStringLiteral("noteId")).toString());
            att.digest = e.value(QStringLiteral("blob")).toString();
            static const QRegularExpression digestForm(QStringLiteral("^[0-9a-f]{64}$"));
            if (!digestForm.match(att.digest).hasMatch())
                throw std::runtime_error("the local note service's state file is damaged");
            QFile blob(dataFolder + QStringLiteral("/blobs/") + att.digest);
            if (!blob.open(QIODevice::ReadOnly))
                throw std::runtime_error("the local note service's data folder lacks an attachment");
            att.data = blob.readAll();
        }
        if (a.Token.isEmpty())
            continue;
        accounts[a.Token] = std::move(acc);
    }
}

void LocalNoteService::SetDataFolder(const QString& folder)
{
    std::lock_guard l(d->mutex);
    if (!QDir().mkpath(folder + QStringLiteral("/blobs")))
        throw std::runtime_error("the local note service could not make its data folder");
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    d->dataFolder = QDir(folder).absolutePath();
    d->loadState();
    d->saveState();
}

void LocalNoteService::SaveState()
{
    std::lock_guard l(d->mutex);
    if (!d->dataFolder.isEmpty())
        d->saveState();
}

} // namespace qxtest
