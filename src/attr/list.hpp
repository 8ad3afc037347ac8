// Attribute lists inside the library: the lookup and the merge that both
// the exported list operations and the search-and-update reply decoders
// use.  The merge tells its two refusals apart, since a decoder goes on
// after a length mismatch but stops when memory runs out.
#pragma once

#include <cstdint>

#include "vsan.h"

namespace vsan::attr {

enum class merge_result {
    done,            // read or written
    not_found,       // a get for an id that no node holds
    length_mismatch, // a set whose length differs from the stored value's
    no_memory,       // nothing changed: an allocation failed
};

// First node of list with attr_id, or null.
vsan_attr *find(const vsan_attr *list, uint32_t attr_id) noexcept;

// A new heap node (next null) with a heap copy of the len value bytes;
// null, with nothing left allocated, when memory runs out.
vsan_attr *new_node(uint32_t attr_id, uint32_t reserved, const void *value, uint32_t len) noexcept;

// Folds arg into the list at *head: a get node receives a copy of the
// stored value, a set node overwrites it or is added after the last node.
// The list and arg change only on done.
merge_result search_update(vsan_attr **head, vsan_attr *arg) noexcept;

// The status the exported operation returns for a merge result.
constexpr uint32_t status_of(merge_result r) noexcept
{
    switch (r) {
    case merge_result::done:
        return 0;
    case merge_result::not_found:
        return VSAN_ERR_NOT_FOUND;
    case merge_result::length_mismatch:
    case merge_result::no_memory:
        break;
    }
    return VSAN_ERR_FAILURE;
}

} // namespace vsan::attr
