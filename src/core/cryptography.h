#pragma once

#include "platform/exceptions.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <memory>

class QIODevice;

namespace qx {

// Cipher failures: bad key, IV or block sizes, missing padding, cipher text
// that cannot be deciphered.
class ECryptographicException : public Exception {
public:
    using Exception::Exception;
    const char* className() const noexcept override { return "ECryptographicException"; }
};

// Byte buffer of the cipher and hash code. Copies share their bytes until one
// of them changes (QByteArray's copy on write); every operation that yields a
// buffer yields a new one. The empty buffer is the neutral value.
class TBuffer {
public:
    TBuffer() = default;
    // Implicit both ways: a byte array is a buffer and a buffer is a byte array.
    TBuffer(const QByteArray& bytes) : fBytes(bytes) {}
    operator QByteArray() const { return fBytes; }

    // A copy of count bytes at memory; count < 0 raises for "count".
    static TBuffer Create(const void* memory, qint64 count);
    static TBuffer FromBytes(const QByteArray& bytes) { return TBuffer(bytes); }
    // Lenient: every "0x" (any case) is removed, every other character that is
    // not a hex digit is skipped, the digits are taken pair by pair and an odd
    // last digit is ignored.
    static TBuffer FromHexString(const QString& text);
    // Byte-wise exclusive or; buffers of different sizes raise.
    static TBuffer BitwiseXor(const TBuffer& a, const TBuffer& b);

    // Two upper-case hex digits per byte, no separators.
    QString ToHexString() const;
    const QByteArray& Bytes() const { return fBytes; }

    qint64 Size() const { return fBytes.size(); }
    bool IsEmpty() const { return fBytes.isEmpty(); }
    const quint8* Memory() const { return reinterpret_cast<const quint8*>(fBytes.constData()); }

    // Bounds-tested byte access; an index outside 0..Size-1 raises for "index".
    quint8 operator[](qint64 index) const;
    void SetByte(qint64 index, quint8 value);
    quint8 Last() const { return (*this)[Size() - 1]; }

    // First or last count bytes; count < 0 or > Size raises for "count".
    TBuffer Left(qint64 count) const;
    TBuffer Right(qint64 count) const;
    // count bytes from startIndex, both bounds tested.
    TBuffer Mid(qint64 startIndex, qint64 count) const;
    TBuffer Clone() const;
    // Resizes; new bytes are zero.
    void SetSize(qint64 size);
    // Writes every byte; a null stream raises for "stream".
    void SaveToStream(QIODevice* stream) const;

