#pragma once

#include <QString>

namespace qx {

// Which source decides the proxy of every HTTP client.
enum class TProxyKind : int {
    proxyKindNone = 0, // no proxy
    proxyIE = 1,       // follow the system's Internet settings
    proxyCustom = 2,   // the proxy given in the record
};

// Protocol of a custom proxy.
enum class TProxyType : int {
    proxyNone = 0,
    proxyHttp = 1,
    proxySocks4 = 2,
    proxySocks4A = 3,
    proxySocks5 = 4,
};

// The proxy choice kept in the machine-wide settings. The enumerations are
// stored as their ordinals, so their order must never change.
struct TProxySettings {
    TProxyKind ProxyKind = TProxyKind::proxyIE;
    TProxyType ProxyType = TProxyType::proxyNone;
    QString ProxyServer;
    QString ProxyPort; // as typed; parsed as an integer where it is used
    QString ProxyUserName;
    QString ProxyPassword;

    // All six fields, strings compared exactly: tells whether the user changed
    // the proxy.
    friend bool operator==(const TProxySettings&, const TProxySettings&) = default;
};

// The limits of every HTTP request of the client, kept with the machine-wide
// settings. Values of 0 or below read as the defaults.
struct TNetworkSettings {
    // How long a connection (name look-up, TCP, TLS, a proxy's handshake)
    // may take.
    int ConnectTimeoutSeconds = 20;
    // A request that moves no byte in either direction for this long is cut.
    int StallTimeoutSeconds = 60;
    // TCP keep-alive: idle time before the first probe and between probes.
    int KeepAliveSeconds = 30;
    // The most an answer held in memory (JSON, error texts) may take, in MB
    // after decoding.
    int MaxAnswerMegabytes = 64;

    friend bool operator==(const TNetworkSettings&, const TNetworkSettings&) = default;
};

// Stored ordinals back to the enumerations; an ordinal outside the
// enumeration (a damaged or foreign row) gives the fallback.
TProxyKind ProxyKindFromOrdinal(int ordinal, TProxyKind fallback = TProxyKind::proxyIE);
TProxyType ProxyTypeFromOrdinal(int ordinal, TProxyType fallback = TProxyType::proxyNone);

} // namespace qx
