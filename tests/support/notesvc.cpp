/*
 * Stands in for the note service over HTTP on 127.0.0.1. A RequestFront checks each request head
 * in judge, which sets the body limit and whether the body is streamed. GET, DELETE and PUT go
 * straight to dispatch; POST goes to post, which reads the body first, writing an upload's file
 * part to a temporary file, and then calls dispatch. dispatch applies the first scripted FaultRule
 * that matches, or else calls handle under the single mutex, which routes to the sign-in, account,
 * sync and test endpoints of the Account found by its token. Each change marks a (kind, token, id)
 * row in dirty, and flush writes those rows in one SQLite transaction once SetDataFolder has
 * opened a database. Attachment bytes live in blob files named by their SHA-256, with BlobStore
 * counting references. The public LocalNoteService methods take the same mutex to seed state, read
 * it or script answers.
 */
#include "notesvc.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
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

#include "requestfront.h"

#include <QTemporaryDir>
#include <QTemporaryFile>

#include <httplib.h>
#include <sqlite3.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <mutex>
#include <thread>

namespace qxtest {

// Names compare case-insensitively, as HTTP field names do.
bool LoggedRequest::HasHeader(const QByteArray& name) const
{
    for (const auto& h : Headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// Gives the first matching header's value, and an empty array both when the header is absent and
// when its value is empty; HasHeader tells those two cases apart.
QByteArray LoggedRequest::Header(const QByteArray& name) const
{
    for (const auto& h : Headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    }
    return QByteArray();
}

// Names compare exactly, and with several parts of one name the first logged part is returned. The
// pointer points into Parts and is valid only while this entry is unchanged.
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
    // Precise to the second, in UTC, marked by a trailing Z.
    return QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ssZ"));
}

QString qs(const std::string& s)
{
    return QString::fromStdString(s);
}

std::string json(const QJsonObject& o)
{
    // Compact JSON as the std::string that httplib answers take.
    return QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString();
}

std::string json(const QJsonArray& a)
{
    return QJsonDocument(a).toJson(QJsonDocument::Compact).toStdString();
}

// Attachment bytes live in files named by the SHA-256 of their content, in
// the data folder (or a private temporary folder without one); memory holds
// only their names. A file goes when the last attachment naming it does.
struct BlobStore {
    // Folder of the blob files: the private temporary folder at first, then the data folder's
    // blobs folder once SetDataFolder has copied the existing files there.
    QString dir;
    // How many attachments name each digest; a digest missing here has no owner in memory.
    std::map<QString, int> refs;

    QString path(const QString& digest) const { return dir + QLatin1Char('/') + digest; }
    void ref(const QString& digest) { ++refs[digest]; }
    // An unknown digest is ignored, so an extra release cannot drive a count below zero. When the
    // count reaches zero, the entry and the file both go; a failed removal is not reported.
    void unref(const QString& digest)
    {
        auto it = refs.find(digest);
        if (it == refs.end())
            return;
        if (--it->second <= 0) {
            refs.erase(it);
            QFile::remove(path(digest));
        }
    }
};

struct Attachment {
    QJsonObject info; // id, version, filename, type, url, filesize, checksum, uploadTime
    QString noteId;
    // SHA-256 of the bytes, the name of their file; empty before the first file.
    QString digest;
    // Bytes of the blob as counted against the quota; 0 while the attachment has no file.
    qint64 size = 0;
};

bool writeAtomically(const QString& fileName, const QByteArray& data)
{
    // QSaveFile writes to a temporary file and commit moves it into place, so the blob never
    // exists half written. Without a commit the temporary file is discarded, so a short write
    // returns false and leaves nothing behind.
    QSaveFile f(fileName);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return f.write(data) == data.size() && f.commit();
}

qint64 contentBytes(const QJsonObject& note)
{
    // The UTF-8 byte length of the content, which is the measure the quota uses; a note without
    // content counts 0.
    return note.value(QStringLiteral("content")).toString().toUtf8().size();
}

// Everything the service keeps for one account. Impl::mutex guards it.
struct Account {
    ServiceAccount account;
    // Points at Impl's shared store; whoever builds an Account must set it, because setBlob,
    // eraseAttachment and eraseAttachmentsOf dereference it.
    BlobStore* blobs = nullptr;
    // The sign-in password, kept only as a salted PBKDF2 digest.
    QByteArray passwordSalt;
    QByteArray passwordHash;
    std::map<QString, QJsonObject> categories; // id -> category object
    // The map sorts IDs as text (so "c10" comes before "c2"); this vector keeps the order in which
    // categories were made, and listings use it.
    std::vector<QString> categoryOrder;
    std::map<QString, QJsonObject> notes; // id -> note object without attachments
    std::map<QString, Attachment> attachments;
    // Attachment IDs by note, in the order of `attachments`: a listing of
    // notes must not walk every attachment of the account for each note.
    std::map<QString, std::set<QString>> attachmentsOfNote;
    // One counter serves categories, notes and attachments alike: a new account's two default
    // categories are c1 and c2, so its first note is n3. IDs are never reused, even for an item
    // refused after it got one.
    qint64 nextId = 1;

    // The ID leaves the old note's set before joining the new one, so an attachment is listed
    // under one note only. For a new attachment the old note ID is empty, and dropFromIndex finds
    // no set for it.
    void setAttachmentNote(const QString& id, Attachment& a, const QString& noteId)
    {
        dropFromIndex(id, a.noteId);
        a.noteId = noteId;
        attachmentsOfNote[noteId].insert(id);
    }
    // The new digest is counted before the old one is released, so setting the same digest again
    // (count 1, then 2, then 1) never deletes its file in between. The quota is not touched here;
    // callers call addUsed themselves.
    void setBlob(Attachment& a, const QString& digest, qint64 size)
    {
        blobs->ref(digest);
        if (!a.digest.isEmpty())
            blobs->unref(a.digest);
        a.digest = digest;
        a.size = size;
    }
    // Order matters: index, quota and blob are released while the entry still exists, and the
    // erase comes last. The iterator is invalid afterwards.
    void eraseAttachment(std::map<QString, Attachment>::iterator it)
    {
        dropFromIndex(it->first, it->second.noteId);
        addUsed(-it->second.size);
        if (!it->second.digest.isEmpty())
            blobs->unref(it->second.digest);
        attachments.erase(it);
    }
    // Walks the note's set and erases the attachments directly instead of calling eraseAttachment,
    // which would change the very set being walked; the whole set goes at the end.
    void eraseAttachmentsOf(const QString& noteId)
    {
        auto listed = attachmentsOfNote.find(noteId);
        if (listed == attachmentsOfNote.end())
            return;
        for (const QString& id : listed->second) {
            auto it = attachments.find(id);
            if (it != attachments.end()) {
                addUsed(-it->second.size);
                if (!it->second.digest.isEmpty())
                    blobs->unref(it->second.digest);
                attachments.erase(it);
            }
        }
        attachmentsOfNote.erase(listed);
    }
    // Stored note contents and files count against the quota the account
    // service reports.
    void addUsed(qint64 bytes) { account.UsedQuota = std::max<qint64>(0, account.UsedQuota + bytes); }
    // Shrinking never fails, even for an account already over its quota. With 90 of 100 bytes
    // used, a growth of 10 fits and a growth of 11 does not.
    bool fitsQuota(qint64 growth) const { return growth <= 0 || account.UsedQuota + growth <= account.TotalQuota; }
    void dropFromIndex(const QString& id, const QString& noteId)
    {
        // Empty sets are removed, so attachmentsOfNote only holds notes that have attachments.
        auto listed = attachmentsOfNote.find(noteId);
        if (listed == attachmentsOfNote.end())
            return;
        listed->second.erase(id);
        if (listed->second.empty())
            attachmentsOfNote.erase(listed);
    }

    // Counted per account and kept in the account row, so versions go on rising after a restart.
    qint64 nextVersion = 1;

    QString newId(const char* prefix) { return QLatin1String(prefix) + QString::number(nextId++); }
    // Opaque to the client; Base64 of a little-endian counter so that newer
    // versions compare larger.
    QString newVersion()
    {
        // Byte i holds bits 8i to 8i+7 of the counter. For example, 1 gives the bytes 01 00 00 00
        // 00 00 00 00, which Base64 turns into "AQAAAAAAAAA=". versionConflict only checks a
        // version for equality.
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
// The largest body a request may carry where it stores no file or note
// (sign-in, reports, feedback, categories), and what a file's or note's
// request may carry beyond the account's largest file.
constexpr qint64 kAnonymousBodyLimit = 1024 * 1024;
// Room in a request for what surrounds the file: with a largest file of 5 MiB, judge lets an
// upload or a note carry 6 MiB.
constexpr qint64 kRequestOverhead = 1024 * 1024;

// The longest texts the service keeps, in UTF-16 units: what its clients
// send with room to spare (the client's title box takes 100 characters, a
// tag 20, a category name 20; addresses are URLs). Longer ones are refused.
constexpr qsizetype kMaxTitle = 1024;
constexpr qsizetype kMaxSourceUrl = 8192;
constexpr qsizetype kMaxPasswordHint = 1024;
constexpr qsizetype kMaxPassword = 1024;
constexpr qsizetype kMaxTag = 256;
// Also bounds a tags member that is not an array: noteFits allows it 256 * 257 = 65792 UTF-16
// units.
constexpr qsizetype kMaxTags = 256;
constexpr qsizetype kMaxCategoryName = 256;
constexpr qsizetype kMaxShortText = 256; // times, types, levels, IDs, nick names, user names
constexpr qsizetype kMaxFileName = 1024;

namespace {
// A member that is absent, null, a number, a truth value or a text of at most
// `max` UTF-16 units.
bool fits(const QJsonObject& o, const char* key, qsizetype max)
{
    // An absent key reads as an undefined value and passes. The value need not be text; only
    // arrays and objects are refused.
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isArray() || v.isObject())
        return false;
    return !v.isString() || v.toString().size() <= max;
}

// Refuses what no client of the service sends: texts longer than the
// client's own fields allow by far. The content counts against the quota.
bool noteFits(const QJsonObject& body)
{
    // A tags array is checked item by item, and any non-text item fails. A tags member of any
    // other form gets room for every tag plus one separator each.
    const QJsonValue tags = body.value(QStringLiteral("tags"));
    if (tags.isArray()) {
        const QJsonArray list = tags.toArray();
        if (list.size() > kMaxTags)
            return false;
        for (const QJsonValue& t : list) {
            if (!t.isString() || t.toString().size() > kMaxTag)
                return false;
        }
    } else if (!fits(body, "tags", kMaxTags * (kMaxTag + 1))) {
        return false;
    }
    return fits(body, "title", kMaxTitle) && fits(body, "sourceUrl", kMaxSourceUrl)
           && fits(body, "passwordHint", kMaxPasswordHint) && fits(body, "password", kMaxPassword)
           && fits(body, "categoryId", kMaxShortText) && fits(body, "createTime", kMaxShortText)
           && fits(body, "updateTime", kMaxShortText) && fits(body, "importance", kMaxShortText)
           && fits(body, "encrypted", kMaxShortText) && fits(body, "deleted", kMaxShortText);
}
} // namespace

bool isCredentialHeader(const std::string& name)
{
    // Lower-cased first, so "AUTH" and "Cookie" count as well. Without ForTests the log drops
    // these four headers entirely and keeps only the names of all the others.
    const QByteArray n = QByteArray::fromStdString(name).toLower();
    return n == "authorization" || n == "auth" || n == "cookie" || n == "proxy-authorization";
}

// What an upload's file part became: a temporary file in the blob folder,
// hashed on the way in.
struct Upload {
    // A QTemporaryFile removes itself by default, so an upload that storeAttachment does not
    // rename into place leaves no file behind.
    std::unique_ptr<QTemporaryFile> file;
    qint64 size = 0;
    // Hex digests over every byte of the file part. They are computed even after a failed write,
    // so the logged size and the digests agree.
    QString sha256, md5;
    // Set by a second file part in one upload, a temporary file that could not open, a short write
    // or a failed flush; storeAttachment answers 500 when it is set.
    bool failed = false;
};

// The state kept on disk: one row per account, category, note and
// attachment, so that a change writes only the rows it touched.
class StateDb {
public:
    ~StateDb() { close(); }
    // FULLMUTEX lets the worker threads share one connection. A single table keyed by (kind,
    // owner, id) holds every row: owner is the account token, and id is empty for the account row
    // itself. A failed open leaves db_ null and throws, so isOpen stays false and flush keeps
    // nothing on disk.
    void open(const QString& fileName)
    {
        close();
        if (sqlite3_open_v2(QFile::encodeName(fileName).constData(), &db_,
                            SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr)
            != SQLITE_OK) {
            close();
            throw std::runtime_error("the local note service could not open its state");
        }
        QFile::setPermissions(fileName, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        // WAL with synchronous=NORMAL gives each flush's transaction a single commit.
        exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
             "CREATE TABLE IF NOT EXISTS items(kind TEXT NOT NULL, owner TEXT NOT NULL, id TEXT NOT NULL,"
             " data BLOB NOT NULL, PRIMARY KEY(kind, owner, id)) WITHOUT ROWID;");
    }
    bool isOpen() const { return db_ != nullptr; }
    void close()
    {
        if (db_)
            sqlite3_close(db_);
        db_ = nullptr;
    }
    void exec(const char* sql)
    {
        // Any error throws. flush relies on this to roll back when BEGIN, a put or COMMIT fails.
        if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
            throw std::runtime_error("the local note service could not write its state");
    }
    // A null data deletes the row, and anything else inserts or replaces it. SQLITE_STATIC means
    // SQLite does not copy the values, which is why kind, o, i and data must stay alive until the
    // statement is finalized below.
    void put(const char* kind, const QString& owner, const QString& id, const QByteArray* data)
    {
        sqlite3_stmt* st = nullptr;
        const char* sql = data ? "INSERT OR REPLACE INTO items(kind, owner, id, data) VALUES(?1, ?2, ?3, ?4)"
                               : "DELETE FROM items WHERE kind = ?1 AND owner = ?2 AND id = ?3";
        if (sqlite3_prepare_v2(db_, sql, -1, &st, nullptr) != SQLITE_OK)
            throw std::runtime_error("the local note service could not write its state");
        const QByteArray o = owner.toUtf8();
        const QByteArray i = id.toUtf8();
        sqlite3_bind_text(st, 1, kind, -1, SQLITE_STATIC);
        sqlite3_bind_text(st, 2, o.constData(), static_cast<int>(o.size()), SQLITE_STATIC);
        sqlite3_bind_text(st, 3, i.constData(), static_cast<int>(i.size()), SQLITE_STATIC);
        if (data)
            sqlite3_bind_blob64(st, 4, data->constData(), static_cast<sqlite3_uint64>(data->size()), SQLITE_STATIC);
        const int rc = sqlite3_step(st);
        // The statement is finalized before the step's result is checked, so a failed step throws
        // without leaving a statement behind.
        sqlite3_finalize(st);
        if (rc != SQLITE_DONE)
            throw std::runtime_error("the local note service could not write its state");
    }
    // Calls f(kind, owner, id, data) for every row, accounts first.
    template <class F>
    void forEach(F f)
    {
        sqlite3_stmt* st = nullptr;
        // For account rows the comparison is 1, and DESC puts it first, so loadRows meets an
        // account before any of its items. Other rows come in no set order.
        if (sqlite3_prepare_v2(db_, "SELECT kind, owner, id, data FROM items ORDER BY kind = 'account' DESC", -1, &st,
                               nullptr)
            != SQLITE_OK)
            throw std::runtime_error("the local note service could not read its state");
        while (sqlite3_step(st) == SQLITE_ROW) {
            const auto text = [st](int col) {
                return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, col)),
                                         sqlite3_column_bytes(st, col));
            };
            // An empty blob column gives a null pointer and length 0, which makes an empty
            // QByteArray.
            const QByteArray data(static_cast<const char*>(sqlite3_column_blob(st, 3)), sqlite3_column_bytes(st, 3));
            f(text(0), text(1), text(2), data);
        }
        sqlite3_finalize(st);
    }
    // Reads one row at most, because forEachKey's query stops at the first.
    bool empty()
    {
        bool any = false;
        forEachKey([&] { any = true; });
        return !any;
    }

private:
    template <class F>
    void forEachKey(F f)
    {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db_, "SELECT 1 FROM items LIMIT 1", -1, &st, nullptr) != SQLITE_OK)
            throw std::runtime_error("the local note service could not read its state");
        while (sqlite3_step(st) == SQLITE_ROW)
            f();
        sqlite3_finalize(st);
    }
    sqlite3* db_ = nullptr;
};

