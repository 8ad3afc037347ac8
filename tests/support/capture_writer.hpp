// Captures written by a test, record by record, in the format of
// docs/capture.md: one interface block per session, then requests, replies
// and notifications with the times the test gives (ascending by default).
#pragma once

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "capture/pcapng.hpp"

namespace capture_test {

using bytes = std::vector<uint8_t>;

class capture_writer {
public:
    explicit capture_writer(uint32_t pid = 4242) : pid_(pid)
    {
        bytes_.resize(vsan::capture::pcapng::shb_size("test"));
        vsan::capture::pcapng::write_shb(bytes_.data(), "test");
    }

    // A session's interface block; its interface id.
    uint32_t session(const std::string &name)
    {
        size_t at = bytes_.size();
        bytes_.resize(at + vsan::capture::pcapng::idb_size(name, "pid session"));
        vsan::capture::pcapng::write_idb(bytes_.data() + at, name, "pid session");
        return sessions_++;
    }

    // result: mts_send's (-1: failed).
    void request(uint32_t session, uint32_t opcode, uint32_t token, const bytes &payload, uint32_t dest_vdc = 1,
                 int32_t result = 0)
    {
        vsan::capture::header h = base(session, opcode, token, payload);
        h.result = result;
        h.kind = vsan::capture::kind::request;
        h.direction = vsan::capture::direction::to_manager;
        uint32_t dest = 0xFE000001u | (((dest_vdc - 1) & 0xFFu) << 16);
        h.dest[0] = static_cast<uint8_t>(dest >> 24);
        h.dest[1] = static_cast<uint8_t>(dest >> 16);
        h.dest[2] = static_cast<uint8_t>(dest >> 8);
        h.dest[3] = static_cast<uint8_t>(dest);
        record(session, h, payload);
    }

    // result: mts_recv's (-1: failed); stored: how many payload bytes are kept (cut when fewer).
    void reply(uint32_t session, uint32_t opcode, uint32_t token, const bytes &payload, int32_t result = 0,
               size_t stored = SIZE_MAX)
    {
        vsan::capture::header h = base(session, opcode, token, payload);
        h.result = result;
        h.kind = vsan::capture::kind::reply;
        h.direction = vsan::capture::direction::from_manager;
        bytes kept = payload;
        if (stored < payload.size()) {
            h.flags |= vsan::capture::flag_cut;
            kept.resize(stored);
        }
        record(session, h, kept);
    }

    // A request and its reply, with a token of their own.
    void exchange(uint32_t session, uint32_t opcode, const bytes &request_payload, const bytes &reply_payload)
    {
        uint32_t token = next_token_++;
        request(session, opcode, token, request_payload);
        reply(session, opcode, token, reply_payload);
    }

    void notification(uint32_t session, uint32_t opcode, const bytes &payload)
    {
        vsan::capture::header h = base(session, opcode, 0, payload);
        h.kind = vsan::capture::kind::notification;
        h.direction = vsan::capture::direction::from_manager;
        record(session, h, payload);
    }

    // The time of the records that follow, in ns (each record adds 1000).
    void at(uint64_t time_ns) { time_ns_ = time_ns; }

    const bytes &data() const { return bytes_; }
    void save(const std::string &path) const
    {
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(bytes_.data()),
                                                   static_cast<std::streamsize>(bytes_.size()));
    }

    // A record of any header, with the payload bytes stored (h.payload_length is kept as it is).
    void record(uint32_t session, const vsan::capture::header &h, const bytes &stored)
    {
        size_t at = bytes_.size();
        bytes_.resize(at + vsan::capture::pcapng::epb_size(stored.size()));
        vsan::capture::pcapng::write_epb(bytes_.data() + at, session, time_ns_, h, stored.data(),
                                         static_cast<uint32_t>(stored.size()));
        time_ns_ += 1000;
    }

private:
    vsan::capture::header base(uint32_t session, uint32_t opcode, uint32_t token, const bytes &payload) const
    {
        vsan::capture::header h;
        h.pid = pid_;
        h.thread = pid_;
        h.session = session + 1;
        h.opcode = opcode;
        h.token = token;
        h.payload_length = static_cast<uint32_t>(payload.size());
        return h;
    }

    uint32_t pid_;
    uint32_t sessions_ = 0;
    uint32_t next_token_ = 1;
    uint64_t time_ns_ = 1700000000000000000ull;
    bytes bytes_;
};

} // namespace capture_test
