// Between the simulator's request and reply types and the library's C
// interface: the library's builder of each request, fed with a simulator
// argument record, so that targets can compare the two sides' readings of
// one layout.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "codec/codec.hpp"
#include "service.hpp"
#include "fuzz.hpp"
#include "vsan.h"

namespace fuzz::sim {

namespace codec = vsan::sim::codec;
using codec::bytes;

// A library request buffer as bytes; the buffer is freed.
inline bytes take(void *buf, uint32_t len)
{
    FUZZ_CHECK(buf != nullptr);
    bytes out(static_cast<uint8_t *>(buf), static_cast<uint8_t *>(buf) + len);
    std::free(buf);
    return out;
}

inline vsan_bitmap lib_bitmap(const codec::bitmap &b)
{
    vsan_bitmap out{};
    out.len = b.len;
    std::memcpy(out.bits, b.bits.data(), VSAN_BITMAP_BYTES);
    return out;
}

inline vsan_port_id lib_port(const codec::port_id &p)
{
    vsan_port_id out{};
    std::memcpy(out.bytes, p.data(), 8);
    return out;
}

// An attribute list of the library's (heap nodes, list order) from TLVs.
inline vsan_attr *lib_list(const std::vector<codec::attr> &attrs)
{
    vsan_attr *head = nullptr;
    for (auto it = attrs.rbegin(); it != attrs.rend(); ++it) {
        auto *n = static_cast<vsan_attr *>(std::calloc(1, sizeof(vsan_attr)));
        if (!n)
            std::abort();
        n->next = head;
        n->attr_id = it->id;
        n->value_len = static_cast<uint32_t>(it->value.size());
        if (!it->value.empty()) {
            n->value = std::malloc(it->value.size());
            if (!n->value)
                std::abort();
            std::memcpy(n->value, it->value.data(), it->value.size());
        }
        head = n;
    }
    return head;
}

// ---- the library's builder of each request ------------------------------
inline bytes lib_request(const codec::create_args &a)
{
    void *buf = nullptr;
    uint32_t len = 0;
    vsan_create_build_mts(a.vsan, a.name.c_str(), a.create_arg, &buf, &len);
    return take(buf, len);
}
inline bytes lib_request(const codec::remove_args &a)
{
    void *buf = nullptr;
    uint32_t len = 0;
    vsan_remove_build_mts(a.vsan, &buf, &len);
    return take(buf, len);
}
inline bytes lib_request(const codec::name_to_id_args &a)
{
    void *buf = nullptr;
    uint32_t len = 0, id = 0;
    vsan_name_to_id_build_mts(a.name.c_str(), &id, &buf, &len);
    return take(buf, len);
}
inline bytes lib_request(const codec::state_args &a)
{
    void *buf = nullptr;
    uint32_t len = 0;
    is_vsan_active_build_mts(a.vsan, &buf, &len);
    return take(buf, len);
}
inline bytes lib_request(const codec::attr_update_args &a)
{
    void *buf = nullptr;
    uint32_t len = 0, vsan = a.vsan;
    vsan_attr *list = lib_list(a.attrs);
    vsan_search_and_update_build_mts(&vsan, &list, &buf, &len);
    vsan_attr_list_free(list);
    return take(buf, len);
}
inline bytes lib_request(const codec::global_attr_update_args &a)
{
    void *buf = nullptr;
    uint32_t len = 0;
    vsan_attr *list = lib_list(a.attrs);
    vsan_search_and_update_global_build_mts(&list, &buf, &len);
    vsan_attr_list_free(list);
    return take(buf, len);
}
inline bytes lib_request(const codec::attr_remove_args &a)
{
    void *buf = nullptr;
    uint32_t len = 0;
    vsan_attr_remove_build_mts(a.vsan, a.attr_id, &buf, &len);
    return take(buf, len);
}
inline bytes lib_request(const codec::find_args &a)
{
    void *buf = nullptr;
    uint32_t len = 0;
    vsan_get_vsans_for_attr_value_build_mts(a.wanted.id, static_cast<uint32_t>(a.wanted.value.size()),
                                            a.wanted.value.data(), nullptr, &buf, &len);
    return take(buf, len);
}
inline bytes lib_request(const codec::ascii_args &)
{
    void *buf = nullptr;
    uint32_t len = 0;
    char *text = nullptr;
    vsan_ascii_gen_build_mts(&text, &buf, &len);
    return take(buf, len);
}
inline bytes lib_request(const codec::debug_flags_args &)
{
    void *buf = nullptr;
    uint32_t len = 0;
    char *text = nullptr;
    vsan_show_debug_flags_build_mts(&text, &buf, &len);
    return take(buf, len);
}
inline bytes lib_request(const codec::port_args &a)
{
    void *buf = nullptr;
    uint32_t len = 0, vsan = 0;
    vsan_get_port_membership_build_mts(a.port, &vsan, &buf, &len);
    return take(buf, len);
}
inline bytes lib_request(const codec::port_active_args &a)
{
    void *buf = nullptr;
    uint32_t len = 0;
    std::vector<uint32_t> ports = a.ports;
    uint32_t *p = ports.data(), *second = nullptr;
    uint32_t count = static_cast<uint32_t>(ports.size()), second_count = 0;
    vsan_get_port_active_membership_build_mts(&p, &count, &second, &second_count, &buf, &len);
    return take(buf, len);
}
inline bytes lib_request(const codec::port_update_args &a)
{
    void *buf = nullptr;
    uint32_t len = 0;
    vsan_update_port_membership_build_mts(lib_port(a.port), a.vsan, &buf, &len);
    return take(buf, len);
}
inline bytes lib_request(const codec::trunk_args &a)
{
    void *buf = nullptr;
    uint32_t len = 0;
    vsan_bitmap bm{};
    vsan_get_port_trunking_membership_build_mts(a.port, &bm, &buf, &len);
    return take(buf, len);
}
inline bytes lib_request(const codec::trunk_active_args &a)
{
    void *buf = nullptr;
    uint32_t len = 0, port = a.port;
    vsan_bitmap bm{};
    vsan_get_port_active_trunking_membership_build_mts(&port, &bm, &buf, &len);
    return take(buf, len);
}
inline bytes lib_request(const codec::trunk_update_args &a)
{
    void *buf = nullptr;
    uint32_t len = 0;
    vsan_bitmap bm = lib_bitmap(a.vsans);
    vsan_update_port_trunking_membership_build_mts(lib_port(a.port), a.trunking_arg, &bm, &buf, &len);
    return take(buf, len);
}
// 120 and 121 share the argument record; the opcode picks the builder.
inline bytes lib_request(const codec::members_args &a, bool trunking)
{
    void *buf = nullptr, *entries = nullptr;
    uint32_t len = 0, count = 0;
    if (trunking)
        vsan_get_per_vsan_trunking_membership_info_build_mts(a.vsan, &entries, &count, &buf, &len);
    else
        vsan_get_per_vsan_membership_info_build_mts(a.vsan, &entries, &count, &buf, &len);
    return take(buf, len);
}
inline bytes lib_request(const codec::iscsi_get_args &a)
{
    void *buf = nullptr;
    uint32_t len = 0;
    vsan_bitmap bm{};
    vsan_get_iscsidevice_vsan_list_build_mts(a.name.c_str(), &bm, &buf, &len);
    return take(buf, len);
}
inline bytes lib_request(const codec::iscsi_set_args &a)
{
    void *buf = nullptr;
    uint32_t len = 0;
    vsan_bitmap bm = lib_bitmap(a.vsans);
    vsan_set_iscsidevice_vsan_list_build_mts(a.name.c_str(), a.list_word, &bm, &buf, &len);
    return take(buf, len);
}
inline bytes lib_request(const codec::fctimer_args &a)
{
    void *buf = nullptr;
    uint32_t len = 0;
    auto *rec = static_cast<vsan_fctimer_values *>(std::calloc(1, sizeof(vsan_fctimer_values)));
    if (!rec)
        std::abort();
    rec->selector = a.selector;
    rec->vsans = lib_bitmap(a.vsans);
    vsan_get_per_vsan_fctimer_values_build_mts(rec, &buf, &len);
    std::free(rec);
    return take(buf, len);
}

} // namespace fuzz::sim
