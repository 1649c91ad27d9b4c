/*
 * Derives the database codec's keys and encrypts or decrypts pages with them. CodecDeriveKey turns
 * a password into a 16-byte key through MD5 and RC4 rounds. derivePageKeyAndVector mixes that key
 * with a page number into that page's own AES key and CBC vector. CodecEncryptPage and
 * CodecDecryptPage use these to work on the page in place, so a page must be decrypted with the
 * same key and page number it was encrypted with.
 */
#include "sqlitecodecparts.h"

#include <nettle/aes.h>
#include <nettle/arcfour.h>
#include <nettle/cbc.h>
#include <nettle/md5.h>

#include <algorithm>
#include <cstring>

namespace qx {

using namespace codec;

namespace {

// The password padding of the PDF standard's encryption key algorithm.
constexpr std::uint8_t kPadding[32] = {
    0x28, 0xBF, 0x4E, 0x5E, 0x4E, 0x75, 0x8A, 0x41, 0x64, 0x00, 0x4E, 0x56, 0xFF, 0xFA, 0x01, 0x08,
    0x2E, 0x2E, 0x00, 0xB6, 0xD0, 0x68, 0x3E, 0x80, 0x2F, 0x0C, 0xA9, 0xFE, 0x64, 0x53, 0x69, 0x7A,
};

// The codec's own constants. Changing either makes every encrypted database
// written before unreadable.
constexpr std::uint8_t kPageKeySalt[4] = {0x51, 0x78, 0x4E, 0x74};
constexpr std::uint8_t kVectorMask[4] = {0xA5, 0x3C, 0x96, 0x0F};

// The padded password is 32 bytes, so longer keys are cut to this length.
constexpr int kMaxKeyBytes = 32;

void md5(const std::uint8_t* data, std::size_t len, std::uint8_t out[16])
{
    md5_ctx ctx;
    md5_init(&ctx);
    md5_update(&ctx, len, data);
    md5_digest(&ctx, MD5_DIGEST_SIZE, out);
}

// Hashes the digest in place 50 more times, each round reading the previous result.
void md5Fifty(std::uint8_t digest[16])
{
    for (int i = 0; i < 50; ++i)
        md5(digest, 16, digest);
}

// Little-endian whatever the host's byte order, so the derived values match across machines.
void putLe32(std::uint8_t* p, std::uint32_t v)
{
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v >> 16);
    p[3] = static_cast<std::uint8_t>(v >> 24);
}

} // namespace

namespace codec {

void derivePageKeyAndVector(const CodecKeyBytes& key, std::uint32_t pageNumber, std::uint8_t pageKey[16], std::uint8_t iv[16])
{
    // MD5 over the key's first 16 bytes, the page number little-endian and the salt: 24 bytes in
    // all.
    std::uint8_t material[24];
    std::memcpy(material, key.data(), 16);
    putLe32(material + 16, pageNumber);
    std::memcpy(material + 20, kPageKeySalt, 4);
    md5(material, sizeof material, pageKey);

    // The multiplicative step of L'Ecuyer's generator on the page number + 1
    // taken as a signed 32-bit value.
    std::int64_t s = static_cast<std::int32_t>(pageNumber + 1u);
    std::uint8_t generated[16];
    for (int i = 0; i < 4; ++i) {
        // Schrage's form of s * 40692 mod 2147483399 (52774 and 3791 are that modulus's quotient
        // and remainder by 40692). From page 0, s = 1 gives 40692, then 40692 * 40692 =
        // 1655838864.
        s = 40692 * (s % 52774) - 3791 * (s / 52774);
        if (s < 0)
            s += 2147483399;
        putLe32(generated + 4 * i, static_cast<std::uint32_t>(s));
        for (int j = 0; j < 4; ++j)
            generated[4 * i + j] ^= kVectorMask[j];
    }
    md5(generated, sizeof generated, iv);
}

} // namespace codec

CodecKeyBytes CodecDeriveKey(const void* key, int keyLen)
{
    // A null key or a non-positive length counts as an empty password, so userPad is then the
    // padding alone.
    const int n = key && keyLen > 0 ? std::min(keyLen, kMaxKeyBytes) : 0;
    std::uint8_t userPad[32];
    if (n > 0)
        std::memcpy(userPad, key, static_cast<std::size_t>(n));
    std::memcpy(userPad + n, kPadding, static_cast<std::size_t>(32 - n));

    std::uint8_t digest[16];
    // This digest comes from the padding alone, before the password is mixed in.
    md5(kPadding, sizeof kPadding, digest);
    md5Fifty(digest);

    std::uint8_t ownerKey[32];
    std::memcpy(ownerKey, userPad, sizeof ownerKey);
    // Twenty RC4 passes over the padded password, pass i keyed with the digest XOR i.
    for (int i = 0; i < 20; ++i) {
        std::uint8_t roundKey[16];
        for (int j = 0; j < 16; ++j)
            roundKey[j] = static_cast<std::uint8_t>(digest[j] ^ i);
        arcfour_ctx rc4;
        arcfour_set_key(&rc4, sizeof roundKey, roundKey);
        arcfour_crypt(&rc4, sizeof ownerKey, ownerKey, ownerKey);
    }

    std::uint8_t both[64];
    std::memcpy(both, userPad, 32);
    std::memcpy(both + 32, ownerKey, 32);
    md5(both, sizeof both, digest);
    md5Fifty(digest);

    // Keeps the 16-byte digest, which is all derivePageKeyAndVector reads from the key.
    CodecKeyBytes out;
    std::memcpy(out.data(), digest, 16);
    return out;
}

void CodecEncryptPage(const CodecKeyBytes& key, std::uint32_t pageNumber, void* page, int size)
{
    std::uint8_t pageKey[16], iv[16];
    derivePageKeyAndVector(key, pageNumber, pageKey, iv);
    aes128_ctx ctx;
    aes128_set_encrypt_key(&ctx, pageKey);
    auto* p = static_cast<std::uint8_t*>(page);
    // AES-128 in CBC mode over the whole page in place. nettle needs size to be a whole number of
    // 16-byte blocks, and it advances the local iv as it goes.
    cbc_encrypt(&ctx, reinterpret_cast<nettle_cipher_func*>(aes128_encrypt), AES_BLOCK_SIZE, iv,
                static_cast<std::size_t>(size), p, p);
}

void CodecDecryptPage(const CodecKeyBytes& key, std::uint32_t pageNumber, void* page, int size)
{
    std::uint8_t pageKey[16], iv[16];
    derivePageKeyAndVector(key, pageNumber, pageKey, iv);
    aes128_ctx ctx;
    // The same page key and vector as encryption, so a page decrypts only under the page number it
    // was written with.
    aes128_set_decrypt_key(&ctx, pageKey);
    auto* p = static_cast<std::uint8_t*>(page);
    cbc_decrypt(&ctx, reinterpret_cast<nettle_cipher_func*>(aes128_decrypt), AES_BLOCK_SIZE, iv,
                static_cast<std::size_t>(size), p, p);
}

} // namespace qx
