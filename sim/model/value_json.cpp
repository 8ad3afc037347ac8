#include "value_json.hpp"

#include "codec/text.hpp"
#include "wire/be.hpp"

namespace vsan::sim {

std::string to_hex(const uint8_t *p, size_t n)
{
    return codec::hex({p, n});
}

// Takes either letter case. An empty string yields an optional holding no bytes, not nullopt, so
// value_from_json has to refuse it itself.
std::optional<bytes> from_hex(const std::string &hex)
{
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    if (hex.size() % 2)
        return std::nullopt;
    bytes b(hex.size() / 2);
    for (size_t i = 0; i < b.size(); ++i) {
        int hi = nibble(hex[2 * i]), lo = nibble(hex[2 * i + 1]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        b[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
    return b;
}

bool utf8_ok(std::string_view s) noexcept
{
    for (size_t i = 0, n = 0; i < s.size(); i += n)
        if ((n = codec::utf8_sequence(s, i)) == 0)
            return false;
    return true;
}

nlohmann::json text_to_json(const std::string &text)
{
    if (utf8_ok(text))
        return text;
    return {{"hex", to_hex(reinterpret_cast<const uint8_t *>(text.data()), text.size())}};
}

std::optional<std::string> text_from_json(const nlohmann::json &j, std::string &why)
{
    if (j.is_string())
        return j.get<std::string>();
    if (j.is_object() && j.size() == 1 && j.contains("hex") && j.at("hex").is_string()) {
        if (std::optional<bytes> b = from_hex(j.at("hex").get<std::string>()))
            return std::string(b->begin(), b->end());
        why = "expected an even number of hex digits";
        return std::nullopt;
    }
    why = "expected a text, or {\"hex\": \"...\"} for bytes that are not UTF-8";
    return std::nullopt;
}

std::optional<uint64_t> whole_number(const nlohmann::json &j)
{
    // Unsigned is tested first because is_number_integer() is true for it too, and a number above
    // INT64_MAX must not be read as signed. Floats give nullopt, even 5.0.
    if (j.is_number_unsigned())
        return j.get<uint64_t>();
    if (j.is_number_integer() && j.get<int64_t>() >= 0)
        return static_cast<uint64_t>(j.get<int64_t>());
    return std::nullopt;
}

std::optional<bytes> value_from_json(const nlohmann::json &j, std::string &why)
{
    if (!j.is_object() || j.size() != 1) {
        why = "expected a value: {\"u32\": n}, {\"str\": \"text\"} or {\"hex\": \"0a0b\"}";
        return std::nullopt;
    }
    const std::string &kind = j.begin().key();
    const nlohmann::json &v = j.begin().value();
    std::optional<bytes> b;
    // The range is checked on 64 bits before the cast: 4294967296 would otherwise narrow to 0.
    if (std::optional<uint64_t> n = whole_number(v); kind == "u32" && n && *n <= UINT32_MAX)
        b = be32_bytes(static_cast<uint32_t>(*n));
    else if (kind == "str" && v.is_string())
        b = bytes(v.get_ref<const std::string &>().begin(), v.get_ref<const std::string &>().end());
    else if (kind == "hex" && v.is_string())
        b = from_hex(v.get<std::string>());
    if (!b) {
        why = kind == "u32" ? "expected a number from 0 to 4294967295"
              : kind == "str" ? "expected a text"
              : kind == "hex" ? "expected an even number of hex digits"
                              : "unknown value kind \"" + kind + "\" (u32, str or hex)";
        return std::nullopt;
    }
    if (b->empty()) {
        why = "a value holds at least one byte";
        return std::nullopt;
    }
    return b;
}

nlohmann::json value_to_json(const bytes &value)
{
    bool printable = !value.empty();
    for (uint8_t c : value)
        printable = printable && c >= 0x20 && c < 0x7f;
    if (printable)
        return {{"str", std::string(value.begin(), value.end())}};
    // Reached only by bytes that are not all printable: 00 00 01 00 becomes {"u32": 256}, but 61
    // 62 63 64 has already become {"str": "abcd"}.
    if (value.size() == 4)
        return {{"u32", wire::load_be32(value.data())}};
    return {{"hex", to_hex(value.data(), value.size())}};
}

} // namespace vsan::sim
