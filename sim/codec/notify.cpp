/*
 * Builds notification payloads by chaining writer calls in the order of the fields on the wire.
 * There are no parsers here, since these messages are only sent.
 */
#include "codec/notify.hpp"

#include "codec/reply_writer.hpp"

namespace vsan::sim::codec {

using detail::reply_writer;

bytes build_vsan_deleted_note(const vsan_deleted_note &n)
{
    return reply_writer().u32(n.word1).u32(n.word2).u32(n.word3).take();
}

bytes build_fctimer_note(const fctimer_note &n)
{
    return reply_writer().u32(0).u32(n.timer).raw(n.rest.data(), n.rest.size()).take();
}

bytes build_range_config_single_note(const range_config_single_note &n)
{
    // The leading 0 marks the single-VSAN form; the range form starts with a non-zero word.
    return reply_writer()
        .u32(0)
        .u32(n.info1)
        .u32(n.info2)
        .u32(n.info3)
        .u32(n.state_change)
        .u32(static_cast<uint32_t>(n.attrs.size()))
        .tlvs(n.attrs)
        .take();
}

bytes build_range_config_range_note(const range_config_range_note &n)
{
    reply_writer w;
    w.u32(n.is_range ? n.is_range : 1);
    // The order of this list is the wire order. Five bitmaps of 516 bytes and the two words around
    // them make the 2588 bytes before the TLVs.
    for (const bitmap *b : {&n.info1, &n.info2, &n.info3, &n.state1, &n.state2})
        w.full_bitmap(*b);
    return w.u32(static_cast<uint32_t>(n.attrs.size())).tlvs(n.attrs).take();
}

bytes build_iscsi_list_note(const iscsi_list_note &n)
{
    return reply_writer().text(n.name).u32(n.list_word).full_bitmap(n.vsans).take();
}

} // namespace vsan::sim::codec
