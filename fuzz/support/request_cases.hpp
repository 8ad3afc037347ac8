// What the three differential targets know of each request, one row per
// opcode of the public table: how to draw its arguments from the input and
// check the library's builder against the simulator's parser
// (requests_differential), how to check that whatever the parser accepts is
// the builder's exact layout (sim_request_parser), and the library decoder
// that reads the simulator's error reply (replies_differential).  A new
// request is its lib_request and its row, both here; a request of
// the public table without a row fails every target that meets it.
#pragma once

#include <algorithm>
#include <array>
#include <span>
#include <string>

#include "sim_bridge.hpp"

namespace fuzz::sim {

// The library's builder of each request, fed with a simulator argument
// record: the request payload it builds.
inline bytes lib_request(const codec::create_args &a)
{
    // The overloads differ by record type, so round_trip and accepted_is_exact can call
    // lib_request without knowing which builder a request needs. The builder's status is not
    // looked at here; the callers judge the bytes.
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
    // The builder also asks for the place where the id will go. Nothing reads it here, because no
    // reply is decoded.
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
    // The builder takes the VSAN id and the list by address, while the record is const, so both
    // are handed over as locals.
    uint32_t len = 0, vsan = a.vsan;
    vsan_attr *list = lib_list(a.attrs);
    vsan_search_and_update_build_mts(&vsan, &list, &buf, &len);
    // The list goes before the payload is read, so the payload has to hold its own copy of the
    // attribute values.
    vsan_attr_list_free(list);
    return take(buf, len);
}
inline bytes lib_request(const codec::global_attr_update_args &a)
{
    void *buf = nullptr;
    uint32_t len = 0;
    // Same handling of the list as in the per-VSAN update, but this record has no VSAN id to pass.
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
    // The null stands where the reply decoder takes its result bitmap, as the VSAN_OP_FIND row
    // shows; building needs no place for a result.
    vsan_get_vsans_for_attr_value_build_mts(a.wanted.id, static_cast<uint32_t>(a.wanted.value.size()),
                                            a.wanted.value.data(), nullptr, &buf, &len);
    return take(buf, len);
}
inline bytes lib_request(const codec::ascii_args &)
{
    void *buf = nullptr;
    uint32_t len = 0;
    // The record has nothing to pass on, so the only arguments are output places, and text is not
    // read afterwards.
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
    // Copied because the builder wants the address of a writable pointer and of a count, and the
    // record is const. An empty list goes in as count 0. The second list has no counterpart in the
    // record and is passed as null with count 0.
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
    // The port here is the 8-byte port id, which lib_port turns into the library's type. The
    // membership queries pass a plain 32-bit port instead.
    vsan_update_port_membership_build_mts(lib_port(a.port), a.vsan, &buf, &len);
    return take(buf, len);
}
inline bytes lib_request(const codec::trunk_args &a)
{
    void *buf = nullptr;
    uint32_t len = 0;
    // Zeroed and passed only because the builder's signature includes the result bitmap; its
    // content is not read here.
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
    // Here the bitmap is part of the request, unlike in the two trunk queries above, so it is
    // converted from the record and not left zero.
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
    // Zeroed so that the fields other than the selector and the bitmap have a known value when the
    // builder is given the whole record. Failed allocation aborts, so it cannot pass for a
    // difference between builder and parser.
    auto *rec = static_cast<vsan_fctimer_values *>(std::calloc(1, sizeof(vsan_fctimer_values)));
    if (!rec)
        std::abort();
    rec->selector = a.selector;
    rec->vsans = lib_bitmap(a.vsans);
    vsan_get_per_vsan_fctimer_values_build_mts(rec, &buf, &len);
    std::free(rec);
    return take(buf, len);
}

// The members are plain function pointers, which keeps the table constexpr. A row can therefore
// hold only lambdas without captures and instantiated function templates.
struct request_case {
    // Must be unique among the rows: case_of returns the first match, so a second row with the
    // same opcode would never be reached.
    uint32_t opcode;
    // Arguments drawn from the input, built by the library, parsed by the
    // simulator: the same arguments come back.
    void (*round_trip)(fuzz::input &in);
    // Any payload: refused with a reason, or accepted and then built again
    // by the library to the very payload.
    void (*parse_exact)(std::span<const uint8_t> payload);
    // The status the library's decoder reads from a reply (its outputs freed).
    uint32_t (*decode_status)(const bytes &reply);
};

namespace cases {

// A name as the library's callers hold it: bytes up to a NUL (or the end).
inline std::string name(fuzz::input &in)
{
    // The first byte gives the length, reduced to 0 to 63: a byte of 70 asks for 70 % 64 = 6
    // bytes. Fewer come back when the input runs out.
    std::vector<uint8_t> b = in.bytes(in.byte() % 64);
    std::string s(b.begin(), b.end());
    // Going through c_str() cuts the string at its first NUL, so the bytes a, b, 0, c become "ab".
    // The builders take C strings, and without the cut the parsed name could never equal the drawn
    // one.
    return s.c_str();
}

// A bitmap whose length word is at most 512 and whose bytes past it are 0,
// the form the parser hands back.
inline codec::bitmap bitmap(fuzz::input &in)
{
    codec::bitmap b;
    // The + 1 makes the full length reachable: a word of 512 stays 512, and 513 wraps to 0.
    b.len = in.word() % (codec::bitmap_bytes + 1);
    std::vector<uint8_t> bits = in.bytes(b.len);
    // An input that runs out gives fewer bytes than len. The length stays as drawn and only the
    // bytes that were read are copied.
    std::copy(bits.begin(), bits.end(), b.bits.begin());
    return b;
}

inline std::vector<codec::attr> attrs(fuzz::input &in)
{
    std::vector<codec::attr> out;
    // Draws 0 to 5 attributes with values of 0 to 15 bytes, so empty lists and empty values are
    // covered too. A count byte of 11 gives 11 % 6 = 5. Once the input is used up, the remaining
    // attributes have id 0 and no value.
    for (int n = in.byte() % 6; n > 0; n--) {
        codec::attr a;
        a.id = in.word();
        a.value = in.bytes(in.byte() % 16);
        out.push_back(a);
    }
    return out;
}

inline codec::port_id port_id(fuzz::input &in)
{
    // Zeroed first, because a short input fills only the leading bytes and the rest must still
    // compare equal after the round trip.
    codec::port_id p{};
    std::vector<uint8_t> b = in.bytes(8);
    std::copy(b.begin(), b.end(), p.begin());
    return p;
}

template <class Args, class Parse>
void round_trip(const Args &a, Parse parse)
{
    bytes wire = lib_request(a);
    auto r = parse(std::span<const uint8_t>(wire));
    // Calls fail directly and not through FUZZ_CHECK, so that the message carries the parser's own
    // reason. As fail does not return, r.value() below is read only from an accepted result.
    if (!r.ok())
        fuzz::fail(r.error().c_str(), __FILE__, __LINE__);
    // Compares whole records, so a field that is dropped, swapped or converted once too often
    // between builder and parser shows up here.
    FUZZ_CHECK(r.value() == a);
}

template <class Args>
void accepted_is_exact(const codec::result<Args> &r, std::span<const uint8_t> payload)
{
    if (!r.ok()) {
        // A refusal is a valid outcome for arbitrary bytes, but it has to come with a reason.
        FUZZ_CHECK(!r.error().empty());
        return;
    }
    bytes again = lib_request(r.value());
    // The size comes first because std::equal with three iterators reads as many payload bytes as
    // the rebuilt request has, which would run past the end of a shorter payload.
    FUZZ_CHECK(again.size() == payload.size());
    FUZZ_CHECK(std::equal(again.begin(), again.end(), payload.begin()));
}

// Taking the parser as a template argument gives each one a function of its own with the signature
// that request_case::parse_exact stores.
template <auto Parse>
void exact(std::span<const uint8_t> p)
{
    accepted_is_exact(Parse(p), p);
}

// 113 and 134 carry one word that means nothing: any 4 bytes are accepted.
template <auto Parse>
void any_word(std::span<const uint8_t> p)
{
    // Checks both directions: 4 bytes must be accepted, and any other size, such as 3 or 5,
    // refused. There is no rebuild, since the accepted word need not be the one the builder
    // writes.
    FUZZ_CHECK(Parse(p).ok() == (p.size() == 4));
}

// 120 and 121: one layout, two opcodes.
template <bool Trunking>
void members_round_trip(fuzz::input &in)
{
    codec::members_args a{in.word()};
    // The general round_trip cannot be used here, because this lib_request overload also needs the
    // flag that picks the builder.
    bytes wire = lib_request(a, Trunking);
    auto r = Trunking ? codec::parse_trunk_members(wire) : codec::parse_members(wire);
    FUZZ_CHECK(r.ok() && r.value() == a);
}

template <bool Trunking>
void members_exact(std::span<const uint8_t> p)
{
    // Follows accepted_is_exact, with the flag passed on to the rebuild.
    auto r = Trunking ? codec::parse_trunk_members(p) : codec::parse_members(p);
    if (!r.ok()) {
        FUZZ_CHECK(!r.error().empty());
        return;
    }
    bytes again = lib_request(r.value(), Trunking);
    // The size test stands before std::equal so that the comparison never reads past the end of p.
    FUZZ_CHECK(again.size() == p.size() && std::equal(again.begin(), again.end(), p.begin()));
}

// 8002: the bitmap bytes past its length word carry nothing.
inline void fctimer_exact(std::span<const uint8_t> p)
{
    // The general exact check would be too strict here: a payload may hold anything after the
    // bytes its length word names, and the rebuilt request has zeros there.
    auto r = codec::parse_fctimer(p);
    if (!r.ok()) {
        FUZZ_CHECK(!r.error().empty());
        return;
    }
    bytes again = lib_request(r.value());
    // 520 is the 4-byte selector, the 4-byte length word and the 512-byte bitmap; the bitmap is
    // sent whole whatever its length word says.
    FUZZ_CHECK(again.size() == p.size() && p.size() == 520);
    // With a length word of 3, used is 11: bytes 0 to 10 must equal the payload, and bytes 11 to
    // 519 of the rebuilt request must be 0. The payload's own bytes from 11 on are not compared.
    uint32_t used = 8 + r.value().vsans.len; // selector, length word, the bytes it names
    FUZZ_CHECK(std::equal(again.begin(), again.begin() + used, p.begin()));
    for (size_t i = used; i < again.size(); i++)
        FUZZ_CHECK(again[i] == 0);
}

// The decoders take 32-bit lengths.
inline uint32_t size_of(const bytes &b) { return static_cast<uint32_t>(b.size()); }

inline uint32_t attr_list_status(const bytes &b, bool global)
{
    // Starts as null and is freed whatever the status, so a decoder that refuses the reply must
    // leave either null or a list that can still be freed. The VSAN id it may deliver is dropped.
    vsan_attr *list = nullptr;
    uint32_t vsan = 0;
    uint32_t st = global ? vsan_search_and_update_global_parse_reply(&list, b.data(), size_of(b))
                         : vsan_search_and_update_parse_reply(&vsan, &list, b.data(), size_of(b));
    vsan_attr_list_free(list);
    return st;
}

// Both text requests have decoders of this signature, so the decoder is passed in. Freeing is
// right on the error path too, since free accepts the null that t starts with.
inline uint32_t text_status(const bytes &b, uint32_t (*decode)(char **, const void *, uint32_t))
{
    char *t = nullptr;
    uint32_t st = decode(&t, b.data(), size_of(b));
    std::free(t);
    return st;
}

inline uint32_t members_status(const bytes &b, bool trunking)
{
    // Only the status matters to the caller. The entries are released here, and the count is
    // needed just to complete the call.
    void *entries = nullptr;
    uint32_t count = 0;
    uint32_t st = trunking
                      ? vsan_get_per_vsan_trunking_membership_info_parse_reply(0, &entries, &count, b.data(), size_of(b))
                      : vsan_get_per_vsan_membership_info_parse_reply(0, &entries, &count, b.data(), size_of(b));
    std::free(entries);
    return st;
}

// clang-format off
inline constexpr std::array rows{
    request_case{VSAN_OP_ATTR_UPDATE,
        [](fuzz::input &in) { round_trip(codec::attr_update_args{in.word(), attrs(in)}, codec::parse_attr_update); },
        exact<codec::parse_attr_update>,
        [](const bytes &b) { return attr_list_status(b, false); }},
    request_case{VSAN_OP_GLOBAL_ATTR_UPDATE,
        [](fuzz::input &in) { round_trip(codec::global_attr_update_args{attrs(in)}, codec::parse_global_attr_update); },
        exact<codec::parse_global_attr_update>,
        [](const bytes &b) { return attr_list_status(b, true); }},
    request_case{VSAN_OP_FIND,
        [](fuzz::input &in) {
            // The value length is a whole byte, so values of up to 255 bytes are drawn, longer
            // than the 15 that attrs allows.
            codec::find_args a;
            a.wanted.id = in.word();
            a.wanted.value = in.bytes(in.byte());
            round_trip(a, codec::parse_find);
        },
        exact<codec::parse_find>,
        [](const bytes &b) {
            // The bitmap lives on the stack, so there is nothing to free. The zero id, zero length
            // and null value stand in for the request's arguments, which the decoder also takes.
            vsan_bitmap bm{};
            return vsan_get_vsans_for_attr_value_parse_reply(0, 0, nullptr, &bm, b.data(), size_of(b));
        }},
    request_case{VSAN_OP_STATE,
        [](fuzz::input &in) { round_trip(codec::state_args{in.word()}, codec::parse_state); },
        exact<codec::parse_state>,
        [](const bytes &b) { return is_vsan_active_parse_reply(0, b.data(), size_of(b)); }},
    request_case{VSAN_OP_NAME_TO_ID,
        [](fuzz::input &in) { round_trip(codec::name_to_id_args{name(in)}, codec::parse_name_to_id); },
        exact<codec::parse_name_to_id>,
        [](const bytes &b) {
            // The name is a placeholder for the request's argument; it need not match any request
            // that was built.
            uint32_t vsan = 0;
            return vsan_name_to_id_parse_reply("x", &vsan, b.data(), size_of(b));
        }},
    request_case{VSAN_OP_CREATE,
        [](fuzz::input &in) {
            // Separate statements fix the order in which the fields use up the input. Changing
            // that order would change what an input already stored in the corpus means.
            codec::create_args a;
            a.vsan = in.word();
            a.create_arg = in.word();
            a.name = name(in);
            round_trip(a, codec::parse_create);
        },
        exact<codec::parse_create>,
        [](const bytes &b) { return vsan_create_parse_reply(0, "x", 0, b.data(), size_of(b)); }},
    request_case{VSAN_OP_REMOVE,
        [](fuzz::input &in) { round_trip(codec::remove_args{in.word()}, codec::parse_remove); },
        exact<codec::parse_remove>,
        [](const bytes &b) { return vsan_remove_parse_reply(0, b.data(), size_of(b)); }},
    request_case{VSAN_OP_ATTR_REMOVE,
        [](fuzz::input &in) {
            // Drawn into a local first, so that the VSAN id takes the first word and the attribute
            // id the second.
            uint32_t vsan = in.word();
            round_trip(codec::attr_remove_args{vsan, in.word()}, codec::parse_attr_remove);
        },
        exact<codec::parse_attr_remove>,
        [](const bytes &b) { return vsan_attr_remove_parse_reply(0, 0, b.data(), size_of(b)); }},
    request_case{VSAN_OP_ASCII,
        [](fuzz::input &) { round_trip(codec::ascii_args{}, codec::parse_ascii); },
        any_word<codec::parse_ascii>,
        [](const bytes &b) { return text_status(b, vsan_ascii_gen_parse_reply); }},
    request_case{VSAN_OP_DEBUG_FLAGS,
        [](fuzz::input &) { round_trip(codec::debug_flags_args{}, codec::parse_debug_flags); },
        any_word<codec::parse_debug_flags>,
        [](const bytes &b) { return text_status(b, vsan_show_debug_flags_parse_reply); }},
    request_case{VSAN_OP_PORT,
        [](fuzz::input &in) { round_trip(codec::port_args{in.word()}, codec::parse_port); },
        exact<codec::parse_port>,
        [](const bytes &b) {
            uint32_t vsan = 0;
            return vsan_get_port_membership_parse_reply(0, &vsan, b.data(), size_of(b));
        }},
    request_case{VSAN_OP_PORT_ACTIVE,
        [](fuzz::input &in) {
            codec::port_active_args a;
            // Gives 0 to 15 ports: a byte of 16 yields none and 31 yields 15. Ports drawn after
            // the end of the input are 0.
            for (int n = in.byte() % 16; n > 0; n--)
                a.ports.push_back(in.word());
            round_trip(a, codec::parse_port_active);
        },
        exact<codec::parse_port_active>,
        [](const bytes &b) {
            // The decoder may hand over two arrays. Both start as null, so the two frees below
            // hold for an error reply that delivers neither.
            uint32_t *ports = nullptr, *second = nullptr, count = 0, second_count = 0;
            uint32_t st = vsan_get_port_active_membership_parse_reply(&ports, &count, &second, &second_count,
                                                                      b.data(), size_of(b));
            std::free(ports);
            std::free(second);
            return st;
        }},
    request_case{VSAN_OP_PORT_UPDATE,
        [](fuzz::input &in) {
            // The port id takes the first 8 input bytes and the VSAN the next 4.
            codec::port_update_args a;
            a.port = port_id(in);
            a.vsan = in.word();
            round_trip(a, codec::parse_port_update);
        },
        exact<codec::parse_port_update>,
        [](const bytes &b) {
            // A zeroed port id fills the place of the request's argument, as only the status is
            // wanted.
            vsan_port_id pid{};
            return vsan_update_port_membership_parse_reply(pid, 0, b.data(), size_of(b));
        }},
    request_case{VSAN_OP_TRUNK,
        [](fuzz::input &in) { round_trip(codec::trunk_args{in.word()}, codec::parse_trunk); },
        exact<codec::parse_trunk>,
        [](const bytes &b) {
            vsan_bitmap bm{};
            return vsan_get_port_trunking_membership_parse_reply(0, &bm, b.data(), size_of(b));
        }},
    request_case{VSAN_OP_TRUNK_ACTIVE,
        [](fuzz::input &in) { round_trip(codec::trunk_active_args{in.word()}, codec::parse_trunk_active); },
        exact<codec::parse_trunk_active>,
        [](const bytes &b) {
            // Unlike the VSAN_OP_TRUNK row, the port goes in by address, so it needs a variable of
            // its own.
            uint32_t port = 0;
            vsan_bitmap bm{};
            return vsan_get_port_active_trunking_membership_parse_reply(&port, &bm, b.data(), size_of(b));
        }},
    request_case{VSAN_OP_TRUNK_UPDATE,
        [](fuzz::input &in) {
            // Both fixed-size fields are drawn before the bitmap, whose length varies, so they
            // always come from the same input bytes.
            codec::trunk_update_args a;
            a.port = port_id(in);
            a.trunking_arg = in.word();
            a.vsans = bitmap(in);
            round_trip(a, codec::parse_trunk_update);
        },
        exact<codec::parse_trunk_update>,
        [](const bytes &b) {
            vsan_port_id pid{};
            vsan_bitmap bm{};
            return vsan_update_port_trunking_membership_parse_reply(pid, 0, &bm, b.data(), size_of(b));
        }},
    request_case{VSAN_OP_MEMBERS, members_round_trip<false>, members_exact<false>,
        [](const bytes &b) { return members_status(b, false); }},
    request_case{VSAN_OP_TRUNK_MEMBERS, members_round_trip<true>, members_exact<true>,
        [](const bytes &b) { return members_status(b, true); }},
    request_case{VSAN_OP_ISCSI_GET,
        [](fuzz::input &in) { round_trip(codec::iscsi_get_args{name(in)}, codec::parse_iscsi_get); },
        exact<codec::parse_iscsi_get>,
        [](const bytes &b) {
            char dev[] = "dev";
            vsan_bitmap bm{};
            return vsan_get_iscsidevice_vsan_list_parse_reply(dev, &bm, b.data(), size_of(b));
        }},
    request_case{VSAN_OP_ISCSI_SET,
        [](fuzz::input &in) {
            // The name comes first and varies in length, so a different length byte shifts the
            // input bytes that the list word and the bitmap are drawn from.
            codec::iscsi_set_args a;
            a.name = name(in);
            a.list_word = in.word();
            a.vsans = bitmap(in);
            round_trip(a, codec::parse_iscsi_set);
        },
        exact<codec::parse_iscsi_set>,
        [](const bytes &b) {
            vsan_bitmap bm{};
            return vsan_set_iscsidevice_vsan_list_parse_reply("x", 0, &bm, b.data(), size_of(b));
        }},
    request_case{VSAN_OP_FCTIMER,
        [](fuzz::input &in) {
            // The bitmap has the parser's own form, zero past its length, so whole records can be
            // compared here although fctimer_exact cannot compare whole payloads.
            codec::fctimer_args a;
            a.selector = in.word();
            a.vsans = bitmap(in);
            round_trip(a, codec::parse_fctimer);
        },
        fctimer_exact,
        [](const bytes &b) {
            // A single record serves as the decoder's output. It is zeroed beforehand and freed
            // once the status has been taken.
            auto *rec = static_cast<vsan_fctimer_values *>(std::calloc(1, sizeof(vsan_fctimer_values)));
            uint32_t st = vsan_get_per_vsan_fctimer_values_parse_reply(rec, b.data(), size_of(b));
            std::free(rec);
            return st;
        }},
};
// clang-format on

} // namespace cases

// The row of an opcode of the public table; a request without one fails
// the target (this file has not been told of it).
inline const request_case &case_of(uint32_t opcode)
{
    // A linear scan, so the rows need not follow the order of the public table.
    for (const request_case &c : cases::rows)
        if (c.opcode == opcode)
            return c;
    // Needs no return after it, because fail is declared noreturn.
    fuzz::fail("a request of the public table without a row in request_cases.hpp", __FILE__, __LINE__);
}

// The opcode that a selector byte stands for: the public table's row
// selector % VSAN_REQUEST_COUNT (the seeds are written in the same order).
inline uint32_t opcode_of(uint8_t selector)
{
    // The table must have at least one row, since the count is the divisor below. With 21 rows,
    // selector 23 picks row 2. As the selector is one byte, only the first 256 rows could ever be
    // picked.
    size_t count = 0;
    const vsan_request_kind *table = vsan_request_table(&count);
    return table[selector % count].opcode;
}

} // namespace fuzz::sim
