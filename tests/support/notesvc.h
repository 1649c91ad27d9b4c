#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>
#include <memory>

namespace qxtest {

// One request as the local note service received it. Without ForTests only
// the method, path, status, port and the headers other than credentials are kept.
struct LoggedRequest {
    struct FilePart {
        QString Name, FileName, ContentType;
        QByteArray Content;
    };
    QString Method;
    QString Path; // decoded path, without the query
    QString Target; // the path as sent, with its query
    QList<QPair<QByteArray, QByteArray>> Headers;
    QByteArray Body;
    QList<FilePart> Parts; // multipart fields, in order
    int Status = 0;
    int RemotePort = 0; // the client's end of the connection that carried it

    bool HasHeader(const QByteArray& name) const;
    QByteArray Header(const QByteArray& name) const;
    const FilePart* Part(const QString& name) const;
};

// A scripted fault: the next Times requests that match (method empty = any,
// path starting with PathPrefix) are delayed by DelayMs and then answered with
// Status (when not 0) and Body of ContentType, or cut off after the headers
// (Drop); a rule with neither only delays. StoredThenDrop handles the request
// as usual (the item is stored) and then cuts the connection before the
// answer's body. StallMs sends the answer's headers and then nothing for that
// long (or until the service stops) before cutting the connection; with
// StoredThenDrop as well, the item is stored first. Hold keeps the request
// waiting before anything else happens to it until ReleaseHeld (or until the
// service stops); with nothing else set it is then handled as usual.
// HangUp closes the connection without a byte of an answer (with
// StoredThenDrop, once the item is stored); with StopListening the service
// takes no connection any more from that moment on, as if it had died. With
// WholePath the path must be PathPrefix itself.
struct FaultRule {
    QString Method;
    QString PathPrefix;
    int Status = 0;
    int Times = 1;
    int DelayMs = 0;
    bool Drop = false;
    QByteArray Body;
    QByteArray ContentType = "application/json";
    bool StoredThenDrop = false;
    int StallMs = 0;
    bool Hold = false;
    // The answer's Retry-After header (with Status), left out when empty.
    QByteArray RetryAfter;
    bool HangUp = false;
    bool StopListening = false;
    bool WholePath = false;
};

struct ServiceAccount {
    QString Token;
    QString UserID;
    QString NickName;
    bool Activated = true;
    bool IsVip = false;
    qint64 TotalQuota = 1073741824;
    qint64 UsedQuota = 0;
    qint64 MaxAttachmentSize = 52428800;
    // The passport sign-in of the account (empty: it signs in by token only).
    QString UserName;
    QString Password;
};

// How much the service lets any one local program take. The defaults are
// those of the program the client is run against; tests that sign in or
// register many times in a row relax them.
struct ServiceLimits {
    // The whole request head must be in within this time; a kept-alive
    // connection that sends nothing is closed after IdleTimeoutMs.
    int HeadTimeoutMs = 10000;
    int IdleTimeoutMs = 2000;
    int MaxHeaderLines = 100;
    int MaxHeaderLineBytes = 8192;
    int MaxConnections = 512;
    // New accounts by open registration, per client address and in all,
    // within a sliding hour.
    int RegistrationsPerAddressPerHour = 5;
    int RegistrationsPerHour = 20;
    // Sign-in attempts within a sliding minute, per client address and in all.
    int SignInsPerAddressPerMinute = 20;
    int SignInsPerMinute = 60;
    // Failed sign-ins a user name (or a client address) may have before
    // each further attempt waits: FailureDelayMs, doubled with every further
    // failure up to MaxFailureDelayMs. A successful sign-in clears its name's
    // failures; a quiet quarter of an hour clears any.
    int FreeFailuresPerName = 3;
    int FreeFailuresPerAddress = 10;
    int FailureDelayMs = 1000;
    int MaxFailureDelayMs = 300000;

