// JSON text written by hand, for how decoded arguments are shown in the
// call log: nothing here allocates but the text itself (whose growth
// throws std::bad_alloc and nothing else), so that a log read or written
// under memory exhaustion fails cleanly.  Each family's show() overloads
// (beside its parsers) write through it; codec/show.hpp gathers them.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "codec/types.hpp"

namespace vsan::sim::codec {

// JSON text appended to a string, commas placed by the writer.
class json_text {
public:
    explicit json_text(std::string &out) noexcept : out_(out) {}

    json_text &begin_object() { return open('{'); }
    json_text &end_object() { return close('}'); }
    json_text &begin_array() { return open('['); }
    json_text &end_array() { return close(']'); }
    // A member's name; its value follows.
    json_text &key(std::string_view name);
    json_text &number(uint64_t v);
    // A string; bytes that are not valid UTF-8 are written as U+FFFD.
    json_text &string(std::string_view s);
    json_text &null();
    json_text &boolean(bool v);
    // A value that is JSON text already.
    json_text &raw(std::string_view json);

private:
    json_text &open(char c);
    void quoted(std::string_view s);
    json_text &close(char c);
    void before_value();

    std::string &out_;
    std::array<bool, 16> first_{};
    std::size_t depth_ = 0;
    bool after_key_ = false;
};

// The shared parts: a TLV list as [{"id", "value": "hex"}], a bitmap's
// "bitmap_len" member.
void show_attrs(json_text &out, const std::vector<attr> &list);
void show_bitmap_len(json_text &out, const bitmap &b);

} // namespace vsan::sim::codec
