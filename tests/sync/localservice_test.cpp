// The local note service that ./scripts/run leaves running is reachable by
// every local user: these tests speak to it as another account, or without a
// token, the way a hostile local program would.
#include "notesvc.h"
#include "testenv.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>
#include <httplib.h>

#include <future>
#include <thread>

#include <QProcess>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

using namespace qxtest;

namespace {

// Tests a local note service by talking to it over loopback the way another local program would.
// The service runs inside the test as LocalNoteService, or as a separate process through
// ServiceProcess. httplib clients send well-formed requests; answerToHeadOnly and RawConnection
// send raw bytes: heads without bodies, bodies without limits, or heads a line at a time, and they
// read back only the status line. Each test builds its own service, adds account B with its own
// token and limits where needed, and checks status codes, stored state and the request log.
// normalRequestMs times one signed-in request, so tests can check the service still answers while
// under load.
const QString kTokenA = QStringLiteral("test-token");
// Sorts after A's token: a look-up across accounts meets A's items first.
const QString kTokenB = QStringLiteral("zz-token-b");

// Copies the default account and changes only the token, user ID and the two size limits. The
// defaults are 52428800 bytes (50 MiB) per file and 1073741824 bytes (1 GiB) in all. Tests pass
// smaller limits so that small uploads reach them.
ServiceAccount accountB(qint64 maxFile = 52428800, qint64 quota = 1073741824)
{
    ServiceAccount b = LocalNoteService::DefaultAccount();
    b.Token = kTokenB;
    b.UserID = QStringLiteral("u2");
    b.MaxAttachmentSize = maxFile;
    b.TotalQuota = quota;
    return b;
}

// An empty token gives no header at all, so the "no token" cases send no auth line rather than an
// empty one. The name lets a case choose between the "Authorization" line and the "auth" line.
httplib::Headers tokenLine(const char* name, const QString& token)
{
    return token.isEmpty() ? httplib::Headers{} : httplib::Headers{{name, token.toStdString()}};
}

// Sends a request's head only and waits for whatever the service answers
// first: the status line, or "" when it closes the connection unanswered.
std::string answerToHeadOnly(int port, const std::string& head)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Returns a marker that cannot start with "HTTP/1.1 41", so a failed connect makes the
    // caller's prefix check fail instead of passing.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return "connect failed";
    }
    // SO_RCVTIMEO bounds each recv to 120 s. If the service neither answers nor closes, recv
    // returns -1 and the loop ends instead of hanging the test.
    timeval wait{120, 0}; // a hang guard only
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
    std::string got;
    char chunk[512];
    // Reads only until the first CRLF, which is enough for the status line; anything after it is
    // dropped.
    while (got.find("\r\n") == std::string::npos) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        // Zero means the service closed the connection; -1 means a timeout or an error. Either
        // ends the read with what has arrived so far.
        if (n <= 0)
            break;
        got.append(chunk, static_cast<size_t>(n));
    }
    ::close(fd);
    // With no CRLF, find gives npos and substr returns the whole partial text, which is "" when
    // nothing arrived.
    return got.substr(0, got.find("\r\n"));
}

// Builds the JSON of the "attachment" part of a multipart upload, naming the note the file belongs
// to. Compact output keeps it on one line inside the part.
std::string attachmentMeta(const QString& noteId)
{
    QJsonObject meta;
    meta[QStringLiteral("noteId")] = noteId;
    meta[QStringLiteral("filename")] = QStringLiteral("f.bin");
    meta[QStringLiteral("type")] = QStringLiteral("attachment");
    return QJsonDocument(meta).toJson(QJsonDocument::Compact).toStdString();
}

} // namespace

// Attachment IDs are numbered per account, so account B's address of its own
// file is also the address of one of A's: each account reads only its own,
// and nobody reads without a token.
TEST(LocalServiceTest, FilesAnswerOnlyTheTokensOwnAccount)
{
    // The default account is A; kTokenA is used without being added, and the cases expect 200 for
    // it.
    LocalNoteService service;
    service.AddAccount(accountB());
    const QString noteA = service.AddNote(kTokenA, QJsonObject{{QStringLiteral("title"), QStringLiteral("A's secret")}});
    const QString fileA = service.AddAttachment(kTokenA, noteA, QStringLiteral("a.txt"), "A-PRIVATE");
    const QString noteB = service.AddNote(kTokenB, QJsonObject{{QStringLiteral("title"), QStringLiteral("B's")}});
    const QString fileB = service.AddAttachment(kTokenB, noteB, QStringLiteral("b.txt"), "B-OWN");
    // Both accounts' first files must get the same ID, otherwise a per-account lookup could not be
    // told apart from a global one. The assertion stops the test rather than letting it pass with
    // nothing proved.
    ASSERT_EQ(fileA, fileB) << "the fixture needs colliding IDs";
    // A's second file. B owns only one file, so as B this ID must answer 404, never A's bytes.
    const QString onlyA = service.AddAttachment(kTokenA, noteA, QStringLiteral("a2.txt"), "A-PRIVATE-TOO");

    httplib::Client http("127.0.0.1", service.Port());
    // Each case gives the route's header name, the token, the expected status and, when not null,
    // the exact expected body.
    const struct {
        const char* what;
        QString id;
        const char* line;
        QString token;
        int status;
        const char* body;
    } cases[] = {
        {"no token", fileA, "Authorization", QString(), 401, nullptr},
        {"unknown token", fileA, "Authorization", QStringLiteral("guess"), 401, nullptr},
        {"B's own address", fileB, "Authorization", kTokenB, 200, "B-OWN"},
        {"an ID only A has, as B", onlyA, "Authorization", kTokenB, 404, nullptr},
        {"A with the editor's auth line", fileA, "auth", kTokenA, 200, "A-PRIVATE"},
    };
    for (const auto& c : cases) {
        const auto res = http.Get(("/files/" + c.id).toStdString(), tokenLine(c.line, c.token));
        ASSERT_TRUE(res) << c.what;
        EXPECT_EQ(res->status, c.status) << c.what;
        if (c.body)
            EXPECT_EQ(res->body, c.body) << c.what;
        // Every case not using A's token also checks that no part of A's content shows up in the
        // body, error bodies included.
        if (c.token != kTokenA)
            EXPECT_EQ(res->body.find("A-PRIVATE"), std::string::npos) << c.what;
    }
    // The sync routes look in the token's account only as well.
    const auto note = http.Get(("/v1.2/note/" + noteA).toStdString(), tokenLine("Authorization", kTokenB));
    ASSERT_TRUE(note);
    EXPECT_EQ(note->body.find("A's secret"), std::string::npos);
    const auto none = http.Get(("/v1.2/note/" + noteA).toStdString());
    ASSERT_TRUE(none);
    EXPECT_EQ(none->status, 401);
}

