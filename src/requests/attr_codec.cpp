// Payloads of the attribute requests: search-and-update on one VSAN (105)
// and on the global attributes (106), and attribute removal (112).  The
// two search-and-update scopes differ only in the VSAN id of their heads,
// so one builder and one decoder serve both.
#include <cstdlib>

#include "attr/list.hpp"
#include "requests/codec.hpp"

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
