/*
 * Decodes four VSAN requests into argument structs, builds their replies and writes the arguments
 * as JSON for the call log. Requests that carry a name go through request_reader: minimum length
 * first, then the name, then a check that nothing follows it. Requests of a single word are handed
 * to parse_word. No state is kept between calls.
 */
#include "codec/lifecycle.hpp"

#include "codec/json_text.hpp"
#include "codec/reply_writer.hpp"
#include "codec/request_reader.hpp"
#include "codec/text.hpp"
#include "codec/word_request.hpp"

namespace vsan::sim::codec {

using detail::reply_writer;
using detail::request_reader;

result<create_args> parse_create(std::span<const uint8_t> payload)
{
    request_reader r(payload);
    // 13 bytes is the shortest request: three words and the NUL of an empty name. This check has
    // to come before the u32() calls, because u32() gives 0 for a word outside the payload instead
    // of an error.
    if (auto e = r.need(13))
        return *e;
    auto name = r.counted_name(8);
    if (!name)
        return parse_error{name.error()};
    // A 2-byte name has its length at 8, its bytes at 12 and its NUL at 14, so the request must be
    // exactly 15 bytes.
    if (auto e = r.ends_at(name->end))
        return *e;
    return create_args{r.u32(0), r.u32(4), name->value};
}

result<remove_args> parse_remove(std::span<const uint8_t> payload)
{
    return detail::parse_word<remove_args>(payload);
}

result<name_to_id_args> parse_name_to_id(std::span<const uint8_t> payload)
{
    request_reader r(payload);
    // The length word and the NUL of an empty name.
    if (auto e = r.need(5))
        return *e;
    auto name = r.counted_name(0);
    if (!name)
        return parse_error{name.error()};
    if (auto e = r.ends_at(name->end))
        return *e;
    return name_to_id_args{name->value};
}

result<state_args> parse_state(std::span<const uint8_t> payload)
{
    return detail::parse_word<state_args>(payload);
}

bytes build_status_reply(const status_reply &r)
{
    return reply_writer().u32(r.status).take();
}

bytes build_create_reply(const status_reply &r)
{
    return build_status_reply(r);
}

bytes build_remove_reply(const status_reply &r)
{
    return build_status_reply(r);
}

bytes build_name_to_id_reply(const name_to_id_reply &r)
{
    return reply_writer().u32(r.status).u32(r.vsan).take();
}

bytes build_state_reply(const state_reply &r)
{
    return reply_writer().u32(r.state).take();
}

void show(json_text &out, const create_args &a)
{
    // Keys go out in name order, not in payload order, where vsan comes first.
    out.begin_object().key("create_arg").number(a.create_arg).key("name").string(printable_text(a.name));
    out.key("vsan").number(a.vsan).end_object();
}

void show(json_text &out, const remove_args &a)
{
    out.begin_object().key("vsan").number(a.vsan).end_object();
}

void show(json_text &out, const name_to_id_args &a)
{
    out.begin_object().key("name").string(printable_text(a.name)).end_object();
}

void show(json_text &out, const state_args &a)
{
    out.begin_object().key("vsan").number(a.vsan).end_object();
}

} // namespace vsan::sim::codec
