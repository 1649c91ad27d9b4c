#include "sqlitecodec.h"

#include <nettle/aes.h>
#include <nettle/arcfour.h>
#include <nettle/cbc.h>
#include <nettle/md5.h>
#include <nettle/memxor.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <strings.h>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace qx {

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

constexpr int kMaxKeyBytes = 32;
constexpr int kPage = kCodecPageSize;

// Private file-control opcodes of the shim (far above SQLite's own).
constexpr int kFcntlKey = 0x51784B01;    // arg: const KeyArg*
constexpr int kFcntlState = 0x51784B02;  // arg: int*, 1 encrypted, 0 plain
constexpr int kFcntlRetire = 0x51784B03; // arg: unused

const char kVfsName[] = "qxcodec";

struct KeyArg {
    const void* key;
    int keyLen;
};

void md5(const std::uint8_t* data, std::size_t len, std::uint8_t out[16])
{
    md5_ctx ctx;
    md5_init(&ctx);
    md5_update(&ctx, len, data);
    md5_digest(&ctx, MD5_DIGEST_SIZE, out);
}

void md5Fifty(std::uint8_t digest[16])
{
    for (int i = 0; i < 50; ++i)
        md5(digest, 16, digest);
}

void putLe32(std::uint8_t* p, std::uint32_t v)
{
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v >> 16);
    p[3] = static_cast<std::uint8_t>(v >> 24);
}

void derivePageKeyAndVector(const CodecKeyBytes& key, std::uint32_t pageNumber, std::uint8_t pageKey[16], std::uint8_t iv[16])
{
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
        s = 40692 * (s % 52774) - 3791 * (s / 52774);
        if (s < 0)
            s += 2147483399;
        putLe32(generated + 4 * i, static_cast<std::uint32_t>(s));
        for (int j = 0; j < 4; ++j)
            generated[4 * i + j] ^= kVectorMask[j];
    }
    md5(generated, sizeof generated, iv);
}

// ---------------------------------------------------------------------------
// The shim.

// --- AES-128-CBC over pages ----------------------------------------------------
//
// Nettle's CBC helpers call the block cipher through a function pointer once
// per 16-byte block, which reloads the round keys every time and leaves the
// processor's AES unit waiting on one block at a time; over a 4096-byte page
// that costs about as much as reading the page. Where the processor has AES
// instructions, pages go through them directly instead: decryption runs eight
// blocks side by side (a CBC block needs only its own and the previous cipher
// block), encryption keeps the round keys in registers (CBC encryption is one
// chain, block after block, so it cannot run blocks side by side). Elsewhere
// Nettle does the work. Both give the same bytes: the format never depends on
// the path taken.

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define QX_CODEC_AESNI 1
#define QX_AESNI_TARGET __attribute__((target("aes,sse2")))
#endif

std::atomic<int> gCipherPathLimit{3};

bool processorHasAes()
{
#ifdef QX_CODEC_AESNI
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("aes") != 0;
    }();
    return has;
#else
    return false;
#endif
}

// One AES-128 key schedule: the processor's 11 round keys, or Nettle's
// context where the processor has no AES instructions.
struct alignas(16) RoundKeys {
    union {
        aes128_ctx nettle;
        std::uint8_t ni[11][16];
    };
};
static_assert(sizeof(aes128_ctx) <= sizeof(std::uint8_t[11][16]));

#ifdef QX_CODEC_AESNI

// The 11 round keys of an encryption schedule stored as that schedule, or as
// the decryption schedule of the equivalent inverse cipher (what AESDEC
// takes).
__attribute__((target("aes,ssse3"))) void storeSchedule(const __m128i k[11], bool forDecrypt, RoundKeys& keys)
{
    auto* out = reinterpret_cast<__m128i*>(keys.ni);
    if (!forDecrypt) {
        for (int i = 0; i < 11; ++i)
            _mm_store_si128(out + i, k[i]);
        return;
    }
    _mm_store_si128(out, k[10]);
    for (int i = 1; i < 10; ++i)
        _mm_store_si128(out + i, _mm_aesimc_si128(k[10 - i]));
    _mm_store_si128(out + 10, k[0]);
}

constexpr int kRcon[10] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0x1b, 0x36};

// The encryption or decryption schedule of a key. A few dozen cycles: cheaper
// than keeping schedules for every page and fetching them from memory. Each
// round's SubWord(RotWord(w)) ^ rcon comes from AESENCLAST on the last word
// broadcast (ShiftRows does nothing to a row of equal words, so only the
// rotation is left to the shuffle): AESKEYGENASSIST does the same work at
// about twice the latency, and the ten rounds form one chain.
__attribute__((target("aes,ssse3"))) void niSetKeys(const std::uint8_t key[16], bool forDecrypt, RoundKeys& keys)
{
    __m128i k[11];
    k[0] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key));
    const __m128i rotateLastWord = _mm_set1_epi32(0x0c0f0e0d);
#pragma GCC unroll 10
    for (int i = 1; i <= 10; ++i) {
        const __m128i t = _mm_aesenclast_si128(_mm_shuffle_epi8(k[i - 1], rotateLastWord), _mm_set1_epi32(kRcon[i - 1]));
        __m128i w = k[i - 1];
        w = _mm_xor_si128(w, _mm_slli_si128(w, 4));
        w = _mm_xor_si128(w, _mm_slli_si128(w, 8));
        k[i] = _mm_xor_si128(w, t);
    }
    storeSchedule(k, forDecrypt, keys);
}

// The same from the schedule's last round key, run backwards: the last three
// words of the round key before are the XORs of neighbouring words, its first
// word the first word XOR SubWord(RotWord(its own last word)) ^ rcon. The
// codec keeps each page's last round key rather than its key, because that
// is the key decryption starts with (see wideKeysFromLast).
__attribute__((target("aes,ssse3"))) void niSetKeysFromLast(const std::uint8_t last[16], bool forDecrypt, RoundKeys& keys)
{
    __m128i k[11];
    k[10] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(last));
    const __m128i rotateLastWord = _mm_set1_epi32(0x0c0f0e0d);
    const __m128i firstWord = _mm_setr_epi32(-1, 0, 0, 0);
#pragma GCC unroll 10
    for (int i = 10; i >= 1; --i) {
        const __m128i d = _mm_xor_si128(k[i], _mm_slli_si128(k[i], 4));
        const __m128i t = _mm_aesenclast_si128(_mm_shuffle_epi8(d, rotateLastWord), _mm_set1_epi32(kRcon[i - 1]));
        k[i - 1] = _mm_xor_si128(d, _mm_and_si128(t, firstWord));
    }
    storeSchedule(k, forDecrypt, keys);
}

QX_AESNI_TARGET void niCbcEncrypt(const RoundKeys& keys, const std::uint8_t iv[16], const std::uint8_t* in, std::uint8_t* out,
                                  std::size_t size)
{
    const auto* rk = reinterpret_cast<const __m128i*>(keys.ni);
    const __m128i k0 = _mm_load_si128(rk), k1 = _mm_load_si128(rk + 1), k2 = _mm_load_si128(rk + 2),
                  k3 = _mm_load_si128(rk + 3), k4 = _mm_load_si128(rk + 4), k5 = _mm_load_si128(rk + 5),
                  k6 = _mm_load_si128(rk + 6), k7 = _mm_load_si128(rk + 7), k8 = _mm_load_si128(rk + 8),
                  k9 = _mm_load_si128(rk + 9), k10 = _mm_load_si128(rk + 10);
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(iv));
    for (std::size_t i = 0; i < size; i += 16) {
        x = _mm_xor_si128(x, _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i)));
        x = _mm_xor_si128(x, k0);
        x = _mm_aesenc_si128(x, k1);
        x = _mm_aesenc_si128(x, k2);
        x = _mm_aesenc_si128(x, k3);
        x = _mm_aesenc_si128(x, k4);
        x = _mm_aesenc_si128(x, k5);
        x = _mm_aesenc_si128(x, k6);
        x = _mm_aesenc_si128(x, k7);
        x = _mm_aesenc_si128(x, k8);
        x = _mm_aesenc_si128(x, k9);
        x = _mm_aesenclast_si128(x, k10);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), x);
    }
}

// Encrypts N whole pages, each under its own keys and vector, as N chains
// side by side: one chain keeps the AES unit busy for a fraction of the time
// (each round waits for the one before), N chains fill the gaps. A chain's
// length is what a commit waits for, so nothing but the ten rounds stays on
// it: the next block's plain text and first round key are folded into the
// last round's key (AESENCLAST ends with a XOR of its key), and the cipher
// block comes off the chain with a XOR of its own.
template <int N>
QX_AESNI_TARGET void niCbcEncryptPages(const RoundKeys* const keys[], const std::uint8_t* const ivs[],
                                       const std::uint8_t* const in[], std::uint8_t* const out[])
{
    const auto load = [](const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
    const auto key = [&](int j, int r) { return _mm_load_si128(reinterpret_cast<const __m128i*>(keys[j]->ni[r])); };
    __m128i x[N]; // each chain's state as it enters round 1
#pragma GCC unroll 8
    for (int j = 0; j < N; ++j)
        x[j] = _mm_xor_si128(_mm_xor_si128(load(ivs[j]), load(in[j])), key(j, 0));
    for (std::size_t b = 0;; b += 16) {
#pragma GCC unroll 9
        for (int r = 1; r < 10; ++r) {
#pragma GCC unroll 8
            for (int j = 0; j < N; ++j)
                x[j] = _mm_aesenc_si128(x[j], key(j, r));
        }
        if (b + 16 == std::size_t(kCodecPageSize))
            break;
#pragma GCC unroll 8
        for (int j = 0; j < N; ++j) {
            const __m128i next = _mm_xor_si128(load(in[j] + b + 16), key(j, 0));
            x[j] = _mm_aesenclast_si128(x[j], _mm_xor_si128(key(j, 10), next));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out[j] + b), _mm_xor_si128(x[j], next));
        }
    }
