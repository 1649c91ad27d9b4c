/*
 * Implements byte buffers, a random source over getrandom, MD5 hashing and a DES block cipher with
 * chaining and padding, using nettle for the primitives. Each ComputeHash form checks its
 * arguments, calls HashInit, feeds bytes through HashUpdate, then stores and returns the HashFinal
 * result. Buffer encryption and decryption go through DoEncrypt and DoDecrypt, which walk whole
 * blocks with encryptBlocks or decryptBlock. A chain byte array carries the previous cipher block
 * for CBC. The stream forms use the same helpers and keep leftover bytes between reads. Key and IV
 * are made on first read, and TDES rebuilds its key schedule before the next block after a key
 * change.
 */
#include "cryptography.h"

#include "format.h"

#include <QFile>
#include <QIODevice>

#include <nettle/des.h>
#include <nettle/md5.h>

#include <cerrno>
#include <cstring>
#include <sys/random.h>

namespace qx {

namespace {

// Indexed by a nibble 0..15 to give its upper-case digit, so byte 0xA7 becomes 'A' then '7'.
constexpr char kHexDigits[] = "0123456789ABCDEF";

// Gives the nibble value of a hex digit in either case, or -1 for any other character;
// FromHexString skips characters that get -1.
int hexValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

// Writes the low byte of each code unit first, so "A" (U+0041) becomes 41 00. The QString Encrypt
// and Decrypt forms use this to turn text into bytes.
QByteArray utf16le(const QString& text)
{
    QByteArray bytes;
    bytes.resize(text.size() * 2);
    char* out = bytes.data();
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        *out++ = char(u & 0xFF);
        *out++ = char(u >> 8);
    }
    return bytes;
}

// Written as count > size - startIndex so the test cannot overflow the way startIndex + count
// could. With size 10, startIndex 8 and count 3 it raises for "count". startIndex 10 with count 0
// passes as an empty slice at the end.
void checkSlice(qint64 size, qint64 startIndex, qint64 count)
{
    if (startIndex < 0 || startIndex > size)
        throw EArgumentOutOfRangeException(QStringLiteral("startIndex"));
    if (count < 0 || count > size - startIndex)
        throw EArgumentOutOfRangeException(QStringLiteral("count"));
}

// Reads up to `count` bytes; a failing stream raises instead of looking like
// its end.
qint64 readSome(QIODevice* stream, char* data, qint64 count)
{
    // QIODevice::read gives -1 on error and 0 when no more data is available; only the 0 case ends
    // the callers' loops.
    const qint64 n = stream->read(data, count);
    if (n < 0)
        throw EReadError(QStringLiteral("Stream read error: ") + stream->errorString());
    return n;
}

void writeAll(QIODevice* stream, const QByteArray& bytes)
{
    if (bytes.isEmpty())
        return;
    if (stream->write(bytes) != bytes.size())
        throw EWriteError(QStringLiteral("Stream write error: ") + stream->errorString());
}

} // namespace

// --- TBuffer -----------------------------------------------------------------

TBuffer TBuffer::Create(const void* memory, qint64 count)
{
    if (count < 0)
        throw EArgumentOutOfRangeException(QStringLiteral("count"));
    return TBuffer(QByteArray(static_cast<const char*>(memory), count));
}

TBuffer TBuffer::FromHexString(const QString& text)
{
    QString s = text;
    // All prefixes go before any digits are paired, so "0x1f 0X2A" becomes "1f 2A" and yields
    // bytes 1F 2A.
    s.replace(QStringLiteral("0x"), QString(), Qt::CaseInsensitive);
    QByteArray bytes;
    bytes.reserve(s.size() / 2);
    // Holds the pending high nibble, or -1 when none is pending. "ABC" yields the single byte AB,
    // and the lone C is dropped.
    int high = -1;
    for (const QChar c : s) {
        const int v = hexValue(c);
        if (v < 0)
            continue;
        if (high < 0) {
            high = v;
        } else {
            bytes.append(char((high << 4) | v));
            high = -1;
        }
    }
    return TBuffer(bytes);
}

TBuffer TBuffer::BitwiseXor(const TBuffer& a, const TBuffer& b)
{
    if (a.Size() != b.Size())
        throw EInvalidOperation(QStringLiteral("Buffer size should be the same."));
    // The sizes are equal at this point, so every index is valid in both inputs.
    QByteArray out(a.fBytes.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < out.size(); ++i)
        out[i] = char(a.fBytes[i] ^ b.fBytes[i]);
    return TBuffer(out);
}

