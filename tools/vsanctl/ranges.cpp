/*
 * Turns the text of VSAN ranges into a bitset indexed by VSAN id, and the bitset back into text, a
 * list of ids or the library's bitmap. Parsing splits the argument at commas and gives each part
 * to add_part, which reads the bounds and the stride and sets the bits in one shared set. Errors
 * go through bad, so that they quote the whole argument along with the part. The conversions at
 * the end walk every index of the set, 0 included, and do no range check of their own.
 */
#include "ranges.hpp"

#include <charconv>
#include <cstdint>

#include "errors.hpp"
#include "wire/bitmap.hpp"

namespace vsanctl {

namespace {

constexpr uint32_t first_id = 1, last_id = 4094; // the ids a VSAN can have
// The longest step that can lead from one id to another.
constexpr uint32_t max_stride = last_id - first_id;

// A usage error about the whole argument, naming the part at fault when the
// argument has several.
[[noreturn]] void bad(std::string_view whole, std::string_view part, const std::string &why)
{
    // The part is left out when it equals the whole argument, which would otherwise be quoted
    // twice.
    std::string where = part == whole ? "" : "\"" + std::string(part) + "\": ";
    throw usage_error("bad VSAN range \"" + std::string(whole) + "\": " + where + why);
}

// A whole decimal number, or a usage error about part; a number of any
// length is read without wrapping (past UINT32_MAX it is UINT32_MAX, which
// every caller refuses).
uint32_t parse_number(std::string_view digits, std::string_view whole, std::string_view part, const char *what)
{
    if (digits.empty())
        bad(whole, part, std::string("a ") + what + " is missing");
    uint64_t value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec == std::errc::result_out_of_range)
        value = UINT64_MAX;
    else if (ec != std::errc() || end != digits.data() + digits.size())
        bad(whole, part, std::string(what) + " \"" + std::string(digits) + "\" is not a number");
    return value > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(value);
}

uint32_t parse_bound(std::string_view digits, std::string_view whole, std::string_view part)
{
    uint32_t value = parse_number(digits, whole, part, "VSAN id");
    if (value < first_id || value > last_id)
        bad(whole, part, std::string(digits) + " is no VSAN id (they run from 1 to 4094)");
    return value;
}

// Adds one comma-separated part, an id, a-b or a-b:stride, to set. Parts may overlap, since
// setting a bit twice changes nothing. index counts from 1 and serves the message about an empty
// part, which has no text to quote.
void add_part(vsan_set &set, std::string_view whole, std::string_view part, size_t index)
{
    if (part.empty())
        bad(whole, whole, "part " + std::to_string(index) + " is empty");
    std::string_view span = part;
    uint32_t stride = 1;
    if (auto colon = part.find(':'); colon != std::string_view::npos) {
        span = part.substr(0, colon);
        std::string_view step = part.substr(colon + 1);
        // A stride after a single id, as in "5:2", is refused rather than ignored.
        if (span.find('-') == std::string_view::npos)
            bad(whole, part, "a stride needs a range a-b before it");
        stride = parse_number(step, whole, part, "stride");
        if (stride == 0)
            bad(whole, part, "the stride must be at least 1");
        if (stride > max_stride)
            bad(whole, part, "stride " + std::string(step) + " is too large (at most " + std::to_string(max_stride) + ")");
    }
    uint32_t first = 0, last = 0;
    if (auto dash = span.find('-'); dash != std::string_view::npos) {
        // A missing bound leaves an empty string here, so "-5" and "5-" are both reported as a
        // missing VSAN id.
        first = parse_bound(span.substr(0, dash), whole, part);
        last = parse_bound(span.substr(dash + 1), whole, part);
        if (first > last)
            bad(whole, part, "the start is above the end");
    } else {
        first = last = parse_bound(span, whole, part);
    }
    // Stepped without overflow: the step is taken only while it stays within
    // the range.
    for (uint32_t id = first;; id += stride) {
        set.set(id);
        // For 100-199:10 the loop sets 100, 110 and so on up to 190, where 199 - 190 = 9 is less
        // than the stride and ends it. The subtraction cannot wrap because id stays at or below
        // last.
        if (last - id < stride)
            break;
    }
}

} // namespace

vsan_set parse_vsan_set(std::string_view text)
{
    vsan_set set;
    // The word counts only as the whole argument; in "1,none" it is refused as not a number.
    if (text == "none")
        return set;
    if (text.empty())
        throw usage_error("bad VSAN range \"\": empty (write \"none\" for no VSAN)");
    size_t start = 0, index = 1;
    for (;; ++index) {
        size_t comma = text.find(',', start);
        // After a trailing comma start equals the size of text, which substr accepts; the part is
        // then empty and add_part refuses it.
        add_part(set, text, text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start),
                 index);
        if (comma == std::string_view::npos)
            break;
        start = comma + 1;
    }
    return set;
}

uint32_t parse_vsan_id(std::string_view text)
{
    // A word of digits and range marks is a set typed where one VSAN is wanted.
    if (text.find_first_of("-,:") != std::string_view::npos &&
        text.find_first_not_of("0123456789-,:") == std::string_view::npos)
        throw usage_error("bad VSAN id \"" + std::string(text) + "\": one VSAN id is wanted here, not a range");
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos)
        throw usage_error("bad VSAN id \"" + std::string(text) + "\": not a number");
    uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The text is all digits by now, so ec can report only a number too large for 64 bits. Leading
    // zeros pass: "007" is 7.
    if (ec != std::errc() || value < first_id || value > last_id)
        throw usage_error("bad VSAN id \"" + std::string(text) + "\": VSAN ids run from 1 to 4094");
    return static_cast<uint32_t>(value);
}

// Finds each run of neighbouring set bits and writes it once: the ids 1, 2, 3 and 20 give
// "1-3,20". A run of two is also written as a range, "1-2".
std::string format_vsan_set(const vsan_set &set)
{
    std::string out;
    uint32_t id = 0;
    while (id < VSAN_MAX_VSANS) {
        if (!set.test(id)) {
            ++id;
            continue;
        }
        uint32_t last = id;
        while (last + 1 < VSAN_MAX_VSANS && set.test(last + 1))
            ++last;
        if (!out.empty())
            out += ',';
        out += std::to_string(id);
        if (last != id)
            out += '-' + std::to_string(last);
        // last + 1 is either clear or past the end, so the search goes on from there.
        id = last + 1;
    }
    return out.empty() ? "none" : out;
}

std::vector<uint32_t> vsan_ids(const vsan_set &set)
{
    std::vector<uint32_t> ids;
    for (uint32_t id = 0; id < VSAN_MAX_VSANS; ++id)
        if (set.test(id))
            ids.push_back(id);
    return ids;
}

vsan_set from_bitmap(const vsan_bitmap &bitmap)
{
    vsan_set set;
    for (uint32_t id = 0; id < VSAN_MAX_VSANS; ++id)
        if (vsan::wire::bitmap_has(bitmap.bits, id))
            set.set(id);
    return set;
}

vsan_bitmap to_bitmap(const vsan_set &set)
{
    vsan_bitmap bitmap{};
    // The length is the full bitmap size whatever bits are set; from_bitmap does not look at it.
    bitmap.len = VSAN_BITMAP_BYTES;
    for (uint32_t id = 0; id < VSAN_MAX_VSANS; ++id)
        if (set.test(id))
            vsan::wire::bitmap_set(bitmap.bits, id);
    return bitmap;
}

} // namespace vsanctl
