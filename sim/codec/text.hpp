// The texts of decoded values: bitmaps as range text, byte strings as
// lower-case hex (the simulator's one hex encoder), names as printable text.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "codec/types.hpp"

namespace vsan::sim::codec {

// The VSANs of a bitmap as ascending ranges: "1-10,20"; "" for none.
std::string range_text(const bitmap &b);

// The inverse of range_text: "1-10,20" (spaces around items allowed, ""
// for no VSAN); an id past 4095, a range that runs backwards or anything
// that is not a number is an error naming it.
result<bitmap> parse_range_text(std::string_view text);

// Lower-case hex, two digits per byte: "0000000a"; "" for no bytes.
std::string hex(std::span<const uint8_t> data);
// The lower-case hex digit of v's low four bits: the digits of hex() and
// of every escape the simulator writes.
inline char hex_digit(unsigned v) noexcept
{
    return "0123456789abcdef"[v & 0xFu];
}

// A name or text as valid UTF-8: a byte that is not part of valid UTF-8
// is written as the four characters \xNN, so that the log can always be
// written.
std::string printable_text(std::string_view s);

// The length of the valid UTF-8 sequence at s[i], 0 when there is none.
size_t utf8_sequence(std::string_view s, size_t i) noexcept;

} // namespace vsan::sim::codec