#pragma GCC unroll 8
    for (int j = 0; j < N; ++j)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out[j] + kCodecPageSize - 16), _mm_aesenclast_si128(x[j], key(j, 10)));
}

// `chain` is the vector, or the cipher block before `in` for a part of a
// page. `in` and `out` may be the same buffer: each group of blocks is read
// whole before any of it is written.
QX_AESNI_TARGET void niCbcDecrypt(const RoundKeys& keys, const std::uint8_t chain[16], const std::uint8_t* in, std::uint8_t* out,
                                  std::size_t size)
{
    const auto* rk = reinterpret_cast<const __m128i*>(keys.ni);
    const auto load = [](const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
    __m128i previous = load(chain);
    std::size_t i = 0;
    for (; i + 128 <= size; i += 128) {
        __m128i x[8];
        const __m128i k0 = _mm_load_si128(rk);
#pragma GCC unroll 8
        for (int j = 0; j < 8; ++j)
            x[j] = _mm_xor_si128(load(in + i + 16 * j), k0);
#pragma GCC unroll 9
        for (int r = 1; r < 10; ++r) {
            const __m128i k = _mm_load_si128(rk + r);
#pragma GCC unroll 8
            for (int j = 0; j < 8; ++j)
                x[j] = _mm_aesdec_si128(x[j], k);
        }
        const __m128i k10 = _mm_load_si128(rk + 10);
        const __m128i last = load(in + i + 112);
#pragma GCC unroll 8
        for (int j = 7; j > 0; --j) {
            x[j] = _mm_xor_si128(_mm_aesdeclast_si128(x[j], k10), load(in + i + 16 * (j - 1)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 16 * j), x[j]);
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_xor_si128(_mm_aesdeclast_si128(x[0], k10), previous));
        previous = last;
    }
    for (; i < size; i += 16) {
        const __m128i c = load(in + i);
        __m128i x = _mm_xor_si128(c, _mm_load_si128(rk));
        for (int r = 1; r < 10; ++r)
            x = _mm_aesdec_si128(x, _mm_load_si128(rk + r));
        x = _mm_aesdeclast_si128(x, _mm_load_si128(rk + 10));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_xor_si128(x, previous));
        previous = c;
    }
}

// The same with the wide AES instructions (VAES on 256-bit registers), two
// blocks an instruction and sixteen in flight, under the round keys `k` (the
// decryption schedule, each key in both halves). Each group of blocks is read
// whole before any of it is written, so that `in` may be `out`. Inlined into
// the entry points below, each compiled for its own instruction set.
__attribute__((target("aes,avx2,vaes"), always_inline)) inline void wideCbcDecrypt(const __m256i k[11], const std::uint8_t chain[16],
                                                                                  const std::uint8_t* in, std::uint8_t* out,
                                                                                  std::size_t size)
{
#define QX_LOAD256(p) _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p))
    __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(chain)); // the cipher block before the group
    std::size_t i = 0;
    for (; i + 256 <= size; i += 256) {
        __m256i x[8];
#pragma GCC unroll 8
        for (int j = 0; j < 8; ++j)
            x[j] = _mm256_xor_si256(QX_LOAD256(in + i + 32 * j), k[0]);
#pragma GCC unroll 9
        for (int r = 1; r < 10; ++r) {
#pragma GCC unroll 8
            for (int j = 0; j < 8; ++j)
                x[j] = _mm256_aesdec_epi128(x[j], k[r]);
        }
        // Each block's predecessor: the block before the group, then the
        // group's own blocks one position on.
        const __m256i first = _mm256_set_m128i(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i)), before);
        x[0] = _mm256_xor_si256(_mm256_aesdeclast_epi128(x[0], k[10]), first);
#pragma GCC unroll 8
        for (int j = 1; j < 8; ++j)
            x[j] = _mm256_xor_si256(_mm256_aesdeclast_epi128(x[j], k[10]), QX_LOAD256(in + i + 32 * j - 16));
        before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i + 240));
#pragma GCC unroll 8
        for (int j = 0; j < 8; ++j)
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i + 32 * j), x[j]);
    }
#undef QX_LOAD256
    // The rest (a small read: the page-1 header) side by side where it can
    // be, and in this function's own encoding: these instructions share
    // niCbcDecrypt's, and mixing the two encodings costs more than a few
    // blocks of AES.
#define key(r) _mm256_castsi256_si128(k[r])
    for (; i + 32 <= size; i += 32) {
        const __m128i c0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        const __m128i c1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i + 16));
        __m128i x0 = _mm_xor_si128(c0, key(0));
        __m128i x1 = _mm_xor_si128(c1, key(0));
        for (int r = 1; r < 10; ++r) {
            x0 = _mm_aesdec_si128(x0, key(r));
            x1 = _mm_aesdec_si128(x1, key(r));
        }
        x0 = _mm_aesdeclast_si128(x0, key(10));
        x1 = _mm_aesdeclast_si128(x1, key(10));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_xor_si128(x0, before));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 16), _mm_xor_si128(x1, c0));
        before = c1;
    }
    if (i < size) {
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        __m128i x = _mm_xor_si128(c, key(0));
        for (int r = 1; r < 10; ++r)
            x = _mm_aesdec_si128(x, key(r));
        x = _mm_aesdeclast_si128(x, key(10));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_xor_si128(x, before));
    }
#undef key
}

// A kept decryption schedule, each key in both halves.
__attribute__((target("aes,avx2,vaes"), always_inline)) inline void wideKeys(const RoundKeys& keys, __m256i k[11])
{
#pragma GCC unroll 11
    for (int r = 0; r < 11; ++r)
        k[r] = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(keys.ni[r])));
}

// The decryption schedule made from the last round key of the encryption
// schedule, which is the first the decryption needs: the AES-128 schedule
// runs backwards as well as forwards (each round key gives the one before), so
// the first round starts at once and each later round key is made while the
// blocks go through the rounds before it, instead of the whole schedule
// first and the blocks after. The step back: the last three words of the
// round key before are the XORs of neighbouring words, its first word the
// first word XOR SubWord(RotWord(its last word)) ^ rcon (AESENCLAST on the
// last word broadcast, as in niSetKeys). AESDEC wants the inner keys through
// InvMixColumns, which has no 256-bit instruction: AESDEC after AESENCLAST,
// both with a zero key, is InvMixColumns (the byte substitutions and row
// shifts cancel).
__attribute__((target("aes,avx2,vaes"), always_inline)) inline void wideKeysFromLast(const std::uint8_t last[16], __m256i k[11])
{
    const __m256i rotateLastWord = _mm256_set1_epi32(0x0c0f0e0d);
    const __m256i firstWord = _mm256_setr_epi32(-1, 0, 0, 0, -1, 0, 0, 0);
    const __m256i zero = _mm256_setzero_si256();
    // w becomes the round key before it.
#define QX_STEP_BACK(w, rcon)                                                                                                    \
    do {                                                                                                                         \
        const __m256i d = _mm256_xor_si256(w, _mm256_bslli_epi128(w, 4));                                                        \
        const __m256i t = _mm256_aesenclast_epi128(_mm256_shuffle_epi8(d, rotateLastWord), _mm256_set1_epi32(rcon));            \
        w = _mm256_xor_si256(d, _mm256_and_si256(t, firstWord));                                                                 \
    } while (false)
    __m256i w = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(last)));
    k[0] = w;
#pragma GCC unroll 9
    for (int r = 1; r < 10; ++r) {
        QX_STEP_BACK(w, kRcon[10 - r]);
        k[r] = _mm256_aesdec_epi128(_mm256_aesenclast_epi128(w, zero), zero);
    }
    QX_STEP_BACK(w, kRcon[0]);
    k[10] = w;
#undef QX_STEP_BACK
}

__attribute__((target("aes,avx2,vaes"))) void vaesCbcDecrypt(const RoundKeys& keys, const std::uint8_t chain[16],
                                                             const std::uint8_t* in, std::uint8_t* out, std::size_t size)
{
    __m256i k[11];
    wideKeys(keys, k);
    wideCbcDecrypt(k, chain, in, out, size);
}

__attribute__((target("aes,avx2,vaes"))) void vaesCbcDecryptFromLast(const std::uint8_t last[16], const std::uint8_t chain[16],
                                                                     const std::uint8_t* in, std::uint8_t* out, std::size_t size)
{
    __m256i k[11];
    wideKeysFromLast(last, k);
    wideCbcDecrypt(k, chain, in, out, size);
}

