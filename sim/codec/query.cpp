/*
 * Decodes the query for VSANs by attribute, encodes its bitmap reply and shows the wanted
 * attribute with its value in hex.
 */
#include "codec/query.hpp"

#include "codec/json_text.hpp"
#include "codec/reply_writer.hpp"
#include "codec/request_reader.hpp"
#include "codec/text.hpp"

namespace vsan::sim::codec {

using detail::reply_writer;
using detail::request_reader;

result<find_args> parse_find(std::span<const uint8_t> payload)
{
    request_reader r(payload);
    if (auto e = r.need(8))
        return *e;
    // Exactly one TLV is read from offset 0; a second one is then refused by ends_at() as bytes
    // after the last field.
    auto list = r.attrs(0, 1);
    if (!list)
        return parse_error{list.error()};
    if (auto e = r.ends_at(list->end))
        return *e;
    // value() is used because operator* and operator-> give const access, from which the attribute
    // would be copied, not moved.
    return find_args{std::move(list.value().value.front())};
}

bytes build_find_reply(const find_reply &r)
{
    return reply_writer().u32(r.status).full_bitmap(r.vsans).take();
}

void show(json_text &out, const find_args &a)
{
    out.begin_object().key("attr_id").number(a.wanted.id).key("value").string(hex(a.wanted.value)).end_object();
}

} // namespace vsan::sim::codec
