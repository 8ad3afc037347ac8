// The record of one transport call as a capture stores it: the link-layer
// header of LINKTYPE_USER0 (147) in a pcapng enhanced packet block, then the
// payload.  Every field is big-endian, like the payload words; the layout is
// documented field by field in docs/capture.md and read by the Wireshark
// dissector in tools/wireshark/vsan.lua.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>

#include "wire/be.hpp"

namespace vsan::capture {

inline constexpr uint16_t link_type = 147;      // LINKTYPE_USER0
inline constexpr uint8_t record_version = 1;
inline constexpr uint16_t header_size = 56;     // bytes before the payload

// What a record is.  The numbers are stored in files: never renumber.
enum class kind : uint8_t {
    bind = 1,         // mts_bind or vsan_host_open: result is the session handle
    request = 2,      // mts_send: opcode, token (read back from the sent record), destination, payload
    reply = 3,        // mts_recv: token asked for; payload when the call succeeded
    notification = 4, // vsan_host_next_notification: opcode, payload
    drop = 5,         // mts_drop of a request never answered, or a release that failed
};

enum class direction : uint8_t {
    local = 0,       // nothing travelled (bind, drop)
    to_manager = 1,  // a request
    from_manager = 2 // a reply or a notification
};

// Flag bits of a record.
inline constexpr uint8_t flag_cut = 0x01;     // the payload stored is shorter than payload_length
inline constexpr uint8_t flag_manager = 0x02; // recorded by the manager (vsan-simd --capture), not a client

// The header's fields in host integers.
struct header {
    uint8_t version = record_version;
    enum kind kind = kind::request;
    enum direction direction = direction::local;
    uint8_t flags = 0;
    uint32_t pid = 0;
    uint32_t thread = 0;
    uint32_t session = 0;
    uint32_t opcode = 0;
    uint32_t token = 0;
    int32_t result = 0;      // the call's return value (bind: the handle as a signed word)
    uint32_t error = 0;      // errno when the call failed, else 0
    uint32_t payload_length = 0; // the payload's whole size, however much is stored
    uint64_t latency_ns = 0; // reply: time since its request was sent; 0 when unknown
    uint8_t dest[8] = {};    // request: the destination bytes as given to mts_send
};

// Byte offsets of the header's fields.
namespace off {
inline constexpr uint32_t header_length = 0; // u16
inline constexpr uint32_t version = 2;       // u8
inline constexpr uint32_t kind = 3;          // u8
inline constexpr uint32_t direction = 4;     // u8
inline constexpr uint32_t flags = 5;         // u8
inline constexpr uint32_t reserved = 6;      // u16, 0
inline constexpr uint32_t pid = 8;
inline constexpr uint32_t thread = 12;
inline constexpr uint32_t session = 16;
inline constexpr uint32_t opcode = 20;
inline constexpr uint32_t token = 24;
inline constexpr uint32_t result = 28;
inline constexpr uint32_t error = 32;
inline constexpr uint32_t payload_length = 36;
inline constexpr uint32_t latency_ns = 40; // u64
inline constexpr uint32_t dest = 48;       // 8 bytes
} // namespace off

inline void store_be16(uint8_t *p, uint16_t v) noexcept
{
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

inline void store_be64(uint8_t *p, uint64_t v) noexcept
{
    wire::store_be32(p, static_cast<uint32_t>(v >> 32));
    wire::store_be32(p + 4, static_cast<uint32_t>(v));
}

// Writes h into the header_size bytes at out.
inline void encode_header(const header &h, uint8_t *out) noexcept
{
    std::memset(out, 0, header_size);
    store_be16(out + off::header_length, header_size);
    out[off::version] = h.version;
    out[off::kind] = static_cast<uint8_t>(h.kind);
    out[off::direction] = static_cast<uint8_t>(h.direction);
    out[off::flags] = h.flags;
    wire::store_be32(out + off::pid, h.pid);
    wire::store_be32(out + off::thread, h.thread);
    wire::store_be32(out + off::session, h.session);
    wire::store_be32(out + off::opcode, h.opcode);
    wire::store_be32(out + off::token, h.token);
    wire::store_be32(out + off::result, static_cast<uint32_t>(h.result));
    wire::store_be32(out + off::error, h.error);
    wire::store_be32(out + off::payload_length, h.payload_length);
    store_be64(out + off::latency_ns, h.latency_ns);
    std::memcpy(out + off::dest, h.dest, sizeof h.dest);
}

// Why a record's bytes are not a record.
enum class header_fault { none, short_header, bad_length, bad_version, bad_kind, bad_direction };

inline const char *header_fault_text(header_fault f) noexcept
{
    switch (f) {
    case header_fault::none: return "no fault";
    case header_fault::short_header: return "record shorter than its header";
    case header_fault::bad_length: return "record header length is not 56 or more";
    case header_fault::bad_version: return "record version is not 1";
    case header_fault::bad_kind: return "unknown record kind";
    case header_fault::bad_direction: return "unknown record direction";
    }
    return "unknown fault";
}

// Reads the header of the record in bytes (size of them); on success the
// payload starts at *payload_at.  A later version may make the header
// longer: its length word says where the payload starts.
inline header_fault decode_header(const uint8_t *bytes, uint32_t size, header &h, uint32_t &payload_at) noexcept
{
    wire::reader r(bytes, size);
    if (!r.has(0, header_size))
        return header_fault::short_header;
    uint32_t length = (uint32_t{bytes[0]} << 8) | bytes[1];
    if (length < header_size || length > size)
        return header_fault::bad_length;
    if (bytes[off::version] != record_version)
        return header_fault::bad_version;
    uint8_t k = bytes[off::kind];
    if (k < 1 || k > 5)
        return header_fault::bad_kind;
    uint8_t d = bytes[off::direction];
    if (d > 2)
        return header_fault::bad_direction;
    h.version = bytes[off::version];
    h.kind = static_cast<enum kind>(k);
    h.direction = static_cast<enum direction>(d);
    h.flags = bytes[off::flags];
    h.pid = *r.u32(off::pid);
    h.thread = *r.u32(off::thread);
    h.session = *r.u32(off::session);
    h.opcode = *r.u32(off::opcode);
    h.token = *r.u32(off::token);
    h.result = static_cast<int32_t>(*r.u32(off::result));
    h.error = *r.u32(off::error);
    h.payload_length = *r.u32(off::payload_length);
    h.latency_ns = (uint64_t{*r.u32(off::latency_ns)} << 32) | *r.u32(off::latency_ns + 4);
    std::memcpy(h.dest, bytes + off::dest, sizeof h.dest);
    payload_at = length;
    return header_fault::none;
}

inline const char *kind_name(enum kind k) noexcept
{
    switch (k) {
    case kind::bind: return "bind";
    case kind::request: return "request";
    case kind::reply: return "reply";
    case kind::notification: return "notification";
    case kind::drop: return "drop";
    }
    return "unknown";
}

} // namespace vsan::capture
