/*
 * Converts between decoded values and their text: VSAN bitmaps to and from range text, bytes to
 * hex, and names to valid UTF-8. Parsing range text splits at commas, trims each item and lets
 * vsan_id check every number. printable_text walks a string with utf8_sequence, copying what is
 * valid and escaping the rest byte by byte.
 */
#include "codec/text.hpp"

#include <optional>

namespace vsan::sim::codec {

std::string range_text(const bitmap &b)
{
    std::string out;
    uint32_t v = 0;
    while (v < max_vsan_ids) {
        if (!b.has(v)) {
            ++v;
            continue;
        }
        // Extends the run as far as it goes, so VSANs 1, 2, 3 and 20 give "1-3,20"; a run of one
        // is written without a dash.
        uint32_t last = v;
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

namespace {

std::string_view trimmed(std::string_view s)
{
    while (!s.empty() && s.front() == ' ')
        s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ')
        s.remove_suffix(1);
    return s;
}

// A VSAN id of decimal digits only, below 4096.
std::optional<uint32_t> vsan_id(std::string_view s)
{
    // Four digits at most keeps v from overflowing. "0010" is accepted as 10, while "00010" is
    // refused.
    if (s.empty() || s.size() > 4)
        return std::nullopt;
    uint32_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            return std::nullopt;
        v = v * 10 + static_cast<uint32_t>(c - '0');
    }
    if (v >= max_vsan_ids)
        return std::nullopt;
    return v;
}

} // namespace

result<bitmap> parse_range_text(std::string_view text)
{
    bitmap out;
    // Only a text that is blank as a whole means no VSAN; a blank item, as in "1,", is an error
    // below.
    if (trimmed(text).empty())
        return out;
    while (true) {
        size_t comma = text.find(',');
        std::string_view item = trimmed(text.substr(0, comma));
        size_t dash = item.find('-');
        // Without a dash, substr() takes the whole item and last equals first. The split is at the
        // first dash, so "1-2-3" leaves "2-3" as the second number and is refused.
        auto first = vsan_id(trimmed(item.substr(0, dash)));
        auto last = dash == std::string_view::npos ? first : vsan_id(trimmed(item.substr(dash + 1)));
        if (!first || !last || *last < *first)
            return parse_error{"\"" + std::string(item) + "\" is not a VSAN id (0-4095) or a range of them"};
        for (uint32_t v = *first; v <= *last; ++v)
            out.set(v);
        if (comma == std::string_view::npos)
            return out;
        text.remove_prefix(comma + 1);
    }
}

std::string hex(std::span<const uint8_t> data)
{
    std::string out;
    out.reserve(data.size() * 2);
    for (uint8_t b : data) {
        out += hex_digit(b >> 4u);
        out += hex_digit(b);
    }
    return out;
}

// The caller must pass i below s.size(), because the first byte is read unchecked.
size_t utf8_sequence(std::string_view s, size_t i) noexcept
{
    auto at = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
    uint8_t c = at(i);
    if (c < 0x80)
        return 1;
    size_t n;
    uint32_t cp;
    // Lead bytes 0xC0 and 0xC1 could only begin overlong two-byte forms, so they fall through to
    // 0, as do stray continuation bytes and 0xF5 and above.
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
    if (i + n > s.size())
        return 0;
    for (size_t k = 1; k < n; ++k) {
        if ((at(i + k) & 0xC0) != 0x80)
            return 0;
        // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
        cp = (cp << 6) | (at(i + k) & 0x3Fu);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not valid.
    bool overlong = (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000);
    if (overlong || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
        return 0;
    return n;
}

std::string printable_text(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        size_t n = utf8_sequence(s, i);
        if (n == 0) {
            auto c = static_cast<uint8_t>(s[i]);
            out += "\\x";
            out += hex_digit(c >> 4u);
            out += hex_digit(c);
            // Skips just the bad byte, so a valid character right after it survives: C3 41 becomes
            // \xc3A.
            ++i;
            continue;
        }
        out.append(s.substr(i, n));
        i += n;
    }
    return out;
}

} // namespace vsan::sim::codec