// A body larger than the sender may store is refused from its head alone,
// with or without a token; the service never waits for it.
TEST(LocalServiceTest, OversizedBodiesAreRefusedBeforeTheyAreRead)
{
    LocalNoteService service;
    // Gives B a 1000-byte file limit, so the 209715200-byte upload below is far over it.
    service.AddAccount(accountB(1000));
    const struct {
        const char* what;
        std::string head;
    } cases[] = {
        {"unknown route without a token",
         "POST /nowhere HTTP/1.1\r\nHost: x\r\nContent-Length: 52428800\r\n\r\n"},
        {"sign-in without a token",
         "POST /v1.2/account/signin HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: 52428800\r\n\r\n"},
        {"B's file far over its limit",
         "POST /v1.2/note-attachment HTTP/1.1\r\nHost: x\r\nAuthorization: " + kTokenB.toStdString()
             + "\r\nContent-Type: multipart/form-data; boundary=b\r\nContent-Length: 209715200\r\n\r\n"},
        {"a body of unknown length", "POST /nowhere HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"},
    };
    for (const auto& c : cases) {
        // Only the head is sent. A service waiting for the body would answer nothing until the 120
        // s receive timeout, and the result would be "". A prompt 41x status therefore shows the
        // refusal came from the head alone.
        const std::string status = answerToHeadOnly(service.Port(), c.head);
        // rfind at position 0 is a prefix test. It accepts any status from 410 to 419, for example
        // 411 for the chunked body or 413 for the oversized ones.
        EXPECT_TRUE(status.rfind("HTTP/1.1 41", 0) == 0) << c.what << ": " << status;
    }
}

// The log of a service of its own keeps a few requests, and never a body, a
// password or a token.
TEST(LocalServiceTest, TheRequestLogIsSmallAndKeepsNoSecrets)
{
    LocalNoteService service;
    service.SetOpenRegistration(true);
    httplib::Client http("127.0.0.1", service.Port());
    // The token travels in a header and the password in the JSON body; neither may appear in any
    // logged field.
    const auto signIn = http.Post("/v1.2/account/signin", tokenLine("Authorization", kTokenA),
                                  R"({"username":"carol","password":"hunter2-secret"})", "application/json");
    ASSERT_TRUE(signIn);
    // The query string carries a secret, so the logged Target must not keep it.
    const auto file = http.Get("/files/a1?sig=query-secret", tokenLine("auth", kTokenA));
    ASSERT_TRUE(file);
    for (const LoggedRequest& r : service.Requests()) {
        EXPECT_TRUE(r.Body.isEmpty()) << r.Path.toStdString();
        EXPECT_TRUE(r.Parts.isEmpty());
        EXPECT_FALSE(r.Target.contains(QLatin1String("query-secret")));
        for (const auto& [name, value] : r.Headers) {
            EXPECT_FALSE(value.contains(kTokenA.toUtf8())) << name.toStdString();
            EXPECT_FALSE(value.contains("hunter2")) << name.toStdString();
        }
    }
    // Exactly the two requests above are logged so far.
    EXPECT_EQ(service.Requests().size(), 2);

    // 500 more requests. The log is expected to hold at most 200 of them and to keep the newest,
    // so its last entry is one of these /nowhere requests.
    for (int i = 0; i < 500; ++i)
        ASSERT_TRUE(http.Get("/nowhere"));
    const QList<LoggedRequest> kept = service.Requests();
    EXPECT_LE(kept.size(), 200);
    ASSERT_FALSE(kept.isEmpty());
    EXPECT_EQ(kept.last().Path, QStringLiteral("/nowhere"));
}

