/*
 * Exercises THttpSession against the local note service that the fixture runs. Each test builds a
 * fresh session, sends one or more requests, and then checks the requests the service logged
 * through service->Requests(), alongside the session's answer state. The tests cover the headers
 * the session adds, how credentials are limited to their origin across redirects, and how
 * redirects change the method. They also cover how statuses and transport failures map to
 * exception types, progress and cancellation through a monitor, multipart forms, answer decoding,
 * and bodies that can be read only once. TQtWarnings collects Qt warnings for a span of code so
 * the last test can require that none appear.
 */
#include "synctest.h"

#include "core/datafilestoragebase.h"
#include "sync/httpsession.h"
#include "testenv.h"

#include <QBuffer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUrl>

#include <malloc.h>

using namespace qx;
using namespace qxtest;

namespace {

// Adds nothing to ServiceTest, so every test runs on the service, token and URL helpers that
// fixture sets up.
class HttpSessionTest : public ServiceTest {};

QString enc(const QString& s)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(s));
}

// The warnings Qt prints while it lives (its devices complain this way).
class TQtWarnings {
public:
    // The handler is a plain function with no context, so the live instance is reached through the
    // static fCurrent; the newest instance replaces any earlier one.
    TQtWarnings() : fPrevious(qInstallMessageHandler(&TQtWarnings::handle)) { fCurrent = this; }
    ~TQtWarnings()
    {
        // The previous handler is put back before fCurrent is cleared, so messages reaching handle
        // in between are still forwarded.
        qInstallMessageHandler(fPrevious);
        fCurrent = nullptr;
    }
    // Returns a copy taken under the lock, because handle may append from another thread while the
    // test reads.
    QStringList Texts() const
    {
        const std::lock_guard<std::mutex> guard(fLock);
        return fTexts;
    }

private:
    // Keeps only warning-level texts, and only while an instance is current; every message,
    // warnings included, is still passed on to the previous handler so the usual output stays.
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text)
    {
        if (TQtWarnings* self = fCurrent; self && type == QtWarningMsg) {
            const std::lock_guard<std::mutex> guard(self->fLock);
            self->fTexts << text;
        }
        if (fCurrent && fCurrent->fPrevious)
            fCurrent->fPrevious(type, context, text);
    }
    static inline TQtWarnings* fCurrent = nullptr;
    QtMessageHandler fPrevious;
    // Mutable so that the const Texts can lock it.
    mutable std::mutex fLock;
    QStringList fTexts;
};

} // namespace

// The echo endpoint logs the request it got, so the test can see what went on the wire. Accept and
// Accept-Encoding are set by the session itself, and the Authorization value arrives without its
// "Authorization:" name.
TEST_F(HttpSessionTest, SendsTheSessionHeadersAndTheTokenToTheNoteService)
{
    THttpSession s;
    s.SetUserAgent(ClientUserAgent());
    s.AddHeader(GetAuthorizationHeader());
    s.AddHeader(QString()); // never sent
    // GetJson yields a QJsonValue; toObject gives an empty object when the answer is not a JSON
    // object, which the assert catches.
    const QJsonObject echo = s.GetJson(url(QStringLiteral("/test/echo"))).toObject();
    ASSERT_FALSE(echo.isEmpty());
    // The last logged request is the one this session just sent.
    const LoggedRequest r = service->Requests().last();
    EXPECT_EQ(r.Header("Authorization"), QByteArray("test-token"));
    EXPECT_EQ(r.Header("Accept"), QByteArray("*/*"));
    EXPECT_EQ(r.Header("Accept-Encoding"), QByteArray("deflate, gzip, identity"));
    EXPECT_EQ(r.Header("User-Agent"), QByteArray("QxNoteTest/5.0"));
    EXPECT_EQ(s.ResponseCode(), 200);
    // ResponseText holds the status line, so it starts with the protocol and the code.
    EXPECT_TRUE(s.ResponseText().startsWith(QLatin1String("HTTP/1.1 200")));
}