// A sliding window of events, for rate limits.
struct EventWindow {
    // Times are pushed in steady-clock order, so the old ones are all at the front.
    std::deque<std::chrono::steady_clock::time_point> times;
    // Drops events that are a full span old or older, then counts the rest. For example, with a
    // one-minute span and events at 0 s, 30 s and 61 s, a count at 70 s drops the 0 s event and
    // gives 2. Callers count first and push the new event afterwards.
    int count(std::chrono::steady_clock::time_point now, std::chrono::milliseconds span)
    {
        while (!times.empty() && now - times.front() >= span)
            times.pop_front();
        return static_cast<int>(times.size());
    }
};

// Failed sign-ins of one user name or client address.
struct Failures {
    // Failures since the last reset; the waitFor lambda in handleSignIn starts counting again
    // after 15 idle minutes.
    int count = 0;
    std::chrono::steady_clock::time_point last;
};

// The service's whole state. Every member is guarded by mutex except maxFileByToken, which
// limitsMutex guards so that judge can read it while a request holds mutex. A thread that holds
// mutex may take limitsMutex, and judge takes limitsMutex alone, so the two locks never wait on
// each other in a cycle.
struct LocalNoteService::Impl {
    std::unique_ptr<RequestFront> server;
    // The port Listen returned, used by baseUrl, closeSocket and every attachment URL.
    int port = 0;
    // Turns on the /test/ endpoints, full request logs, and large bodies for a known account on
    // any route.
    bool forTests = false;
    ServiceLimits limits;
    mutable std::mutex mutex;
    // Wait sleeps on it until Stop clears running.
    std::condition_variable stopped;
    bool running = false;
    std::map<QString, Account> accounts; // by token
    // Scanned in order by dispatch; the first matching rule with Times left applies, and spent
    // rules stay in the list.
    std::vector<FaultRule> faults;
    QList<LoggedRequest> log;
    QByteArray reportAnswer = "\"ok\"";
    // Wakes stalled answers when the service stops.
    std::condition_variable stallWake;
    bool stopping = false;
    // Raised by each stalled answer when its content provider first runs; WaitForStalledAnswers
    // waits on it through stallWake.
    int stalledSoFar = 0;
    // Requests held so far, and how often the held ones were let go.
    int heldSoFar = 0;
    // A held request waits for this counter to change from the value it saw on arrival, so one
    // ReleaseHeld frees every request held at that moment, and later ones wait for the next
    // release.
    int holdReleases = 0;
    int reportStatus = 200;
    QByteArray updateAnswer = "<?xml version=\"1.0\" encoding=\"utf-8\"?><Update NeedUpdate=\"false\"/>";
    int updateStatus = 200;
    QByteArray feedbackAnswer = "1";
    int feedbackStatus = 200;
    // The download server's resource files, by path ("/res/<id>").
    std::map<QString, QByteArray> resourceFiles;
    // When true, signing in with an unknown user name creates a new account that is not yet
    // activated.
    bool openRegistration = false;
    // Empty: a correct password gives the token at once. Otherwise sign-in needs a second step
    // with this code.
    QString checkCode;
    // Each attempt serves once: a right or a wrong code removes it.
    std::map<QString, QString> pendingSignIns; // attempt -> token of the account
    // The absolute data folder, empty until SetDataFolder; storeForFault flushes only when it is
    // set.
    QString dataFolder;
    BlobStore blobs;
    // Removed with its contents when the service is destroyed; until SetDataFolder it holds the
    // blob files.
    QTemporaryDir scratch; // the blob folder without a data folder
    StateDb db;
    // Rows changed since they were last written: (kind, token, id).
    std::set<std::tuple<QString, QString, QString>> dirty;
    // Sign-in and registration limits.
    std::map<std::string, EventWindow> registrationsByAddress, signInsByAddress;
    EventWindow registrations, signIns;
    std::map<QString, Failures> failuresByName;
    std::map<std::string, Failures> failuresByAddress;
    // The largest file of each account, by token: what the request front
    // needs without waiting for the state's lock.
    std::mutex limitsMutex;
    std::map<QString, qint64> maxFileByToken;

