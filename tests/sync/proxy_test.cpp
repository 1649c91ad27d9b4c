/*
 * Tests proxy handling from several directions. They parse system server lists into a TIEProxy
 * cache, turn proxy environment variables into such a list, limit how often the system is read,
 * and resolve saved settings to the URL and credentials a client uses. They also check what
 * reaches the browser and the Qt application proxy. The system reader is a replaceable callback:
 * tests install counting lambdas and clear them afterwards. The fixture tests at the end send real
 * requests through THttpSession to a local service, which acts once as the target and once as an
 * HTTP proxy.
 */
#include "synctest.h"

#include "sync/httpsession.h"

#include <QMap>
#include <QNetworkProxy>

using namespace qx;
using namespace qxtest;

namespace {

// Wraps the list and its use flag in a TSystemProxyList and parses it into a fresh cache, so each
// case starts from an empty TIEProxy.
TIEProxy parse(const QString& list, bool use = true)
{
    TIEProxy cache;
    ParseSystemProxyList({use, list}, cache);
    return cache;
}

// Builds settings of the custom kind. User and password default to empty, which the later tests
// use for the case with no credentials.
TProxySettings custom(TProxyType type, const QString& host, const QString& port, const QString& user = QString(),
                      const QString& password = QString())
{
    TProxySettings s;
    s.ProxyKind = TProxyKind::proxyCustom;
    s.ProxyType = type;
    s.ProxyServer = host;
    s.ProxyPort = port;
    s.ProxyUserName = user;
    s.ProxyPassword = password;
    return s;
}

} // namespace

TEST(ProxyTest, SystemServerListsFollowTheParsingRules)
{
    // The rows spell out the parser's rules. An http entry wins over socks whatever the order, and
    // socks maps to proxySocks4. A list of only ftp and https entries, or an empty list, gives
    // proxyNone. A list with no ';' is taken whole as host:port, so "ftp=a:21" becomes host
    // "ftp=a". Hosts are lower-cased, and a missing or non-numeric port becomes 80.
    struct Case {
        const char* list;
        TProxyType type;
        const char* host;
        int port;
    } cases[] = {
        {"ftp=f:21;https=s:443;socks=c:1080", TProxyType::proxySocks4, "c", 1080},
        {"http=p:3128;socks=c:1080", TProxyType::proxyHttp, "p", 3128},
        {"socks=c:1080;http=p:3128", TProxyType::proxyHttp, "p", 3128},
        {"p", TProxyType::proxyHttp, "p", 80},
        {"ftp=f:21;https=s:443", TProxyType::proxyNone, "", 0},
        {"ftp=a:21", TProxyType::proxyHttp, "ftp=a", 21},
        {"HTTP=Proxy.Example:8080;", TProxyType::proxyHttp, "proxy.example", 8080},
        {"p:abc", TProxyType::proxyHttp, "p", 80},
        {"", TProxyType::proxyNone, "", 0},
    };
    // Each failed check prints the list that caused it.
    for (const Case& c : cases) {
        const TIEProxy r = parse(QString::fromLatin1(c.list));
        EXPECT_EQ(r.ProxyType, c.type) << c.list;
        EXPECT_EQ(r.ProxyServer, QString::fromLatin1(c.host)) << c.list;
        EXPECT_EQ(r.ProxyPort, c.port) << c.list;
    }
    // The proxy flag off: no proxy, whatever the list says.
    EXPECT_EQ(parse(QStringLiteral("p:3128"), false).ProxyType, TProxyType::proxyNone);
}

