// The simulator's reply builders -> the library's decoders: every reply
// must decode to the values the simulator put in it, and every error reply
// to its status.
//
// Input: reply selector byte, then the bytes the reply's values are drawn
// from.
#include <map>
#include <string>

#include "request_cases.hpp"

namespace {

namespace codec = fuzz::sim::codec;
using fuzz::sim::bytes;

// The decoders take the payload length as a 32-bit integer, so the container's size_t is narrowed
// here once for the calls below.
uint32_t size_of(const bytes &b) { return static_cast<uint32_t>(b.size()); }

// Draws a length byte, so at most 255 characters, then the characters. Going through c_str() cuts
// the string at an embedded NUL: "ab\0cd" becomes "ab". Without the cut, the later comparison with
// the decoder's C string would fail on a correct decode.
std::string text(fuzz::input &in)
{
    std::vector<uint8_t> b = in.bytes(in.byte());
    return std::string(b.begin(), b.end()).c_str(); // texts end at their first NUL
}

// Draws up to 63 high bytes in one go, then one more byte per VSAN for its low four bits. High
// byte 0xAB followed by 0x0C sets VSAN 0xABC, which is 2748. Repeated ids collapse into one bit,
// and a count of 0 gives an empty set.
codec::bitmap bitmap(fuzz::input &in)
{
    codec::bitmap b;
    std::vector<uint8_t> bits = in.bytes(in.byte() % 64);
    for (uint8_t v : bits) // a few VSANs anywhere in 0..4095
        b.set((uint32_t{v} << 4 | (in.byte() & 0xF)) % codec::max_vsan_ids);
    return b;
}

// Compares raw bytes, so both sides must keep the same bit order within a byte, not merely the
// same set of VSANs.
void same_bitmap(const vsan_bitmap &lib, const codec::bitmap &sim)
{
    FUZZ_CHECK(lib.len == VSAN_BITMAP_BYTES);
    FUZZ_CHECK(std::memcmp(lib.bits, sim.bits.data(), VSAN_BITMAP_BYTES) == 0);
}

void attr_replies(fuzz::input &in, bool global)
{
    // The low bit of one byte decides whether a status word is drawn at all, which keeps
    // successful replies common. A drawn word may itself be 0 and then takes the success path.
    uint32_t status = in.byte() & 1 ? in.word() : 0;
    uint32_t vsan = in.word();
    std::vector<codec::attr> attrs;
    // Zero to five attributes with values of 0 to 15 bytes. Empty values are drawn on purpose,
    // because the list check below depends on them being dropped. Braces fix the order of the two
    // draws, id before value.
    for (int n = in.byte() % 6; n > 0; n--)
        attrs.push_back(codec::attr{in.word(), in.bytes(in.byte() % 16)});
    bytes b = global ? codec::build_global_attr_update_reply({status, attrs})
                     : codec::build_attr_update_reply({status, vsan, attrs});
    // An empty list makes the decoder build a new one; a non-empty one would be merged into, and
    // the order checked below would not hold.
    vsan_attr *list = nullptr;
    // The complement differs from vsan for any value, so a decoder that stores nothing cannot pass
    // the comparison by luck.
    uint32_t got_vsan = ~vsan;
    uint32_t st = global ? vsan_search_and_update_global_parse_reply(&list, b.data(), size_of(b))
                         : vsan_search_and_update_parse_reply(&got_vsan, &list, b.data(), size_of(b));
    FUZZ_CHECK(st == status);
    if (status != 0) {
        FUZZ_CHECK(list == nullptr);
        return;
    }
    if (!global)
        FUZZ_CHECK(got_vsan == vsan);
    // A new list, last attribute first; attributes without a value are not kept.
    const vsan_attr *n = list;
    // Walks the attributes backwards in step with the list. Ids 5 (4 bytes), 6 (empty) and 7 (2
    // bytes) must come back as 7, then 5. Repeated ids are expected as separate nodes.
    for (auto it = attrs.rbegin(); it != attrs.rend(); ++it) {
        if (it->value.empty())
            continue;
        FUZZ_CHECK(n != nullptr && n->attr_id == it->id && n->value_len == it->value.size());
        FUZZ_CHECK(std::memcmp(n->value, it->value.data(), it->value.size()) == 0);
        n = n->next;
    }
    // The list must end exactly here; a leftover node would mean the decoder added something the
    // reply did not hold.
    FUZZ_CHECK(n == nullptr);
    vsan_attr_list_free(list);
}

void fctimer(fuzz::input &in)
{
    codec::fctimer_reply r;
    r.status = in.byte() & 1 ? in.word() : 0;
    r.selector = in.word();
    r.flag = in.byte();
    for (int n = in.byte() % 32; n > 0; n--) {
        // Reduced to a valid id, since the value is also a slot in the record. A repeated id
        // overwrites its map entry, so the reply may carry fewer values than were drawn.
        uint32_t vsan = in.word() % codec::max_vsan_ids;
        r.values[vsan] = in.word();
    }
    bytes b = codec::build_fctimer_reply(r);
    // Zeroed memory matters: slots of VSANs outside the reply are compared with 0 below.
    auto *rec = static_cast<vsan_fctimer_values *>(std::calloc(1, sizeof(vsan_fctimer_values)));
    if (!rec)
        std::abort();
    uint32_t st = vsan_get_per_vsan_fctimer_values_parse_reply(rec, b.data(), size_of(b));
    FUZZ_CHECK(st == r.status);
    if (st == 0) {
        FUZZ_CHECK(rec->selector == r.selector && rec->flag == r.flag);
        for (uint32_t v = 0; v < VSAN_MAX_VSANS; v++) {
            auto it = r.values.find(v);
            // VSAN 10 is byte 1, mask 0x80 >> 2 = 0x20. Presence is judged by this bit and not by
            // the value, because a timer value of 0 is legitimate.
            bool set = (rec->vsans.bits[v / 8] & (0x80u >> (v % 8))) != 0;
            FUZZ_CHECK(set == (it != r.values.end()));
            // Reading it->second relies on the check above, which ties a set bit to an existing
            // map entry.
            FUZZ_CHECK(rec->values[v] == (set ? it->second : 0));
        }
    }
    std::free(rec);
}

// An error reply of every opcode reads, in the library's decoder of that
// opcode (its row in request_cases.hpp), as its status.
void error_replies(uint32_t status)
{
    size_t rows = 0;
    const vsan_request_kind *table = vsan_request_table(&rows);
    for (size_t i = 0; i < rows; i++) {
        uint32_t op = table[i].opcode;
        if (op == VSAN_OP_DEBUG_FLAGS)
            continue; // below: it has no status word
        uint32_t st = fuzz::sim::case_of(op).decode_status(vsan::sim::error_reply(op, status));
        // A status of 0 is no error: those decoders then read on and fill
        // empty outputs, which is not what this compares.
        if (status != 0)
            FUZZ_CHECK(st == status);
    }
    // 134 has no status word: an error is a payload the decoder refuses.
    bytes flags = vsan::sim::error_reply(VSAN_OP_DEBUG_FLAGS, status);
    uint32_t st = fuzz::sim::case_of(VSAN_OP_DEBUG_FLAGS).decode_status(flags);
    FUZZ_CHECK(st == (status == 0 ? 0 : VSAN_ERR_FAILURE));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::input in(data, size);
    uint8_t which = in.byte();
    // Drawn before the selector is acted on, so these bytes are consumed in all cases, even where
    // the case draws its own status (0, 1 and 14) or has none (8).
    uint32_t status = in.byte() & 1 ? in.word() : 0;
    switch (which % 16) {
    case 0: attr_replies(in, false); break;
    case 1: attr_replies(in, true); break;
    case 2: {
        codec::find_reply r{status, bitmap(in)};
        bytes b = codec::build_find_reply(r);
        vsan_bitmap bm{};
        FUZZ_CHECK(vsan_get_vsans_for_attr_value_parse_reply(0, 0, nullptr, &bm, b.data(), size_of(b)) == status);
        // Compared for a non-zero status too: this decoder copies the bitmap and passes the status
        // through independently.
        same_bitmap(bm, r.vsans);
        break;
    }
    case 3: {
        bytes b = codec::build_state_reply({status});
        FUZZ_CHECK(is_vsan_active_parse_reply(0, b.data(), size_of(b)) == status);
        break;
    }
    case 4:
    case 5: {
        uint32_t vsan = in.word(), got = ~vsan;
        bytes b = which % 16 == 4 ? codec::build_name_to_id_reply({status, vsan})
                                  : codec::build_port_reply({status, vsan});
        uint32_t st = which % 16 == 4 ? vsan_name_to_id_parse_reply("x", &got, b.data(), size_of(b))
                                      : vsan_get_port_membership_parse_reply(0, &got, b.data(), size_of(b));
        // The id is expected even with an error status, since both decoders store the second word
        // regardless.
        FUZZ_CHECK(st == status && got == vsan);
        break;
    }
    case 6: {
        vsan_port_id pid{};
        vsan_bitmap bm{};
        const codec::status_reply r{status};
        // The position in this array pairs each reply with its decoder call below; keep the two in
        // the same order.
        bytes all[] = {codec::build_create_reply(r),      codec::build_remove_reply(r),
                       codec::build_attr_remove_reply(r), codec::build_port_update_reply(r),
                       codec::build_trunk_update_reply(r), codec::build_iscsi_set_reply(r)};
        FUZZ_CHECK(vsan_create_parse_reply(0, "x", 0, all[0].data(), size_of(all[0])) == status);
        FUZZ_CHECK(vsan_remove_parse_reply(0, all[1].data(), size_of(all[1])) == status);
        FUZZ_CHECK(vsan_attr_remove_parse_reply(0, 0, all[2].data(), size_of(all[2])) == status);
        FUZZ_CHECK(vsan_update_port_membership_parse_reply(pid, 0, all[3].data(), size_of(all[3])) == status);
        FUZZ_CHECK(vsan_update_port_trunking_membership_parse_reply(pid, 0, &bm, all[4].data(), size_of(all[4])) ==
                   status);
        FUZZ_CHECK(vsan_set_iscsidevice_vsan_list_parse_reply("x", 0, &bm, all[5].data(), size_of(all[5])) ==
                   status);
        break;
    }
    case 7: {
        codec::ascii_reply r{status, text(in)};
        bytes b = codec::build_ascii_reply(r);
        char *t = nullptr;
        FUZZ_CHECK(vsan_ascii_gen_parse_reply(&t, b.data(), size_of(b)) == status);
        FUZZ_CHECK(status != 0 ? t == nullptr : (t != nullptr && r.text == t));
        std::free(t);
        break;
    }
    case 8: {
        codec::debug_flags_reply r{text(in)};
        bytes b = codec::build_debug_flags_reply(r);
        char *t = nullptr;
        // This reply has no status word, so the expected result is 0 whatever status was drawn.
        FUZZ_CHECK(vsan_show_debug_flags_parse_reply(&t, b.data(), size_of(b)) == 0);
        FUZZ_CHECK(t != nullptr && r.text == t);
        std::free(t);
        break;
    }
    case 9: {
        codec::port_active_reply r{status, {}, {}};
        for (int n = in.byte() % 8; n > 0; n--)
            r.first.push_back(in.word());
        for (int n = in.byte() % 8; n > 0; n--)
            r.second.push_back(in.word());
        bytes b = codec::build_port_active_reply(r);
        // The lists hold at most 7 words, so a count left at 99 fails the size check. The pointers
        // start as NULL so that freeing them after an error status does no harm.
        uint32_t *p = nullptr, *q = nullptr, pc = 99, qc = 99;
        FUZZ_CHECK(vsan_get_port_active_membership_parse_reply(&p, &pc, &q, &qc, b.data(), size_of(b)) == status);
        if (status == 0) {
            // Must come before the loops, which use the decoded counts to index the simulator's
            // vectors.
            FUZZ_CHECK(pc == r.first.size() && qc == r.second.size());
            for (uint32_t i = 0; i < pc; i++)
                FUZZ_CHECK(p[i] == r.first[i]);
            for (uint32_t i = 0; i < qc; i++)
                FUZZ_CHECK(q[i] == r.second[i]);
        }
        std::free(p);
        std::free(q);
        break;
    }
    case 10:
    case 11: {
        codec::bitmap vsans = bitmap(in);
        vsan_bitmap bm{};
        if (which % 16 == 10) {
            bytes b = codec::build_trunk_reply({status, vsans});
            FUZZ_CHECK(vsan_get_port_trunking_membership_parse_reply(0, &bm, b.data(), size_of(b)) == status);
        } else {
            uint32_t port = in.word(), got = ~port;
            bytes b = codec::build_trunk_active_reply({port, status, vsans});
            FUZZ_CHECK(vsan_get_port_active_trunking_membership_parse_reply(&got, &bm, b.data(), size_of(b)) ==
                       status);
            // Port and bitmap are checked for an error status as well; got started as the
            // complement of port, so it must have been stored.
            FUZZ_CHECK(got == port);
        }
        same_bitmap(bm, vsans);
        break;
    }
    case 12: {
        codec::members_reply r{status, {}};
        for (int n = in.byte() % 8; n > 0; n--) {
            codec::member_entry e{};
            std::vector<uint8_t> eb = in.bytes(8);
            std::copy(eb.begin(), eb.end(), e.begin());
            r.entries.push_back(e);
        }
        bool trunking = in.byte() & 1;
        bytes b = trunking ? codec::build_trunk_members_reply(r) : codec::build_members_reply(r);
        void *entries = nullptr;
        uint32_t count = 99;
        uint32_t st = trunking
                          ? vsan_get_per_vsan_trunking_membership_info_parse_reply(0, &entries, &count, b.data(),
                                                                                   size_of(b))
                          : vsan_get_per_vsan_membership_info_parse_reply(0, &entries, &count, b.data(), size_of(b));
        FUZZ_CHECK(st == status);
        if (status == 0) {
            FUZZ_CHECK(count == r.entries.size());
            // With a count of 0 entries may be NULL; the loop then never touches it.
            for (uint32_t i = 0; i < count; i++)
                FUZZ_CHECK(std::memcmp(static_cast<uint8_t *>(entries) + size_t{8} * i, r.entries[i].data(), 8) == 0);
        }
        std::free(entries);
        break;
    }
    case 13: {
        // The reply names the device that was asked about.
        codec::iscsi_get_reply r{status, bitmap(in), text(in)};
        bytes b = codec::build_iscsi_get_reply(r);
        // The decoder writes the name back into this buffer, so it works on a copy and r.name
        // stays intact for the comparison. The buffer has room for exactly the name and its NUL.
        std::string buf = r.name;
        vsan_bitmap bm{};
        FUZZ_CHECK(vsan_get_iscsidevice_vsan_list_parse_reply(buf.data(), &bm, b.data(), size_of(b)) == status);
        FUZZ_CHECK(buf == r.name);
        // On an error status this decoder leaves the bitmap alone, so bm would still be zeroed,
        // length included.
        if (status == 0)
            same_bitmap(bm, r.vsans);
        break;
    }
    case 14: fctimer(in); break;
    default: error_replies(status); break;
    }
    return 0;
}
