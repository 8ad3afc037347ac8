// capture show: the records of a capture grouped into what happened (an
// exchange of a request and its reply, a notification, a bind), each shown
// as one line or one JSON object (docs/capture.md, "vsanctl capture show").
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "capture/reader.hpp"
#include "output.hpp"

namespace vsanctl {

struct capture_filter {
    uint32_t opcode = 0;          // --request: exchanges of this request only (0: everything)
    std::string session;          // --session: a session name or pattern (fnmatch); empty: all
    std::optional<uint64_t> since; // --since/--until: ns since the epoch, inclusive
    std::optional<uint64_t> until;
};

// One line of the output: a record, or a request with what became of it.
struct capture_event {
    const vsan::capture::record *first = nullptr;  // the request, notification, bind, or lone reply or drop
    const vsan::capture::record *reply = nullptr;  // the receive that ended the exchange
    const vsan::capture::record *drop = nullptr;   // the release of a request never answered
    unsigned interrupted = 0;                      // receives that a signal interrupted
};

// The events of records in the order they began.
std::vector<capture_event> capture_events(const std::vector<vsan::capture::record> &records);

bool wanted(const capture_event &e, const capture_filter &f);

// An event as its JSON object, and as its line.
json event_json(const capture_event &e);
std::string event_line(const capture_event &e);

// Reads a time for --since/--until: seconds since the epoch ("1767225600.5"),
// a UTC date and time ("2027-01-03T14:58:01.25", "2027-01-03 14:58:01"), or
// "+SECONDS" after first_ns (the capture's first record); nullopt when it is
// none of these.
std::optional<uint64_t> parse_capture_time(const std::string &text, uint64_t first_ns);

} // namespace vsanctl
