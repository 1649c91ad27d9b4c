#pragma once

#include "model/proxysettings.h"
#include "model/settings.h"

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

// The process-wide reading of the desktop's proxy. Only ApplyNetworkSettings
// reads the desktop (on the thread that applies the settings); clients on
// any thread take a copy of the last reading and never run the reader.
TIEProxy DesktopProxySnapshot();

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

// Resolves the settings: the last desktop reading for proxyIE (no credentials), the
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
// Sets the application proxy that the embedded browser reads. The browser
// speaks HTTP and SOCKS 5 proxies only: a SOCKS 4 or 4A proxy is refused and
// the browser keeps the proxy it had. Returns the refusal's text for the
// user, empty when the proxy was applied or left alone by the rules above.
QString ApplyWinInetProxy(const TProxySettings& settings);

// The machine-wide proxy and limits every new client applies. Setting the
// system proxy reads the desktop's configuration (main thread).
TProxySettings CurrentProxySettings();
void SetCurrentProxySettings(const TProxySettings& settings);
TNetworkSettings CurrentNetworkSettings();
void SetCurrentNetworkSettings(const TNetworkSettings& settings);

// THE call that puts the machine-wide network settings into effect for every
// HTTP client of the process (sync, account service, usage reports, update
// check, sign-in) and for the embedded browser. Call it on the main thread
// once the settings are loaded and again whenever the user changes them.
// With the system proxy chosen it reads the desktop's configuration here,
// once per call. Returns the browser's refusal text (see ApplyWinInetProxy),
// empty when everything was applied.
QString ApplyNetworkSettings(const TProxySettings& proxy, const TNetworkSettings& limits);
QString ApplyNetworkSettings(const TSystemSettings& settings);

} // namespace qx
