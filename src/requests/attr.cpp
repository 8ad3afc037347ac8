// Attribute requests: search-and-update on one VSAN and on the global
// attributes, attribute removal, and the one-value reads built on them.
#include <cstdlib>
#include <cstring>

#include "requests/driver.hpp"
#include "vsan.h"

using vsan::requests::run;

namespace {

// The library's own attributes hold one 4-byte word.
constexpr bool is_word_attr(uint32_t attr_id) noexcept
{
    return attr_id == VSAN_ATTR_STATE || attr_id == VSAN_ATTR_MEDIA_TYPE;
}

// Reads one attribute through a one-node list of a local get node.
// search(head) runs the request in merge mode; capacity bounds the copy
// (UINT32_MAX when the caller gave none) and *value_len, when asked for,
// receives the value's length.  Nodes that the reply adds after the local
// one and the value that the local node receives are released on every
// path: the caller gets only the asked value.
template <class Search>
uint32_t get_one(uint32_t attr_id, void *value, uint64_t capacity, uint32_t *value_len, Search &&search) noexcept
{
    vsan_attr local{nullptr, 0, attr_id, 0, nullptr};
    vsan_attr *head = &local;
    uint32_t status = search(&head);

    // Added nodes always go after the last, so head is still &local.
    vsan_attr_list_free(local.next);
    uint32_t len = status == 0 && local.value ? local.value_len : 0;
    if (value_len)
        *value_len = len;
    if (status == 0 && len != 0) {
        if ((is_word_attr(attr_id) && len != 4) || len > capacity)
            status = VSAN_ERR_FAILURE;
        else
            std::memcpy(value, local.value, len);
    }
    std::free(local.value);
    return status;
}

} // namespace

extern "C" uint32_t vsan_search_and_update(uint32_t session, uint32_t *vsan_id, vsan_attr **list)
{
    return run(
        session, VSAN_OP_ATTR_UPDATE,
        [&](void **buf, uint32_t *len) { vsan_search_and_update_build_mts(vsan_id, list, buf, len); },
        [&](const void *p, uint32_t n) { return vsan_search_and_update_parse_reply(vsan_id, list, p, n); });
}

extern "C" uint32_t vsan_search_and_update_global_attr_list(uint32_t session, vsan_attr **list)
{
    return run(
        session, VSAN_OP_GLOBAL_ATTR_UPDATE,
        [&](void **buf, uint32_t *len) { vsan_search_and_update_global_build_mts(list, buf, len); },
        [&](const void *p, uint32_t n) { return vsan_search_and_update_global_parse_reply(list, p, n); });
}

// The same request as above, addressed through the VDC exchange.
extern "C" uint32_t vsan_search_and_update_global_attr_list_in_fcoe_vdc(uint32_t session, vsan_attr **list)
{
    return run(
        session, VSAN_OP_GLOBAL_ATTR_UPDATE,
        [&](void **buf, uint32_t *len) { vsan_search_and_update_global_build_mts(list, buf, len); },
        [&](const void *p, uint32_t n) { return vsan_search_and_update_global_parse_reply(list, p, n); },
        vsan_mts_msg_send_recv_fcoe_vdc);
}

extern "C" uint32_t vsan_attr_remove(uint32_t session, uint32_t vsan_id, uint32_t attr_id)
{
    return run(
        session, VSAN_OP_ATTR_REMOVE,
        [&](void **buf, uint32_t *len) { vsan_attr_remove_build_mts(vsan_id, attr_id, buf, len); },
        [&](const void *p, uint32_t n) { return vsan_attr_remove_parse_reply(vsan_id, attr_id, p, n); });
}

namespace {

auto vsan_search(uint32_t session, uint32_t vsan_id)
{
    return [=](vsan_attr **head) mutable { return vsan_search_and_update(session, &vsan_id, head); };
}

auto global_search(uint32_t session)
{
    return [=](vsan_attr **head) { return vsan_search_and_update_global_attr_list(session, head); };
}

} // namespace

extern "C" uint32_t vsan_get_value(uint32_t session, uint32_t vsan_id, uint32_t attr_id, void *value)
{
    return get_one(attr_id, value, UINT64_MAX, nullptr, vsan_search(session, vsan_id));
}

extern "C" uint32_t vsan_get_value_bounded(uint32_t session, uint32_t vsan_id, uint32_t attr_id, void *value,
                                           uint32_t capacity, uint32_t *value_len)
{
    return get_one(attr_id, value, capacity, value_len, vsan_search(session, vsan_id));
}

extern "C" uint32_t vsan_get_global_value(uint32_t session, uint32_t attr_id, void *value)
{
    return get_one(attr_id, value, UINT64_MAX, nullptr, global_search(session));
}

extern "C" uint32_t vsan_get_global_value_bounded(uint32_t session, uint32_t attr_id, void *value,
                                                  uint32_t capacity, uint32_t *value_len)
{
    return get_one(attr_id, value, capacity, value_len, global_search(session));
}
