#include "security.h"

#include "cryptography.h"

#include <QStringDecoder>

namespace qx {

namespace {

// Put before the note HTML in the plain text. Decryption only counts and drops
// these 31 UTF-16 code units: other clients may use a text of their own.
const QString kContentPrefix = QStringLiteral("加密笔记 QxNote locked note, v5.0: ");
constexpr int kContentPrefixLength = 31;

const QString kWrongPassword = QStringLiteral("笔记内容解密失败，请确认密码是否正确。");

TBuffer noteKey(const QString& userID, const QString& password)
{
    const TBuffer digest = CreateMD5()->ComputeHash(ToAsciiBytes(password + userID));
    return TBuffer::BitwiseXor(digest.Left(8), digest.Right(8));
}

IDESPtr noteCipher(const QString& userID, const QString& password)
{
    const TBuffer key = noteKey(userID, password);
    IDESPtr des = CreateDES();
    des->SetKey(key);
    des->SetIV(key);
    return des;
}

} // namespace

QByteArray ToAsciiBytes(const QString& text)
{
    QByteArray bytes(text.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text.at(i).unicode();
        bytes[i] = u < 0x80 ? char(u) : '?';
    }
    return bytes;
}

QString EncryptNoteContent(const QString& content, const QString& userID, const QString& password)
{
    Q_ASSERT(kContentPrefix.size() == kContentPrefixLength);
    IDESPtr des = noteCipher(userID, password);
    return des->Encrypt(TBuffer((kContentPrefix + content).toUtf8())).ToHexString();
}

QString DecryptNoteContent(const QString& cipherText, const QString& userID, const QString& password)
{
    IDESPtr des = noteCipher(userID, password);
    // The padding is checked here in full rather than by its last byte only,
    // and the UTF-8 strictly: text made with the right key always passes both,
    // while a wrong key must never come back as garbage that a later save would
    // encrypt again.
    des->SetPaddingMode(TPaddingMode::None);
    QByteArray plain = des->Decrypt(TBuffer::FromHexString(cipherText)).Bytes();
    if (plain.isEmpty())
        throw ECryptographicException(kWrongPassword);
    const int n = quint8(plain.back());
    if (n < 1 || n > 8)
        throw ECryptographicException(kWrongPassword);
    for (qsizetype i = plain.size() - n; i < plain.size(); ++i) {
        if (quint8(plain[i]) != n)
            throw ECryptographicException(kWrongPassword);
    }
    plain.chop(n);

    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    const QString text = decoder.decode(plain);
    if (decoder.hasError() || text.size() < kContentPrefixLength)
        throw ECryptographicException(kWrongPassword);
    return text.mid(kContentPrefixLength);
}

QString EncodePassword(const QString& password)
{
    const QByteArray base64 = ToAsciiBytes(password).toBase64();
    QString out;
    out.reserve(base64.size() + base64.size() / 76 * 2);
    for (qsizetype i = 0; i < base64.size(); i += 76) {
        const QByteArray line = base64.mid(i, 76);
        out += QString::fromLatin1(line);
        if (line.size() == 76)
            out += QStringLiteral("\r\n");
    }
    return out;
}

} // namespace qx
