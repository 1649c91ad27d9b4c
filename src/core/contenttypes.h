#pragma once

#include <cstdint>

namespace qx {

// The kinds of content a note holds. The ordinals are stored: bit n of a
// TContentTypes value stands for the kind with ordinal n.
enum class TContentType : std::uint8_t { None, Text, Image, Video, Audio, Flash, Url, File };

// A set of TContentType kept in one byte, as the note rows store it.
using TContentTypes = std::uint8_t;

constexpr TContentTypes ContentTypeBit(TContentType t)
{
    return static_cast<TContentTypes>(1u << static_cast<unsigned>(t));
}

constexpr bool ContentTypesContain(TContentTypes set, TContentType t)
{
    return (set & ContentTypeBit(t)) != 0;
}

constexpr void IncludeContentType(TContentTypes& set, TContentType t)
{
    set = static_cast<TContentTypes>(set | ContentTypeBit(t));
}

static_assert(ContentTypeBit(TContentType::Text) == 2);
static_assert(ContentTypeBit(TContentType::Image) == 4);
static_assert(ContentTypeBit(TContentType::Url) == 64);

} // namespace qx
