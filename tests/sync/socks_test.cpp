// A custom SOCKS 5 proxy with user and password, through a tiny proxy of our own.
#include "synctest.h"

#include "core/databasescripts.h"
#include "core/dbcommand.h"
#include "core/sqlite3wrap.h"
#include "model/settings.h"
#include "model/sqliteini.h"
#include "testenv.h"

#include "sync/httpsession.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>

using namespace qx;
using namespace qxtest;

namespace {

// Accepts SOCKS 5 connections with user/password authentication and relays
// them to 127.0.0.1 (every host name is taken to be local).
class TinySocks5 {
public:
    // Binds to port 0 on loopback so the system picks a free port, reads it back into port with
    // getsockname, then starts the accept loop on its own thread.
    TinySocks5()
    {
        fListen = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fListen, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fListen, 8);
        socklen_t len = sizeof a;
        ::getsockname(fListen, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        fThread = std::thread([this] { serve(); });
    }
    // fStop ends the accept loop within one 20 ms poll; a connection that is still being relayed
    // delays the join until the relay's 5 s idle poll runs out.
    ~TinySocks5()
    {
        fStop = true;
        fThread.join();
        ::close(fListen);
    }

    // What the last handled client sent: its user, its password, the address type byte, and for
    // type 3 the host name; tests read them after the request has ended.
    int port = 0;
    std::string user, password, host;
    int addressType = 0;

private:
    // recv may return fewer bytes than asked for, so this loops until n bytes have arrived, and
    // returns false on close or error.
    static bool readAll(int fd, void* buf, size_t n)
    {
        auto* p = static_cast<char*>(buf);
        while (n > 0) {
            const ssize_t r = ::recv(fd, p, n, 0);
            if (r <= 0)
                return false;
            p += r;
            n -= static_cast<size_t>(r);
        }
        return true;
    }
    // Handles one connection at a time on this thread, so a second client waits until the previous
    // relay ends.
    void serve()
    {
        while (!fStop) {
            pollfd p{fListen, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0)
                continue;
            const int c = ::accept(fListen, nullptr, nullptr);
            if (c >= 0)
                handle(c);
        }
    }
    void handle(int c)
    {
        // Room for the two-byte greeting plus up to 255 method bytes; the same buffer later takes
        // the four-byte request header.
        unsigned char b[262];
        // Greeting: version 5 and a method count, then that many method bytes, which are read but
        // not looked at.
        if (!readAll(c, b, 2) || b[0] != 5 || !readAll(c, b + 2, b[1])) {
            ::close(c);
            return;
        }
        // Always picks method 2, user and password, whatever the client offered.
        const unsigned char choose[2] = {5, 2};
        ::send(c, choose, 2, 0);
        // Auth request: a version byte and the user length, then the user, a password length byte,
        // and the password.
        if (!readAll(c, b, 2))
            return (void)::close(c);
        // 256 bytes fit any length byte; the string is then cut to the length actually sent.
        user.assign(256, '\0');
        readAll(c, user.data(), b[1]);
        user.resize(b[1]);
        unsigned char plen = 0;
        readAll(c, &plen, 1);
        password.assign(plen, '\0');
        readAll(c, password.data(), plen);
        // Status 0 accepts whatever credentials were sent.
        const unsigned char ok[2] = {1, 0};
        ::send(c, ok, 2, 0);
        // Connect request: version, command, reserved byte and address type; the command is not
        // checked.
        if (!readAll(c, b, 4))
            return (void)::close(c);
        addressType = b[3];
        // Type 3 is a name, sent as a length byte followed by the name, and it is kept in host;
        // any other type is read as four address bytes.
        if (addressType == 3) {
            unsigned char n = 0;
            readAll(c, &n, 1);
            host.assign(n, '\0');
            readAll(c, host.data(), n);
        } else {
            readAll(c, b, 4);
        }
        unsigned char portBytes[2];
        readAll(c, portBytes, 2);
        const int target = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        std::memcpy(&a.sin_port, portBytes, 2);
        if (::connect(target, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(target);
            return (void)::close(c);
        }
        const unsigned char reply[10] = {5, 0, 0, 1, 127, 0, 0, 1, 0, 0};
        ::send(c, reply, sizeof reply, 0);
        relay(c, target);
        ::close(target);
        ::close(c);
    }
    // Copies data both ways until either side closes or fails, or both stay idle for 5 s;
    // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE.
    static void relay(int a, int b)
    {
        char buf[16384];
        for (;;) {
            pollfd p[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
            if (::poll(p, 2, 5000) <= 0)
                return;
            for (int i = 0; i < 2; ++i) {
                if (p[i].revents & (POLLIN | POLLHUP)) {
                    const ssize_t n = ::recv(p[i].fd, buf, sizeof buf, 0);
                    if (n <= 0)
                        return;
                    ::send(i == 0 ? b : a, buf, static_cast<size_t>(n), MSG_NOSIGNAL);
                }
            }
        }
    }

    int fListen = -1;
    std::atomic<bool> fStop{false};
    std::thread fThread;
};

class SocksTest : public ServiceTest {};

} // namespace

TEST_F(SocksTest, ACustomSocks5ProxyWithCredentialsResolvesNamesItself)
{
    // The host name in the URL does not resolve, so the request succeeds only if the name is
    // handed to the proxy as type 3 rather than resolved locally; the proxy then reaches the
    // service on loopback.
    TinySocks5 socks;
    TProxySettings s;
    s.ProxyKind = TProxyKind::proxyCustom;
    s.ProxyType = TProxyType::proxySocks5;
    s.ProxyServer = QStringLiteral("127.0.0.1");
    s.ProxyPort = QString::number(socks.port);
    s.ProxyUserName = QStringLiteral("user");
    s.ProxyPassword = QStringLiteral("secret");
    SetCurrentProxySettings(s);
    THttpSession session;
    const QJsonObject echo =
        session.GetJson(QStringLiteral("http://proxied.invalid:%1/test/echo").arg(service->Port())).toObject();
    EXPECT_EQ(echo.value(QStringLiteral("method")).toString(), QStringLiteral("GET"));
    EXPECT_EQ(socks.user, "user");
    EXPECT_EQ(socks.password, "secret");
    EXPECT_EQ(socks.addressType, 3) << "the host name goes to the proxy";
    EXPECT_EQ(socks.host, "proxied.invalid");
}

// The proxy and its credentials as the user saved them in the machine-wide
// settings store reach the clients through the one call that applies them.
TEST_F(SocksTest, TheSavedProxySettingsReachEveryClient)
{
    // The settings live in a fresh System.db built from the system script in a temp folder;
    // factory gives each TSystemSettings its own TSqliteIni over the shared connection.
    TempDir dir;
    const QString file = dir.file(QStringLiteral("System.db"));
    TSQLite3Database db;
    OpenOrCreateDatabase(db, file, TDatabaseScripts::SystemScript());
    IDBConnectionPtr connection = CreateSqliteConnection(&db, file);
    const TIniFileFactory factory = [&]() -> std::unique_ptr<TSettingsIniFile> {
        return std::make_unique<TSqliteIni>(file, connection);
    };

    const auto custom = [](TProxyType type, const QString& host, int port, const QString& user, const QString& password) {
        TProxySettings s;
        s.ProxyKind = TProxyKind::proxyCustom;
        s.ProxyType = type;
        s.ProxyServer = host;
        s.ProxyPort = QString::number(port);
        s.ProxyUserName = user;
        s.ProxyPassword = password;
        return s;
    };
    // An HTTP proxy with credentials (the local service logs what it gets).
    LocalNoteService proxy{LocalNoteService::ForTests()};
    {
        // Saved through one TSystemSettings and loaded through another, so the stored form is
        // tested and not only the object in memory.
        TSystemSettings saved;
        saved.SetIniFileFactory(factory);
        saved.Load();
        saved.Proxy = custom(TProxyType::proxyHttp, QStringLiteral("127.0.0.1"), proxy.Port(),
                             QStringLiteral("user"), QStringLiteral("pw"));
        saved.Save();
    }
    TSystemSettings loaded;
    loaded.SetIniFileFactory(factory);
    loaded.Load();
    EXPECT_TRUE(ApplyNetworkSettings(loaded).isEmpty());
    THttpSession viaHttp;
    // The local service acting as proxy answers with an error, so Get throws; what counts is that
    // the request it logged has the absolute URL as its target and Basic credentials for user:pw.
    EXPECT_THROW(viaHttp.Get(QStringLiteral("http://example.invalid/p")), EHttpProtocolException);
    ASSERT_FALSE(proxy.Requests().isEmpty());
    EXPECT_EQ(proxy.Requests().last().Target, QStringLiteral("http://example.invalid/p"));
    EXPECT_EQ(proxy.Requests().last().Header("Proxy-Authorization"), QByteArray("Basic ") + QByteArray("user:pw").toBase64());

    // SOCKS 5 with credentials: the clients speak it; the browser takes it too.
    TinySocks5 socks;
    // Switching to SOCKS 5 goes through Save and Load again before it is applied.
    loaded.Proxy = custom(TProxyType::proxySocks5, QStringLiteral("127.0.0.1"), socks.port,
                          QStringLiteral("sockuser"), QStringLiteral("s3cret"));
    loaded.Save();
    loaded.Load();
    EXPECT_TRUE(ApplyNetworkSettings(loaded).isEmpty());
    THttpSession viaSocks;
    const QJsonObject echo =
        viaSocks.GetJson(QStringLiteral("http://proxied.invalid:%1/test/echo").arg(service->Port())).toObject();
    EXPECT_EQ(echo.value(QStringLiteral("method")).toString(), QStringLiteral("GET"));
    EXPECT_EQ(socks.user, "sockuser");
    EXPECT_EQ(socks.password, "s3cret");

    // The limits saved with them apply as well.
    loaded.Network.StallTimeoutSeconds = 7;
    loaded.Save();
    loaded.Load();
    ApplyNetworkSettings(loaded);
    EXPECT_EQ(CurrentNetworkSettings().StallTimeoutSeconds, 7);

    // Resets the process-wide proxy and limits so later tests run without a proxy; the connection
    // is released before the database is closed.
    TProxySettings none;
    none.ProxyKind = TProxyKind::proxyKindNone;
    ApplyNetworkSettings(none, TNetworkSettings());
    connection.reset();
    db.Close();
}
