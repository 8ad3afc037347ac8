/*
 * Decodes the payloads of the two attribute updates and the attribute removal, builds their
 * replies and shows their arguments in the call log. Both updates share counted_attrs, which is
 * told where the count word sits: offset 4 behind a VSAN id, offset 0 without one. A parser
 * returns the first parse_error it meets, so the arguments come out complete or not at all.
 */
#include "codec/attr.hpp"

#include "codec/json_text.hpp"
#include "codec/reply_writer.hpp"
#include "codec/request_reader.hpp"

namespace vsan::sim::codec {

using detail::reply_writer;
using detail::request_reader;

namespace {

// The count word at off and the TLVs after it, up to the request's end.
result<std::vector<attr>> counted_attrs(const request_reader &r, uint32_t off)
{
    // The count must be known to be present before u32(off) reads it below. Widening off to 64
    // bits keeps the sum from wrapping.
    if (auto e = r.need(uint64_t{off} + 4))
        return *e;
    auto list = r.attrs(off + 4, r.u32(off));
    if (!list)
        return parse_error{list.error()};
    // A count lower than the number of TLVs present is refused here instead of dropping the rest
    // silently.
    if (auto e = r.ends_at(list->end))
        return *e;
    return std::move(list.value().value);
}

} // namespace

result<attr_update_args> parse_attr_update(std::span<const uint8_t> payload)
{
    request_reader r(payload);
    if (auto e = r.need(8))
        return *e;
    auto list = counted_attrs(r, 4);
    // The VSAN id is read last, which is fine because need(8) has already covered it.
    if (!list)
        return parse_error{list.error()};
    return attr_update_args{r.u32(0), std::move(list.value())};
}

result<global_attr_update_args> parse_global_attr_update(std::span<const uint8_t> payload)
{
    request_reader r(payload);
    auto list = counted_attrs(r, 0);
    if (!list)
        return parse_error{list.error()};
    return global_attr_update_args{std::move(list.value())};
}

result<attr_remove_args> parse_attr_remove(std::span<const uint8_t> payload)
{
    request_reader r(payload);
    if (auto e = r.need(8))
        return *e;
    if (auto e = r.ends_at(8))
        return *e;
    return attr_remove_args{r.u32(0), r.u32(4)};
}

bytes build_attr_update_reply(const attr_update_reply &r)
{
    return reply_writer()
        .u32(r.status)
        .u32(r.vsan)
        .u32(static_cast<uint32_t>(r.attrs.size()))
        .tlvs(r.attrs)
        .take();
}

bytes build_global_attr_update_reply(const global_attr_update_reply &r)
{
    return reply_writer().u32(r.status).u32(static_cast<uint32_t>(r.attrs.size())).tlvs(r.attrs).take();
}

bytes build_attr_remove_reply(const status_reply &r)
{
    return build_status_reply(r);
}

void show(json_text &out, const attr_update_args &a)
{
    out.begin_object().key("attrs");
    show_attrs(out, a.attrs);
    out.key("vsan").number(a.vsan).end_object();
}

void show(json_text &out, const global_attr_update_args &a)
{
    out.begin_object().key("attrs");
    show_attrs(out, a.attrs);
    out.end_object();
}

void show(json_text &out, const attr_remove_args &a)
{
    out.begin_object().key("attr_id").number(a.attr_id).key("vsan").number(a.vsan).end_object();
}

} // namespace vsan::sim::codec
