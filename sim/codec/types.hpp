// The value types that the simulator's request parsers and reply builders
// share: the parse result, VSAN bitmaps, attributes, port identifiers and
// the opcodes of the manager's requests.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "wire/bitmap.hpp"

namespace vsan::sim::codec {

// The writer each family's show() overloads take (codec/json_text.hpp).
class json_text;

using bytes = std::vector<uint8_t>;

// The opcodes that the manager answers.
namespace opcode {
inline constexpr uint32_t attr_update = 105;
inline constexpr uint32_t global_attr_update = 106;
inline constexpr uint32_t find = 107;
inline constexpr uint32_t state = 108;
inline constexpr uint32_t name_to_id = 109;
inline constexpr uint32_t create = 110;
inline constexpr uint32_t remove = 111;
inline constexpr uint32_t attr_remove = 112;
inline constexpr uint32_t ascii = 113;
inline constexpr uint32_t port = 114;
inline constexpr uint32_t port_active = 115;
inline constexpr uint32_t trunk = 116;
inline constexpr uint32_t trunk_active = 117;
inline constexpr uint32_t port_update = 118;
inline constexpr uint32_t trunk_update = 119;
inline constexpr uint32_t members = 120;
inline constexpr uint32_t trunk_members = 121;
inline constexpr uint32_t debug_flags = 134;
inline constexpr uint32_t iscsi_get = 141;
inline constexpr uint32_t iscsi_set = 142;
inline constexpr uint32_t fctimer = 8002;
} // namespace opcode

// Why a request could not be parsed, as a sentence for the call log.
struct parse_error {
    std::string what;
};

// A parser's answer: the decoded arguments, or what is wrong with the
// request.
template <class T>
class result {
public:
    result(T value) : v_(std::move(value)) {}
    result(parse_error error) : v_(std::move(error)) {}

    bool ok() const noexcept { return v_.index() == 0; }
    explicit operator bool() const noexcept { return ok(); }

    // The arguments; only when ok().
    const T &value() const { return std::get<0>(v_); }
    T &value() { return std::get<0>(v_); }
    const T &operator*() const { return value(); }
    const T *operator->() const { return &value(); }

    // The reason; only when !ok().
    const std::string &error() const { return std::get<1>(v_).what; }

private:
    std::variant<T, parse_error> v_;
};

inline constexpr uint32_t bitmap_bytes = 512;
inline constexpr uint32_t max_vsan_ids = 4096; // ids 0..4095

// A set of VSAN ids 0..4095, the one form the simulator keeps them in
// (the database, requests, replies and notifications), in the bit order of
// every VSAN bitmap (wire/bitmap.hpp).
struct vsan_set : std::array<uint8_t, bitmap_bytes> {
    bool has(uint32_t vsan) const noexcept
    {
        return vsan < max_vsan_ids && wire::bitmap_has(data(), vsan);
    }

    // Ids of 4096 and above are not in any set and are ignored.
    void set(uint32_t vsan, bool on = true) noexcept
    {
        if (vsan >= max_vsan_ids)
            return;
        uint8_t mask = wire::bitmap_mask(vsan);
        uint8_t &byte = (*this)[vsan / 8];
        byte = static_cast<uint8_t>(on ? byte | mask : byte & ~mask);
    }

    // The VSANs of the set, ascending.
    std::vector<uint32_t> ids() const
    {
        std::vector<uint32_t> out;
        for (uint32_t v = 0; v < max_vsan_ids; ++v)
            if (has(v))
                out.push_back(v);
        return out;
    }

    bool operator==(const vsan_set &) const = default;
};

// A set of VSANs as it travels: the set and the length word.  len is the
// length word as a request carried it (at most 512; bytes past it are
// zero).  Replies and notifications always carry 512 bytes and the length
// word 512, whatever len holds.
struct bitmap {
    uint32_t len = bitmap_bytes;
    vsan_set bits{};

    static bitmap of(std::initializer_list<uint32_t> vsans)
    {
        bitmap b;
        for (uint32_t v : vsans)
            b.set(v);
        return b;
    }

    bool has(uint32_t vsan) const noexcept { return bits.has(vsan); }
    void set(uint32_t vsan, bool on = true) noexcept { bits.set(vsan, on); }
    std::vector<uint32_t> vsans() const { return bits.ids(); }

    bool operator==(const bitmap &) const = default;
};

// One attribute as an attribute TLV carries it: an empty value asks for
// the attribute (a get), a non-empty one writes it (a set).
struct attr {
    uint32_t id = 0;
    bytes value;

    bool operator==(const attr &) const = default;
};

// The 8-byte port identifier of the membership updates, byte for byte.
using port_id = std::array<uint8_t, 8>;

// One 8-byte entry of a per-VSAN membership listing, byte for byte.
using member_entry = std::array<uint8_t, 8>;

} // namespace vsan::sim::codec
