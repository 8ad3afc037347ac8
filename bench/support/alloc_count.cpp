/*
 * Replaces malloc, calloc, realloc and free in the executable with wrappers that add to one
 * process-wide atomic counter and hand the call on to glibc. Nothing resets the counter, so a
 * caller reads it before and after a piece of work and takes the difference. With AddressSanitizer
 * the wrappers are left out and the counter stays 0.
 */
#include "alloc_count.hpp"

#include <atomic>
#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
#define BENCH_COUNT_ALLOCATIONS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BENCH_COUNT_ALLOCATIONS 0
#endif
#endif
#ifndef BENCH_COUNT_ALLOCATIONS
#define BENCH_COUNT_ALLOCATIONS 1
#endif

namespace {
// Constant-initialized, so calls to malloc from static constructors that run earlier are counted
// correctly too.
std::atomic<uint64_t> count{0};
}

namespace bench {
bool allocations_counted() { return BENCH_COUNT_ALLOCATIONS != 0; }
uint64_t allocations() { return count.load(std::memory_order_relaxed); }
} // namespace bench

#if BENCH_COUNT_ALLOCATIONS
// glibc's own entry points, which its malloc calls too.
extern "C" {
void *__libc_malloc(size_t);          // NOLINT(bugprone-reserved-identifier): glibc's name
void *__libc_calloc(size_t, size_t);  // NOLINT(bugprone-reserved-identifier): glibc's name
void *__libc_realloc(void *, size_t); // NOLINT(bugprone-reserved-identifier): glibc's name
void __libc_free(void *);             // NOLINT(bugprone-reserved-identifier): glibc's name

void *malloc(size_t n)
{
    count.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(n);
}

void *calloc(size_t n, size_t size)
{
    count.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(n, size);
}

void *realloc(void *p, size_t n)
{
    // One call counts as one, even when the block is resized in place or the call fails.
    count.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(p, n);
}

void free(void *p) { __libc_free(p); }
}
#endif
