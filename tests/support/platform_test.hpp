// Fixture shared by the unit tests: a fresh fake platform per case, and a
// check that nothing the transport handed out was left unreleased.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>

#include "failmalloc.hpp"
#include "fake_platform.hpp"
#include "vsan.h"

class PlatformTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fake::reset();
        failmalloc::disarm();
    }
    void TearDown() override
    {
        failmalloc::disarm();
        EXPECT_EQ(fake::fp().outstanding_replies(), 0) << "a reply was never released";
        EXPECT_EQ(fake::fp().outstanding_sent(), 0) << "a sent request was never released";
    }

    static fake::platform &fp() { return fake::fp(); }
    // Queues one reply for the next successful receive.
    static void reply(fake::bytes b) { fake::fp().replies.push_back(std::move(b)); }
    static const fake::send_call &last_send() { return fake::fp().sends.back(); }
};

inline fake::bytes operator+(fake::bytes a, const fake::bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline fake::bytes text_bytes(const std::string &s, bool nul = true)
{
    fake::bytes b(s.begin(), s.end());
    if (nul)
        b.push_back(0);
    return b;
}

// A payload in a heap block of exactly its size, so that a read past its
// end trips the sanitizers.
class heap_payload {
public:
    explicit heap_payload(const fake::bytes &b) : size_(static_cast<uint32_t>(b.size())), p_(new uint8_t[b.size()])
    {
        if (!b.empty())
            std::memcpy(p_.get(), b.data(), b.size());
    }
    const void *data() const { return p_.get(); }
    uint32_t size() const { return size_; }

private:
    uint32_t size_;
    std::unique_ptr<uint8_t[]> p_;
};

// The 512 bytes of a bitmap that holds the given VSANs.
inline fake::bytes bitmap_of(std::initializer_list<uint32_t> vsans)
{
    fake::bytes b(VSAN_BITMAP_BYTES, 0);
    for (uint32_t v : vsans)
        b[v / 8] |= static_cast<uint8_t>(0x80u >> (v % 8));
    return b;
}
