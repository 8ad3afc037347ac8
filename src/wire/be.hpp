// Big-endian payload access: the one definition of the big-endian word
// (load_be32, store_be32) for the library, the host platform, the
// simulator, vsanctl and the binding.  Inside the library this is the only
// code that touches payload bytes: every read names an offset and is
// refused, not performed, when the field does not lie wholly inside the
// payload; every write stays inside the buffer it was given.  Lengths are worked out in 64 bits so that no
// sum or product can wrap in 32.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>

namespace vsan::wire {

inline uint32_t load_be32(const uint8_t *p) noexcept
{
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

inline void store_be32(uint8_t *p, uint32_t v) noexcept
{
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

// The 4 bytes of v, big-endian.
inline std::array<uint8_t, 4> be32_bytes(uint32_t v) noexcept
{
    std::array<uint8_t, 4> b{};
    store_be32(b.data(), v);
    return b;
}

// A payload length: 64-bit arithmetic, usable only when it fits in u32.
inline std::optional<uint32_t> fit_u32(uint64_t n) noexcept
{
    if (n > UINT32_MAX)
        return std::nullopt;
    return static_cast<uint32_t>(n);
}

// Read-only, bounds-checked view of a received payload or message.
class reader {
public:
    reader(const void *data, uint32_t size) noexcept
        : p_(static_cast<const uint8_t *>(data)), size_(data ? size : 0)
    {
    }

    uint32_t size() const noexcept { return size_; }

    // True when n bytes starting at off lie inside the payload.
    bool has(uint32_t off, uint64_t n) const noexcept
    {
        return off <= size_ && n <= uint64_t{size_} - off;
    }

    // Bytes after off (0 when off is past the end).
    uint32_t left(uint32_t off) const noexcept { return off < size_ ? size_ - off : 0; }

    std::optional<uint32_t> u32(uint32_t off) const noexcept
    {
        if (!has(off, 4))
            return std::nullopt;
        return load_be32(p_ + off);
    }

    std::optional<uint8_t> u8(uint32_t off) const noexcept
    {
        if (!has(off, 1))
            return std::nullopt;
        return p_[off];
    }

    // Pointer to n bytes at off, or null when they do not all lie inside.
    const uint8_t *bytes(uint32_t off, uint64_t n) const noexcept
    {
        return has(off, n) ? p_ + off : nullptr;
    }

    // Copies n bytes at off into dst; false (nothing copied) when out of range.
    bool copy(uint32_t off, uint64_t n, void *dst) const noexcept
    {
        const uint8_t *src = bytes(off, n);
        if (!src)
            return false;
        if (n)
            std::memcpy(dst, src, static_cast<size_t>(n));
        return true;
    }

    // Length of the NUL-terminated text at off, looking at no more than max
    // bytes and never past the end; nullopt when no terminator is found.
    std::optional<uint32_t> text_len(uint32_t off, uint64_t max = UINT64_MAX) const noexcept
    {
        uint64_t span = left(off);
        if (max < span)
            span = max;
        if (span == 0)
            return std::nullopt;
        const void *nul = std::memchr(p_ + off, 0, static_cast<size_t>(span));
        if (!nul)
            return std::nullopt;
        return static_cast<uint32_t>(static_cast<const uint8_t *>(nul) - (p_ + off));
    }

private:
    const uint8_t *p_;
    uint32_t size_;
};

// Sequential writer into a buffer of known size.  A write that would pass
// the end is dropped and marks the writer failed; builders size their
// buffers exactly, so a failed writer is a bug caught by ok().
class writer {
public:
    writer(void *data, uint32_t size) noexcept : p_(static_cast<uint8_t *>(data)), size_(data ? size : 0) {}

    void u32(uint32_t v) noexcept
    {
        if (room(4))
            store_be32(p_ + pos_, v);
        advance(4);
    }

    void u8(uint8_t v) noexcept
    {
        if (room(1))
            p_[pos_] = v;
        advance(1);
    }

    void bytes(const void *src, uint32_t n) noexcept
    {
        if (room(n) && n)
            std::memcpy(p_ + pos_, src, n);
        advance(n);
    }

    void zeros(uint32_t n) noexcept
    {
        if (room(n) && n)
            std::memset(p_ + pos_, 0, n);
        advance(n);
    }

    uint32_t pos() const noexcept { return pos_; }
    bool ok() const noexcept { return ok_; }
    bool full() const noexcept { return ok_ && pos_ == size_; }

private:
    bool room(uint32_t n) const noexcept { return ok_ && n <= size_ - pos_; }
    void advance(uint32_t n) noexcept
    {
        if (room(n))
            pos_ += n;
        else
            ok_ = false;
    }

    uint8_t *p_;
    uint32_t size_;
    uint32_t pos_ = 0;
    bool ok_ = true;
};

} // namespace vsan::wire
