/*
 * Decides which proxy the process's HTTP clients and embedded browser use. The desktop's
 * configuration comes from GNOME's gsettings, the proxy environment variables, or a reader
 * installed through SetSystemProxyReader. It becomes a per-scheme server list, which
 * ParseSystemProxyList turns into a TIEProxy cache. SetCurrentProxySettings takes that reading on
 * the calling thread and stores it with the settings in process-wide locked values, so
 * ResolveProxy on worker threads only copies the last reading. ApplyNetworkSettings stores the
 * limits, then the proxy settings, then sets the Qt application proxy through ApplyWinInetProxy.
 */
#include "proxy.h"

#include "core/logging.h"
#include "platform/lockedvalue.h"

#include <QElapsedTimer>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

#include <atomic>

namespace qx {

namespace {

// A function-local static, so the slot exists on first use whatever the static initialisation
// order. An empty function here makes RefreshIEProxy fall back to ReadDesktopProxyList.
TLockedValue<std::function<std::optional<TSystemProxyList>()>>& readerSlot()
{
    static TLockedValue<std::function<std::optional<TSystemProxyList>()>> reader;
    return reader;
}

std::int64_t monotonicMs()
{
    // The timer is started once, on the first call, so all later readings count from that moment.
    static QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    // Offset so that a first reading is never mistaken for a recent one.
    return clock.elapsed() + 1000000;
}

// "host:port" from a proxy address written as a URL or as host:port.
QString hostPortOf(const QString& value)
{
    QString v = value.trimmed();
    if (v.isEmpty())
        return QString();
    if (!v.contains(QLatin1String("://")))
        v.prepend(QStringLiteral("http://"));
    const QUrl url(v);
    if (!url.isValid() || url.host().isEmpty())
        return QString();
    // port(-1) returns -1 when the URL has no port, so the result then holds the host alone.
    const int port = url.port(-1);
    return port > 0 ? url.host() + QLatin1Char(':') + QString::number(port) : url.host();
}

QString unquote(QString s)
{
    s = s.trimmed();
    // Strips one pair of single quotes around a value, so 'proxy.local' becomes proxy.local; a
    // lone quote is left as it is.
    if (s.size() >= 2 && s.startsWith(QLatin1Char('\'')) && s.endsWith(QLatin1Char('\'')))
        s = s.mid(1, s.size() - 2);
    return s;
}

// GNOME's settings through the gsettings tool; nothing when the tool is
// missing or the mode is not "manual".
std::optional<TSystemProxyList> readGnomeProxy()
{
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("gsettings"));
    if (tool.isEmpty())
        return std::nullopt;
    QProcess p;
    p.start(tool, {QStringLiteral("list-recursively"), QStringLiteral("org.gnome.system.proxy")});
    // Waits at most 3000 ms. A tool still running is killed and briefly waited for, and the
    // desktop then counts as unreadable.
    if (!p.waitForFinished(3000)) {
        p.kill();
        p.waitForFinished(1000);
        return std::nullopt;
    }
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return std::nullopt;
    QString mode;
    QString host[3];
    QString port[3];
    const char* const schemas[3] = {"org.gnome.system.proxy.http", "org.gnome.system.proxy.https", "org.gnome.system.proxy.socks"};
    for (const QString& line : QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'))) {
        // Each output line is "schema key value". The value may contain spaces, so the fields from
        // the third on are joined back together.
        const QStringList f = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (f.size() < 3)
            continue;
        const QString value = unquote(f.mid(2).join(QLatin1Char(' ')));
        if (f[0] == QLatin1String("org.gnome.system.proxy") && f[1] == QLatin1String("mode"))
            mode = value;
        // Index i ties the http, https and socks schemas to the names array below, so both arrays
        // must keep the same order.
        for (int i = 0; i < 3; ++i) {
            if (f[0] == QLatin1String(schemas[i])) {
                if (f[1] == QLatin1String("host"))
                    host[i] = value;
                else if (f[1] == QLatin1String("port"))
                    port[i] = value;
            }
        }
    }
    if (mode != QLatin1String("manual"))
        return std::nullopt;
    const char* const names[3] = {"http=", "https=", "socks="};
    QStringList entries;
    for (int i = 0; i < 3; ++i) {
        if (!host[i].isEmpty())
            entries << QLatin1String(names[i]) + host[i] + QLatin1Char(':') + (port[i].isEmpty() ? QStringLiteral("0") : port[i]);
    }
    TSystemProxyList list;
    list.UseProxy = !entries.isEmpty();
    // The trailing ";" keeps a single entry in the per-scheme form.
    list.ServerList = entries.isEmpty() ? QString() : entries.join(QLatin1Char(';')) + QLatin1Char(';');
    return list;
}

// Lets ResolveProxy log only the first non-empty proxy of the process; exchange lets exactly one
// thread see false.
std::atomic<bool> g_proxyLogged{false};

TLockedValue<TProxySettings>& currentSettings()
{
    static TLockedValue<TProxySettings> s;
    return s;
}

} // namespace

