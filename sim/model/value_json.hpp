// Attribute values in JSON: {"u32": n} for a 4-byte big-endian number,
// {"str": "text"} for the bytes of a text, {"hex": "0a0b"} for any bytes.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "database.hpp"

namespace vsan::sim {

// The value bytes, or nullopt with the reason in why.
std::optional<bytes> value_from_json(const nlohmann::json &j, std::string &why);
// A text for printable ASCII, a number for other 4-byte values, else hex.
nlohmann::json value_to_json(const bytes &value);
// A JSON whole number from 0 up, however it was built (parsed text gives
// unsigned numbers, numbers built in code may be signed).
std::optional<uint64_t> whole_number(const nlohmann::json &j);
std::string to_hex(const uint8_t *p, size_t n);
std::optional<bytes> from_hex(const std::string &hex);

} // namespace vsan::sim
