// Replies and notifications read by the library's own decoders, laid out
// as JSON objects: {"status", "status_text", fields...}.  Shared by decode
// and monitor.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "output.hpp"
#include "values.hpp"

namespace vsanctl {

struct decoded {
    json doc;
    bool ok = false; // the decoder reported success
};

// kind: a request of the public table by name ("create") or opcode ("110"),
// or a decoder of no request ("find_advanced", "bulk", "port_list");
// throws usage_error naming --reply for one it does not know.
decoded decode_reply(const std::string &kind, const bytes &payload);
// kind: "vsan_deleted", "fctimer", "range_config", "iscsi_list", or a
// VSAN_HOST_NOTIFY_* opcode.
decoded decode_notification(const std::string &kind, const uint8_t *payload, uint32_t size);
decoded decode_notification(uint32_t opcode, const uint8_t *payload, uint32_t size);

// The names --reply accepts, for help texts and completion.
std::vector<std::string> reply_kinds();

// {"status", "status_name", "status_text"} and then fields.
json status_json(uint32_t status, const json &fields = json::object());

// A decoded object as "key" / "value" pairs, nested keys joined with ".",
// VSAN sets folded into ranges.
std::vector<std::pair<std::string, std::string>> flatten(const json &doc);

} // namespace vsanctl
