// Notification messages for the decoder tests, each held in a heap buffer
// of exactly its size so that a read past its end trips the sanitizers.
#pragma once

#include <cstring>
#include <memory>

#include "platform_test.hpp"

class message {
public:
    explicit message(const fake::bytes &b) : n_(static_cast<uint32_t>(b.size())), p_(new uint8_t[b.size()])
    {
        if (!b.empty())
            std::memcpy(p_.get(), b.data(), b.size());
    }
    const void *data() const { return p_.get(); }
    uint32_t size() const { return n_; }

private:
    uint32_t n_;
    std::unique_ptr<uint8_t[]> p_;
};

// The first n bytes of b.
inline fake::bytes prefix(const fake::bytes &b, size_t n)
{
    return fake::bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n));
}
