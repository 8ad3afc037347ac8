// A manager's state read through the library's public requests only (no
// control request), so that it works against any manager, and written as a
// vsan-simd seed in the form the simulator's dump writes.  What no request
// can read (a port nobody configured in a VSAN that exists, a device nobody
// named, the trunking_arg and list_word words) is listed as not read,
// never guessed.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "context.hpp"
#include "output.hpp"
#include "ranges.hpp"
#include "values.hpp"

namespace vsanctl {

// What to read.
struct snapshot_scope {
    vsan_set vsans;                   // the VSANs (and FC timer slots) looked at
    std::vector<uint32_t> ports;      // ports read besides those the VSAN listings name
    std::vector<std::string> iscsi;   // devices to read (no request lists them)
    std::vector<uint32_t> selectors;  // FC timer selectors
    uint32_t vdcs = 1;                // global attributes of VDCs 1..vdcs
};

struct snapshot_port {
    uint32_t vsan = 0;
    vsan_set trunk;
};

struct snapshot_vsan {
    std::string name;
    bool name_read = false;
    uint32_t state = 0, media = 0;
    std::map<uint32_t, bytes> attrs; // but state, media type and name
};

struct snapshot {
    std::map<uint32_t, snapshot_vsan> vsans;
    std::map<uint32_t, std::map<uint32_t, bytes>> globals; // by VDC
    std::map<uint32_t, snapshot_port> ports;
    std::map<std::string, vsan_set> iscsi;
    std::map<std::pair<uint32_t, uint32_t>, uint32_t> fctimers; // (selector, VSAN) -> value
    std::string debug_flags, ascii;
    std::vector<std::string> not_read; // lines for stderr
    size_t requests = 0;
};

// Reads what scope names; throws failure when a request fails (nothing is
// then written).  progress: a line on stderr while it reads.
snapshot read_snapshot(context &ctx, const snapshot_scope &scope, bool progress);

// The seed, members and order as the simulator's dump writes them.
json seed_json(const snapshot &s);

} // namespace vsanctl
