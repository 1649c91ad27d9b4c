/*
 * Builds typed reads and writes on the abstract ReadString, WriteString and ReadSection, parsing
 * texts without regard to locale and returning the given default whenever a stored text fails to
 * parse.
 */
#include "settingsinifile.h"

namespace qx {

int TSettingsIniFile::ReadInteger(const QString& section, const QString& ident, int def)
{
    const QString text = ReadString(section, ident, QString()).trimmed();
    bool ok = false;
    int value = 0;
    // Hexadecimal only with digits after the prefix: " 0x1F " gives 31, while "0x" alone fails to
    // parse as decimal and gives def. A value outside the int range, such as "0xFFFFFFFF", also
    // gives def.
    if (text.size() > 2 && text[0] == QLatin1Char('0') && (text[1] == QLatin1Char('x') || text[1] == QLatin1Char('X')))
        value = text.mid(2).toInt(&ok, 16);
    else
        value = text.toInt(&ok, 10);
    return ok ? value : def;
}

void TSettingsIniFile::WriteInteger(const QString& section, const QString& ident, int value)
{
    WriteString(section, ident, QString::number(value));
}

bool TSettingsIniFile::ReadBool(const QString& section, const QString& ident, bool def)
{
    // For example "2" reads as true, while "yes" does not parse and gives def.
    return ReadInteger(section, ident, def ? 1 : 0) != 0;
}

void TSettingsIniFile::WriteBool(const QString& section, const QString& ident, bool value)
{
    WriteString(section, ident, value ? QStringLiteral("1") : QStringLiteral("0"));
}

std::int64_t TSettingsIniFile::ReadInt64(const QString& section, const QString& ident, std::int64_t def)
{
    bool ok = false;
    // Decimal only, with no hexadecimal prefix.
    const qlonglong value = ReadString(section, ident, QString()).trimmed().toLongLong(&ok, 10);
    return ok ? value : def;
}

void TSettingsIniFile::WriteInt64(const QString& section, const QString& ident, std::int64_t value)
{
    WriteString(section, ident, QString::number(static_cast<qlonglong>(value)));
}

bool TSettingsIniFile::SectionExists(const QString& section)
{
    QStringList keys;
    ReadSection(section, keys);
    // A section with no keys reads as absent.
    return !keys.isEmpty();
}

bool TSettingsIniFile::ValueExists(const QString& section, const QString& ident)
{
    QStringList keys;
    ReadSection(section, keys);
    return keys.contains(ident, Qt::CaseInsensitive);
}

} // namespace qx
