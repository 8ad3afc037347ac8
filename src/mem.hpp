// Heap memory handed to callers: always malloc, never new, so that callers
// release it with free and no allocation can throw.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace vsan {

// Keeps each malloc a real call from the library's own code (never a tail
// call), so that allocation tracing attributes it to libvsan.
template <class T>
inline T *keep_call(T *p) noexcept
{
#ifndef __clang_analyzer__ // the static analyzer cannot follow a pointer through asm
    asm volatile("" : "+r"(p));
#endif
    return p;
}

// n bytes from malloc; null when memory is exhausted.  Callers never ask
// for 0 bytes: empty outputs are handed out as null with a count of 0.
inline void *alloc_bytes(uint64_t n) noexcept
{
    if (n == 0 || n > SIZE_MAX)
        return nullptr;
    return keep_call(std::malloc(static_cast<size_t>(n)));
}

// A heap array of count elements of T, or null (count 0, overflow, no memory).
template <class T>
inline T *alloc_array(uint64_t count) noexcept
{
    if (count == 0 || count > SIZE_MAX / sizeof(T))
        return nullptr;
    return static_cast<T *>(keep_call(std::malloc(static_cast<size_t>(count) * sizeof(T))));
}

// A heap copy of n bytes; null when n is 0 or memory is exhausted.
inline void *heap_copy(const void *src, uint64_t n) noexcept
{
    void *p = alloc_bytes(n);
    if (p)
        std::memcpy(p, src, static_cast<size_t>(n));
    return p;
}

} // namespace vsan
