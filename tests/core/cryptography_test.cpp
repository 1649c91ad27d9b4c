/*
 * Tests the cryptography helpers: the TBuffer byte container with its hex text, slicing and bound
 * errors, MD5 over bytes, text, streams and files, DES in CBC and ECB modes under each padding
 * mode, and the random byte generator. Objects come from the Create factory functions, and errors
 * are checked by the exact message of the exception type thrown. A DES object is given key, IV,
 * cipher mode and padding mode before Encrypt or Decrypt. Each case builds fresh objects, so no
 * state carries over between cases.
 */
#include "core/cryptography.h"
#include "testenv.h"

#include <QBuffer>
#include <gtest/gtest.h>

using namespace qx;

namespace {

QByteArray hex(const char* text)
{
    return QByteArray::fromHex(text);
}

// Runs f and returns the message of an exception of type E. When nothing is thrown it returns a
// marker no expected message equals, so the check fails. Exceptions of other types are not caught
// here and fail the test through the framework.
template <typename E, typename F>
QString messageOf(F&& f)
{
    try {
        f();
    } catch (const E& e) {
        return e.message();
    }
    return QStringLiteral("<no exception>");
}

// A null IV skips SetIV, as the ECB cases do. Mode and padding default to CBC and PKCS7, the same
// defaults a new DES object reports.
IDESPtr des(const char* key, const char* iv, TCipherMode mode = TCipherMode::CBC,
            TPaddingMode padding = TPaddingMode::PKCS7)
{
    IDESPtr d = CreateDES();
    d->SetKey(TBuffer(hex(key)));
    if (iv)
        d->SetIV(TBuffer(hex(iv)));
    d->SetCipherMode(mode);
    d->SetPaddingMode(padding);
    return d;
}

} // namespace

TEST(BufferTest, LenientHexText)
{
    const struct {
        const char* text;
        QByteArray bytes;
    } cases[] = {
        {"0x0A0b", hex("0a0b")},
        {"0A0", hex("0a")},               // odd last digit ignored
        {"0X0a 0x0B", hex("0a0b")},       // every prefix, any case
        {"de:ad-BE ef\r\n", hex("deadbeef")}, // separators skipped
        {"zz", QByteArray()},
        {"", QByteArray()},
        {"10x5", hex("15")},              // "0x" is removed before digits pair up
    };
    // FromHexString removes every 0x prefix first, then skips non-digits and pairs what is left:
    // in 10x5, removing 0x leaves 15, one byte. Text with no full pair gives an empty buffer.
    for (const auto& c : cases)
        EXPECT_EQ(TBuffer::FromHexString(QString::fromLatin1(c.text)).Bytes(), c.bytes) << c.text;

    // Output uses upper-case digits with no separators; an empty buffer gives an empty string.
    EXPECT_EQ(TBuffer(hex("00ff1a")).ToHexString(), QStringLiteral("00FF1A"));
    EXPECT_EQ(TBuffer().ToHexString(), QString());
}

