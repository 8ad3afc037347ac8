/*
 * Packs the facts of a change into the codec's note structures and pairs the encoded bytes with a
 * notification kind, each builder ending in raw(). Nothing here reads the database or sends
 * anything, so the caller must pass the record as it will stand after the change.
 */
#include "notes.hpp"

#include "codec/notify.hpp"
#include "vsan_host.h"
#include "wire/be.hpp"

namespace vsan::sim::notes {

notification raw(uint32_t kind, bytes payload) { return notification{kind, std::move(payload)}; }

notification vsan_deleted(uint32_t vsan, uint32_t reason, uint32_t remaining)
{
    return raw(VSAN_HOST_NOTIFY_VSAN_DELETED, codec::build_vsan_deleted_note({vsan, reason, remaining}));
}

notification range_config(uint32_t vsan, const vsan_record &v, why reason, uint32_t removed_attr, bool state_changed)
{
    codec::range_config_single_note n;
    n.info1 = vsan;
    n.info2 = static_cast<uint32_t>(reason);
    n.info3 = removed_attr;
    n.state_change = state_changed ? 1 : 0;
    for (const auto &[id, value] : v.visible_attrs())
        n.attrs.push_back({id, value});
    return raw(VSAN_HOST_NOTIFY_RANGE_CONFIG, codec::build_range_config_single_note(n));
}

notification iscsi_list(const std::string &name, const iscsi_record &d)
{
    codec::iscsi_list_note n;
    n.name = name;
    n.list_word = d.list_word;
    n.vsans.bits = d.vsans;
    return raw(VSAN_HOST_NOTIFY_ISCSI_LIST, codec::build_iscsi_list_note(n));
}

notification fctimer(uint32_t timer, uint32_t selector, uint32_t vsan)
{
    codec::fctimer_note n;
    n.timer = timer;
    // The codec leaves these bytes raw, so both words are stored by hand: selector 1 and VSAN 10
    // become 00 00 00 01 00 00 00 0a.
    wire::store_be32(n.rest.data(), selector);
    wire::store_be32(n.rest.data() + 4, vsan);
    return raw(VSAN_HOST_NOTIFY_FCTIMER, codec::build_fctimer_note(n));
}

} // namespace vsan::sim::notes
