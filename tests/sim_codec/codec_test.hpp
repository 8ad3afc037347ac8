// Helpers for the cross-checks between the simulator's codec and the
// library's exported builders and decoders.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <span>

#include "codec/codec.hpp"
#include "codec/show.hpp"
#include "service.hpp"
#include "platform_test.hpp"
#include "vsan.h"

namespace codec_test {

namespace codec = vsan::sim::codec;
using codec::bytes;

// The bytes of a payload that a library builder allocated; frees it.
inline bytes take(void *buf, uint32_t len)
{
    EXPECT_NE(buf, nullptr) << "the library's builder left no buffer";
    bytes b(static_cast<uint8_t *>(buf), static_cast<uint8_t *>(buf) + (buf ? len : 0));
    std::free(buf);
    return b;
}

// A payload in a heap block of exactly its size, as a parser's input or a
// library decoder's: a read past its end trips the sanitizers.
class exact : public heap_payload {
public:
    explicit exact(const bytes &b) : heap_payload(b) {}
    std::span<const uint8_t> span() const { return {static_cast<const uint8_t *>(data()), size()}; }
};

// Runs a parser on an exact copy of b.
template <class Parse>
auto parse(Parse p, const bytes &b)
{
    exact e(b);
    return p(e.span());
}

// The call log's reading of a request of any opcode: the row's parser and
// display, "unknown opcode 7" for an opcode without a row.
inline codec::result<nlohmann::json> parse_json(uint32_t opcode, std::span<const uint8_t> payload)
{
    const vsan::sim::request_row *row = vsan::sim::find_request(opcode);
    if (!row)
        return codec::parse_error{"unknown opcode " + std::to_string(opcode)};
    codec::result<std::string> text = row->args(payload);
    if (!text)
        return codec::parse_error{text.error()};
    return nlohmann::json::parse(*text);
}

// The arguments of a request as the call log shows them, as a JSON value.
template <class Args>
nlohmann::json shown_json(const Args &a)
{
    return nlohmann::json::parse(codec::shown(a));
}

inline vsan_bitmap lib_bitmap(const codec::bitmap &b)
{
    vsan_bitmap out;
    out.len = b.len;
    std::memcpy(out.bits, b.bits.data(), sizeof out.bits);
    return out;
}

inline codec::bitmap sim_bitmap(const vsan_bitmap &b)
{
    codec::bitmap out;
    out.len = b.len;
    std::memcpy(out.bits.data(), b.bits, sizeof b.bits);
    return out;
}

inline bytes words(std::initializer_list<uint32_t> ws)
{
    bytes b;
    for (uint32_t w : ws)
        for (int shift = 24; shift >= 0; shift -= 8)
            b.push_back(static_cast<uint8_t>(w >> shift));
    return b;
}

inline bytes cat(bytes a, const bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline bytes text(const std::string &s)
{
    bytes b(s.begin(), s.end());
    b.push_back(0);
    return b;
}

// A bitmap with a spread of VSANs, both ends included.
inline codec::bitmap spread_bitmap()
{
    return codec::bitmap::of({0, 1, 2, 3, 10, 100, 2047, 4094, 4095});
}

} // namespace codec_test
