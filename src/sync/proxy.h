#pragma once

#include "model/proxysettings.h"

#include <QString>
#include <cstdint>
#include <functional>
#include <optional>

class QNetworkProxy;

namespace qx {

// The cached reading of the desktop's proxy configuration.
struct TIEProxy {
    int Status = 0; // 0 = never read, 1 = read at least once
    TProxyType ProxyType = TProxyType::proxyNone; // proxyNone, proxyHttp or proxySocks4
    std::int64_t RefreshTick = 0; // monotonic milliseconds of the last reading
    std::uint16_t ProxyPort = 0;
    QString ProxyServer;
};

// What the desktop says, in the per-connection form: whether a proxy is in use
// and the server list ("host:port", or "http=host:port;socks=host:port;...").
struct TSystemProxyList {
    bool UseProxy = false;
    QString ServerList;
};

// Reads the desktop's proxy configuration: GNOME's proxy settings when they say
// "manual", otherwise the http_proxy/all_proxy environment variables. Returns
// nothing when it cannot be read.
std::optional<TSystemProxyList> ReadDesktopProxyList();

// Replaces the reader (tests); an empty function restores the desktop reader.
void SetSystemProxyReader(std::function<std::optional<TSystemProxyList>()> reader);

// The server list of the desktop's configuration rendered from the
// environment's proxy variables (http_proxy, all_proxy and their upper-case
// forms); "socks=" for a SOCKS address. Exposed for tests.
TSystemProxyList ProxyListFromEnvironment(const std::function<QString(const char*)>& getenv);

// Applies the parsing rules to a server list: an entry per scheme when it
// contains ";" (http= first, then socks=), else the whole text is one HTTP
// proxy; "host:port", port 80 when absent or not a number.
void ParseSystemProxyList(const TSystemProxyList& list, TIEProxy& cache);

// Reads the desktop configuration into the cache unless it was read less
// than 60000 ms ago. nowTick defaults to the monotonic clock.
void RefreshIEProxy(TIEProxy& cache, std::optional<std::int64_t> nowTick = std::nullopt);

// The process-wide cache.
TIEProxy& GlobalIEProxy();

// The proxy a client uses once the settings are resolved.
struct TResolvedProxy {
    TProxyType ProxyType = TProxyType::proxyNone;
    QString Host;
    int Port = 0;
    QString UserName;
    QString Password;

    // The proxy address in the client's form ("socks5://h:1080", "http://h:3128"),
    // empty for no proxy. Carries no credentials.
    QString ProxyUrl() const;
};

// Resolves the settings: the desktop cache for proxyIE (no credentials), the
// record for proxyCustom (a port that is not a number counts as 0), no
// proxy for proxyKindNone.
TResolvedProxy ResolveProxy(const TProxySettings& settings);

// The proxy the embedded browser of this process uses: nothing for
// proxyIE (the browser follows the desktop by itself), no proxy for
// proxyKindNone and custom proxyNone, the custom HTTP or SOCKS proxy
// otherwise (credentials are not passed). A type outside the enumeration
// gives std::nullopt and leaves the browser untouched.
struct TBrowserProxy {
    bool UseSystem = false;
    TProxyType ProxyType = TProxyType::proxyNone;
    QString Host;
    int Port = 0;
};
std::optional<TBrowserProxy> BrowserProxyFor(const TProxySettings& settings);
// Sets the application proxy that the embedded browser reads.
void ApplyWinInetProxy(const TProxySettings& settings);

// The machine-wide proxy every new client applies; the settings store sets it
// after loading and whenever the user changes it.
TProxySettings CurrentProxySettings();
void SetCurrentProxySettings(const TProxySettings& settings);

} // namespace qx