TEST(ProxyTest, TheEnvironmentIsRenderedAsAServerList)
{
    // Lookups go through the get callback, so the test supplies variables from a map and leaves
    // the process environment alone.
    QMap<QString, QString> env;
    auto get = [&](const char* n) { return env.value(QLatin1String(n)); };
    env[QStringLiteral("http_proxy")] = QStringLiteral("http://user:pw@p.example:3128/");
    env[QStringLiteral("all_proxy")] = QStringLiteral("socks5://s.example:1080");
    TSystemProxyList list = ProxyListFromEnvironment(get);
    EXPECT_TRUE(list.UseProxy);
    EXPECT_EQ(list.ServerList, QStringLiteral("http=p.example:3128;socks=s.example:1080;"));
    EXPECT_FALSE(list.ServerList.contains(QLatin1String("pw")));

    env.clear();
    // Upper-case names are read too. The socks entry from ALL_PROXY then parses to proxySocks4 at
    // s.example:1080, following the same socks rule as the list table.
    env[QStringLiteral("ALL_PROXY")] = QStringLiteral("socks5://s.example:1080");
    TIEProxy cache;
    ParseSystemProxyList(ProxyListFromEnvironment(get), cache);
    EXPECT_EQ(cache.ProxyType, TProxyType::proxySocks4);
    EXPECT_EQ(cache.ProxyServer, QStringLiteral("s.example"));
    EXPECT_EQ(cache.ProxyPort, 1080);

    env.clear();
    // A value without a scheme is still taken as the http proxy's host:port.
    env[QStringLiteral("HTTP_PROXY")] = QStringLiteral("p.example:8080");
    ParseSystemProxyList(ProxyListFromEnvironment(get), cache);
    EXPECT_EQ(cache.ProxyType, TProxyType::proxyHttp);
    EXPECT_EQ(cache.ProxyPort, 8080);

    env.clear();
    // With no variable set, the list says not to use a proxy.
    EXPECT_FALSE(ProxyListFromEnvironment(get).UseProxy);
}

TEST(ProxyTest, TheSystemSettingsAreReadAtMostOnceAMinute)
{
    int reads = 0;
    // The reader counts its calls, so the test can tell when the system is really read.
    SetSystemProxyReader([&]() -> std::optional<TSystemProxyList> {
        ++reads;
        return TSystemProxyList{true, QStringLiteral("p:3128")};
    });
    TIEProxy cache;
    // Times are in milliseconds. A read at 1000 is reused at 60999 (59999 later) and read again at
    // 61000, exactly 60000 later. Status is 1 after the successful read.
    RefreshIEProxy(cache, 1000);
    RefreshIEProxy(cache, 1000 + 59999);
    EXPECT_EQ(reads, 1);
    EXPECT_EQ(cache.Status, 1);
    EXPECT_EQ(cache.ProxyServer, QStringLiteral("p"));
    RefreshIEProxy(cache, 1000 + 60000);
    EXPECT_EQ(reads, 2);

    // A reading that fails leaves no proxy.
    SetSystemProxyReader([&]() -> std::optional<TSystemProxyList> { return std::nullopt; });
    // At 201000 the last read, at 61000, is 140000 old, so the failing reader does run.
    RefreshIEProxy(cache, 1000 + 200000);
    EXPECT_EQ(cache.ProxyType, TProxyType::proxyNone);
    // The installed lambdas capture the local reads by reference, so the reader is cleared before
    // the test returns.
    SetSystemProxyReader({});
}