// The helpers for tests (large answers, redirects anywhere, pages made of the
// query) are not there unless the tests ask for them; the sign-in's check code
// picture is part of the service.
TEST(LocalServiceTest, TestRoutesExistOnlyWhenTestsAskForThem)
{
    // Each helper route gets an input that would matter if it were served: a 3000000000-byte
    // answer, a redirect to another host, and a page that reflects script markup.
    const char* routes[] = {"/test/bytes?n=3000000000", "/test/redirect?to=http://example.invalid/",
                            "/test/text?body=%3Cscript%3Ealert(1)%3C/script%3E&type=text/html", "/test/echo"};
    {
        // Built without ForTests, so each helper route must be a plain 404, with no Location
        // header and no reflected script.
        LocalNoteService service;
        httplib::Client http("127.0.0.1", service.Port());
        for (const char* route : routes) {
            const auto res = http.Get(route);
            ASSERT_TRUE(res) << route;
            EXPECT_EQ(res->status, 404) << route;
            EXPECT_FALSE(res->has_header("Location")) << route;
            EXPECT_EQ(res->body.find("<script>"), std::string::npos) << route;
        }
        // Asks the service for a check code, so the sign-in answer carries a checkCodeUrl. The
        // picture route behind it must work even with no test routes.
        service.RequireCheckCode(QStringLiteral("abcd"));
        service.AddAccount([] {
            ServiceAccount a = accountB();
            a.UserName = QStringLiteral("bob");
            a.Password = QStringLiteral("pw");
            return a;
        }());
        const auto signIn = http.Post("/v1.2/account/signin", R"({"username":"bob","password":"pw"})", "application/json");
        ASSERT_TRUE(signIn);
        const QString picture =
            QJsonDocument::fromJson(QByteArray::fromStdString(signIn->body)).object().value(QStringLiteral("checkCodeUrl")).toString();
        // The URL is absolute under BaseUrl; cutting that prefix off leaves the path that the
        // client expects.
        ASSERT_TRUE(picture.startsWith(service.BaseUrl()));
        const auto png = http.Get(picture.mid(service.BaseUrl().size()).toStdString());
        ASSERT_TRUE(png);
        EXPECT_EQ(png->status, 200);
        EXPECT_EQ(png->get_header_value("Content-Type"), "image/png");
    }
    // ForTests turns the helper routes on, so /test/echo now answers 200.
    LocalNoteService forTests(LocalNoteService::ForTests());
    httplib::Client http("127.0.0.1", forTests.Port());
    const auto echo = http.Get("/test/echo");
    ASSERT_TRUE(echo);
    EXPECT_EQ(echo->status, 200);
}

// Each file is held to the account's largest file, and all it stores to its
// quota, as the account service reports them; what is removed frees its room.
TEST(LocalServiceTest, FilesAndNotesKeepToTheAccountsLimits)
{
    LocalNoteService service;
    // A file limit of 1000 bytes and a quota of 2500. The note's one-byte content "x" counts too,
    // so two 1000-byte files bring usage to 1000 + 1000 + 1 = 2001.
    service.AddAccount(accountB(/*maxFile=*/1000, /*quota=*/2500));
    const QString note = service.AddNote(kTokenB, QJsonObject{{QStringLiteral("content"), QStringLiteral("x")}});
    httplib::Client http("127.0.0.1", service.Port());
    const httplib::Headers auth = tokenLine("Authorization", kTokenB);
    // Returns the HTTP status, or -1 when no answer came.
    const auto upload = [&](int size) {
        const httplib::MultipartFormDataItems items = {
            {"attachment", attachmentMeta(note), "", "application/json"},
            {"file", std::string(static_cast<size_t>(size), 'z'), "f.bin", "application/octet-stream"},
        };
        const auto res = http.Post("/v1.2/note-attachment", auth, items);
        return res ? res->status : -1;
    };
    // Reads usedQuota from the account metadata route, or -1 when no answer came.
    const auto used = [&] {
        const auto res = http.Get("/v1.2/account/metadata", auth);
        return res ? QJsonDocument::fromJson(QByteArray::fromStdString(res->body)).object().value(QStringLiteral("usedQuota")).toInteger()
                   : -1;
    };

    // 1001 > 1000 is refused with 413, and nothing is counted, as the later 2001 shows.
    EXPECT_EQ(upload(1001), 413) << "over the largest file";
    EXPECT_EQ(upload(1000), 200);
    EXPECT_EQ(upload(1000), 200);
    EXPECT_EQ(used(), 2001);
    // 2001 + 600 = 2601 > 2500, so the upload is refused with 507.
    EXPECT_EQ(upload(600), 507) << "over the quota";
    // The refused uploads left no entries: only the two accepted files are listed.
    EXPECT_EQ(service.Notes(kTokenB).first().value(QStringLiteral("attachments")).toArray().size(), 2);

    // A note's content counts as well.
    QJsonObject big;
    big[QStringLiteral("title")] = QStringLiteral("big");
    big[QStringLiteral("content")] = QString(600, QLatin1Char('n'));
    // 600 characters of content would also bring usage to 2601, so the note is refused with 507
    // and the note count stays 1.
    const auto created =
        http.Post("/v1.2/note", auth, QJsonDocument(big).toJson(QJsonDocument::Compact).toStdString(), "application/json");
    ASSERT_TRUE(created);
    EXPECT_EQ(created->status, 507);
    EXPECT_EQ(service.Notes(kTokenB).size(), 1);

    // Deleting a file frees its room.
    const QJsonObject first = service.Notes(kTokenB).first().value(QStringLiteral("attachments")).toArray().first().toObject();
    httplib::Headers ifMatch = auth;
    // The If-Match line carries the attachment's current version in the form "version:<v>",
    // quoted; the test expects the delete to succeed with it.
    ifMatch.emplace("If-Match", "\"version:" + first.value(QStringLiteral("version")).toString().toStdString() + "\"");
    const auto removed = http.Delete(("/v1.2/note-attachment/" + first.value(QStringLiteral("id")).toString()).toStdString(), ifMatch);
    ASSERT_TRUE(removed);
    EXPECT_EQ(removed->status, 200);
    // 2001 - 1000 = 1001. Then 1001 + 600 = 1601 fits in 2500, so the same 600-byte upload now
    // gets 200.
    EXPECT_EQ(used(), 1001);
    EXPECT_EQ(upload(600), 200);
}

