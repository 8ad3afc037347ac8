// VSAN lifecycle: create (110), remove (111), name to id (109), state (108).
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "codec/types.hpp"

namespace vsan::sim::codec {

// 110: VSAN id, create_arg, name length n, n name bytes and a NUL.
struct create_args {
    uint32_t vsan = 0;
    uint32_t create_arg = 0;
    std::string name;
    bool operator==(const create_args &) const = default;
};
// 111 and 108: the VSAN id alone.
struct remove_args {
    uint32_t vsan = 0;
    bool operator==(const remove_args &) const = default;
};
// 109: name length n, n name bytes and a NUL.
struct name_to_id_args {
    std::string name;
    bool operator==(const name_to_id_args &) const = default;
};
struct state_args {
    uint32_t vsan = 0;
    bool operator==(const state_args &) const = default;
};

result<create_args> parse_create(std::span<const uint8_t> payload);
result<remove_args> parse_remove(std::span<const uint8_t> payload);
result<name_to_id_args> parse_name_to_id(std::span<const uint8_t> payload);
result<state_args> parse_state(std::span<const uint8_t> payload);

// Replies that are a status word alone (110, 111, and 112, 118, 119, 142).
struct status_reply {
    uint32_t status = 0;
};
// 109: status, VSAN id of the named VSAN.
struct name_to_id_reply {
    uint32_t status = 0;
    uint32_t vsan = 0;
};
// 108: the state word alone; there is no status.
struct state_reply {
    uint32_t state = 0;
};

bytes build_status_reply(const status_reply &r);
bytes build_create_reply(const status_reply &r);
bytes build_remove_reply(const status_reply &r);
bytes build_name_to_id_reply(const name_to_id_reply &r);
bytes build_state_reply(const state_reply &r);

// How the arguments are shown in the call log (codec/json_text.hpp).
void show(json_text &out, const create_args &a);             // {"create_arg", "name", "vsan"}
void show(json_text &out, const remove_args &a);             // {"vsan"}
void show(json_text &out, const name_to_id_args &a);         // {"name"}
void show(json_text &out, const state_args &a);              // {"vsan"}

} // namespace vsan::sim::codec
