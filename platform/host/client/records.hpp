// The records that the transport fills (sent requests, received replies and
// notifications) and what each owns.  Release is tied to the record, not to
// a session value: a record is known by the id it carries, in one
// process-wide table, so a stale, copied, foreign or twice-released record
// is refused instead of freed twice.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vsan_host.h"

namespace vsan::host {

// Fills msg as a sent request of session (no payload).  0, or ENOMEM.
int record_sent(mts_msg &msg, uint32_t session, uint32_t opcode, uint32_t token) noexcept;

// Fills msg as a received message that takes over payload (from malloc).
// 0, or ENOMEM (payload is then still the caller's).
int record_received(mts_msg &msg, uint32_t session, uint32_t opcode, uint32_t token, void *payload,
                    size_t size) noexcept;

// What releasing a record found.
struct released {
    bool sent = false;   // a sent request: its token may be forgotten
    uint32_t session = 0;
    uint32_t token = 0;
};

// Releases what msg owns and clears it.  EINVAL for a record that is not
// known (never filled, already released, or of another session than
// session, which may also be VSAN_LIB_SESSION).
// A heap block for a received payload of n bytes: for a small payload one
// kept from a released record (so that a warm session's reply costs no
// allocation), else a new one; nullptr when out of memory.  It is freed
// with std::free, or handed to a record, whose release keeps it again.
void *payload_block(std::size_t n) noexcept;

int record_release(uint32_t session, mts_msg &msg, released &what) noexcept;

// The opcode a filled record carries; 0 for any other.
uint32_t record_opcode(const mts_msg &msg) noexcept;
// The session a filled record names; 0 for any other.
uint32_t record_session(const mts_msg &msg) noexcept;
// The token a filled sent record carries; 0 for any other.
uint32_t record_token(const mts_msg &msg) noexcept;

} // namespace vsan::host
