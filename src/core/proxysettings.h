#pragma once

#include <QString>

namespace qx {

// Which source decides the proxy of every HTTP client and of the embedded browser.
enum class TProxyKind : int {
    proxyKindNone = 0, // no proxy, whatever the environment says
    proxyIE = 1,       // follow the desktop's proxy configuration
    proxyCustom = 2,   // the proxy given in the record
};

// Protocol of a proxy; the ordinals are stored in the machine-wide settings.
enum class TProxyType : int {
    proxyNone = 0,
    proxyHttp = 1,
    proxySocks4 = 2,
    proxySocks4A = 3,
    proxySocks5 = 4,
};

// The proxy choice kept in the machine-wide settings (section "Proxy").
struct TProxySettings {
    TProxyKind ProxyKind = TProxyKind::proxyIE;
    TProxyType ProxyType = TProxyType::proxyNone; // read only for proxyCustom
    QString ProxyServer;
    QString ProxyPort; // parsed as an integer, 0 when it is not a number
    QString ProxyUserName; // empty = no authentication
    QString ProxyPassword;

    // All six fields, strings compared exactly.
    friend bool operator==(const TProxySettings& a, const TProxySettings& b)
    {
        return a.ProxyKind == b.ProxyKind && a.ProxyType == b.ProxyType && a.ProxyServer == b.ProxyServer
            && a.ProxyPort == b.ProxyPort && a.ProxyUserName == b.ProxyUserName && a.ProxyPassword == b.ProxyPassword;
    }
    friend bool operator!=(const TProxySettings& a, const TProxySettings& b) { return !(a == b); }
};

} // namespace qx
