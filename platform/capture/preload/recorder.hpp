// Turning one interposed call into a record in the filling buffer.  Each
// function takes the lock, appends at most one block and never allocates;
// callers save and restore errno around them.
#pragma once

#include <cstdint>

namespace vsan::capture::preload {

// A bind (mts_bind, vsan_host_open): handle is what it returned, name what it was given.
void record_bind(uint32_t handle, const char *name, int error);
// mts_send: token is what the sent record names once the send succeeded (0 otherwise).
void record_request(uint32_t session, const void *dest, uint32_t opcode, const void *payload, uint32_t len,
                    const void *sent, uint32_t token, int result, int error);
// mts_recv: the token asked for; payload only when the receive succeeded.
void record_reply(uint32_t session, uint32_t token, int result, int error, const void *payload, uint32_t size);
// vsan_host_next_notification that handed a notification out.
void record_notification(uint32_t session, uint32_t opcode, const void *payload, uint32_t size);
// mts_drop: recorded when msg is a sent request never answered, or the release failed.
void record_drop(uint32_t session, const void *msg, int result, int error);

// Time since the epoch and on the monotonic clock, in nanoseconds.
uint64_t realtime_ns() noexcept;
uint64_t monotonic_ns() noexcept;

// One line on stderr, "libvsan-capture: " and text.
void say(const char *text) noexcept;

} // namespace vsan::capture::preload
