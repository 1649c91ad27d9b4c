/*
 * Tests the note cipher and password encoding. EncryptNoteContent returns upper-case hex of
 * DES-CBC output keyed from the password and user, and DecryptNoteContent reverses it. The tests
 * expect each failed decryption to raise ECryptographicException, with the wrong-password message
 * or a separate message for malformed hex, and never to return text. One test rebuilds the key by
 * hand to feed deliberately damaged plaintext through the real decryptor.
 */
#include "core/cryptography.h"
#include "core/security.h"

#include <gtest/gtest.h>

using namespace qx;

namespace {

const QString kHtml = QStringLiteral("<p>你好 QxNote</p>");
const QString kUser = QStringLiteral("10001");
const QString kPassword = QStringLiteral("secret");
const QString kWrongPassword = QStringLiteral("笔记内容解密失败，请确认密码是否正确。");

// Returns the exception message, or a marker when decryption succeeds, so each failure can be
// compared as a string.
QString decryptError(const QString& cipher, const QString& user, const QString& password)
{
    try {
        DecryptNoteContent(cipher, user, password);
    } catch (const ECryptographicException& e) {
        return e.message();
    }
    return QStringLiteral("<decrypted>");
}

} // namespace

TEST(NoteCipherTest, ExactCipherText)
{
    // Made independently: MD5 over "secret10001", halves combined by xor as
    // key and IV, DES-CBC-PKCS7 over the UTF-8 of the fixed prefix and the HTML.
    EXPECT_EQ(EncryptNoteContent(kHtml, kUser, kPassword),
              QStringLiteral("6775144403B04F8FD0E8FF5266ADB34D4BD2880993468CE081C72FE23A7BE02D"
                             "DE5A35623ADC534874A31EA6C9318BA2874092D82AB8B399A8A8C9228972DEF2"));
    // An empty note still gives 80 hex digits, 40 bytes, for the fixed prefix and padding. Its
    // first 64 digits match the non-empty note because each CBC block depends only on the
    // plaintext up to it.
    EXPECT_EQ(EncryptNoteContent(QString(), kUser, kPassword),
              QStringLiteral("6775144403B04F8FD0E8FF5266ADB34D4BD2880993468CE081C72FE23A7BE02D0B4423AEAA2EF897"));
    // Characters outside ASCII count as the substitute character in the key.
    EXPECT_EQ(EncryptNoteContent(kHtml, kUser, QStringLiteral("pä")), EncryptNoteContent(kHtml, kUser, QStringLiteral("p?")));
}

TEST(NoteCipherTest, RoundTrips)
{
    const QString cases[] = {QString(), kHtml, QStringLiteral("<div>中文笔记 😀 &amp; tab\t</div>").repeated(50)};
    for (const QString& html : cases) {
        const QString cipher = EncryptNoteContent(html, kUser, kPassword);
        // Each 8-byte DES block is 16 hex digits, so the length is a multiple of 16.
        EXPECT_EQ(cipher.size() % 16, 0);
        EXPECT_EQ(cipher, cipher.toUpper());
        EXPECT_EQ(DecryptNoteContent(cipher, kUser, kPassword), html);
        // Lenient hex: separators and lower case are accepted.
        EXPECT_EQ(DecryptNoteContent(cipher.toLower() + QStringLiteral("\r\n"), kUser, kPassword), html);
    }
}

TEST(NoteCipherTest, WrongKeyNeverYieldsText)
{
    const QString cipher = EncryptNoteContent(kHtml, kUser, kPassword);
    EXPECT_EQ(decryptError(cipher, kUser, QStringLiteral("Secret")), kWrongPassword);
    // Changing only the user also fails, so the key depends on the user as well as the password.
    EXPECT_EQ(decryptError(cipher, QStringLiteral("10002"), kPassword), kWrongPassword);
    EXPECT_EQ(decryptError(QString(), kUser, kPassword), kWrongPassword);
    // 30 hex digits are 15 bytes, not a whole number of 8-byte blocks, and that is reported
    // differently from a bad key.
    EXPECT_EQ(decryptError(cipher.left(30), kUser, kPassword), QStringLiteral("Illegal cipher text."));

    // Many wrong passwords: each fails with the message, none returns text.
    int failures = 0;
    for (int i = 0; i < 2000; ++i)
        failures += decryptError(cipher, kUser, QStringLiteral("pw%1").arg(i)) == kWrongPassword;
    EXPECT_EQ(failures, 2000);

}