QString TBuffer::ToHexString() const
{
    return BytesToHexString(fBytes.constData(), fBytes.size());
}

quint8 TBuffer::operator[](qint64 index) const
{
    if (index < 0 || index >= Size())
        throw EArgumentOutOfRangeException(QStringLiteral("index"));
    return quint8(fBytes[index]);
}

void TBuffer::SetByte(qint64 index, quint8 value)
{
    if (index < 0 || index >= Size())
        throw EArgumentOutOfRangeException(QStringLiteral("index"));
    fBytes[index] = char(value);
}

TBuffer TBuffer::Left(qint64 count) const
{
    if (count < 0 || count > Size())
        throw EArgumentOutOfRangeException(QStringLiteral("count"));
    return TBuffer(fBytes.left(count));
}

TBuffer TBuffer::Right(qint64 count) const
{
    if (count < 0 || count > Size())
        throw EArgumentOutOfRangeException(QStringLiteral("count"));
    return TBuffer(fBytes.right(count));
}

TBuffer TBuffer::Mid(qint64 startIndex, qint64 count) const
{
    checkSlice(Size(), startIndex, count);
    return TBuffer(fBytes.mid(startIndex, count));
}

TBuffer TBuffer::Clone() const
{
    // Builds a new byte array from the raw bytes, so the clone has its own storage instead of
    // sharing this buffer's.
    return TBuffer(QByteArray(fBytes.constData(), fBytes.size()));
}

void TBuffer::SetSize(qint64 size)
{
    if (size < 0)
        throw EArgumentOutOfRangeException(QStringLiteral("count"));
    const qint64 old = Size();
    // QByteArray::resize leaves grown bytes unset, so the tail from old to size is zeroed below.
    // Shrinking keeps the leading bytes.
    fBytes.resize(size);
    if (size > old)
        std::memset(fBytes.data() + old, 0, size - old);
}

void TBuffer::SaveToStream(QIODevice* stream) const
{
    if (!stream)
        throw EArgumentNullException(QStringLiteral("stream"));
    writeAll(stream, fBytes);
}

QString BytesToHexString(const void* memory, qint64 count)
{
    if (count < 0)
        throw EArgumentOutOfRangeException(QStringLiteral("count"));
    const auto* p = static_cast<const quint8*>(memory);
    // Two characters per byte; the loop fills every slot, so none stays uninitialized.
    QString s(count * 2, Qt::Uninitialized);
    QChar* out = s.data();
    for (qint64 i = 0; i < count; ++i) {
        *out++ = QLatin1Char(kHexDigits[p[i] >> 4]);
        *out++ = QLatin1Char(kHexDigits[p[i] & 0x0F]);
    }
    return s;
}

// --- TRandomNumberGenerator --------------------------------------------------

void TRandomNumberGenerator::GetBytes(void* data, qint64 count)
{
    auto* p = static_cast<char*>(data);
    while (count > 0) {
        // getrandom can return fewer bytes than asked, so the loop moves p forward by n until
        // count reaches zero. EINTR retries the same span, and a count of zero or less does
        // nothing.
        const ssize_t n = ::getrandom(p, size_t(count), 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw ECryptographicException(QStringLiteral("No random bytes: ") + QString::fromLocal8Bit(std::strerror(errno)));
        }
        p += n;
        count -= n;
    }
}

void TRandomNumberGenerator::GetNonZeroBytes(void* data, qint64 count)
{
    // Rejecting zeros keeps the other 255 values uniform.
    auto* p = static_cast<quint8*>(data);
    // Draws 64 bytes per round, drops the zeros and discards the rest once count is reached, so
    // the number of rounds depends on how many zeros come up.
    quint8 pool[64];
    qint64 filled = 0;
    while (filled < count) {
        GetBytes(pool, sizeof pool);
        for (quint8 b : pool) {
            if (b != 0 && filled < count)
                p[filled++] = b;
        }
    }
}

// --- hashes ------------------------------------------------------------------

TBuffer THashAlgorithmBase::finish()
{
    // Keeps the digest so Hash() returns it until the next computation.
    fHash = HashFinal();
    return fHash;
}

TBuffer THashAlgorithmBase::ComputeHash(const QByteArray& bytes)
{
    return ComputeHash(bytes.constData(), bytes.size());
}