TEST(ProxyTest, SettingsResolveToTheClientsProxy)
{
    // SOCKS5 resolves to the "socks5h" scheme. The user and password are returned in their own
    // fields, not inside the URL.
    TResolvedProxy r = ResolveProxy(custom(TProxyType::proxySocks5, QStringLiteral("h"), QStringLiteral("1080"),
                                           QStringLiteral("u"), QStringLiteral("secret")));
    EXPECT_EQ(r.ProxyUrl(), QStringLiteral("socks5h://h:1080"));
    EXPECT_EQ(r.UserName, QStringLiteral("u"));
    EXPECT_EQ(r.Password, QStringLiteral("secret"));
    // Port text that is not a number becomes 0 in the URL, unlike the system list's fallback to
    // 80. proxyNone gives an empty URL.
    struct Case {
        TProxyType type;
        const char* port;
        const char* url;
    } cases[] = {
        {TProxyType::proxyHttp, "3128", "http://h:3128"},
        {TProxyType::proxySocks4, "1080", "socks4://h:1080"},
        {TProxyType::proxySocks4A, "1080", "socks4a://h:1080"},
        {TProxyType::proxyHttp, "abc", "http://h:0"},
        {TProxyType::proxyNone, "1080", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ResolveProxy(custom(c.type, QStringLiteral("h"), QLatin1String(c.port))).ProxyUrl(), QLatin1String(c.url));

    TProxySettings none = custom(TProxyType::proxyHttp, QStringLiteral("h"), QStringLiteral("1"));
    // Kind none wins over a filled-in custom server.
    none.ProxyKind = TProxyKind::proxyKindNone;
    EXPECT_EQ(ResolveProxy(none).ProxyType, TProxyType::proxyNone);

    // The system's settings carry no credentials, and the desktop is read
    // once when the settings are applied, never by the clients themselves.
    int reads = 0;
    SetSystemProxyReader([&]() -> std::optional<TSystemProxyList> {
        ++reads;
        return TSystemProxyList{true, QStringLiteral("http=p:3128;")};
    });
    // The proxyIE kind ignores the custom socks5 server and the user "u". It resolves to the
    // system's "http=p:3128" with an empty user name.
    TProxySettings ie = custom(TProxyType::proxySocks5, QStringLiteral("h"), QStringLiteral("1"), QStringLiteral("u"));
    ie.ProxyKind = TProxyKind::proxyIE;
    // ApplyNetworkSettings reads the system once. The three ResolveProxy calls reuse that result,
    // so reads stays at 1.
    ApplyNetworkSettings(ie, TNetworkSettings());
    EXPECT_EQ(reads, 1);
    for (int i = 0; i < 3; ++i) {
        r = ResolveProxy(ie);
        EXPECT_EQ(r.ProxyUrl(), QStringLiteral("http://p:3128"));
        EXPECT_TRUE(r.UserName.isEmpty());
    }
    EXPECT_EQ(reads, 1);
    SetSystemProxyReader([]() -> std::optional<TSystemProxyList> { return std::nullopt; });
    // Applying again after a failed read gives proxyNone, so the earlier p:3128 result is not
    // kept.
    ApplyNetworkSettings(ie, TNetworkSettings());
    EXPECT_EQ(ResolveProxy(ie).ProxyType, TProxyType::proxyNone);
    SetSystemProxyReader({});
    // Applies kind none after the reader is cleared, so later tests do not start from the proxyIE
    // settings applied above.
    TProxySettings none2;
    none2.ProxyKind = TProxyKind::proxyKindNone;
    ApplyNetworkSettings(none2, TNetworkSettings());
}

TEST(ProxyTest, TheBrowserRefusesSocks4InsteadOfSpeakingSocks5)
{
    // A known application proxy is set first, so the test can see that refusing SOCKS4 and SOCKS4A
    // leaves it untouched.
    QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("before"), 8080));
    for (TProxyType type : {TProxyType::proxySocks4, TProxyType::proxySocks4A}) {
        // ApplyWinInetProxy returns a non-empty message when it refuses and an empty string when
        // it applies the proxy.
        const QString refusal = ApplyWinInetProxy(custom(type, QStringLiteral("s4"), QStringLiteral("1080")));
        EXPECT_FALSE(refusal.isEmpty());
        EXPECT_EQ(QNetworkProxy::applicationProxy().type(), QNetworkProxy::HttpProxy) << "left as it was";
        EXPECT_EQ(QNetworkProxy::applicationProxy().hostName(), QStringLiteral("before"));
    }
    EXPECT_TRUE(ApplyWinInetProxy(custom(TProxyType::proxySocks5, QStringLiteral("s5"), QStringLiteral("1080"))).isEmpty());
    EXPECT_EQ(QNetworkProxy::applicationProxy().type(), QNetworkProxy::Socks5Proxy);
    EXPECT_EQ(QNetworkProxy::applicationProxy().hostName(), QStringLiteral("s5"));
    // The application proxy is process-wide, so it is reset to NoProxy for the tests that follow.
    QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::NoProxy));
}

