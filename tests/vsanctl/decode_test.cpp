// decode on payloads built by the library's own builders and by hand: each
// kind reaches its decoder, and the fields shown are the ones it wrote.
#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>
#include <vsan.h>
#include <vsan_host.h>

#include "decoding.hpp"
#include "errors.hpp"

namespace vsanctl {
namespace {

// Builds wire payloads for the decoder tests. Each method appends to b and returns the same
// object, so a chain of calls reads in the order the fields lie in the block, and the tests hand b
// to decode_notification or decode_reply. On a temporary payload{} the returned reference lasts
// only to the end of the full expression, so b must be copied or used there.
struct payload {
    bytes b;
    payload &word(uint32_t v)
    {
        // Most significant byte first, whatever the host's order: 0x40190002 is appended as 40 19
        // 00 02.
        for (int shift = 24; shift >= 0; shift -= 8)
            b.push_back(static_cast<uint8_t>(v >> shift));
        return *this;
    }
    payload &raw(const bytes &more)
    {
        b.insert(b.end(), more.begin(), more.end());
        return *this;
    }
    // VSAN v is bit v % 8 of byte v / 8, counted from the high end: VSAN 10 sets 0x80 >> 2 = 0x20
    // in byte 1. No length word is written, so a layout that has one needs word(512) first.
    payload &bitmap(std::initializer_list<uint32_t> vsans)
    {
        // 512 bytes hold 4096 bits, so 4095 is the highest VSAN that may be passed; it lands in
        // the last bit of byte 511.
        bytes bits(512, 0);
        for (uint32_t v : vsans)
            bits[v / 8] = static_cast<uint8_t>(bits[v / 8] | (0x80u >> (v % 8)));
        return raw(bits);
    }
    // The + 1 keeps the terminating NUL, which the decoders need to find the end of a string.
    payload &text(const char *t) { return raw(bytes(t, t + std::strlen(t) + 1)); }
};

// Takes ownership of a buffer a library builder allocated: the bytes are copied out before the
// free, and the caller must not use buf again.
bytes heap_bytes(void *buf, uint32_t len)
{
    bytes out(static_cast<uint8_t *>(buf), static_cast<uint8_t *>(buf) + len);
    std::free(buf);
    return out;
}

TEST(DecodeNotification, IscsiListFromTheSetBuilder)
{
    // The list-changed notification has the layout of the set request.
    vsan_bitmap vsans{};
    vsan_get_iscsi_default_vsan_membership(&vsans);
    // Overwrites all of byte 1, VSANs 8 to 15, while the default membership of VSAN 1 sits in byte
    // 0 and survives; hence the list 1, 10 below.
    vsans.bits[1] = 0x20; // and VSAN 10
    void *buf = nullptr;
    uint32_t len = 0;
    vsan_set_iscsidevice_vsan_list_build_mts("iqn.lab:disk1", 7, &vsans, &buf, &len);
    bytes b = heap_bytes(buf, len);

    decoded d = decode_notification("iscsi_list", b.data(), static_cast<uint32_t>(b.size()));
    EXPECT_TRUE(d.ok);
    EXPECT_EQ(d.doc["kind"], "iscsi_list");
    EXPECT_EQ(d.doc["opcode"], VSAN_HOST_NOTIFY_ISCSI_LIST);
    EXPECT_EQ(d.doc["name"], "iqn.lab:disk1");
    EXPECT_EQ(d.doc["list_word"], 7);
    EXPECT_EQ(d.doc["vsans"], json::array({1, 10}));

    // Cut after the word: the name and the word were read, the bitmap not.
    decoded cut = decode_notification("iscsi_list", b.data(), 14 + 4);
    // The name takes 13 characters and a NUL, 14 bytes, and the word 4 more, so the 18 bytes given
    // end just where the bitmap would start.
    EXPECT_FALSE(cut.ok);
    EXPECT_EQ(cut.doc["name"], "iqn.lab:disk1");
    EXPECT_EQ(cut.doc["list_word"], 7);
    EXPECT_TRUE(cut.doc["vsans"].is_null());
    // Five bytes stop inside the name, before any NUL. Without the end of the name the place of
    // the word is unknown, so both stay null.
    decoded unterminated = decode_notification("iscsi_list", b.data(), 5);
    EXPECT_TRUE(unterminated.doc["name"].is_null());
    EXPECT_TRUE(unterminated.doc["list_word"].is_null());
}

TEST(DecodeNotification, SmallNotificationsByHand)
{
    bytes deleted = payload{}.word(10).word(2).word(3).b;
    decoded d = decode_notification("vsan_deleted", deleted.data(), 12);
    EXPECT_TRUE(d.ok);
    EXPECT_EQ(d.doc["words"], json::array({10, 2, 3}));
    // One byte less than three words refuses the whole notification; the two words that are
    // complete are not shown.
    decoded short_one = decode_notification("vsan_deleted", deleted.data(), 11);
    EXPECT_FALSE(short_one.ok);
    EXPECT_EQ(short_one.doc["status"], VSAN_ERR_FAILURE);
    // contains rather than an index: operator[] on a non-const json would add the missing member
    // as null.
    EXPECT_FALSE(short_one.doc.contains("words"));

    bytes timer = payload{}.word(0).word(0xFFFFFFFFu).word(0).word(0).word(0).word(0).b;
    // Chosen by opcode here and by name below; the document gives the name in either case.
    decoded t = decode_notification(VSAN_HOST_NOTIFY_FCTIMER, timer.data(), 24);
    EXPECT_EQ(t.doc["kind"], "fctimer");
    EXPECT_EQ(t.doc["flag"], 0);
    EXPECT_FALSE(decode_notification("fctimer", timer.data(), 23).ok);

    EXPECT_THROW(decode_notification("vsan_created", deleted.data(), 12), usage_error);
}

// Layout of the single form: a zero is_range word, three info words, the state change, a record
// count, then per record an id, a byte length and the value. Record 9 has length 3 and no padding
// after it.
TEST(DecodeNotification, RangeConfigRunsEveryDecoder)
{
    // Single-VSAN form: info words, state change, then two records.
    bytes single = payload{}
                       .word(0).word(10).word(20).word(30).word(1)
                       .word(2)
                       .word(1).word(4).word(1)
                       .word(9).word(3).raw({'a', 'b', 'c'})
                       .b;
    decoded d = decode_notification("range_config", single.data(), static_cast<uint32_t>(single.size()));
    EXPECT_TRUE(d.ok);
    EXPECT_EQ(d.doc["form"], "single");
    EXPECT_EQ(d.doc["info"]["words"], json::array({10, 20, 30}));
    EXPECT_EQ(d.doc["state_change"]["state_change"], 1);
    ASSERT_EQ(d.doc["attributes"].size(), 2u);
    EXPECT_EQ(d.doc["attribute_count"], 2);
    EXPECT_EQ(d.doc["attributes"][0]["meaning"], "active");
    EXPECT_EQ(d.doc["attributes"][1]["value"], "str:abc");
    // state and media_type as every other document has them: a number and its name.
    EXPECT_EQ(d.doc["state"], 1);
    EXPECT_EQ(d.doc["state_name"], "active");
    EXPECT_TRUE(d.doc["media_type"].is_null());
    EXPECT_TRUE(d.doc["media_type_name"].is_null());
    EXPECT_EQ(d.doc["decoders"]["state"]["status"], VSAN_OK);
    // Each decoder reports its own status: a payload without a media_type record is still decoded
    // as a whole, and d.ok stays true.
    EXPECT_EQ(d.doc["decoders"]["media_type"]["status"], VSAN_ERR_NOT_FOUND);

    // Range form with its five bitmaps and no record.
    payload range;
    range.word(1);
    // Each bitmap follows its byte length and carries its own number, 1 to 5, so a swapped pair
    // would show. The first three belong to the info, the last two to the state change.
    for (uint32_t i = 0; i < 5; ++i)
        range.word(512).bitmap({i + 1, 4095});
    range.word(0);
    decoded r = decode_notification("range_config", range.b.data(), static_cast<uint32_t>(range.b.size()));
    EXPECT_EQ(r.doc["form"], "range");
    EXPECT_EQ(r.doc["info"]["bitmaps"], json::parse("[[1,4095],[2,4095],[3,4095]]"));
    EXPECT_EQ(r.doc["state_change"]["bitmaps"], json::parse("[[4,4095],[5,4095]]"));
    EXPECT_EQ(r.doc["attributes"], json::array());
    EXPECT_EQ(r.doc["decoders"]["attributes"]["status"], VSAN_OK);

    // Too short for the range form: only is_range was read.
    decoded cut = decode_notification("range_config", range.b.data(), 2587);
    // The range payload is 4 + 5 * (4 + 512) + 4 = 2588 bytes, so 2587 lacks just the last byte of
    // the record count.
    EXPECT_FALSE(cut.ok);
    EXPECT_EQ(cut.doc["info"]["is_range"], 1);
    EXPECT_TRUE(cut.doc["form"].is_null());
}

TEST(DecodeReply, StatusRepliesByNameAndOpcode)
{
    // cut is one byte short of a status word; it must give the library's failure status, not a
    // number made from three bytes.
    bytes ok = payload{}.word(0).b, refused = payload{}.word(0x40190002).b, cut = {0, 0, 0};
    for (const char *kind : {"create", "110", "remove", "attr_remove", "port_update", "trunk_update", "iscsi_set"}) {
        SCOPED_TRACE(kind);
        EXPECT_TRUE(decode_reply(kind, ok).ok);
        EXPECT_EQ(decode_reply(kind, refused).doc["status"], 0x40190002u);
        EXPECT_EQ(decode_reply(kind, cut).doc["status"], VSAN_ERR_FAILURE);
    }
    EXPECT_EQ(decode_reply("110", ok).doc["reply"], "create");
    EXPECT_EQ(decode_reply("create", ok).doc["opcode"], 110);
    EXPECT_THROW(decode_reply("999", ok), usage_error);
    EXPECT_THROW(decode_reply("frobnicate", ok), usage_error);
}

TEST(DecodeReply, FieldsWrittenUnderAManagerStatusAreShown)
{
    // Name-to-id stores the id whatever the status; port reads likewise.
    decoded id = decode_reply("name_to_id", payload{}.word(5).word(10).b);
    EXPECT_EQ(id.doc["status"], 5);
    EXPECT_EQ(id.doc["vsan"], 10);
    EXPECT_FALSE(id.ok);
    // With no id word in the reply the member is left out, so a missing id cannot be taken for
    // VSAN 0.
    EXPECT_FALSE(decode_reply("name_to_id", payload{}.word(0).b).doc.contains("vsan"));

    decoded trunk = decode_reply("trunk", payload{}.word(7).word(512).bitmap({3, 4}).b);
    EXPECT_EQ(trunk.doc["status"], 7);
    EXPECT_EQ(trunk.doc["vsans"], json::array({3, 4}));
    // The bitmap is there in full, but a length word other than 512 is enough to refuse it.
    decoded bad_len = decode_reply("trunk", payload{}.word(0).word(511).bitmap({3}).b);
    EXPECT_EQ(bad_len.doc["status"], VSAN_ERR_FAILURE);
    EXPECT_FALSE(bad_len.doc.contains("vsans"));

    // This reply starts with the port, not a status: 42 in the first word does not make it fail.
    decoded active = decode_reply("117", payload{}.word(42).word(0).word(512).bitmap({1}).b);
    EXPECT_TRUE(active.ok);
    EXPECT_EQ(active.doc["port"], 42);
    EXPECT_EQ(active.doc["vsans"], json::array({1}));
}

TEST(DecodeReply, StateReplyIsTheStateWord)
{
    decoded d = decode_reply("state", payload{}.word(1).b);
    EXPECT_TRUE(d.ok);
    EXPECT_EQ(d.doc["state"], 1);
    EXPECT_EQ(d.doc["state_name"], "active");
    // A state without a known name still decodes; only its name is null.
    EXPECT_TRUE(decode_reply("state", payload{}.word(7).b).doc["state_name"].is_null());
    EXPECT_FALSE(decode_reply("108", {0, 1}).ok);
}

TEST(DecodeReply, ListsAndRecords)
{
    decoded attrs = decode_reply("attr_update", payload{}.word(0).word(10).word(2).word(1).word(4).word(1).word(7).word(2).raw({0xab, 0xcd}).b);
    EXPECT_TRUE(attrs.ok);
    EXPECT_EQ(attrs.doc["vsan"], 10);
    ASSERT_EQ(attrs.doc["attributes"].size(), 2u);
    EXPECT_EQ(attrs.doc["attributes"][0]["id"], 1) << "in reply order";
    EXPECT_EQ(attrs.doc["attributes"][1]["value"], "hex:abcd");
    EXPECT_EQ(decode_reply("attr_update", payload{}.word(0).word(10).word(2).word(1).word(4).word(1).b).doc["status"],
              VSAN_ERR_FAILURE)
        << "count 2, one record";

    // Two entries of two words each; an entry is shown as the 16 hex digits of both words
    // together.
    decoded members = decode_reply("members", payload{}.word(0).word(2).word(5).word(0).word(6).word(1).b);
    EXPECT_EQ(members.doc["entries"], json::array({"0000000500000000", "0000000600000001"}));

    // Two lists in a row, each with its own count: 2 entries, 5 and 6, then 1 entry, 10.
    decoded ports = decode_reply("port_active", payload{}.word(0).word(2).word(5).word(6).word(1).word(10).b);
    EXPECT_EQ(ports.doc["first"], json::array({5, 6}));
    EXPECT_EQ(ports.doc["second"], json::array({10}));

    // No record count here: after the head 99 and a zero word, records are read until the bytes
    // run out.
    decoded bulk = decode_reply("bulk", payload{}.word(99).word(0).word(1).word(4).word(1).word(7).word(2).raw({1, 2}).b);
    EXPECT_TRUE(bulk.ok);
    ASSERT_EQ(bulk.doc["records"].size(), 2u);
    EXPECT_EQ(bulk.doc["records"][0]["head"], 99);
    EXPECT_EQ(bulk.doc["records"][1]["hex"], "0102");
    // The second record claims 9 bytes where none are left.
    decoded bulk_cut = decode_reply("bulk", payload{}.word(99).word(0).word(1).word(4).word(1).word(7).word(9).b);
    EXPECT_EQ(bulk_cut.doc["status"], VSAN_ERR_FAILURE);
    EXPECT_EQ(bulk_cut.doc["records"].size(), 1u) << "the record before the cut was delivered";

    // The name comes last here, after the bitmap, while in the iscsi_list notification it comes
    // first.
    decoded iscsi = decode_reply("iscsi_get", payload{}.word(0).word(512).bitmap({1, 2}).text("disk9").b);
    EXPECT_EQ(iscsi.doc["name"], "disk9");
    EXPECT_EQ(iscsi.doc["vsans"], json::array({1, 2}));

    // The flag is a single byte, so all that follows is unaligned, and the bitmap has no length
    // word. Values pair with the set bits in ascending order: 2000 goes to VSAN 1, 10000 to VSAN
    // 4095.
    decoded timers = decode_reply("8002", payload{}.word(0).word(3).raw({0xff}).bitmap({1, 4095}).word(2).word(2000).word(10000).b);
    EXPECT_TRUE(timers.ok);
    EXPECT_EQ(timers.doc["selector"], 3);
    EXPECT_EQ(timers.doc["flag"], 255);
    EXPECT_EQ(timers.doc["values"], json::parse(R"([{"vsan":1,"value":2000},{"vsan":4095,"value":10000}])"));

    decoded text = decode_reply("ascii", payload{}.word(0).word(2).text("hi").b);
    EXPECT_EQ(text.doc["text"], "hi");
    EXPECT_FALSE(decode_reply("debug_flags", {'a', 'b'}).ok) << "unterminated text";
}

TEST(DecodeReply, PortListFromTheLibrarysBuilder)
{
    // The record ends in a variable number of entries, so it is laid over raw bytes sized for two;
    // alignas is needed because a char array alone guarantees no alignment for the struct.
    alignas(vsan_port_list) unsigned char storage[VSAN_PORT_LIST_SIZE(2)] = {};
    auto *record = reinterpret_cast<vsan_port_list *>(storage);
    record->count = 2;
    record->entries[0].if_index = 0x01000005;
    // The literal is 9 bytes with its NUL; only the 8 data bytes are copied.
    std::memcpy(record->entries[0].data, "\x01\x02\x03\x04\x05\x06\x07\x08", 8);
    record->entries[1].if_index = 7;
    void *buf = nullptr;
    uint32_t len = 0;
    vsan_get_port_list_membership_build_mts(record, &buf, &len);
    bytes b = heap_bytes(buf, len);

    decoded d = decode_reply("port_list", b);
    EXPECT_TRUE(d.ok);
    EXPECT_EQ(d.doc["count"], 2);
    EXPECT_EQ(d.doc["entries"][0]["if_index"], 0x01000005);
    EXPECT_EQ(d.doc["entries"][0]["data"], "0102030405060708");
    EXPECT_EQ(d.doc["entries"][1]["if_index"], 7);
    EXPECT_FALSE(decode_reply("port_list", bytes(b.begin(), b.end() - 1)).ok) << "count past the block";
}

} // namespace
} // namespace vsanctl
