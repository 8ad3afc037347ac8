/*
 * Appends JSON to the caller's string piece by piece, with no document tree in between. Values and
 * keys go through before_value, which places commas from two pieces of state: a first-element flag
 * for the open level and after_key_, set between a key and its value. Callers must pair each open
 * with a close and follow each key with one value, since nothing here checks the nesting.
 */
#include "codec/json_text.hpp"

#include "codec/text.hpp"

namespace vsan::sim::codec {

void json_text::before_value()
{
    // The comma, if one was due, went in before the key, so the value after the colon takes none.
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (depth_ > 0 && !first_[depth_ - 1])
        out_ += ',';
    if (depth_ > 0)
        first_[depth_ - 1] = false;
}

json_text &json_text::open(char c)
{
    // The comma belongs to the enclosing level, so this must run before depth_ grows.
    before_value();
    out_ += c;
    if (depth_ < first_.size())
        first_[depth_] = true;
    ++depth_;
    return *this;
}

json_text &json_text::close(char c)
{
    out_ += c;
    --depth_;
    return *this;
}

json_text &json_text::key(std::string_view name)
{
    // A key counts as the element of its object: the second key gets the comma, and its value then
    // skips it.
    before_value();
    quoted(name);
    out_ += ':';
    after_key_ = true;
    return *this;
}

json_text &json_text::number(uint64_t v)
{
    before_value();
    // The largest 64-bit value has 20 digits, so 24 is enough.
    char digits[24];
    std::size_t n = 0;
    // Digits come out lowest first, so 105 is stored as 5, 0, 1 and written backwards below.
    // Testing at the end lets 0 produce one digit.
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    while (n > 0)
        out_ += digits[--n];
    return *this;
}

json_text &json_text::string(std::string_view s)
{
    before_value();
    quoted(s);
    return *this;
}

void json_text::quoted(std::string_view s)
{
    out_ += '"';
    for (std::size_t i = 0; i < s.size();) {
        auto c = static_cast<uint8_t>(s[i]);
        if (c >= 0x80) {
            std::size_t n = utf8_sequence(s, i);
            // Bad bytes are replaced one at a time, and decoding resumes at the very next byte.
            if (n == 0) {
                out_ += "\xef\xbf\xbd"; // U+FFFD
                ++i;
            } else {
                out_.append(s.substr(i, n));
                i += n;
            }
            continue;
        }
        switch (c) {
        case '"': out_ += "\\\""; break;
        case '\\': out_ += "\\\\"; break;
        case '\b': out_ += "\\b"; break;
        case '\f': out_ += "\\f"; break;
        case '\n': out_ += "\\n"; break;
        case '\r': out_ += "\\r"; break;
        case '\t': out_ += "\\t"; break;
        default:
            if (c < 0x20) {
                out_ += "\\u00";
                out_ += hex_digit(c >> 4u);
                out_ += hex_digit(c);
            } else {
                out_ += static_cast<char>(c);
            }
        }
        ++i;
    }
    out_ += '"';
}

json_text &json_text::null()
{
    before_value();
    out_ += "null";
    return *this;
}

json_text &json_text::boolean(bool v)
{
    before_value();
    out_ += v ? "true" : "false";
    return *this;
}

json_text &json_text::raw(std::string_view json)
{
    // The text is appended unchecked, so the caller must pass exactly one complete value.
    before_value();
    out_.append(json);
    return *this;
}

void show_attrs(json_text &out, const std::vector<attr> &list)
{
    // Writes a bare array; inside an object the caller must have written the key first.
    out.begin_array();
    for (const attr &a : list)
        out.begin_object().key("id").number(a.id).key("value").string(hex(a.value)).end_object();
    out.end_array();
}

void show_bitmap_len(json_text &out, const bitmap &b)
{
    out.key("bitmap_len").number(b.len);
}

} // namespace vsan::sim::codec
