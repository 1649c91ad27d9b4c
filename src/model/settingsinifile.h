#pragma once

#include "platform/exceptions.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>

namespace qx {

// An operation an ini object does not offer.
class ENotImplemented : public Exception {
public:
    using Exception::Exception;
    const char* className() const noexcept override { return "ENotImplemented"; }
};

// The ini-file interface the settings records read and write through, with a
// transaction bracket. Values are texts; the typed reads and writes are built
// on ReadString/WriteString and never depend on the locale.
class TSettingsIniFile {
public:
    explicit TSettingsIniFile(QString fileName) : m_fileName(std::move(fileName)) {}
    virtual ~TSettingsIniFile() = default;
    TSettingsIniFile(const TSettingsIniFile&) = delete;
    TSettingsIniFile& operator=(const TSettingsIniFile&) = delete;

    const QString& FileName() const { return m_fileName; }

    virtual QString ReadString(const QString& section, const QString& ident, const QString& def) = 0;
    virtual void WriteString(const QString& section, const QString& ident, const QString& value) = 0;
    // Appends the names of the section's keys to strings (the list is not cleared).
    virtual void ReadSection(const QString& section, QStringList& strings) = 0;
    virtual void ReadSections(QStringList& strings) = 0;
    virtual void ReadSectionValues(const QString& section, QStringList& strings) = 0;
    virtual void EraseSection(const QString& section) = 0;
    virtual void DeleteKey(const QString& section, const QString& ident) = 0;
    virtual void UpdateFile() = 0;
    virtual void BeginUpdate() {}
    virtual void EndUpdate() {}
    // Undoes what was written since BeginUpdate, where the store can; never
    // raises.
    virtual void CancelUpdate() noexcept {}

    // A decimal text (or "0x" hexadecimal); a text that does not parse as a
    // 32-bit integer gives def.
    int ReadInteger(const QString& section, const QString& ident, int def);
    void WriteInteger(const QString& section, const QString& ident, int value);
    // True for any non-zero number; written as "1" and "0".
    bool ReadBool(const QString& section, const QString& ident, bool def);
    void WriteBool(const QString& section, const QString& ident, bool value);
    // A decimal 64-bit integer; a text that does not parse gives def.
    std::int64_t ReadInt64(const QString& section, const QString& ident, std::int64_t def);
    void WriteInt64(const QString& section, const QString& ident, std::int64_t value);

    bool SectionExists(const QString& section);
    bool ValueExists(const QString& section, const QString& ident);

private:
    QString m_fileName;
};

// Makes a new ini object for one load or save; the caller owns it.
using TIniFileFactory = std::function<std::unique_ptr<TSettingsIniFile>()>;

// BeginUpdate on construction. Commit() ends the update (and raises when
// that fails); a scope left without Commit(), by an exception or a return,
// undoes the update. The destructor never raises.
class TSettingsUpdateScope {
public:
    explicit TSettingsUpdateScope(TSettingsIniFile& ini) : m_ini(ini) { m_ini.BeginUpdate(); }
    ~TSettingsUpdateScope()
    {
        if (!m_ended)
            m_ini.CancelUpdate();
    }
    void Commit()
    {
        m_ended = true;
        m_ini.EndUpdate();
    }
    TSettingsUpdateScope(const TSettingsUpdateScope&) = delete;
    TSettingsUpdateScope& operator=(const TSettingsUpdateScope&) = delete;

private:
    TSettingsIniFile& m_ini;
    bool m_ended = false;
};

} // namespace qx