// The same in the EVEX encoding, whose 32 registers hold every round key and
// the sixteen blocks in flight at once: with 16 the round keys go back and
// forth between registers and the stack inside the loop. It stays on 256-bit
// registers: the 512-bit form is faster on a page decrypted again and again,
// but a page read now and then finds the 512-bit units idle and runs well
// below their speed while they wake (measured: slower than this path in
// lookups and scans).
__attribute__((target("aes,avx2,vaes,avx512f,avx512vl"))) void evexCbcDecrypt(const RoundKeys& keys, const std::uint8_t chain[16],
                                                                             const std::uint8_t* in, std::uint8_t* out,
                                                                             std::size_t size)
{
    __m256i k[11];
    wideKeys(keys, k);
    wideCbcDecrypt(k, chain, in, out, size);
}

__attribute__((target("aes,avx2,vaes,avx512f,avx512vl"))) void evexCbcDecryptFromLast(const std::uint8_t last[16],
                                                                                     const std::uint8_t chain[16],
                                                                                     const std::uint8_t* in, std::uint8_t* out,
                                                                                     std::size_t size)
{
    __m256i k[11];
    wideKeysFromLast(last, k);
    wideCbcDecrypt(k, chain, in, out, size);
}

bool processorHasEvexAes()
{
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("vaes") && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("avx512f")
            && __builtin_cpu_supports("avx512vl");
    }();
    return has;
}

bool processorHasWideAes()
{
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("vaes") && __builtin_cpu_supports("avx2");
    }();
    return has;
}

#endif // QX_CODEC_AESNI

// What encrypting or decrypting one page takes: its vector and one AES
// schedule of its key, copied out of the codec's cache.
struct PageCipher {
    alignas(16) std::uint8_t iv[16];
    RoundKeys keys;
};

// The cached secrets of one page under one key. Deriving them costs two MD5s
// per page, so each codec keeps those of the pages it has seen. With the
// processor's AES instructions only the last round key of the page key's
// schedule and the vector are kept (the schedules are made again on each use,
// for less than fetching them from memory costs), with Nettle the schedules
// too. A codec never changes its key, so an entry stays right for as long as
// it stays in its slot.
struct PageSecret {
    std::uint32_t page = 0; // 0: empty (pages count from 1)
    std::uint8_t last[16];  // the last round key of the page key's schedule
    std::uint8_t iv[16];
};
struct PageSchedules {
    std::uint32_t page = 0;
    bool hasDecrypt = false;
    std::uint8_t iv[16];
    RoundKeys encrypt;
    RoundKeys decrypt;
};

void derivePageKeyAndVector(const CodecKeyBytes& key, std::uint32_t pageNumber, std::uint8_t pageKey[16], std::uint8_t iv[16]);

class Codec {
public:
    explicit Codec(const CodecKeyBytes& key)
        : fKey(key), fAesNi(gCipherPathLimit >= 1 && processorHasAes())
#ifdef QX_CODEC_AESNI
        , fWideAes(fAesNi && gCipherPathLimit >= 2 && processorHasWideAes())
        , fEvexAes(fWideAes && gCipherPathLimit >= 3 && processorHasEvexAes())
#endif
    {
    }

    const CodecKeyBytes& key() const { return fKey; }
#ifdef QX_CODEC_AESNI
    // The page's vector and last round key (AES instructions only).
    const PageSecret& pageSecret(std::uint32_t pageNumber) { return secret(pageNumber); }
#endif
    bool aesNi() const { return fAesNi; }
    bool wideAes() const { return fWideAes; }
    bool evexAes() const { return fEvexAes; }

    // The page's vector and its encryption or decryption schedule, made in
    // `scratch` or kept by the codec. A codec belongs to one database file
    // and its journal, and SQLite uses a file only under the mutex of its
    // connection (or of the shared cache that owns it), so the cache needs
    // no lock of its own.
    const PageCipher& cipherFor(std::uint32_t pageNumber, bool forDecrypt, PageCipher& scratch)
    {
#ifdef QX_CODEC_AESNI
        if (fAesNi) {
            if (pageNumber == 1) {
                // Page 1 is read at the start of every transaction and written
                // by every commit: its schedules are kept.
                PageCipher& first = fPageOne[forDecrypt];
                if (!fHasPageOne[forDecrypt]) {
                    std::uint8_t key[16];
                    derivePageKeyAndVector(fKey, 1, key, first.iv);
                    niSetKeys(key, forDecrypt, first.keys);
                    fHasPageOne[forDecrypt] = true;
                }
                return first;
            }
            const PageSecret& e = secret(pageNumber);
            std::memcpy(scratch.iv, e.iv, 16);
            niSetKeysFromLast(e.last, forDecrypt, scratch.keys);
            return scratch;
        }
#endif
        PageSchedules& e = entry(fSchedules, pageNumber);
        if (e.page != pageNumber) {
            std::uint8_t pageKey[16];
            derivePageKeyAndVector(fKey, pageNumber, pageKey, e.iv);
            aes128_set_encrypt_key(&e.encrypt.nettle, pageKey);
            e.hasDecrypt = false;
            e.page = pageNumber;
        }
        if (forDecrypt && !e.hasDecrypt) {
            aes128_invert_key(&e.decrypt.nettle, &e.encrypt.nettle);
            e.hasDecrypt = true;
        }
        std::memcpy(scratch.iv, e.iv, 16);
        scratch.keys = forDecrypt ? e.decrypt : e.encrypt;
        return scratch;
    }

private:
    // Slots for 16384 pages (64 MiB of database, far more than the system's
    // encrypted databases hold) in chunks of 256 made as pages are first
    // used; pages further on share slots (page number modulo the slot count).
    static constexpr std::uint32_t kSlots = 16384;
    static constexpr std::uint32_t kChunk = 256;
    template <typename T>
    using Chunks = std::unique_ptr<T[]>[kSlots / kChunk];

#ifdef QX_CODEC_AESNI
    const PageSecret& secret(std::uint32_t pageNumber)
    {
        PageSecret& e = entry(fSecrets, pageNumber);
        if (e.page != pageNumber) {
            std::uint8_t key[16];
            derivePageKeyAndVector(fKey, pageNumber, key, e.iv);
            RoundKeys schedule;
            niSetKeys(key, false, schedule);
            std::memcpy(e.last, schedule.ni[10], 16);
            e.page = pageNumber;
        }
        return e;
    }
#endif

    template <typename T>
    static T& entry(Chunks<T>& chunks, std::uint32_t pageNumber)
    {
        const std::uint32_t slot = pageNumber % kSlots;
        std::unique_ptr<T[]>& chunk = chunks[slot / kChunk];
        if (!chunk)
            chunk = std::make_unique<T[]>(kChunk);
        return chunk[slot % kChunk];
    }

    const CodecKeyBytes fKey;
    const bool fAesNi;
    bool fWideAes = false;
    bool fEvexAes = false;
    Chunks<PageSecret> fSecrets;
    PageCipher fPageOne[2]; // encryption, decryption
    bool fHasPageOne[2] = {false, false};
    Chunks<PageSchedules> fSchedules;
};

// Encrypts `size` bytes of page `pageNumber` from `in` to `out` (which may be
// the same buffer).
void encryptPage(Codec& codec, std::uint32_t pageNumber, const std::uint8_t* in, std::uint8_t* out, std::size_t size)
{
    PageCipher scratch;
    const PageCipher& c = codec.cipherFor(pageNumber, false, scratch);
#ifdef QX_CODEC_AESNI
    if (codec.aesNi()) {
        niCbcEncrypt(c.keys, c.iv, in, out, size);
        return;
    }
#endif
    std::uint8_t iv[16]; // Nettle moves it along the chain
    std::memcpy(iv, c.iv, 16);
    cbc_encrypt(&c.keys.nettle, reinterpret_cast<nettle_cipher_func*>(aes128_encrypt), AES_BLOCK_SIZE, iv, size, out, in);
}

// Most pages a batch encrypts side by side.
constexpr int kBatch = 8;

// Encrypts n whole pages, in[i] to out[i] (which may be the same buffer) as
// page pageNumbers[i], side by side where the processor allows.
void encryptPages(Codec& codec, int n, const std::uint32_t pageNumbers[], const std::uint8_t* const in[], std::uint8_t* const out[])
{
#ifdef QX_CODEC_AESNI
    if (codec.aesNi() && n > 1) {
        PageCipher ciphers[kBatch];
        const RoundKeys* keyOf[kBatch];
        const std::uint8_t* ivOf[kBatch];
        for (int done = 0; done < n; done += kBatch) {
            const int g = std::min(n - done, kBatch);
            for (int j = 0; j < g; ++j) {
                const PageCipher& c = codec.cipherFor(pageNumbers[done + j], false, ciphers[j]);
                keyOf[j] = &c.keys;
                ivOf[j] = c.iv;
            }
            const std::uint8_t* const* i = in + done;
            std::uint8_t* const* o = out + done;
            switch (g) {
            case 8: niCbcEncryptPages<8>(keyOf, ivOf, i, o); break;
            case 7: niCbcEncryptPages<7>(keyOf, ivOf, i, o); break;
            case 6: niCbcEncryptPages<6>(keyOf, ivOf, i, o); break;
            case 5: niCbcEncryptPages<5>(keyOf, ivOf, i, o); break;
            case 4: niCbcEncryptPages<4>(keyOf, ivOf, i, o); break;
            case 3: niCbcEncryptPages<3>(keyOf, ivOf, i, o); break;
            case 2: niCbcEncryptPages<2>(keyOf, ivOf, i, o); break;
            default: niCbcEncryptPages<1>(keyOf, ivOf, i, o); break;
            }
        }
        return;
    }
#endif
    for (int i = 0; i < n; ++i)
        encryptPage(codec, pageNumbers[i], in[i], out[i], kPage);
}

