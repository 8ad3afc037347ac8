// The names a user types for requests, notifications and statuses, as the
// public tables of vsan.h and vsan_host.h give them, and the nearest name
// for a word that is none of them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vsanctl {

// The candidate nearest to word (edit distance, at most about a third of
// its length), or "" when none is near.
std::string nearest(const std::string &word, const std::vector<std::string> &candidates);
// " (did you mean \"x\"?)" or ", one of: a, b, c" for a word that is none of candidates.
std::string suggestion(const std::string &word, const std::vector<std::string> &candidates);

// The request names of the public table, in opcode order.
std::vector<std::string> request_names();
// The opcode of a request given by name ("name_to_id") or number ("109"),
// for option (the option or argument named in a usage error).  A number
// that is no request of the table is taken only when any_number is true.
uint32_t parse_request(const std::string &text, const std::string &option, bool any_number = false);
// The name of a request's opcode, or its number as text.
std::string request_label(uint32_t opcode);

// The notification kinds: "vsan_deleted", "fctimer", "range_config", "iscsi_list".
std::vector<std::string> notification_names();
// The opcode of a notification kind given by name or opcode; throws usage_error.
uint32_t parse_notification(const std::string &text, const std::string &option);

// A status given by name ("vsan_exists") or as a number; throws usage_error.
uint32_t parse_status(const std::string &text, const std::string &option);
// The names of the host manager's status words, for help and completion.
std::vector<std::string> status_names();

} // namespace vsanctl
