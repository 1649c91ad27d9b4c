/*
 * Turns ordinals read from stored settings back into the proxy enumerations, giving the caller's
 * fallback for any value outside an enumeration's range.
 */
#include "proxysettings.h"

namespace qx {

TProxyKind ProxyKindFromOrdinal(int ordinal, TProxyKind fallback)
{
    // The check assumes the members run without gaps from first to last; for example, 3 gives the
    // fallback here.
    if (ordinal < static_cast<int>(TProxyKind::proxyKindNone) || ordinal > static_cast<int>(TProxyKind::proxyCustom))
        return fallback;
    return static_cast<TProxyKind>(ordinal);
}

TProxyType ProxyTypeFromOrdinal(int ordinal, TProxyType fallback)
{
    if (ordinal < static_cast<int>(TProxyType::proxyNone) || ordinal > static_cast<int>(TProxyType::proxySocks5))
        return fallback;
    return static_cast<TProxyType>(ordinal);
}

} // namespace qx