TBuffer THashAlgorithmBase::ComputeHash(const QByteArray& bytes, qint64 startIndex, qint64 count)
{
    checkSlice(bytes.size(), startIndex, count);
    return ComputeHash(bytes.constData() + startIndex, count);
}

TBuffer THashAlgorithmBase::ComputeHash(const void* memory, qint64 count)
{
    if (count < 0)
        throw EArgumentOutOfRangeException(QStringLiteral("count"));
    // Each computation restarts the context, so nothing carries over from an earlier one.
    HashInit();
    HashUpdate(memory, count);
    return finish();
}

TBuffer THashAlgorithmBase::ComputeHash(const QString& text)
{
    // The text's own storage is UTF-16LE on this platform: hashed in place,
    // a large note body is not copied first.
    static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN);
    // Hashes 2 × size bytes, so "ab" hashes 61 00 62 00, the same bytes utf16le would produce.
    return ComputeHash(text.constData(), qint64(text.size()) * 2);
}

TBuffer THashAlgorithmBase::ComputeHash(QIODevice* stream)
{
    if (!stream)
        throw EArgumentNullException(QStringLiteral("stream"));
    // A read error throws before finish, so Hash() keeps the previous digest.
    HashInit();
    char chunk[512];
    for (;;) {
        const qint64 n = readSome(stream, chunk, sizeof chunk);
        if (n == 0)
            break;
        HashUpdate(chunk, n);
    }
    return finish();
}

TBuffer THashAlgorithmBase::ComputeHashOfFile(const QString& fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        throw EFOpenError(Format(QStringLiteral("Cannot open file \"%s\". %s"), fileName, file.errorString()));
    return ComputeHash(&file);
}

struct TMD5::Context {
    md5_ctx ctx;
};

TMD5::TMD5() : fContext(std::make_unique<Context>())
{
    // Leaves the context ready at once, although every ComputeHash form initializes it again.
    HashInit();
}

TMD5::~TMD5() = default;

void TMD5::HashInit()
{
    md5_init(&fContext->ctx);
}

void TMD5::HashUpdate(const void* data, qint64 count)
{
    md5_update(&fContext->ctx, size_t(count), static_cast<const uint8_t*>(data));
}

TBuffer TMD5::HashFinal()
{
    QByteArray digest(MD5_DIGEST_SIZE, Qt::Uninitialized);
    md5_digest(&fContext->ctx, MD5_DIGEST_SIZE, reinterpret_cast<uint8_t*>(digest.data()));
    return TBuffer(digest);
}

// --- symmetric algorithms ----------------------------------------------------

TSymmetricAlgorithmBase::TSymmetricAlgorithmBase(int blockSize, int keySize, QList<int> legalBlockSizes,
                                                 QList<int> legalKeySizes)
    : fBlockSize(blockSize), fKeySize(keySize), fLegalBlockSizes(std::move(legalBlockSizes)),
      fLegalKeySizes(std::move(legalKeySizes))
{
}

TBuffer TSymmetricAlgorithmBase::Key()
{
    // The generated key goes through GenerateKey, which also calls KeyChanged.
    if (fKey.IsEmpty())
        GenerateKey();
    return fKey;
}

TBuffer TSymmetricAlgorithmBase::IV()
{
    if (fIV.IsEmpty())
        GenerateIV();
    return fIV;
}

void TSymmetricAlgorithmBase::SetBlockSize(int value)
{
    if (!fLegalBlockSizes.contains(value))
        throw ECryptographicException(Format(QStringLiteral("Illegal block size: %d."), value));
    fBlockSize = value;
}

void TSymmetricAlgorithmBase::SetKeySize(int value)
{
    if (!fLegalKeySizes.contains(value))
        throw ECryptographicException(Format(QStringLiteral("Illegal key size: %d."), value));
    fKeySize = value;
}

void TSymmetricAlgorithmBase::SetKey(const TBuffer& value)
{
    ValidateKey(value);
    // Stores a separate copy, then KeyChanged lets TDES drop the schedule built from the old key.
    fKey = value.Clone();
    KeyChanged();
}

void TSymmetricAlgorithmBase::SetIV(const TBuffer& value)
{
    // The IV must be exactly one block, which is 8 bytes for a 64-bit block. The message reports
    // the size in bytes.
    if (value.Size() != blockBytes())
        throw ECryptographicException(Format(QStringLiteral("Illegal IV size: %d."), value.Size()));
    fIV = value.Clone();
}

