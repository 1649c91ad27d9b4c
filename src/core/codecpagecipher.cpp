#include "sqlitecodecparts.h"

#include <nettle/aes.h>
#include <nettle/cbc.h>
#include <nettle/memxor.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace qx {

namespace codec {

namespace {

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

} // namespace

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

namespace {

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

} // namespace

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

std::shared_ptr<Codec> makeCodec(const CodecKeyBytes& key)
{
    return std::make_shared<Codec>(key);
}

} // namespace codec

void CodecLimitCipherPaths(int level)
{
    codec::gCipherPathLimit = level;
}

} // namespace qx
