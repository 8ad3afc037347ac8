// A scripted stand-in for the switch platform, linked into unit tests.
// Every transport call is recorded with its arguments copied out, and every
// result can be scripted.  Replies are handed out in heap buffers of
// exactly their size, so that a read past a reply trips the sanitizers.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "vsan_platform.h"

namespace fake {

using bytes = std::vector<uint8_t>;

struct bind_call {
    uint32_t kind;
    uint32_t instance;
    bytes block; // MTS_BIND_BLOCK_SIZE bytes as passed
    std::string name;
};

struct send_call {
    uint32_t session;
    std::array<uint8_t, MTS_DEST_SIZE> dest;
    uint32_t opcode;
    bytes payload;
    const mts_msg *record;
    uint32_t flags;
    uint32_t reserved;
};

struct recv_call {
    uint32_t session;
    std::array<uint32_t, MTS_RECV_OPTS_SIZE / 4> opts;
    const mts_msg *record;
};

enum class msg_kind { sent, reply, unknown };

struct drop_call {
    uint32_t session;
    const mts_msg *record;
    msg_kind kind;
};

struct platform {
    // ---- script ----
    uint32_t bind_result = 0x51;           // the session handle, or MTS_BIND_FAILED
    std::deque<uint32_t> bind_results;     // per bind, before bind_result
    int send_result = 0;                   // -1 fails every send
    uint32_t token = 0x7001;               // 0 = token cannot be read
    std::deque<int> recv_errnos;           // per receive: 0 succeeds, else fails with that errno
    std::deque<bytes> replies;             // per successful receive, in order
    bytes default_reply;                   // once the queue is empty
    std::deque<int> drop_results;          // per drop; 0 once empty
    int pdb_result = 0;                    // non-zero fails the read
    uint32_t pdb_value = 4096;             // stored on success
    bool pdb_writes_on_failure = false;    // store pdb_value even when failing
    uint32_t if_index_xor = 0x5A5A0000u;   // hton/ntoh are x ^ this

    // ---- record ----
    std::vector<bind_call> binds;
    std::vector<send_call> sends;
    std::vector<recv_call> recvs;
    std::vector<drop_call> drops;
    int pdb_calls = 0;
    std::vector<uint32_t> hton_args, ntoh_args;

    // Replies received and never passed to mts_drop.
    int outstanding_replies() const;
    // Sent requests that were never passed to mts_drop.
    int outstanding_sent() const;

    std::mutex lock;
    std::vector<std::pair<const mts_msg *, void *>> live_replies; // record, heap payload
    std::vector<const mts_msg *> live_sent;
};

// The process-wide fake; reset() gives back a fresh script and record.
platform &fp();
void reset();

// Convenience for scripting: a reply made of big-endian words.
bytes words(std::initializer_list<uint32_t> ws);
void append_words(bytes &b, std::initializer_list<uint32_t> ws);

} // namespace fake