    // Limits that do not get in the way of tests that sign in, register
    // and fail at will.
    static ServiceLimits Relaxed()
    {
        ServiceLimits l;
        l.RegistrationsPerAddressPerHour = l.RegistrationsPerHour = 1000000;
        l.SignInsPerAddressPerMinute = l.SignInsPerMinute = 1000000;
        l.FreeFailuresPerName = l.FreeFailuresPerAddress = 1000000;
        return l;
    }
};

struct ServiceOptions {
    int Port = 0; // 0 picks a free port
    bool WithDefaultAccount = true;
    // Only for tests: the /test/ routes, and a request log that keeps bodies,
    // multipart parts, queries and every header (sign-in passwords and tokens too).
    bool ForTests = false;
    ServiceLimits Limits;
};

// A local stand-in for the note service, its file service and the statistics
// endpoint, listening on 127.0.0.1. It keeps real state per account
// (categories, notes, attachments, versions), answers the sync and account
// interface, runs fault scripts and logs requests. A new account starts with
// a default private and a default public category. Every route that reads or
// writes an account's data needs that account's token ("Authorization", or
// "auth" for files) and sees only that account. A body larger than the
// account allows (its largest file, or a small limit without a valid token)
// is refused before it is read; stored note contents and files count against
// the account's quota.
//
// Without ForTests the log keeps only the last few requests, each without its
// body, query or credential headers. With ForTests, helpers under /test/:
// "echo" (answers the request as JSON), "redirect" (?to=url&code=302),
// "bytes" (?n=count), "text" (?body=..&type=..).
class LocalNoteService {
public:
    // Port 0 picks a free port. Starts listening at once. The default test
    // account exists unless withDefaultAccount is false.
    explicit LocalNoteService(int port = 0, bool withDefaultAccount = true);
    explicit LocalNoteService(const ServiceOptions& options);
    // The options of a service for tests: /test/ routes and the full request log.
    static ServiceOptions ForTests(bool withDefaultAccount = true)
    {
        ServiceOptions o;
        o.WithDefaultAccount = withDefaultAccount;
        o.ForTests = true;
        o.Limits = ServiceLimits::Relaxed();
        return o;
    }
    ~LocalNoteService();
    LocalNoteService(const LocalNoteService&) = delete;
    LocalNoteService& operator=(const LocalNoteService&) = delete;

    int Port() const;
    // "http://127.0.0.1:port"
    QString BaseUrl() const;
    // Blocks until Stop (for the standalone program).
    void Wait();
    void Stop();

    void AddAccount(const ServiceAccount& account);
    bool HasAccount(const QString& token) const;
    // The default test account, token "test-token".
    static ServiceAccount DefaultAccount();

    // State, for setting up and checking tests; the token picks the account.
    QString AddCategory(const QString& token, const QString& name, const QString& parentId = QString(),
                        const QString& accessLevel = QStringLiteral("private"), const QString& type = QStringLiteral("normal"));
    QString AddNote(const QString& token, const QJsonObject& note);
    // Adds an attachment to a note; the note's version moves on.
    QString AddAttachment(const QString& token, const QString& noteId, const QString& fileName, const QByteArray& data,
                          const QString& type = QStringLiteral("attachment"));
    QList<QJsonObject> Categories(const QString& token) const;
    QJsonObject Note(const QString& token, const QString& id) const; // empty when absent
    QList<QJsonObject> Notes(const QString& token) const;
    QJsonObject AttachmentInfo(const QString& token, const QString& id) const;
    QByteArray AttachmentData(const QString& token, const QString& id) const;
    QString DefaultCategoryId(const QString& token, const QString& accessLevel) const;

    void AddFault(const FaultRule& rule);
    // Blocks until `count` answers of StallMs faults in all have sent their
    // headers and stalled (false after the time limit, a hang guard).
    bool WaitForStalledAnswers(int count, int timeoutMs = 60000) const;
    // Blocks until `count` requests in all wait under Hold rules (false
    // after the time limit, a hang guard).
    bool WaitForHeldRequests(int count, int timeoutMs = 60000) const;
    // How many requests have waited under Hold rules since the start.
    int HeldRequests() const;
    // Lets every request waiting under a Hold rule go on.
    void ReleaseHeld();
    void ClearFaults();
    QList<LoggedRequest> Requests() const;
    void ClearRequests();
    // The answer of the statistics endpoint (POST /v1/report), "\"ok\"" at first.
    void SetReportAnswer(const QByteArray& body, int status = 200);
    // The update check's XML (GET /ClientUpdate.ashx; "no update" at first)
    // and the feedback endpoint's answer (POST /feedback/post; "1" at first).
    void SetUpdateAnswer(const QByteArray& body, int status = 200);
    void SetFeedbackAnswer(const QByteArray& body, int status = 200);
    // A file of the download server (GET "/res/<id>"); paths not set are 404.
    void SetResourceFile(const QString& path, const QByteArray& body);
    // The two application lists of the floating tool bar, empty: what the
    // service answers when the client is run against it (no outside host
    // is asked for them).
    void SetEmptyApplicationLists();

    // --- the passport sign-in (POST /v1.2/account/signin) ---
    // With open registration a user name that is not known yet becomes a new
    // account (not activated) with the password it signed in with.
    void SetOpenRegistration(bool open);
    // Every later sign-in first asks for this picture check code (empty: none).
    void RequireCheckCode(const QString& code);

    // --- state kept on disk ---
    // Loads the state kept in the folder (when there is one) and keeps every
    // later change there, written atomically. Raises std::runtime_error when
    // the folder cannot be used or its state cannot be read.
    void SetDataFolder(const QString& folder);
    // Writes the state now (also done after every change).
    void SaveState();

    struct Impl;

private:
    std::unique_ptr<Impl> d;
};

} // namespace qxtest
