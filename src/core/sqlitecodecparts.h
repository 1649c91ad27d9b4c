#pragma once

// What the parts of the page codec share among themselves: the page cipher,
// the key derivation, the VFS shim and the keying of connections. Not for use
// outside them (sqlitecodec.h is the codec's interface).

#include "sqlitecodec.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace qx::codec {

constexpr int kPage = kCodecPageSize;

// Private file-control opcodes of the shim (far above SQLite's own).
constexpr int kFcntlKey = 0x51784B01;    // arg: const KeyArg*
constexpr int kFcntlState = 0x51784B02;  // arg: int*, 1 encrypted, 0 plain
constexpr int kFcntlRetire = 0x51784B03; // arg: unused

struct KeyArg {
    const void* key;
    int keyLen;
};

// The key and vector of page `pageNumber` under a database key.
void derivePageKeyAndVector(const CodecKeyBytes& key, std::uint32_t pageNumber, std::uint8_t pageKey[16], std::uint8_t iv[16]);

// The cipher of one database file and its journal under one key; it keeps the
// secrets of the pages it has seen.
class Codec;
std::shared_ptr<Codec> makeCodec(const CodecKeyBytes& key);

// Encrypts `size` bytes of page `pageNumber` from `in` to `out` (which may be
// the same buffer).
void encryptPage(Codec& codec, std::uint32_t pageNumber, const std::uint8_t* in, std::uint8_t* out, std::size_t size);

// Most pages a batch encrypts side by side.
constexpr int kBatch = 8;

// Encrypts n whole pages, in[i] to out[i] (which may be the same buffer) as
// page pageNumbers[i], side by side where the processor allows.
void encryptPages(Codec& codec, int n, const std::uint32_t pageNumbers[], const std::uint8_t* const in[],
                  std::uint8_t* const out[]);

// Decrypts whole blocks of page `pageNumber`: `size` bytes (at most a page)
// that start `from` bytes into the page (a multiple of 16). CBC needs only the
// cipher block before a block to decrypt it, so a part of a page is decrypted
// without the rest: `previous` is the cipher block before `from` (unused when
// from is 0). `in` and `out` may be the same buffer.
void decryptPagePart(Codec& codec, std::uint32_t pageNumber, std::size_t from, const std::uint8_t* previous,
                     const std::uint8_t* in, std::uint8_t* out, std::size_t size);

} // namespace qx::codec
