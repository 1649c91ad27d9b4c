/*
 * Checks the limits THttpSession puts on requests to the local test service. These are a stall
 * limit for silent answers, cancellation through a stop token, a size cap on decoded answers, and
 * a cap on redirect hops; range checks in the JSON number readers are tested too. Limits come
 * either from THttpClientOptions or from the process-wide settings set by
 * SetCurrentNetworkSettings, which TearDown resets to defaults so no test leaks its limits into
 * the next.
 */
#include "synctest.h"

#include "sync/apis.h"
#include "sync/httpsession.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QUrl>

#include <future>
#include <thread>

using namespace qx;
using namespace qxtest;

namespace {

class RequestLimitsTest : public ServiceTest {
protected:
    void TearDown() override
    {
        SetCurrentNetworkSettings(TNetworkSettings());
        ServiceTest::TearDown();
    }
    // A GET that is answered with headers and then nothing for a minute.
    QString stalledUrl()
    {
        FaultRule stall;
        stall.Method = QStringLiteral("GET");
        stall.PathPrefix = QStringLiteral("/test/echo");
        stall.StallMs = 60000;
        service->AddFault(stall);
        return url(QStringLiteral("/test/echo"));
    }
};

} // namespace

TEST_F(RequestLimitsTest, AnAnswerThatStallsEndsAtTheStallLimit)
{
    THttpClientOptions options;
    // A 1000 ms stall limit on the client makes Get throw EHttpSocketError instead of waiting out
    // the silence.
    options.StallTimeoutMs = 1000;
    THttpSession session(options);
    QElapsedTimer t;
    t.start();
    EXPECT_THROW(session.Get(stalledUrl()), EHttpSocketError);
    // A hang guard far below the service's minute of silence.
    EXPECT_LT(t.elapsed(), 30000);

    // The limit comes from the machine-wide settings when the client sets none.
    TNetworkSettings limits;
    // The settings give the limit in seconds, whereas the client option is in milliseconds.
    limits.StallTimeoutSeconds = 1;
    SetCurrentNetworkSettings(limits);
    THttpSession byDefault;
    t.restart();
    EXPECT_THROW(byDefault.Get(stalledUrl()), EHttpSocketError);
    EXPECT_LT(t.elapsed(), 30000);
}