// A user agent with a line break would add header lines of its own to every
// request: it is not sent at all.
TEST_F(HttpSessionTest, AUserAgentWithALineBreakAddsNoHeaderLine)
{
    // Each form of line break is tried, CRLF, LF alone and CR alone, since any of them could end a
    // header line.
    for (const QString& agent : {QStringLiteral("Mozilla/5.0\r\nX-Injected: 1"), QStringLiteral("Mozilla/5.0\nX-Injected: 1"),
                                 QStringLiteral("Mozilla/5.0\rX-Injected: 1")}) {
        SCOPED_TRACE(agent.toStdString());
        THttpSession s;
        s.SetUserAgent(agent);
        s.AddHeader(GetAuthorizationHeader());
        s.Get(url(QStringLiteral("/test/echo")));
        const LoggedRequest r = service->Requests().last();
        EXPECT_FALSE(r.HasHeader("X-Injected"));
        // Whatever User-Agent arrives, if any, must not carry the text after the break.
        EXPECT_FALSE(r.Header("User-Agent").contains("Injected"));
        // The other headers of the same request still go out, so only the agent line is dropped.
        EXPECT_EQ(r.Header("Authorization"), QByteArray("test-token"));
    }
}

TEST_F(HttpSessionTest, WithoutATokenNoAuthorizationLineGoesOut)
{
    // GetAuthorizationHeader reads the current token: empty gives an empty line, and "T" gives
    // "Authorization:T".
    SetCurrentAuthToken(QString());
    EXPECT_EQ(GetAuthorizationHeader(), QString());
    SetCurrentAuthToken(QStringLiteral("T"));
    EXPECT_EQ(GetAuthorizationHeader(), QStringLiteral("Authorization:T"));
    // Resets to no token before sending, so the empty line from GetAuthorizationHeader is what
    // AddHeader gets.
    SetCurrentAuthToken(QString());
    THttpSession s;
    s.AddHeader(GetAuthorizationHeader());
    s.Get(url(QStringLiteral("/test/echo")));
    EXPECT_FALSE(service->Requests().last().HasHeader("Authorization"));
}

TEST_F(HttpSessionTest, CredentialsGoOnlyToTheConfiguredOrigins)
{
    // An origin is scheme, host and port together, so a second service on the same host counts as
    // foreign.
    LocalNoteService other{LocalNoteService::ForTests()}; // same host, another port: another origin
    THttpSession s;
    s.AddHeader(GetAuthorizationHeader());
    s.AddHeader(QStringLiteral("Cookie: .PavixVisiting=true"));
    s.AddHeader(QStringLiteral("X-Other: kept"));

    // A direct request to the foreign origin keeps ordinary headers such as X-Other but loses
    // Authorization and Cookie.
    s.Get(other.BaseUrl() + QStringLiteral("/test/echo"));
    auto r = other.Requests().last();
    EXPECT_FALSE(r.HasHeader("Authorization"));
    EXPECT_FALSE(r.HasHeader("Cookie"));
    EXPECT_EQ(r.Header("X-Other"), QByteArray("kept"));

    // A redirect from the note service to another origin drops them too.
    other.ClearRequests();
    // The first hop goes to the note service with credentials; the hop the redirect points to, on
    // the other origin, must arrive without them.
    s.Get(url(QStringLiteral("/test/redirect?to=")) + enc(other.BaseUrl() + QStringLiteral("/test/echo")));
    EXPECT_TRUE(service->Requests().last().HasHeader("Authorization"));
    r = other.Requests().last();
    EXPECT_EQ(r.Path, QStringLiteral("/test/echo"));
    EXPECT_FALSE(r.HasHeader("Authorization"));
    EXPECT_FALSE(r.HasHeader("Cookie"));
    // EffectiveUrl reports where the redirect chain ended, not the URL that was asked for.
    EXPECT_EQ(s.EffectiveUrl(), other.BaseUrl() + QStringLiteral("/test/echo"));

    // A redirect inside the note service keeps them.
    service->ClearRequests();
    s.Get(url(QStringLiteral("/test/redirect?to=")) + enc(url(QStringLiteral("/test/echo"))));
    // Two logged requests, the redirect and the echo, both on the note service and both with
    // credentials.
    ASSERT_EQ(service->Requests().size(), 2);
    EXPECT_EQ(service->Requests().last().Header("Authorization"), QByteArray("test-token"));
    EXPECT_EQ(service->Requests().last().Header("Cookie"), QByteArray(".PavixVisiting=true"));

    // A redirect from elsewhere onto the note service does not pick them up.
    service->ClearRequests();
    // The chain starts at the foreign origin, so credentials were never attached; reaching the
    // note service by redirect must not add them, and only the echo hop is logged there.
    s.Get(other.BaseUrl() + QStringLiteral("/test/redirect?to=") + enc(url(QStringLiteral("/test/echo"))));
    ASSERT_EQ(service->Requests().size(), 1);
    EXPECT_FALSE(service->Requests().last().HasHeader("Authorization"));
}

