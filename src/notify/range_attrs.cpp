// Range configuration change notification: the attribute decoders.  All of
// them walk the records through the one walk, which never reads outside
// the message.
#include "mem.hpp"
#include "notify/range_msg.hpp"

using namespace vsan::notify;
using vsan::wire::reader;
using vsan::wire::tlv;

namespace {

// The 4-byte big-endian value of the first record with id `id`.
uint32_t word_value(const void *payload, uint32_t size, uint32_t id, uint32_t *out) noexcept
{
    reader r(payload, size);
    tlv rec{};
    uint32_t st = find_attr(r, id, &rec);
    if (st != 0)
        return st;
    if (rec.len != 4)
        return VSAN_ERR_FAILURE;
    *out = *r.u32(rec.value_off);
    return 0;
}

} // namespace

extern "C" uint32_t vsan_range_config_change_get_attribute_list(const void *payload, uint32_t size,
                                                                uint32_t **ids, uint32_t *count)
{
    reader r(payload, size);
    auto f = check_form(r);
    if (!f)
        return VSAN_ERR_FAILURE;
    // Every record must lie inside the message before anything is allocated.
    if (walk_attrs(r, *f, [](const tlv &) { return false; }) != walk_end::all_visited)
        return VSAN_ERR_FAILURE;

    uint32_t n = *r.u32(f->count_off());
    uint32_t *list = nullptr;
    if (n != 0) {
        list = vsan::alloc_array<uint32_t>(n);
        if (!list)
            return VSAN_ERR_FAILURE;
        uint32_t i = 0;
        walk_attrs(r, *f, [&](const tlv &rec) {
            list[i++] = rec.id;
            return false;
        });
    }
    *ids = list;
    *count = n;
    return 0;
}

extern "C" uint32_t vsan_range_config_change_get_attr_values(const void *payload, uint32_t size,
                                                             uint32_t attr_id, void *value, uint32_t *value_len)
{
    reader r(payload, size);
    tlv rec{};
    uint32_t st = find_attr(r, attr_id, &rec);
    if (st != 0)
        return st;
    // No capacity is given: the caller sized the buffer for this value.
    *value_len = rec.len;
    r.copy(rec.value_off, rec.len, value);
    return 0;
}

extern "C" uint32_t vsan_range_config_change_get_attr_values_bounded(const void *payload, uint32_t size,
                                                                     uint32_t attr_id, void *value,
                                                                     uint32_t capacity, uint32_t *value_len)
{
    reader r(payload, size);
    tlv rec{};
    uint32_t st = find_attr(r, attr_id, &rec);
    if (st != 0)
        return st;
    *value_len = rec.len;
    if (rec.len > capacity)
        return VSAN_ERR_FAILURE;
    r.copy(rec.value_off, rec.len, value);
    return 0;
}

extern "C" uint32_t vsan_range_config_change_get_state_value(const void *payload, uint32_t size, uint32_t *state)
{
    return word_value(payload, size, VSAN_ATTR_STATE, state);
}

extern "C" uint32_t vsan_range_config_change_get_mediatype_value(const void *payload, uint32_t size,
                                                                 uint32_t *media_type)
{
    return word_value(payload, size, VSAN_ATTR_MEDIA_TYPE, media_type);
}
