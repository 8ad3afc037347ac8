// vsan-simd --capture FILE: every request the simulator reads and every
// reply and notification it sends, as a capture (docs/capture.md) seen from
// the manager's side: one interface per client connection, named by the
// session's hello.  Each record is one write of whole blocks, so that the
// file is readable up to its last whole record however the process ends.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "host/endpoint/frame.hpp"

namespace vsan::sim {

class capture_sink {
public:
    // Opens path (truncated) and writes the section header; false with errno.
    bool open(const std::string &path);
    bool is_open() const noexcept { return fd_ >= 0; }

    // A datagram read from (to_manager) or sent to a client; requests,
    // replies and notifications only.  Never throws: a record that cannot
    // be made or written is counted and said once on stderr.
    void record(uint64_t connection, uint32_t peer_pid, const std::string &session, const vsan::host::header &h,
                std::span<const uint8_t> payload) noexcept;

    uint64_t lost() const noexcept { return lost_; }

private:
    void write_block() noexcept;

    int fd_ = -1;
    std::string path_;
    uint64_t size_ = 0;
    uint64_t lost_ = 0;
    bool said_ = false;
    std::vector<uint8_t> block_;
    std::unordered_map<uint64_t, uint32_t> interfaces_; // connection id -> interface
    std::unordered_map<uint64_t, uint64_t> waiting_;    // (connection, token) -> when its request came
};

// The simulator's one capture (closed unless --capture was given).
capture_sink &sim_capture() noexcept;

} // namespace vsan::sim
