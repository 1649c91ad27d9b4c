#pragma once

// The previous version's "Settings.ini", read as Windows read its ini files:
// UTF-16LE with a byte-order mark or UTF-8 (with or without one), sections
// and keys compared without regard to case, the first of two equal keys
// wins, white space around names and values and one pair of quotes around a
// value dropped, lines starting with ";" or "#" ignored. Read only: every
// write raises ENotImplemented.

#include "model/settingsinifile.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <vector>

namespace qx {

class TV3SettingsIniFile final : public TSettingsIniFile {
public:
    // Reads the file at once; a file that cannot be read raises EFOpenError.
    explicit TV3SettingsIniFile(const QString& fileName);
    // Over text already in memory (the file name is only a label).
    TV3SettingsIniFile(const QString& fileName, const QByteArray& bytes);

    // The text of the bytes: UTF-16LE after FF FE, otherwise UTF-8 (a UTF-8
    // byte-order mark dropped).
    static QString DecodeText(const QByteArray& bytes);

    QString ReadString(const QString& section, const QString& ident, const QString& def) override;
    void WriteString(const QString& section, const QString& ident, const QString& value) override;
    void ReadSection(const QString& section, QStringList& strings) override;
    void ReadSections(QStringList& strings) override;
    void ReadSectionValues(const QString& section, QStringList& strings) override;
    void EraseSection(const QString& section) override;
    void DeleteKey(const QString& section, const QString& ident) override;
    void UpdateFile() override;

private:
    struct Section {
        QString Name;
        std::vector<std::pair<QString, QString>> Values;
    };
    void parse(const QString& text);
    const Section* find(const QString& section) const;

    std::vector<Section> fSections;
};

} // namespace qx
