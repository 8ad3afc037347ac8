/*
 * Converts attribute ids and values between the words a user types and the bytes a request
 * carries. Two constant tables, one of attribute names and one of value names, serve both
 * directions, so parsing, formatting and the name lists agree. Numbers become four big-endian
 * bytes. Bad input ends in usage_error, but parse_attr_value does not judge whether a value suits
 * its attribute: check_settable does that separately, on the parsed bytes.
 */
#include "values.hpp"

#include <charconv>

#include <vsan.h>

#include "wire/be.hpp"

#include "errors.hpp"
#include "hex.hpp"
#include "names.hpp"
#include "text.hpp"

namespace vsanctl {

namespace {

// A value name counts only together with its attribute: the word 2 is "suspended" for the state
// and "fcoe" for the media type.
struct named_value {
    uint32_t attr;
    uint32_t value;
    const char *name;
};

// The words the manager gives a meaning: suspended is the state it keeps
// for a VSAN that exists but does not run, FCoE the other media it seeds.
constexpr named_value value_names[] = {
    {VSAN_ATTR_STATE, VSAN_STATE_ACTIVE, "active"},
    {VSAN_ATTR_STATE, 2, "suspended"},
    {VSAN_ATTR_MEDIA_TYPE, VSAN_MEDIA_FC, "fc"},
    {VSAN_ATTR_MEDIA_TYPE, 2, "fcoe"},
};

struct named_attr {
    uint32_t id;
    const char *name;
};

// The order here is the order attr_name_list returns. The error text in parse_attr_id spells these
// names out by hand, so a new entry has to be added there as well.
constexpr named_attr attr_names[] = {
    {VSAN_ATTR_STATE, "state"},
    {VSAN_ATTR_MEDIA_TYPE, "media-type"},
    {create_arg_attr, "create-arg"},
    {manager_attr_name, "name"},
};

// Narrower than having a name: create-arg and name are in attr_names, but only these two are held
// to a 4-byte word.
bool is_known(uint32_t id) { return id == VSAN_ATTR_STATE || id == VSAN_ATTR_MEDIA_TYPE; }

bytes be32(uint32_t v)
{
    auto b = vsan::wire::be32_bytes(v);
    return bytes(b.begin(), b.end());
}

uint32_t read_be32(const bytes &b)
{
    // Reads four bytes without looking at the size, so callers check for size 4 first.
    return vsan::wire::load_be32(b.data());
}

bool printable(uint8_t c) { return c >= 0x20 && c < 0x7f; }

// Text bytes, with at most one NUL and only at the end.
bool is_text(const bytes &b)
{
    size_t n = b.size();
    bool nul = n > 0 && b[n - 1] == 0;
    if (nul)
        --n;
    if (n == 0)
        return nul; // "str0:" alone, the empty text with its NUL
    // With the final NUL cut off, a NUL anywhere else fails here as a control character, and the
    // value is shown as hex.
    return is_printable_text(std::string(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n)));
}

// Whether 4 bytes are better read as a number than as text: always for the
// known attributes, and whenever they are not four printable characters.
bool reads_as_number(uint32_t id, const bytes &b)
{
    if (b.size() != 4)
        return false;
    if (is_known(id))
        return true;
    // For an attribute outside the known two, 61 62 63 64 stays text, "str:abcd", but 61 62 63 00
    // reads as the number 1633837824. Parsing that number gives the same four bytes again.
    for (uint8_t c : b)
        if (!printable(c))
            return true;
    return false;
}

} // namespace

uint32_t parse_u32(std::string_view text, const std::string &what)
{
    int base = 10;
    std::string_view digits = text;
    if (digits.starts_with("0x") || digits.starts_with("0X")) {
        base = 16;
        digits.remove_prefix(2);
    }
    uint32_t value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    // from_chars takes no sign or leading space and stops at the first foreign character, so "-1"
    // and "12x" fail, as does 4294967296 by overflow. A bare "0x" leaves no digits. A leading zero
    // does not mean octal: "010" is 10.
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size())
        throw usage_error(what + ": \"" + std::string(text) + "\" is not a number from 0 to 4294967295");
    return value;
}

uint32_t parse_attr_id(std::string_view text)
{
    for (const auto &a : attr_names)
        if (text == a.name)
            return a.id;
    // A leading digit commits the text to being a number, 0x form included, so "3x" gets the
    // number error and not a suggestion of names.
    if (!text.empty() && text[0] >= '0' && text[0] <= '9')
        return parse_u32(text, "attribute id");
    std::vector<std::string> names;
    for (const auto &a : attr_names)
        names.emplace_back(a.name);
    throw usage_error("attribute \"" + std::string(text) + "\": not an attribute id (a number, or one of state, "
                      "media-type, create-arg, name)" + (nearest(std::string(text), names).empty() ? "" : suggestion(std::string(text), names)));
}