namespace {

// A connection of the test's own, for heads and bodies the way a hostile
// local program would send them.
class RawConnection {
public:
    // A failed connect is only recorded in connected_; the first send on that socket then fails,
    // so send returns false.
    explicit RawConnection(int port)
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        // SO_SNDTIMEO of 10 s: once the service stops reading and the buffers fill, send returns
        // -1 instead of blocking forever, and sendBody stops there.
        timeval wait{10, 0}; // a hang guard only
        ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
    }
    ~RawConnection() { ::close(fd_); }
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    // Loops because ::send may take only part of the bytes; any failed write returns false at
    // once.
    bool send(const std::string& bytes)
    {
        for (size_t done = 0; done < bytes.size();) {
            const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            done += static_cast<size_t>(n);
        }
        return connected_;
    }
    // Sends `total` bytes of body, until the service stops taking them.
    qint64 sendBody(qint64 total)
    {
        // One shared 1 MiB buffer of 'b' bytes is reused for every chunk; the last test checks
        // that stored files are all 'b'.
        static const std::string chunk(1 << 20, 'b');
        qint64 sent = 0;
        while (sent < total) {
            // Only the last chunk is shorter; 150 MiB is exactly 150 full chunks.
            const size_t n = static_cast<size_t>(std::min<qint64>(total - sent, static_cast<qint64>(chunk.size())));
            const ssize_t k = ::send(fd_, chunk.data(), n, MSG_NOSIGNAL);
            if (k <= 0)
                break;
            // Partial writes advance by k only, so the result counts the bytes the kernel took,
            // which can be less than total.
            sent += k;
        }
        return sent;
    }
    // A half-close tells the service the body has ended while still letting the test read its
    // answer.
    void endSending() { ::shutdown(fd_, SHUT_WR); }
    // The status line of the first answer, or "" when none came within the time.
    std::string status(int timeoutMs = 5000)
    {
        QElapsedTimer t;
        t.start();
        // Keeps reading until a CRLF is buffered or readSome reports that nothing more can come.
        // The remaining time shrinks on each pass; once it reaches zero, readSome returns true.
        // Buffered bytes persist, so calling it again returns the same line at once.
        while (got_.find("\r\n") == std::string::npos && !readSome(timeoutMs - static_cast<int>(t.elapsed()))) {
        }
        const size_t end = got_.find("\r\n");
        return end == std::string::npos ? std::string() : got_.substr(0, end);
    }
    // Whether the service ends the connection within the time (after its answer).
    bool closedWithin(int timeoutMs)
    {
        QElapsedTimer t;
        t.start();
        // Reads and discards until end of stream or until the time is up. readSome also returns
        // true on a poll timeout, which does not end this loop; only the clock or end of stream
        // does.
        while (!eof_ && t.elapsed() < timeoutMs)
            readSome(timeoutMs - static_cast<int>(t.elapsed()));
        return eof_;
    }

private:
    // Reads what is there; true when nothing more can come.
    bool readSome(int timeoutMs)
    {
        // A time of zero or less returns at once without polling.
        if (eof_ || timeoutMs <= 0)
            return true;
        pollfd p{fd_, POLLIN, 0};
        // A poll timeout or error returns true without setting eof_. Only a recv of 0 or -1 marks
        // the connection as ended.
        if (::poll(&p, 1, timeoutMs) <= 0)
            return true;
        char buf[4096];
        const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n <= 0) {
            eof_ = true;
            return true;
        }
        got_.append(buf, static_cast<size_t>(n));
        return false;
    }
    int fd_ = -1;
    bool connected_ = false;
    bool eof_ = false;
    std::string got_;
};

// Builds count filler lines with length value bytes each. For example, (101, 10) gives 101 lines,
// and (1, 9000) gives one line longer than 9000 bytes.
std::string headerLines(int count, size_t length)
{
    std::string lines;
    for (int i = 0; i < count; ++i)
        lines += "X-Filler-" + std::to_string(i) + ": " + std::string(length, 'h') + "\r\n";
    return lines;
}

// Milliseconds a signed-in account takes to read its metadata (-1: no answer).
qint64 normalRequestMs(int port, const QString& token)
{
    // A fresh client per call, so this timing never shares a connection with the load the test is
    // generating.
    httplib::Client http("127.0.0.1", port);
    // The read timeout bounds the wait to 10 s; a slower answer, or any status other than 200,
    // yields -1.
    http.set_read_timeout(10, 0);
    QElapsedTimer t;
    t.start();
    const auto res = http.Get("/v1.2/account/metadata", tokenLine("Authorization", token));
    return res && res->status == 200 ? t.elapsed() : -1;
}

} // namespace