TSystemProxyList ProxyListFromEnvironment(const std::function<QString(const char*)>& getenv)
{
    // Returns the first variable whose trimmed value is non-empty, so the lower-case name wins
    // over the upper-case one. The value itself is returned untrimmed.
    auto first = [&](std::initializer_list<const char*> names) {
        for (const char* n : names) {
            const QString v = getenv(n);
            if (!v.trimmed().isEmpty())
                return v;
        }
        return QString();
    };
    QStringList entries;
    const QString http = hostPortOf(first({"http_proxy", "HTTP_PROXY"}));
    const QString https = hostPortOf(first({"https_proxy", "HTTPS_PROXY"}));
    const QString all = first({"all_proxy", "ALL_PROXY"});
    const bool allIsSocks = all.trimmed().startsWith(QLatin1String("socks"), Qt::CaseInsensitive);
    if (!http.isEmpty())
        entries << QStringLiteral("http=") + http;
    else if (!all.isEmpty() && !allIsSocks && !hostPortOf(all).isEmpty())
        entries << QStringLiteral("http=") + hostPortOf(all);
    if (!https.isEmpty())
        entries << QStringLiteral("https=") + https;
    if (allIsSocks && !hostPortOf(all).isEmpty())
        entries << QStringLiteral("socks=") + hostPortOf(all);
    TSystemProxyList list;
    list.UseProxy = !entries.isEmpty();
    list.ServerList = entries.isEmpty() ? QString() : entries.join(QLatin1Char(';')) + QLatin1Char(';');
    return list;
}

std::optional<TSystemProxyList> ReadDesktopProxyList()
{
    // GNOME's settings win only in manual mode. Otherwise the environment is used, which always
    // yields a list, possibly with UseProxy false.
    if (auto gnome = readGnomeProxy())
        return gnome;
    return ProxyListFromEnvironment([](const char* name) { return QString::fromLocal8Bit(qgetenv(name)); });
}

void SetSystemProxyReader(std::function<std::optional<TSystemProxyList>()> reader)
{
    readerSlot().Set(std::move(reader));
}

void ParseSystemProxyList(const TSystemProxyList& list, TIEProxy& cache)
{
    // The cache is cleared first, so every early return below leaves it with no proxy.
    cache.ProxyType = TProxyType::proxyNone;
    cache.ProxyServer.clear();
    cache.ProxyPort = 0;
    // Lower-casing lets the scheme names match in any case, but it also lower-cases the host.
    const QString servers = list.ServerList.toLower();
    if (!list.UseProxy || servers.isEmpty())
        return;
    QString entry;
    TProxyType type = TProxyType::proxyHttp;
    // With ";" only the http= entry is used, or failing that the socks= entry as SOCKS 4; an
    // https= entry alone gives no proxy. For example, "https=a:1;socks=b:1080;" yields proxySocks4
    // b:1080. "http=" does not match inside "https=".
    if (servers.contains(QLatin1Char(';'))) {
        qsizetype at = servers.indexOf(QLatin1String("http="));
        if (at < 0) {
            at = servers.indexOf(QLatin1String("socks="));
            type = TProxyType::proxySocks4;
        }
        if (at < 0)
            return;
        entry = servers.mid(at);
        // Drops the "scheme=" prefix, then cuts the entry at the next ";".
        entry = entry.mid(entry.indexOf(QLatin1Char('=')) + 1);
        const qsizetype end = entry.indexOf(QLatin1Char(';'));
        if (end >= 0)
            entry.truncate(end);
    } else {
        entry = servers;
    }
    // Without ";" the whole text, e.g. "h:8080", is one HTTP proxy. A missing port, a non-number
    // or a value outside 0..65535 leaves 80, so "h:abc" gives h:80.
    int port = 80;
    const qsizetype colon = entry.indexOf(QLatin1Char(':'));
    if (colon >= 0) {
        bool ok = false;
        const int p = entry.mid(colon + 1).toInt(&ok);
        if (ok && p >= 0 && p <= 65535)
            port = p;
        entry.truncate(colon);
    }
    cache.ProxyType = type;
    cache.ProxyServer = entry;
    cache.ProxyPort = static_cast<std::uint16_t>(port);
}

