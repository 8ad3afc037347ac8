// The capture's process-wide state: the sessions seen, the requests waiting
// for their replies, and two buffers of finished pcapng blocks, one that
// callers append to and one that the writer thread writes out.  One mutex
// guards it; callers never allocate, write a file or wait for the writer.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "settings.hpp"

namespace vsan::capture::preload {

inline constexpr size_t buffer_bytes = size_t{4} << 20;  // each of the two
inline constexpr uint32_t max_stored = 1u << 20;          // payload bytes kept per record
inline constexpr size_t max_sessions = 1024;
inline constexpr size_t max_waiting = 4096;
inline constexpr size_t max_name = 255;

struct session_entry {
    uint32_t handle;
    uint32_t pid;   // of the process that bound it
    bool named;     // seen bound (else first seen in a later call)
    bool wanted;    // matches VSAN_CAPTURE_SESSIONS
    char name[max_name + 1];
};

// A request sent and not yet released: its reply's opcode and latency.
struct waiting_request {
    const void *sent; // the caller's sent record
    uint32_t session;
    uint32_t token;
    uint32_t opcode;
    uint64_t sent_ns; // CLOCK_MONOTONIC
    bool answered;
};

struct block_buffer {
    uint8_t *data = nullptr;
    size_t used = 0;
    uint32_t records = 0;
};

struct capture_state {
    settings config;
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;      // everything below but the file
    pthread_cond_t wake = PTHREAD_COND_INITIALIZER;        // the writer's
    pthread_mutex_t file_lock = PTHREAD_MUTEX_INITIALIZER; // the file and the buffer being written

    // Sessions in the order of their interface blocks: entry i is interface i.
    // Entries never change once added, so the writer reads those below a
    // count it took under the lock without holding it.
    session_entry sessions[max_sessions];
    size_t session_count = 0;
    size_t last_session = 0; // the entry found last, looked at first

    waiting_request waiting[max_waiting];
    size_t waiting_count = 0;

    block_buffer filling;
    block_buffer writing;
    bool writer_started = false;
    bool writer_idle = false;
    bool stopping = false;
    bool stopped = false; // the limit was reached: nothing more is recorded
    uint64_t dropped_full = 0;
    bool said_full = false;
    uint32_t pid = 0;
    pthread_t writer{};
};

// Set when VSAN_CAPTURE asks for a capture and its settings could be read;
// read without the lock by every interposed call.
extern std::atomic<bool> capture_on;
capture_state &state();

} // namespace vsan::capture::preload
