/*
 * Checks the attribute requests from payload bytes up to complete exchanges: opcodes 105 and 106,
 * which search and update a list, opcode 112, which removes an attribute, and the one-value reads
 * built on the first two. Builders and decoders are called directly on byte vectors. Drivers run
 * against the fake platform, so a case queues its reply before the call and afterwards inspects
 * the recorded sends and drops. The fixture's list and vsan_id are input to the request and output
 * of the reply, and an empty list on entry makes the decoder build a new one instead of merging.
 */
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform_test.hpp"

namespace {

using fake::bytes;
using fake::words;
using ids_t = std::vector<uint32_t>;

constexpr uint32_t kVsan = 10;
// Differs from kVsan so that a case can tell whether the decoder stored the id from the reply.
constexpr uint32_t kReplyVsan = 0x2A;
// The two big-endian words 0xFE000001 and 0, the same address that vdc_dest_word0 gives for VDC 1.
const std::array<uint8_t, 8> kMgrDest = {0xfe, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00};

// There is no padding after the value: tlv(3, {0xAA, 0xBB, 0xCC}) is 11 bytes, and the next TLV
// starts right behind it.
bytes tlv(uint32_t id, const bytes &value)
{
    return words({id, static_cast<uint32_t>(value.size())}) + value;
}

// Uses malloc because the list is released by vsan_attr_list_free. Without a value it makes a get
// node, with a null pointer and length 0.
vsan_attr *heap_node(uint32_t id, const bytes &value = {})
{
    auto *n = static_cast<vsan_attr *>(std::malloc(sizeof(vsan_attr)));
    *n = vsan_attr{nullptr, 0, id, static_cast<uint32_t>(value.size()), nullptr};
    if (!value.empty()) {
        n->value = std::malloc(value.size());
        std::memcpy(n->value, value.data(), value.size());
    }
    return n;
}

bytes value_of(const vsan_attr *n)
{
    auto *p = static_cast<const uint8_t *>(n->value);
    return p ? bytes(p, p + n->value_len) : bytes{};
}

// Fixture with one caller's list, released at the end of each case.
class AttrTest : public PlatformTest {
protected:
    void TearDown() override
    {
        vsan_attr_list_free(list);
        PlatformTest::TearDown();
    }

    // Appends at the tail, so the order of the calls is the order of the list, and returns the
    // node so that a case can set other fields on it.
    vsan_attr *add(uint32_t id, const bytes &value = {})
    {
        vsan_attr **link = &list;
        while (*link)
            link = &(*link)->next;
        return *link = heap_node(id, value);
    }

    ids_t ids() const
    {
        ids_t out;
        for (const vsan_attr *n = list; n; n = n->next)
            out.push_back(n->attr_id);
        return out;
    }

    // First node with the id, or null when the list has none.
    const vsan_attr *node(uint32_t id) const
    {
        for (const vsan_attr *n = list; n; n = n->next)
            if (n->attr_id == id)
                return n;
        return nullptr;
    }

    // First recorded release of a reply, or null when none was released. The pointer leads into
    // the fake's own record, so read it before the next exchange.
    const fake::drop_call *reply_drop() const
    {
        for (const auto &d : fp().drops)
            if (d.kind == fake::msg_kind::reply)
                return &d;
        return nullptr;
    }

    // Read by the request builder and overwritten by the decoder with the id in the reply head.
    uint32_t vsan_id = kVsan;
    vsan_attr *list = nullptr;
};

// Both search-and-update scopes: 105 names a VSAN, 106 does not.
struct scope {
    const char *name;
    // Decides the head sizes: with a VSAN the request head is 8 bytes and the reply head 12,
    // without one they are 4 and 8.
    bool vsan;
};

// GoogleTest finds this by argument lookup and prints the name instead of the raw bytes of the
// parameter.
void PrintTo(const scope &s, std::ostream *os) { *os << s.name; }

class ScopeTest : public AttrTest, public ::testing::WithParamInterface<scope> {
protected:
    bool vsan_scope() const { return GetParam().vsan; }

    bytes head(uint32_t status, uint32_t count) const
    {
        return vsan_scope() ? words({status, kReplyVsan, count}) : words({status, count});
    }

    // The request head of the caller's list.
    bytes request_head(uint32_t count) const
    {
        return vsan_scope() ? words({kVsan, count}) : words({count});
    }