// Deciphered all at once, then chained with one XOR pass: Nettle runs several
// blocks at a time that way. Out of line, for its page-sized copy (see
// readDatabaseRest).
__attribute__((noinline)) void nettleCbcDecrypt(const RoundKeys& keys, const std::uint8_t chain[16], const std::uint8_t* in,
                                                std::uint8_t* out, std::size_t size)
{
    alignas(16) std::uint8_t copy[kCodecPageSize];
    if (in == out) {
        std::memcpy(copy, in, size);
        in = copy;
    }
    aes128_decrypt(&keys.nettle, size, out, in);
    memxor(out, chain, 16);
    memxor(out + 16, in, size - 16);
}

// Decrypts whole blocks of page `pageNumber`: `size` bytes (at most a page)
// that start `from` bytes into the page (a multiple of 16). CBC needs only the
// cipher block before a block to decrypt it, so a part of a page is decrypted
// without the rest: `previous` is the cipher block before `from` (unused when
// from is 0). `in` and `out` may be the same buffer.
void decryptPagePart(Codec& codec, std::uint32_t pageNumber, std::size_t from, const std::uint8_t* previous,
                     const std::uint8_t* in, std::uint8_t* out, std::size_t size)
{
#ifdef QX_CODEC_AESNI
    if (pageNumber != 1 && codec.wideAes()) {
        const PageSecret& secret = codec.pageSecret(pageNumber);
        const std::uint8_t* chain = from > 0 ? previous : secret.iv;
        if (codec.evexAes())
            evexCbcDecryptFromLast(secret.last, chain, in, out, size);
        else
            vaesCbcDecryptFromLast(secret.last, chain, in, out, size);
        return;
    }
#endif
    PageCipher scratch;
    const PageCipher& c = codec.cipherFor(pageNumber, true, scratch);
    const std::uint8_t* chain = from > 0 ? previous : c.iv;
#ifdef QX_CODEC_AESNI
    if (codec.aesNi()) {
        if (codec.evexAes())
            evexCbcDecrypt(c.keys, chain, in, out, size);
        else if (codec.wideAes())
            vaesCbcDecrypt(c.keys, chain, in, out, size);
        else
            niCbcDecrypt(c.keys, chain, in, out, size);
        return;
    }
#endif
    nettleCbcDecrypt(c.keys, chain, in, out, size);
}

enum class Kind { MainDb, MainJournal, Wal, Other };

// A page of the database on its way to the file: the page in clear as SQLite
// wrote it and, once encrypted, its cipher text. Encryption is a function of
// the key, the page number and the page alone, so an encrypted slot stays a
// right pair of the two for as long as it holds them.
struct PageSlot {
    std::uint32_t page = 0; // 0: empty
    bool encrypted = false;
    alignas(16) std::uint8_t plain[kCodecPageSize];
    alignas(16) std::uint8_t cipher[kCodecPageSize];
};

// A whole page as a database file gave it, and as it decrypted.
struct ReadPage {
    std::uint32_t page = 0; // 0: none
    alignas(16) std::uint8_t cipher[kCodecPageSize];
    alignas(16) std::uint8_t plain[kCodecPageSize];
};
constexpr unsigned kReadPages = 4;

// A read inside one page as the file gave it (with the cipher block before
// it, for CBC) and as it decrypted. Lives in SQLite's file slot, which is only
// 8-byte aligned: no over-aligned member (the ciphers load and store these
// bytes unaligned).
struct PartRead {
    std::uint32_t page = 0; // 0: none
    std::size_t from = 0;   // where the decrypted blocks start in the page
    std::size_t length = 0; // of the cipher text kept
    std::uint8_t cipher[64];
    std::uint8_t plain[64];
};

// Our part of every file the shim opens; the default VFS's file follows it.
struct CodecFile {
    sqlite3_file base;
    sqlite3_file* real = nullptr;
    Kind kind = Kind::Other;
    std::shared_ptr<Codec> codec;       // null: plain
    bool everLocked = false;            // SQLite has used the file: no late key
    int lock = SQLITE_LOCK_NONE;        // the lock SQLite holds on the file
    bool retired = false;               // replaced by a re-key: no more I/O
    // Receives the encrypted copy of a page on its way to the file (the
    // caller's page must stay as it is), allocated on the first write.
    std::unique_ptr<std::uint8_t[]> scratch;
    // A database file: receives the cipher text of whole pages read (see
    // readDatabase), allocated on the first read.
    struct FreeDeleter {
        void operator()(void* p) const { std::free(p); }
    };
    std::unique_ptr<std::uint8_t, FreeDeleter> readBuffer;
    // A database file: the cipher text of the last whole pages read in write
    // transactions, kept in turn (see cipherOnFile).
    std::unique_ptr<ReadPage[]> reads;
    unsigned nextRead = 0;
    // A database file: its last small read (see readDatabase).
    PartRead part;
    // The database file's pages on their way out, in SQLite's order:
    // slots[0, waiting) wait to be encrypted and written, the others hold
    // pages of the last batch with their cipher text (see flushWaiting).
    std::unique_ptr<PageSlot[]> slots;
    int waiting = 0;
    // A journal: its database file (which outlives it), and the last page
    // number SQLite wrote into it with that number's offset.
    CodecFile* database = nullptr;
    sqlite3_int64 numberOffset = -1;
    std::uint32_t number = 0;
};

// SQLite places the file in memory of its own allocator, aligned to 8 bytes:
// CodecFile must not ask for more, and the default VFS's file that follows it
// starts on the next 8-byte boundary.
static_assert(alignof(CodecFile) <= 8, "CodecFile lives in SQLite's 8-byte-aligned file slot");
constexpr int kRealOffset = (sizeof(CodecFile) + 7) & ~7;

const sqlite3_io_methods* realMethods(CodecFile* f)
{
    return f->real->pMethods;
}

// A page-sized buffer of the file's own, made on first use (null when out of
// memory).
std::uint8_t* scratchPage(CodecFile* f)
{
    if (!f->scratch)
        f->scratch.reset(new (std::nothrow) std::uint8_t[kPage]);
    return f->scratch.get();
}

// Reads that are neither one whole page nor a few blocks of one page (several
// pages at once, a large part of a page, a read past the end of the file).
// Out of line: their page-sized buffers would otherwise sit in the frame of
// every page read, and the system call and the decryption beneath it would
// run on stack lines a page or two below where everything else runs, which
// the caches have long let go.
__attribute__((noinline)) int readDatabaseRest(CodecFile* f, void* buffer, int amount, sqlite3_int64 offset, bool pageByPage)
{
    const sqlite3_io_methods* m = realMethods(f);
    Codec& codec = *f->codec;
    auto* out = static_cast<std::uint8_t*>(buffer);
    if (pageByPage) {
        // Straight to the page-by-page path below.
    } else if (offset % kPage == 0 && amount % kPage == 0) {
        int rc = m->xRead(f->real, buffer, amount, offset);
        if (rc == SQLITE_OK) {
            for (int i = 0; i < amount; i += kPage)
                decryptPagePart(codec, static_cast<std::uint32_t>((offset + i) / kPage + 1), 0, nullptr, out + i, out + i, kPage);
            return rc;
        }
        if (rc != SQLITE_IOERR_SHORT_READ)
            return rc;
        // Fall through: the page-by-page path below zero-fills what lies past
        // the end of the file, as SQLite requires of a short read.
    } else if (offset / kPage == (offset + amount - 1) / kPage) {
        const sqlite3_int64 pageStart = offset - offset % kPage;
        const auto page = static_cast<std::uint32_t>(pageStart / kPage + 1);
        const std::size_t from = static_cast<std::size_t>(offset - pageStart) & ~std::size_t(15);
        const std::size_t to = (static_cast<std::size_t>(offset - pageStart) + static_cast<std::size_t>(amount) + 15) & ~std::size_t(15);
        const std::size_t lead = from > 0 ? 16 : 0; // the cipher block before `from`
        std::uint8_t blocks[kPage + 16];
        const int rc = m->xRead(f->real, blocks, static_cast<int>(to - from + lead), pageStart + static_cast<sqlite3_int64>(from - lead));
        if (rc == SQLITE_OK) {
            decryptPagePart(codec, page, from, blocks, blocks + lead, blocks + lead, to - from);
            std::memcpy(out, blocks + lead + (static_cast<std::size_t>(offset - pageStart) - from), static_cast<std::size_t>(amount));
            return SQLITE_OK;
        }
        if (rc != SQLITE_IOERR_SHORT_READ)
            return rc;
    }
    std::vector<std::uint8_t> page(kPage);
    bool shortRead = false;
    const sqlite3_int64 first = offset / kPage;
    const sqlite3_int64 last = (offset + amount - 1) / kPage;
    for (sqlite3_int64 u = first; u <= last; ++u) {
        const sqlite3_int64 pageStart = u * kPage;
        int rc = m->xRead(f->real, page.data(), kPage, pageStart);
        if (rc == SQLITE_IOERR_SHORT_READ) {
            shortRead = true;
            sqlite3_int64 size = 0;
            if (int src = m->xFileSize(f->real, &size); src != SQLITE_OK)
                return src;
            if (size <= pageStart) {
                std::fill(page.begin(), page.end(), 0);
            } else {
                // A torn last page: decrypt what there is, zero the rest.
                decryptPagePart(codec, static_cast<std::uint32_t>(u + 1), 0, nullptr, page.data(), page.data(), kPage);
                std::fill(page.begin() + (size - pageStart), page.end(), 0);
            }
        } else if (rc != SQLITE_OK) {
            return rc;
        } else {
            decryptPagePart(codec, static_cast<std::uint32_t>(u + 1), 0, nullptr, page.data(), page.data(), kPage);
        }
        const sqlite3_int64 from = std::max(offset, pageStart);
        const sqlite3_int64 to = std::min(offset + amount, pageStart + kPage);
        std::memcpy(out + (from - offset), page.data() + (from - pageStart), static_cast<std::size_t>(to - from));
    }
    return shortRead ? SQLITE_IOERR_SHORT_READ : SQLITE_OK;
}

