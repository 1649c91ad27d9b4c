/*
 * Reads the previous version's ini text once into an in-memory list of sections, each holding its
 * key/value pairs in file order, and answers every read from that list. Both constructors decode
 * the bytes and hand the text to parse, which alone fills fSections. Every lookup goes through
 * find and compares names without regard to case. WriteString, EraseSection and DeleteKey raise,
 * and UpdateFile does nothing.
 */
#include "v3settingsini.h"

#include "core/format.h"

#include <QFile>
#include <QRegularExpression>
#include <QStringDecoder>

namespace qx {

TV3SettingsIniFile::TV3SettingsIniFile(const QString& fileName) : TSettingsIniFile(fileName)
{
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly))
        throw EFOpenError(Format(QStringLiteral("Cannot open file \"%s\". %s"), fileName, f.errorString()));
    parse(DecodeText(f.readAll()));
}

TV3SettingsIniFile::TV3SettingsIniFile(const QString& fileName, const QByteArray& bytes) : TSettingsIniFile(fileName)
{
    parse(DecodeText(bytes));
}

QString TV3SettingsIniFile::DecodeText(const QByteArray& bytes)
{
    // Only the two mark bytes are skipped before decoding; text without a mark is taken as UTF-8.
    if (bytes.startsWith("\xFF\xFE")) {
        QStringDecoder decoder(QStringConverter::Utf16LE);
        return decoder.decode(bytes.mid(2));
    }
    QStringDecoder decoder(QStringConverter::Utf8);
    return decoder.decode(bytes.startsWith("\xEF\xBB\xBF") ? bytes.mid(3) : bytes);
}

void TV3SettingsIniFile::parse(const QString& text)
{
    Section* current = nullptr;
    // "\r\n" is tried first so that a CRLF counts as one line break and not two.
    const QStringList lines = text.split(QRegularExpression(QStringLiteral("\r\n|\r|\n")));
    for (const QString& raw : lines) {
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            const qsizetype close = line.indexOf(QLatin1Char(']'));
            // A header without "]" is skipped and current is left unchanged, so the keys after it
            // land in the section before it.
            if (close < 0)
                continue;
            const QString name = line.mid(1, close - 1).trimmed();
            // A repeated header, such as "[proxy]" after "[Proxy]", reopens the earlier section,
            // so the keys of both parts are kept together in one section.
            current = const_cast<Section*>(find(name));
            if (!current) {
                fSections.push_back(Section{name, {}});
                current = &fSections.back();
            }
            continue;
        }
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        // Keys before the first section, lines without "=" and lines starting with "=" are
        // dropped.
        if (!current || eq <= 0)
            continue;
        const QString key = line.left(eq).trimmed();
        QString value = line.mid(eq + 1).trimmed();
        // For example, 'abc' becomes abc, but "a' is kept as it is because its two ends differ.
        if (value.size() >= 2 && (value.front() == QLatin1Char('"') || value.front() == QLatin1Char('\''))
            && value.back() == value.front())
            value = value.mid(1, value.size() - 2);
        bool known = false;
        // The first of two equal keys wins: after "a=1" and "A=2", ReadString answers 1.
        for (const auto& kv : current->Values)
            known = known || kv.first.compare(key, Qt::CaseInsensitive) == 0;
        if (!known)
            current->Values.emplace_back(key, value);
    }
}

const TV3SettingsIniFile::Section* TV3SettingsIniFile::find(const QString& section) const
{
    for (const Section& s : fSections)
        if (s.Name.compare(section, Qt::CaseInsensitive) == 0)
            return &s;
    return nullptr;
}

QString TV3SettingsIniFile::ReadString(const QString& section, const QString& ident, const QString& def)
{
    if (const Section* s = find(section))
        for (const auto& kv : s->Values)
            if (kv.first.compare(ident, Qt::CaseInsensitive) == 0)
                return kv.second;
    // The default is answered when either the section or the key is missing.
    return def;
}

void TV3SettingsIniFile::ReadSection(const QString& section, QStringList& strings)
{
    if (const Section* s = find(section))
        for (const auto& kv : s->Values)
            strings << kv.first;
}

void TV3SettingsIniFile::ReadSections(QStringList& strings)
{
    for (const Section& s : fSections)
        strings << s.Name;
}

void TV3SettingsIniFile::ReadSectionValues(const QString& section, QStringList& strings)
{
    if (const Section* s = find(section))
        for (const auto& kv : s->Values)
            strings << kv.first + QLatin1Char('=') + kv.second;
}

// The previous version's files are never changed.
void TV3SettingsIniFile::WriteString(const QString&, const QString&, const QString&)
{
    throw ENotImplemented(QStringLiteral("TV3SettingsIniFile.WriteString"));
}

void TV3SettingsIniFile::EraseSection(const QString&)
{
    throw ENotImplemented(QStringLiteral("TV3SettingsIniFile.EraseSection"));
}

void TV3SettingsIniFile::DeleteKey(const QString&, const QString&)
{
    throw ENotImplemented(QStringLiteral("TV3SettingsIniFile.DeleteKey"));
}

void TV3SettingsIniFile::UpdateFile() {}

} // namespace qx
