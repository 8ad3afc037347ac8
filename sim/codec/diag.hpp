// Diagnostic texts: the generated ASCII text (113) and the debug-flag text
// (134).  Both requests are 4 bytes that carry no field.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "codec/types.hpp"

namespace vsan::sim::codec {

struct ascii_args {
    bool operator==(const ascii_args &) const = default;
};
struct debug_flags_args {
    bool operator==(const debug_flags_args &) const = default;
};

// Exactly 4 bytes, whatever they hold.
result<ascii_args> parse_ascii(std::span<const uint8_t> payload);
result<debug_flags_args> parse_debug_flags(std::span<const uint8_t> payload);

// Texts are written up to their first NUL, then the NUL.
// 113: status, text length n, text and NUL.
struct ascii_reply {
    uint32_t status = 0;
    std::string text;
};
// 134: the text and NUL alone; there is no status.
struct debug_flags_reply {
    std::string text;
};

bytes build_ascii_reply(const ascii_reply &r);
bytes build_debug_flags_reply(const debug_flags_reply &r);

// How the arguments are shown in the call log (codec/json_text.hpp).
void show(json_text &out, const ascii_args &a);              // {}
void show(json_text &out, const debug_flags_args &a);        // {}

} // namespace vsan::sim::codec
