// What every fuzz target shares: property checks that abort (so the engine
// keeps the input), a reader for the leading bytes that pick the decoder and
// its arguments, outputs wrapped in guard bytes, and exact-size payloads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VSAN_FUZZ_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define VSAN_FUZZ_ASAN 1
#endif
#ifdef VSAN_FUZZ_ASAN
// From the AddressSanitizer runtime (gcc ships no header for it): the size
// a live heap block was requested with.
extern "C" size_t __sanitizer_get_allocated_size(const volatile void *p);
#endif

namespace fuzz {

[[noreturn]] inline void fail(const char *what, const char *file, int line)
{
    (void)std::fprintf(stderr, "%s:%d: property failed: %s\n", file, line, what);
    std::abort();
}

#define FUZZ_CHECK(cond) ((cond) ? (void)0 : ::fuzz::fail(#cond, __FILE__, __LINE__))

// The fill of every output before a call: a byte that is still this
// pattern afterwards was not written.
inline constexpr uint8_t fill = 0xA5;
inline constexpr uint32_t fill_word = 0xA5A5A5A5u;
inline constexpr uint8_t guard = 0xCC;
inline constexpr size_t guard_bytes = 32;

// A pointer no decoder hands out: what a pointer output holds before a call.
template <class T>
T *unset_ptr() noexcept
{
    static char mark;
    return reinterpret_cast<T *>(&mark);
}

// Big-endian word at off of a byte span the caller has bounds-checked.
inline uint32_t be32(const uint8_t *p)
{
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

inline void put_be32(std::vector<uint8_t> &v, uint32_t w)
{
    for (int s = 24; s >= 0; s -= 8)
        v.push_back(static_cast<uint8_t>(w >> s));
}

// Leading bytes of a fuzz input: selectors and arguments first, the rest is
// the payload.  Reading past the end gives zeros.
class input {
public:
    input(const uint8_t *data, size_t size) : p_(data), n_(size) {}

    uint8_t byte()
    {
        if (at_ >= n_)
            return 0;
        return p_[at_++];
    }
    uint32_t word()
    {
        uint32_t w = 0;
        for (int i = 0; i < 4; i++)
            w = (w << 8) | byte();
        return w;
    }
    std::vector<uint8_t> bytes(size_t n)
    {
        std::vector<uint8_t> out;
        while (n-- && at_ < n_)
            out.push_back(p_[at_++]);
        return out;
    }
    std::vector<uint8_t> rest() { return bytes(n_ - at_); }

private:
    const uint8_t *p_;
    size_t n_;
    size_t at_ = 0;
};

// A payload in a heap block of exactly its size, so that a read one byte
// past the end is caught; the copy kept beside it shows that the decoder
// left the bytes as they were.
class payload {
public:
    explicit payload(std::vector<uint8_t> bytes) : orig_(std::move(bytes))
    {
        block_ = static_cast<uint8_t *>(std::malloc(orig_.empty() ? 1 : orig_.size()));
        if (!block_)
            std::abort();
        if (!orig_.empty())
            std::memcpy(block_, orig_.data(), orig_.size());
    }
    ~payload()
    {
        FUZZ_CHECK(orig_.empty() || std::memcmp(block_, orig_.data(), orig_.size()) == 0);
        std::free(block_);
    }
    payload(const payload &) = delete;
    payload &operator=(const payload &) = delete;

    const uint8_t *data() const { return block_; }
    uint32_t size() const { return static_cast<uint32_t>(orig_.size()); }
    bool has(uint64_t off, uint64_t n) const { return off + n <= orig_.size(); }
    uint32_t word(uint64_t off) const { return be32(block_ + off); }

private:
    std::vector<uint8_t> orig_;
    uint8_t *block_;
};

// n output bytes between two guard areas, filled with the fill pattern.
class guarded {
public:
    explicit guarded(size_t n) : n_(n), raw_(2 * guard_bytes + n)
    {
        std::memset(raw_.data(), guard, guard_bytes);
        std::memset(raw_.data() + guard_bytes, fill, n);
        std::memset(raw_.data() + guard_bytes + n, guard, guard_bytes);
    }
    ~guarded() { FUZZ_CHECK(guards_intact()); }
    guarded(const guarded &) = delete;
    guarded &operator=(const guarded &) = delete;

    uint8_t *bytes() { return raw_.data() + guard_bytes; }
    size_t size() const { return n_; }
    bool guards_intact() const
    {
        for (size_t i = 0; i < guard_bytes; i++)
            if (raw_[i] != guard || raw_[guard_bytes + n_ + i] != guard)
                return false;
        return true;
    }
    // True when bytes [from, to) still hold the fill.
    bool untouched(size_t from = 0, size_t to = SIZE_MAX) const
    {
        if (to > n_)
            to = n_;
        for (size_t i = from; i < to; i++)
            if (raw_[guard_bytes + i] != fill)
                return false;
        return true;
    }

private:
    size_t n_;
    std::vector<uint8_t> raw_;
};

// One output of type T (a word, a bitmap, a record) inside guard bytes.
template <class T>
class out : public guarded {
public:
    out() : guarded(sizeof(T)) {}
    T *get() { return reinterpret_cast<T *>(bytes()); }
    T *operator->() { return get(); }
    T &operator*() { return *get(); }
};

// The requested size of a heap block, where the sanitizer can tell it.
inline bool heap_size_is(const void *p, size_t n)
{
#ifdef VSAN_FUZZ_ASAN
    return __sanitizer_get_allocated_size(p) == n;
#else
    (void)p;
    (void)n;
    return true;
#endif
}

} // namespace fuzz
