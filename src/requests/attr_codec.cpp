// Attribute requests: search-and-update on one VSAN and on the global
// attributes, attribute removal, and the one-value reads built on them.
//
// Payloads of the attribute requests: search-and-update on one VSAN (105)
// and on the global attributes (106), and attribute removal (112).  The
// two search-and-update scopes differ only in the VSAN id of their heads,
// so one builder and one decoder serve both.
// The request functions that send them come last, so that a request
// goes from its function to its builder, the exchange and its decoder
// without leaving this file.
#include <cstdlib>
#include <cstring>

#include "attr/list.hpp"
#include "requests/codec.hpp"
#include "requests/driver.hpp"

using vsan::requests::run;
using vsan::requests::start_payload;
using vsan::requests::status_word;
using vsan::wire::fit_u32;
using vsan::wire::reader;
using vsan::wire::read_tlv;
using vsan::wire::writer;

namespace {

// The global scope's heads carry no VSAN id.
enum class scope { vsan, global };

void build_search_update(scope sc, const uint32_t *vsan_id, vsan_attr *const *head, void **buf,
                         uint32_t *len) noexcept
{
    uint64_t count = 0;
    uint64_t total = sc == scope::vsan ? 8 : 4;
    for (const vsan_attr *n = *head; n; n = n->next) {
        count++;
        total += 8 + uint64_t{n->value_len};
    }
    // count <= total / 8, so a total that fits leaves a count that fits.
    uint8_t *p = start_payload(fit_u32(total), buf, len);
    if (!p)
        return;

    writer w(p, *len);
    if (sc == scope::vsan)
        w.u32(*vsan_id);
    w.u32(static_cast<uint32_t>(count));
    for (const vsan_attr *n = *head; n; n = n->next) {
        w.u32(n->attr_id);
        w.u32(n->value_len);
        w.bytes(n->value, n->value_len);
    }
}

// Merges the reply's TLVs into a non-empty list at *head, or hands out a
// new list of them (last TLV first) through an empty one.  The VSAN id of
// a 105 reply is stored as soon as the head is complete.  On failure
// merges already made stay and a new list is freed.
uint32_t parse_search_update(scope sc, uint32_t *vsan_id, vsan_attr **head, const void *payload,
                             uint32_t size) noexcept
{
    reader r(payload, size);
    if (auto stop = vsan::requests::unless_status_ok(r))
        return *stop;

    const uint32_t head_size = sc == scope::vsan ? 12 : 8;
    if (!r.has(0, head_size))
        return VSAN_ERR_FAILURE;
    if (sc == scope::vsan)
        *vsan_id = *r.u32(4);
    uint32_t count = *r.u32(head_size - 4);

    const bool merge = *head != nullptr;
    vsan_attr *fresh = nullptr;
    uint32_t cursor = head_size;
    bool failed = false;
    while (count != 0 && r.left(cursor) >= 8) {
        auto t = read_tlv(r, cursor);
        if (!t) { // L exceeds the bytes after the head
            failed = true;
            break;
        }
        cursor = t->next;
        count--;
        if (t->len == 0)
            continue;

        vsan_attr *node = vsan::attr::new_node(t->id, 0, t->value, t->len);
        if (!node) {
            failed = true;
            break;
        }
        if (!merge) {
            node->next = fresh;
            fresh = node;
            continue;
        }
        // A length mismatch leaves that node of the list as it was and
        // decoding goes on; running out of memory ends it.
        auto merged = vsan::attr::search_update(head, node);
        vsan_attr_list_free(node);
        if (merged == vsan::attr::merge_result::no_memory) {
            failed = true;
            break;
        }
    }

    if (failed || count != 0) {
        vsan_attr_list_free(fresh);
        return VSAN_ERR_FAILURE;
    }
    if (!merge)
        *head = fresh;
    return 0;
}

} // namespace

extern "C" void vsan_search_and_update_build_mts(uint32_t *vsan_id, vsan_attr **list, void **buf, uint32_t *len)
{
    build_search_update(scope::vsan, vsan_id, list, buf, len);
}

extern "C" uint32_t vsan_search_and_update_parse_reply(uint32_t *vsan_id, vsan_attr **list, const void *payload,
                                                       uint32_t size)
{
    return parse_search_update(scope::vsan, vsan_id, list, payload, size);
}

extern "C" void vsan_search_and_update_global_build_mts(vsan_attr **list, void **buf, uint32_t *len)
{
    build_search_update(scope::global, nullptr, list, buf, len);
}

extern "C" uint32_t vsan_search_and_update_global_parse_reply(vsan_attr **list, const void *payload, uint32_t size)
{
    return parse_search_update(scope::global, nullptr, list, payload, size);
}

extern "C" void vsan_attr_remove_build_mts(uint32_t vsan_id, uint32_t attr_id, void **buf, uint32_t *len)
{
    uint8_t *p = start_payload(8u, buf, len);
    if (!p)
        return;
    writer w(p, *len);
    w.u32(vsan_id);
    w.u32(attr_id);
}

extern "C" uint32_t vsan_attr_remove_parse_reply(uint32_t, uint32_t, const void *payload, uint32_t size)
{
    return status_word(payload, size);
}

// ---- The requests: build, exchange, decode (requests/driver.hpp) ----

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
