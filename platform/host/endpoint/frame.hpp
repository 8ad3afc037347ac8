// The datagram of the host transport: a 20-byte big-endian header, then the
// payload (docs/transport.md).  Shared by the client library and the
// simulator, so both ends read and write the same bytes with the same code.
#pragma once

#include <cstddef>
#include <cstdint>

#include "wire/be.hpp"

namespace vsan::host {

inline constexpr uint32_t kMagic = 0x5653414Eu; // "VSAN"
inline constexpr uint16_t kVersion = 1;
inline constexpr size_t kHeaderSize = 20;
inline constexpr size_t kMaxDatagram = 65536;
inline constexpr size_t kMaxPayload = kMaxDatagram - kHeaderSize;
// A receive buffer holds one byte more than the largest datagram, so that a
// longer one shows as too long instead of fitting exactly.
inline constexpr size_t kRecvBufferSize = kMaxDatagram + 1;

enum class kind : uint8_t {
    request = 1,
    reply = 2,
    notification = 3,
    control = 4,
};

// Header flag bits.
inline constexpr uint8_t kFlagMore = 0x01; // a control answer continues in the next datagram
inline constexpr uint8_t kKnownFlags = kFlagMore;

// Operations of control datagrams.
namespace control_op {
inline constexpr uint32_t hello = 1;
inline constexpr uint32_t subscribe = 2;
inline constexpr uint32_t control = 3;
inline constexpr uint32_t error = 0xFFFFFFFFu;
} // namespace control_op

// The largest control answer, all its fragments together.
inline constexpr size_t kMaxControlAnswer = size_t{16} << 20;

struct header {
    kind type = kind::request;
    uint8_t flags = 0;
    uint32_t opcode = 0;
    uint32_t token = 0;
    uint32_t length = 0; // payload bytes after the header
};

// Why a datagram is not a valid one.
enum class frame_error {
    none,
    too_short,   // fewer bytes than a header
    too_long,    // more than kMaxDatagram bytes
    bad_magic,
    bad_version,
    bad_kind,
    bad_flags,   // a flag bit that has no meaning
    bad_length,  // the length word differs from the bytes after the header
};

// A short text naming the fault, e.g. "bad magic".
const char *describe(frame_error e) noexcept;

// Writes h into the first kHeaderSize bytes of out.
void encode_header(const header &h, uint8_t *out) noexcept;

// Reads and checks the header of a whole datagram of size bytes.
frame_error decode_header(const uint8_t *datagram, size_t size, header &out) noexcept;

// The token of a datagram that may be invalid otherwise (too long, a bad
// length word, an unknown kind or flag), so that its fault can be reported
// to whoever waits for it: true when at least 16 bytes are there and the
// magic and version match.
bool peek_token(const uint8_t *datagram, size_t size, uint32_t &token) noexcept;

// Big-endian words, for the few fields the transport itself reads: the
// same word as every payload's (wire/be.hpp).
using wire::load_be32;
using wire::store_be32;

} // namespace vsan::host