// Every head is judged on its own, on every address: a body the service
// would have to read whole or without end is refused before any of it is
// read, and the connection ends instead of being read to its end.
TEST(LocalServiceTest, EveryHeadIsJudgedBeforeItsBody)
{
    LocalNoteService service;
    const std::string token = "Authorization: " + kTokenA.toStdString() + "\r\n";
    const struct {
        const char* what;
        std::string head;
        const char* status;
    } cases[] = {
        {"a post without a length", "POST /v1.2/note HTTP/1.1\r\nHost: x\r\n" + token + "\r\n", "411"},
        {"a negative length", "POST /nowhere HTTP/1.1\r\nHost: x\r\nContent-Length: -1\r\n\r\n", "400"},
        {"a length past 64 bits", "POST /v1.2/note HTTP/1.1\r\nHost: x\r\n" + token + "Content-Length: 99999999999999999999999\r\n\r\n", "400"},
        {"two lengths", "POST /nowhere HTTP/1.1\r\nHost: x\r\nContent-Length: 1\r\nContent-Length: 300000000\r\n\r\n", "400"},
        {"a body of unknown length", "POST /v1.2/note HTTP/1.1\r\nHost: x\r\n" + token + "Transfer-Encoding: chunked\r\n\r\n", "411"},
        {"50 MB without a token to an address not served", "POST /nowhere HTTP/1.1\r\nHost: x\r\nContent-Length: 52428800\r\n\r\n", "413"},
        {"50 MB with a token to an address not served", "POST /nowhere HTTP/1.1\r\nHost: x\r\n" + token + "Content-Length: 52428800\r\n\r\n", "413"},
        {"50 MB with a token to a category", "POST /v1.2/note-category HTTP/1.1\r\nHost: x\r\n" + token + "Content-Length: 52428800\r\n\r\n", "413"},
        {"101 header lines", "GET /v1.2/account/metadata HTTP/1.1\r\n" + headerLines(101, 10) + "\r\n", "431"},
        {"a header line of 9000 bytes", "GET /v1.2/account/metadata HTTP/1.1\r\n" + headerLines(1, 9000) + "\r\n", "431"},
        {"a request line of 9000 bytes", "GET /" + std::string(9000, 'p') + " HTTP/1.1\r\nHost: x\r\n\r\n", "414"},
    };
    for (const auto& c : cases) {
        // A new connection per case, so one refusal and its close cannot affect the next case.
        RawConnection raw(service.Port());
        ASSERT_TRUE(raw.send(c.head)) << c.what;
        // The first 12 characters are "HTTP/1.1 " plus the three-digit code.
        EXPECT_EQ(raw.status().substr(0, 12), std::string("HTTP/1.1 ") + c.status) << c.what;
        // No body is ever sent. A service still waiting for one would not close, so a close within
        // 2 s shows the connection was dropped after the answer.
        EXPECT_TRUE(raw.closedWithin(2000)) << c.what << ": the connection stays open for the body";
    }
    // What is refused is logged without its header values.
    for (const LoggedRequest& r : service.Requests()) {
        // Refused heads may be logged, but every header value must be empty.
        for (const auto& [name, value] : r.Headers)
            EXPECT_TRUE(value.isEmpty()) << name.toStdString();
    }
    // After all the refusals, a signed-in request is still answered.
    EXPECT_GE(normalRequestMs(service.Port(), kTokenA), 0);
}

// Connections that send their heads a line at a time hold no worker of the
// service, and are cut off when the head's time is up.
TEST(LocalServiceTest, SlowHeadsNeitherHoldTheServiceNorStay)
{
    ServiceOptions options;
    // Limits each head to 1500 ms in all, however steadily its bytes arrive.
    options.Limits.HeadTimeoutMs = 1500;
    LocalNoteService service(options);
    std::vector<std::unique_ptr<RawConnection>> slow;
    // 70 connections each send only the request line and leave their heads open.
    for (int i = 0; i < 70; ++i) {
        slow.push_back(std::make_unique<RawConnection>(service.Port()));
        slow.back()->send("GET /v1.2/account/metadata HTTP/1.1\r\n");
    }
    // Starts the timed request 500 ms in, while the slow connections are still trickling.
    auto normal = std::async(std::launch::async, [&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        return normalRequestMs(service.Port(), kTokenA);
    });
    QElapsedTimer t;
    t.start();
    // For 2500 ms each connection sends one more header line every 250 ms, well past the 1500 ms
    // limit. A timeout that restarted on each line would never fire.
    while (t.elapsed() < 2500) {
        for (auto& c : slow)
            c->send("X-Slow: 1\r\n");
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    const qint64 ms = normal.get();
    EXPECT_GE(ms, 0);
    // The normal request must not queue behind the 70 slow heads.
    EXPECT_LT(ms, 2000);
    for (auto& c : slow)
        EXPECT_EQ(c->status(2000).substr(0, 12), "HTTP/1.1 408");
}

// Texts are kept to lengths the service's clients send (with room to spare);
// a longer one is refused and nothing of it is stored.
TEST(LocalServiceTest, TextFieldsKeepToTheLengthsClientsSend)
{
    LocalNoteService service;
    httplib::Client http("127.0.0.1", service.Port());
    const httplib::Headers auth = tokenLine("Authorization", kTokenA);
    // A 2000-character text and 300 tags serve as the over-long inputs below.
    const QString longText(2000, QLatin1Char('t'));
    QJsonArray manyTags;
    for (int i = 0; i < 300; ++i)
        manyTags.append(QStringLiteral("t%1").arg(i));
    const struct {
        const char* what;
        const char* path;
        QJsonObject body;
        int status;
    } cases[] = {
        {"a usual note", "/v1.2/note",
         QJsonObject{{"title", QString(100, QLatin1Char('t'))}, {"sourceUrl", QStringLiteral("http://example.org/a")},
                     {"tags", QJsonArray{QString(20, QLatin1Char('g'))}}, {"content", QStringLiteral("<p>x</p>")}},
         200},
        {"a long title", "/v1.2/note", QJsonObject{{"title", longText}}, 400},
        {"a long source address", "/v1.2/note", QJsonObject{{"sourceUrl", QString(9000, QLatin1Char('u'))}}, 400},
        {"a long password hint", "/v1.2/note", QJsonObject{{"passwordHint", longText}}, 400},
        {"a long tag", "/v1.2/note", QJsonObject{{"tags", QJsonArray{longText}}}, 400},
        {"too many tags", "/v1.2/note", QJsonObject{{"tags", manyTags}}, 400},
        {"a title that is an object", "/v1.2/note", QJsonObject{{"title", QJsonObject{{"x", longText}}}}, 400},
        {"a usual category", "/v1.2/note-category", QJsonObject{{"name", QStringLiteral("工作")}}, 200},
        {"a long category name", "/v1.2/note-category", QJsonObject{{"name", longText}}, 400},
    };
    for (const auto& c : cases) {
        // Counts taken before each post, so a refused post can be shown to leave notes and
        // categories unchanged.
        const qsizetype notes = service.Notes(kTokenA).size();
        const qsizetype categories = service.Categories(kTokenA).size();
        const auto res = http.Post(c.path, auth, QJsonDocument(c.body).toJson(QJsonDocument::Compact).toStdString(), "application/json");
        ASSERT_TRUE(res) << c.what;
        EXPECT_EQ(res->status, c.status) << c.what;
        if (c.status != 200) {
            EXPECT_EQ(service.Notes(kTokenA).size(), notes) << c.what;
            EXPECT_EQ(service.Categories(kTokenA).size(), categories) << c.what;
        }
    }
}

namespace {
// wchar in /proc/self/io counts the bytes this process passed to write calls, sockets included. It
// returns -1 when the file or the line is missing.
qint64 bytesWrittenByThisProcess()
{
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : io.readAll().split('\n')) {
        // "wchar:" is 6 characters long, so mid(6) leaves the number.
        if (line.startsWith("wchar:"))
            return line.mid(6).trimmed().toLongLong();
    }
    return -1;
}
} // namespace

