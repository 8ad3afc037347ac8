// Attribute list operations: lookup, merge, copy-out and release.
#include "attr/list.hpp"

#include <cstdlib>
#include <cstring>

#include "mem.hpp"

namespace vsan::attr {

// The result points into the list itself, not at a copy, and search_update writes through it. When
// an id occurs twice, the later node is never reached.
vsan_attr *find(const vsan_attr *list, uint32_t attr_id) noexcept
{
    for (const vsan_attr *n = list; n; n = n->next)
        if (n->attr_id == attr_id)
            return const_cast<vsan_attr *>(n);
    return nullptr;
}

vsan_attr *new_node(uint32_t attr_id, uint32_t reserved, const void *value, uint32_t len) noexcept
{
    auto *node = alloc_array<vsan_attr>(1);
    if (!node)
        return nullptr;
    // heap_copy also gives null for a length of 0, so no node without a value can be made here;
    // search_update handles zero-length arguments before it calls.
    void *copy = heap_copy(value, len);
    if (!copy) {
        std::free(node);
        return nullptr;
    }
    *node = vsan_attr{nullptr, reserved, attr_id, len, copy};
    return node;
}

namespace {

void append(vsan_attr **head, vsan_attr *node) noexcept
{
    // link addresses the pointer to be filled, so an empty list needs no special case: *head
    // itself is then written.
    vsan_attr **link = head;
    while (*link)
        link = &(*link)->next;
    *link = node;
}

} // namespace

merge_result search_update(vsan_attr **head, vsan_attr *arg) noexcept
{
    vsan_attr *match = find(*head, arg->attr_id);

    if (!match) {
        if (arg->value_len == 0)
            return merge_result::not_found;
        // The list gets its own copy, so arg is never linked in and its value buffer is not shared
        // with the list.
        vsan_attr *node = new_node(arg->attr_id, arg->reserved, arg->value, arg->value_len);
        if (!node)
            return merge_result::no_memory;
        append(head, node);
        return merge_result::done;
    }

    if (arg->value_len == 0) {
        // A get.  A stored get node has nothing to hand back: the argument
        // stays a get node and nothing is allocated.
        if (match->value_len == 0 || !match->value)
            return merge_result::done;
        void *copy = heap_copy(match->value, match->value_len);
        if (!copy)
            return merge_result::no_memory;
        arg->value = copy;
        arg->value_len = match->value_len;
        return merge_result::done;
    }

    if (match->value) {
        // The stored buffer is overwritten in place and never resized, so a 4-byte value refuses
        // an 8-byte set and keeps its old bytes.
        if (match->value_len != arg->value_len)
            return merge_result::length_mismatch;
        std::memcpy(match->value, arg->value, arg->value_len);
        return merge_result::done;
    }

    // A stored get node takes a value of any length; its length changes
    // only once the buffer is in place.
    void *copy = heap_copy(arg->value, arg->value_len);
    if (!copy)
        return merge_result::no_memory;
    match->value = copy;
    match->value_len = arg->value_len;
    return merge_result::done;
}

} // namespace vsan::attr

// The status is 0 even when the id is missing, and value is then left untouched. No capacity is
// checked, so value must have room for the whole stored value.
extern "C" uint32_t vsan_attr_get_value(const vsan_attr *list, uint32_t attr_id, void *value)
{
    const vsan_attr *n = vsan::attr::find(list, attr_id);
    if (n && n->value_len && n->value)
        std::memcpy(value, n->value, n->value_len);
    return 0;
}

extern "C" uint32_t vsan_attr_get_value_bounded(const vsan_attr *list, uint32_t attr_id, void *value,
                                                uint32_t capacity, uint32_t *value_len)
{
    const vsan_attr *n = vsan::attr::find(list, attr_id);
    uint32_t len = n && n->value ? n->value_len : 0;
    *value_len = len;
    // The length is already reported here: a 16-byte value with capacity 8 gives *value_len 16, a
    // failure and no copied bytes. A missing id gives length 0 and status 0.
    if (len > capacity)
        return VSAN_ERR_FAILURE;
    if (len)
        std::memcpy(value, n->value, len);
    return 0;
}

extern "C" uint32_t vsan_attr_search_update(vsan_attr **head, vsan_attr *arg)
{
    return vsan::attr::status_of(vsan::attr::search_update(head, arg));
}

extern "C" void vsan_attr_list_free(vsan_attr *list)
{
    while (list) {
        // The link must be read before its node is freed. Nodes and values must both come from
        // malloc; a null value is fine for free.
        vsan_attr *next = list->next;
        std::free(list->value);
        std::free(list);
        list = next;
    }
}
