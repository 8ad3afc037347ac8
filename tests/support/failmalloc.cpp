/*
 * Replaces the process's malloc, calloc, realloc and free with wrappers that pass calls on to the
 * next definitions, looked up with dlsym on first use. While armed, the three allocating wrappers
 * judge a call by its return address, count it if it comes from the library's address range, and
 * return null for the one whose number was chosen. fail_nth() finds that range once, restarts the
 * count and arms; disarm() lets calls through again.
 */
#include "failmalloc.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <dlfcn.h>
#include <link.h>

#include "vsan.h"

namespace {

using malloc_fn = void *(*)(size_t);
using calloc_fn = void *(*)(size_t, size_t);
using realloc_fn = void *(*)(void *, size_t);
using free_fn = void (*)(void *);

malloc_fn real_malloc;
calloc_fn real_calloc;
realloc_fn real_realloc;
free_fn real_free;

// dlsym may allocate while the real functions are being looked up: serve
// those few requests from a static arena that is never released.
alignas(16) char arena[16384];
size_t arena_used;
// Set while dlsym runs: an allocation made by dlsym then returns from resolve() at once, instead
// of recursing, and uses the arena if its own real function is still unset.
bool resolving;

bool in_arena(void *p)
{
    return p >= static_cast<void *>(arena) && p < static_cast<void *>(arena + sizeof arena);
}

void *arena_alloc(size_t n)
{
    // Rounds up to a multiple of 16 to keep blocks aligned: after 17 used bytes the next block
    // starts at 32.
    size_t at = (arena_used + 15) & ~size_t{15};
    if (at + n > sizeof arena)
        return nullptr;
    arena_used = at + n;
    return arena + at;
}

void resolve()
{
    if (real_malloc || resolving)
        return;
    resolving = true;
    real_calloc = reinterpret_cast<calloc_fn>(dlsym(RTLD_NEXT, "calloc"));
    real_realloc = reinterpret_cast<realloc_fn>(dlsym(RTLD_NEXT, "realloc"));
    real_free = reinterpret_cast<free_fn>(dlsym(RTLD_NEXT, "free"));
    // Looked up last, because resolve() takes a set real_malloc as the sign that the other three
    // were looked up as well.
    real_malloc = reinterpret_cast<malloc_fn>(dlsym(RTLD_NEXT, "malloc"));
    resolving = false;
}

// Address range of libvsan.so's loaded segments.
uintptr_t lib_lo, lib_hi;
std::atomic<bool> armed{false};
std::atomic<bool> everywhere{false};
std::atomic<int> counted{0};
std::atomic<int> fail_at{0};

int find_range(struct dl_phdr_info *info, size_t, void *base)
{
    if (reinterpret_cast<void *>(info->dlpi_addr) != base)
        return 0;
    for (int i = 0; i < info->dlpi_phnum; i++) {
        const auto &ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_LOAD)
            continue;
        uintptr_t lo = info->dlpi_addr + ph.p_vaddr;
        uintptr_t hi = lo + ph.p_memsz;
        if (lib_lo == 0 || lo < lib_lo)
            lib_lo = lo;
        if (hi > lib_hi)
            lib_hi = hi;
    }
    return 1;
}

void locate_library()
{
    if (lib_lo)
        return;
    Dl_info info{};
    dladdr(reinterpret_cast<void *>(&vsan_mts_msg_send_recv), &info);
    dl_iterate_phdr(find_range, info.dli_fbase);
}

// True when this allocation, made from ret, is to fail.
bool should_fail(void *ret)
{
    if (!armed.load(std::memory_order_relaxed))
        return false;
    auto a = reinterpret_cast<uintptr_t>(ret);
    // The immediate caller decides: a block that the library gets through another shared object's
    // code is not counted unless everywhere is set.
    if (!everywhere.load(std::memory_order_relaxed) && (a < lib_lo || a >= lib_hi))
        return false;
    int n = counted.fetch_add(1) + 1;
    // n starts at 1, so a fail_at of 0 matches no allocation.
    return n == fail_at.load();
}

} // namespace

extern "C" {

void *malloc(size_t n)
{
    resolve();
    if (!real_malloc)
        return arena_alloc(n);
    if (should_fail(__builtin_return_address(0)))
        return nullptr;
    return real_malloc(n);
}

void *calloc(size_t n, size_t size)
{
    resolve();
    if (!real_calloc) {
        void *p = arena_alloc(n * size);
        if (p)
            std::memset(p, 0, n * size);
        return p;
    }
    if (should_fail(__builtin_return_address(0)))
        return nullptr;
    return real_calloc(n, size);
}

void *realloc(void *p, size_t n)
{
    resolve();
    if (in_arena(p) || !real_realloc) {
        void *q = real_malloc ? real_malloc(n) : arena_alloc(n);
        if (q && p)
            std::memcpy(q, p, n); // the arena outlives any old block
        return q;
    }
    if (should_fail(__builtin_return_address(0)))
        return nullptr;
    return real_realloc(p, n);
}

void free(void *p)
{
    // Arena blocks did not come from the real allocator and must not reach its free.
    if (!p || in_arena(p))
        return;
    resolve();
    if (real_free)
        real_free(p);
}

} // extern "C"

namespace failmalloc {

void fail_nth(int n)
{
    locate_library();
    counted = 0;
    fail_at = n;
    armed = true;
}

int count() { return counted.load(); }

// disarm() and fail_nth() leave this switch as it is, so it holds until it is turned off here.
void count_everywhere(bool on) { everywhere = on; }

void disarm()
{
    armed = false;
    fail_at = 0;
}

int for_each_failure(const std::function<void(int)> &body)
{
    for (int nth = 1;; nth++) {
        fail_nth(nth);
        body(nth);
        int made = count();
        disarm();
        // If body makes two allocations, runs 1 and 2 each lose one; run 3 counts 2, which is
        // below 3, so nothing failed and 2 is returned.
        if (made < nth)
            return made;
    }
}

} // namespace failmalloc
