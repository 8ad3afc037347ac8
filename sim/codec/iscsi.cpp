/*
 * Decodes the requests that read and replace a device's VSAN list, builds their replies and shows
 * their arguments in the call log. The name comes first and has no length word, so it has to be
 * parsed before the offset of any later field is known.
 */
#include "codec/iscsi.hpp"

#include "codec/json_text.hpp"
#include "codec/reply_writer.hpp"
#include "codec/request_reader.hpp"
#include "codec/text.hpp"

namespace vsan::sim::codec {

using detail::reply_writer;
using detail::request_reader;

result<iscsi_get_args> parse_iscsi_get(std::span<const uint8_t> payload)
{
    request_reader r(payload);
    auto name = r.terminated_name(0);
    if (!name)
        return parse_error{name.error()};
    if (auto e = r.ends_at(name->end))
        return *e;
    return iscsi_get_args{name->value};
}

result<iscsi_set_args> parse_iscsi_set(std::span<const uint8_t> payload)
{
    request_reader r(payload);
    auto name = r.terminated_name(0);
    if (!name)
        return parse_error{name.error()};
    // The end lies past the NUL, so the words may be unaligned: the name "ab" ends at 3, which
    // puts list_word at 3, the length word at 7 and the bitmap at 11.
    uint32_t word_off = name->end;
    // Covers list_word and the length word; the bitmap bytes depend on the length and are left to
    // sized_bitmap.
    if (auto e = r.need(uint64_t{word_off} + 8))
        return *e;
    auto vsans = r.sized_bitmap(word_off + 4);
    if (!vsans)
        return parse_error{vsans.error()};
    // The request carries just as many bitmap bytes as its length word says, so its end moves with
    // that word.
    if (auto e = r.ends_at(vsans->end))
        return *e;
    return iscsi_set_args{name->value, r.u32(word_off), vsans->value};
}

bytes build_iscsi_get_reply(const iscsi_get_reply &r)
{
    return reply_writer().u32(r.status).full_bitmap(r.vsans).text(r.name).take();
}

bytes build_iscsi_set_reply(const status_reply &r)
{
    return build_status_reply(r);
}

void show(json_text &out, const iscsi_get_args &a)
{
    out.begin_object().key("name").string(printable_text(a.name)).end_object();
}

void show(json_text &out, const iscsi_set_args &a)
{
    out.begin_object();
    show_bitmap_len(out, a.vsans);
    out.key("list_word").number(a.list_word).key("name").string(printable_text(a.name));
    out.key("vsans").string(range_text(a.vsans)).end_object();
}

} // namespace vsan::sim::codec
