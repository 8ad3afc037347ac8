/*
 * Parses the two diagnostic requests that carry no field and builds their text replies. Both
 * parsers go through parse_empty, which checks the length alone and ignores what the 4 bytes hold.
 */
#include "codec/diag.hpp"

#include <string_view>

#include "codec/json_text.hpp"
#include "codec/reply_writer.hpp"
#include "codec/request_reader.hpp"

namespace vsan::sim::codec {

using detail::reply_writer;
using detail::request_reader;

namespace {

template <class Args>
result<Args> parse_empty(std::span<const uint8_t> payload)
{
    request_reader r(payload);
    if (auto e = r.need(4))
        return *e;
    if (auto e = r.ends_at(4))
        return *e;
    return Args{};
}

// Without a NUL, find gives npos and substr keeps the whole string. The result is a view into s,
// so s must outlive it.
std::string_view before_nul(const std::string &s)
{
    return std::string_view(s).substr(0, s.find('\0'));
}

} // namespace

result<ascii_args> parse_ascii(std::span<const uint8_t> payload)
{
    return parse_empty<ascii_args>(payload);
}

result<debug_flags_args> parse_debug_flags(std::span<const uint8_t> payload)
{
    return parse_empty<debug_flags_args>(payload);
}

bytes build_ascii_reply(const ascii_reply &r)
{
    // The text is cut before it is measured, so the length word counts just the characters ahead
    // of the first NUL: "ab", NUL, "cd" is announced as 2.
    std::string_view text = before_nul(r.text);
    return reply_writer().u32(r.status).u32(static_cast<uint32_t>(text.size())).text(text).take();
}

bytes build_debug_flags_reply(const debug_flags_reply &r)
{
    return reply_writer().text(r.text).take();
}

void show(json_text &out, const ascii_args &)
{
    out.begin_object().end_object();
}

void show(json_text &out, const debug_flags_args &)
{
    out.begin_object().end_object();
}

} // namespace vsan::sim::codec