TEST(BufferTest, SlicesBoundsAndXor)
{
    const TBuffer b(hex("0102030405"));
    EXPECT_EQ(b.Left(2).Bytes(), hex("0102"));
    EXPECT_EQ(b.Right(2).Bytes(), hex("0405"));
    EXPECT_EQ(b.Mid(1, 3).Bytes(), hex("020304"));
    EXPECT_EQ(b.Left(5).Bytes(), b.Bytes());
    EXPECT_EQ(b.Last(), 5);
    EXPECT_EQ((b.Left(1) + b.Right(1)).Bytes(), hex("0105"));
    EXPECT_EQ(TBuffer::BitwiseXor(TBuffer(hex("f00f")), TBuffer(hex("ff00"))).Bytes(), hex("0f0f"));

    // Each bound error names the offending parameter: Mid(4, 2) fails on count because 4 + 2
    // passes the five bytes, while a negative start fails on startIndex.
    EXPECT_EQ(messageOf<EArgumentOutOfRangeException>([&] { b.Left(6); }), QStringLiteral("EArgumentOutOfRangeException: count"));
    EXPECT_EQ(messageOf<EArgumentOutOfRangeException>([&] { b.Right(-1); }), QStringLiteral("EArgumentOutOfRangeException: count"));
    EXPECT_EQ(messageOf<EArgumentOutOfRangeException>([&] { b.Mid(-1, 1); }), QStringLiteral("EArgumentOutOfRangeException: startIndex"));
    EXPECT_EQ(messageOf<EArgumentOutOfRangeException>([&] { b.Mid(4, 2); }), QStringLiteral("EArgumentOutOfRangeException: count"));
    EXPECT_EQ(messageOf<EArgumentOutOfRangeException>([&] { b[5]; }), QStringLiteral("EArgumentOutOfRangeException: index"));
    EXPECT_EQ(messageOf<EArgumentOutOfRangeException>([&] { TBuffer::Create("x", -1); }), QStringLiteral("EArgumentOutOfRangeException: count"));
    // XOR needs equal sizes; five bytes against four raise EInvalidOperation rather than a range
    // error.
    EXPECT_EQ(messageOf<EInvalidOperation>([&] { TBuffer::BitwiseXor(b, b.Left(4)); }), QStringLiteral("Buffer size should be the same."));
    EXPECT_EQ(messageOf<EArgumentNullException>([&] { b.SaveToStream(nullptr); }), QStringLiteral("EArgumentNullException: stream"));
}

TEST(BufferTest, CopiesDoNotShareChanges)
{
    TBuffer a(hex("0102"));
    TBuffer copy = a;
    // Changes to the copy must not reach the original; SetSize(4) fills the new bytes with zeros.
    copy.SetByte(0, 0xff);
    copy.SetSize(4);
    EXPECT_EQ(a.Bytes(), hex("0102"));
    EXPECT_EQ(copy.Bytes(), hex("ff020000"));
}