// Decrypts whole pages into the caller's buffer; a read inside
// a page (SQLite reads parts of page 1 for the header and its change counter
// at the start of every transaction) decrypts only the blocks it covers.
int readDatabase(CodecFile* f, void* buffer, int amount, sqlite3_int64 offset)
{
    const sqlite3_io_methods* m = realMethods(f);
    Codec& codec = *f->codec;
    auto* out = static_cast<std::uint8_t*>(buffer);
    if (offset % kPage == 0 && amount == kPage) {
        // The usual read: one page. The system call copies it into a buffer
        // of the file's own, which the caches keep, and the decryption writes
        // it into the caller's buffer. That buffer is a page cache slot that
        // was last used many reads ago: the kernel's copy would wait for each
        // of its lines, where the decryption's stores go out while the AES
        // work goes on (measured: about 0.7% off a point lookup). Without the
        // buffer (out of memory) the page is deciphered in place.
        std::uint8_t* cipher = out;
        if (!f->readBuffer)
            f->readBuffer.reset(static_cast<std::uint8_t*>(std::aligned_alloc(64, kPage)));
        if (f->readBuffer)
            cipher = f->readBuffer.get();
        const int rc = m->xRead(f->real, cipher, kPage, offset);
        if (rc != SQLITE_OK)
            return rc == SQLITE_IOERR_SHORT_READ ? readDatabaseRest(f, buffer, amount, offset, true) : rc;
        const auto page = static_cast<std::uint32_t>(offset / kPage + 1);
        // Only a write transaction journals pages, as it read them: its
        // reads keep their cipher text for that (see cipherOnFile).
        ReadPage* read = nullptr;
        if (f->lock >= SQLITE_LOCK_RESERVED) {
            if (!f->reads)
                f->reads.reset(new (std::nothrow) ReadPage[kReadPages]);
            if (f->reads) {
                read = &f->reads[f->nextRead++ % kReadPages];
                read->page = page;
                std::memcpy(read->cipher, cipher, kPage);
            }
        }
        decryptPagePart(codec, page, 0, nullptr, cipher, out, kPage);
        if (read)
            std::memcpy(read->plain, out, kPage);
        return rc;
    }
    if (offset / kPage != (offset + amount - 1) / kPage)
        return readDatabaseRest(f, buffer, amount, offset, false);
    const sqlite3_int64 pageStart = offset - offset % kPage;
    const auto page = static_cast<std::uint32_t>(pageStart / kPage + 1);
    const std::size_t from = static_cast<std::size_t>(offset - pageStart) & ~std::size_t(15);
    const std::size_t to = (static_cast<std::size_t>(offset - pageStart) + static_cast<std::size_t>(amount) + 15) & ~std::size_t(15);
    const std::size_t lead = from > 0 ? 16 : 0; // the cipher block before `from`
    const std::size_t length = to - from + lead;
    if (length > sizeof f->part.cipher)
        return readDatabaseRest(f, buffer, amount, offset, false);
    // Most often page 1's change counter, the same bytes as last time unless
    // someone committed since: those bytes decrypt as they did then (a block
    // depends on the key, the page, its own cipher text and the block
    // before), so the answer kept then is given again.
    alignas(16) std::uint8_t blocks[sizeof f->part.cipher];
    const int rc = m->xRead(f->real, blocks, static_cast<int>(length), pageStart + static_cast<sqlite3_int64>(from - lead));
    if (rc != SQLITE_OK)
        return rc == SQLITE_IOERR_SHORT_READ ? readDatabaseRest(f, buffer, amount, offset, true) : rc;
    PartRead& kept = f->part;
    if (kept.page != page || kept.from != from || kept.length != length || std::memcmp(kept.cipher, blocks, length) != 0) {
        kept.page = 0; // nothing kept while it changes
        decryptPagePart(codec, page, from, blocks, blocks + lead, kept.plain, to - from);
        std::memcpy(kept.cipher, blocks, length);
        kept.from = from;
        kept.length = length;
        kept.page = page;
    }
    std::memcpy(out, kept.plain + (static_cast<std::size_t>(offset - pageStart) - from), static_cast<std::size_t>(amount));
    return SQLITE_OK;
}

// Encrypts the page images of a write one at a time into the scratch page and
// writes each.
int writeEncrypted(CodecFile* f, const void* buffer, int amount, sqlite3_int64 offset, std::uint32_t firstPage)
{
    std::uint8_t* copy = scratchPage(f);
    if (!copy)
        return SQLITE_IOERR_NOMEM;
    const auto* in = static_cast<const std::uint8_t*>(buffer);
    for (int i = 0; i < amount; i += kPage) {
        encryptPage(*f->codec, firstPage + static_cast<std::uint32_t>(i / kPage), in + i, copy, kPage);
        if (const int rc = realMethods(f)->xWrite(f->real, copy, kPage, offset + i); rc != SQLITE_OK)
            return rc;
    }
    return SQLITE_OK;
}

// Writes to the database file wait, up to a batch, until SQLite next does
// anything else with the file or its journal: CBC encryption is one chain per
// page and cannot run the blocks of a page side by side, but the pages SQLite
// writes in a row (a commit's pages, a cache spill) can run side by side.
// SQLite syncs the database file (or tells it that it would, with
// synchronous=OFF) after a commit's pages and before it finishes the journal;
// that and every other call but a write settle the batch first, so the file
// holds the pages, in SQLite's order, before a commit returns, before the
// journal changes, before the lock is released and before anything reads or
// sizes the file. A failed write is reported by the call that settles it.
int flushWaiting(CodecFile* f)
{
    const int n = f->waiting;
    if (n == 0)
        return SQLITE_OK;
    f->waiting = 0;
    std::uint32_t pages[kBatch] = {};
    const std::uint8_t* in[kBatch] = {};
    std::uint8_t* out[kBatch] = {};
    for (int i = 0; i < n; ++i) {
        pages[i] = f->slots[i].page;
        in[i] = f->slots[i].plain;
        out[i] = f->slots[i].cipher;
    }
    encryptPages(*f->codec, n, pages, in, out);
    for (int i = 0; i < n; ++i)
        f->slots[i].encrypted = true;
    for (int i = 0; i < n; ++i) {
        const sqlite3_int64 offset = sqlite3_int64(pages[i] - 1) * kPage;
        if (const int rc = realMethods(f)->xWrite(f->real, out[i], kPage, offset); rc != SQLITE_OK)
            return rc;
    }
    return SQLITE_OK;
}

// Settles the waiting pages of a database file, or of a journal's database.
// Inline: every call on a file passes here, and there is rarely anything
// waiting.
inline int settle(CodecFile* f)
{
    CodecFile* db = f->kind == Kind::MainDb ? f : f->kind == Kind::MainJournal ? f->database : nullptr;
    return db && db->waiting ? flushWaiting(db) : SQLITE_OK;
}

int writeDatabase(CodecFile* f, const void* buffer, int amount, sqlite3_int64 offset)
{
    // SQLite writes whole pages only; anything else means another page size.
    if (offset % kPage != 0 || amount % kPage != 0)
        return SQLITE_IOERR_WRITE;
    const std::uint32_t firstPage = static_cast<std::uint32_t>(offset / kPage + 1);
    if (!f->slots)
        f->slots.reset(new (std::nothrow) PageSlot[kBatch]);
    if (!f->slots)
        return writeEncrypted(f, buffer, amount, offset, firstPage);
    const auto* in = static_cast<const std::uint8_t*>(buffer);
    for (int i = 0; i < amount; i += kPage) {
        const std::uint32_t page = firstPage + static_cast<std::uint32_t>(i / kPage);
        PageSlot* slot = nullptr;
        for (int s = 0; s < f->waiting && !slot; ++s)
            if (f->slots[s].page == page)
                slot = &f->slots[s]; // written again before it went out: the later image wins
        if (!slot) {
            if (f->waiting == kBatch) {
                if (const int rc = flushWaiting(f); rc != SQLITE_OK)
                    return rc;
            }
            slot = &f->slots[f->waiting++];
            slot->page = page;
        }
        slot->encrypted = false;
        std::memcpy(slot->plain, in + i, kPage);
    }
    return SQLITE_OK;
}

