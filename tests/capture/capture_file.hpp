// Capture files built in memory with the writers' own block functions, for
// the tests of the reader and of the tools that read captures.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "capture/pcapng.hpp"

namespace capture_test {

// A block is appended in two steps: grow() adds room of exactly the block's size, then the writer
// fills it at end(). The constructor writes a section header, so session() and add() can follow at
// once.
class capture_file {
public:
    capture_file() { section(); }

    void section(const std::string &application = "test")
    {
        grow(vsan::capture::pcapng::shb_size(application));
        vsan::capture::pcapng::write_shb(end(), application);
    }

    void session(const std::string &name, const std::string &description = "pid 1 session 1")
    {
        grow(vsan::capture::pcapng::idb_size(name, description));
        vsan::capture::pcapng::write_idb(end(), name, description);
    }

    // iface counts the session() calls of the current section from 0. The stored length is that of
    // payload, while h.payload_length goes in as given, so a larger one describes a cut payload.
    void add(uint32_t iface, uint64_t time_ns, const vsan::capture::header &h, const std::vector<uint8_t> &payload)
    {
        const auto stored = static_cast<uint32_t>(payload.size());
        grow(vsan::capture::pcapng::epb_size(stored));
        vsan::capture::pcapng::write_epb(end(), iface, time_ns, h, payload.data(), stored);
    }

    std::vector<uint8_t> bytes;

private:
    size_t last_ = 0;
    void grow(size_t n)
    {
        last_ = bytes.size();
        bytes.resize(bytes.size() + n);
    }
    // The start of the room last added: with 100 bytes held, grow(28) makes the size 128 and this
    // points at 100. Take it after grow(), as the resize may move the buffer.
    uint8_t *end() { return bytes.data() + last_; }
};

inline vsan::capture::header request(uint32_t session, uint32_t opcode, uint32_t token, uint32_t payload_length)
{
    vsan::capture::header h;
    h.kind = vsan::capture::kind::request;
    h.direction = vsan::capture::direction::to_manager;
    h.pid = 4711;
    h.thread = 4712;
    h.session = session;
    h.opcode = opcode;
    h.token = token;
    h.payload_length = payload_length;
    h.dest[0] = 0xFE;
    h.dest[3] = 0x01;
    return h;
}

} // namespace capture_test