    friend TBuffer operator+(const TBuffer& a, const TBuffer& b) { return TBuffer(a.fBytes + b.fBytes); }
    friend bool operator==(const TBuffer& a, const TBuffer& b) { return a.fBytes == b.fBytes; }

private:
    QByteArray fBytes;
};

// The upper-case hex text of a memory block.
QString BytesToHexString(const void* memory, qint64 count);

// Random bytes from the system's secure source (getrandom).
class IRandomNumberGenerator {
public:
    virtual ~IRandomNumberGenerator() = default;
    virtual void GetBytes(void* data, qint64 count) = 0;
    // Every byte drawn uniformly from 1..255.
    virtual void GetNonZeroBytes(void* data, qint64 count) = 0;
    void GetBytes(QByteArray& data) { GetBytes(data.data(), data.size()); }
    void GetNonZeroBytes(QByteArray& data) { GetNonZeroBytes(data.data(), data.size()); }
};

class TRandomNumberGenerator final : public IRandomNumberGenerator {
public:
    using IRandomNumberGenerator::GetBytes;
    using IRandomNumberGenerator::GetNonZeroBytes;
    void GetBytes(void* data, qint64 count) override;
    void GetNonZeroBytes(void* data, qint64 count) override;
};

// Every form starts a fresh digest, keeps it as the last hash and returns it.
class IHashAlgorithm {
public:
    virtual ~IHashAlgorithm() = default;
    // Digest size in bits.
    virtual int HashSize() const = 0;
    virtual TBuffer ComputeHash(const QByteArray& bytes) = 0;
    // Bounds tested: startIndex ("startIndex") and count ("count").
    virtual TBuffer ComputeHash(const QByteArray& bytes, qint64 startIndex, qint64 count) = 0;
    virtual TBuffer ComputeHash(const void* memory, qint64 count) = 0;
    // The text's UTF-16LE code units, two bytes per unit, no terminator.
    virtual TBuffer ComputeHash(const QString& text) = 0;
    // Reads 512-byte chunks until the stream has no more.
    virtual TBuffer ComputeHash(QIODevice* stream) = 0;
    virtual TBuffer ComputeHashOfFile(const QString& fileName) = 0;
};

class IMD5 : public virtual IHashAlgorithm {};

class THashAlgorithmBase : public virtual IHashAlgorithm {
public:
    TBuffer ComputeHash(const QByteArray& bytes) override;
    TBuffer ComputeHash(const QByteArray& bytes, qint64 startIndex, qint64 count) override;
    TBuffer ComputeHash(const void* memory, qint64 count) override;
    TBuffer ComputeHash(const QString& text) override;
    TBuffer ComputeHash(QIODevice* stream) override;
    TBuffer ComputeHashOfFile(const QString& fileName) override;
    // The last digest computed.
    const TBuffer& Hash() const { return fHash; }

protected:
    virtual void HashInit() = 0;
    virtual void HashUpdate(const void* data, qint64 count) = 0;
    virtual TBuffer HashFinal() = 0;

private:
    TBuffer finish();
    TBuffer fHash;
};

class TMD5 final : public THashAlgorithmBase, public IMD5 {
public:
    TMD5();
    ~TMD5() override;
    int HashSize() const override { return 128; }

protected:
    void HashInit() override;
    void HashUpdate(const void* data, qint64 count) override;
    TBuffer HashFinal() override;

private:
    struct Context;
    std::unique_ptr<Context> fContext;
};

enum class TCipherMode { CBC, ECB };
enum class TPaddingMode { None, PKCS7, Zeros, ANSIX923, ISO10126 };

class ISymmetricAlgorithm {
public:
    virtual ~ISymmetricAlgorithm() = default;
    // Sizes in bits.
    virtual int BlockSize() const = 0;
    virtual int KeySize() const = 0;
    virtual QList<int> LegalBlockSizes() const = 0;
    virtual QList<int> LegalKeySizes() const = 0;
    virtual TCipherMode CipherMode() const = 0;
    virtual TPaddingMode PaddingMode() const = 0;
    // Reading an empty key or IV first stores a random one of the right size.
    virtual TBuffer Key() = 0;
    virtual TBuffer IV() = 0;
    virtual void SetBlockSize(int value) = 0;
    virtual void SetKeySize(int value) = 0;
    virtual void SetCipherMode(TCipherMode value) = 0;
    virtual void SetPaddingMode(TPaddingMode value) = 0;
    virtual void SetKey(const TBuffer& value) = 0;
    virtual void SetIV(const TBuffer& value) = 0;

    virtual TBuffer Encrypt(const TBuffer& input) = 0;
    virtual TBuffer Encrypt(const QByteArray& input) = 0;
    virtual TBuffer Encrypt(const QByteArray& input, qint64 startIndex, qint64 count) = 0;
    virtual TBuffer Encrypt(const void* input, qint64 count) = 0;
    // The text's UTF-16LE code units.
    virtual TBuffer Encrypt(const QString& input) = 0;
    // Streams block by block: one chaining state, padding only at the end.
    virtual void Encrypt(QIODevice* inputStream, QIODevice* outputStream) = 0;