// The table holds the expected result per status: 301, 302 and 303 turn the POST into a GET
// without its body, while 307 and 308 repeat the POST with the body.
TEST_F(HttpSessionTest, RedirectsChangeTheMethodAsBrowsersDo)
{
    struct Case {
        int code;
        const char* method;
        bool bodyKept;
    } cases[] = {{301, "GET", false}, {302, "GET", false}, {303, "GET", false}, {307, "POST", true}, {308, "POST", true}};
    for (const Case& c : cases) {
        service->ClearRequests();
        THttpSession s;
        // The echo reports the method and body it got as JSON, and PostJson returns that answer
        // text.
        const QString answer = s.PostJson(url(QStringLiteral("/test/redirect?code=%1&to=").arg(c.code))
                                              + enc(url(QStringLiteral("/test/echo"))),
                                          QStringLiteral("{\"a\":1}"));
        const QJsonObject echo = ParseJson(answer).toObject();
        EXPECT_EQ(echo.value(QStringLiteral("method")).toString(), QLatin1String(c.method)) << c.code;
        EXPECT_EQ(echo.value(QStringLiteral("body")).toString() == QLatin1String("{\"a\":1}"), c.bodyKept) << c.code;
    }
}

TEST_F(HttpSessionTest, RefusesRedirectsToOtherSchemes)
{
    THttpSession s;
    // A redirect to a file URL must end in EHttpException instead of being followed.
    EXPECT_THROW(s.Get(url(QStringLiteral("/test/redirect?to=") + enc(QStringLiteral("file:///etc/passwd")))),
                 EHttpException);
}

TEST_F(HttpSessionTest, StatusesOf400AndAboveRaiseWithTheStatus)
{
    for (int status : {400, 401, 404, 409, 500, 503}) {
        // A FaultRule makes the service answer paths starting with PathPrefix with the given
        // Status and Body.
        FaultRule f;
        f.PathPrefix = QStringLiteral("/test/echo");
        f.Status = status;
        f.Body = "{\"error\":\"scripted\"}";
        service->AddFault(f);
        THttpSession s;
        try {
            s.Get(url(QStringLiteral("/test/echo")));
            // Reached only if Get returned normally, which counts as a failure.
            ADD_FAILURE() << "no exception for " << status;
        } catch (const EHttpProtocolException& e) {
            // The exception carries the status as ErrorCode, the answer body as ErrorMessage, and
            // a message naming the number; the session's ResponseCode matches too.
            EXPECT_EQ(e.ErrorCode(), status);
            EXPECT_EQ(s.ResponseCode(), status);
            EXPECT_EQ(e.ErrorMessage(), QStringLiteral("{\"error\":\"scripted\"}"));
            EXPECT_TRUE(e.message().contains(QString::number(status)));
        }
    }
    // Answers below 400 are not failures.
    THttpSession s;
    // A fresh session with no fault set up for this request must get through plainly.
    EXPECT_NO_THROW(s.Get(url(QStringLiteral("/test/echo"))));
}

