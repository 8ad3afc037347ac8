// The three requests whose round trips are measured, by their payload
// sizes: every peer (raw floor, D-Bus) moves the same bytes as the library.
#pragma once

#include <cstdint>

namespace bench {

// The VSAN every round trip names: created by the benchmarks' seed.
constexpr char kVsanName[] = "bench-vsan";
constexpr uint32_t kVsanId = 10;

enum class request_kind { name_to_id, is_vsan_active, query_107 };

struct shape {
    request_kind kind;
    const char *name;
    uint32_t request; // payload bytes
    uint32_t reply;   // payload bytes
};

// 109: name length, the name and its NUL; reply status and id.
constexpr shape kNameToId{request_kind::name_to_id, "name_to_id", 4 + sizeof kVsanName, 8};
// 108: the VSAN id; reply the state word.
constexpr shape kIsVsanActive{request_kind::is_vsan_active, "is_vsan_active", 4, 4};
// 107: one attribute TLV with a 4-byte value; reply status, length, bitmap.
constexpr shape kQuery107{request_kind::query_107, "query_107", 12, 520};

constexpr shape kShapes[] = {kNameToId, kIsVsanActive, kQuery107};

// One request of the shape through libvsan on session; false when it did
// not get the answer that round_trip_seed() implies.
bool library_request(uint32_t session, const shape &s);

} // namespace bench