// The cipher text of page `pageNumber` with content `image` under the
// database's key, when the database wrote that page with that content in its
// last batch (SQLite journals a page as it last wrote it, and page 1 and the
// pages that grow at the end are written by almost every transaction).
const std::uint8_t* recentCipher(const CodecFile* journal, std::uint32_t pageNumber, const void* image)
{
    const CodecFile* db = journal->database;
    if (!db || db->codec != journal->codec || !db->slots)
        return nullptr;
    for (int s = 0; s < kBatch; ++s) {
        const PageSlot& slot = db->slots[s];
        if (slot.page == pageNumber && slot.encrypted && std::memcmp(slot.plain, image, kPage) == 0)
            return slot.cipher;
    }
    return nullptr;
}

// A rollback journal record is the page number (4 bytes, big-endian), the page
// image and a checksum; headers sit at multiples of the sector size. So page
// images are exactly the page-sized transfers at offsets of 4 modulo 8, and the
// page number is the 4 bytes before them.
bool isJournalPageImage(int amount, sqlite3_int64 offset)
{
    return amount == kPage && offset % 8 == 4;
}

int journalPageNumber(CodecFile* f, sqlite3_int64 imageOffset, std::uint32_t* pageNumber)
{
    std::uint8_t b[4];
    const int rc = realMethods(f)->xRead(f->real, b, 4, imageOffset - 4);
    if (rc != SQLITE_OK)
        return rc == SQLITE_IOERR_SHORT_READ ? SQLITE_IOERR_READ : rc;
    *pageNumber = (std::uint32_t(b[0]) << 24) | (std::uint32_t(b[1]) << 16) | (std::uint32_t(b[2]) << 8) | b[3];
    return SQLITE_OK;
}

int readJournal(CodecFile* f, void* buffer, int amount, sqlite3_int64 offset)
{
    const int rc = realMethods(f)->xRead(f->real, buffer, amount, offset);
    // A short read is the journal's torn end: SQLite stops playback there.
    if (rc != SQLITE_OK || !isJournalPageImage(amount, offset))
        return rc;
    std::uint32_t pageNumber = 0;
    if (const int prc = journalPageNumber(f, offset, &pageNumber); prc != SQLITE_OK)
        return prc;
    auto* page = static_cast<std::uint8_t*>(buffer);
    decryptPagePart(*f->codec, pageNumber, 0, nullptr, page, page, static_cast<std::size_t>(amount));
    return SQLITE_OK;
}

// The image is the page as the transaction found it, which is, until the
// transaction writes the page, what the database file holds: under the same
// key and page number the file's own cipher text. SQLite journals a page just
// after reading it, so that cipher text is usually still among the file's read
// pages, with what it decrypted to; otherwise it is read again and decrypted.
// The image must equal that plain text (a page encrypts to one cipher text
// only), which costs less than encrypting the page again (CBC encryption
// cannot run blocks side by side) and keeps the shortcut exact whatever order
// SQLite works in.
const std::uint8_t* cipherOnFile(CodecFile* journal, std::uint32_t pageNumber, const void* image)
{
    CodecFile* db = journal->database;
    if (!db || db->codec != journal->codec || db->retired)
        return nullptr;
    if (db->reads) {
        for (unsigned i = 0; i < kReadPages; ++i) {
            const ReadPage& read = db->reads[i];
            if (read.page == pageNumber && std::memcmp(read.plain, image, kPage) == 0)
                return read.cipher;
        }
    }
    std::uint8_t* copy = scratchPage(journal);
    if (!copy || realMethods(db)->xRead(db->real, copy, kPage, sqlite3_int64(pageNumber - 1) * kPage) != SQLITE_OK)
        return nullptr;
    alignas(16) std::uint8_t plain[kPage];
    decryptPagePart(*journal->codec, pageNumber, 0, nullptr, copy, plain, kPage);
    return std::memcmp(plain, image, kPage) == 0 ? copy : nullptr;
}

int writeJournal(CodecFile* f, const void* buffer, int amount, sqlite3_int64 offset)
{
    if (!isJournalPageImage(amount, offset)) {
        // SQLite writes a record's page number on its own just before the
        // image: kept, so that the image's write need not read it back.
        if (amount == 4) {
            const auto* b = static_cast<const std::uint8_t*>(buffer);
            f->numberOffset = offset;
            f->number = (std::uint32_t(b[0]) << 24) | (std::uint32_t(b[1]) << 16) | (std::uint32_t(b[2]) << 8) | b[3];
        } else {
            f->numberOffset = -1;
        }
        return realMethods(f)->xWrite(f->real, buffer, amount, offset);
    }
    std::uint32_t pageNumber = f->number;
    if (f->numberOffset != offset - 4) {
        if (const int rc = journalPageNumber(f, offset, &pageNumber); rc != SQLITE_OK)
            return rc == SQLITE_IOERR_READ ? SQLITE_IOERR_WRITE : rc;
    }
    // Cipher text the codec already has for the image, where it can.
    if (const std::uint8_t* recent = recentCipher(f, pageNumber, buffer))
        return realMethods(f)->xWrite(f->real, recent, kPage, offset);
    if (const std::uint8_t* cipher = cipherOnFile(f, pageNumber, buffer))
        return realMethods(f)->xWrite(f->real, cipher, kPage, offset);
    return writeEncrypted(f, buffer, amount, offset, pageNumber);
}

// --- io methods -------------------------------------------------------------

CodecFile* cf(sqlite3_file* p)
{
    return reinterpret_cast<CodecFile*>(p);
}

int xClose(sqlite3_file* p)
{
    CodecFile* f = cf(p);
    int rc = f->real->pMethods ? settle(f) : SQLITE_OK;
    if (f->real->pMethods) {
        const int closed = f->real->pMethods->xClose(f->real);
        rc = rc == SQLITE_OK ? closed : rc;
    }
    f->~CodecFile();
    return rc;
}

int xRead(sqlite3_file* p, void* buffer, int amount, sqlite3_int64 offset)
{
    CodecFile* f = cf(p);
    if (f->retired)
        return SQLITE_IOERR_READ;
    if (const int rc = settle(f); rc != SQLITE_OK)
        return rc;
    if (f->codec) {
        if (f->kind == Kind::MainDb)
            return readDatabase(f, buffer, amount, offset);
        if (f->kind == Kind::MainJournal)
            return readJournal(f, buffer, amount, offset);
    }
    return realMethods(f)->xRead(f->real, buffer, amount, offset);
}

int xWrite(sqlite3_file* p, const void* buffer, int amount, sqlite3_int64 offset)
{
    CodecFile* f = cf(p);
    if (f->retired)
        return SQLITE_IOERR_WRITE;
    if (f->codec) {
        if (f->kind == Kind::MainDb)
            return writeDatabase(f, buffer, amount, offset);
        if (f->kind == Kind::MainJournal) {
            if (const int rc = settle(f); rc != SQLITE_OK)
                return rc;
            return writeJournal(f, buffer, amount, offset);
        }
    }
    return realMethods(f)->xWrite(f->real, buffer, amount, offset);
}

int xTruncate(sqlite3_file* p, sqlite3_int64 size)
{
    CodecFile* f = cf(p);
    if (f->retired)
        return SQLITE_IOERR_TRUNCATE;
    if (const int rc = settle(f); rc != SQLITE_OK)
        return rc;
    return realMethods(f)->xTruncate(f->real, size);
}

int xSync(sqlite3_file* p, int flags)
{
    if (const int rc = settle(cf(p)); rc != SQLITE_OK)
        return rc;
    return realMethods(cf(p))->xSync(cf(p)->real, flags);
}

int xFileSize(sqlite3_file* p, sqlite3_int64* size)
{
    if (const int rc = settle(cf(p)); rc != SQLITE_OK)
        return rc;
    return realMethods(cf(p))->xFileSize(cf(p)->real, size);
}

int xLock(sqlite3_file* p, int level)
{
    CodecFile* f = cf(p);
    f->everLocked = true;
    const int rc = realMethods(f)->xLock(f->real, level);
    if (rc == SQLITE_OK)
        f->lock = level;
    return rc;
}

int xUnlock(sqlite3_file* p, int level)
{
    // Nobody else may read the file before it holds what was written. The
    // lock goes even when that fails: a lock kept after SQLite believes it
    // released it would stop every other connection, and a transaction whose
    // pages did not all reach the file left its journal behind to undo it.
    CodecFile* f = cf(p);
    const int settled = settle(f);
    const int rc = realMethods(f)->xUnlock(f->real, level);
    if (f->lock > level)
        f->lock = level;
    return settled != SQLITE_OK ? settled : rc;
}

int xCheckReservedLock(sqlite3_file* p, int* out)
{
    return realMethods(cf(p))->xCheckReservedLock(cf(p)->real, out);
}

int pragmaError(char** args, const char* text)
{
    args[0] = sqlite3_mprintf("%s", text);
    return SQLITE_ERROR;
}

// Pragmas that would break the rules of encrypted databases fail with a clear
// message instead of misbehaving later.
int checkPragma(char** args)
{
    const char* name = args[1];
    const char* value = args[2];
    if (!name || !value)
        return SQLITE_NOTFOUND;
    if (strcasecmp(name, "page_size") == 0 && std::strtol(value, nullptr, 10) != kPage)
        return pragmaError(args, "encrypted databases use 4096-byte pages");
    if (strcasecmp(name, "journal_mode") == 0 && strcasecmp(value, "wal") == 0)
        return pragmaError(args, "encrypted databases do not use WAL");
    if (strcasecmp(name, "temp_store") == 0 && strcasecmp(value, "memory") != 0 && std::strcmp(value, "2") != 0)
        return pragmaError(args, "temporary data of encrypted databases stays in memory");
    return SQLITE_NOTFOUND;
}

