/*
 * Decodes the trunking requests of a port, encodes their replies and shows their arguments as
 * JSON. The two read requests are a single port word, left to parse_word; the update has a bitmap
 * of variable length, which decides where the request must end. Replies carry the full 512-byte
 * bitmap regardless of the length a request used.
 */
#include "codec/trunk.hpp"

#include "codec/json_text.hpp"
#include "codec/reply_writer.hpp"
#include "codec/request_reader.hpp"
#include "codec/text.hpp"
#include "codec/word_request.hpp"

namespace vsan::sim::codec {

using detail::reply_writer;
using detail::request_reader;

result<trunk_args> parse_trunk(std::span<const uint8_t> payload)
{
    return detail::parse_word<trunk_args>(payload);
}

result<trunk_active_args> parse_trunk_active(std::span<const uint8_t> payload)
{
    return detail::parse_word<trunk_active_args>(payload);
}

result<trunk_update_args> parse_trunk_update(std::span<const uint8_t> payload)
{
    request_reader r(payload);
    // 8 bytes of port identifier, trunking_arg and the length word; a bitmap of length 0 is thus
    // the shortest case.
    if (auto e = r.need(16))
        return *e;
    auto vsans = r.sized_bitmap(12);
    if (!vsans)
        return parse_error{vsans.error()};
    // With a length word of 2 the bitmap ends at 12 + 4 + 2 = 18, and the request must end there
    // too.
    if (auto e = r.ends_at(vsans->end))
        return *e;
    trunk_update_args a;
    a.port = r.port_at(0);
    a.trunking_arg = r.u32(8);
    a.vsans = vsans->value;
    return a;
}

bytes build_trunk_reply(const trunk_reply &r)
{
    return reply_writer().u32(r.status).full_bitmap(r.vsans).take();
}

bytes build_trunk_active_reply(const trunk_active_reply &r)
{
    // The port goes ahead of the status here, unlike in build_trunk_reply; swapping them would
    // make a reader take one for the other.
    return reply_writer().u32(r.port).u32(r.status).full_bitmap(r.vsans).take();
}

bytes build_trunk_update_reply(const status_reply &r)
{
    return build_status_reply(r);
}

void show(json_text &out, const trunk_args &a)
{
    out.begin_object().key("port").number(a.port).end_object();
}

void show(json_text &out, const trunk_active_args &a)
{
    out.begin_object().key("port").number(a.port).end_object();
}

void show(json_text &out, const trunk_update_args &a)
{
    out.begin_object();
    // Comes first to keep the keys in name order, bitmap_len before port_id.
    show_bitmap_len(out, a.vsans);
    out.key("port_id").string(hex(a.port)).key("trunking_arg").number(a.trunking_arg);
    out.key("vsans").string(range_text(a.vsans)).end_object();
}

} // namespace vsan::sim::codec
