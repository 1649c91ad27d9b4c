// The local note service that ./scripts/run leaves running is reachable by
// every local user: these tests speak to it as another account, or without a
// token, the way a hostile local program would.
#include "notesvc.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

using namespace qxtest;

namespace {

const QString kTokenA = QStringLiteral("test-token");
// Sorts after A's token: a look-up across accounts meets A's items first.
const QString kTokenB = QStringLiteral("zz-token-b");

ServiceAccount accountB(qint64 maxFile = 52428800, qint64 quota = 1073741824)
{
    ServiceAccount b = LocalNoteService::DefaultAccount();
    b.Token = kTokenB;
    b.UserID = QStringLiteral("u2");
    b.MaxAttachmentSize = maxFile;
    b.TotalQuota = quota;
    return b;
}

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
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return "connect failed";
    }
    timeval wait{120, 0}; // a hang guard only
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
    std::string got;
    char chunk[512];
    while (got.find("\r\n") == std::string::npos) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0)
            break;
        got.append(chunk, static_cast<size_t>(n));
    }
    ::close(fd);
    return got.substr(0, got.find("\r\n"));
}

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
    LocalNoteService service;
    service.AddAccount(accountB());
    const QString noteA = service.AddNote(kTokenA, QJsonObject{{QStringLiteral("title"), QStringLiteral("A's secret")}});
    const QString fileA = service.AddAttachment(kTokenA, noteA, QStringLiteral("a.txt"), "A-PRIVATE");
    const QString noteB = service.AddNote(kTokenB, QJsonObject{{QStringLiteral("title"), QStringLiteral("B's")}});
    const QString fileB = service.AddAttachment(kTokenB, noteB, QStringLiteral("b.txt"), "B-OWN");
    ASSERT_EQ(fileA, fileB) << "the fixture needs colliding IDs";
    const QString onlyA = service.AddAttachment(kTokenA, noteA, QStringLiteral("a2.txt"), "A-PRIVATE-TOO");

    httplib::Client http("127.0.0.1", service.Port());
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
        const std::string status = answerToHeadOnly(service.Port(), c.head);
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
    const auto signIn = http.Post("/v1.2/account/signin", tokenLine("Authorization", kTokenA),
                                  R"({"username":"carol","password":"hunter2-secret"})", "application/json");
    ASSERT_TRUE(signIn);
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
    EXPECT_EQ(service.Requests().size(), 2);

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
    const char* routes[] = {"/test/bytes?n=3000000000", "/test/redirect?to=http://example.invalid/",
                            "/test/text?body=%3Cscript%3Ealert(1)%3C/script%3E&type=text/html", "/test/echo"};
    {
        LocalNoteService service;
        httplib::Client http("127.0.0.1", service.Port());
        for (const char* route : routes) {
            const auto res = http.Get(route);
            ASSERT_TRUE(res) << route;
            EXPECT_EQ(res->status, 404) << route;
            EXPECT_FALSE(res->has_header("Location")) << route;
            EXPECT_EQ(res->body.find("<script>"), std::string::npos) << route;
        }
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
        ASSERT_TRUE(picture.startsWith(service.BaseUrl()));
        const auto png = http.Get(picture.mid(service.BaseUrl().size()).toStdString());
        ASSERT_TRUE(png);
        EXPECT_EQ(png->status, 200);
        EXPECT_EQ(png->get_header_value("Content-Type"), "image/png");
    }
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
    service.AddAccount(accountB(/*maxFile=*/1000, /*quota=*/2500));
    const QString note = service.AddNote(kTokenB, QJsonObject{{QStringLiteral("content"), QStringLiteral("x")}});
    httplib::Client http("127.0.0.1", service.Port());
    const httplib::Headers auth = tokenLine("Authorization", kTokenB);
    const auto upload = [&](int size) {
        const httplib::MultipartFormDataItems items = {
            {"attachment", attachmentMeta(note), "", "application/json"},
            {"file", std::string(static_cast<size_t>(size), 'z'), "f.bin", "application/octet-stream"},
        };
        const auto res = http.Post("/v1.2/note-attachment", auth, items);
        return res ? res->status : -1;
    };
    const auto used = [&] {
        const auto res = http.Get("/v1.2/account/metadata", auth);
        return res ? QJsonDocument::fromJson(QByteArray::fromStdString(res->body)).object().value(QStringLiteral("usedQuota")).toInteger()
                   : -1;
    };

    EXPECT_EQ(upload(1001), 413) << "over the largest file";
    EXPECT_EQ(upload(1000), 200);
    EXPECT_EQ(upload(1000), 200);
    EXPECT_EQ(used(), 2001);
    EXPECT_EQ(upload(600), 507) << "over the quota";
    EXPECT_EQ(service.Notes(kTokenB).first().value(QStringLiteral("attachments")).toArray().size(), 2);

    // A note's content counts as well.
    QJsonObject big;
    big[QStringLiteral("title")] = QStringLiteral("big");
    big[QStringLiteral("content")] = QString(600, QLatin1Char('n'));
    const auto created =
        http.Post("/v1.2/note", auth, QJsonDocument(big).toJson(QJsonDocument::Compact).toStdString(), "application/json");
    ASSERT_TRUE(created);
    EXPECT_EQ(created->status, 507);
    EXPECT_EQ(service.Notes(kTokenB).size(), 1);

    // Deleting a file frees its room.
    const QJsonObject first = service.Notes(kTokenB).first().value(QStringLiteral("attachments")).toArray().first().toObject();
    httplib::Headers ifMatch = auth;
    ifMatch.emplace("If-Match", "\"version:" + first.value(QStringLiteral("version")).toString().toStdString() + "\"");
    const auto removed = http.Delete(("/v1.2/note-attachment/" + first.value(QStringLiteral("id")).toString()).toStdString(), ifMatch);
    ASSERT_TRUE(removed);
    EXPECT_EQ(removed->status, 200);
    EXPECT_EQ(used(), 1001);
    EXPECT_EQ(upload(600), 200);
}