void RefreshIEProxy(TIEProxy& cache, std::optional<std::int64_t> nowTick)
{
    // A cache with Status 1 and a reading under 60000 ms old is kept. For example, with
    // RefreshTick 1000000, now 1059999 returns early and now 1060000 reads again.
    const std::int64_t now = nowTick ? *nowTick : monotonicMs();
    if (cache.Status == 1 && now - cache.RefreshTick < 60000)
        return;
    // The cache is cleared and stamped before reading, so a failed read still counts as a reading
    // and is not retried for 60000 ms.
    cache.ProxyType = TProxyType::proxyNone;
    cache.ProxyServer.clear();
    cache.ProxyPort = 0;
    cache.Status = 1;
    cache.RefreshTick = now;
    // The reader is copied into a local before it is called, so the slot's lock is not held while
    // a slow reader runs.
    const std::function<std::optional<TSystemProxyList>()> reader = readerSlot().Get();
    const std::optional<TSystemProxyList> list = reader ? reader() : ReadDesktopProxyList();
    if (!list)
        return;
    ParseSystemProxyList(*list, cache);
}

namespace {

TLockedValue<TIEProxy>& desktopReading()
{
    static TLockedValue<TIEProxy> cache;
    return cache;
}

TLockedValue<TNetworkSettings>& currentLimits()
{
    static TLockedValue<TNetworkSettings> s;
    return s;
}

} // namespace

TIEProxy DesktopProxySnapshot()
{
    return desktopReading().Get();
}

QString TResolvedProxy::ProxyUrl() const
{
    const char* scheme = nullptr;
    switch (ProxyType) {
    case TProxyType::proxyHttp: scheme = "http"; break;
    case TProxyType::proxySocks4: scheme = "socks4"; break;
    // 4A and 5 let the proxy resolve the host name.
    case TProxyType::proxySocks4A: scheme = "socks4a"; break;
    case TProxyType::proxySocks5: scheme = "socks5h"; break;
    default: return QString();
    }
    QString host = Host;
    if (host.contains(QLatin1Char(':')) && !host.startsWith(QLatin1Char('[')))
        host = QLatin1Char('[') + host + QLatin1Char(']');
    return QLatin1String(scheme) + QStringLiteral("://") + host + QLatin1Char(':') + QString::number(Port);
}

TResolvedProxy ResolveProxy(const TProxySettings& settings)
{
    TResolvedProxy r;
    switch (settings.ProxyKind) {
    case TProxyKind::proxyIE: {
        // Never read here: this runs on worker threads, and reading the
        // desktop may start a program.
        const TIEProxy cache = DesktopProxySnapshot();
        r.ProxyType = cache.ProxyType;
        r.Host = cache.ProxyServer;
        r.Port = cache.ProxyPort;
        break;
    }
    case TProxyKind::proxyCustom: {
        r.ProxyType = settings.ProxyType;
        r.Host = settings.ProxyServer;
        bool ok = false;
        const int port = settings.ProxyPort.trimmed().toInt(&ok);
        r.Port = ok ? port : 0;
        r.UserName = settings.ProxyUserName;
        r.Password = settings.ProxyPassword;
        break;
    }
    default:
        r.ProxyType = TProxyType::proxyNone;
        break;
    }
    // Any other type, including a value outside the enumeration, becomes proxyNone, so callers
    // only ever see these five.
    if (r.ProxyType != TProxyType::proxyNone && r.ProxyType != TProxyType::proxyHttp && r.ProxyType != TProxyType::proxySocks4
        && r.ProxyType != TProxyType::proxySocks4A && r.ProxyType != TProxyType::proxySocks5)
        r.ProxyType = TProxyType::proxyNone;
    if (r.ProxyType != TProxyType::proxyNone && !g_proxyLogged.exchange(true))
        AppLogFormat(LogLevel::Debug, QStringLiteral("TProxyType:%d %s:%d"), static_cast<int>(r.ProxyType), r.Host, r.Port);
    return r;
}