    // Always the IPv4 loopback address with the bound port. Attachment URLs are made from it, and
    // addLoadedAttachment makes them again after a restart.
    QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(port); }

    // Only marks the row; nothing reaches the disk until flush.
    void touch(const char* kind, const Account& acc, const QString& id = QString())
    {
        dirty.emplace(QLatin1String(kind), acc.account.Token, id);
    }
    // Marks every row of the account, for writing it whole: after a legacy import, or for an
    // account that existed before SetDataFolder and is not in the database.
    void touchAll(const Account& acc)
    {
        touch("account", acc);
        for (const auto& [id, c] : acc.categories)
            touch("category", acc, id);
        for (const auto& [id, n] : acc.notes)
            touch("note", acc, id);
        for (const auto& [id, a] : acc.attachments)
            touch("attachment", acc, id);
    }
    void flush();
    QJsonObject accountRow(const Account& acc) const;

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

    // Runs on a request's head alone, before any of its body is read: only a
    // note or file of a known account may be large, and only a file's body
    // goes past memory (to disk).
    HeadVerdict judge(const RequestHead& head)
    {
        HeadVerdict v;
        v.MaxBody = kAnonymousBodyLimit;
        const QString token = qs(head.Header("Authorization")).trimmed();
        qint64 maxFile = -1;
        if (!token.isEmpty()) {
            std::lock_guard l(limitsMutex);
            auto it = maxFileByToken.find(token);
            if (it != maxFileByToken.end())
                maxFile = std::max<qint64>(0, it->second);
        }
        if (maxFile < 0)
            return v;
        const QString path = qs(head.Path());
        const bool post = head.Method == "POST";
        if (post && (path == QLatin1String("/v1.2/note-attachment") || path.startsWith(QLatin1String("/v1.2/note-attachment/")))) {
            v.MaxBody = maxFile + kRequestOverhead;
            v.Streamed = true;
        } else if (forTests || (post && (path == QLatin1String("/v1.2/note") || path.startsWith(QLatin1String("/v1.2/note/"))))) {
            v.MaxBody = maxFile + kRequestOverhead;
        }
        return v;
    }

    // Keeps a bounded record of the request; without ForTests no body, query,
    // header value or credential goes into it.
    void record(const httplib::Request& req, int status)
    {
        // A negative status means none was set and is logged as 200. Without ForTests, Target is
        // just the path, so query strings never reach the log.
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
                    entry.Headers.append({QByteArray::fromStdString(k), QByteArray()});
            }
        }
        append(std::move(entry));
    }

    // A request the front refused on its head.
    void recordRefused(const RequestHead& head, int status)
    {
        // The path is percent-decoded so refused entries read like the paths of handled requests.
        // Credential headers follow the same rule as in record.
        LoggedRequest entry;
        entry.Method = qs(head.Method);
        entry.Path = QUrl::fromPercentEncoding(QByteArray::fromStdString(head.Path()));
        entry.Target = forTests ? qs(head.Target) : entry.Path;
        entry.RemotePort = head.RemotePort;
        entry.Status = status;
        for (const auto& [k, v] : head.Headers) {
            if (forTests)
                entry.Headers.append({QByteArray::fromStdString(k), QByteArray::fromStdString(v)});
            else if (!isCredentialHeader(k))
                entry.Headers.append({QByteArray::fromStdString(k), QByteArray()});
        }
        append(std::move(entry));
    }

    // Takes mutex itself, so callers must not hold it. dispatch calls record only after its own
    // locks are released. The oldest entries go first: at a bound of 200 with 200 entries, one is
    // removed before the append.
    void append(LoggedRequest entry)
    {
        std::lock_guard l(mutex);
        const qsizetype bound = forTests ? kTestLogEntries : kPlainLogEntries;
        if (log.size() >= bound)
            log.remove(0, log.size() - bound + 1);
        log.append(std::move(entry));
    }

    // Caller holds mutex. Only a salted hash of the password is kept, and the plain text is
    // cleared from the stored copy. The two default categories get fresh IDs (c1 and c2 for a new
    // account), and the largest file goes into maxFileByToken for judge.
    void addAccount(const ServiceAccount& a)
    {
        Account acc;
        acc.account = a;
        acc.blobs = &blobs;
        setPassword(acc, a.Password);
        acc.account.Password.clear();
        accounts[a.Token] = std::move(acc);
        // Looked up again because acc was moved into the map.
        Account& stored = accounts[a.Token];
        addCategory(stored, QStringLiteral("默认分类"), QString(), QStringLiteral("private"), QStringLiteral("default"));
        addCategory(stored, QStringLiteral("默认公开分类"), QString(), QStringLiteral("public"), QStringLiteral("default"));
        touch("account", stored);
        std::lock_guard l(limitsMutex);
        maxFileByToken[a.Token] = a.MaxAttachmentSize;
    }

    // The parent is not checked here. The category gets a new ID and version, joins the end of
    // categoryOrder and is marked for the next flush.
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
        touch("category", acc, id);
        return id;
    }

    // Removes the note's password from the answer, and puts the note's attachment infos in the
    // set's ID order. at() relies on the index and the attachments map agreeing.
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

    // Accepts v, "v", version:v and "version:v", and gives v in each case; for example,
    // "version:AQAAAAAAAAA=" gives AQAAAAAAAAA=. The size check keeps a lone quote character as it
    // is. present says whether the header was sent at all, since an empty value is a real value.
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

    // what goes into the JSON without escaping, so callers pass only literals without quotes or
    // backslashes.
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
        // The fallback is the last default category of the same access level, in ID order, that is
        // not being deleted. When none remains it is empty, and the notes are left without a
        // category.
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
            touch("note", acc, nid);
        }
        // The rows are touched before the erase, so flush no longer finds these categories and
        // deletes their rows.
        for (const QString& cid : gone) {
            touch("category", acc, cid);
            acc.categories.erase(cid);
            std::erase(acc.categoryOrder, cid);
        }
    }

    void handle(const httplib::Request& req, httplib::Response& res);
    void handleSignIn(const QString& rest, const httplib::Request& req, httplib::Response& res);
    static void setPassword(Account& acc, const QString& password);
    static bool passwordMatches(const Account& acc, const QString& password);
    void loadState();
    void loadRows(std::set<QString>& loaded);
    void addLoadedAttachment(Account& acc, const QString& id, const QJsonObject& row);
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
            flush();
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

    // The order is fixed: pick a fault under the lock, then hold, then delay, then exactly one of
    // stall, hang-up, drop, scripted status or normal handling. Hold and delay can combine with
    // any of the others.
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
                // Each use spends one of Times: a rule with Times 2 takes the next two matching
                // requests and is passed over after that.
                if (r.Times <= 0)
                    continue;
                if (!r.Method.isEmpty() && r.Method.compare(method, Qt::CaseInsensitive) != 0)
                    continue;
                // An empty prefix matches every path; WholePath asks for exact equality.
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
            // The release count is read before this request counts itself as held, so a
            // ReleaseHeld that follows WaitForHeldRequests always frees it. Stop also frees it
            // through stopping.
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
            // The provider runs once the answer is being written. It waits for StallMs or until
            // Stop, then returns false, so the 64 bytes it announced never come. It captures this,
            // so Stop must wake it before Impl is destroyed.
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
            // The connection is shut down here, before httplib writes, so the status set below
            // never reaches the client.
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
            if (!fault.RetryAfter.isEmpty())
                res.set_header("Retry-After", fault.RetryAfter.toStdString());
            res.set_content(fault.Body.toStdString(), fault.ContentType.toStdString());
        } else {
            std::lock_guard l(mutex);
            handle(req, res);
            // GET never flushes. Any other method flushes even when nothing changed, because flush
            // returns at once when dirty is empty.
            if (method != QLatin1String("GET")) {
                try {
                    flush();
                } catch (const std::exception& e) {
                    // The change stays in memory; the caller must learn that it is not kept.
                    res.status = 500;
                    res.set_content(std::string(R"({"error":")") + e.what() + "\"}", "application/json");
                }
            }
        }
        // Every dispatched request is logged with its final status, faulted ones included; a
        // hang-up is logged as 200.
        record(req, res.status);
    }

    // Every POST: its body is read here, outside the state's lock; a file
    // part of an upload goes straight to a temporary file beside the blobs.
    void post(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader)
    {
        httplib::Request r = req;
        Upload upload;
        const QString path = qs(req.path);
        const bool fileRoute =
            path == QLatin1String("/v1.2/note-attachment") || path.startsWith(QLatin1String("/v1.2/note-attachment/"));
        QString blobDir;
        {
            std::lock_guard l(mutex);
            // Read under the lock because SetDataFolder can move the blob folder while a body is
            // arriving.
            blobDir = blobs.dir;
        }
        bool ok = true;
        if (req.is_multipart_form_data()) {
            QCryptographicHash sha(QCryptographicHash::Sha256);
            QCryptographicHash md5(QCryptographicHash::Md5);
            httplib::MultipartFormData* part = nullptr;
            bool toFile = false;
            ok = reader(
                [&](const httplib::MultipartFormData& f) {
                    // Decided anew for each part, so only a part named "file" on an attachment
                    // route is written to disk.
                    toFile = fileRoute && f.name == "file";
                    if (toFile) {
                        if (upload.file) {
                            upload.failed = true; // one file per upload
                        } else {
                            upload.file = std::make_unique<QTemporaryFile>(blobDir + QStringLiteral("/upload-XXXXXX"));
                            if (!upload.file->open())
                                upload.failed = true;
                        }
                    }
                    // r.files is a multimap, so the pointer stays valid as later parts are added.
                    // The part's content starts empty and collects its chunks.
                    part = &r.files.emplace(f.name, f)->second;
                    part->content.clear();
                    return true;
                },
                [&](const char* data, size_t n) {
                    if (!toFile) {
                        part->content.append(data, n);
                        return true;
                    }
                    // After a failure nothing more is written, but hashing and counting go on, so
                    // size and digests still cover the whole part.
                    if (!upload.failed && upload.file->write(data, static_cast<qint64>(n)) != static_cast<qint64>(n))
                        upload.failed = true;
                    sha.addData(QByteArrayView(data, static_cast<qsizetype>(n)));
                    md5.addData(QByteArrayView(data, static_cast<qsizetype>(n)));
                    upload.size += static_cast<qint64>(n);
                    // Without ForTests the file part in r.files stays empty, and storeAttachment
                    // takes the bytes from the Upload instead.
                    if (forTests)
                        part->content.append(data, n); // for the full request log only
                    return true;
                });
            // Computed even when there was no file part; those digests go unused, because
            // upload.file is null.
            upload.sha256 = QString::fromLatin1(sha.result().toHex());
            upload.md5 = QString::fromLatin1(md5.result().toHex());
            if (upload.file && !upload.file->flush())
                upload.failed = true;
        } else {
            ok = reader([&](const char* data, size_t n) {
                r.body.append(data, n);
                return true;
            });
        }
        if (!ok) {
            // The body never came whole (the sender gave up on it): no
            // request to handle or log.
            badRequest(res, "unreadable body");
            // The connection closes after this answer, since the rest of the body may never come.
            RequestFront::CloseAfterAnswer();
            return;
        }
        // storeAttachment runs on this same thread inside dispatch and reads the upload from here.
        // It is cleared afterwards so a later request on this worker cannot reach an Upload that
        // no longer exists. When post returns, the Upload is destroyed, which removes its
        // temporary file unless the file was renamed into the blob folder.
        currentUpload = &upload;
        dispatch(r, res);
        currentUpload = nullptr;
    }

    static thread_local Upload* currentUpload;
};

