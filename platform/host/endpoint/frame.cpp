/*
 * Converts between a header struct and the bytes that open a datagram, encoder and decoder keeping
 * to the same fixed offsets. Decoding stops at the first fault and returns it as a value that can
 * be turned into text. A refused datagram may still give up its token through a looser check.
 */
#include "host/endpoint/frame.hpp"

namespace vsan::host {

const char *describe(frame_error e) noexcept
{
    switch (e) {
    case frame_error::none: return "valid";
    case frame_error::too_short: return "shorter than a header";
    case frame_error::too_long: return "longer than the largest datagram";
    case frame_error::bad_magic: return "bad magic";
    case frame_error::bad_version: return "unknown format version";
    case frame_error::bad_kind: return "unknown kind";
    case frame_error::bad_flags: return "unknown flag set";
    case frame_error::bad_length: return "length word does not match the payload";
    }
    return "invalid";
}

void encode_header(const header &h, uint8_t *out) noexcept
{
    // The length goes out as given, so one that differs from the payload size makes the decoder
    // refuse the datagram.
    store_be32(out, kMagic);
    out[4] = static_cast<uint8_t>(kVersion >> 8);
    out[5] = static_cast<uint8_t>(kVersion & 0xFF);
    out[6] = static_cast<uint8_t>(h.type);
    out[7] = h.flags;
    store_be32(out + 8, h.opcode);
    store_be32(out + 12, h.token);
    store_be32(out + 16, h.length);
}

frame_error decode_header(const uint8_t *datagram, size_t size, header &out) noexcept
{
    if (size > kMaxDatagram)
        return frame_error::too_long;
    // Must precede the loads below, and keeps the subtraction in the length check from wrapping.
    if (size < kHeaderSize)
        return frame_error::too_short;
    if (load_be32(datagram) != kMagic)
        return frame_error::bad_magic;
    if (((uint16_t{datagram[4]} << 8) | datagram[5]) != kVersion)
        return frame_error::bad_version;
    uint8_t k = datagram[6];
    if (k < static_cast<uint8_t>(kind::request) || k > static_cast<uint8_t>(kind::control))
        return frame_error::bad_kind;
    if ((datagram[7] & ~kKnownFlags) != 0)
        return frame_error::bad_flags;
    // A 25-byte datagram must say 5 here.
    uint32_t length = load_be32(datagram + 16);
    if (length != size - kHeaderSize)
        return frame_error::bad_length;
    // Written only after every check, so a fault leaves out untouched.
    out.type = static_cast<kind>(k);
    out.flags = datagram[7];
    out.opcode = load_be32(datagram + 8);
    out.token = load_be32(datagram + 12);
    out.length = length;
    return frame_error::none;
}

bool peek_token(const uint8_t *datagram, size_t size, uint32_t &token) noexcept
{
    // The token occupies bytes 12 to 15, so a header cut short after it still yields one.
    if (size < 16 || load_be32(datagram) != kMagic ||
        ((uint16_t{datagram[4]} << 8) | datagram[5]) != kVersion)
        return false;
    token = load_be32(datagram + 12);
    return true;
}

} // namespace vsan::host
