// Lazy set-up of the MVSAN index table and the order of its free list.
#include <algorithm>
#include <cstdlib>

#include "mem.hpp"
#include "mvsan/table.hpp"
#include "vsan_platform.h"
#include "vsan.h"

extern "C" {
uint32_t max_vsans = 0;
}

namespace vsan::mvsan {

table mvsan_table = {nullptr, nullptr, nullptr, 0};

namespace {

// Indices are answered as signed 32-bit numbers: a larger count cannot be
// served and is handled as if the database had not answered.
constexpr uint32_t kLargestCount = 0x7FFFFFFFu;

// Asks the database while no count is known.  A failed read may have
// written into max_vsans; a failure must not leave that value behind, or
// the database would never be asked again.
void read_count() noexcept
{
    if (max_vsans != 0)
        return;
    if (pdb_get_max_vsans(&max_vsans) != 0 || max_vsans > kLargestCount)
        max_vsans = 0;
}

// Frees the index cells of a list that never became the free list.
void discard(GList *cells) noexcept
{
    for (GList *n = cells; n; n = n->next)
        std::free(n->data);
    g_list_free(cells);
}

// Allocates the array and one cell per index, all or nothing.  The free
// list is built by prepending from the highest index down: the same
// ascending list that sorted insertion gives, in linear time.
void build_indices(uint32_t count) noexcept
{
    auto **slots = alloc_array<uint32_t *>(count);
    if (!slots)
        return;
    std::fill_n(slots, count, nullptr);

    GList *cells = nullptr;
    for (uint32_t i = count; i-- > 0;) {
        auto *cell = alloc_array<uint32_t>(1);
        if (!cell) {
            discard(cells);
            std::free(slots);
            return;
        }
        *cell = i;
        cells = g_list_prepend(cells, cell);
    }
    mvsan_table.mvsan_to_vsan = slots;
    mvsan_table.size = count;
    mvsan_table.free_mvsans = cells;
}

} // namespace

void set_up() noexcept
{
    read_count();
    // A caller may have stored a count that cannot be served.
    if (max_vsans == 0 || max_vsans > kLargestCount)
        return;
    if (!mvsan_table.vsan_to_mvsan)
        mvsan_table.vsan_to_mvsan = g_hash_table_new(g_int_hash, g_int_equal);
    if (!mvsan_table.mvsan_to_vsan)
        build_indices(max_vsans);
}

uint32_t *holder_of(int32_t index) noexcept
{
    if (index < 0 || static_cast<uint32_t>(index) >= mvsan_table.size)
        return nullptr;
    return mvsan_table.mvsan_to_vsan[index];
}

} // namespace vsan::mvsan

extern "C" int mvsan_cmp(const void *a, const void *b)
{
    uint32_t x = *static_cast<const uint32_t *>(a);
    uint32_t y = *static_cast<const uint32_t *>(b);
    return x < y ? -1 : (x > y ? 1 : 0);
}
