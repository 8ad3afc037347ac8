// Attribute values in JSON: {"u32": n} for a 4-byte big-endian number,
// {"str": "text"} for the bytes of a text, {"hex": "0a0b"} for any bytes.
// Names and texts: a JSON string when their bytes are UTF-8, else
// {"hex": "fffe"}, so that every byte comes back as it was.
#pragma once

#include <optional>
#include <string>
#include <string_view>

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
// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates
// or code points past U+10FFFF), as a JSON string must be.
bool utf8_ok(std::string_view s) noexcept;
// A name or text: the string itself when it is UTF-8, else {"hex": ...}.
nlohmann::json text_to_json(const std::string &text);
// The bytes of a name or text written either way, or nullopt with the reason in why.
std::optional<std::string> text_from_json(const nlohmann::json &j, std::string &why);
std::optional<bytes> from_hex(const std::string &hex);

} // namespace vsan::sim
