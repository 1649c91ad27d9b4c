#pragma once

// The tagged value that property changes carry (old and new value) and that
// the mapper reads, writes and binds. A QVariant holding the property's own
// type: integers, Booleans, enumerations, flag sets, doubles, texts, UTC
// times. TValueTraits<T> says, per property type, how a value is captured,
// replayed, normalised and bound; specialise it for a new property type.

#include <QDateTime>
#include <QFlags>
#include <QString>
#include <QVariant>

#include <cstdint>
#include <type_traits>

namespace qx {

using TValue = QVariant;

// What the mapper knows of a property's type.
enum class TPropertyKind {
    Integer,     // integers of any width
    Boolean,     // bound as 0/1
    Enumeration, // bound as the ordinal
    Set,         // a flag set, bound as the integer of its bits
    Double,
    DateTime,    // QDateTime in UTC, bound as epoch milliseconds, 0 = empty
    String,
};

template <typename T, typename Enable = void>
struct TValueTraits; // no default: an unsupported property type does not compile

template <typename T>
struct TValueTraits<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
    static constexpr TPropertyKind Kind = TPropertyKind::Integer;
    static TValue ToValue(T v) { return TValue::fromValue(v); }
    static T FromValue(const TValue& v) { return static_cast<T>(v.toLongLong()); }
    static std::int64_t Normalize(T v) { return static_cast<std::int64_t>(v); }
    static T FromInt64(std::int64_t v) { return static_cast<T>(v); }
};

template <>
struct TValueTraits<bool> {
    static constexpr TPropertyKind Kind = TPropertyKind::Boolean;
    static TValue ToValue(bool v) { return TValue(v); }
    static bool FromValue(const TValue& v) { return v.toBool(); }
    static std::int64_t Normalize(bool v) { return v ? 1 : 0; }
    static bool FromInt64(std::int64_t v) { return v != 0; }
};

template <typename E>
struct TValueTraits<E, std::enable_if_t<std::is_enum_v<E>>> {
    static constexpr TPropertyKind Kind = TPropertyKind::Enumeration;
    static TValue ToValue(E v) { return TValue::fromValue(v); }
    static E FromValue(const TValue& v)
    {
        if (v.metaType() == QMetaType::fromType<E>())
            return v.value<E>();
        return static_cast<E>(v.toLongLong());
    }
    static std::int64_t Normalize(E v) { return static_cast<std::int64_t>(v); }
    static E FromInt64(std::int64_t v) { return static_cast<E>(v); }
};

// A set whose member n has the bit 1 << n: the enumeration's values are bits.
template <typename E>
struct TValueTraits<QFlags<E>> {
    static constexpr TPropertyKind Kind = TPropertyKind::Set;
    static TValue ToValue(QFlags<E> v) { return TValue::fromValue(v); }
    static QFlags<E> FromValue(const TValue& v)
    {
        if (v.metaType() == QMetaType::fromType<QFlags<E>>())
            return v.value<QFlags<E>>();
        return FromInt64(v.toLongLong());
    }
    static std::int64_t Normalize(QFlags<E> v) { return static_cast<std::int64_t>(v.toInt()); }
    static QFlags<E> FromInt64(std::int64_t v) { return QFlags<E>::fromInt(static_cast<typename QFlags<E>::Int>(v)); }
};

template <>
struct TValueTraits<double> {
    static constexpr TPropertyKind Kind = TPropertyKind::Double;
    static TValue ToValue(double v) { return TValue(v); }
    static double FromValue(const TValue& v) { return v.toDouble(); }
};

template <>
struct TValueTraits<QString> {
    static constexpr TPropertyKind Kind = TPropertyKind::String;
    static TValue ToValue(const QString& v) { return TValue(v); }
    static QString FromValue(const TValue& v) { return v.toString(); }
};

// Times stay in UTC from the column to the entity and back; an invalid time
// is the empty time and is stored as 0.
template <>
struct TValueTraits<QDateTime> {
    static constexpr TPropertyKind Kind = TPropertyKind::DateTime;
    static TValue ToValue(const QDateTime& v) { return TValue(v); }
    static QDateTime FromValue(const TValue& v)
    {
        if (v.metaType() == QMetaType::fromType<QDateTime>())
            return v.toDateTime().toUTC();
        return FromInt64(v.toLongLong());
    }
    static std::int64_t Normalize(const QDateTime& v) { return v.isValid() ? v.toMSecsSinceEpoch() : 0; }
    static QDateTime FromInt64(std::int64_t ms) { return ms == 0 ? QDateTime() : QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC); }
};

// Whether a property type is an ordinal kind whose normalised form is an
// integer (and so is read and bound as one).
template <typename T>
constexpr bool IsInt64Normalized = TValueTraits<T>::Kind == TPropertyKind::Integer || TValueTraits<T>::Kind == TPropertyKind::Boolean
    || TValueTraits<T>::Kind == TPropertyKind::Enumeration || TValueTraits<T>::Kind == TPropertyKind::Set
    || TValueTraits<T>::Kind == TPropertyKind::DateTime;

} // namespace qx