int xFileControl(sqlite3_file* p, int op, void* arg)
{
    CodecFile* f = cf(p);
    // SQLITE_FCNTL_SYNC ends every commit's pages, synchronous=OFF or not.
    if (const int rc = settle(f); rc != SQLITE_OK)
        return rc;
    switch (op) {
    case kFcntlKey: {
        if (f->kind != Kind::MainDb)
            return SQLITE_NOTFOUND;
        // Pages SQLite has cached or written under the old key would mix
        // with pages under the new one.
        if (f->everLocked)
            return SQLITE_MISUSE;
        const auto* k = static_cast<const KeyArg*>(arg);
        if (k->key && k->keyLen > 0)
            f->codec = std::make_shared<Codec>(CodecDeriveKey(k->key, k->keyLen));
        else
            f->codec.reset();
        f->part.page = 0;
        return SQLITE_OK;
    }
    case kFcntlState:
        if (f->kind != Kind::MainDb)
            return SQLITE_NOTFOUND;
        *static_cast<int*>(arg) = f->codec ? 1 : 0;
        return SQLITE_OK;
    case kFcntlRetire:
        f->retired = true;
        return SQLITE_OK;
    case SQLITE_FCNTL_PRAGMA:
        if (f->codec && f->kind == Kind::MainDb) {
            if (const int rc = checkPragma(static_cast<char**>(arg)); rc != SQLITE_NOTFOUND)
                return rc;
        }
        break;
    default:
        break;
    }
    return realMethods(f)->xFileControl(f->real, op, arg);
}

int xSectorSize(sqlite3_file* p)
{
    return realMethods(cf(p))->xSectorSize(cf(p)->real);
}

int xDeviceCharacteristics(sqlite3_file* p)
{
    return realMethods(cf(p))->xDeviceCharacteristics(cf(p)->real);
}

int xShmMap(sqlite3_file* p, int region, int size, int extend, void volatile** out)
{
    const sqlite3_io_methods* m = realMethods(cf(p));
    if (m->iVersion < 2 || !m->xShmMap)
        return SQLITE_IOERR_SHMMAP;
    return m->xShmMap(cf(p)->real, region, size, extend, out);
}

int xShmLock(sqlite3_file* p, int offset, int n, int flags)
{
    const sqlite3_io_methods* m = realMethods(cf(p));
    if (m->iVersion < 2 || !m->xShmLock)
        return SQLITE_IOERR_SHMLOCK;
    return m->xShmLock(cf(p)->real, offset, n, flags);
}

void xShmBarrier(sqlite3_file* p)
{
    const sqlite3_io_methods* m = realMethods(cf(p));
    if (m->iVersion >= 2 && m->xShmBarrier)
        m->xShmBarrier(cf(p)->real);
}

int xShmUnmap(sqlite3_file* p, int deleteFlag)
{
    const sqlite3_io_methods* m = realMethods(cf(p));
    if (m->iVersion < 2 || !m->xShmUnmap)
        return SQLITE_OK;
    return m->xShmUnmap(cf(p)->real, deleteFlag);
}

// Memory-mapped pages would bypass decryption: encrypted files answer "no
// mapping" and SQLite reads them instead.
int xFetch(sqlite3_file* p, sqlite3_int64 offset, int amount, void** out)
{
    CodecFile* f = cf(p);
    const sqlite3_io_methods* m = realMethods(f);
    if (f->codec || f->retired || m->iVersion < 3 || !m->xFetch) {
        *out = nullptr;
        return SQLITE_OK;
    }
    return m->xFetch(f->real, offset, amount, out);
}

int xUnfetch(sqlite3_file* p, sqlite3_int64 offset, void* page)
{
    CodecFile* f = cf(p);
    const sqlite3_io_methods* m = realMethods(f);
    if (f->codec || m->iVersion < 3 || !m->xUnfetch)
        return SQLITE_OK;
    return m->xUnfetch(f->real, offset, page);
}

const sqlite3_io_methods kMethods = {
    3,
    xClose,
    xRead,
    xWrite,
    xTruncate,
    xSync,
    xFileSize,
    xLock,
    xUnlock,
    xCheckReservedLock,
    xFileControl,
    xSectorSize,
    xDeviceCharacteristics,
    xShmMap,
    xShmLock,
    xShmBarrier,
    xShmUnmap,
    xFetch,
    xUnfetch,
};

// --- vfs methods ------------------------------------------------------------

// The default VFS, which the shim's VFS carries: these calls run once or more
// per transaction (the journal's existence, for one).
sqlite3_vfs* base(sqlite3_vfs* vfs)
{
    return static_cast<sqlite3_vfs*>(vfs->pAppData);
}

int vOpen(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags)
{
    auto* f = new (file) CodecFile;
    f->base.pMethods = nullptr;
    f->real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + kRealOffset);
    f->real->pMethods = nullptr;
    if (flags & SQLITE_OPEN_MAIN_DB)
        f->kind = Kind::MainDb;
    else if (flags & SQLITE_OPEN_MAIN_JOURNAL)
        f->kind = Kind::MainJournal;
    else if (flags & SQLITE_OPEN_WAL)
        f->kind = Kind::Wal;
    if ((f->kind == Kind::MainJournal || f->kind == Kind::Wal) && name) {
        // The journal's name leads SQLite back to its database file, which is
        // one of ours when the database was opened through the shim.
        sqlite3_file* db = sqlite3_database_file_object(name);
        if (db && db->pMethods == &kMethods) {
            f->codec = cf(db)->codec;
            f->database = cf(db);
        }
    }
    if (f->kind == Kind::Wal && f->codec) {
        f->~CodecFile();
        return SQLITE_CANTOPEN;
    }
    sqlite3_vfs* real = base(vfs);
    const int rc = real->xOpen(real, name, f->real, flags, outFlags);
    if (rc != SQLITE_OK) {
        if (f->real->pMethods)
            f->real->pMethods->xClose(f->real);
        f->~CodecFile();
        return rc;
    }
    f->base.pMethods = &kMethods;
    return SQLITE_OK;
}

int vDelete(sqlite3_vfs* vfs, const char* name, int syncDir)
{
    return base(vfs)->xDelete(base(vfs), name, syncDir);
}

int vAccess(sqlite3_vfs* vfs, const char* name, int flags, int* out)
{
    return base(vfs)->xAccess(base(vfs), name, flags, out);
}

int vFullPathname(sqlite3_vfs* vfs, const char* name, int n, char* out)
{
    return base(vfs)->xFullPathname(base(vfs), name, n, out);
}

void* vDlOpen(sqlite3_vfs* vfs, const char* name)
{
    return base(vfs)->xDlOpen(base(vfs), name);
}

void vDlError(sqlite3_vfs* vfs, int n, char* out)
{
    base(vfs)->xDlError(base(vfs), n, out);
}

void (*vDlSym(sqlite3_vfs* vfs, void* handle, const char* symbol))(void)
{
    return base(vfs)->xDlSym(base(vfs), handle, symbol);
}

void vDlClose(sqlite3_vfs* vfs, void* handle)
{
    base(vfs)->xDlClose(base(vfs), handle);
}

int vRandomness(sqlite3_vfs* vfs, int n, char* out)
{
    return base(vfs)->xRandomness(base(vfs), n, out);
}

int vSleep(sqlite3_vfs* vfs, int micros)
{
    return base(vfs)->xSleep(base(vfs), micros);
}

int vCurrentTime(sqlite3_vfs* vfs, double* out)
{
    return base(vfs)->xCurrentTime(base(vfs), out);
}

int vGetLastError(sqlite3_vfs* vfs, int n, char* out)
{
    return base(vfs)->xGetLastError ? base(vfs)->xGetLastError(base(vfs), n, out) : 0;
}

int vCurrentTimeInt64(sqlite3_vfs* vfs, sqlite3_int64* out)
{
    return base(vfs)->xCurrentTimeInt64(base(vfs), out);
}

int vSetSystemCall(sqlite3_vfs* vfs, const char* name, sqlite3_syscall_ptr call)
{
    return base(vfs)->xSetSystemCall(base(vfs), name, call);
}

sqlite3_syscall_ptr vGetSystemCall(sqlite3_vfs* vfs, const char* name)
{
    return base(vfs)->xGetSystemCall(base(vfs), name);
}

const char* vNextSystemCall(sqlite3_vfs* vfs, const char* name)
{
    return base(vfs)->xNextSystemCall(base(vfs), name);
}

} // namespace

void ConfigureSqliteLibrary()
{
    static const bool configured = [] {
        // Refused (and harmless) when the library is already initialised.
        sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
        return true;
    }();
    (void)configured;
}

