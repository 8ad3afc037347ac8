// Reads a capture (docs/capture.md): the pcapng blocks of a file in memory,
// one record at a time, with every length checked before it is used.  A
// file is untrusted input: whatever it holds, the reader either hands out a
// whole record or stops with an error that names the byte offset, and
// never reads outside the bytes it was given.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "capture/record.hpp"

namespace vsan::capture {

// One session as a capture names it: an interface description block.
struct session_info {
    uint16_t link_type = 0;
    std::string name;        // the name the session was bound with ("" when never seen bound)
    std::string description; // "pid 4711 session 3"
    int8_t tsresol = 6;      // if_tsresol: 10^-n seconds (or 2^-n with bit 7), pcapng's default 6
};

struct record {
    uint64_t offset = 0;       // byte offset of its block in the file
    uint32_t section = 0;      // 0 for the first section header, 1 for the next, ...
    uint32_t interface_id = 0; // within its section
    const session_info *session = nullptr; // valid while the reader lives
    uint64_t time_ns = 0;      // since the epoch
    header h;
    const uint8_t *payload = nullptr; // the stored payload bytes, inside the reader's buffer
    uint32_t stored = 0;              // how many are stored (h.payload_length when not cut)

    bool cut() const noexcept { return stored < h.payload_length; }
};

struct read_error {
    uint64_t offset = 0;
    std::string message;
};

// Formats an error as "byte N: message".
std::string describe(const read_error &e);

class reader {
public:
    // The bytes stay the caller's and must outlive the reader.
    explicit reader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

    // True with the next record in *out; false at the end of the file or at
    // the first fault, after which error() says what and where.
    bool next(record &out);
    const std::optional<read_error> &error() const noexcept { return error_; }
    // Offset of the first byte not yet read.
    uint64_t position() const noexcept { return pos_; }

private:
    bool fail(uint64_t at, std::string message);
    std::optional<uint32_t> u32(uint64_t at) const noexcept;
    std::optional<uint16_t> u16(uint64_t at) const noexcept;
    bool section_header(uint64_t at);
    bool interface_block(uint64_t at, uint32_t total);
    bool packet_block(uint64_t at, uint32_t total, record &out);

    std::span<const uint8_t> bytes_;
    uint64_t pos_ = 0;
    bool swapped_ = false; // the section is little-endian
    bool in_section_ = false;
    uint32_t section_ = 0;
    std::deque<session_info> all_;               // every section's: records point into it
    std::vector<const session_info *> sessions_; // the current section's, by interface id
    std::optional<read_error> error_;
};

// Reads a whole file into *out; false with a text in *err when it cannot.
bool load_file(const std::string &path, std::vector<uint8_t> &out, std::string &err);

} // namespace vsan::capture
