// Bounded reading of one request payload, with the error texts that the
// parsers hand back.  Every field is read through src/wire's reader, so a
// request of any size and content is read only inside its bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "codec/types.hpp"
#include "wire/be.hpp"

namespace vsan::sim::codec::detail {

// A field that runs to a place only known once it has been read.
template <class T>
struct field {
    T value;
    uint32_t end; // offset just past the field
};

class request_reader {
public:
    explicit request_reader(std::span<const uint8_t> payload) noexcept;

    // Refuses a request shorter than n bytes (or one too large for any
    // message): "request of 3 bytes is shorter than 4".
    std::optional<parse_error> need(uint64_t n) const;

    // Refuses bytes after the last field: every request is exactly as long
    // as its fields.
    std::optional<parse_error> ends_at(uint32_t end) const;

    // The word at off, 0 when it is not inside: read after need().
    uint32_t u32(uint32_t off) const noexcept { return r_.u32(off).value_or(0); }

    // The 8 bytes of a port identifier at off, zeros when not inside.
    port_id port_at(uint32_t off) const noexcept;

    // A name carried as its length word n, n bytes and a NUL, at off.
    result<field<std::string>> counted_name(uint32_t off) const;

    // A name carried as its bytes and a NUL, at off.
    result<field<std::string>> terminated_name(uint32_t off) const;

    // A bitmap carried as its length word L (at most 512) and L bytes, at off.
    result<field<bitmap>> sized_bitmap(uint32_t off) const;

    // count attribute TLVs back to back from off.
    result<field<std::vector<attr>>> attrs(uint32_t off, uint32_t count) const;

    uint32_t size() const noexcept { return r_.size(); }

private:
    parse_error shorter_than(uint64_t n) const;

    size_t full_size_;
    wire::reader r_;
};

} // namespace vsan::sim::codec::detail
