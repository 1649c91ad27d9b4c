/*
 * Parses service answers into JSON and reads their members. ParseJson tries a strict read first;
 * only for text that fails it does it make a second read on a compacted copy in which characters
 * of code 32 or below between tokens are dropped and those inside strings become escapes. The
 * member readers turn strings, numbers and booleans into the wanted type, and send whole numbers
 * through one 64-bit range check that throws EMalformedAnswer.
 */
#include "network.h"

#include <QJsonDocument>
#include <QRegularExpression>

#include <cmath>

namespace qx {

namespace {

QJsonValue parseStrict(const QByteArray& bytes)
{
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &err);
    // A parse error, or any parsed document that is neither an object nor an array, yields
    // Undefined.
    if (err.error != QJsonParseError::NoError)
        return QJsonValue(QJsonValue::Undefined);
    if (doc.isObject())
        return doc.object();
    if (doc.isArray())
        return doc.array();
    return QJsonValue(QJsonValue::Undefined);
}

// Drops every character of code 32 or below between tokens. Inside a string
// literal a blank stays and a control character becomes its \u escape, so
// the value the parser reads is the one the service sent.
QString compactOutsideStrings(const QString& text)
{
    QString out;
    out.reserve(text.size());
    bool inString = false;
    bool escaped = false;
    for (const QChar c : text) {
        const ushort u = c.unicode();
        if (!inString) {
            if (u <= 32)
                continue;
            if (c == QLatin1Char('"'))
                inString = true;
            out += c;
            continue;
        }
        if (escaped) {
            escaped = false;
            if (u < 32) {
                // A broken escape: keep the character itself.
                out += QStringLiteral("u%1").arg(u, 4, 16, QLatin1Char('0'));
                continue;
            }
            out += c;
            continue;
        }
        if (c == QLatin1Char('\\')) {
            escaped = true;
            out += c;
        } else if (c == QLatin1Char('"')) {
            inString = false;
            out += c;
        } else if (u < 32) {
            out += QStringLiteral("\\u%1").arg(u, 4, 16, QLatin1Char('0'));
        } else {
            out += c;
        }
    }
    return out;
}

// 2^63: the first double past the range of a signed 64-bit integer.
constexpr double kInt64Limit = 9223372036854775808.0;

bool fitsInt64(double d)
{
    // -2^63 is exactly the smallest int64 and is accepted; 2^63 itself is one past the largest and
    // is rejected.
    return d >= -kInt64Limit && d < kInt64Limit;
}

[[noreturn]] void outOfRange(const QString& name)
{
    throw EMalformedAnswer(QStringLiteral("The number of \"%1\" in the answer is out of range.").arg(name));
}

} // namespace

QJsonObject NewJsonObject()
{
    return QJsonObject();
}

QJsonValue ParseStrictJsonUtf8(const QByteArray& bytes)
{
    return parseStrict(bytes);
}

QJsonValue ParseJson(const QString& text)
{
    QJsonValue v = parseStrict(text.toUtf8());
    // Empty text and text that parsed strictly both skip the lenient second read.
    if (!v.isUndefined() || text.isEmpty())
        return v;
    return parseStrict(compactOutsideStrings(text).toUtf8());
}

QString JsonString(const QJsonObject& o, const QString& name)
{
    const QJsonValue v = o.value(name);
    if (v.isString())
        return v.toString();
    if (v.isDouble()) {
        const double d = v.toDouble();
        // 12.0 reads as "12" and 1e20 raises out of range. A fraction such as 0.1 keeps 17
        // significant digits, giving "0.10000000000000001".
        if (std::isfinite(d) && d == std::trunc(d)) {
            if (!fitsInt64(d))
                outOfRange(name);
            return QString::number(static_cast<qint64>(d));
        }
        return QString::number(d, 'g', 17);
    }
    if (v.isBool())
        return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    return QString();
}

bool JsonBool(const QJsonObject& o, const QString& name)
{
    const QJsonValue v = o.value(name);
    if (v.isBool())
        return v.toBool();
    if (v.isDouble())
        return v.toDouble() != 0;
    if (v.isString())
        return v.toString().compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
    return false;
}

std::int64_t JsonInt64(const QJsonObject& o, const QString& name)
{
    const QJsonValue v = o.value(name);
    if (v.isDouble()) {
        const double d = v.toDouble();
        // NaN and infinities are rejected. Other values are truncated toward zero, so 3.9 gives 3
        // and -3.9 gives -3.
        if (!std::isfinite(d) || !fitsInt64(d))
            outOfRange(name);
        return static_cast<std::int64_t>(std::trunc(d));
    }
    if (v.isString()) {
        const QString text = v.toString().trimmed();
        bool ok = false;
        // toLongLong fails both on overflow and on non-digits. The regex tells them apart:
        // "99999999999999999999" raises, while "abc" reads as 0.
        const qint64 n = text.toLongLong(&ok);
        if (ok)
            return n;
        // Digits that do not fit are a number out of range, not "no number".
        static const QRegularExpression digits(QStringLiteral("^[+-]?[0-9]+$"));
        if (digits.match(text).hasMatch())
            outOfRange(name);
        return 0;
    }
    if (v.isBool())
        return v.toBool() ? 1 : 0;
    return 0;
}

QByteArray JsonToUtf8(const QJsonObject& o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

} // namespace qx