TEST(MD5Test, RfcVectors)
{
    const struct {
        const char* input;
        const char* digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    IMD5Ptr md5 = CreateMD5();
    // HashSize is in bits: 128 bits for the 16-byte digests below.
    EXPECT_EQ(md5->HashSize(), 128);
    for (const auto& c : cases) {
        const QByteArray input(c.input);
        EXPECT_EQ(md5->ComputeHash(input).Bytes(), hex(c.digest)) << c.input;
        // The stream form reads in 512-byte chunks; a long input crosses several.
        QByteArray repeated = input.repeated(40);
        // The longest input repeated is 80 x 40 = 3200 bytes, six full chunks plus 128 bytes, and
        // its stream hash must equal the hash of the same bytes taken at once.
        QBuffer stream(&repeated);
        stream.open(QIODevice::ReadOnly);
        EXPECT_EQ(md5->ComputeHash(&stream), md5->ComputeHash(repeated)) << c.input;
    }
}

TEST(MD5Test, TextIsHashedAsUtf16LittleEndian)
{
    IMD5Ptr md5 = CreateMD5();
    // A QString is hashed through its UTF-16 little-endian bytes, so abc as text and abc as bytes
    // give different digests.
    EXPECT_EQ(md5->ComputeHash(QStringLiteral("abc")).Bytes(), hex("ce1473cf80c6b3fda8e3dfc006adc315"));
    EXPECT_EQ(md5->ComputeHash(QByteArray("abc")).Bytes(), hex("900150983cd24fb0d6963f7d28e17f72"));
    EXPECT_EQ(MD5Hex(QStringLiteral("中文abc")), QStringLiteral("6b5801c39c52070d98fa45907bb1d010"));
    // Offset 1 and count 3 hash the abc inside xabcx; the same on a 3-byte array runs past the end
    // and fails on count.
    EXPECT_EQ(md5->ComputeHash(QByteArray("xabcx"), 1, 3).Bytes(), hex("900150983cd24fb0d6963f7d28e17f72"));
    EXPECT_EQ(messageOf<EArgumentOutOfRangeException>([&] { md5->ComputeHash(QByteArray("abc"), 1, 3); }),
              QStringLiteral("EArgumentOutOfRangeException: count"));

    qxtest::TempDir dir;
    qxtest::writeFile(dir.file(QStringLiteral("f.bin")), "abc");
    EXPECT_EQ(md5->ComputeHashOfFile(dir.file(QStringLiteral("f.bin"))).Bytes(), hex("900150983cd24fb0d6963f7d28e17f72"));
    // A file that cannot be opened raises EFOpenError instead of hashing nothing.
    EXPECT_THROW(md5->ComputeHashOfFile(dir.file(QStringLiteral("missing"))), EFOpenError);
}

TEST(DESTest, PublishedVectors)
{
    // Single block (the classic worked example) and the CBC/ECB examples of
    // the DES modes standard, without padding.
    EXPECT_EQ(des("133457799BBCDFF1", nullptr, TCipherMode::ECB, TPaddingMode::None)->Encrypt(hex("0123456789ABCDEF")).Bytes(),
              hex("85E813540F0AB405"));
    const QByteArray plain("Now is the time for all ");
    EXPECT_EQ(des("0123456789abcdef", "1234567890abcdef", TCipherMode::CBC, TPaddingMode::None)->Encrypt(plain).Bytes(),
              hex("e5c7cdde872bf27c43e934008c389c0f683788499a7c05f6"));
    EXPECT_EQ(des("0123456789abcdef", nullptr, TCipherMode::ECB, TPaddingMode::None)->Encrypt(plain).Bytes(),
              hex("3fa40e8a984d48156a271787ab8883f9893d51ec4b563b53"));
    // Parity bits are ignored.
    EXPECT_EQ(des("0022446688aaccee", nullptr, TCipherMode::ECB, TPaddingMode::None)->Encrypt(plain).Bytes(),
              hex("3fa40e8a984d48156a271787ab8883f9893d51ec4b563b53"));
    // With the default padding: a whole block gains a padding block.
    EXPECT_EQ(des("0123456789abcdef", "1234567890abcdef")->Encrypt(QByteArray("abcdefgh")).Bytes(),
              hex("dc4c5317ea82c8de1d837aee45ed7190"));
    // PKCS7 adds 5 bytes to these 3, giving one 8-byte block.
    EXPECT_EQ(des("0123456789abcdef", nullptr, TCipherMode::ECB)->Encrypt(QByteArray("abc")).Bytes(), hex("6014de7f6e0247a2"));
    // With no padding nothing is stripped, so decrypting the CBC example restores the plain text
    // byte for byte.
    EXPECT_EQ(des("0123456789abcdef", "1234567890abcdef", TCipherMode::CBC, TPaddingMode::None)
                  ->Decrypt(hex("e5c7cdde872bf27c43e934008c389c0f683788499a7c05f6")).Bytes(),
              plain);
}

TEST(DESTest, PaddingsOverLengths)
{
    // Expected padding bytes of the last block for k padding bytes; 'r' marks
    // a random byte.
    const auto expectedPad = [](TPaddingMode mode, int k) {
        // Builds the k padding bytes each mode is expected to append, for checking the last block
        // after a raw decrypt.
        QByteArray p;
        for (int i = 0; i < k; ++i) {
            const bool last = i == k - 1;
            switch (mode) {
            case TPaddingMode::PKCS7: p += char(k); break;
            case TPaddingMode::Zeros: p += char(0); break;
            case TPaddingMode::ANSIX923: p += last ? char(k) : char(0); break;
            case TPaddingMode::ISO10126: p += last ? char(k) : 'r'; break;
            case TPaddingMode::None: break;
            }
        }
        return p;
    };
    const TPaddingMode modes[] = {TPaddingMode::PKCS7, TPaddingMode::Zeros, TPaddingMode::ANSIX923,
                                  TPaddingMode::ISO10126, TPaddingMode::None};
    for (TPaddingMode mode : modes) {
        // Lengths around the 8-byte block: empty, under one block, exactly one or two blocks, and
        // just past them.
        for (int len : {0, 1, 7, 8, 9, 15, 16, 17}) {
            SCOPED_TRACE(testing::Message() << "mode " << int(mode) << " length " << len);
            QByteArray plain;
            for (int i = 0; i < len; ++i)
                plain += char(0x41 + i); // no zero bytes, so Zeros can round-trip
            auto enc = des("0123456789abcdef", "fedcba9876543210", TCipherMode::CBC, mode);
            // Without padding only whole blocks can be encrypted; other lengths throw instead of
            // giving output.
            if (mode == TPaddingMode::None && len % 8 != 0) {
                EXPECT_EQ(messageOf<ECryptographicException>([&] { enc->Encrypt(plain); }),
                          QStringLiteral("Padding mode is missing"));
                continue;
            }
            const TBuffer cipher = enc->Encrypt(plain);
            // k is the padding length: 8 - len % 8 gives a full 8 for a whole block (8 bytes
            // become 16) and 7 for 9 bytes; empty input and mode None add none, so empty plain
            // text gives empty cipher text.
            const int k = len == 0 || mode == TPaddingMode::None ? 0 : 8 - len % 8;
            EXPECT_EQ(cipher.Size(), len + k);

            // Decrypting with mode None returns the padded plain text unchanged, so the padding
            // bytes can be inspected.
            auto raw = des("0123456789abcdef", "fedcba9876543210", TCipherMode::CBC, TPaddingMode::None);
            const QByteArray padded = raw->Decrypt(cipher).Bytes();
            ASSERT_EQ(padded.size(), len + k);
            EXPECT_EQ(padded.left(len), plain);
            const QByteArray pad = padded.mid(len);
            const QByteArray want = expectedPad(mode, k);
            for (int i = 0; i < k; ++i) {
                // ISO10126 padding is random apart from its count byte, so only the count byte is
                // compared.
                if (want[i] != 'r') {
                    EXPECT_EQ(pad[i], want[i]) << "padding byte " << i;
                }
            }

            auto dec = des("0123456789abcdef", "fedcba9876543210", TCipherMode::CBC, mode);
            EXPECT_EQ(dec->Decrypt(cipher).Bytes(), plain);

            // The stream forms produce and accept the same bytes.
            QBuffer in, out;
            in.setData(plain);
            in.open(QIODevice::ReadOnly);
            out.open(QIODevice::WriteOnly);
            des("0123456789abcdef", "fedcba9876543210", TCipherMode::CBC, mode)->Encrypt(&in, &out);
            // Each ISO10126 encryption draws new random bytes, so only the round trip below is
            // checked for it.
            if (mode != TPaddingMode::ISO10126) {
                EXPECT_EQ(out.data(), cipher.Bytes());
            }
            QBuffer in2, out2;
            in2.setData(out.data());
            in2.open(QIODevice::ReadOnly);
            out2.open(QIODevice::WriteOnly);
            des("0123456789abcdef", "fedcba9876543210", TCipherMode::CBC, mode)->Decrypt(&in2, &out2);
            EXPECT_EQ(out2.data(), plain);
        }
    }
}

TEST(DESTest, LastBytePaddingCounts)
{
    // Cipher blocks whose plain text ends in a chosen byte, made without padding.
    const auto withLast = [](quint8 last) {
        // Two blocks whose last plain byte is chosen, encrypted without padding, so a PKCS7
        // decrypt reads that byte as the padding count.
        QByteArray plain = QByteArray("ABCDEFGH") + QByteArray("1234567") + char(last);
        return des("0123456789abcdef", "1234567890abcdef", TCipherMode::CBC, TPaddingMode::None)->Encrypt(plain);
    };
    auto pkcs = [] { return des("0123456789abcdef", "1234567890abcdef"); };
    // A count of 9 is more than the 8-byte block and is rejected; 8 removes the whole second
    // block.
    EXPECT_EQ(messageOf<ECryptographicException>([&] { pkcs()->Decrypt(withLast(9)); }), QStringLiteral("Illegal cipher text."));
    EXPECT_EQ(pkcs()->Decrypt(withLast(8)).Bytes(), QByteArray("ABCDEFGH"));
    // A last byte of 0 removes nothing and the zero stays; 2 removes the 7 and the count byte,
    // although the 7 is not a 2.
    EXPECT_EQ(pkcs()->Decrypt(withLast(0)).Bytes(), QByteArray("ABCDEFGH1234567") + char(0));
    EXPECT_EQ(pkcs()->Decrypt(withLast(2)).Bytes(), QByteArray("ABCDEFGH123456"));
    // Empty cipher text decrypts to nothing, while 12 bytes, not a multiple of 8, are rejected.
    EXPECT_EQ(pkcs()->Decrypt(QByteArray()).Size(), 0);
    EXPECT_EQ(messageOf<ECryptographicException>([&] { pkcs()->Decrypt(QByteArray(12, 'x')); }),
              QStringLiteral("Illegal cipher text."));
}

TEST(DESTest, KeyAndIvRules)
{
    IDESPtr d = CreateDES();
    EXPECT_EQ(d->CipherMode(), TCipherMode::CBC);
    EXPECT_EQ(d->PaddingMode(), TPaddingMode::PKCS7);
    // Sizes are in bits: 64-bit blocks and keys, 8 bytes each.
    EXPECT_EQ(d->BlockSize(), 64);
    EXPECT_EQ(d->KeySize(), 64);
    // SetKey reports the size of the given key in bytes (16), while SetKeySize reports bits (128).
    EXPECT_EQ(messageOf<ECryptographicException>([&] { d->SetKey(TBuffer(QByteArray(16, 'k'))); }),
              QStringLiteral("Illegal key size: 16."));
    EXPECT_EQ(messageOf<ECryptographicException>([&] { d->SetKeySize(128); }), QStringLiteral("Illegal key size: 128."));
    EXPECT_EQ(messageOf<ECryptographicException>([&] { d->SetBlockSize(128); }), QStringLiteral("Illegal block size: 128."));
    EXPECT_EQ(messageOf<ECryptographicException>([&] { d->SetIV(TBuffer(QByteArray(7, 'i'))); }),
              QStringLiteral("Illegal IV size: 7."));

    // Reading IV or Key before setting them generates a value; later reads return the same one,
    // and another object gets a different key.
    const TBuffer iv = d->IV();
    EXPECT_EQ(iv.Size(), 8);
    EXPECT_EQ(d->IV(), iv);
    const TBuffer key = d->Key();
    EXPECT_EQ(key.Size(), 8);
    EXPECT_EQ(d->Key(), key);
    EXPECT_NE(CreateDES()->Key(), key);

    // A generated key is the one used: another object with it decrypts.
    const TBuffer cipher = d->Encrypt(QStringLiteral("中文"));
    IDESPtr other = CreateDES();
    other->SetKey(key);
    other->SetIV(iv);
    EXPECT_EQ(other->Decrypt(cipher).Bytes(), QByteArray("\x2d\x4e\x87\x65", 4));
}

TEST(RandomTest, NonZeroBytesHaveNoZero)
{
    // Among 4096 random bytes a zero is almost certain unless GetNonZeroBytes excludes it.
    QByteArray bytes(4096, 0);
    CreateRandomNumberGenerator()->GetNonZeroBytes(bytes);
    EXPECT_FALSE(bytes.contains('\0'));
    QByteArray a(32, 0), b(32, 0);
    CreateRandomNumberGenerator()->GetBytes(a);
    CreateRandomNumberGenerator()->GetBytes(b);
    // Two generators must not give the same 32 bytes; equality by chance has probability 2^-256.
    EXPECT_NE(a, b);
}
