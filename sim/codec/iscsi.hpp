// iSCSI device VSAN lists: read a device's list (141), replace it (142).
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "codec/lifecycle.hpp"
#include "codec/types.hpp"

namespace vsan::sim::codec {

// 141: the device name and its NUL.
struct iscsi_get_args {
    std::string name;
    bool operator==(const iscsi_get_args &) const = default;
};
// 142: the device name and NUL, list_word, length word L (at most 512), L
// bitmap bytes.
struct iscsi_set_args {
    std::string name;
    uint32_t list_word = 0;
    bitmap vsans;
    bool operator==(const iscsi_set_args &) const = default;
};

result<iscsi_get_args> parse_iscsi_get(std::span<const uint8_t> payload);
result<iscsi_set_args> parse_iscsi_set(std::span<const uint8_t> payload);

// 141: status, 512, the 512 bitmap bytes, the device name and NUL.  The
// library copies back no more than the name it sent, so the name of the
// request is the one to answer with.
struct iscsi_get_reply {
    uint32_t status = 0;
    bitmap vsans;
    std::string name;
};

bytes build_iscsi_get_reply(const iscsi_get_reply &r);
bytes build_iscsi_set_reply(const status_reply &r);

// How the arguments are shown in the call log (codec/json_text.hpp).
void show(json_text &out, const iscsi_get_args &a);          // {"name"}
void show(json_text &out, const iscsi_set_args &a);          // {"bitmap_len", "list_word", "name", "vsans"}

} // namespace vsan::sim::codec
