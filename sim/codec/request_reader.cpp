/*
 * Decodes fields at given offsets of one request payload and turns malformed input into a
 * parse_error sentence. The variable-length readers return a value together with the offset just
 * past it, so a parser can pass one field's end on as the next offset and finish with ends_at().
 * need() has to come before fixed words are read, because u32() answers 0 outside the payload and
 * cannot signal an error.
 */
#include "codec/request_reader.hpp"

#include <cstring>

#include "wire/tlv.hpp"

namespace vsan::sim::codec::detail {

namespace {

std::string num(uint64_t n)
{
    return std::to_string(n);
}

// A payload beyond 32 bits cannot come from any transport; it is read as
// empty, and need() names it.
uint32_t readable_size(std::span<const uint8_t> payload) noexcept
{
    return payload.size() > UINT32_MAX ? 0 : static_cast<uint32_t>(payload.size());
}

} // namespace

// full_size_ keeps the true length because r_ sees an oversized payload as empty, and need() has
// to tell the two apart.
request_reader::request_reader(std::span<const uint8_t> payload) noexcept
    : full_size_(payload.size()), r_(payload.data(), readable_size(payload))
{
}

parse_error request_reader::shorter_than(uint64_t n) const
{
    return {"request of " + num(full_size_) + " bytes is shorter than " + num(n)};
}

std::optional<parse_error> request_reader::need(uint64_t n) const
{
    // Comes first: an oversized payload has a reader of size 0, so the check below would wrongly
    // call it too short.
    if (full_size_ > UINT32_MAX)
        return parse_error{"request of " + num(full_size_) + " bytes is larger than any message"};
    if (!r_.has(0, n))
        return shorter_than(n);
    return std::nullopt;
}

std::optional<parse_error> request_reader::ends_at(uint32_t end) const
{
    // Only surplus bytes are refused here; missing ones are caught by need() and the field
    // readers.
    if (r_.size() > end)
        return parse_error{"request of " + num(r_.size()) + " bytes is longer than the " + num(end) +
                           " its fields take"};
    return std::nullopt;
}

port_id request_reader::port_at(uint32_t off) const noexcept
{
    port_id id{};
    r_.copy(off, id.size(), id.data());
    return id;
}

result<field<std::string>> request_reader::counted_name(uint32_t off) const
{
    // The sum is made in 64 bits so that an offset near the top of the 32-bit range cannot wrap
    // round and pass.
    if (auto e = need(uint64_t{off} + 4))
        return *e;
    uint32_t claimed = u32(off);
    uint32_t start = off + 4;
    auto found = r_.text_len(start);
    if (!found)
        return parse_error{"name not terminated within the payload"};
    // The length word excludes the NUL and must agree with the first NUL found, so a name with a
    // NUL inside it is refused. With off 0, a word of 3 and "abc" plus its NUL, the end is 4 + 3 +
    // 1 = 8.
    if (*found != claimed)
        return parse_error{"name length " + num(claimed) + " does not match the " + num(*found) +
                           " bytes before the NUL"};
    const auto *p = reinterpret_cast<const char *>(r_.bytes(start, *found));
    return field<std::string>{std::string(p, *found), start + *found + 1};
}

result<field<std::string>> request_reader::terminated_name(uint32_t off) const
{
    if (auto e = need(uint64_t{off} + 1))
        return *e;
    auto found = r_.text_len(off);
    if (!found)
        return parse_error{"name not terminated within the payload"};
    const auto *p = reinterpret_cast<const char *>(r_.bytes(off, *found));
    return field<std::string>{std::string(p, *found), off + *found + 1};
}

result<field<bitmap>> request_reader::sized_bitmap(uint32_t off) const
{
    if (auto e = need(uint64_t{off} + 4))
        return *e;
    uint32_t len = u32(off);
    // Must precede the copy, since bits has room for 512 bytes only. With off 12 and a length of
    // 2, the next check wants 18 bytes and the field ends at 18.
    if (len > bitmap_bytes)
        return parse_error{"bitmap length " + num(len) + " is over " + num(bitmap_bytes)};
    if (auto e = need(uint64_t{off} + 4 + len))
        return *e;
    field<bitmap> out{bitmap{}, off + 4 + len};
    out.value.len = len;
    r_.copy(off + 4, len, out.value.bits.data());
    return out;
}

result<field<std::vector<attr>>> request_reader::attrs(uint32_t off, uint32_t count) const
{
    field<std::vector<attr>> out{{}, off};
    // The loop ends when the bytes do, so a huge count costs nothing.
    for (uint32_t i = 0; i < count; ++i) {
        auto t = wire::read_tlv(r_, out.end);
        if (!t) {
            // out.end still points at the TLV that failed. Fewer than 8 bytes there means no room
            // for its id and length words, and i is the number already read; otherwise both words
            // are readable and it is the claimed length that overruns.
            if (!r_.has(out.end, 8))
                return parse_error{"count " + num(count) + " claims more attributes than the payload holds (" +
                                   num(i) + ")"};
            return parse_error{"attribute " + num(i + 1) + " (id " + num(u32(out.end)) + ") claims " +
                               num(u32(out.end + 4)) + " value bytes, " + num(r_.left(out.end + 8)) +
                               " remain"};
        }
        out.value.push_back(attr{t->id, std::vector<uint8_t>(t->value, t->value + t->len)});
        out.end = t->next;
    }
    return out;
}

} // namespace vsan::sim::codec::detail