thread_local Upload* LocalNoteService::Impl::currentUpload = nullptr;

// Caller holds mutex. Routes are tried in order: the test endpoints, report, update check,
// feedback, resource files and attachment files, none of which needs a sign-in, then the /v1.2/
// API. The status starts at 200 so handlers only set it on errors.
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
    // Also accepts the token in an auth header, and looks the ID after "/files/" up in that
    // account only.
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
        // Read from its file as the answer goes out: an open file stays
        // readable even when the attachment is replaced meanwhile.
        auto file = std::make_shared<QFile>(blobs.path(it->second.digest));
        if (it->second.digest.isEmpty() || !file->open(QIODevice::ReadOnly)) {
            res.status = 500;
            res.set_content(R"({"error":"file missing"})", "application/json");
            return;
        }
        const qint64 size = file->size();
        // An empty file is answered as empty content instead of through the provider.
        if (size == 0) {
            res.set_content(std::string(), "application/octet-stream");
            return;
        }
        res.set_content_provider(static_cast<size_t>(size), "application/octet-stream",
                                 [file](size_t offset, size_t length, httplib::DataSink& sink) {
                                     char chunk[65536];
                                     if (!file->seek(static_cast<qint64>(offset)))
                                         return false;
                                     const qint64 n = file->read(chunk, static_cast<qint64>(std::min(length, sizeof chunk)));
                                     return n > 0 && sink.write(chunk, static_cast<size_t>(n));
                                 });
        return;
    }
    if (!path.startsWith(QLatin1String("/v1.2/"))) {
        notFound(res);
        return;
    }
    const QString rest = path.mid(6);
    // The same fixed PNG is given whatever the code is.
    if (rest == QLatin1String("account/signin/checkcode.png") && method == QLatin1String("GET")) {
        // A small picture that stands for the check code.
        static const QByteArray png = QByteArray::fromBase64(
            "iVBORw0KGgoAAAANSUhEUgAAAEAAAAAUCAIAAACyFKxoAAAAP0lEQVR42mMIqFiPFf2vYMCKBpt6hlEPjHpgpHtgqDgUl/pRD4x6YMR7YLQYHfXAqA"
            "dGa+LRYnTUA6MeGED1AJmYU2rHErfHAAAAAElFTkSuQmCC");
        res.set_content(png.toStdString(), "image/png");
        return;
    }
    // Both sign-in steps go to handleSignIn, and so does any other path under account/signin,
    // which handleSignIn answers with 404.
    if (rest.startsWith(QLatin1String("account/signin")) && method == QLatin1String("POST")) {
        handleSignIn(rest, req, res);
        return;
    }
    // The token comes in the JSON body, not in a header. The status stays "pending" until the
    // account is activated.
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
    // Every route below needs the Authorization token of a known account.
    Account* acc = accountOf(req);
    if (!acc) {
        res.status = 401;
        res.set_content(R"({"error":"unauthorized"})", "application/json");
        return;
    }
    // An empty or absent nickname keeps the one already set.
    if (rest == QLatin1String("account/activate") && method == QLatin1String("POST")) {
        const QJsonObject body = QJsonDocument::fromJson(QByteArray::fromStdString(req.body)).object();
        if (!fits(body, "nickname", kMaxShortText))
            return badRequest(res, "field too long");
        acc->account.Activated = true;
        if (!body.value(QStringLiteral("nickname")).toString().isEmpty())
            acc->account.NickName = body.value(QStringLiteral("nickname")).toString();
        touch("account", *acc);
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
    // Only activate and metadata work before activation; every sync route answers 403 until then.
    if (!acc->account.Activated) {
        res.status = 403;
        res.set_content(R"({"error":"not activated"})", "application/json");
        return;
    }
    handleSync(*acc, method, rest, req, res);
}


