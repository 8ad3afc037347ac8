/*
 * Holds one malloc block through moves, copies and growth; when assign or append runs out of
 * memory, the old bytes and size stay as they were.
 */
#include <cstdlib>
#include <cstring>

#include "client/records.hpp"
#include "client/session.hpp"

namespace vsan::host {

owned_bytes &owned_bytes::operator=(owned_bytes &&o) noexcept
{
    if (this != &o) {
        std::free(data_);
        data_ = o.data_;
        size_ = o.size_;
        o.data_ = nullptr;
        o.size_ = 0;
    }
    return *this;
}

owned_bytes::~owned_bytes() { std::free(data_); }

bool owned_bytes::assign(const uint8_t *p, size_t n) noexcept
{
    auto *d = static_cast<uint8_t *>(payload_block(n ? n : 1));
    if (d == nullptr)
        return false;
    if (n)
        std::memcpy(d, p, n);
    // Freed only after the copy, so p may point into the old block.
    std::free(data_);
    data_ = d;
    size_ = n;
    return true;
}

bool owned_bytes::append(const uint8_t *p, size_t n) noexcept
{
    if (data_ == nullptr)
        return assign(p, n);
    // The extra byte keeps the request above 0 (0 held plus 0 added asks for 1), since realloc to
    // 0 may free the block.
    auto *d = static_cast<uint8_t *>(std::realloc(data_, size_ + n + 1));
    if (d == nullptr)
        return false;
    if (n)
        std::memcpy(d + size_, p, n);
    data_ = d;
    size_ += n;
    return true;
}

uint8_t *owned_bytes::release() noexcept
{
    uint8_t *d = data_;
    // From here the caller must free d; the destructor's free gets null and does nothing.
    data_ = nullptr;
    size_ = 0;
    return d;
}

} // namespace vsan::host
