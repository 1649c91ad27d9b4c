#pragma once

#include <QString>
#include <QStringList>

namespace qx::platform {

// Tells the machine's identifier. Implementations answer the empty text when
// they cannot tell; they never raise.
class IMachineIdentityProvider {
public:
    virtual ~IMachineIdentityProvider() = default;
    virtual QString GetIdentify() = 0;
};

// The Linux provider: the machine id of the first readable file among
// `fileNames` (the system's machine-id files by default), hashed so that the
// raw machine id never leaves the machine and other programs cannot link
// their identifiers to ours: HMAC-SHA256 keyed by the machine id over an
// application identifier, the first 16 bytes as 32 lower-case hex digits.
// The application identifier is public by nature (it only separates
// programs), so it is a constant, not a secret.
class TMachineIdFileProvider : public IMachineIdentityProvider {
public:
    static QStringList DefaultFileNames();
    static const QByteArray& ApplicationId();

    explicit TMachineIdFileProvider(QStringList fileNames = DefaultFileNames());
    QString GetIdentify() override;

    // The derived identifier of one machine id (32 hex digits), or empty
    // when the text is not a machine id.
    static QString DeriveIdentifier(const QByteArray& machineId);

private:
    QStringList m_fileNames;
};

} // namespace qx::platform