TEST_F(HttpSessionTest, TransportFailuresAreSocketErrors)
{
    FaultRule drop;
    drop.PathPrefix = QStringLiteral("/test/echo");
    // Drop makes the service close the connection without an answer, which must be reported as a
    // socket error, not a protocol error.
    drop.Drop = true;
    service->AddFault(drop);
    THttpSession s;
    EXPECT_THROW(s.Get(url(QStringLiteral("/test/echo"))), EHttpSocketError);

    int deadPort = 0;
    {
        // A service is started only to learn a port and is then destroyed at the end of the block,
        // so connecting to that port afterwards should fail.
        LocalNoteService gone{LocalNoteService::ForTests()};
        deadPort = gone.Port();
    }
    EXPECT_THROW(s.Get(QStringLiteral("http://127.0.0.1:%1/").arg(deadPort)), EHttpSocketError);
}

TEST_F(HttpSessionTest, DownloadReportsProgressToTheMonitor)
{
    // RecordingMonitor logs "begin:<total>", "worked" and "end" events and keeps the last worked
    // count.
    auto monitor = std::make_shared<RecordingMonitor>();
    THttpSession s(monitor);
    QBuffer sink;
    sink.open(QIODevice::ReadWrite);
    s.Get(url(QStringLiteral("/test/bytes?n=300000")), &sink);
    EXPECT_EQ(sink.data().size(), 300000);
    // The total comes from the answer's size, 300000, and the expected log has a single worked
    // entry while lastWorked ends at the full 300000 bytes.
    EXPECT_EQ(monitor->events, (QStringList{QStringLiteral("begin:300000"), QStringLiteral("worked"), QStringLiteral("end")}));
    EXPECT_EQ(monitor->lastWorked, 300000);
}

TEST_F(HttpSessionTest, UploadAndAnswerAreTwoTransfers)
{
    auto monitor = std::make_shared<RecordingMonitor>();
    THttpSession s(monitor);
    // The upload is reported as its own transfer with its known size of 200000, before the
    // answer's transfer begins.
    QByteArray payload(200000, 'x');
    QBuffer body(&payload);
    body.open(QIODevice::ReadOnly);
    QBuffer answer;
    answer.open(QIODevice::ReadWrite);
    s.Post(url(QStringLiteral("/test/echo")), &body, &answer);
    // Six events at least: begin, worked and end for the upload, then at least begin and end for
    // the answer, whose begin size is left open.
    ASSERT_GE(monitor->events.size(), 6);
    EXPECT_EQ(monitor->events[0], QStringLiteral("begin:200000"));
    EXPECT_EQ(monitor->events[1], QStringLiteral("worked"));
    EXPECT_EQ(monitor->events[2], QStringLiteral("end"));
    EXPECT_TRUE(monitor->events[3].startsWith(QLatin1String("begin:")));
    EXPECT_EQ(monitor->events.last(), QStringLiteral("end"));
    EXPECT_EQ(service->Requests().last().Body.size(), 200000);
    // A device body without a content type of its own goes out as application/json.
    EXPECT_EQ(service->Requests().last().Header("Content-Type"), QByteArray("application/json"));
}

TEST_F(HttpSessionTest, ATerminatedMonitorCutsTheTransfer)
{
    // A monitor built this way stops the five-million-byte download partway, which must raise
    // EHttpCancelled.
    auto monitor = std::make_shared<RecordingMonitor>(1);
    THttpSession s(monitor);
    QBuffer sink;
    sink.open(QIODevice::ReadWrite);
    EXPECT_THROW(s.Get(url(QStringLiteral("/test/bytes?n=5000000")), &sink), EHttpCancelled);
    EXPECT_LT(sink.data().size(), 5000000);
    // Even a cancelled transfer closes the monitor with "end".
    EXPECT_EQ(monitor->events.last(), QStringLiteral("end"));

    // Cancelled before it starts: nothing is transferred.
    auto early = std::make_shared<RecordingMonitor>();
    // Terminated before the request: the Post is cancelled at once, with nullptr as the answer
    // sink.
    early->Terminate();
    THttpSession s2(early);
    QByteArray payload(100000, 'y');
    QBuffer body(&payload);
    body.open(QIODevice::ReadOnly);
    EXPECT_THROW(s2.Post(url(QStringLiteral("/test/echo")), &body, nullptr), EHttpCancelled);
}