    // The builders return nothing, so a null buffer is the sign of failure.
    bool build(void **buf, uint32_t *len)
    {
        if (vsan_scope())
            vsan_search_and_update_build_mts(&vsan_id, &list, buf, len);
        else
            vsan_search_and_update_global_build_mts(&list, buf, len);
        return *buf != nullptr;
    }

    // Copies the payload into a vector and frees the library's buffer, which belongs to the
    // caller. A failed build gives an empty vector, which differs from every request head.
    bytes built()
    {
        void *buf = nullptr;
        uint32_t len = 0;
        if (!build(&buf, &len))
            return {};
        bytes b(static_cast<uint8_t *>(buf), static_cast<uint8_t *>(buf) + len);
        std::free(buf);
        return b;
    }

    // Works on the fixture's list and vsan_id in place, so what those hold beforehand selects the
    // mode and what they hold afterwards is the result.
    uint32_t decode(const bytes &reply)
    {
        auto n = static_cast<uint32_t>(reply.size());
        return vsan_scope() ? vsan_search_and_update_parse_reply(&vsan_id, &list, reply.data(), n)
                            : vsan_search_and_update_global_parse_reply(&list, reply.data(), n);
    }

    // The VSAN id after a reply whose head was complete and its status 0.
    uint32_t stored_vsan() const { return vsan_scope() ? kReplyVsan : kVsan; }
};

// ---- requests ----

TEST_P(ScopeTest, EmptyListSendsTheHeadAlone)
{
    EXPECT_EQ(built(), request_head(0));
}

TEST_P(ScopeTest, EveryNodeTravelsInListOrder)
{
    // The reserved word must not travel: the expected bytes have no place for 0x99. The 3-byte
    // value also shows that the next TLV starts unaligned.
    add(3, {0xAA, 0xBB, 0xCC})->reserved = 0x99;
    add(9);
    add(1, {1, 2, 3, 4});
    EXPECT_EQ(built(), request_head(3) + tlv(3, {0xAA, 0xBB, 0xCC}) + tlv(9, {}) + tlv(1, {1, 2, 3, 4}));
    EXPECT_EQ(ids(), (ids_t{3, 9, 1}));
}

TEST_P(ScopeTest, ListTooLargeForTheLengthWordLeavesNoBuffer)
{
    // 0xFFFFFFF8 value bytes would wrap the length to 8 (105) or 4 (106).
    uint8_t tiny[1] = {};
    vsan_attr big{nullptr, 0, 1, 0xFFFFFFF8u, tiny};
    vsan_attr *saved = list;
    // This node is on the stack and claims far more bytes than tiny has, so the builder must
    // refuse from the length alone, before allocating or copying. The saved list is put back at
    // the end because TearDown would otherwise free a stack node.
    list = &big;
    // Non-zero starting values show that a failed build clears both outputs instead of leaving
    // them as they were.
    void *buf = reinterpret_cast<void *>(1);
    uint32_t len = 77;
    failmalloc::fail_nth(0);
    EXPECT_FALSE(build(&buf, &len));
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(failmalloc::count(), 0);
    list = saved;
}

TEST_P(ScopeTest, NoMemoryLeavesNoBuffer)
{
    add(1, {1});
    void *buf = reinterpret_cast<void *>(1);
    uint32_t len = 77;
    failmalloc::fail_nth(1);
    EXPECT_FALSE(build(&buf, &len));
    EXPECT_EQ(len, 0u);
}

// ---- replies ----

TEST_P(ScopeTest, FailedOrShortRepliesWriteNothing)
{
    const uint32_t head_size = vsan_scope() ? 12 : 8;
    bytes truncated = head(0, 1);
    // One byte short of a full head, 11 or 7 bytes: the status is complete and 0, but the count is
    // not.
    truncated.resize(head_size - 1);
    struct row {
        const char *name;
        bytes reply;
        uint32_t status;
    };
    // A non-zero status is returned as it stands, whether or not more bytes follow it.
    // VSAN_ERR_FAILURE stands for a reply that cannot be read.
    const row rows[] = {
        {"shorter than the status", {0, 0, 0}, VSAN_ERR_FAILURE},
        {"empty", {}, VSAN_ERR_FAILURE},
        {"manager's status alone", words({0x1234}), 0x1234},
        {"manager's status with attributes", head(0x1234, 1) + tlv(1, {5}), 0x1234},
        {"status 0, head cut short", truncated, VSAN_ERR_FAILURE},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        vsan_attr_list_free(list);
        list = nullptr;
        EXPECT_EQ(decode(r.reply), r.status);
        EXPECT_EQ(list, nullptr) << "new-list mode";
        EXPECT_EQ(vsan_id, kVsan);

        // With a node in the list the same reply is decoded in merge mode, and the get node must
        // stay without a value.
        add(1);
        EXPECT_EQ(decode(r.reply), r.status);
        EXPECT_EQ(ids(), (ids_t{1}));
        EXPECT_EQ(list->value, nullptr) << "merge mode";
        EXPECT_EQ(vsan_id, kVsan);
    }
}

// A complete head with status 0 stores the VSAN id even when no TLV follows, and the three bytes
// after the count are ignored.
TEST_P(ScopeTest, CountZeroSucceedsInEitherMode)
{
    EXPECT_EQ(decode(head(0, 0)), 0u);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(vsan_id, stored_vsan());

    add(1);
    EXPECT_EQ(decode(head(0, 0) + bytes{1, 2, 3}), 0u);
    EXPECT_EQ(ids(), (ids_t{1}));
    EXPECT_EQ(list->value, nullptr);
}

// A new list grows at its head: after TLV 1 it is 1, after TLV 2 it is 2, 1, and after TLV 3 it is
// 3, 2, 1. Merging appends instead, so the two modes give different orders.
TEST_P(ScopeTest, NewListHoldsTheReplyLastFirst)
{
    ASSERT_EQ(decode(head(0, 3) + tlv(1, {0x11}) + tlv(2, {0x21, 0x22}) + tlv(3, {0x31, 0x32, 0x33})), 0u);
    EXPECT_EQ(ids(), (ids_t{3, 2, 1}));
    EXPECT_EQ(value_of(node(1)), (bytes{0x11}));
    EXPECT_EQ(value_of(node(2)), (bytes{0x21, 0x22}));
    EXPECT_EQ(value_of(node(3)), (bytes{0x31, 0x32, 0x33}));
    for (const vsan_attr *n = list; n; n = n->next)
        EXPECT_EQ(n->reserved, 0u);
    EXPECT_EQ(vsan_id, stored_vsan());
}

TEST_P(ScopeTest, ZeroLengthTlvIsCountedAndKeptNowhere)
{
    // The empty TLV uses up one of the count of 3. If it were not counted, decoding would look for
    // a fourth TLV and fail.
    const bytes reply = head(0, 3) + tlv(1, {}) + tlv(2, {5}) + tlv(3, {6});
    ASSERT_EQ(decode(reply), 0u);
    EXPECT_EQ(ids(), (ids_t{3, 2}));

    vsan_attr_list_free(list);
    list = nullptr;
    add(1);
    ASSERT_EQ(decode(reply), 0u);
    EXPECT_EQ(ids(), (ids_t{1, 2, 3}));
    EXPECT_EQ(node(1)->value, nullptr);
}

// The count, not the payload size, ends the walk, so the second TLV and the loose bytes are left
// unread.
TEST_P(ScopeTest, OnlyCountedTlvsAreRead)
{
    ASSERT_EQ(decode(head(0, 1) + tlv(1, {1}) + tlv(2, {2}) + bytes{9, 9, 9}), 0u);
    EXPECT_EQ(ids(), (ids_t{1}));
}

TEST_P(ScopeTest, RunningOutOfTlvsFails)
{
    // Both replies promise two TLVs. The first ends after one, and the second stops one byte short
    // of the 8-byte head of the next.
    const bytes rows[] = {
        head(0, 2) + tlv(1, {1}),
        head(0, 2) + tlv(1, {1}) + bytes{0, 0, 0, 2, 0, 0, 0}, // 7 bytes left
    };
    for (const bytes &reply : rows) {
        vsan_attr_list_free(list);
        list = nullptr;
        EXPECT_EQ(decode(reply), VSAN_ERR_FAILURE);
        // The first TLV was good, but a partly built list is discarded rather than returned. In
        // merge mode the caller's list has already been changed and is not rolled back.
        EXPECT_EQ(list, nullptr) << "no list handed out";
        // The id is stored once the head has been read, before the TLVs, so a failure among them
        // does not undo it.
        EXPECT_EQ(vsan_id, stored_vsan());

        add(1);
        EXPECT_EQ(decode(reply), VSAN_ERR_FAILURE);
        EXPECT_EQ(value_of(node(1)), (bytes{1})) << "earlier merges stay";
    }
}

TEST_P(ScopeTest, TlvLongerThanTheBytesLeftFails)
{
    // One byte too many, and a length that would wrap a 32-bit sum.
    for (uint32_t len : {3u, 0xFFFFFFFFu, 0xFFFFFFF8u}) {
        SCOPED_TRACE(len);
        // The second TLV has 2 bytes left. Adding its 8-byte head to 0xFFFFFFF8 in 32 bits would
        // give 0 and to 0xFFFFFFFF would give 7, so a check on such a sum would let both through.
        const bytes reply = head(0, 2) + tlv(1, {1}) + words({2, len}) + bytes{7, 7};
        vsan_attr_list_free(list);
        list = nullptr;
        EXPECT_EQ(decode(reply), VSAN_ERR_FAILURE);
        EXPECT_EQ(list, nullptr);

        add(1);
        EXPECT_EQ(decode(reply), VSAN_ERR_FAILURE);
        EXPECT_EQ(ids(), (ids_t{1}));
        EXPECT_EQ(value_of(node(1)), (bytes{1}));
        EXPECT_EQ(vsan_id, stored_vsan());
    }
}

// Covers the four outcomes of a merge: fill a get node, overwrite at equal length, refuse another
// length, append a new id. The refusal is skipped and id 4 still arrives, unlike a failed
// allocation, which ends the decoding; a change to the decoder must keep the two apart.
TEST_P(ScopeTest, MergeFollowsTheListRule)
{
    add(1);
    add(2, {2, 2});
    add(3, {3, 3});
    const bytes reply = head(0, 4) + tlv(1, {1, 1, 1}) + tlv(2, {9, 9}) + tlv(3, {7}) // other length: refused
                        + tlv(4, {4});
    ASSERT_EQ(decode(reply), 0u) << "a refused merge does not end the decoding";
    EXPECT_EQ(ids(), (ids_t{1, 2, 3, 4}));
    EXPECT_EQ(value_of(node(1)), (bytes{1, 1, 1}));
    EXPECT_EQ(value_of(node(2)), (bytes{9, 9}));
    EXPECT_EQ(value_of(node(3)), (bytes{3, 3}));
    EXPECT_EQ(value_of(node(4)), (bytes{4}));
}

TEST_P(ScopeTest, NoMemoryWhileBuildingANewListHandsOutNothing)
{
    const bytes reply = head(0, 2) + tlv(1, {1}) + tlv(2, {2, 2});
    int made = failmalloc::for_each_failure([&](int nth) {
        SCOPED_TRACE(nth);
        vsan_attr_list_free(list);
        list = nullptr;
        // Reset for each run because every decode stores the reply's id, even those that fail
        // later, and a stale value would hide a missing store.
        vsan_id = kVsan;
        uint32_t st = decode(reply);
        EXPECT_EQ(vsan_id, stored_vsan());
        if (failmalloc::count() < nth) {
            EXPECT_EQ(st, 0u);
            EXPECT_EQ(ids(), (ids_t{2, 1}));
        } else {
            EXPECT_EQ(st, VSAN_ERR_FAILURE);
            // When the third or fourth allocation fails, the node for id 1 already exists, and it
            // must not be handed out.
            EXPECT_EQ(list, nullptr);
        }
    });
    EXPECT_EQ(made, 4); // a node and a value per TLV
}

// Memory running out anywhere in a merge, the decoder's own copy or the
// list's, stops the decoding with VSAN_ERR_FAILURE; earlier merges stay.
TEST_P(ScopeTest, NoMemoryWhileMergingFailsAndKeepsEarlierMerges)
{
    const bytes reply = head(0, 2) + tlv(1, {1, 1}) + tlv(2, {2});
    // First TLV: decoded node, its value, the copy into the get node (3);
    // second: decoded node, its value, the new list node, its value (7).
    int made = failmalloc::for_each_failure([&](int nth) {
        SCOPED_TRACE(nth);
        vsan_attr_list_free(list);
        list = nullptr;
        vsan_id = kVsan;
        // One get node puts the decoder in merge mode and gives the first TLV a place to land.
        add(1);
        uint32_t st = decode(reply);
        EXPECT_EQ(vsan_id, stored_vsan());
        if (failmalloc::count() < nth) {
            EXPECT_EQ(st, 0u);
            EXPECT_EQ(ids(), (ids_t{1, 2}));
            return;
        }
        EXPECT_EQ(st, VSAN_ERR_FAILURE);
        // With nth 7 the new list node was allocated and its value was not, so id 2 must not be
        // linked in.
        EXPECT_EQ(ids(), (ids_t{1}));
        // Failures 1 to 3 hit the first TLV and leave node 1 empty; 4 to 7 hit the second, after
        // node 1 has received its two bytes.
        EXPECT_EQ(value_of(node(1)), nth <= 3 ? bytes{} : (bytes{1, 1}));
    });
    EXPECT_EQ(made, 7);
}

INSTANTIATE_TEST_SUITE_P(BothScopes, ScopeTest,
                         ::testing::Values(scope{"Vsan", true}, scope{"Global", false}),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- 105 and 112 payloads ----

TEST_F(AttrTest, OneGetNodeRequestBytes)
{
    add(7);
    void *buf = nullptr;
    uint32_t len = 0;
    vsan_search_and_update_build_mts(&vsan_id, &list, &buf, &len);
    ASSERT_NE(buf, nullptr);
    // Written out as literal bytes, so the layout is pinned without the words and tlv helpers:
    // VSAN 10, count 1, id 7, length 0, 16 bytes in all.
    EXPECT_EQ(bytes(static_cast<uint8_t *>(buf), static_cast<uint8_t *>(buf) + len),
              (bytes{0, 0, 0, 0x0A, 0, 0, 0, 1, 0, 0, 0, 7, 0, 0, 0, 0}));
    std::free(buf);
}

TEST_F(AttrTest, RemovePayloads)
{
    void *buf = nullptr;
    uint32_t len = 0;
    vsan_attr_remove_build_mts(kVsan, 7, &buf, &len);
    ASSERT_NE(buf, nullptr);
    EXPECT_EQ(bytes(static_cast<uint8_t *>(buf), static_cast<uint8_t *>(buf) + len), words({kVsan, 7}));
    std::free(buf);

    // buf still holds the pointer freed above, so the failed build has to replace it with null or
    // a caller could free it again.
    failmalloc::fail_nth(1);
    vsan_attr_remove_build_mts(kVsan, 7, &buf, &len);
    EXPECT_EQ(buf, nullptr);
    EXPECT_EQ(len, 0u);
    failmalloc::disarm();

    const uint8_t short_reply[3] = {0, 0, 0};
    EXPECT_EQ(vsan_attr_remove_parse_reply(kVsan, 7, short_reply, 3), VSAN_ERR_FAILURE);
    // The reply is just a status word: bytes after it are ignored, and fewer than 4 fail even if
    // they are all zero.
    const bytes ok = words({0}) + bytes{1, 2, 3, 4, 5};
    EXPECT_EQ(vsan_attr_remove_parse_reply(kVsan, 7, ok.data(), static_cast<uint32_t>(ok.size())), 0u);
    const bytes err = words({0x4711});
    EXPECT_EQ(vsan_attr_remove_parse_reply(kVsan, 7, err.data(), 4), 0x4711u);
}

// ---- drivers ----

TEST_F(AttrTest, SearchAndUpdateDriver)
{
    add(7);
    // Queued before the call, since the driver sends and receives within it.
    reply(words({0, kReplyVsan, 1}) + tlv(7, {1, 2, 3, 4}));
    ASSERT_EQ(vsan_search_and_update(VSAN_LIB_SESSION, &vsan_id, &list), 0u);

    ASSERT_EQ(fp().sends.size(), 1u);
    EXPECT_EQ(last_send().opcode, 105u);
    EXPECT_EQ(last_send().dest, kMgrDest);
    // The get node travels as a TLV with length 0; the reply then fills that same node in place.
    EXPECT_EQ(last_send().payload, words({kVsan, 1}) + tlv(7, {}));
    ASSERT_NE(reply_drop(), nullptr);
    EXPECT_EQ(reply_drop()->session, VSAN_LIB_SESSION) << "released with the caller's session value";
    EXPECT_EQ(vsan_id, kReplyVsan);
    EXPECT_EQ(value_of(list), (bytes{1, 2, 3, 4}));
}

using GlobalDriver = uint32_t (*)(uint32_t, vsan_attr **);

// Both entry points share one signature, so the same cases run on either through a function
// pointer.
class GlobalDriverTest : public AttrTest, public ::testing::WithParamInterface<GlobalDriver> {};

TEST_P(GlobalDriverTest, SendsOpcode106AndHandsOutANewList)
{
    // The list is null here, so the request carries count 0 and the reply builds a new list.
    reply(words({0, 1}) + tlv(3, {3}));
    ASSERT_EQ(GetParam()(0x33, &list), 0u);
    ASSERT_EQ(fp().sends.size(), 1u);
    EXPECT_EQ(last_send().opcode, 106u);
    EXPECT_EQ(last_send().session, 0x33u);
    EXPECT_EQ(last_send().dest, kMgrDest);
    EXPECT_EQ(last_send().payload, words({0}));
    ASSERT_NE(reply_drop(), nullptr);
    EXPECT_EQ(reply_drop()->session, 0x33u);
    EXPECT_EQ(ids(), (ids_t{3}));
}

TEST_P(GlobalDriverTest, FailedReleaseKeepsWhatTheDecoderDid)
{
    reply(words({0, 1}) + tlv(3, {3}));
    // Releases take these results in order. The reply is released after it has been decoded, so
    // the call returns an error although the list is already filled, and the caller still has to
    // free it.
    fp().drop_results = {0, -1}; // the sent request, then the reply
    EXPECT_EQ(GetParam()(0x33, &list), VSAN_ERR_TRANSPORT);
    EXPECT_EQ(ids(), (ids_t{3})) << "the new list is the caller's to release";
}

TEST_P(GlobalDriverTest, FailuresBeforeDecodingLeaveTheListAlone)
{
    add(1);
    // The first allocation is the request buffer; without it nothing is sent.
    failmalloc::fail_nth(1);
    EXPECT_EQ(GetParam()(0x33, &list), VSAN_ERR_FAILURE);
    failmalloc::disarm();
    EXPECT_TRUE(fp().sends.empty());

    // The receive fails before any decoding, so the get node in the list keeps its null value
    // although a matching reply was queued.
    fp().recv_errnos = {EIO};
    reply(words({0, 1}) + tlv(1, {1}));
    EXPECT_EQ(GetParam()(0x33, &list), VSAN_ERR_RECV);
    EXPECT_EQ(ids(), (ids_t{1}));
    EXPECT_EQ(list->value, nullptr);
    fp().replies.clear();
}

INSTANTIATE_TEST_SUITE_P(BothExchanges, GlobalDriverTest,
                         ::testing::Values(&vsan_search_and_update_global_attr_list,
                                           &vsan_search_and_update_global_attr_list_in_fcoe_vdc),
                         [](const auto &info) { return info.index == 0 ? "Manager" : "Vdc"; });

// Both variants send the same bytes, so an injected failure tells them apart. Failing the second
// allocation stops the VDC variant before it sends, whereas the plain one makes a single
// allocation, the request buffer, and succeeds.
TEST_F(AttrTest, VdcVariantGoesThroughTheVdcExchange)
{
    // Its exchange allocates a VDC record after the request buffer.
    failmalloc::fail_nth(2);
    EXPECT_EQ(vsan_search_and_update_global_attr_list_in_fcoe_vdc(0x33, &list), VSAN_ERR_TRANSPORT);
    EXPECT_TRUE(fp().sends.empty());

    reply(words({0, 0}));
    failmalloc::fail_nth(2);
    EXPECT_EQ(vsan_search_and_update_global_attr_list(0x33, &list), 0u);
    EXPECT_EQ(failmalloc::count(), 1);
    // This is the plain variant's send; the earlier call added none.
    EXPECT_EQ(fp().sends.size(), 1u);
}

TEST_F(AttrTest, AttrRemoveDriver)
{
    // The request does go out; it is the 3-byte reply, too short for a status, that makes the call
    // fail.
    reply({0, 0, 0});
    EXPECT_EQ(vsan_attr_remove(0x33, kVsan, 7), VSAN_ERR_FAILURE);
    ASSERT_EQ(fp().sends.size(), 1u);
    EXPECT_EQ(last_send().opcode, 112u);
    EXPECT_EQ(last_send().payload, words({kVsan, 7}));
    EXPECT_EQ(reply_drop()->session, 0x33u);

    reply(words({0, 0xFFFF}));
    EXPECT_EQ(vsan_attr_remove(0x33, kVsan, 7), 0u);

    failmalloc::fail_nth(1);
    EXPECT_EQ(vsan_attr_remove(0x33, kVsan, 7), VSAN_ERR_FAILURE);
    // Still the two sends from above, because a request without a buffer never reaches the
    // transport.
    EXPECT_EQ(fp().sends.size(), 2u);
}

// ---- one-value reads ----

struct getter {
    const char *name;
    bool vsan;
    // The VSAN id is left out of the signature so that both scopes fit one table; the VSAN entries
    // supply kVsan themselves.
    uint32_t (*get)(uint32_t session, uint32_t attr_id, void *value);
    uint32_t (*bounded)(uint32_t session, uint32_t attr_id, void *value, uint32_t capacity, uint32_t *len);
};

const getter kGetters[] = {
    {"Vsan", true, [](uint32_t s, uint32_t id, void *v) { return vsan_get_value(s, kVsan, id, v); },
     [](uint32_t s, uint32_t id, void *v, uint32_t cap, uint32_t *len) {
         return vsan_get_value_bounded(s, kVsan, id, v, cap, len);
     }},
    {"Global", false, vsan_get_global_value, vsan_get_global_value_bounded},
};

void PrintTo(const getter &g, std::ostream *os) { *os << g.name; }

class GetValueTest : public AttrTest, public ::testing::WithParamInterface<getter> {
protected:
    void SetUp() override
    {
        AttrTest::SetUp();
        // The fill pattern marks bytes that were not written. The longest value in these cases is
        // 8 bytes, so the 12-byte buffer keeps a tail that must stay 0xEE.
        std::memset(out, 0xEE, sizeof out);
    }

    bytes head(uint32_t status, uint32_t count) const
    {
        return GetParam().vsan ? words({status, kReplyVsan, count}) : words({status, count});
    }

    uint32_t get(uint32_t attr_id) { return GetParam().get(0x33, attr_id, out); }
    // Compares the whole buffer, so even a partial copy is noticed.
    bool untouched() const { return bytes(out, out + sizeof out) == bytes(sizeof out, 0xEE); }
    bytes out_bytes(size_t n) const { return bytes(out, out + n); }

    uint8_t out[12];
};

TEST_P(GetValueTest, CopiesOnlyTheAskedValue)
{
    // The extra attributes that the merge adds are released (leak checker).
    reply(head(0, 3) + tlv(8, {8}) + tlv(5, {1, 2, 3, 4, 5, 6}) + tlv(9, {9, 9}));
    ASSERT_EQ(get(5), 0u);
    // Six value bytes and then the fill byte: the copy stops at the length of the TLV.
    EXPECT_EQ(out_bytes(7), (bytes{1, 2, 3, 4, 5, 6, 0xEE}));
    EXPECT_EQ(last_send().opcode, GetParam().vsan ? 105u : 106u);
    EXPECT_EQ(last_send().payload, (GetParam().vsan ? words({kVsan, 1}) : words({1})) + tlv(5, {}));
    EXPECT_EQ(reply_drop()->session, 0x33u);
}

// In the last two rows the value has already been merged into the list when the call fails, so it
// may be copied out only after the whole exchange, release included, has succeeded. In the first
// row the status is 0 and still nothing is written.
TEST_P(GetValueTest, OutputUntouchedUnlessTheValueArrives)
{
    struct row {
        const char *name;
        bytes reply;
        std::deque<int> drops;
        uint32_t status;
    };
    const row rows[] = {
        {"not carried", head(0, 1) + tlv(8, {8}), {}, 0},
        {"manager's status", head(0x4711, 1) + tlv(5, {5}), {}, 0x4711},
        {"count beyond the TLVs, after the merge", head(0, 2) + tlv(5, {5}), {}, VSAN_ERR_FAILURE},
        {"failed release after the merge", head(0, 1) + tlv(5, {5}), {0, -1}, VSAN_ERR_TRANSPORT},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        reply(r.reply);
        fp().drop_results = r.drops;
        EXPECT_EQ(get(5), r.status);
        EXPECT_TRUE(untouched());
    }
}

// The unbounded read is told no capacity, so a longer value could overrun a caller's 4-byte word.
// For these two ids both 8 and 2 bytes are therefore refused, while id 3 accepts 8.
TEST_P(GetValueTest, LibraryWordAttributesMustBeFourBytes)
{
    for (uint32_t id : {VSAN_ATTR_STATE, VSAN_ATTR_MEDIA_TYPE}) {
        SCOPED_TRACE(id);
        reply(head(0, 1) + tlv(id, {1, 2, 3, 4, 5, 6, 7, 8}));
        EXPECT_EQ(get(id), VSAN_ERR_FAILURE);
        EXPECT_TRUE(untouched());
        reply(head(0, 1) + tlv(id, {1, 2}));
        EXPECT_EQ(get(id), VSAN_ERR_FAILURE);
        EXPECT_TRUE(untouched());

        reply(head(0, 1) + tlv(id, {0, 0, 0, 1}));
        EXPECT_EQ(get(id), 0u);
        EXPECT_EQ(out_bytes(5), (bytes{0, 0, 0, 1, 0xEE}));
        std::memset(out, 0xEE, sizeof out);
    }
    reply(head(0, 1) + tlv(3, {1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(get(3), 0u) << "other ids take any length";
    EXPECT_EQ(out_bytes(8), (bytes{1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST_P(GetValueTest, BoundedCompanionRefusesWhatDoesNotFit)
{
    uint32_t len = 99;
    reply(head(0, 1) + tlv(5, {1, 2, 3, 4, 5, 6}));
    // Six bytes against a capacity of 5: nothing is copied and len gives the size a second attempt
    // needs.
    EXPECT_EQ(GetParam().bounded(0x33, 5, out, 5, &len), VSAN_ERR_FAILURE);
    EXPECT_EQ(len, 6u);
    EXPECT_TRUE(untouched());

    reply(head(0, 1) + tlv(5, {1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(GetParam().bounded(0x33, 5, out, 6, &len), 0u);
    EXPECT_EQ(len, 6u);
    EXPECT_EQ(out_bytes(7), (bytes{1, 2, 3, 4, 5, 6, 0xEE}));
    std::memset(out, 0xEE, sizeof out);

    len = 99;
    reply(head(0, 1) + tlv(8, {8}));
    EXPECT_EQ(GetParam().bounded(0x33, 5, out, sizeof out, &len), 0u);
    EXPECT_EQ(len, 0u) << "not carried";

    len = 99;
    reply(head(0x4711, 0));
    EXPECT_EQ(GetParam().bounded(0x33, 5, out, sizeof out, &len), 0x4711u);
    // The length is cleared on a manager error too, so the 99 set before the call does not
    // survive.
    EXPECT_EQ(len, 0u);

    // The 8 bytes would fit the 12-byte buffer; they are refused because this id must carry 4. The
    // length received is still reported.
    reply(head(0, 1) + tlv(VSAN_ATTR_STATE, {1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(GetParam().bounded(0x33, VSAN_ATTR_STATE, out, sizeof out, &len), VSAN_ERR_FAILURE);
    EXPECT_EQ(len, 8u);
    EXPECT_TRUE(untouched());
}

TEST_P(GetValueTest, NoMemoryAnywhereLeavesTheOutputAlone)
{
    int made = failmalloc::for_each_failure([&](int nth) {
        SCOPED_TRACE(nth);
        reply(head(0, 2) + tlv(5, {1, 2, 3, 4}) + tlv(9, {9}));
        std::memset(out, 0xEE, sizeof out);
        uint32_t st = get(5);
        if (failmalloc::count() < nth) {
            EXPECT_EQ(st, 0u);
            EXPECT_EQ(out_bytes(4), (bytes{1, 2, 3, 4}));
        } else {
            EXPECT_EQ(st, VSAN_ERR_FAILURE);
            EXPECT_TRUE(untouched());
        }
        // When the first allocation fails, the request is not sent and its reply stays queued.
        // Without this the next run would find two replies.
        fp().replies.clear();
    });
    // The request, then the decoder's and the merge's copies of both TLVs.
    EXPECT_EQ(made, 8);
}

INSTANTIATE_TEST_SUITE_P(BothScopes, GetValueTest, ::testing::ValuesIn(kGetters),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