TEST_F(RequestLimitsTest, CancellingReachesARequestInFlightWithoutAMonitor)
{
    std::stop_source cancel;
    THttpClientOptions options;
    options.Cancel = cancel.get_token();
    THttpSession session(options);
    const QString target = stalledUrl();
    auto request = std::async(std::launch::async, [&] { session.Get(target); });
    // Waits until the service holds the request, so the stop arrives while the request is in
    // flight and not before it starts.
    ASSERT_TRUE(service->WaitForStalledAnswers(1));
    QElapsedTimer t;
    t.start();
    // request_stop must interrupt the Get blocked on the async thread within 5 s, and future::get
    // rethrows its EHttpCancelled.
    cancel.request_stop();
    ASSERT_EQ(request.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "the request hangs";
    EXPECT_THROW(request.get(), EHttpCancelled);
    EXPECT_LT(t.elapsed(), 5000);

    // A cancelled client sends nothing more.
    service->ClearRequests();
    // The token stays stopped, so a later Get throws at once and the service logs no request.
    EXPECT_THROW(session.Get(url(QStringLiteral("/test/echo"))), EHttpCancelled);
    EXPECT_TRUE(service->Requests().isEmpty());
}

TEST_F(RequestLimitsTest, AnswersAreCappedAfterDecoding)
{
    TNetworkSettings limits;
    // A cap of 1 MB on answers, counted after decoding.
    limits.MaxAnswerMegabytes = 1;
    SetCurrentNetworkSettings(limits);
    // 32 MB of blanks: a few kilobytes on the wire once the service packs them.
    FaultRule bomb;
    bomb.Method = QStringLiteral("GET");
    bomb.PathPrefix = QStringLiteral("/test/echo");
    bomb.Status = 200;
    // 32 MiB of spaces compress to very little, so only a cap on decoded bytes catches them; the
    // gzip Content-Encoding check shows the wire copy really was packed.
    bomb.Body = QByteArray(32 * 1024 * 1024, ' ');
    service->AddFault(bomb);
    THttpSession session;
    QBuffer sink;
    sink.open(QIODevice::ReadWrite);
    EXPECT_THROW(session.Get(url(QStringLiteral("/test/echo")), &sink), EMalformedAnswer);
    EXPECT_EQ(session.ResponseHeader("Content-Encoding"), QByteArray("gzip")) << "the answer was not packed";
    // Get throws EMalformedAnswer once the cap is passed, and at most 1 MiB has reached the sink
    // by then.
    EXPECT_LE(sink.size(), 1024 * 1024);

    // An error answer keeps only the head of its text.
    FaultRule bigError = bomb;
    bigError.Status = 404;
    // The 404 answer seen next shows that this later rule takes precedence over bomb for the same
    // path.
    service->AddFault(bigError);
    try {
        session.Get(url(QStringLiteral("/test/echo")));
        FAIL() << "a 404 passed";
    } catch (const EHttpProtocolException& e) {
        EXPECT_EQ(e.ErrorCode(), 404);
        // Only up to 64 KiB of the 32 MiB error body is kept in the message.
        EXPECT_LE(e.ErrorMessage().size(), 64 * 1024);
    }

    // Within the cap all is well.
    EXPECT_NO_THROW(session.Get(url(QStringLiteral("/test/bytes?n=100000"))));
}

TEST_F(RequestLimitsTest, ARedirectChainThatStopsIsNoAnswer)
{
    // Three redirects, then the answer.
    QString target = QStringLiteral("/test/echo");
    // Each round wraps the current target in one more /test/redirect?to= hop with the path
    // percent-encoded, so three hops lead to /test/echo.
    for (int i = 0; i < 3; ++i)
        target = QStringLiteral("/test/redirect?to=") + QString::fromLatin1(QUrl::toPercentEncoding(target));
    THttpClientOptions shortChain;
    // Two allowed hops stop one short, and that counts as a protocol error rather than returning
    // the last 302.
    shortChain.MaxRedirects = 2;
    THttpSession stopped(shortChain);
    EXPECT_THROW(stopped.Get(url(target)), EHttpProtocolException);
    THttpSession followed;
    EXPECT_NO_THROW(followed.Get(url(target)));
    EXPECT_EQ(followed.ResponseCode(), 200);

    // A plain client that does not follow redirects still sees them.
    const auto plain = CreateIdHTTP(false);
    EXPECT_NO_THROW(plain->Get(url(target)));
    EXPECT_EQ(plain->ResponseCode(), 302);
}

TEST(JsonNumbersTest, NumbersOutOfRangeAreMalformedAnswers)
{
    // JsonInt64 takes numbers and numeric strings, turns 1.5 into 1, and gives 0 for the text abc.
    // It throws EMalformedAnswer for values outside qint64, such as 1e20, -1e300 or a 20-digit
    // string. 9007199254740992, which is 2 to the 53rd, must come through exactly; JsonString
    // gives the text of a number or string.
    struct Case {
        const char* json;
        bool fails;
        qint64 asInt;
        const char* asText;
    } cases[] = {
        {R"({"v": 9007199254740992})", false, 9007199254740992LL, "9007199254740992"},
        {R"({"v": -42})", false, -42, "-42"},
        {R"({"v": 1.5})", false, 1, "1.5"},
        {R"({"v": "123"})", false, 123, "123"},
        {R"({"v": 1e20})", true, 0, nullptr},
        {R"({"v": -1e300})", true, 0, nullptr},
        {R"({"v": "99999999999999999999"})", true, 0, nullptr},
        {R"({"v": "abc"})", false, 0, "abc"},
    };
    for (const Case& c : cases) {
        const QJsonObject o = QJsonDocument::fromJson(c.json).object();
        SCOPED_TRACE(c.json);
        if (c.fails) {
            EXPECT_THROW(JsonInt64(o, QStringLiteral("v")), EMalformedAnswer);
            // JsonString is expected to throw only for out-of-range doubles; for the 20-digit
            // string case it is not checked.
            if (o.value(QStringLiteral("v")).isDouble())
                EXPECT_THROW(JsonString(o, QStringLiteral("v")), EMalformedAnswer);
        } else {
            EXPECT_EQ(JsonInt64(o, QStringLiteral("v")), c.asInt);
            EXPECT_EQ(JsonString(o, QStringLiteral("v")), QLatin1String(c.asText));
        }
    }
}