// Requests that end before their transfer (a cancel) release the header
// list and the form they built: a sync that is stopped again and again must
// not grow the client.
TEST_F(HttpSessionTest, CancelledRequestsLeaveNothingAllocated)
{
    // The monitor is terminated beforehand, so each request builds its headers and form and then
    // stops before any transfer.
    auto early = std::make_shared<RecordingMonitor>();
    early->Terminate();
    THttpSession s(early);
    for (int i = 0; i < 20; ++i)
        s.AddHeader(QStringLiteral("X-Line-%1: ").arg(i) + QString(200, QLatin1Char('v')));
    TMultipartFormData form;
    form.AddFormField(QStringLiteral("attachment"), QByteArray(64, 'm'), QStringLiteral("text/plain"),
                      QStringLiteral("utf8"));
    form.AddFormField(QStringLiteral("second"), QByteArray(64, 'n'), QStringLiteral("text/plain"), QString());
    const auto cancelOnce = [&](bool withForm) {
        if (withForm)
            EXPECT_THROW(s.Post(url(QStringLiteral("/test/echo")), form, nullptr), EHttpCancelled);
        else
            EXPECT_THROW(s.Get(url(QStringLiteral("/test/echo"))), EHttpCancelled);
    };
    const auto inUse = [] {
        // mallinfo2 is glibc's: uordblks counts bytes in allocated heap chunks and hblkhd bytes in
        // mmap blocks, so their sum approximates the memory in use.
        const struct mallinfo2 m = mallinfo2();
        return std::int64_t(m.uordblks + m.hblkhd);
    };
    // Twenty warm-up rounds let one-time allocations settle before the baseline is taken.
    for (int i = 0; i < 20; ++i)
        cancelOnce(i % 2 == 0);
    const std::int64_t before = inUse();
    // 400 rounds alternate GET and form POST; the 256 KB limit allows about 655 bytes per request
    // on average, far below the leak the comment below describes.
    for (int i = 0; i < 400; ++i)
        cancelOnce(i % 2 == 0);
    // A leak here is about 5 KB a request (2 MB in all).
    EXPECT_LT(inUse() - before, 256 * 1024);
}

TEST_F(HttpSessionTest, MultipartFormCarriesItsParts)
{
    TMultipartFormData form;
    // A plain field with a charset comes out as "text/plain; charset=utf8" with no filename, and
    // its UTF-8 text survives.
    form.AddFormField(QStringLiteral("attachment"), QStringLiteral("{\"filename\":\"图.png\"}").toUtf8(),
                      QStringLiteral("text/plain"), QStringLiteral("utf8"));
    // 70000 binary bytes with a leading zero byte check that file content is neither cut at a zero
    // nor altered.
    QByteArray data(70000, '\x01');
    data[0] = '\0';
    QBuffer file(&data);
    file.open(QIODevice::ReadOnly);
    // AddFile's second argument becomes the part's filename, and the field name "file" names the
    // part.
    form.AddFile(QStringLiteral("file"), QStringLiteral("attachment"), &file, QStringLiteral("application/octet-stream"));
    THttpSession s;
    QBuffer answer;
    answer.open(QIODevice::ReadWrite);
    s.Post(url(QStringLiteral("/test/echo")), form, &answer);
    const LoggedRequest r = service->Requests().last();
    // The form sets a multipart Content-Type carrying its boundary in place of the session
    // default.
    EXPECT_TRUE(r.Header("Content-Type").startsWith("multipart/form-data; boundary="));
    ASSERT_EQ(r.Parts.size(), 2);
    const auto* meta = r.Part(QStringLiteral("attachment"));
    ASSERT_TRUE(meta);
    EXPECT_EQ(meta->ContentType, QStringLiteral("text/plain; charset=utf8"));
    EXPECT_EQ(meta->FileName, QString());
    EXPECT_EQ(QString::fromUtf8(meta->Content), QStringLiteral("{\"filename\":\"图.png\"}"));
    const auto* part = r.Part(QStringLiteral("file"));
    ASSERT_TRUE(part);
    EXPECT_EQ(part->FileName, QStringLiteral("attachment"));
    EXPECT_EQ(part->ContentType, QStringLiteral("application/octet-stream"));
    EXPECT_EQ(part->Content, data);
}

