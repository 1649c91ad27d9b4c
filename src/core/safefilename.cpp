/*
 * Strips an outside file name down to its last path component, blanks control characters, trims it
 * and shortens it by whole code points to 255 UTF-8 bytes, keeping a short extension.
 */
#include "safefilename.h"

#include <algorithm>

namespace qx {

namespace {

constexpr int kMaxNameBytes = 255;

int utf8Size(const QString& s)
{
    return static_cast<int>(s.toUtf8().size());
}

// Drops whole code points from the end until the text fits.
QString cutToBytes(QString s, int maxBytes)
{
    while (!s.isEmpty() && utf8Size(s) > maxBytes) {
        s.chop(1);
        // Chopping a low surrogate leaves its high surrogate behind, which goes too, so no half
        // pair stays.
        if (!s.isEmpty() && s.back().isHighSurrogate())
            s.chop(1);
    }
    return s;
}

} // namespace

QString SafeFileNameComponent(const QString& name, const QString& fallback)
{
    const qsizetype cut = std::max(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
    QString s = name.mid(cut + 1);
    for (QChar& c : s) {
        if (c.unicode() < 32 || c.unicode() == 127)
            c = QLatin1Char('_');
    }
    s = s.trimmed();
    if (utf8Size(s) > kMaxNameBytes) {
        const qsizetype dot = s.lastIndexOf(QLatin1Char('.'));
        // A dot at index 0, as in a hidden name, is no extension; "a.pdf" keeps ".pdf".
        const QString ext = dot > 0 && s.size() - dot <= 16 ? s.mid(dot) : QString();
        s = cutToBytes(s.left(s.size() - ext.size()), kMaxNameBytes - utf8Size(ext)) + ext;
    }
    if (s.isEmpty() || s == QLatin1String(".") || s == QLatin1String(".."))
        return fallback;
    return s;
}

} // namespace qx
