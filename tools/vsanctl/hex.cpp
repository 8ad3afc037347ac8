/*
 * Converts bytes to lowercase hex digits and back. to_hex() writes two digits per byte without
 * separators; parse_hex() reads pair by pair and throws at the first character that does not fit,
 * so a caller gets all the bytes or none.
 */
#include "hex.hpp"

#include "errors.hpp"

namespace vsanctl {

std::string to_hex(const uint8_t *data, size_t size)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (size_t i = 0; i < size; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 0x0f];
    }
    return out;
}

namespace {

// Returns -1 for anything else, which callers test with < 0.
int digit_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool is_separator(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ':' || c == '-';
}

} // namespace

std::vector<uint8_t> parse_hex(std::string_view text, const std::string &what)
{
    // Offsets in the messages count from behind this prefix: "0x1g" reports 'g' at offset 1.
    if (text.starts_with("0x") || text.starts_with("0X"))
        text.remove_prefix(2);
    std::vector<uint8_t> out;
    size_t i = 0;
    while (i < text.size()) {
        if (is_separator(text[i])) {
            ++i;
            continue;
        }
        int high = digit_value(text[i]);
        if (high < 0)
            throw usage_error(what + ": '" + std::string(1, text[i]) + "' at offset " + std::to_string(i) +
                              " is not a hex digit");
        // Comes before the odd-digit test so that "1g" blames the 'g', while "1" and "1 2" are
        // reported as an odd digit.
        if (i + 1 < text.size() && digit_value(text[i + 1]) < 0 && !is_separator(text[i + 1]))
            throw usage_error(what + ": '" + std::string(1, text[i + 1]) + "' at offset " + std::to_string(i + 1) +
                              " is not a hex digit");
        if (i + 1 >= text.size() || digit_value(text[i + 1]) < 0)
            throw usage_error(what + ": odd hex digit at offset " + std::to_string(i) +
                              " (bytes take two digits)");
        // "a5" gives 10 << 4 | 5, which is 165.
        out.push_back(static_cast<uint8_t>(high << 4 | digit_value(text[i + 1])));
        i += 2;
    }
    return out;
}

} // namespace vsanctl
