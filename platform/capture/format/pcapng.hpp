// The pcapng blocks a capture is made of, written big-endian (the byte-order
// magic tells readers so): a section header, one interface description per
// session (its bound name as if_name), and one enhanced packet block per
// record.  Written by hand: the three blocks are a few words each, the
// writers must not allocate on a caller's thread, and libpcap writes only
// the older pcap format.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "capture/record.hpp"
#include "wire/be.hpp"

namespace vsan::capture::pcapng {

inline constexpr uint32_t block_shb = 0x0A0D0D0Au;
inline constexpr uint32_t block_idb = 0x00000001u;
inline constexpr uint32_t block_spb = 0x00000003u;
inline constexpr uint32_t block_epb = 0x00000006u;
inline constexpr uint32_t byte_order_magic = 0x1A2B3C4Du;

inline constexpr uint16_t opt_end = 0;
inline constexpr uint16_t opt_comment = 1;
inline constexpr uint16_t shb_userappl = 4;
inline constexpr uint16_t if_name = 2;
inline constexpr uint16_t if_description = 3;
inline constexpr uint16_t if_tsresol = 9;

// Longest name or description a block carries; longer texts are cut.
inline constexpr size_t max_text = 1024;

inline constexpr size_t pad4(size_t n) noexcept { return (n + 3) & ~size_t{3}; }

inline size_t option_size(size_t len) noexcept { return 4 + pad4(len); }

// Appends options and blocks to a buffer the caller sized with the *_size
// functions below.
class block_writer {
public:
    explicit block_writer(uint8_t *out) noexcept : p_(out) {}

    void u32(uint32_t v) noexcept
    {
        wire::store_be32(p_ + n_, v);
        n_ += 4;
    }
    void u16(uint16_t v) noexcept
    {
        store_be16(p_ + n_, v);
        n_ += 2;
    }
    void bytes(const void *src, size_t len) noexcept
    {
        if (len)
            std::memcpy(p_ + n_, src, len);
        std::memset(p_ + n_ + len, 0, pad4(len) - len);
        n_ += pad4(len);
    }
    void option(uint16_t code, const void *value, size_t len) noexcept
    {
        u16(code);
        u16(static_cast<uint16_t>(len));
        bytes(value, len);
    }
    size_t size() const noexcept { return n_; }

private:
    uint8_t *p_;
    size_t n_ = 0;
};

inline std::string_view cut(std::string_view text) noexcept
{
    return text.size() > max_text ? text.substr(0, max_text) : text;
}

inline size_t shb_size(std::string_view application) noexcept
{
    return 24 + option_size(cut(application).size()) + 4 + 4;
}

// A section header block: version 1.0, section length unknown (-1).
inline size_t write_shb(uint8_t *out, std::string_view application) noexcept
{
    application = cut(application);
    const auto total = static_cast<uint32_t>(shb_size(application));
    block_writer w(out);
    w.u32(block_shb);
    w.u32(total);
    w.u32(byte_order_magic);
    w.u16(1);
    w.u16(0);
    w.u32(0xFFFFFFFFu);
    w.u32(0xFFFFFFFFu);
    w.option(shb_userappl, application.data(), application.size());
    w.u32(opt_end);
    w.u32(total);
    return w.size();
}

inline size_t idb_size(std::string_view name, std::string_view description) noexcept
{
    return 16 + option_size(cut(name).size()) + option_size(cut(description).size()) + option_size(1) + 4 + 4;
}

// An interface description block of link type 147, no snap length, time in
// nanoseconds: one per session.
inline size_t write_idb(uint8_t *out, std::string_view name, std::string_view description) noexcept
{
    name = cut(name);
    description = cut(description);
    const auto total = static_cast<uint32_t>(idb_size(name, description));
    const uint8_t nanoseconds = 9;
    block_writer w(out);
    w.u32(block_idb);
    w.u32(total);
    w.u16(link_type);
    w.u16(0);
    w.u32(0); // no snap length
    w.option(if_name, name.data(), name.size());
    w.option(if_description, description.data(), description.size());
    w.option(if_tsresol, &nanoseconds, 1);
    w.u32(opt_end);
    w.u32(total);
    return w.size();
}

inline size_t epb_size(size_t stored_payload) noexcept { return 28 + pad4(header_size + stored_payload) + 4; }

// An enhanced packet block: the record's header and stored payload bytes
// (h.payload_length is the whole payload's size).
inline size_t write_epb(uint8_t *out, uint32_t interface_id, uint64_t time_ns, const header &h, const void *payload,
                        uint32_t stored) noexcept
{
    const auto total = static_cast<uint32_t>(epb_size(stored));
    block_writer w(out);
    w.u32(block_epb);
    w.u32(total);
    w.u32(interface_id);
    w.u32(static_cast<uint32_t>(time_ns >> 32));
    w.u32(static_cast<uint32_t>(time_ns));
    w.u32(header_size + stored);
    w.u32(static_cast<uint32_t>(uint64_t{header_size} + h.payload_length > UINT32_MAX
                                    ? UINT32_MAX
                                    : header_size + h.payload_length));
    uint8_t *rec = out + w.size();
    encode_header(h, rec);
    if (stored)
        std::memcpy(rec + header_size, payload, stored);
    const size_t data = header_size + size_t{stored};
    std::memset(rec + data, 0, pad4(data) - data);
    uint8_t *end = rec + pad4(data);
    wire::store_be32(end, total);
    return total;
}

} // namespace vsan::capture::pcapng