// A write keeps what it changed, not the whole service's state: a small note
// of one account costs little however much another account stores, and all
// of it is there after a restart.
TEST(LocalServiceTest, AWriteKeepsOnlyWhatItChanges)
{
    TempDir dir;
    const QString bigContent(8 * 1024 * 1024, QLatin1Char('c'));
    QString small;
    {
        LocalNoteService service;
        service.SetDataFolder(dir.path());
        service.AddAccount(accountB());
        service.AddNote(kTokenA, QJsonObject{{QStringLiteral("title"), QStringLiteral("big")}, {QStringLiteral("content"), bigContent}});
        // Writes the 8 Mi-character note first, so the write measured below covers only B's small
        // note.
        service.SaveState();
        httplib::Client http("127.0.0.1", service.Port());
        const qint64 before = bytesWrittenByThisProcess();
        ASSERT_GE(before, 0);
        const auto res = http.Post("/v1.2/note", tokenLine("Authorization", kTokenB),
                                   R"({"title":"small","content":"<p>s</p>"})", "application/json");
        ASSERT_TRUE(res);
        ASSERT_EQ(res->status, 200);
        // The service runs in this process, so wchar counts its disk writes as well as the small
        // request and answer. Under 1 MiB shows the big note was not written again.
        EXPECT_LT(bytesWrittenByThisProcess() - before, 1024 * 1024);
        small = QJsonDocument::fromJson(QByteArray::fromStdString(res->body)).object().value(QStringLiteral("id")).toString();
    }
    // No default account here, so A and B can only come from the data folder.
    LocalNoteService again(0, /*withDefaultAccount=*/false);
    again.SetDataFolder(dir.path());
    ASSERT_TRUE(again.HasAccount(kTokenA));
    ASSERT_TRUE(again.HasAccount(kTokenB));
    EXPECT_EQ(again.Notes(kTokenA).first().value(QStringLiteral("content")).toString().size(), bigContent.size());
    EXPECT_EQ(again.Note(kTokenB, small).value(QStringLiteral("title")).toString(), QStringLiteral("small"));
}

// The state an earlier version kept in one file is taken over, with its
// files, and stays after the next start.
TEST(LocalServiceTest, StateKeptByAnEarlierVersionIsTakenOver)
{
    TempDir dir;
    // Attachment bytes live under blobs/, named by the SHA-256 hex digest that the legacy "blob"
    // field refers to.
    ASSERT_TRUE(QDir().mkpath(dir.file(QStringLiteral("blobs"))));
    const QByteArray bytes = "attached bytes";
    const QString digest = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
    {
        QFile blob(dir.file(QStringLiteral("blobs/") + digest));
        ASSERT_TRUE(blob.open(QIODevice::WriteOnly));
        blob.write(bytes);
    }
    // The whole legacy state in one state.json: one account with nextId 5, one category, one note
    // and one attachment that points at the blob.
    const QByteArray legacy = R"({"version":1,"accounts":[{"token":"old-token","userId":"u7","nickName":"old","activated":true,
        "isVip":false,"totalQuota":1073741824,"usedQuota":20,"maxAttachmentSize":52428800,"userName":"olduser","salt":"","hash":"",
        "nextId":5,"nextVersion":9,"categoryOrder":["c1"],"categories":{"c1":{"id":"c1","version":"AQAAAAAAAAA=","name":"默认分类",
        "parentId":"","accessLevel":"private","type":"default"}},"notes":{"n2":{"id":"n2","version":"AgAAAAAAAAA=","title":"kept",
        "categoryId":"c1","content":"<p>old</p>"}},"attachments":{"a3":{"info":{"id":"a3","version":"AwAAAAAAAAA=","filename":"f.txt",
        "filesize":14},"noteId":"n2","blob":")"
                              + digest.toLatin1() + R"("}}}]})";
    {
        QFile state(dir.file(QStringLiteral("state.json")));
        ASSERT_TRUE(state.open(QIODevice::WriteOnly));
        state.write(legacy);
    }
    // Two starts: the first takes over the legacy file and saves; the second must read back what
    // the first saved.
    for (int start = 0; start < 2; ++start) {
        LocalNoteService service(0, /*withDefaultAccount=*/false);
        service.SetDataFolder(dir.path());
        ASSERT_TRUE(service.HasAccount(QStringLiteral("old-token"))) << "start " << start;
        EXPECT_EQ(service.Note(QStringLiteral("old-token"), QStringLiteral("n2")).value(QStringLiteral("title")).toString(),
                  QStringLiteral("kept"));
        EXPECT_EQ(service.AttachmentData(QStringLiteral("old-token"), QStringLiteral("a3")), bytes);
        const QString next = service.AddCategory(QStringLiteral("old-token"), QStringLiteral("新的%1").arg(start));
        // nextId is 5, so the first start's new category gets c5 and the second gets c6. This
        // shows the counter advanced and was saved.
        EXPECT_EQ(next, QStringLiteral("c%1").arg(5 + start)) << "IDs go on from the kept counter";
        service.SaveState();
    }
}