// Copies only the listed keys the body has, so a missing key keeps its stored value. keepContent
// leaves the content and the quota alone. Otherwise the quota moves by the difference: 10 stored
// bytes replaced by "你好" (6 UTF-8 bytes) gives addUsed(-4). The caller has already checked
// fitsQuota. Every call gives a new version and marks the row.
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
        // Takes the last default private category in ID order.
        for (const auto& [cid, c] : acc.categories) {
            if (c.value(QStringLiteral("type")).toString() == QLatin1String("default")
                && c.value(QStringLiteral("accessLevel")).toString() == QLatin1String("private"))
                note[QStringLiteral("categoryId")] = cid;
        }
    }
    note[QStringLiteral("version")] = acc.newVersion();
    touch("note", acc, note.value(QStringLiteral("id")).toString());
}

// Checks come in this order: metadata part, field lengths, note, stored upload, size limit, then
// new versus existing. On any refusal it returns false with the response filled in and changes
// nothing. existingId is empty for a new attachment.
bool LocalNoteService::Impl::storeAttachment(Account& acc, const QString& existingId, const httplib::Request& req,
                                             httplib::Response& res)
{
    if (!req.has_file("attachment")) {
        badRequest(res, "missing attachment part");
        return false;
    }
    const QJsonObject meta =
        QJsonDocument::fromJson(QByteArray::fromStdString(req.get_file_value("attachment").content)).object();
    if (!fits(meta, "filename", kMaxFileName) || !fits(meta, "type", kMaxShortText) || !fits(meta, "uploadTime", kMaxShortText)
        || !fits(meta, "noteId", kMaxShortText)) {
        badRequest(res, "field too long");
        return false;
    }
    const QString noteId = meta.value(QStringLiteral("noteId")).toString();
    auto note = acc.notes.find(noteId);
    if (note == acc.notes.end()) {
        badRequest(res, "unknown note");
        return false;
    }
    // skip-file changes only metadata (note, filename, type, uploadTime, version) and keeps the
    // blob, size and checksum.
    const bool skipFile = qs(req.get_header_value("X-Update-Control")).trimmed() == QLatin1String("skip-file");
    // The file part came in through the upload's temporary file; one that
    // came in any other way is put there first.
    Upload fallback;
    Upload* upload = currentUpload;
    // Applies when the file part arrived in memory rather than through post's stream; it is
    // written to a temporary file and hashed here, so both ways end the same.
    if (!skipFile && req.has_file("file") && (!upload || !upload->file)) {
        fallback.file = std::make_unique<QTemporaryFile>(blobs.dir + QStringLiteral("/upload-XXXXXX"));
        const QByteArray bytes = QByteArray::fromStdString(req.get_file_value("file").content);
        fallback.failed = !fallback.file->open() || fallback.file->write(bytes) != bytes.size() || !fallback.file->flush();
        fallback.size = bytes.size();
        fallback.sha256 = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
        fallback.md5 = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
        upload = &fallback;
    }
    const bool hasFile = req.has_file("file") && upload && upload->file;
    if (hasFile && upload->failed) {
        res.status = 500;
        res.set_content(R"({"error":"the file could not be stored"})", "application/json");
        return false;
    }
    const qint64 fileSize = hasFile ? upload->size : 0;
    // MaxAttachmentSize 0 refuses any non-empty file with 413, while an empty file passes.
    if (!skipFile && fileSize > acc.account.MaxAttachmentSize) {
        res.status = 413;
        res.set_content(R"({"error":"file too large"})", "application/json");
        return false;
    }
    Attachment* att = nullptr;
    QString id = existingId;
    if (id.isEmpty()) {
        if (!hasFile) {
            badRequest(res, "missing file part");
            return false;
        }
        if (!acc.fitsQuota(fileSize)) {
            quotaExceeded(res);
            return false;
        }
    } else {
        auto it = acc.attachments.find(id);
        if (it == acc.attachments.end()) {
            notFound(res);
            return false;
        }
        if (versionConflict(req, it->second.info, res))
            return false;
        if (!skipFile && !hasFile) {
            badRequest(res, "missing file part");
            return false;
        }
        // A replacement needs only its growth: replacing 300 bytes with 500 needs 200 free, and a
        // smaller file always fits.
        if (!skipFile && !acc.fitsQuota(fileSize - it->second.size)) {
            quotaExceeded(res);
            return false;
        }
        att = &it->second;
    }
    if (!skipFile) {
        // The file takes its place among the blobs before anything refers to it.
        const QString target = blobs.path(upload->sha256);
        // When a blob with that digest already exists, the identical file is used, and the
        // temporary one is left to remove itself.
        if (!QFile::exists(target)) {
            upload->file->setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
            if (!upload->file->rename(target)) {
                res.status = 500;
                res.set_content(R"({"error":"the file could not be stored"})", "application/json");
                return false;
            }
            // Needed because a QTemporaryFile that removes itself would otherwise delete the
            // renamed blob when the Upload is destroyed.
            upload->file->setAutoRemove(false);
        }
    }
    if (!att) {
        // The entry is only made after every check has passed, so a refused upload leaves no
        // attachment.
        id = acc.newId("a");
        att = &acc.attachments[id];
        att->info[QStringLiteral("id")] = id;
        att->info[QStringLiteral("url")] = baseUrl() + QStringLiteral("/files/") + id;
    }
    acc.setAttachmentNote(id, *att, noteId);
    if (!skipFile) {
        // Must come before setBlob, which overwrites att->size; for a new attachment the old size
        // is 0.
        acc.addUsed(fileSize - att->size);
        acc.setBlob(*att, upload->sha256, fileSize);
        att->info[QStringLiteral("filesize")] = fileSize;
        att->info[QStringLiteral("checksum")] = upload->md5;
    }
    att->info[QStringLiteral("filename")] = meta.value(QStringLiteral("filename")).toString();
    att->info[QStringLiteral("type")] = meta.value(QStringLiteral("type")).toString();
    att->info[QStringLiteral("uploadTime")] = meta.value(QStringLiteral("uploadTime")).toString();
    // The attachment gets version N and the note N+1. The answer reports the note's version before
    // and after.
    att->info[QStringLiteral("version")] = acc.newVersion();
    const QString pre = note->second.value(QStringLiteral("version")).toString();
    note->second[QStringLiteral("version")] = acc.newVersion();
    touch("attachment", acc, id);
    touch("note", acc, noteId);
    QJsonObject out = att->info;
    out[QStringLiteral("noteId")] = noteId;
    out[QStringLiteral("preNoteVersion")] = pre;
    out[QStringLiteral("noteVersion")] = note->second.value(QStringLiteral("version")).toString();
    res.set_content(json(out), "application/json");
    return true;
}

