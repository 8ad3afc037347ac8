// A capture read as exchanges: each request a process sent, tied to the
// reply it received (by process, session and token), and the notifications
// the processes were handed.  What vsan-simd answers from (a cassette) and
// what vsanctl capture replay sends.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "capture/reader.hpp"

namespace vsan::capture {

struct captured_note {
    uint64_t offset = 0;
    uint64_t time_ns = 0; // when it was handed out
    uint32_t pid = 0;
    uint32_t opcode = 0;
    std::vector<uint8_t> payload;
    bool cut = false;
};

struct exchange {
    uint64_t offset = 0;  // of the request's record in its file
    uint64_t time_ns = 0; // when the request was sent
    uint32_t pid = 0, session = 0, token = 0, opcode = 0;
    std::string session_name;
    bool by_manager = false; // written by vsan-simd --capture
    uint8_t dest[8] = {};    // the destination bytes it was sent to
    std::vector<uint8_t> request;
    bool request_cut = false;
    bool answered = false; // a reply was received for it
    std::vector<uint8_t> reply;
    bool reply_cut = false;
};

struct exchange_log {
    std::vector<exchange> exchanges; // in the order the requests were sent
    std::vector<captured_note> notes; // in the order they were handed out
    size_t records = 0;              // whole records read
    std::optional<read_error> error; // why reading stopped before the end
};

// Reads every whole record of a capture's bytes.  Requests whose send
// failed are left out; a request with no reply is kept unanswered.
exchange_log read_exchanges(std::span<const uint8_t> bytes);

} // namespace vsan::capture