std::string attr_name(uint32_t id)
{
    for (const auto &a : attr_names)
        if (id == a.id)
            return a.name;
    return "";
}

std::vector<std::string> attr_name_list()
{
    std::vector<std::string> out;
    for (const auto &a : attr_names)
        out.emplace_back(a.name);
    return out;
}

std::vector<std::string> value_name_list(uint32_t id)
{
    std::vector<std::string> out;
    for (const auto &nv : value_names)
        if (nv.attr == id)
            out.emplace_back(nv.name);
    return out;
}

void check_settable(uint32_t id, const bytes &value)
{
    if (id == manager_attr_name)
        throw usage_error("attribute 4 (name) is read-only: it is the VSAN's name, given when the VSAN is created");
    // Other attributes may have any length. For these two, "str:ab" parses well and is refused
    // only here.
    if (is_known(id) && value.size() != 4)
        throw usage_error("attribute " + std::to_string(id) + " (" + attr_name(id) + ") takes a 4-byte value (a number "
                          "or a value name), not " + std::to_string(value.size()) + " bytes");
}

bytes parse_attr_value(uint32_t id, std::string_view text)
{
    // Prefixes are tried before value names and numbers, so "str:5" is the one byte 35 while "5"
    // is 00 00 00 05.
    if (text.starts_with("str:")) {
        text.remove_prefix(4);
        if (text.empty())
            throw usage_error("attribute value \"str:\": a value needs at least one byte");
        return bytes(text.begin(), text.end());
    }
    // No emptiness check is needed, as the NUL itself is a byte: "str0:" gives the single byte 00.
    if (text.starts_with("str0:")) {
        text.remove_prefix(5);
        bytes b(text.begin(), text.end());
        b.push_back(0);
        return b;
    }
    if (text.starts_with("hex:")) {
        bytes b = parse_hex(text.substr(4), "attribute value \"" + std::string(text) + "\"");
        if (b.empty())
            throw usage_error("attribute value \"hex:\": a value needs at least one byte");
        return b;
    }
    // A name belonging to another attribute does not match: "fc" given for the state falls through
    // to parse_u32 and is refused.
    for (const auto &nv : value_names)
        if (nv.attr == id && text == nv.name)
            return be32(nv.value);
    if (text.empty())
        throw usage_error("attribute value is empty (write a number, str:TEXT, str0:TEXT or hex:BYTES)");
    return be32(parse_u32(text, "attribute value (a number, str:TEXT, str0:TEXT or hex:BYTES)"));
}

std::string format_attr_value(uint32_t id, const bytes &value)
{
    // The number test comes first because four bytes ending in NUL could also pass as text. Known
    // attributes show as digits, "2" and not "suspended"; the word comes from value_name.
    if (reads_as_number(id, value))
        return std::to_string(read_be32(value));
    if (is_text(value)) {
        // is_text turns an empty value away, so back() has a byte to read. The NUL is dropped from
        // the text and told by the prefix: 61 62 00 becomes "str0:ab".
        bool nul = value.back() == 0;
        return (nul ? "str0:" : "str:") + std::string(value.begin(), value.end() - (nul ? 1 : 0));
    }
    return "hex:" + to_hex(value);
}

std::string word_value_name(uint32_t id, uint32_t word)
{
    for (const auto &nv : value_names)
        if (nv.attr == id && nv.value == word)
            return nv.name;
    return "";
}

std::string value_name(uint32_t id, const bytes &value)
{
    // Names exist for 4-byte words only; any other length gives "".
    return value.size() == 4 ? word_value_name(id, read_be32(value)) : "";
}

nlohmann::ordered_json attr_json(uint32_t id, const bytes &value)
{
    std::string name = attr_name(id), meaning = value_name(id, value);
    // An ordered_json keeps the members as listed, and a default-constructed one is null. A state
    // of 00 00 00 02 gives value "2", number 2 and meaning "suspended".
    return {
        {"id", id},
        {"name", name.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(name)},
        {"length", value.size()},
        {"value", format_attr_value(id, value)},
        {"hex", to_hex(value)},
        {"number", value.size() == 4 ? nlohmann::ordered_json(read_be32(value)) : nlohmann::ordered_json()},
        {"meaning", meaning.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(meaning)},
    };
}


} // namespace vsanctl
