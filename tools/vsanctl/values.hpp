// Attribute ids and values as the user writes and reads them.
//
// Ids: a number, or the name of an attribute the library knows ("state",
// "media-type").  Values: a decimal number (a big-endian u32), "str:text"
// (the bytes of text, no NUL), "str0:text" (with its NUL), "hex:0a0b..." (any
// bytes), or for the known attributes a value name ("active", "fc").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace vsanctl {

using bytes = std::vector<uint8_t>;

// A u32 in decimal or 0x-hex; throws usage_error naming what.
uint32_t parse_u32(std::string_view text, const std::string &what);

// Room for any one value a payload can carry.
constexpr uint32_t max_value_bytes = 65536;

// The attribute in which vsan-simd hands out a VSAN's name (read-only).
constexpr uint32_t manager_attr_name = 4;
// The attribute that keeps the create_arg word of a create.
constexpr uint32_t create_arg_attr = 3;

// An attribute id from a number or a name ("state", "media-type",
// "create-arg", "name"); throws usage_error.
uint32_t parse_attr_id(std::string_view text);
// "state", "media-type", "create-arg", "name", or "" for an id without a name.
std::string attr_name(uint32_t id);
// The attribute names, and the value names of an attribute ("active", "suspended").
std::vector<std::string> attr_name_list();
std::vector<std::string> value_name_list(uint32_t id);
// Throws usage_error for a set the manager is documented to refuse: the
// read-only name, a state or media type not of 4 bytes.
void check_settable(uint32_t id, const bytes &value);

bytes parse_attr_value(uint32_t id, std::string_view text);
// The value written the way parse_attr_value reads it back.
std::string format_attr_value(uint32_t id, const bytes &value);
// "active", "fc", or "" when the value has no name.
std::string value_name(uint32_t id, const bytes &value);
// The same for a 4-byte word as a decoder hands it out.
std::string word_value_name(uint32_t id, uint32_t word);

// One attribute as the JSON outputs carry it:
// {"id", "name" (or null), "length", "value" (as format_attr_value), "hex",
//  "number" (4-byte values, else null), "meaning" (a value name, or null)}
nlohmann::ordered_json attr_json(uint32_t id, const bytes &value);

} // namespace vsanctl