TEST_F(HttpSessionTest, DecodesCompressedAnswers)
{
    QJsonObject note;
    note[QStringLiteral("title")] = QStringLiteral("压缩");
    // The note content is made long so the service compresses its answer; the test requires the
    // gzip encoding and a decoded text equal to what was stored.
    note[QStringLiteral("content")] = QString(20000, QLatin1Char('a')) + QStringLiteral("内容");
    const QString id = service->AddNote(token, note);
    THttpSession s;
    s.AddHeader(GetAuthorizationHeader());
    const QJsonObject got = s.GetJson(SyncUrls().BaseUrl + QStringLiteral("note/") + id).toObject();
    EXPECT_EQ(s.ResponseHeader("Content-Encoding"), QByteArray("gzip"));
    EXPECT_EQ(got.value(QStringLiteral("content")).toString(), note.value(QStringLiteral("content")).toString());
}

TEST_F(HttpSessionTest, TextIsDecodedByTheCharsetOfTheAnswer)
{
    THttpSession s;
    // The Latin-1 charset in the answer type makes the single byte %E9 decode to U+00E9 rather
    // than being read as UTF-8.
    EXPECT_EQ(s.Get(url(QStringLiteral("/test/text?type=") + enc(QStringLiteral("text/plain; charset=ISO-8859-1"))
                        + QStringLiteral("&body=%E9"))),
              QString(QChar(0xe9)));
    // Sent with no type given, Chinese text still comes back unchanged.
    EXPECT_EQ(s.Get(url(QStringLiteral("/test/text?body=") + enc(QStringLiteral("中文")))), QStringLiteral("中文"));
}

TEST_F(HttpSessionTest, JsonAnswersReadTheSameInEveryCharsetAndFormTheyCome)
{
    struct Case {
        const char* type;
        // The body stays percent-encoded so it can be appended to the query as it is.
        QByteArray body; // percent-encoded
        QString name;    // the "n" the answer gives; null: not JSON
    };
    const Case cases[] = {
        {"application/json", "%7B%22n%22%3A%22%E4%B8%AD%E6%96%87%22%7D", QStringLiteral("中文")},
        {"application/json; charset=UTF-8", "%7B%22n%22%3A%22%E4%B8%AD%E6%96%87%22%7D", QStringLiteral("中文")},
        {"application/json; charset=ISO-8859-1", "%7B%22n%22%3A%22%E9%22%7D", QString(QChar(0xe9))},
        // A raw line break inside a string is no strict JSON: the lenient
        // read still takes it.
        {"application/json", "%7B%22n%22%3A%22a%0Ab%22%7D", QStringLiteral("a\nb")},
        {"application/json", "%7B%22n%22%3A%22%FF%22%7D", QString(QChar(0xfffd))},
        {"application/json", "not%20json", QString()},
    };
    // Each case also fills answer with the raw bytes, which must equal the percent-decoded body
    // whatever the charset.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body.constData());
        THttpSession s;
        QByteArray answer;
        // Only the type is encoded here; the body is already percent-encoded.
        const QJsonValue v = s.GetJson(url(QStringLiteral("/test/text?type=") + enc(QString::fromLatin1(c.type))
                                           + QStringLiteral("&body=") + QString::fromLatin1(c.body)),
                                       &answer);
        EXPECT_EQ(answer, QByteArray::fromPercentEncoding(c.body));
        if (c.name.isNull()) {
            // An answer that is no JSON yields an undefined value rather than an exception.
            EXPECT_TRUE(v.isUndefined());
            continue;
        }
        // The same "n" text must come out whatever charset the answer declares; the fifth case
        // expects the replacement character U+FFFD.
        EXPECT_EQ(v.toObject().value(QStringLiteral("n")).toString(), c.name);
    }
}

