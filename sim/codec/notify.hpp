// Payloads of the notifications that the manager sends to its subscribed
// clients; the kind of each is a VSAN_HOST_NOTIFY_* of vsan_host.h.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "codec/types.hpp"

namespace vsan::sim::codec {

// VSAN deleted (VSAN_HOST_NOTIFY_VSAN_DELETED): three words, 12 bytes.
struct vsan_deleted_note {
    uint32_t word1 = 0;
    uint32_t word2 = 0;
    uint32_t word3 = 0;
};

// FC timer (VSAN_HOST_NOTIFY_FCTIMER), 24 bytes: the word 0, the timer
// word (0xFFFFFFFF: no timer value), 16 further bytes.
struct fctimer_note {
    uint32_t timer = 0;
    std::array<uint8_t, 16> rest{};
};

// Range configuration change (VSAN_HOST_NOTIFY_RANGE_CONFIG), single-VSAN
// form: is_range 0, the three info words, state_change, attr_count, then
// the attribute TLVs.
struct range_config_single_note {
    uint32_t info1 = 0;
    uint32_t info2 = 0;
    uint32_t info3 = 0;
    uint32_t state_change = 0;
    std::vector<attr> attrs;
};

// Range form: is_range (non-zero), three info bitmaps, two state bitmaps
// (each its length word 512 and 512 bytes), attr_count, the attribute TLVs;
// 2588 bytes before the TLVs.
struct range_config_range_note {
    uint32_t is_range = 1; // 0 is written as 1: 0 would name the other form
    bitmap info1, info2, info3;
    bitmap state1, state2;
    std::vector<attr> attrs;
};

// iSCSI list changed (VSAN_HOST_NOTIFY_ISCSI_LIST): the device name and
// NUL, list_word, the length word 512, the 512 bitmap bytes.
struct iscsi_list_note {
    std::string name;
    uint32_t list_word = 0;
    bitmap vsans;
};

bytes build_vsan_deleted_note(const vsan_deleted_note &n);
bytes build_fctimer_note(const fctimer_note &n);
bytes build_range_config_single_note(const range_config_single_note &n);
bytes build_range_config_range_note(const range_config_range_note &n);
bytes build_iscsi_list_note(const iscsi_list_note &n);

} // namespace vsan::sim::codec
