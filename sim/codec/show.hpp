// How decoded arguments are shown in the call log (and wherever a call's
// arguments are given as JSON): numbers as numbers, names as strings of
// printable_text, bitmaps as range text "1-10,20", bytes as lower-case hex.
// Display only: the parsers and builders of the codec know nothing of JSON,
// and nothing on the way of a request calls these.
#pragma once

#include <vector>

#include <nlohmann/json.hpp>

#include "codec/codec.hpp"

namespace vsan::sim::codec {

nlohmann::json show(const create_args &a);             // {"vsan", "create_arg", "name"}
nlohmann::json show(const remove_args &a);             // {"vsan"}
nlohmann::json show(const name_to_id_args &a);         // {"name"}
nlohmann::json show(const state_args &a);              // {"vsan"}
nlohmann::json show(const attr_update_args &a);        // {"vsan", "attrs": [{"id", "value"}]}
nlohmann::json show(const global_attr_update_args &a); // {"attrs"}
nlohmann::json show(const attr_remove_args &a);        // {"vsan", "attr_id"}
nlohmann::json show(const find_args &a);               // {"attr_id", "value"}
nlohmann::json show(const ascii_args &a);              // {}
nlohmann::json show(const debug_flags_args &a);        // {}
nlohmann::json show(const port_args &a);               // {"port"}
nlohmann::json show(const port_active_args &a);        // {"ports": [..]}
nlohmann::json show(const port_update_args &a);        // {"port_id": "hex", "vsan"}
nlohmann::json show(const trunk_args &a);              // {"port"}
nlohmann::json show(const trunk_active_args &a);       // {"port"}
nlohmann::json show(const trunk_update_args &a);       // {"port_id", "trunking_arg", "bitmap_len", "vsans"}
nlohmann::json show(const members_args &a);            // {"vsan"}
nlohmann::json show(const iscsi_get_args &a);          // {"name"}
nlohmann::json show(const iscsi_set_args &a);          // {"name", "list_word", "bitmap_len", "vsans"}
nlohmann::json show(const fctimer_args &a);            // {"selector", "bitmap_len", "vsans"}

// A name as a JSON string (printable_text).
nlohmann::json text_json(std::string_view s);
// [{"id": 7, "value": "0000000a"}, ...]; a get carries "value": "".
nlohmann::json attrs_json(const std::vector<attr> &attrs);

} // namespace vsan::sim::codec