// The body is parsed for every method, and a body that is not a JSON object reads as empty. The
// pattern takes a kind and an optional ID after a slash, and the ID may hold slashes: "note/a/b"
// gives "a/b".
void LocalNoteService::Impl::handleSync(Account& acc, const QString& method, const QString& rest,
                                        const httplib::Request& req, httplib::Response& res)
{
    const QJsonObject body = QJsonDocument::fromJson(QByteArray::fromStdString(req.body)).object();
    static const QRegularExpression itemRe(QStringLiteral("^(note-category|note|notes|note-attachment)(?:/(.+))?$"));
    // Categories come in categoryOrder. Note metadata, only id and version, comes in ID text
    // order.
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

    // Without an ID, creates a "normal" category whose access level defaults to private. With one,
    // it needs If-Match and replaces name, parent and access level, so an access level missing
    // from the body becomes empty text.
    if (kind == QLatin1String("note-category")) {
        if (post) {
            if (!fits(body, "name", kMaxCategoryName) || !fits(body, "parentId", kMaxShortText)
                || !fits(body, "accessLevel", kMaxShortText))
                return badRequest(res, "field too long");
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
                touch("category", acc, cid);
            }
            QJsonObject o;
            o[QStringLiteral("id")] = cid;
            // The category exists in both branches, so this lookup adds nothing.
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
        // A new note gets its ID and map entry before the quota check, and loses them again when
        // refused. For an existing note, a skip-content header keeps the stored content and its
        // quota.
        if (post) {
            if (!noteFits(body))
                return badRequest(res, "field too long");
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
                // For a new note the stored content is absent and counts 0.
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
            // The note and its attachments release their quota. The attachments' rows are marked
            // before eraseAttachmentsOf removes them, so flush finds them gone and deletes the
            // rows.
            acc.addUsed(-contentBytes(it->second));
            acc.notes.erase(it);
            touch("note", acc, id);
            if (auto listed = acc.attachmentsOfNote.find(id); listed != acc.attachmentsOfNote.end()) {
                for (const QString& aid : listed->second)
                    touch("attachment", acc, aid);
            }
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
        // The note gets a new version. When the note is already gone, the answer is an empty
        // object.
        if (del && !id.isEmpty()) {
            auto it = acc.attachments.find(id);
            if (it == acc.attachments.end())
                return notFound(res);
            if (versionConflict(req, it->second.info, res))
                return;
            const QString noteId = it->second.noteId;
            acc.eraseAttachment(it);
            touch("attachment", acc, id);
            touch("note", acc, noteId);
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
    // Reached by any kind and method with no route above, such as GET on note-category or DELETE
    // without an ID.
    res.status = 405;
    res.set_content(R"({"error":"method not allowed"})", "application/json");
}

// Only reachable with ForTests.
void LocalNoteService::Impl::handleTest(const QString& what, const httplib::Request& req, httplib::Response& res)
{
    if (what == QLatin1String("echo")) {
        QJsonObject o;
        QJsonObject headers;
        // With repeated header names the last value wins, because each one overwrites the same
        // key.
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
        // Byte i is (i * 31 + 7) mod 256: 7, 38, 69 and so on, a pattern a test can check for any
        // length.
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

// Sets up the blob folder in scratch, then the front with judge and recordRefused, the routes, the
// listening socket and the workers. The default account comes only after Start. Throws when no
// temporary folder or port can be had. The handlers hold a raw Impl pointer, which the front never
// outlives because Impl owns it.
LocalNoteService::LocalNoteService(const ServiceOptions& options)
    : d(std::make_unique<Impl>())
{
    const int port = options.Port;
    d->forTests = options.ForTests;
    d->limits = options.Limits;
    if (!d->scratch.isValid())
        throw std::runtime_error("the local note service could not make a folder for its files");
    d->blobs.dir = d->scratch.path();
    Impl* impl = d.get();
    FrontLimits front;
    front.HeadTimeoutMs = options.Limits.HeadTimeoutMs;
    front.IdleTimeoutMs = options.Limits.IdleTimeoutMs;
    front.MaxHeaderLines = options.Limits.MaxHeaderLines;
    front.MaxLineBytes = options.Limits.MaxHeaderLineBytes;
    front.MaxConnections = options.Limits.MaxConnections;
    // Clients keep their connections open between calls, as with the real
    // service; an open connection holds a worker only while a request of it
    // is being answered.
    front.Workers = 64;
    d->server = std::make_unique<RequestFront>(
        front, [impl](const RequestHead& head) { return impl->judge(head); },
        [impl](const RequestHead& head, int status) { impl->recordRefused(head, status); });
    auto handler = [impl](const httplib::Request& req, httplib::Response& res) { impl->dispatch(req, res); };
    d->server->Get(".*", handler);
    d->server->Post(".*", [impl](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
        impl->post(req, res, reader);
    });
    d->server->Delete(".*", handler);
    d->server->Put(".*", handler);
    d->server->set_keep_alive_max_count(100000);
    d->port = d->server->Listen(port);
    if (d->port <= 0)
        throw std::runtime_error("the local note service could not bind a port");
    d->running = true;
    d->server->Start();
    if (options.WithDefaultAccount)
        AddAccount(DefaultAccount());
}

LocalNoteService::~LocalNoteService()
{
    Stop();
}

// stopping is set under the lock and the stall and hold waits are woken before the front stops, so
// held and stalled answers end instead of keeping workers busy. Only the first call acts. stopping
// is never cleared, so a stopped service holds or stalls nothing more.
void LocalNoteService::Stop()
{
    if (d->running) {
        {
            std::lock_guard l(d->mutex);
            d->stopping = true;
        }
        d->stallWake.notify_all();
        d->server->Stop();
        std::lock_guard l(d->mutex);
        d->running = false;
        d->stopped.notify_all();
    }
}

// Returns only after Stop, which another thread must call.
void LocalNoteService::Wait()
{
    std::unique_lock l(d->mutex);
    d->stopped.wait(l, [&] { return !d->running; });
}

int LocalNoteService::Port() const { return d->port; }

// Counts every stall since the start, so after two stalls, asking for 2 returns true at once.
bool LocalNoteService::WaitForStalledAnswers(int count, int timeoutMs) const
{
    std::unique_lock l(d->mutex);
    return d->stallWake.wait_for(l, std::chrono::milliseconds(timeoutMs), [&] { return d->stalledSoFar >= count; });
}

QString LocalNoteService::BaseUrl() const { return d->baseUrl(); }

// Has no user name or password, so it cannot sign in through handleSignIn and is reached by its
// token only.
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

// at() throws std::out_of_range for an unknown token; the parent is not checked.
QString LocalNoteService::AddCategory(const QString& token, const QString& name, const QString& parentId,
                                      const QString& accessLevel, const QString& type)
{
    std::lock_guard l(d->mutex);
    return d->addCategory(d->accounts.at(token), name, parentId, accessLevel, type);
}

// Starts from empty defaults and lays the body's listed keys over them through storeNote. The
// content's bytes are added to the used quota without checking the limit. The note goes into the
// map after storeNote; both happen under the lock.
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

// Writes the blob only when no file with that digest exists. The bytes count against the quota
// without a limit check. The note need not exist: the attachment is indexed under noteId anyway,
// and only an existing note gets a new version.
QString LocalNoteService::AddAttachment(const QString& token, const QString& noteId, const QString& fileName,
                                        const QByteArray& data, const QString& type)
{
    std::lock_guard l(d->mutex);
    Account& acc = d->accounts.at(token);
    const QString digest = QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
    if (!QFile::exists(d->blobs.path(digest)) && !writeAtomically(d->blobs.path(digest), data))
        throw std::runtime_error("the local note service could not write an attachment");
    const QString id = acc.newId("a");
    Attachment& a = acc.attachments[id];
    acc.setAttachmentNote(id, a, noteId);
    acc.setBlob(a, digest, data.size());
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
    d->touch("attachment", acc, id);
    d->touch("note", acc, noteId);
    return id;
}

// Throws for an unknown token. categories and categoryOrder are kept in step, so every ID in the
// order is found.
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

// Empty when the attachment has no file or its file cannot be read.
QByteArray LocalNoteService::AttachmentData(const QString& token, const QString& id) const
{
    std::lock_guard l(d->mutex);
    const Account& acc = d->accounts.at(token);
    auto it = acc.attachments.find(id);
    if (it == acc.attachments.end() || it->second.digest.isEmpty())
        return QByteArray();
    QFile f(d->blobs.path(it->second.digest));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Returns the first match in ID order, and empty when there is none.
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

// Appended after the existing rules, so an earlier rule that matches the same request takes it
// first.
void LocalNoteService::AddFault(const FaultRule& rule)
{
    std::lock_guard l(d->mutex);
    d->faults.push_back(rule);
}

// Counts every hold since the start, including requests already released.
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

// Frees every request held at this moment; one that arrives afterwards waits for the next release.
void LocalNoteService::ReleaseHeld()
{
    {
        std::lock_guard l(d->mutex);
        ++d->holdReleases;
    }
    d->stallWake.notify_all();
}

// Already held requests stay held until ReleaseHeld or Stop.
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

// Gives the two resource paths the same empty applications list.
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
// PBKDF2-SHA256 rounds used both when setting and when checking a password; changing it makes
// every stored hash fail to match.
constexpr int kPasswordRounds = 20000;
// Fills bytes / 4 random words, so bytes must be a multiple of 4; 16 bytes give 32 hex characters.
QString randomHex(int bytes)
{
    QByteArray b(bytes, 0);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(b.data()), bytes / 4);
    return QString::fromLatin1(b.toHex());
}
} // namespace

// An empty password clears salt and hash, and passwordMatches then fails for every input.
// Otherwise the salt is 16 random bytes and the key is 32 bytes.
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

// XOR and OR run over every byte, so the time taken does not depend on where the hashes first
// differ.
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

// Answers are JSON with status 0 and accessToken on success, status 1 with state 8 when a code is
// still needed, and status -1 with an error text on refusal. The HTTP status is 200 except for 429
// when a limit stops the attempt.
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
        // Compared trimmed and case-insensitively, so a code "Ab12" accepts " ab12 ". A wrong code
        // drops the attempt, so the user must sign in again.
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
    // The user name is trimmed, but the password is used exactly as sent.
    const QString userName = body.value(QStringLiteral("username")).toString().trimmed();
    const QString password = body.value(QStringLiteral("password")).toString();
    if (userName.isEmpty() || password.isEmpty()) {
        answer(-1, QString(), QStringLiteral("请输入用户名和密码。"));
        return;
    }
    // Answered like a wrong password, but neither counted as a failure nor held to the rate
    // limits.
    if (userName.size() > kMaxShortText || password.size() > kMaxPassword) {
        answer(-1, QString(), QStringLiteral("用户名或密码错误。"));
        return;
    }
    // Every local user reaches the service: attempts are limited per client
    // address and in all, and each failure past a few makes the next attempt
    // for that name or address wait longer.
    using namespace std::chrono;
    const auto now = steady_clock::now();
    const std::string address = req.remote_addr;
    const QString nameKey = userName.toLower();
    const auto tooMany = [&](milliseconds wait) {
        res.status = 429;
        // The wait in seconds, rounded down, plus one and at least 1: 1500 ms gives 2.
        res.set_header("Retry-After", std::to_string(std::max<long long>(1, duration_cast<seconds>(wait).count() + 1)));
        answer(-1, QString(), QStringLiteral("尝试过于频繁，请稍后再试。"));
    };
    // Entries idle for more than 15 minutes are pruned only once either map holds over 10000 names
    // or addresses.
    if (failuresByName.size() > 10000 || failuresByAddress.size() > 10000) {
        std::erase_if(failuresByName, [&](const auto& e) { return now - e.second.last > minutes(15); });
        std::erase_if(failuresByAddress, [&](const auto& e) { return now - e.second.last > minutes(15); });
    }
    // Counted before this attempt is added; every attempt that passes counts, whether it succeeds
    // or fails.
    if (signInsByAddress[address].count(now, minutes(1)) >= limits.SignInsPerAddressPerMinute
        || signIns.count(now, minutes(1)) >= limits.SignInsPerMinute)
        return tooMany(seconds(60));
    signInsByAddress[address].times.push_back(now);
    signIns.times.push_back(now);
    // A Failures entry idle for 15 minutes starts over. The first `free` failures cost nothing;
    // after that the delay doubles with each failure, the shift stopping at 20, up to
    // MaxFailureDelayMs, measured from the last failure. With free 3, 1000 ms and a 60000 ms cap,
    // 3 failures give 1000 ms, 4 give 2000 ms and 10 give 60000 ms. Once that time has passed the
    // result is negative, meaning no wait.
    const auto waitFor = [&](Failures& f, int free) {
        if (f.count > 0 && now - f.last > minutes(15))
            f = Failures();
        if (f.count < free)
            return milliseconds(0);
        const long long delay = std::min<long long>(static_cast<long long>(limits.FailureDelayMs) << std::min(f.count - free, 20),
                                                    limits.MaxFailureDelayMs);
        return duration_cast<milliseconds>(f.last + milliseconds(delay) - now);
    };
    // The longer of the two waits applies. Looking the maps up here creates entries even for names
    // that later succeed.
    const milliseconds wait =
        std::max(waitFor(failuresByName[nameKey], limits.FreeFailuresPerName),
                 waitFor(failuresByAddress[address], limits.FreeFailuresPerAddress));
    if (wait > milliseconds(0))
        return tooMany(wait);
    const auto failed = [&] {
        for (Failures* f : {&failuresByName[nameKey], &failuresByAddress[address]}) {
            ++f->count;
            f->last = now;
        }
        answer(-1, QString(), QStringLiteral("用户名或密码错误。"));
    };
    Account* found = nullptr;
    // Names match case-insensitively, and the last match in token order wins; accounts without a
    // user name never match.
    for (auto& [token, acc] : accounts) {
        if (!acc.account.UserName.isEmpty() && acc.account.UserName.compare(userName, Qt::CaseInsensitive) == 0)
            found = &acc;
    }
    // Registration has its own hourly limits. The new UserID is one above the highest number after
    // a leading "u", so u1 and u7 give u8; other IDs are ignored. The new account is not
    // activated, and this same sign-in goes on to succeed with its password.
    if (!found && openRegistration) {
        if (registrationsByAddress[address].count(now, hours(1)) >= limits.RegistrationsPerAddressPerHour
            || registrations.count(now, hours(1)) >= limits.RegistrationsPerHour)
            return tooMany(minutes(10));
        registrationsByAddress[address].times.push_back(now);
        registrations.times.push_back(now);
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
    if (!found)
        return failed();
    // Success clears the name's failures but not the address's.
    failuresByName.erase(nameKey);
    if (!checkCode.isEmpty()) {
        // The token waits under a random attempt ID until the code step; nothing expires it except
        // use.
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

// An empty code turns the second step off again.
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


QJsonObject LocalNoteService::Impl::accountRow(const Account& acc) const
{
    // The row keeps only the salt and hash, never a plain password. nextId, nextVersion and
    // categoryOrder are kept too, because category rows do not keep their order and IDs and
    // versions must go on rising.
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
    return o;
}

namespace {
QByteArray compact(const QJsonObject& o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

QJsonObject attachmentRow(const Attachment& att)
{
    // No size is kept; addLoadedAttachment reads it from the blob file.
    QJsonObject e;
    e[QStringLiteral("info")] = att.info;
    e[QStringLiteral("noteId")] = att.noteId;
    e[QStringLiteral("blob")] = att.digest;
    return e;
}

void readAccountRow(Account& acc, const QJsonObject& o)
{
    // A missing nextId or nextVersion reads as 1, and missing quotas read as 0.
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
    acc.categoryOrder.clear();
    for (const QJsonValue& id : o.value(QStringLiteral("categoryOrder")).toArray())
        acc.categoryOrder.push_back(id.toString());
}
} // namespace

void LocalNoteService::Impl::flush()
{
    // Without a database, changes stay in memory only and the marks are dropped.
    if (!db.isOpen()) {
        dirty.clear();
        return;
    }
    if (dirty.empty())
        return;
    // Writes every marked row and then each touched account's row, all in one transaction. An item
    // missing from memory has its row deleted. A token that no longer has an account is skipped.
    db.exec("BEGIN");
    try {
        std::set<QString> owners;
        for (const auto& [kind, token, id] : dirty) {
            owners.insert(token);
            auto ait = accounts.find(token);
            // Account marks only add their owner; its row is written in the second loop.
            if (kind == QLatin1String("account") || ait == accounts.end())
                continue;
            const Account& acc = ait->second;
            const QByteArray k = kind.toLatin1();
            std::optional<QByteArray> row;
            if (kind == QLatin1String("category")) {
                if (auto it = acc.categories.find(id); it != acc.categories.end())
                    row = compact(it->second);
            } else if (kind == QLatin1String("note")) {
                if (auto it = acc.notes.find(id); it != acc.notes.end())
                    row = compact(it->second);
            } else if (kind == QLatin1String("attachment")) {
                if (auto it = acc.attachments.find(id); it != acc.attachments.end())
                    row = compact(attachmentRow(it->second));
            }
            db.put(k.constData(), token, id, row ? &*row : nullptr);
        }
        for (const QString& token : owners) {
            auto ait = accounts.find(token);
            if (ait != accounts.end()) {
                const QByteArray row = compact(accountRow(ait->second));
                db.put("account", token, QString(), &row);
            }
        }
        db.exec("COMMIT");
    } catch (...) {
        try {
            db.exec("ROLLBACK");
        } catch (...) {
        }
        throw;
    }
    dirty.clear();
}

void LocalNoteService::Impl::addLoadedAttachment(Account& acc, const QString& id, const QJsonObject& e)
{
    // The stored URL is replaced so it follows this run's port. The digest must be 64 lowercase
    // hex characters, so it can only name a file directly in the blob folder, and that file must
    // exist. The size comes from the file, not from the info. Any failure throws, leaving the
    // account loaded only in part.
    Attachment& att = acc.attachments[id];
    att.info = e.value(QStringLiteral("info")).toObject();
    // The address follows the port of this run.
    att.info[QStringLiteral("url")] = baseUrl() + QStringLiteral("/files/") + id;
    acc.setAttachmentNote(id, att, e.value(QStringLiteral("noteId")).toString());
    const QString digest = e.value(QStringLiteral("blob")).toString();
    static const QRegularExpression digestForm(QStringLiteral("^[0-9a-f]{64}$"));
    if (!digestForm.match(digest).hasMatch())
        throw std::runtime_error("the local note service's state is damaged");
    const QFileInfo blob(blobs.path(digest));
    if (!blob.isFile())
        throw std::runtime_error("the local note service's data folder lacks an attachment");
    // Counted directly, not through setBlob, since the attachment has no digest yet.
    blobs.ref(digest);
    att.digest = digest;
    att.size = blob.size();
}

// The state as one file, as it was kept before each item had a row of its own.
void LocalNoteService::Impl::loadState()
{
    // Reads one JSON object whose accounts array holds each account's row with its categories,
    // notes and attachments as objects keyed by ID. An account without a token is skipped, and one
    // with a known token replaces it.
    QFile f(dataFolder + QStringLiteral("/state.json"));
    if (!f.open(QIODevice::ReadOnly))
        throw std::runtime_error("the local note service could not read its state");
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(f.readAll(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        throw std::runtime_error("the local note service's state file is damaged");
    for (const QJsonValue& v : doc.object().value(QStringLiteral("accounts")).toArray()) {
        const QJsonObject o = v.toObject();
        Account acc;
        acc.blobs = &blobs;
        readAccountRow(acc, o);
        const QJsonObject cats = o.value(QStringLiteral("categories")).toObject();
        for (auto it = cats.begin(); it != cats.end(); ++it)
            acc.categories[it.key()] = it.value().toObject();
        const QJsonObject notes = o.value(QStringLiteral("notes")).toObject();
        for (auto it = notes.begin(); it != notes.end(); ++it)
            acc.notes[it.key()] = it.value().toObject();
        const QJsonObject atts = o.value(QStringLiteral("attachments")).toObject();
        for (auto it = atts.begin(); it != atts.end(); ++it)
            addLoadedAttachment(acc, it.key(), it.value().toObject());
        if (acc.account.Token.isEmpty())
            continue;
        std::lock_guard l(limitsMutex);
        maxFileByToken[acc.account.Token] = acc.account.MaxAttachmentSize;
        accounts[acc.account.Token] = std::move(acc);
    }
}

void LocalNoteService::Impl::loadRows(std::set<QString>& loaded)
{
    // Account rows come first and reset the account with that token completely, which drops
    // whatever was in memory for it. Rows of a token without an account row are ignored. A row
    // that is not valid JSON throws.
    db.forEach([&](const QString& kind, const QString& token, const QString& id, const QByteArray& data) {
        QJsonParseError error;
        const QJsonObject o = QJsonDocument::fromJson(data, &error).object();
        if (error.error != QJsonParseError::NoError)
            throw std::runtime_error("the local note service's state is damaged");
        if (kind == QLatin1String("account")) {
            Account& acc = accounts[token];
            acc = Account();
            acc.blobs = &blobs;
            readAccountRow(acc, o);
            loaded.insert(token);
            std::lock_guard l(limitsMutex);
            maxFileByToken[token] = acc.account.MaxAttachmentSize;
            return;
        }
        auto it = accounts.find(token);
        if (it == accounts.end() || !loaded.count(token))
            return; // a row of an account that was never kept whole
        Account& acc = it->second;
        if (kind == QLatin1String("category"))
            acc.categories[id] = o;
        else if (kind == QLatin1String("note"))
            acc.notes[id] = o;
        else if (kind == QLatin1String("attachment"))
            addLoadedAttachment(acc, id, o);
    });
}

void LocalNoteService::SetDataFolder(const QString& folder)
{
    std::lock_guard l(d->mutex);
    if (!QDir().mkpath(folder + QStringLiteral("/blobs")))
        throw std::runtime_error("the local note service could not make its data folder");
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QString root = QDir(folder).absolutePath();
    const QString blobDir = root + QStringLiteral("/blobs");
    // Files of attachments made before the folder was set move along.
    for (const auto& [digest, count] : d->blobs.refs) {
        const QString to = blobDir + QLatin1Char('/') + digest;
        if (!QFile::exists(to) && !QFile::copy(d->blobs.path(digest), to))
            throw std::runtime_error("the local note service could not write an attachment to its data folder");
    }
    d->blobs.dir = blobDir;
    d->dataFolder = root;
    std::set<QString> before;
    // Tokens in memory before loading, so accounts made earlier and absent from the disk can be
    // written afterwards.
    for (const auto& [token, acc] : d->accounts)
        before.insert(token);
    d->db.open(root + QStringLiteral("/state.db"));
    std::set<QString> loaded;
    const QString legacy = root + QStringLiteral("/state.json");
    if (d->db.empty() && QFile::exists(legacy)) {
        // State kept by an earlier version: taken over once, then set aside.
        d->loadState();
        for (const auto& [token, acc] : d->accounts)
            d->touchAll(acc);
        d->flush();
        QFile::remove(legacy + QStringLiteral(".imported"));
        QFile::rename(legacy, legacy + QStringLiteral(".imported"));
        for (const auto& [token, acc] : d->accounts)
            loaded.insert(token);
    } else {
        d->loadRows(loaded);
    }
    for (const QString& token : before) {
        if (!loaded.count(token))
            d->touchAll(d->accounts.at(token));
    }
    // Writes the accounts marked by the loop above.
    d->flush();
}

// Throws when the database cannot be written; without a data folder it only drops the marks.
void LocalNoteService::SaveState()
{
    std::lock_guard l(d->mutex);
    d->flush();
}

} // namespace qxtest
