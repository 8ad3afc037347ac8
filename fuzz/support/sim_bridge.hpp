// Between the simulator's request and reply types and the library's C
// interface: library records from simulator ones, so that targets can
// compare the two sides' readings of one layout.  The library's builder
// of each request, fed with a simulator argument record, is in
// request_cases.hpp, beside the request's row.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "codec/codec.hpp"
#include "service.hpp"
#include "fuzz.hpp"
#include "vsan.h"

namespace fuzz::sim {

namespace codec = vsan::sim::codec;
using codec::bytes;

// A library request buffer as bytes; the buffer is freed.
inline bytes take(void *buf, uint32_t len)
{
    // Callers start buf at null, so a builder that stored no buffer ends the run here, before the
    // copy.
    FUZZ_CHECK(buf != nullptr);
    bytes out(static_cast<uint8_t *>(buf), static_cast<uint8_t *>(buf) + len);
    std::free(buf);
    return out;
}

// Gives the builders that take a bitmap as input the library's form of the simulator's one.
inline vsan_bitmap lib_bitmap(const codec::bitmap &b)
{
    vsan_bitmap out{};
    // The length word is carried over as it stands, not recomputed from the bits.
    out.len = b.len;
    // The full VSAN_BITMAP_BYTES are copied whatever len says, so b.bits must hold at least that
    // many.
    std::memcpy(out.bits, b.bits.data(), VSAN_BITMAP_BYTES);
    return out;
}

// The 8 bytes keep their order; no word is swapped on the way.
inline vsan_port_id lib_port(const codec::port_id &p)
{
    vsan_port_id out{};
    std::memcpy(out.bytes, p.data(), 8);
    return out;
}

// An attribute list of the library's (heap nodes, list order) from TLVs.
inline vsan_attr *lib_list(const std::vector<codec::attr> &attrs)
{
    vsan_attr *head = nullptr;
    // Walking backwards and pushing at the front keeps the order: for ids 4 then 7, node 7 is made
    // first and 4 is put before it, so the list reads 4, 7.
    for (auto it = attrs.rbegin(); it != attrs.rend(); ++it) {
        // Zeroed memory leaves value null, which is how an attribute with an empty value stays: a
        // null pointer with length 0.
        auto *n = static_cast<vsan_attr *>(std::calloc(1, sizeof(vsan_attr)));
        if (!n)
            std::abort();
        n->next = head;
        n->attr_id = it->id;
        n->value_len = static_cast<uint32_t>(it->value.size());
        if (!it->value.empty()) {
            // Each value gets a heap block of its own, so the list borrows nothing from attrs.
            n->value = std::malloc(it->value.size());
            if (!n->value)
                std::abort();
            std::memcpy(n->value, it->value.data(), it->value.size());
        }
        head = n;
    }
    // The caller owns the list and frees it with vsan_attr_list_free; no attributes give a null
    // list.
    return head;
}

} // namespace fuzz::sim