TEST(NoteCipherTest, DamagedPlainTextIsRefused)
{
    // Re-encrypts the note's own plain text, altered, under the note key.
    const TBuffer digest = CreateMD5()->ComputeHash(QByteArray("secret10001"));
    const TBuffer key = TBuffer::BitwiseXor(digest.Left(8), digest.Right(8));
    // Encrypts with padding off, so the test controls every padding byte the decryptor will check.
    const auto cipherOf = [&](const QByteArray& padded) {
        IDESPtr des = CreateDES();
        des->SetKey(key);
        des->SetIV(key);
        des->SetPaddingMode(TPaddingMode::None);
        return des->Encrypt(padded).ToHexString();
    };
    IDESPtr raw = CreateDES();
    raw->SetKey(key);
    raw->SetIV(key);
    raw->SetPaddingMode(TPaddingMode::None);
    QByteArray plain = raw->Decrypt(TBuffer::FromHexString(EncryptNoteContent(kHtml, kUser, kPassword))).Bytes();
    // The last byte gives the padding length, so chopping that many bytes leaves the prefix plus
    // the HTML.
    plain.chop(plain.back());
    ASSERT_TRUE(plain.endsWith(kHtml.toUtf8()));
    // Pads with 'Y' until appending last lands on a multiple of 8. A 21-byte text gets two 'Y's
    // and then last, 24 bytes in all.
    const auto padTo8 = [](QByteArray b, char last) {
        while ((b.size() + 1) % 8 != 0)
            b += 'Y';
        return b + last;
    };
    // Sanity: the rebuilt text with proper padding decrypts.
    QByteArray good = plain;
    // Standard padding: 21 bytes get three bytes of value 3, and a length already a multiple of 8
    // gets a whole block of eights.
    const int k = 8 - good.size() % 8;
    good += QByteArray(k, char(k));
    EXPECT_EQ(DecryptNoteContent(cipherOf(good), kUser, kPassword), kHtml);

    // The last byte says 2, the byte before it is not 2: the last-byte rule
    // alone would pass this.
    EXPECT_EQ(decryptError(cipherOf(padTo8(plain, 2)), kUser, kPassword), kWrongPassword);
    // Zero and 9 are impossible padding lengths for an 8-byte block.
    EXPECT_EQ(decryptError(cipherOf(padTo8(plain, 0)), kUser, kPassword), kWrongPassword);
    EXPECT_EQ(decryptError(cipherOf(padTo8(plain, 9)), kUser, kPassword), kWrongPassword);
    // Well padded but not UTF-8.
    QByteArray bad = plain + "\xC3";
    const int k2 = 8 - bad.size() % 8;
    bad += QByteArray(k2, char(k2));
    EXPECT_EQ(decryptError(cipherOf(bad), kUser, kPassword), kWrongPassword);
}

TEST(NoteCipherTest, PasswordEncoding)
{
    const struct {
        int length;
        int base64Chars;
        bool lineBreakAfter76;
        int charsAfterBreak;
    } cases[] = {{0, 0, false, 0}, {54, 72, false, 0}, {55, 76, true, 0}, {57, 76, true, 0}, {58, 76, true, 4}};
    for (const auto& c : cases) {
        const QString encoded = EncodePassword(QString(c.length, QLatin1Char('a')));
        SCOPED_TRACE(c.length);
        EXPECT_EQ(encoded.size(), c.base64Chars + (c.lineBreakAfter76 ? 2 : 0) + c.charsAfterBreak);
        if (c.lineBreakAfter76) {
            EXPECT_EQ(encoded.mid(76, 2), QStringLiteral("\r\n"));
        }
    }
    EXPECT_EQ(EncodePassword(QStringLiteral("secret")), QStringLiteral("c2VjcmV0"));
    // Three characters give four output characters, so each character, ASCII or not, is encoded as
    // one byte.
    EXPECT_EQ(EncodePassword(QStringLiteral("密码x")), QStringLiteral("Pz94"));
}
