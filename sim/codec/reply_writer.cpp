/*
 * Appends fields to one growing buffer; each call returns the writer, so the order of a chain is
 * the order of the bytes. Nothing written is patched later, so callers must know a count before
 * its items.
 */
#include "codec/reply_writer.hpp"

#include "wire/be.hpp"

namespace vsan::sim::codec::detail {

reply_writer &reply_writer::u32(uint32_t v)
{
    uint8_t b[4];
    wire::store_be32(b, v);
    return raw(b, sizeof b);
}

reply_writer &reply_writer::u8(uint8_t v)
{
    out_.push_back(v);
    return *this;
}

reply_writer &reply_writer::raw(const uint8_t *p, size_t n)
{
    out_.insert(out_.end(), p, p + n);
    return *this;
}

reply_writer &reply_writer::text(std::string_view s)
{
    s = s.substr(0, s.find('\0'));
    raw(reinterpret_cast<const uint8_t *>(s.data()), s.size());
    return u8(0);
}

reply_writer &reply_writer::bits(const bitmap &b)
{
    return raw(b.bits.data(), b.bits.size());
}

reply_writer &reply_writer::full_bitmap(const bitmap &b)
{
    // The length word is the full size, whatever b.len says.
    return u32(bitmap_bytes).bits(b);
}

reply_writer &reply_writer::tlvs(const std::vector<attr> &attrs)
{
    // TLVs follow each other without padding; the caller writes their count.
    for (const attr &a : attrs) {
        u32(a.id).u32(static_cast<uint32_t>(a.value.size()));
        raw(a.value.data(), a.value.size());
    }
    return *this;
}

} // namespace vsan::sim::codec::detail