void TSymmetricAlgorithmBase::ValidateKey(const TBuffer& key) const
{
    // Legal sizes are listed in bits, so an 8-byte key is checked as 64, the only size TDES
    // accepts. The message reports the byte count.
    if (!fLegalKeySizes.contains(int(key.Size() * 8)))
        throw ECryptographicException(Format(QStringLiteral("Illegal key size: %d."), key.Size()));
}

void TSymmetricAlgorithmBase::GenerateIV()
{
    QByteArray iv(blockBytes(), Qt::Uninitialized);
    TRandomNumberGenerator().GetBytes(iv);
    fIV = TBuffer(iv);
}

void TSymmetricAlgorithmBase::GenerateKey()
{
    // fKeySize is in bits; 64 gives an 8-byte random key.
    QByteArray key(fKeySize / 8, Qt::Uninitialized);
    TRandomNumberGenerator().GetBytes(key);
    fKey = TBuffer(key);
    KeyChanged();
}

void TSymmetricAlgorithmBase::encryptBlocks(const quint8* data, qint64 blocks, QByteArray& chain, QByteArray& out)
{
    const int b = blockBytes();
    // Holds blocks of up to 64 bytes (512 bits), which blockBytes must not exceed.
    quint8 block[64];
    for (qint64 i = 0; i < blocks; ++i, data += b) {
        std::memcpy(block, data, b);
        // In CBC the plaintext is XORed with the chain (the IV, then each previous cipher block)
        // before it is enciphered. ECB leaves chain unread.
        if (fCipherMode == TCipherMode::CBC) {
            for (int j = 0; j < b; ++j)
                block[j] ^= quint8(chain[j]);
        }
        const qsizetype at = out.size();
        out.resize(at + b);
        EncryptBlock(block, reinterpret_cast<quint8*>(out.data() + at));
        // The block just written becomes the chain for the next block and for encryptTail.
        chain = out.mid(at, b);
    }
}

void TSymmetricAlgorithmBase::encryptTail(const quint8* data, int remaining, QByteArray& chain, QByteArray& out)
{
    const int b = blockBytes();
    if (fPaddingMode == TPaddingMode::None) {
        if (remaining > 0)
            throw ECryptographicException(QStringLiteral("Padding mode is missing"));
        return;
    }
    // k is the pad length, from 1 to b. With b = 8 and remaining 5, PKCS7 adds 03 03 03, ANSIX923
    // adds 00 00 03, and ISO10126 adds two random bytes then 03. With remaining 0 a whole padding
    // block is added.
    const int k = b - remaining;
    quint8 block[64];
    std::memcpy(block, data, remaining);
    quint8* pad = block + remaining;
    switch (fPaddingMode) {
    case TPaddingMode::PKCS7:
        std::memset(pad, k, k);
        break;
    case TPaddingMode::Zeros:
        std::memset(pad, 0, k);
        break;
    case TPaddingMode::ANSIX923:
        std::memset(pad, 0, k);
        pad[k - 1] = quint8(k);
        break;
    case TPaddingMode::ISO10126:
        TRandomNumberGenerator().GetBytes(pad, k - 1);
        pad[k - 1] = quint8(k);
        break;
    case TPaddingMode::None:
        break;
    }
    // The padded block goes through the same path, so CBC chaining continues into it.
    encryptBlocks(block, 1, chain, out);
}

void TSymmetricAlgorithmBase::decryptBlock(const quint8* data, QByteArray& chain, bool last, QByteArray& out)
{
    const int b = blockBytes();
    quint8 block[64];
    DecryptBlock(data, block);
    if (fCipherMode == TCipherMode::CBC) {
        for (int j = 0; j < b; ++j)
            block[j] ^= quint8(chain[j]);
        // The next chain is the received cipher block, copied from data before the caller advances
        // past it.
        chain = QByteArray(reinterpret_cast<const char*>(data), b);
    }
    int keep = b;
    if (last) {
        switch (fPaddingMode) {
        case TPaddingMode::PKCS7:
        case TPaddingMode::ANSIX923:
        case TPaddingMode::ISO10126: {
            // The last byte gives the pad count, so with b = 8 and a last byte of 03 the first 5
            // bytes are kept. The Zeros case strips every trailing zero, including zeros that
            // belonged to the plaintext.
            const int n = block[b - 1];
            if (n > b)
                throw ECryptographicException(QStringLiteral("Illegal cipher text."));
            keep = b - n;
            break;
        }
        case TPaddingMode::Zeros:
            while (keep > 0 && block[keep - 1] == 0)
                --keep;
            break;
        case TPaddingMode::None:
            break;
        }
    }
    out.append(reinterpret_cast<const char*>(block), keep);
}

