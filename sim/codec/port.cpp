/*
 * Decodes the port membership requests, encodes their replies and shows their arguments as JSON.
 * The list request is the one whose length depends on its content, so its count is checked against
 * the payload before any port is read or memory reserved. The update reply is the plain status
 * word built by build_status_reply.
 */
#include "codec/port.hpp"

#include "codec/json_text.hpp"
#include "codec/reply_writer.hpp"
#include "codec/request_reader.hpp"
#include "codec/text.hpp"
#include "codec/word_request.hpp"

namespace vsan::sim::codec {

using detail::reply_writer;
using detail::request_reader;

result<port_args> parse_port(std::span<const uint8_t> payload)
{
    return detail::parse_word<port_args>(payload);
}

result<port_active_args> parse_port_active(std::span<const uint8_t> payload)
{
    request_reader r(payload);
    if (auto e = r.need(4))
        return *e;
    uint32_t n = r.u32(0);
    // Computed in 64 bits because 4 * n can wrap in 32: a count of 0x40000000 would give an end of
    // 4 and pass as an empty list.
    uint64_t end = 4 + uint64_t{4} * n;
    // With 14 bytes and a count of 3, end is 16, so the request is refused and the text says that
    // 2 ports fit. need(4) above keeps size() - 4 from going below zero.
    if (end > r.size())
        return parse_error{"port count " + std::to_string(n) + " claims more ports than the payload holds (" +
                           std::to_string((r.size() - 4) / 4) + ")"};
    // The cast loses nothing, since end is now at most size(). A count of 2 in 14 bytes fails
    // here, for the 2 bytes left over.
    if (auto e = r.ends_at(static_cast<uint32_t>(end)))
        return *e;
    port_active_args a;
    a.ports.reserve(n);
    for (uint32_t i = 0; i < n; ++i)
        a.ports.push_back(r.u32(4 + 4 * i));
    return a;
}

result<port_update_args> parse_port_update(std::span<const uint8_t> payload)
{
    request_reader r(payload);
    if (auto e = r.need(12))
        return *e;
    // Together with need(12) this accepts 12 bytes exactly.
    if (auto e = r.ends_at(12))
        return *e;
    port_update_args a;
    a.port = r.port_at(0);
    a.vsan = r.u32(8);
    return a;
}

bytes build_port_reply(const port_reply &r)
{
    return reply_writer().u32(r.status).u32(r.vsan).take();
}

bytes build_port_active_reply(const port_active_reply &r)
{
    reply_writer w;
    w.u32(r.status);
    // Each list is preceded by its own count, written even when it is 0. Two words in first and
    // none in second give 4 + 12 + 4 = 20 bytes.
    for (const auto *list : {&r.first, &r.second}) {
        w.u32(static_cast<uint32_t>(list->size()));
        for (uint32_t v : *list)
            w.u32(v);
    }
    return w.take();
}

bytes build_port_update_reply(const status_reply &r)
{
    return build_status_reply(r);
}

void show(json_text &out, const port_args &a)
{
    out.begin_object().key("port").number(a.port).end_object();
}

void show(json_text &out, const port_active_args &a)
{
    out.begin_object().key("ports").begin_array();
    for (uint32_t p : a.ports)
        out.number(p);
    out.end_array().end_object();
}

void show(json_text &out, const port_update_args &a)
{
    out.begin_object().key("port_id").string(hex(a.port)).key("vsan").number(a.vsan).end_object();
}

} // namespace vsan::sim::codec
