/*
 * Turns ini text into sections in file order, each with its key/value pairs in file order.
 * ReadOrderedIniFile reads a file, decodes it as UTF-8 and hands the text to ParseOrderedIni. Has
 * and Value look keys up in a parsed section.
 */
#include "orderedini.h"

#include <QFile>
#include <QStringDecoder>

namespace qx {

bool TOrderedIniSection::Has(const QString& key) const
{
    for (const auto& kv : Values) {
        if (kv.first.compare(key, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// Returns the first match. An absent key gives an empty string, just as a key written with an
// empty value does, so only Has tells the two apart.
QString TOrderedIniSection::Value(const QString& key) const
{
    for (const auto& kv : Values) {
        if (kv.first.compare(key, Qt::CaseInsensitive) == 0)
            return kv.second;
    }
    return {};
}

QList<TOrderedIniSection> ParseOrderedIni(const QString& text)
{
    QList<TOrderedIniSection> sections;
    TOrderedIniSection* current = nullptr;
    for (QStringView line : QStringView(text).split(QLatin1Char('\n'))) {
        line = line.trimmed();
        if (!line.isEmpty() && line.front() == QChar(0xFEFF))
            line = line.mid(1).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            const qsizetype close = line.indexOf(QLatin1Char(']'));
            // A "[" with no "]" ends the current section, so its keys are dropped until the next
            // good header, as are keys before any header.
            if (close <= 0) {
                current = nullptr;
                continue;
            }
            sections.append(TOrderedIniSection{line.mid(1, close - 1).trimmed().toString(), {}});
            current = &sections.last();
            continue;
        }
        if (!current)
            continue;
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq <= 0)
            continue;
        const QString key = line.left(eq).trimmed().toString();
        QStringView value = line.mid(eq + 1).trimmed();
        // Color = "red" gives key Color and value red; a lone quote or mismatched quotes stay as
        // written.
        if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') && value.back() == value.front())
            value = value.mid(1, value.size() - 2);
        if (!current->Has(key))
            current->Values.append({key, value.toString()});
    }
    return sections;
}

QList<TOrderedIniSection> ReadOrderedIniFile(const QString& fileName, bool* ok)
{
    if (ok)
        *ok = false;
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = f.readAll();
    if (f.error() != QFileDevice::NoError)
        return {};
    if (ok)
        *ok = true;
    QStringDecoder decode(QStringDecoder::Utf8);
    return ParseOrderedIni(decode(bytes));
}

} // namespace qx
