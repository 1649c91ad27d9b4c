#include "model/tags.h"

namespace qx {

namespace {

constexpr int MaxTagLength = 20;
constexpr QChar FullWidthComma = QChar(0xFF0C);

} // namespace

QString TrimText(const QString& text)
{
    qsizetype first = 0;
    qsizetype last = text.size();
    while (first < last && text.at(first).unicode() <= 0x20)
        ++first;
    while (last > first && text.at(last - 1).unicode() <= 0x20)
        --last;
    return text.mid(first, last - first);
}

QStringList ParseTags(const QString& text)
{
    const QString trimmed = TrimText(text);
    QString clean;
    clean.reserve(trimmed.size());
    for (const QChar c : trimmed) {
        if (c.unicode() >= 0x20)
            clean.append(c);
    }

    QStringList result;
    qsizetype start = 0;
    for (qsizetype i = 0; i <= clean.size(); ++i) {
        if (i < clean.size() && clean.at(i) != QLatin1Char(',') && clean.at(i) != FullWidthComma)
            continue;
        const QString tag = TrimText(clean.mid(start, i - start)).left(MaxTagLength);
        start = i + 1;
        if (!tag.isEmpty() && !result.contains(tag, Qt::CaseSensitive))
            result.append(tag);
    }
    return result;
}

QString JoinTags(const QStringList& tags)
{
    return tags.join(QStringLiteral(", "));
}

} // namespace qx
