/*
 * Decodes the fixed-size timer request and builds the reply that lists one value per VSAN. In the
 * reply the bitmap, the count and the values all derive from one map, and a reader can pair them
 * only by order.
 */
#include "codec/fctimer.hpp"

#include "codec/json_text.hpp"
#include "codec/reply_writer.hpp"
#include "codec/request_reader.hpp"
#include "codec/text.hpp"

namespace vsan::sim::codec {

using detail::reply_writer;
using detail::request_reader;

namespace {

// 4 + 4 + 512 = 520 bytes, whatever the length word says.
constexpr uint32_t request_size = 4 + 4 + bitmap_bytes;

} // namespace

result<fctimer_args> parse_fctimer(std::span<const uint8_t> payload)
{
    request_reader r(payload);
    if (auto e = r.need(request_size))
        return *e;
    if (auto e = r.ends_at(request_size))
        return *e;
    // The request always carries 512 bytes; the length word says how many
    // of them make the set.
    auto vsans = r.sized_bitmap(4);
    if (!vsans)
        return parse_error{vsans.error()};
    return fctimer_args{r.u32(0), vsans->value};
}

bytes build_fctimer_reply(const fctimer_reply &r)
{
    bitmap answered;
    uint32_t count = 0;
    // Values {1: 10, 5: 20, 4096: 30} set bits 1 and 5 and give a count of 2.
    for (const auto &[vsan, value] : r.values)
        if (vsan < max_vsan_ids) {
            answered.set(vsan);
            ++count;
        }
    reply_writer w;
    w.u32(r.status).u32(r.selector).u8(r.flag).bits(answered).u32(count);
    // This filter must match the one above, or the count and the values part ways. The map
    // iterates in ascending id order, so the nth value belongs to the nth set bit.
    for (const auto &[vsan, value] : r.values)
        if (vsan < max_vsan_ids)
            w.u32(value);
    return w.take();
}

void show(json_text &out, const fctimer_args &a)
{
    out.begin_object();
    show_bitmap_len(out, a.vsans);
    out.key("selector").number(a.selector).key("vsans").string(range_text(a.vsans)).end_object();
}

} // namespace vsan::sim::codec