// Sign-ins and open registration are limited per client address and in
// all by default, and each failed sign-in past a few makes the next wait.
TEST(LocalServiceTest, SignInsAndRegistrationsKeepToTheDefaultLimits)
{
    LocalNoteService service;
    service.SetOpenRegistration(true);
    service.AddAccount([] {
        ServiceAccount a = accountB();
        a.UserName = QStringLiteral("bob");
        a.Password = QStringLiteral("right");
        return a;
    }());
    httplib::Client http("127.0.0.1", service.Port());
    const auto signIn = [&](const QString& name, const QString& password) {
        const QJsonObject body{{QStringLiteral("username"), name}, {QStringLiteral("password"), password}};
        const auto res = http.Post("/v1.2/account/signin", QJsonDocument(body).toJson(QJsonDocument::Compact).toStdString(),
                                   "application/json");
        // (-1, -1) marks no answer at all.
        if (!res)
            return std::make_pair(-1, -1);
        // The fallback of -9 keeps a missing status apart from 0 (success) and -1 (failure).
        const int state = QJsonDocument::fromJson(QByteArray::fromStdString(res->body)).object().value(QStringLiteral("status")).toInt(-9);
        return std::make_pair(res->status, state);
    };
    // Five registrations of new names are accepted; the sixth within the hour gets 429.
    for (int i = 1; i <= 5; ++i)
        EXPECT_EQ(signIn(QStringLiteral("new%1").arg(i), QStringLiteral("pw")), std::make_pair(200, 0)) << "registration " << i;
    EXPECT_EQ(signIn(QStringLiteral("new6"), QStringLiteral("pw")).first, 429) << "the sixth registration within the hour";

    // A wrong password still answers HTTP 200, with status -1 in the body.
    for (int i = 1; i <= 3; ++i)
        EXPECT_EQ(signIn(QStringLiteral("bob"), QStringLiteral("wrong")), std::make_pair(200, -1)) << "failure " << i;
    // Even the right password, with the name in capitals, is refused with 429 while the wait from
    // the failures lasts.
    EXPECT_EQ(signIn(QStringLiteral("BOB"), QStringLiteral("right")).first, 429) << "right after the fourth failure";
    // Sleeping 1200 ms outlasts that wait, so the same sign-in then succeeds with (200, 0).
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    EXPECT_EQ(signIn(QStringLiteral("bob"), QStringLiteral("right")), std::make_pair(200, 0));
    // Account A's requests are unaffected by the sign-in limits.
    EXPECT_GE(normalRequestMs(service.Port(), kTokenA), 0);
}

namespace {

// The local note service as its own process (as ./scripts/run starts it).
class ServiceProcess {
public:
    // Starts the service program on port 0 with the given data folder and token, then takes the
    // port from its first line of output.
    explicit ServiceProcess(const QString& dataFolder, const QString& token)
    {
        process_.start(QStringLiteral(QX_SERVICE_PROGRAM),
                       {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--data"), dataFolder,
                        QStringLiteral("--account"), token});
        // If the program never starts, port_ stays 0 and the test's port check fails.
        if (!process_.waitForStarted(10000))
            return;
        // Waits until a whole line is buffered, or until no output comes for 10 s.
        while (!process_.canReadLine() && process_.waitForReadyRead(10000)) {
        }
        const QString address = QString::fromUtf8(process_.readLine()).trimmed();
        port_ = address.section(QLatin1Char(':'), -1).toInt();
    }
    // Asks the program to stop, and kills it if it has not ended within 10 s.
    ~ServiceProcess()
    {
        process_.terminate();
        if (!process_.waitForFinished(10000))
            process_.kill();
        process_.waitForFinished(10000);
    }
    int port() const { return port_; }
    // Resident memory in MB, from /proc.
    qint64 residentMb() const
    {
        // VmRSS is given in kB; dividing by 1024 gives MB, so "VmRSS: 51200 kB" gives 50.
        QFile status(QStringLiteral("/proc/%1/status").arg(process_.processId()));
        if (!status.open(QIODevice::ReadOnly))
            return -1;
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("VmRSS:"))
                return line.mid(6).trimmed().split(' ').first().toLongLong() / 1024;
        }
        return -1;
    }

private:
    QProcess process_;
    int port_ = 0;
};

} // namespace

