// The process-wide MVSAN index table: VSAN ids to dense indices and back.
#pragma once

#include <cstdint>

#include <glib.h>

namespace vsan::mvsan {

// Every index has one heap cell holding it, made at set-up and never freed:
// it sits either in free_mvsans or as the value of one vsan_to_mvsan entry.
// A VSAN that holds an index owns one heap cell with its id, which is both
// its key in vsan_to_mvsan and mvsan_to_vsan[index].
struct table {
    GHashTable *vsan_to_mvsan; // VSAN-id cell -> index cell, compared by value
    uint32_t **mvsan_to_vsan;  // size entries; null while the index is free
    GList *free_mvsans;        // index cells of the free indices, ascending
    uint32_t size;             // entries of mvsan_to_vsan; 0 before set-up
};

extern table mvsan_table;

// Reads max_vsans from the configuration database while it is 0 and builds
// whatever part of the table is still missing.  What could not be built
// (no count yet, no memory) is tried again by the next call; meanwhile the
// operations answer from the table as it stands.
void set_up() noexcept;

// The table's answer for an index: its VSAN-id cell, or null when the index
// is outside the table or free.
uint32_t *holder_of(int32_t index) noexcept;

} // namespace vsan::mvsan