TBuffer TSymmetricAlgorithmBase::DoEncrypt(const void* input, qint64 count)
{
    if (count < 0)
        throw EArgumentOutOfRangeException(QStringLiteral("count"));
    // Empty input gives empty output, with no padding block and no key or IV generated.
    if (count == 0)
        return {};
    const int b = blockBytes();
    // Reading IV here generates and stores one if none is set.
    QByteArray chain = IV().Bytes();
    QByteArray out;
    out.reserve(count + b);
    const auto* data = static_cast<const quint8*>(input);
    // With count 20 and b 8, two blocks cover 16 bytes, the tail pads the last 4 bytes to 8, and
    // the output is 24 bytes.
    const qint64 blocks = count / b;
    encryptBlocks(data, blocks, chain, out);
    encryptTail(data + blocks * b, int(count % b), chain, out);
    return TBuffer(out);
}

TBuffer TSymmetricAlgorithmBase::DoDecrypt(const void* input, qint64 count)
{
    if (count < 0)
        throw EArgumentOutOfRangeException(QStringLiteral("count"));
    const int b = blockBytes();
    QByteArray out;
    if (count == 0)
        return {};
    QByteArray chain = IV().Bytes();
    out.reserve(count);
    const auto* data = static_cast<const quint8*>(input);
    qint64 remaining = count;
    while (remaining >= b) {
        // Only the block that ends exactly at the input's end is treated as last and has its
        // padding removed.
        decryptBlock(data, chain, remaining == b, out);
        data += b;
        remaining -= b;
    }
    // A length that is not a multiple of b raises here, after the whole blocks before it were
    // deciphered.
    if (remaining > 0)
        throw ECryptographicException(QStringLiteral("Illegal cipher text."));
    return TBuffer(out);
}

TBuffer TSymmetricAlgorithmBase::Encrypt(const TBuffer& input)
{
    return DoEncrypt(input.Memory(), input.Size());
}

TBuffer TSymmetricAlgorithmBase::Encrypt(const QByteArray& input)
{
    return DoEncrypt(input.constData(), input.size());
}

TBuffer TSymmetricAlgorithmBase::Encrypt(const QByteArray& input, qint64 startIndex, qint64 count)
{
    checkSlice(input.size(), startIndex, count);
    return DoEncrypt(input.constData() + startIndex, count);
}

TBuffer TSymmetricAlgorithmBase::Encrypt(const void* input, qint64 count)
{
    return DoEncrypt(input, count);
}

TBuffer TSymmetricAlgorithmBase::Encrypt(const QString& input)
{
    // Enciphers the text's UTF-16LE bytes; Decrypt(QString) treats the string's code units as the
    // cipher text in the same way.
    return Encrypt(utf16le(input));
}

void TSymmetricAlgorithmBase::Encrypt(QIODevice* inputStream, QIODevice* outputStream)
{
    if (!inputStream)
        throw EArgumentNullException(QStringLiteral("inputStream"));
    if (!outputStream)
        throw EArgumentNullException(QStringLiteral("outputStream"));
    const int b = blockBytes();
    QByteArray chain;
    QByteArray pending;
    // Reads 64 KiB at a time.
    QByteArray chunk(64 * 1024, Qt::Uninitialized);
    bool any = false;
    for (;;) {
        const qint64 n = readSome(inputStream, chunk.data(), chunk.size());
        if (n == 0)
            break;
        // The IV is read only once data arrives, so an empty stream leaves the IV unset.
        if (!any) {
            chain = IV().Bytes();
            any = true;
        }
        pending.append(chunk.constData(), n);
        const qint64 blocks = pending.size() / b;
        QByteArray out;
        encryptBlocks(reinterpret_cast<const quint8*>(pending.constData()), blocks, chain, out);
        // After each round pending holds fewer than b bytes, which the next read or encryptTail
        // completes.
        pending.remove(0, blocks * b);
        writeAll(outputStream, out);
    }
    if (!any)
        return; // empty input gives empty output, as for the buffer forms
    QByteArray out;
    encryptTail(reinterpret_cast<const quint8*>(pending.constData()), int(pending.size()), chain, out);
    writeAll(outputStream, out);
}