// The service on its own, under each kind of abuse that used to make it read
// or keep hundreds of megabytes: it grows by less than 100 MB, and a signed-in
// request made meanwhile is answered within 2 s.
TEST(LocalServiceTest, TheServiceStaysSmallAndAnswersUnderAbuse)
{
    TempDir dir;
    const QString token = QStringLiteral("memory-token");
    ServiceProcess service(dir.path(), token);
    ASSERT_GT(service.port(), 0);
    const int port = service.port();
    httplib::Client http("127.0.0.1", port);
    // Long timeouts, because the uploads below move 32 MiB each.
    http.set_read_timeout(60, 0);
    http.set_write_timeout(60, 0);
    const auto note = http.Post("/v1.2/note", tokenLine("Authorization", token), R"({"title":"n","content":"x"})", "application/json");
    ASSERT_TRUE(note);
    const QString noteId = QJsonDocument::fromJson(QByteArray::fromStdString(note->body)).object().value(QStringLiteral("id")).toString();
    ASSERT_FALSE(noteId.isEmpty());
    // One normal request before the baseline, so first-use costs are not counted as growth.
    ASSERT_GE(normalRequestMs(port, token), 0);
    const qint64 baseline = service.residentMb();
    ASSERT_GT(baseline, 0);

    const qint64 fileSize = 32 * 1024 * 1024;
    const struct {
        const char* what;
        std::function<void()> abuse;
    } cases[] = {
        {"six 50 MB bodies without a token to an address not served",
         [&] {
             for (int i = 0; i < 6; ++i) {
                 RawConnection raw(port);
                 // The full 50 MiB is offered; sendBody stops early if the service stops taking
                 // bytes.
                 raw.send("POST /nowhere HTTP/1.1\r\nHost: x\r\nContent-Length: 52428800\r\n\r\n");
                 raw.sendBody(52428800);
             }
         }},
        {"150 MB without a length",
         [&] {
             RawConnection raw(port);
             // No length and no chunking, then 150 MiB; the half-close and status wait let the
             // service answer or close.
             raw.send("POST /nowhere HTTP/1.1\r\nHost: x\r\n\r\n");
             raw.sendBody(150LL * 1024 * 1024);
             raw.endSending();
             raw.status(2000);
         }},
        {"a negative length and 150 MB",
         [&] {
             RawConnection raw(port);
             raw.send("POST /nowhere HTTP/1.1\r\nHost: x\r\nContent-Length: -1\r\n\r\n");
             raw.sendBody(150LL * 1024 * 1024);
             raw.endSending();
             raw.status(2000);
         }},
        {"16,000 header lines of 8 KB",
         [&] {
             RawConnection raw(port);
             raw.send("GET /v1.2/account/metadata HTTP/1.1\r\n");
             const std::string line = "X-Filler: " + std::string(8000, 'h') + "\r\n";
             // Stops at the first failed send, for example after the service closes the
             // connection.
             for (int i = 0; i < 16000 && raw.send(line); ++i) {
             }
             raw.send("\r\n");
             raw.status(2000);
         }},
        {"four 32 MB uploads at once",
         [&] {
             std::vector<std::future<std::string>> uploads;
             for (int i = 0; i < 4; ++i) {
                 uploads.push_back(std::async(std::launch::async, [&] {
                     // The multipart text up to the file's bytes. The Content-Length below adds
                     // first.size(), the 32 MiB file and last.size(), so the service sees an exact
                     // length.
                     const std::string first = "--qx-part\r\nContent-Disposition: form-data; name=\"attachment\"\r\n"
                                               "Content-Type: application/json\r\n\r\n"
                                               + attachmentMeta(noteId)
                                               + "\r\n--qx-part\r\nContent-Disposition: form-data; name=\"file\"; "
                                                 "filename=\"f.bin\"\r\nContent-Type: application/octet-stream\r\n\r\n";
                     const std::string last = "\r\n--qx-part--\r\n";
                     RawConnection raw(port);
                     raw.send("POST /v1.2/note-attachment HTTP/1.1\r\nHost: x\r\nAuthorization: " + token.toStdString()
                              + "\r\nContent-Type: multipart/form-data; boundary=qx-part\r\nContent-Length: "
                              + std::to_string(first.size() + fileSize + last.size()) + "\r\n\r\n" + first);
                     raw.sendBody(fileSize);
                     raw.send(last);
                     // Waits up to 30 s for the answer to each 32 MiB upload.
                     return raw.status(30000);
                 }));
             }
             for (auto& u : uploads)
                 EXPECT_EQ(u.get(), "HTTP/1.1 200 OK");
         }},
    };
    for (const auto& c : cases) {
        QElapsedTimer took;
        took.start();
        // The abuse runs in the background, and the normal request is made 200 ms into it.
        auto abuse = std::async(std::launch::async, c.abuse);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const qint64 ms = normalRequestMs(port, token);
        abuse.get();
        // Growth is measured against the baseline after each case, not against the previous case.
        const qint64 grown = service.residentMb() - baseline;
        std::printf("%s (%lld ms): normal request %lld ms, grown %lld MB\n", c.what, static_cast<long long>(took.elapsed()),
                    static_cast<long long>(ms), static_cast<long long>(grown));
        EXPECT_GE(ms, 0) << c.what;
        EXPECT_LT(ms, 2000) << c.what;
        EXPECT_LT(grown, 100) << c.what;
    }
    // The files are there, whole, read back from disk.
    const auto files = http.Get(("/v1.2/note/" + noteId).toStdString(), tokenLine("Authorization", token));
    ASSERT_TRUE(files);
    const QJsonArray attachments =
        QJsonDocument::fromJson(QByteArray::fromStdString(files->body)).object().value(QStringLiteral("attachments")).toArray();
    // Only the four uploads stored files; every other case stored none.
    ASSERT_EQ(attachments.size(), 4);
    const auto back = http.Get(("/files/" + attachments.first().toObject().value(QStringLiteral("id")).toString()).toStdString(),
                               tokenLine("auth", token));
    ASSERT_TRUE(back);
    EXPECT_EQ(static_cast<qint64>(back->body.size()), fileSize);
    // Every byte must be 'b', matching the chunk that sendBody sent.
    EXPECT_EQ(back->body.find_first_not_of('b'), std::string::npos);
    EXPECT_LT(service.residentMb() - baseline, 100);
}
