/*
 * Turns the machine id from the first usable file into an identifier scoped to this application.
 * GetIdentify tries the file names in order, reads at most 256 bytes of each, and passes them to
 * DeriveIdentifier. A file that fails to open or holds no valid id is skipped. Empty text comes
 * back when none qualifies.
 */
#include "machineidentity.h"

#include <QFile>
#include <QMessageAuthenticationCode>

namespace qx::platform {

QStringList TMachineIdFileProvider::DefaultFileNames()
{
    return {QStringLiteral("/etc/machine-id"), QStringLiteral("/var/lib/dbus/machine-id")};
}

const QByteArray& TMachineIdFileProvider::ApplicationId()
{
    static const QByteArray id = QByteArrayLiteral("2f0c8d7e9a4b4c61b3e5d1a87c6f0e29");
    return id;
}

TMachineIdFileProvider::TMachineIdFileProvider(QStringList fileNames)
    : m_fileNames(std::move(fileNames))
{
}

QString TMachineIdFileProvider::DeriveIdentifier(const QByteArray& machineId)
{
    // A machine id is 32 hex digits; anything else (an empty file, the
    // "uninitialized" marker of an early boot) would give every such machine
    // the same identifier.
    const QByteArray id = machineId.trimmed().toLower();
    if (id.size() != 32)
        return {};
    for (char c : id) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return {};
    }
    // The key is the 16 raw bytes decoded from the hex id, and the message is the application
    // identifier; the first 16 of the 32 digest bytes become 32 hex digits.
    const QByteArray mac = QMessageAuthenticationCode::hash(ApplicationId(), QByteArray::fromHex(id),
                                                            QCryptographicHash::Sha256);
    return QString::fromLatin1(mac.left(16).toHex());
}

QString TMachineIdFileProvider::GetIdentify()
{
    for (const QString& name : m_fileNames) {
        QFile f(name);
        if (!f.open(QIODevice::ReadOnly))
            continue;
        // More than 256 bytes could not pass the 32-digit check anyway.
        const QString id = DeriveIdentifier(f.read(256));
        if (!id.isEmpty())
            return id;
    }
    return {};
}

} // namespace qx::platform
