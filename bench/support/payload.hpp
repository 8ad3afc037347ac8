// Builds reply and notification payloads for the decoder benchmarks.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "wire/be.hpp"

namespace bench {

class payload {
public:
    payload &u32(uint32_t v)
    {
        size_t at = bytes_.size();
        bytes_.resize(at + 4);
        vsan::wire::store_be32(bytes_.data() + at, v);
        return *this;
    }
    payload &u8(uint8_t v) { return fill(1, v); }
    payload &fill(size_t n, uint8_t v)
    {
        size_t at = bytes_.size();
        bytes_.resize(at + n);
        std::memset(bytes_.data() + at, v, n);
        return *this;
    }
    // One attribute TLV with a value of len bytes of v.
    payload &tlv(uint32_t id, uint32_t len, uint8_t v = 0x5a) { return u32(id).u32(len).fill(len, v); }

    const uint8_t *data() const { return bytes_.data(); }
    uint32_t size() const { return static_cast<uint32_t>(bytes_.size()); }

private:
    std::vector<uint8_t> bytes_;
};

} // namespace bench