TBuffer TSymmetricAlgorithmBase::Decrypt(const TBuffer& input)
{
    return DoDecrypt(input.Memory(), input.Size());
}

TBuffer TSymmetricAlgorithmBase::Decrypt(const QByteArray& input)
{
    return DoDecrypt(input.constData(), input.size());
}

TBuffer TSymmetricAlgorithmBase::Decrypt(const QByteArray& input, qint64 startIndex, qint64 count)
{
    checkSlice(input.size(), startIndex, count);
    return DoDecrypt(input.constData() + startIndex, count);
}

TBuffer TSymmetricAlgorithmBase::Decrypt(const void* input, qint64 count)
{
    return DoDecrypt(input, count);
}

TBuffer TSymmetricAlgorithmBase::Decrypt(const QString& input)
{
    return Decrypt(utf16le(input));
}

void TSymmetricAlgorithmBase::Decrypt(QIODevice* inputStream, QIODevice* outputStream)
{
    if (!inputStream)
        throw EArgumentNullException(QStringLiteral("inputStream"));
    if (!outputStream)
        throw EArgumentNullException(QStringLiteral("outputStream"));
    const int b = blockBytes();
    QByteArray chain;
    QByteArray pending;
    QByteArray chunk(64 * 1024, Qt::Uninitialized);
    bool any = false;
    for (;;) {
        const qint64 n = readSome(inputStream, chunk.data(), chunk.size());
        if (n == 0)
            break;
        if (!any) {
            chain = IV().Bytes();
            any = true;
        }
        pending.append(chunk.constData(), n);
        // The last whole block waits: only at the end is it known to carry the padding.
        qint64 blocks = pending.size() / b;
        // With b = 8, pending of 16 deciphers one block and keeps 8, while pending of 13 deciphers
        // one block and keeps 5.
        if (pending.size() % b == 0)
            --blocks;
        QByteArray out;
        for (qint64 i = 0; i < blocks; ++i)
            decryptBlock(reinterpret_cast<const quint8*>(pending.constData()) + i * b, chain, false, out);
        pending.remove(0, blocks * b);
        writeAll(outputStream, out);
    }
    if (!any)
        return;
    // At the end exactly one block must be waiting; any other length means the input was not a
    // whole number of blocks.
    if (pending.size() != b)
        throw ECryptographicException(QStringLiteral("Illegal cipher text."));
    QByteArray out;
    decryptBlock(reinterpret_cast<const quint8*>(pending.constData()), chain, true, out);
    writeAll(outputStream, out);
}

struct TDES::Context {
    des_ctx ctx;
};

// Block and key sizes are 64 bits, and each legal list holds only 64.
TDES::TDES() : TSymmetricAlgorithmBase(64, 64, {64}, {64}), fContext(std::make_unique<Context>()) {}

TDES::~TDES() = default;

void TDES::KeyChanged()
{
    // Clearing the flag makes the next block operation rebuild the schedule from the current key.
    fScheduled = false;
}

void TDES::ensureSchedule()
{
    if (fScheduled)
        return;
    // Key() may generate a random key, whose KeyChanged clears the flag before it is set again
    // below.
    const TBuffer key = Key();
    // The return value only flags the weak keys; they are still set and usable.
    des_set_key(&fContext->ctx, key.Memory());
    fScheduled = true;
}

void TDES::EncryptBlock(const quint8* input, quint8* output)
{
    ensureSchedule();
    // Enciphers one 8-byte block from input into output with the scheduled key.
    des_encrypt(&fContext->ctx, DES_BLOCK_SIZE, output, input);
}

void TDES::DecryptBlock(const quint8* input, quint8* output)
{
    ensureSchedule();
    des_decrypt(&fContext->ctx, DES_BLOCK_SIZE, output, input);
}

IMD5Ptr CreateMD5()
{
    return std::make_shared<TMD5>();
}

IDESPtr CreateDES()
{
    return std::make_shared<TDES>();
}

IRandomNumberGeneratorPtr CreateRandomNumberGenerator()
{
    return std::make_shared<TRandomNumberGenerator>();
}

QString MD5Hex(const QString& text)
{
    // Lower-cases the upper-case hex of the 16-byte digest, giving 32 characters.
    return TMD5().ComputeHash(text).ToHexString().toLower();
}

} // namespace qx