TEST_F(HttpSessionTest, PostJsonRestoresTheContentTypeAlsoAfterAFailure)
{
    THttpSession s;
    // PostJson sends application/json for its own request but must put the session's own type back
    // afterwards.
    s.SetRequestContentType(QStringLiteral("text/plain"));
    s.PostJson(url(QStringLiteral("/test/echo")), QStringLiteral("{}"));
    EXPECT_EQ(service->Requests().last().Header("Content-Type"), QByteArray("application/json"));
    EXPECT_EQ(s.RequestContentType(), QStringLiteral("text/plain"));
    FaultRule f;
    f.PathPrefix = QStringLiteral("/test/echo");
    f.Status = 500;
    service->AddFault(f);
    // The 500 answer makes PostJson throw, and the saved type must still be restored afterwards.
    EXPECT_THROW(s.PostJson(url(QStringLiteral("/test/echo")), QStringLiteral("{}")), EHttpProtocolException);
    EXPECT_EQ(s.RequestContentType(), QStringLiteral("text/plain"));
}

TEST_F(HttpSessionTest, DeleteReturnsTheAnswerText)
{
    const QString id = service->AddNote(token, QJsonObject{{QStringLiteral("title"), QStringLiteral("x")}});
    THttpSession s;
    s.AddHeader(GetAuthorizationHeader());
    // The service changes nothing blindly: without If-Match it refuses.
    try {
        // Without If-Match the service answers 428 Precondition Required, which raises, and the
        // note stays.
        s.Delete(SyncUrls().BaseUrl + QStringLiteral("note/") + id);
        ADD_FAILURE() << "a delete without If-Match passed";
    } catch (const EHttpProtocolException& e) {
        EXPECT_EQ(e.ErrorCode(), 428);
    }
    EXPECT_FALSE(service->Note(token, id).isEmpty());
    // The header carries the note's current version as "version:<n>" in quotes; AddHeader keeps it
    // on the session for the next request.
    s.AddHeader(QStringLiteral("If-Match: \"version:") + service->Note(token, id).value(QStringLiteral("version")).toString()
                + QLatin1Char('"'));
    // A delete with an empty answer returns an empty string.
    EXPECT_EQ(s.Delete(SyncUrls().BaseUrl + QStringLiteral("note/") + id), QString());
    EXPECT_EQ(service->Requests().last().Method, QStringLiteral("DELETE"));
    EXPECT_TRUE(service->Note(token, id).isEmpty());
}

TEST_F(HttpSessionTest, APlainClientFollowsNoRedirectsAndAddsNoHeadersOfItsOwn)
{
    // The client made with false leaves the 302 unfollowed, reports its Location, and sends no
    // Accept-Encoding of its own.
    auto client = CreateIdHTTP(false);
    client->Get(url(QStringLiteral("/test/redirect?to=")) + enc(url(QStringLiteral("/test/echo"))));
    EXPECT_EQ(client->ResponseCode(), 302);
    EXPECT_EQ(client->ResponseHeader("Location"), url(QStringLiteral("/test/echo")).toUtf8());
    ASSERT_EQ(service->Requests().size(), 1);
    EXPECT_FALSE(service->Requests().last().HasHeader("Accept-Encoding"));
}