    virtual TBuffer Decrypt(const TBuffer& input) = 0;
    virtual TBuffer Decrypt(const QByteArray& input) = 0;
    virtual TBuffer Decrypt(const QByteArray& input, qint64 startIndex, qint64 count) = 0;
    virtual TBuffer Decrypt(const void* input, qint64 count) = 0;
    virtual TBuffer Decrypt(const QString& input) = 0;
    virtual void Decrypt(QIODevice* inputStream, QIODevice* outputStream) = 0;
};

class IDES : public virtual ISymmetricAlgorithm {};

// Chaining, padding and the size rules; subclasses give the block functions.
class TSymmetricAlgorithmBase : public virtual ISymmetricAlgorithm {
public:
    int BlockSize() const override { return fBlockSize; }
    int KeySize() const override { return fKeySize; }
    QList<int> LegalBlockSizes() const override { return fLegalBlockSizes; }
    QList<int> LegalKeySizes() const override { return fLegalKeySizes; }
    TCipherMode CipherMode() const override { return fCipherMode; }
    TPaddingMode PaddingMode() const override { return fPaddingMode; }
    TBuffer Key() override;
    TBuffer IV() override;
    void SetBlockSize(int value) override;
    void SetKeySize(int value) override;
    void SetCipherMode(TCipherMode value) override { fCipherMode = value; }
    void SetPaddingMode(TPaddingMode value) override { fPaddingMode = value; }
    void SetKey(const TBuffer& value) override;
    void SetIV(const TBuffer& value) override;

    TBuffer Encrypt(const TBuffer& input) override;
    TBuffer Encrypt(const QByteArray& input) override;
    TBuffer Encrypt(const QByteArray& input, qint64 startIndex, qint64 count) override;
    TBuffer Encrypt(const void* input, qint64 count) override;
    TBuffer Encrypt(const QString& input) override;
    void Encrypt(QIODevice* inputStream, QIODevice* outputStream) override;

    TBuffer Decrypt(const TBuffer& input) override;
    TBuffer Decrypt(const QByteArray& input) override;
    TBuffer Decrypt(const QByteArray& input, qint64 startIndex, qint64 count) override;
    TBuffer Decrypt(const void* input, qint64 count) override;
    TBuffer Decrypt(const QString& input) override;
    void Decrypt(QIODevice* inputStream, QIODevice* outputStream) override;

protected:
    TSymmetricAlgorithmBase(int blockSize, int keySize, QList<int> legalBlockSizes, QList<int> legalKeySizes);

    virtual void ValidateKey(const TBuffer& key) const;
    virtual void GenerateIV();
    virtual void GenerateKey();
    // One block of BlockSize/8 bytes with the current key.
    virtual void EncryptBlock(const quint8* input, quint8* output) = 0;
    virtual void DecryptBlock(const quint8* input, quint8* output) = 0;
    // Called whenever the key changes, so a subclass can drop its schedule.
    virtual void KeyChanged() {}
    virtual TBuffer DoEncrypt(const void* input, qint64 count);
    virtual TBuffer DoDecrypt(const void* input, qint64 count);

private:
    int blockBytes() const { return fBlockSize / 8; }
    void encryptBlocks(const quint8* data, qint64 blocks, QByteArray& chain, QByteArray& out);
    void encryptTail(const quint8* data, int remaining, QByteArray& chain, QByteArray& out);
    void decryptBlock(const quint8* data, QByteArray& chain, bool last, QByteArray& out);

    TCipherMode fCipherMode = TCipherMode::CBC;
    TPaddingMode fPaddingMode = TPaddingMode::PKCS7;
    int fBlockSize;
    int fKeySize;
    TBuffer fKey;
    TBuffer fIV;
    QList<int> fLegalBlockSizes;
    QList<int> fLegalKeySizes;
};

// DES (FIPS 46): 64-bit blocks and keys; the parity bit of each key byte is
// ignored.
class TDES final : public TSymmetricAlgorithmBase, public IDES {
public:
    TDES();
    ~TDES() override;

protected:
    void EncryptBlock(const quint8* input, quint8* output) override;
    void DecryptBlock(const quint8* input, quint8* output) override;
    void KeyChanged() override;

private:
    void ensureSchedule();
    struct Context;
    std::unique_ptr<Context> fContext;
    bool fScheduled = false;
};

using IMD5Ptr = std::shared_ptr<IMD5>;
using IDESPtr = std::shared_ptr<IDES>;
using IRandomNumberGeneratorPtr = std::shared_ptr<IRandomNumberGenerator>;

IMD5Ptr CreateMD5();
// CBC, PKCS7, no key and no IV yet.
IDESPtr CreateDES();
IRandomNumberGeneratorPtr CreateRandomNumberGenerator();

// The MD5 digest of the text's UTF-16LE code units as 32 lower-case hex digits.
QString MD5Hex(const QString& text);

} // namespace qx
