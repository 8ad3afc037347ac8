// Bytes written as hex digits, as in captured payloads and "hex:" values.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vsanctl {

std::string to_hex(const uint8_t *data, size_t size);
inline std::string to_hex(const std::vector<uint8_t> &data) { return to_hex(data.data(), data.size()); }

// Reads hex digit pairs; blanks, newlines, ':' and '-' between bytes and a
// leading "0x" are allowed.  Throws usage_error naming what.
std::vector<uint8_t> parse_hex(std::string_view text, const std::string &what);

} // namespace vsanctl