// A body read from a data file can be read once, front to back: it goes out
// whole without anybody trying to move in it, and a redirect that would send
// it again fails plainly instead of sending what is left of it. A body that
// can be read again follows the redirect whole.
TEST_F(HttpSessionTest, ABodyThatCanBeReadOnlyOnceIsSentOnceAndWhole)
{
    TempDir dir;
    QByteArray data(300000, '\0');
    // 13 is odd, so i*13+5 takes each of the 256 byte values once per 256 bytes; content shifted
    // by anything other than a multiple of 256 fails the comparison.
    for (int i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 13 + 5);
    const QString file = dir.file(QStringLiteral("1.db"));
    {
        // The data file is written and committed inside its own block, so the writer is closed
        // before any reader opens the file.
        TQxDataWriterStream writer(kDataTypeAttachment, file);
        writer.write(data);
        writer.Commit();
    }
    const QString direct = url(QStringLiteral("/test/echo"));
    const QString redirected = url(QStringLiteral("/test/redirect?code=307&to=")) + enc(direct);
    struct Case {
        const char* what;
        bool dataFile; // else a buffer, which can be read again
        bool asForm;
        bool redirect;
    } cases[] = {
        {"a data file in a form", true, true, false},
        {"a data file as the body", true, false, false},
        {"a buffer in a form, redirected", false, true, true},
        {"a buffer as the body, redirected", false, false, true},
        {"a data file in a form, redirected", true, true, true},
        {"a data file as the body, redirected", true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        service->ClearRequests();
        // A new reader and buffer are made per case, because the reader can be read only once.
        TQxDataReaderStream reader(file);
        reader.open(QIODevice::ReadOnly);
        QByteArray copy = data;
        QBuffer buffer(&copy);
        buffer.open(QIODevice::ReadOnly);
        // The cast gives both branches of the conditional one type.
        QIODevice* body = c.dataFile ? static_cast<QIODevice*>(&reader) : &buffer;
        // The data file reader is sequential and the buffer is not; the session tells them apart
        // by this.
        ASSERT_EQ(body->isSequential(), c.dataFile);

        // Installed per case: a warning from Qt here would show that the session tried to seek or
        // reread the body device.
        TQtWarnings warnings;
        THttpSession s;
        QBuffer answer;
        answer.open(QIODevice::ReadWrite);
        const QString target = c.redirect ? redirected : direct;
        bool failed = false;
        try {
            if (c.asForm) {
                TMultipartFormData form;
                form.AddFile(QStringLiteral("file"), QStringLiteral("attachment"), body,
                             QStringLiteral("application/octet-stream"));
                s.Post(target, form, &answer);
            } else {
                s.Post(target, body, &answer);
            }
        } catch (const EHttpException&) {
            failed = true;
        }
        EXPECT_TRUE(warnings.Texts().isEmpty()) << warnings.Texts().join('\n').toStdString();
        // Only a data file that meets a 307 redirect must fail, since its body cannot be sent a
        // second time.
        const bool once = c.dataFile && c.redirect;
        EXPECT_EQ(failed, once);
        // The echo got the whole body, or (when it could not be sent again)
        // nothing at all.
        QList<LoggedRequest> echoed;
        // The redirect request is logged too, so only requests that reached the echo are kept.
        for (const LoggedRequest& r : service->Requests()) {
            if (r.Path == QLatin1String("/test/echo"))
                echoed << r;
        }
        if (once) {
            // When resending was impossible, nothing reached the echo, not even part of the body.
            EXPECT_TRUE(echoed.isEmpty());
            continue;
        }
        ASSERT_EQ(echoed.size(), 1);
        if (c.asForm) {
            const auto* part = echoed.front().Part(QStringLiteral("file"));
            ASSERT_TRUE(part);
            EXPECT_EQ(part->Content, data);
        } else {
            EXPECT_EQ(echoed.front().Body, data);
        }
    }
}
