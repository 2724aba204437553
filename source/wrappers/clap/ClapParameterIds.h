#pragma once

#include <cstdint>
#include <string_view>

namespace qs::clap
{

/** 32-bit FNV-1a of a byte string. */
constexpr uint32_t fnv1a32 (std::string_view bytes) noexcept
{
    uint32_t hash = 0x811c9dc5u;

    for (const char c : bytes)
    {
        hash ^= static_cast<uint8_t> (c);
        hash *= 0x01000193u;
    }

    return hash;
}

/** The CLAP id of a parameter: the 32-bit FNV-1a hash of its string ID (UTF-8 bytes).

    Hosts store these ids in sessions and automation, so the function and its constants must
    never change: a parameter keeps its id for as long as it keeps its string ID, whatever its
    position in the layout. The tests check that no two IDs of the layout share a hash and that
    none hashes to CLAP_INVALID_ID (0xffffffff). */
constexpr uint32_t parameterIdFor (std::string_view stringId) noexcept
{
    return fnv1a32 (stringId);
}

static_assert (parameterIdFor ("") == 0x811c9dc5u);
static_assert (parameterIdFor ("a") == 0xe40c292cu);
static_assert (parameterIdFor ("foobar") == 0xbf9cf968u);

} // namespace qs::clap
