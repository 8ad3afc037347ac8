// How decoded arguments are shown in the call log (and wherever a call's
// arguments are given as JSON): numbers as numbers, names as strings of
// printable_text, bitmaps as range text "1-10,20", bytes as lower-case hex.
// Display only, written as JSON text by hand: nothing here allocates but
// the text itself (whose growth throws std::bad_alloc and nothing else), so
// that a log read or written under memory exhaustion fails cleanly.  The
// members of an object come in name order.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "codec/codec.hpp"

namespace vsan::sim::codec {

// JSON text appended to a string, commas placed by the writer.
class json_text {
public:
    explicit json_text(std::string &out) noexcept : out_(out) {}

    json_text &begin_object() { return open('{'); }
    json_text &end_object() { return close('}'); }
    json_text &begin_array() { return open('['); }
    json_text &end_array() { return close(']'); }
    // A member's name; its value follows.
    json_text &key(std::string_view name);
    json_text &number(uint64_t v);
    // A string; bytes that are not valid UTF-8 are written as U+FFFD.
    json_text &string(std::string_view s);
    json_text &null();
    json_text &boolean(bool v);
    // A value that is JSON text already.
    json_text &raw(std::string_view json);

private:
    json_text &open(char c);
    void quoted(std::string_view s);
    json_text &close(char c);
    void before_value();

    std::string &out_;
    std::array<bool, 16> first_{};
    std::size_t depth_ = 0;
    bool after_key_ = false;
};

void show(json_text &out, const create_args &a);             // {"create_arg", "name", "vsan"}
void show(json_text &out, const remove_args &a);             // {"vsan"}
void show(json_text &out, const name_to_id_args &a);         // {"name"}
void show(json_text &out, const state_args &a);              // {"vsan"}
void show(json_text &out, const attr_update_args &a);        // {"attrs": [{"id", "value"}], "vsan"}
void show(json_text &out, const global_attr_update_args &a); // {"attrs"}
void show(json_text &out, const attr_remove_args &a);        // {"attr_id", "vsan"}
void show(json_text &out, const find_args &a);               // {"attr_id", "value"}
void show(json_text &out, const ascii_args &a);              // {}
void show(json_text &out, const debug_flags_args &a);        // {}
void show(json_text &out, const port_args &a);               // {"port"}
void show(json_text &out, const port_active_args &a);        // {"ports": [..]}
void show(json_text &out, const port_update_args &a);        // {"port_id": "hex", "vsan"}
void show(json_text &out, const trunk_args &a);              // {"port"}
void show(json_text &out, const trunk_active_args &a);       // {"port"}
void show(json_text &out, const trunk_update_args &a);       // {"bitmap_len", "port_id", "trunking_arg", "vsans"}
void show(json_text &out, const members_args &a);            // {"vsan"}
void show(json_text &out, const iscsi_get_args &a);          // {"name"}
void show(json_text &out, const iscsi_set_args &a);          // {"bitmap_len", "list_word", "name", "vsans"}
void show(json_text &out, const fctimer_args &a);            // {"bitmap_len", "selector", "vsans"}

// The arguments' JSON text: {"vsan":10}.
template <class Args>
std::string shown(const Args &a)
{
    std::string text;
    json_text out(text);
    show(out, a);
    return text;
}

} // namespace vsan::sim::codec