namespace {

struct Registration {
    sqlite3_vfs* base = nullptr;
    sqlite3_vfs vfs{};
};

Registration& registration()
{
    // Function-local static: registered once, thread-safe, never unregistered
    // (connections may outlive any owner we could give it).
    static Registration* r = [] {
        auto* reg = new Registration;
        ConfigureSqliteLibrary();
        sqlite3_initialize();
        reg->base = sqlite3_vfs_find(nullptr);
        sqlite3_vfs& v = reg->vfs;
        v.iVersion = std::min(reg->base->iVersion, 3);
        v.szOsFile = kRealOffset + reg->base->szOsFile;
        v.mxPathname = reg->base->mxPathname;
        v.zName = kVfsName;
        v.pAppData = reg->base;
        v.xOpen = vOpen;
        v.xDelete = vDelete;
        v.xAccess = vAccess;
        v.xFullPathname = vFullPathname;
        v.xDlOpen = reg->base->xDlOpen ? vDlOpen : nullptr;
        v.xDlError = reg->base->xDlError ? vDlError : nullptr;
        v.xDlSym = reg->base->xDlSym ? vDlSym : nullptr;
        v.xDlClose = reg->base->xDlClose ? vDlClose : nullptr;
        v.xRandomness = vRandomness;
        v.xSleep = vSleep;
        v.xCurrentTime = vCurrentTime;
        v.xGetLastError = vGetLastError;
        if (v.iVersion >= 2)
            v.xCurrentTimeInt64 = reg->base->xCurrentTimeInt64 ? vCurrentTimeInt64 : nullptr;
        if (v.iVersion >= 3) {
            v.xSetSystemCall = reg->base->xSetSystemCall ? vSetSystemCall : nullptr;
            v.xGetSystemCall = reg->base->xGetSystemCall ? vGetSystemCall : nullptr;
            v.xNextSystemCall = reg->base->xNextSystemCall ? vNextSystemCall : nullptr;
        }
        sqlite3_vfs_register(&v, 0);
        return reg;
    }();
    return *r;
}

// --- re-key -----------------------------------------------------------------

int exec(sqlite3* db, const char* sql)
{
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
}

int queryText(sqlite3* db, const char* sql, std::string* out)
{
    sqlite3_stmt* st = nullptr;
    int rc = sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
    if (rc != SQLITE_OK)
        return rc;
    rc = sqlite3_step(st);
    if (rc == SQLITE_ROW) {
        const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        *out = t ? t : "";
        rc = SQLITE_OK;
    } else if (rc == SQLITE_DONE) {
        out->clear();
        rc = SQLITE_OK;
    }
    sqlite3_finalize(st);
    return rc;
}

// A plain database is brought to what encrypted ones must be: rollback journal
// and 4096-byte pages. Both changes are SQLite's own crash-safe operations and
// leave the content as it was.
int prepareForEncryption(sqlite3* db)
{
    std::string mode;
    int rc = queryText(db, "PRAGMA main.journal_mode", &mode);
    if (rc != SQLITE_OK)
        return rc;
    if (strcasecmp(mode.c_str(), "wal") == 0) {
        if ((rc = queryText(db, "PRAGMA main.journal_mode=DELETE", &mode)) != SQLITE_OK)
            return rc;
        if (strcasecmp(mode.c_str(), "wal") == 0)
            return SQLITE_BUSY; // another connection keeps it in WAL
    }
    std::string pageSize;
    if ((rc = queryText(db, "PRAGMA main.page_size", &pageSize)) != SQLITE_OK)
        return rc;
    if (std::atoi(pageSize.c_str()) != kPage) {
        if ((rc = exec(db, "PRAGMA main.page_size=4096; VACUUM main;")) != SQLITE_OK)
            return rc;
    }
    return SQLITE_OK;
}

int removeFile(const std::string& path)
{
    if (::unlink(path.c_str()) == 0 || errno == ENOENT)
        return SQLITE_OK;
    return SQLITE_IOERR_DELETE;
}

int syncPath(const std::string& path, int flags)
{
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0)
        return SQLITE_IOERR_FSYNC;
    const int rc = ::fsync(fd);
    ::close(fd);
    return rc == 0 ? SQLITE_OK : SQLITE_IOERR_FSYNC;
}

// Copies the database under the new key into `target` and syncs it.
int writeCopy(sqlite3* source, const std::string& target, const void* key, int keyLen)
{
    sqlite3* dest = nullptr;
    int rc = sqlite3_open_v2(target.c_str(), &dest, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, CodecVfsName());
    if (rc == SQLITE_OK)
        rc = CodecKey(dest, key, keyLen);
    // The copy is thrown away on any failure, so it needs no journal.
    if (rc == SQLITE_OK)
        rc = exec(dest, "PRAGMA journal_mode=OFF; PRAGMA synchronous=FULL;");
    if (rc == SQLITE_OK) {
        sqlite3_backup* backup = sqlite3_backup_init(dest, "main", source, "main");
        if (!backup) {
            rc = sqlite3_errcode(dest);
            if (rc == SQLITE_OK)
                rc = SQLITE_ERROR;
        } else {
            rc = sqlite3_backup_step(backup, -1);
            const int finish = sqlite3_backup_finish(backup);
            rc = rc == SQLITE_DONE ? finish : (rc == SQLITE_OK ? SQLITE_ERROR : rc);
        }
    }
    const int closed = sqlite3_close(dest);
    if (rc == SQLITE_OK)
        rc = closed;
    if (rc == SQLITE_OK)
        rc = syncPath(target, O_RDONLY);
    return rc;
}

} // namespace

// ---------------------------------------------------------------------------

CodecKeyBytes CodecDeriveKey(const void* key, int keyLen)
{
    const int n = key && keyLen > 0 ? std::min(keyLen, kMaxKeyBytes) : 0;
    std::uint8_t userPad[32];
    if (n > 0)
        std::memcpy(userPad, key, static_cast<std::size_t>(n));
    std::memcpy(userPad + n, kPadding, static_cast<std::size_t>(32 - n));

    std::uint8_t digest[16];
    md5(kPadding, sizeof kPadding, digest);
    md5Fifty(digest);

    std::uint8_t ownerKey[32];
    std::memcpy(ownerKey, userPad, sizeof ownerKey);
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
    cbc_encrypt(&ctx, reinterpret_cast<nettle_cipher_func*>(aes128_encrypt), AES_BLOCK_SIZE, iv,
                static_cast<std::size_t>(size), p, p);
}

void CodecDecryptPage(const CodecKeyBytes& key, std::uint32_t pageNumber, void* page, int size)
{
    std::uint8_t pageKey[16], iv[16];
    derivePageKeyAndVector(key, pageNumber, pageKey, iv);
    aes128_ctx ctx;
    aes128_set_decrypt_key(&ctx, pageKey);
    auto* p = static_cast<std::uint8_t*>(page);
    cbc_decrypt(&ctx, reinterpret_cast<nettle_cipher_func*>(aes128_decrypt), AES_BLOCK_SIZE, iv,
                static_cast<std::size_t>(size), p, p);
}

void CodecLimitCipherPaths(int level)
{
    gCipherPathLimit = level;
}

const char* CodecVfsName()
{
    return registration().vfs.zName;
}

int CodecKey(sqlite3* db, const void* key, int keyLen)
{
    if (!db)
        return SQLITE_MISUSE;
    KeyArg arg{key, keyLen};
    int rc = sqlite3_file_control(db, "main", kFcntlKey, &arg);
    if (rc == SQLITE_NOTFOUND)
        return SQLITE_MISUSE;
    if (rc != SQLITE_OK || !key || keyLen <= 0)
        return rc;
    return exec(db, "PRAGMA temp_store=MEMORY;");
}

int CodecRekey(sqlite3* db, const void* key, int keyLen)
{
    if (!db)
        return SQLITE_MISUSE;
    int encrypted = 0;
    if (sqlite3_file_control(db, "main", kFcntlState, &encrypted) != SQLITE_OK)
        return SQLITE_MISUSE;
    const bool newKey = key && keyLen > 0;
    if (!encrypted && !newKey)
        return SQLITE_OK;
    if (!sqlite3_get_autocommit(db))
        return SQLITE_MISUSE;
    const char* file = sqlite3_db_filename(db, "main");
    if (!file || !*file)
        return SQLITE_MISUSE; // temporary or in-memory: nothing on disk to re-key
    const std::string path = file;
    const std::string target = path + "-rekey";
    const std::string folder = path.substr(0, path.rfind('/') + 1);

    int rc = SQLITE_OK;
    if (!encrypted)
        rc = prepareForEncryption(db);
    if (rc == SQLITE_OK)
        rc = removeFile(target);
    if (rc != SQLITE_OK)
        return rc;
    // A read transaction keeps other connections from writing while the file
    // is copied and replaced (a write transaction would stop the backup).
    if ((rc = exec(db, "BEGIN; SELECT count(*) FROM main.sqlite_schema;")) != SQLITE_OK) {
        exec(db, "ROLLBACK;");
        return rc;
    }
    rc = writeCopy(db, target, key, keyLen);
    if (rc == SQLITE_OK && ::rename(target.c_str(), path.c_str()) != 0)
        rc = SQLITE_IOERR;
    if (rc != SQLITE_OK) {
        exec(db, "ROLLBACK;");
        removeFile(target);
        return rc;
    }
    // The new file is in place. A failed folder sync cannot undo that, and
    // reporting failure would make the caller believe the old key still holds.
    syncPath(folder.empty() ? std::string(".") : folder, O_RDONLY | O_DIRECTORY);
    exec(db, "ROLLBACK;");
    sqlite3_file_control(db, "main", kFcntlRetire, nullptr);
    return SQLITE_OK;
}

} // namespace qx