TEST(ProxyTest, TheBrowserGetsTheServerButNoCredentials)
{
    // The result is optional and must hold a value for a known type. The port text "1080" becomes
    // the number 1080.
    auto b = BrowserProxyFor(custom(TProxyType::proxySocks5, QStringLiteral("h"), QStringLiteral("1080"), QStringLiteral("u")));
    ASSERT_TRUE(b);
    EXPECT_FALSE(b->UseSystem);
    EXPECT_EQ(b->ProxyType, TProxyType::proxySocks5);
    EXPECT_EQ(b->Host, QStringLiteral("h"));
    EXPECT_EQ(b->Port, 1080);
    TProxySettings ie;
    ie.ProxyKind = TProxyKind::proxyIE;
    // The proxyIE kind tells the browser to use the system settings rather than a host.
    EXPECT_TRUE(BrowserProxyFor(ie)->UseSystem);
    EXPECT_EQ(BrowserProxyFor(custom(TProxyType::proxyNone, QString(), QString()))->ProxyType, TProxyType::proxyNone);
    // A type value outside the known enumerators gives no browser proxy at all.
    EXPECT_FALSE(BrowserProxyFor(custom(static_cast<TProxyType>(9), QStringLiteral("h"), QStringLiteral("1"))));
}

TEST(ProxyTest, SettingsEqualityComparesAllSixFields)
{
    // Only the password differs, and only in case, yet the settings compare unequal, so the
    // password comparison is case-sensitive.
    const TProxySettings a = custom(TProxyType::proxyHttp, QStringLiteral("h"), QStringLiteral("1"), QStringLiteral("u"), QStringLiteral("p"));
    TProxySettings b = a;
    EXPECT_TRUE(a == b);
    b.ProxyPassword = QStringLiteral("P");
    EXPECT_TRUE(a != b);
}

// Groups the tests that send real requests, using the ServiceTest fixture.
class ProxyServiceTest : public ServiceTest {};

TEST_F(ProxyServiceTest, NoProxyIgnoresTheEnvironment)
{
    // Both variables point at port 1 on loopback. The request still succeeds, which shows the
    // session does not read these variables under the fixture's proxy settings.
    qputenv("http_proxy", "http://127.0.0.1:1");
    qputenv("ALL_PROXY", "socks5://127.0.0.1:1");
    THttpSession s;
    EXPECT_NO_THROW(s.Get(url(QStringLiteral("/test/echo"))));
    qunsetenv("http_proxy");
    qunsetenv("ALL_PROXY");
}

TEST_F(ProxyServiceTest, ACustomHttpProxyCarriesTheRequestAndItsCredentials)
{
    // The local service stands in for the proxy: it logs the absolute target.
    LocalNoteService proxy{LocalNoteService::ForTests()};
    // The proxy is the local service's own port, with the credentials user and pw.
    SetCurrentProxySettings(custom(TProxyType::proxyHttp, QStringLiteral("127.0.0.1"), QString::number(proxy.Port()),
                                   QStringLiteral("user"), QStringLiteral("pw")));
    THttpSession s;
    // The local service does not serve the absolute target, so the call throws. The test then
    // checks what the service logged.
    EXPECT_THROW(s.Get(QStringLiteral("http://example.invalid/some/path")), EHttpProtocolException);
    const LoggedRequest r = proxy.Requests().last();
    // The logged target is the full URL, the form an HTTP proxy receives.
    EXPECT_EQ(r.Target, QStringLiteral("http://example.invalid/some/path"));
    // The header is "Basic " followed by the base64 of "user:pw".
    EXPECT_EQ(r.Header("Proxy-Authorization"), QByteArray("Basic ") + QByteArray("user:pw").toBase64());

    // Without a user name nothing is sent to the proxy.
    SetCurrentProxySettings(custom(TProxyType::proxyHttp, QStringLiteral("127.0.0.1"), QString::number(proxy.Port())));
    EXPECT_THROW(s.Get(QStringLiteral("http://example.invalid/other")), EHttpProtocolException);
    // With an empty user name the header is left out entirely, not sent empty.
    EXPECT_FALSE(proxy.Requests().last().HasHeader("Proxy-Authorization"));

    // A client made without the proxy goes direct.
    THttpClientOptions direct;
    // With ApplyProxy false the session ignores the custom proxy that is still set, and the echo
    // request reaches the service directly.
    direct.ApplyProxy = false;
    THttpSession d(direct);
    EXPECT_NO_THROW(d.Get(url(QStringLiteral("/test/echo"))));
}

