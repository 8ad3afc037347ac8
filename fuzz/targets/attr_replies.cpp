// The search-and-update replies, per VSAN (105) and global (106), in both
// modes: merged into the caller's list, or handed out as a new list.  A
// model of the decoding rules, written apart from the library's, says
// what the list, the VSAN id and the status must be afterwards.
//
// Input: selector byte (bit 0 global, bit 1 merge mode); in merge mode a
// node count byte and per node an id byte, a length byte (0: a get node)
// and the value bytes; then the reply payload.
#include <cstring>
#include <optional>
#include <vector>

#include "fuzz.hpp"
#include "vsan.h"

namespace {

struct node {
    uint32_t id;
    bool has_value;
    std::vector<uint8_t> value;
};
using model_list = std::vector<node>;

// Merge of one reply attribute (a value of at least one byte) into a list.
void model_merge(model_list &list, uint32_t id, const std::vector<uint8_t> &v)
{
    for (node &n : list) {
        if (n.id != id)
            continue;
        if (!n.has_value)
            n = node{id, true, v};
        else if (n.value.size() == v.size())
            n.value = v;
        return; // another length: refused, decoding goes on
    }
    list.push_back(node{id, true, v});
}

struct expected {
    uint32_t status;
    std::optional<uint32_t> vsan_id; // stored once the head is complete
    model_list list;                 // the caller's list afterwards
};

expected model_decode(bool global, const model_list &caller, const fuzz::payload &pl)
{
    expected e{VSAN_ERR_FAILURE, std::nullopt, caller};
    const uint64_t head = global ? 8 : 12;
    if (!pl.has(0, 4))
        return e;
    if (pl.word(0) != 0) {
        e.status = pl.word(0);
        return e;
    }
    if (!pl.has(0, head))
        return e;
    if (!global)
        e.vsan_id = pl.word(4);
    uint32_t count = pl.word(static_cast<uint32_t>(head - 4));
    const bool merge = !caller.empty();
    model_list fresh;
    uint64_t at = head;
    while (count != 0 && pl.has(at, 8)) {
        uint32_t id = pl.word(at), len = pl.word(at + 4);
        at += 8;
        if (!pl.has(at, len))
            return e; // merges made so far stay; a new list is not handed out
        std::vector<uint8_t> v(pl.data() + at, pl.data() + at + len);
        at += len;
        count--;
        if (len == 0)
            continue;
        if (merge)
            model_merge(e.list, id, v);
        else
            fresh.insert(fresh.begin(), node{id, true, v});
    }
    if (count != 0)
        return e;
    if (!merge)
        e.list = fresh;
    e.status = 0;
    return e;
}

vsan_attr *make_list(const model_list &m)
{
    vsan_attr *head = nullptr;
    for (auto it = m.rbegin(); it != m.rend(); ++it) {
        auto *n = static_cast<vsan_attr *>(std::calloc(1, sizeof(vsan_attr)));
        if (!n)
            std::abort();
        n->next = head;
        n->attr_id = it->id;
        n->reserved = 7;
        if (it->has_value) {
            n->value_len = static_cast<uint32_t>(it->value.size());
            n->value = std::malloc(it->value.size());
            if (!n->value)
                std::abort();
            std::memcpy(n->value, it->value.data(), it->value.size());
        }
        head = n;
    }
    return head;
}

void check_list(const vsan_attr *l, const model_list &m)
{
    for (const node &n : m) {
        FUZZ_CHECK(l != nullptr);
        FUZZ_CHECK(l->attr_id == n.id);
        FUZZ_CHECK((l->value != nullptr) == n.has_value);
        FUZZ_CHECK(l->value_len == n.value.size());
        FUZZ_CHECK(n.value.empty() || (l->value && std::memcmp(l->value, n.value.data(), n.value.size()) == 0));
        if (l->value)
            FUZZ_CHECK(fuzz::heap_size_is(l->value, l->value_len));
        l = l->next;
    }
    FUZZ_CHECK(l == nullptr);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::input in(data, size);
    uint8_t which = in.byte();
    const bool global = which & 1;
    model_list caller;
    if (which & 2) {
        int k = in.byte() % 4 + 1;
        for (int i = 0; i < k; i++) {
            uint32_t id = in.byte();
            uint8_t len = in.byte() % 9;
            caller.push_back(node{id, len != 0, in.bytes(len)});
            if (caller.back().value.size() != len)
                caller.back() = node{id, false, {}}; // input ran out: a get node
        }
    }
    fuzz::payload pl(in.rest());
    expected e = model_decode(global, caller, pl);

    vsan_attr *list = make_list(caller);
    fuzz::out<uint32_t> vsan_id;
    uint32_t st = global ? vsan_search_and_update_global_parse_reply(&list, pl.data(), pl.size())
                         : vsan_search_and_update_parse_reply(vsan_id.get(), &list, pl.data(), pl.size());
    FUZZ_CHECK(st == e.status);
    if (e.vsan_id)
        FUZZ_CHECK(*vsan_id == *e.vsan_id);
    else
        FUZZ_CHECK(vsan_id.untouched());
    check_list(list, e.list);
    vsan_attr_list_free(list);
    return 0;
}
