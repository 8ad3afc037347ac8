#include "text.hpp"

#include <clocale>
#include <cstdio>
#include <cwchar>

namespace vsanctl {

namespace {

// The code point of the UTF-8 sequence at text[at] and its length; 0 for an
// invalid or overlong sequence, a surrogate or a value past U+10FFFF.
size_t decode_utf8(std::string_view text, size_t at, char32_t &cp)
{
    auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char b = byte(at);
    size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xe ? 3 : (b >> 3) == 0x1e ? 4 : 0;
    if (n == 0 || at + n > text.size())
        return 0;
    cp = n == 1 ? b : n == 2 ? (b & 0x1fu) : n == 3 ? (b & 0x0fu) : (b & 0x07u);
    for (size_t i = 1; i < n; ++i) {
        if ((byte(at + i) & 0xc0) != 0x80)
            return 0;
        cp = (cp << 6) | (byte(at + i) & 0x3fu);
    }
    static constexpr char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < least[n] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff))
        return 0;
    return n;
}

// wcwidth needs a UTF-8 character type whatever the user's locale.
bool utf8_ctype()
{
    static const bool ok = std::setlocale(LC_CTYPE, "C.UTF-8") != nullptr;
    return ok;
}

int columns(char32_t cp)
{
    if (cp < 0x80)
        return 1;
    int w = utf8_ctype() ? wcwidth(static_cast<wchar_t>(cp)) : 1;
    return w;
}

// Characters a terminal shows as nothing, or that reorder what follows
// them (bidirectional controls, zero-width and other format characters):
// a name holding them would read as another name.
bool invisible(char32_t cp)
{
    return cp == 0x00ad || cp == 0x061c || cp == 0x180e || (cp >= 0x200b && cp <= 0x200f) ||
           (cp >= 0x202a && cp <= 0x202e) || (cp >= 0x2060 && cp <= 0x2064) || (cp >= 0x2066 && cp <= 0x206f) ||
           cp == 0xfeff || (cp >= 0xfff9 && cp <= 0xfffb) || cp == 0xe0001 || (cp >= 0xe0020 && cp <= 0xe007f);
}

bool printable(char32_t cp)
{
    return cp >= 0x20 && cp != 0x7f && !(cp >= 0x80 && cp < 0xa0) && !invisible(cp) && columns(cp) >= 0;
}

} // namespace

std::string escaped(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        char32_t cp = 0;
        size_t n = decode_utf8(text, i, cp);
        if (n > 0 && cp != '\\' && printable(cp)) {
            out.append(text.substr(i, n));
            i += n;
            continue;
        }
        if (n > 0 && invisible(cp)) {
            // By its code point, which is how such a character is known.
            char hex[16];
            (void)std::snprintf(hex, sizeof hex, cp > 0xffff ? "\\U%08x" : "\\u%04x", static_cast<unsigned>(cp));
            out += hex;
            i += n;
            continue;
        }
        auto b = static_cast<unsigned char>(text[i]);
        if (b == '\n')
            out += "\\n";
        else if (b == '\t')
            out += "\\t";
        else if (b == '\r')
            out += "\\r";
        else if (b == '\\')
            out += "\\\\";
        else {
            // A code point that is not printable goes out byte by byte.
            size_t len = n > 0 ? n : 1;
            for (size_t k = 0; k < len; ++k) {
                char hex[8];
                (void)std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned char>(text[i + k]));
                out += hex;
            }
            i += len;
            continue;
        }
        ++i;
    }
    return out;
}

std::string escaped_lines(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (;;) {
        size_t cut = text.find_first_of("\n\t");
        out += escaped(text.substr(0, cut));
        if (cut == std::string_view::npos)
            return out;
        out += text[cut];
        text.remove_prefix(cut + 1);
    }
}

size_t display_width(std::string_view text)
{
    size_t width = 0;
    for (size_t i = 0; i < text.size();) {
        char32_t cp = 0;
        size_t n = decode_utf8(text, i, cp);
        if (n == 0) {
            ++width;
            ++i;
            continue;
        }
        int w = columns(cp);
        width += w > 0 ? static_cast<size_t>(w) : 0;
        i += n;
    }
    return width;
}

bool is_printable_text(std::string_view text)
{
    for (size_t i = 0; i < text.size();) {
        char32_t cp = 0;
        size_t n = decode_utf8(text, i, cp);
        if (n == 0 || !printable(cp))
            return false;
        i += n;
    }
    return true;
}

std::string quote_name(std::string_view text) { return "\"" + escaped(text) + "\""; }

} // namespace vsanctl
