// What the environment asks of a capture (docs/capture.md, "Settings"):
// read once, when the library is loaded.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vsan::capture::preload {

struct settings {
    std::string path;                  // VSAN_CAPTURE; empty: forward and record nothing
    uint64_t limit = 0;                // VSAN_CAPTURE_LIMIT's size in bytes; 0: none
    unsigned rotate = 0;               // files kept besides the current one; 0: stop at the limit
    std::vector<std::string> sessions; // VSAN_CAPTURE_SESSIONS: name patterns (fnmatch); empty: all
    std::vector<uint32_t> opcodes;     // VSAN_CAPTURE_REQUESTS: opcodes; empty: all
};

// Fills *out from the environment; false with a text in *err for a value it
// cannot read (the capture is then off).
bool read_settings(settings &out, std::string &err);

// The parsers behind read_settings, for VALUE as the variable holds it.
bool parse_limit(const char *value, uint64_t &limit, unsigned &rotate);
bool parse_requests(const char *value, std::vector<uint32_t> &opcodes, std::string &bad);
std::vector<std::string> split_list(const char *value);

// Whether the session named name is one the settings want recorded.
bool wants_session(const settings &s, const char *name);
bool wants_opcode(const settings &s, uint32_t opcode);

} // namespace vsan::capture::preload
