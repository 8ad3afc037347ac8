/*
 * Turns bitmaps, raw bytes, strings and attribute lists into readable text or nlohmann JSON
 * values. Attribute values pass through hex, while strings pass through utf8_sequence, which
 * decides byte by byte what can be kept as it is.
 */
#include "codec/json.hpp"

namespace vsan::sim::codec {

// Runs of neighbouring ids are joined: the set 1, 2, 3, 7 gives "1-3,7", and an empty set gives an
// empty string.
std::string range_text(const bitmap &b)
{
    std::string out;
    uint32_t v = 0;
    while (v < max_vsan_ids) {
        if (!b.has(v)) {
            ++v;
            continue;
        }
        uint32_t last = v;
        // The bound is tested first, so has() is not asked about an id past the last one.
        while (last + 1 < max_vsan_ids && b.has(last + 1))
            ++last;
        if (!out.empty())
            out += ',';
        out += std::to_string(v);
        if (last != v)
            out += '-' + std::to_string(last);
        v = last + 1;
    }
    return out;
}

std::string hex(std::span<const uint8_t> data)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(data.size() * 2);
    for (uint8_t b : data) {
        out += digits[b >> 4];
        out += digits[b & 0xF];
    }
    return out;
}

namespace {

// Length of the valid UTF-8 sequence at s[i], 0 when there is none.
size_t utf8_sequence(std::string_view s, size_t i)
{
    auto at = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
    uint8_t c = at(i);
    if (c < 0x80)
        return 1;
    size_t n;
    uint32_t cp;
    // C0 and C1 could only start overlong forms, so the range begins at C2 and the overlong test
    // below can skip two-byte sequences.
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
        cp = c & 0x1Fu;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        cp = c & 0x0Fu;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        cp = c & 0x07u;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the string is invalid; this also keeps the loop below
    // within s.
    if (i + n > s.size())
        return 0;
    for (size_t k = 1; k < n; ++k) {
        if ((at(i + k) & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (at(i + k) & 0x3Fu);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not valid.
    bool overlong = (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000);
    // For example, E0 80 80 has well-formed continuation bytes but decodes to 0, which is below
    // 0x800, so it is refused.
    if (overlong || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
        return 0;
    return n;
}

} // namespace

// A byte that starts no valid sequence is spelled out as backslash, x and two hex digits, so 41 FF
// becomes A\xff. This matters because nlohmann's dump throws by default on invalid UTF-8.
nlohmann::json text_json(std::string_view s)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        size_t n = utf8_sequence(s, i);
        if (n == 0) {
            auto c = static_cast<uint8_t>(s[i]);
            out += "\\x";
            out += digits[c >> 4];
            out += digits[c & 0xF];
            // Moves on by one byte only, so a valid character right after a bad byte is still
            // found.
            ++i;
            continue;
        }
        out.append(s.substr(i, n));
        i += n;
    }
    return out;
}

nlohmann::json attrs_json(const std::vector<attr> &attrs)
{
    // Starting from array() makes an empty list come out as [] and not as null.
    auto out = nlohmann::json::array();
    for (const attr &a : attrs)
        out.push_back({{"id", a.id}, {"value", hex(a.value)}});
    return out;
}

} // namespace vsan::sim::codec
