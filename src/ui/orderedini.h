#pragma once

#include <QList>
#include <QPair>
#include <QString>

namespace qx {

// One section of an ini file, with its keys in file order.
struct TOrderedIniSection {
    QString Name;
    // Keys as written; the first of a repeated key wins (later ones are dropped).
    QList<QPair<QString, QString>> Values;

    // Keys compare without regard to case.
    bool Has(const QString& key) const;
    QString Value(const QString& key) const;
};

// Reads an ini file keeping its sections in file order (a theme's sections are
// applied in the order they are written, so a later one can refine an earlier
// one). The rules are those of the settings code: UTF-8 text, keys without
// regard to case, the first of a repeated key wins, values trimmed and
// stripped of one pair of surrounding quotes, ";" starts a comment line.
// A section named twice is kept twice. ok (when given) is false when the file
// cannot be read; the answer is then empty.
QList<TOrderedIniSection> ReadOrderedIniFile(const QString& fileName, bool* ok = nullptr);
QList<TOrderedIniSection> ParseOrderedIni(const QString& text);

} // namespace qx
