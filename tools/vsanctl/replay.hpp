// A capture sent again: every captured request in capture order (several
// files merged by time), each reply compared byte for byte with the
// captured one and every difference named field by field through the
// library's decoders; the notifications the capture saw looked for among
// those the replay brings.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "capture/exchanges.hpp"
#include "output.hpp"

namespace vsanctl {

struct replay_difference {
    size_t index = 0;     // of the exchange, from 1, in replay order
    uint64_t offset = 0;  // of its request record in its file
    std::string file;
    uint32_t opcode = 0;
    std::string session;
    std::string field;    // "status", "vsan", "bytes", "reply", "notification range_config"
    std::string captured, got;
};

struct replay_result {
    size_t replayed = 0, matched = 0, differed = 0;
    std::vector<std::string> skipped; // why exchanges were not sent or not compared
    std::vector<replay_difference> differences;
    size_t notes_captured = 0, notes_matched = 0, notes_missing = 0, notes_extra = 0;
    bool notes_compared = true;
};

struct capture_file {
    std::string path;
    vsan::capture::exchange_log log;
};

struct replay_target {
    uint32_t session = 0;      // open, subscribed
    bool can_barrier = true;   // the control interface answers (vsan-simd): notifications are compared
    int wait_ms = -1;          // the limit of each answer (< 0: none)
};

// Sends the exchanges of files (those of sessions matching session_pattern
// when it is not "") to target and compares.
replay_result replay(const std::vector<capture_file> &files, const std::string &session_pattern,
                     replay_target target);

// The VDC a destination names (0xFE000001 | (vdc - 1) << 16), 1 for any other.
uint32_t vdc_of(const uint8_t dest[8]);

json replay_json(const replay_result &r);
// One line per difference, then the summary.
void print_replay(std::ostream &os, const replay_result &r);

} // namespace vsanctl
