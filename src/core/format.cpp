/*
 * Expands a printf-like format against a list of QVariant arguments in one left-to-right pass,
 * using no locale and throwing nothing. Each specifier takes the next argument unless it names an
 * index, and pad widens the piece it yields with spaces.
 */
#include "format.h"

namespace qx {

namespace {

// Pads with spaces up to `width`, on the right when `left` is set ("%-5s" turns "ab" into "ab
// "). A piece that is already as wide or wider comes back whole and is never cut.
QString pad(QString s, int width, bool left)
{
    if (width > s.size()) {
        if (left)
            s = s.leftJustified(width, QLatin1Char(' '));
        else
            s = s.rightJustified(width, QLatin1Char(' '));
    }
    return s;
}

} // namespace

QString FormatList(const QString& format, const QVariantList& args)
{
    QString out;
    out.reserve(format.size() + 16 * args.size());
    int next = 0;
    const int n = format.size();
    for (int i = 0; i < n; ++i) {
        const QChar c = format.at(i);
        if (c != QLatin1Char('%')) {
            out += c;
            continue;
        }
        if (i + 1 < n && format.at(i + 1) == QLatin1Char('%')) {
            out += QLatin1Char('%');
            ++i;
            continue;
        }
        int j = i + 1;
        // optional "index:"
        int k = j;
        while (k < n && format.at(k).isDigit())
            ++k;
        // The digits are an argument index only when a ':' follows them, so in "%12d" they are the
        // width. The index counts from 0.
        int argIndex = -1;
        if (k > j && k < n && format.at(k) == QLatin1Char(':')) {
            argIndex = format.mid(j, k - j).toInt();
            j = k + 1;
        }
        bool left = false;
        if (j < n && format.at(j) == QLatin1Char('-')) {
            left = true;
            ++j;
        }
        // A leading 0 is just a width digit: "%05d" with 7 gives "    7". Zeros come only from the
        // precision: "%.3d" gives "007".
        int width = 0;
        while (j < n && format.at(j).isDigit())
            width = width * 10 + format.at(j++).digitValue();
        int precision = -1;
        if (j < n && format.at(j) == QLatin1Char('.')) {
            ++j;
            precision = 0;
            while (j < n && format.at(j).isDigit())
                precision = precision * 10 + format.at(j++).digitValue();
        }
        // A specifier cut off by the end of the format is copied as written.
        if (j >= n) {
            out += format.mid(i);
            break;
        }
        const QChar conv = format.at(j).toLower();
        const bool upper = format.at(j).isUpper();
        // An explicit index also moves the sequence on: after "%2:s", a bare "%s" takes argument
        // 3. A missing argument is an empty QVariant, so %s gives empty text and %d gives "0".
        if (argIndex >= 0)
            next = argIndex;
        const QVariant v = next < args.size() ? args.at(next) : QVariant();
        ++next;
        QString piece;
        switch (conv.unicode()) {
        case 's':
            piece = v.toString();
            if (precision >= 0)
                piece.truncate(precision);
            break;
        case 'd':
            piece = QString::number(v.toLongLong());
            if (precision > 0 && piece.size() < precision)
                piece = piece.rightJustified(precision, QLatin1Char('0'));
            break;
        case 'u':
            piece = QString::number(v.toULongLong());
            break;
        case 'x':
            piece = QString::number(v.toULongLong(), 16);
            if (upper)
                piece = piece.toUpper();
            if (precision > 0 && piece.size() < precision)
                piece = piece.rightJustified(precision, QLatin1Char('0'));
            break;
        case 'f':
        case 'n':
            piece = QString::number(v.toDouble(), 'f', precision < 0 ? 2 : precision);
            break;
        case 'g':
            piece = QString::number(v.toDouble(), 'g', precision < 0 ? 15 : precision);
            break;
        case 'e':
            piece = QString::number(v.toDouble(), 'e', precision < 0 ? 15 : precision);
            break;
        // An unknown conversion is written back as its specifier text, but it still uses up an
        // argument.
        default:
            piece = format.mid(i, j - i + 1);
            break;
        }
        out += pad(piece, width, left);
        i = j;
    }
    return out;
}

} // namespace qx
