// The range configuration change notification: the form check that every
// decoder starts with, and the walk over its attribute records.
//
// Single-VSAN form (first word 0): six words, then the records.
// Range form (first word not 0): one word, five 516-byte bitmap records,
// one word, then the records.  The word just before the records is the
// record count.
#pragma once

#include <cstdint>
#include <optional>

#include "vsan.h"
#include "wire/be.hpp"
#include "wire/tlv.hpp"

namespace vsan::notify {

inline constexpr uint32_t single_fixed_size = 24;
inline constexpr uint32_t range_fixed_size = 4 + 5 * 516 + 4; // 2588

// Offsets of the range form's bitmap bytes (each after its length word).
inline constexpr uint32_t info_bitmap_1_off = 8;
inline constexpr uint32_t info_bitmap_2_off = 524;
inline constexpr uint32_t info_bitmap_3_off = 1040;
inline constexpr uint32_t state_bitmap_1_off = 1556;
inline constexpr uint32_t state_bitmap_2_off = 2072;

// Offsets of the single-VSAN form's words.
inline constexpr uint32_t info_word_1_off = 4;
inline constexpr uint32_t info_word_2_off = 8;
inline constexpr uint32_t info_word_3_off = 12;
inline constexpr uint32_t state_change_off = 16;

struct range_form {
    uint32_t is_range;

    bool range() const noexcept { return is_range != 0; }
    uint32_t fixed_size() const noexcept { return range() ? range_fixed_size : single_fixed_size; }
    uint32_t count_off() const noexcept { return fixed_size() - 4; }
};

// The message's form, or nullopt when it is too short for it.  The first
// word is handed to *seen as soon as it is read, before the length is
// compared, for the one decoder that reports it even on failure.
inline std::optional<range_form> check_form(const wire::reader &r, uint32_t *seen = nullptr) noexcept
{
    auto first = r.u32(0);
    if (!first)
        return std::nullopt;
    if (seen)
        *seen = *first;
    range_form f{*first};
    if (r.size() < f.fixed_size())
        return std::nullopt;
    return f;
}

enum class walk_end { all_visited, stopped, malformed };

// Visits the attr_count records in message order until visit returns true.
// Each record is checked to lie wholly inside the message before it is
// visited; the first one that does not ends the walk as malformed.  Every
// record is at least 8 bytes, so a huge count runs out of message quickly.
template <class Visit>
walk_end walk_attrs(const wire::reader &r, const range_form &f, Visit &&visit) noexcept
{
    uint32_t count = *r.u32(f.count_off());
    uint32_t off = f.fixed_size();
    for (uint32_t i = 0; i < count; ++i) {
        auto rec = wire::read_tlv(r, off);
        if (!rec)
            return walk_end::malformed;
        if (visit(*rec))
            return walk_end::stopped;
        off = rec->next;
    }
    return walk_end::all_visited;
}

// The first record with attribute id `id`: its status is 0 with *found
// set, VSAN_ERR_NOT_FOUND when no counted record carries the id, or
// VSAN_ERR_FAILURE for a short message or a record that runs past its end.
inline uint32_t find_attr(const wire::reader &r, uint32_t id, wire::tlv *found) noexcept
{
    auto f = check_form(r);
    if (!f)
        return VSAN_ERR_FAILURE;
    switch (walk_attrs(r, *f, [&](const wire::tlv &rec) {
        if (rec.id != id)
            return false;
        *found = rec;
        return true;
    })) {
    case walk_end::stopped:
        return 0;
    case walk_end::all_visited:
        return VSAN_ERR_NOT_FOUND;
    case walk_end::malformed:
        break;
    }
    return VSAN_ERR_FAILURE;
}

} // namespace vsan::notify
