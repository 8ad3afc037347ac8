/*
 * Walks pcapng blocks held in memory and turns each enhanced packet block into one record. next()
 * checks a block's framing and passes it to the parser for its type: a section header sets the
 * byte order and empties the interface table, an interface block adds an entry, and a packet block
 * looks its interface up there, so blocks have to be taken in file order. A fault goes through
 * fail(), and the error it stores makes every later next() return false. Records point into the
 * caller's bytes and into all_ rather than owning copies.
 */
#include "reader.hpp"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "capture/pcapng.hpp"

namespace vsan::capture {

namespace {

constexpr uint32_t swap32(uint32_t v) noexcept
{
    return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}

// Two magics, each in both byte orders, because the caller loads the word before any section has
// set an order. The answer only picks the error text.
bool is_classic_pcap(uint32_t magic) noexcept
{
    return magic == 0xA1B2C3D4u || magic == 0xD4C3B2A1u || magic == 0xA1B23C4Du || magic == 0x4D3CB2A1u;
}

// Nanoseconds from a timestamp in units of the interface's resolution; a
// time that does not fit saturates.
uint64_t to_ns(uint64_t ticks, int8_t tsresol) noexcept
{
    // Unsigned, so that bit 7 can be tested and masked off: a tsresol of -118 becomes 0x8A, which
    // means units of 2^-10 s, and 1024 ticks give 1000000000 ns.
    const auto code = static_cast<uint8_t>(tsresol);
    if (code & 0x80u) { // 2^-n seconds
        const long double ns = static_cast<long double>(ticks) * 1e9L / std::ldexp(1.0L, code & 0x7F);
        // The bound is tested before the cast, since converting a floating value that uint64_t
        // cannot hold is undefined.
        return ns >= 18446744073709551615.0L ? UINT64_MAX : static_cast<uint64_t>(ns);
    }
    uint64_t v = ticks;
    // Coarser than nanoseconds: one factor of ten per missing digit, so 5 ticks at code 6 take
    // three steps to 5000 ns.
    for (unsigned n = code; n < 9; n++)
        if (__builtin_mul_overflow(v, uint64_t{10}, &v))
            return UINT64_MAX;
    // Finer than nanoseconds: digits are cut, not rounded, so 5999 ticks at code 12 give 5 ns.
    // Stopping at zero spares the remaining steps of a large code.
    for (unsigned n = code; n > 9 && v; n--)
        v /= 10;
    return v;
}

} // namespace

std::string describe(const read_error &e)
{
    return "byte " + std::to_string(e.offset) + ": " + e.message;
}

bool reader::fail(uint64_t at, std::string message)
{
    // Returns false so that a parser can report and give up in one statement.
    error_ = read_error{at, std::move(message)};
    return false;
}

std::optional<uint32_t> reader::u32(uint64_t at) const noexcept
{
    // Testing at against the size first keeps the subtraction from wrapping, and no at + 4 is
    // formed that could overflow.
    if (at > bytes_.size() || bytes_.size() - at < 4)
        return std::nullopt;
    uint32_t v = wire::load_be32(bytes_.data() + at);
    return swapped_ ? swap32(v) : v;
}

std::optional<uint16_t> reader::u16(uint64_t at) const noexcept
{
    if (at > bytes_.size() || bytes_.size() - at < 2)
        return std::nullopt;
    const uint8_t *p = bytes_.data() + at;
    return swapped_ ? static_cast<uint16_t>(p[0] | (p[1] << 8)) : static_cast<uint16_t>((p[0] << 8) | p[1]);
}

bool reader::section_header(uint64_t at)
{
    if (bytes_.size() - at < 12)
        return fail(at, "section header block truncated");
    // Read directly and before the length: u32() would still apply the previous section's byte
    // order, and the length cannot be read until this section's order is known.
    const uint32_t magic = wire::load_be32(bytes_.data() + at + 8);
    if (magic == pcapng::byte_order_magic)
        swapped_ = false;
    else if (magic == swap32(pcapng::byte_order_magic))
        swapped_ = true;
    else
        return fail(at + 8, "section header has no byte-order magic");
    const uint32_t total = *u32(at + 4);
    // 28 is the block without options: type, length, magic, two version halves, an 8-byte section
    // length and the trailing length.
    if (total < 28 || total % 4 != 0)
        return fail(at + 4, "section header length " + std::to_string(total) + " is not a block length");
    if (total > bytes_.size() - at)
        return fail(at, "section header block truncated (" + std::to_string(total) + " bytes, " +
                            std::to_string(bytes_.size() - at) + " left)");
    if (*u32(at + total - 4) != total)
        return fail(at + total - 4, "section header's trailing length differs from its leading one");
    const uint16_t major = *u16(at + 12);
    if (major != 1)
        return fail(at + 12, "pcapng version " + std::to_string(major) + " is not 1");
    in_section_ = true;
    if (at != 0)
        section_++;
    // Interface ids restart at 0 in each section. all_ keeps the older entries, because records
    // already handed out point at them.
    sessions_.clear();
    pos_ = at + total;
    return true;
}

bool reader::interface_block(uint64_t at, uint32_t total)
{
    if (total < 20)
        return fail(at, "interface description block of " + std::to_string(total) + " bytes is too short");
    session_info info;
    info.link_type = *u16(at + 8);
    // Options run from byte 16 to the trailing length.
    uint64_t p = at + 16;
    const uint64_t end = at + total - 4;
    while (p + 4 <= end) {
        const uint16_t code = *u16(p);
        const uint16_t len = *u16(p + 2);
        if (code == pcapng::opt_end)
            break;
        // The loop condition guarantees end - p >= 4, so the right side cannot wrap. The padded
        // size is compared because p advances by it.
        if (pcapng::pad4(len) > end - p - 4)
            return fail(p, "interface option " + std::to_string(code) + " runs past its block");
        const auto *value = reinterpret_cast<const char *>(bytes_.data() + p + 4);
        if (code == pcapng::if_name)
            info.name.assign(value, len);
        else if (code == pcapng::if_description)
            info.description.assign(value, len);
        else if (code == pcapng::if_tsresol && len >= 1)
            info.tsresol = static_cast<int8_t>(value[0]);
        p += 4 + pcapng::pad4(len);
    }
    // Names end at a NUL where a writer padded them with one.
    for (std::string *s : {&info.name, &info.description})
        if (auto nul = s->find('\0'); nul != std::string::npos)
            s->resize(nul);
    // A deque's push_back leaves existing elements in place, which keeps earlier session pointers
    // valid. An interface of any link type is stored, since its position is its id; a foreign type
    // is refused only when a packet uses it.
    all_.push_back(std::move(info));
    sessions_.push_back(&all_.back());
    return true;
}

bool reader::packet_block(uint64_t at, uint32_t total, record &out)
{
    if (total < 32)
        return fail(at, "enhanced packet block of " + std::to_string(total) + " bytes is too short");
    const uint32_t iface = *u32(at + 8);
    const uint32_t caplen = *u32(at + 20);
    if (iface >= sessions_.size())
        return fail(at + 8, "packet names interface " + std::to_string(iface) + ", which no block described");
    const session_info *s = sessions_[iface];
    if (s->link_type != link_type)
        return fail(at + 8, "interface " + std::to_string(iface) + " has link type " + std::to_string(s->link_type) +
                                ", not a libvsan capture (" + std::to_string(link_type) + ")");
    // 32 is 28 bytes of fixed fields before the data plus the trailing length, and the check on
    // total above keeps the subtraction from wrapping.
    if (caplen > total - 32)
        return fail(at + 20, "packet's captured length " + std::to_string(caplen) + " runs past its block");
    // The high half comes first in either byte order; only the bytes within each half are swapped.
    const uint64_t ticks = (uint64_t{*u32(at + 12)} << 32) | *u32(at + 16);
    const uint8_t *data = bytes_.data() + at + 28;
    uint32_t payload_at = 0;
    header h;
    if (header_fault f = decode_header(data, caplen, h, payload_at); f != header_fault::none)
        return fail(at + 28, header_fault_text(f));
    // Faults found before this point leave the caller's record untouched, but the check below can
    // still fail after it is filled, so out counts only when true is returned.
    out = record{};
    out.offset = at;
    out.section = section_;
    out.interface_id = iface;
    out.session = s;
    out.time_ns = to_ns(ticks, s->tsresol);
    out.h = h;
    out.payload = data + payload_at;
    out.stored = caplen - payload_at;
    // Storing less is allowed and makes the record cut: 200 of 1000 bytes pass, 1001 of 1000 do
    // not.
    if (out.stored > h.payload_length)
        return fail(at + 28 + off::payload_length, "record stores more payload than its length word says");
    return true;
}

bool reader::next(record &out)
{
    if (error_)
        return false;
    if (bytes_.empty())
        return fail(0, "empty file, not pcapng");
    while (pos_ < bytes_.size()) {
        const uint64_t at = pos_;
        const uint64_t left = bytes_.size() - at;
        if (left < 8)
            return fail(at, "block truncated (" + std::to_string(left) + " bytes left of a block header)");
        const uint32_t raw_type = wire::load_be32(bytes_.data() + at);
        // This type value reads the same in both byte orders, so a new section is recognised
        // before its order is known, even when it differs from the last one's.
        if (raw_type == pcapng::block_shb) {
            if (!section_header(at))
                return false;
            continue;
        }
        if (!in_section_) {
            if (is_classic_pcap(raw_type))
                return fail(0, "a classic pcap file, not pcapng");
            return fail(0, "not a pcapng file (no section header block)");
        }
        const uint32_t type = *u32(at);
        const uint32_t total = *u32(at + 4);
        if (total < 12 || total % 4 != 0)
            return fail(at + 4, "block length " + std::to_string(total) + " is not a block length");
        if (total > left)
            return fail(at, "block truncated (" + std::to_string(total) + " bytes, " + std::to_string(left) +
                                " left)");
        if (*u32(at + total - 4) != total)
            return fail(at + total - 4, "block's trailing length differs from its leading one");
        // Moved before the block is parsed, so after a fault inside it position() is already past
        // the block; the error's offset is what locates the fault.
        pos_ = at + total;
        if (type == pcapng::block_idb) {
            if (!interface_block(at, total))
                return false;
        } else if (type == pcapng::block_epb) {
            return packet_block(at, total, out);
        }
        // Other blocks (name resolution, statistics, custom) carry nothing of ours.
    }
    // False with no error stored: the bytes ended exactly at a block boundary.
    return false;
}

bool load_file(const std::string &path, std::vector<uint8_t> &out, std::string &err)
{
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) {
        err = path + ": " + std::strerror(errno);
        return false;
    }
    // Cleared only once the file is open, so a failed open leaves out as it was, while a read
    // error leaves the bytes read so far.
    out.clear();
    uint8_t chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0)
        out.insert(out.end(), chunk, chunk + n);
    const bool bad = std::ferror(f) != 0;
    // Saved before fclose, which may change errno.
    const int saved = errno;
    (void)std::fclose(f);
    if (bad) {
        err = path + ": " + std::strerror(saved);
        return false;
    }
    return true;
}

} // namespace vsan::capture
