// Notification messages for the decoder tests, each held in a heap buffer
// of exactly its size so that a read past its end trips the sanitizers.
#pragma once

#include <cstring>
#include <memory>

#include "platform_test.hpp"

using message = heap_payload;

// The first n bytes of b.
inline fake::bytes prefix(const fake::bytes &b, size_t n)
{
    return fake::bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n));
}
