// The five operations of the MVSAN index table.  Each begins with the
// set-up step, so they may be called in any order.
#include <cstdlib>

#include "mem.hpp"
#include "mvsan/table.hpp"
#include "vsan.h"

using vsan::mvsan::holder_of;
using vsan::mvsan::mvsan_table;
using vsan::mvsan::set_up;

namespace {

// The index cell of VSAN v, or null when v holds no index.
uint32_t *index_cell_of(uint32_t v) noexcept
{
    if (!mvsan_table.vsan_to_mvsan)
        return nullptr;
    return static_cast<uint32_t *>(g_hash_table_lookup(mvsan_table.vsan_to_mvsan, &v));
}

// Gives back the index held through the key cell k: the entry goes, k is
// freed and the index returns to its place in the ascending free list.
void release(uint32_t *k, uint32_t *index) noexcept
{
    g_hash_table_remove(mvsan_table.vsan_to_mvsan, k);
    std::free(k);
    mvsan_table.mvsan_to_vsan[*index] = nullptr;
    mvsan_table.free_mvsans = g_list_insert_sorted(mvsan_table.free_mvsans, index, mvsan_cmp);
}

} // namespace

extern "C" int32_t get_mvsan_for_vsan(uint32_t vsan_id)
{
    set_up();
    const uint32_t *index = index_cell_of(vsan_id);
    return index ? static_cast<int32_t>(*index) : -1;
}

extern "C" int32_t mvsan_table_vsan_add(uint32_t vsan_id)
{
    set_up();
    // A VSAN keeps the index it holds: a second index would be lost for good.
    if (const uint32_t *held = index_cell_of(vsan_id))
        return static_cast<int32_t>(*held);
    if (!mvsan_table.free_mvsans)
        return -1;
    // The key cell comes first, so that no memory leaves the table untouched.
    auto *k = vsan::alloc_array<uint32_t>(1);
    if (!k)
        return -1;
    *k = vsan_id;
    GList *head = mvsan_table.free_mvsans;
    auto *index = static_cast<uint32_t *>(head->data);
    mvsan_table.free_mvsans = g_list_delete_link(head, head);
    mvsan_table.mvsan_to_vsan[*index] = k;
    g_hash_table_insert(mvsan_table.vsan_to_mvsan, k, index);
    return static_cast<int32_t>(*index);
}

extern "C" uint32_t mvsan_vsan_remove(uint32_t vsan_id)
{
    set_up();
    uint32_t *index = index_cell_of(vsan_id);
    if (!index)
        return VSAN_ERR_FAILURE;
    release(mvsan_table.mvsan_to_vsan[*index], index);
    return VSAN_OK;
}

extern "C" uint32_t mvsan_table_mvsan_remove(int32_t mvsan)
{
    set_up();
    uint32_t *k = holder_of(mvsan);
    if (!k)
        return VSAN_ERR_FAILURE;
    uint32_t *index = index_cell_of(*k);
    if (!index)
        return VSAN_ERR_FAILURE;
    release(k, index);
    return VSAN_OK;
}

extern "C" int32_t get_vsan_for_mvsan(int32_t mvsan)
{
    set_up();
    const uint32_t *k = holder_of(mvsan);
    return k ? static_cast<int32_t>(*k) : -1;
}
