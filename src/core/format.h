#pragma once

#include <QString>
#include <QVariant>
#include <QVariantList>

namespace qx {

// Printf-style formatting with the conversions the system's texts use:
// %s, %d, %u, %x/%X, %f/%.Nf, %g, %%, with optional argument index ("%1:d"),
// '-' flag, width and precision. Never depends on the locale. A missing
// argument or a mismatched conversion renders as empty text rather than throw,
// because these texts mostly end in logs.
QString FormatList(const QString& format, const QVariantList& args);

template <typename... Args>
QString Format(const QString& format, Args&&... args)
{
    return FormatList(format, QVariantList{QVariant::fromValue(std::forward<Args>(args))...});
}

} // namespace qx