std::optional<TBrowserProxy> BrowserProxyFor(const TProxySettings& settings)
{
    TBrowserProxy b;
    // An unknown kind or type gives nullopt, which makes ApplyWinInetProxy leave the browser as it
    // was.
    switch (settings.ProxyKind) {
    case TProxyKind::proxyKindNone:
        return b;
    case TProxyKind::proxyIE:
        b.UseSystem = true;
        return b;
    case TProxyKind::proxyCustom:
        break;
    default:
        return std::nullopt;
    }
    switch (settings.ProxyType) {
    case TProxyType::proxyNone:
        return b;
    case TProxyType::proxyHttp:
    case TProxyType::proxySocks4:
    case TProxyType::proxySocks4A:
    case TProxyType::proxySocks5:
        b.ProxyType = settings.ProxyType;
        b.Host = settings.ProxyServer;
        // A port that is not a number parses as 0.
        b.Port = settings.ProxyPort.trimmed().toInt();
        return b;
    default:
        return std::nullopt;
    }
}

QString ApplyWinInetProxy(const TProxySettings& settings)
{
    const std::optional<TBrowserProxy> b = BrowserProxyFor(settings);
    if (!b)
        return QString();
    if (b->UseSystem) {
        // Only system configuration is switched on here; the application proxy set earlier is not
        // reset.
        QNetworkProxyFactory::setUseSystemConfiguration(true);
        return QString();
    }
    if (b->ProxyType == TProxyType::proxySocks4 || b->ProxyType == TProxyType::proxySocks4A) {
        // Sending a SOCKS 4 proxy's traffic as SOCKS 5 fails in ways the user
        // cannot see: say so and leave the browser as it was.
        const QString text = QStringLiteral("内置浏览器不支持 SOCKS 4 和 SOCKS 4A 代理，网页中的图片等内容不会经过该代理。"
                                            "如需全部经过代理，请改用 HTTP 或 SOCKS 5 代理。");
        AppLogFormat(LogLevel::Warn, QStringLiteral("The embedded browser cannot use a SOCKS 4/4A proxy; its proxy is left unchanged."));
        return text;
    }
    // System configuration is switched off before the explicit application proxy is set, so that
    // proxy is the one used.
    QNetworkProxyFactory::setUseSystemConfiguration(false);
    if (b->ProxyType == TProxyType::proxyNone) {
        QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::NoProxy));
        return QString();
    }
    // Only HTTP and SOCKS 5 reach this point, so anything not HTTP maps to Qt's Socks5Proxy.
    const auto type = b->ProxyType == TProxyType::proxyHttp ? QNetworkProxy::HttpProxy : QNetworkProxy::Socks5Proxy;
    QNetworkProxy::setApplicationProxy(QNetworkProxy(type, b->Host, static_cast<quint16>(b->Port)));
    return QString();
}

TProxySettings CurrentProxySettings()
{
    return currentSettings().Get();
}

void SetCurrentProxySettings(const TProxySettings& settings)
{
    // Only the system choice reads the desktop. A fresh TIEProxy has Status 0, so RefreshIEProxy
    // always reads here instead of reusing its 60000 ms window.
    if (settings.ProxyKind == TProxyKind::proxyIE) {
        // Read outside every lock: the reader may run a program.
        TIEProxy reading;
        RefreshIEProxy(reading);
        // The reading is stored before the settings, so a thread that sees proxyIE in the new
        // settings already finds the new reading.
        desktopReading().Set(reading);
    }
    currentSettings().Set(settings);
}

TNetworkSettings CurrentNetworkSettings()
{
    return currentLimits().Get();
}

void SetCurrentNetworkSettings(const TNetworkSettings& settings)
{
    currentLimits().Set(settings);
}

QString ApplyNetworkSettings(const TProxySettings& proxy, const TNetworkSettings& limits)
{
    // Limits are stored first, then the proxy settings. The browser proxy is applied last, and its
    // refusal text is what the caller receives.
    SetCurrentNetworkSettings(limits);
    SetCurrentProxySettings(proxy);
    return ApplyWinInetProxy(proxy);
}

QString ApplyNetworkSettings(const TSystemSettings& settings)
{
    return ApplyNetworkSettings(settings.Proxy, settings.Network);
}

} // namespace qx
