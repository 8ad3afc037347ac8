// Search-and-update on a VSAN and on the globals of a VDC, attribute
// removal and the VSAN-by-attribute query, through the library's codecs.
#include <cstring>

#include "model_fixture.hpp"
#include "model/status.hpp"
#include "vsan_host.h"

namespace st = vsan::sim::status;

namespace {

// A list node that the caller owns; value points into the node itself.
struct node {
    // Value-initialised, so next is null and an unlinked node ends its list.
    vsan_attr a{};
    // Owns the value bytes that a.value points to. Moving a node takes the heap buffer along, so
    // the pointer stays good. Copying a node leaves the copy pointing at the bytes of the
    // original, which must outlive it; the nodes in the braced lists below do, as they last to the
    // end of the full expression that makes the call.
    std::vector<uint8_t> bytes;
    node(uint32_t id, std::vector<uint8_t> v = {}) : bytes(std::move(v))
    {
        a.attr_id = id;
        a.value_len = static_cast<uint32_t>(bytes.size());
        // No bytes means a null pointer with length 0, the form that asks for an attribute's value
        // instead of setting it.
        a.value = bytes.empty() ? nullptr : bytes.data();
    }
};

// Four bytes with the highest first, the form of a numeric attribute value: be(5) is 00 00 00 05.
std::vector<uint8_t> be(uint32_t v)
{
    return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
            static_cast<uint8_t>(v)};
}

// Sends the nodes as one 105 request and decodes the reply into a new list,
// turned into id -> value.
struct update_result {
    uint32_t status;
    // Sorted by id, so the order of the reply is lost here; reply_ids reads that from the raw
    // bytes.
    std::map<uint32_t, std::vector<uint8_t>> attrs;
    // The raw reply and the notifications, kept for checks that the decoded list cannot answer.
    outcome out;
};

// Call this only when the vector has its final size: growing it afterwards would move the nodes
// and leave the next pointers behind.
vsan_attr *link(std::vector<node> &nodes)
{
    // Written as i + 1 < size because size() - 1 would wrap to a huge number for an empty vector.
    for (size_t i = 0; i + 1 < nodes.size(); ++i)
        nodes[i].a.next = &nodes[i + 1].a;
    return nodes.empty() ? nullptr : &nodes[0].a;
}

// Copies the values out before the decoded list is freed, so the result holds no pointer into
// library memory. If an id came twice, the later value would win.
update_result collect(uint32_t status, vsan_attr *list, outcome out)
{
    update_result r{status, {}, std::move(out)};
    for (vsan_attr *a = list; a; a = a->next)
        r.attrs[a->attr_id] = std::vector<uint8_t>(static_cast<uint8_t *>(a->value),
                                                   static_cast<uint8_t *>(a->value) + a->value_len);
    vsan_attr_list_free(list);
    return r;
}

// The nodes are taken by value because link writes into them. They stay alive until the request is
// built, since the list handed to the builder points into this vector.
update_result update(ModelTest &t, uint32_t vsan, std::vector<node> nodes)
{
    vsan_attr *list = link(nodes);
    void *buf = nullptr;
    uint32_t len = 0;
    vsan_search_and_update_build_mts(&vsan, &list, &buf, &len);
    outcome o = t.send(105, buf, len);
    vsan_attr *got = nullptr;
    uint32_t id = 0;
    uint32_t s = vsan_search_and_update_parse_reply(&id, &got, o.reply.data(), static_cast<uint32_t>(o.reply.size()));
    // The VSAN id is compared on success only; several tests call this to provoke a refusal.
    if (s == 0)
        EXPECT_EQ(id, vsan);
    return collect(s, got, std::move(o));
}

// Unlike a VSAN request, this one carries no target: the VDC goes to send beside the payload and
// the reply names no id.
update_result update_global(ModelTest &t, uint32_t vdc, std::vector<node> nodes)
{
    vsan_attr *list = link(nodes);
    void *buf = nullptr;
    uint32_t len = 0;
    vsan_search_and_update_global_build_mts(&list, &buf, &len);
    outcome o = t.send(106, buf, len, vdc);
    vsan_attr *got = nullptr;
    uint32_t s = vsan_search_and_update_global_parse_reply(&got, o.reply.data(), static_cast<uint32_t>(o.reply.size()));
    return collect(s, got, std::move(o));
}

// An empty value sends length 0, which matches every VSAN that has the attribute, whatever it
// holds. The query is expected to succeed even when nothing matches; the list is then empty.
std::vector<uint32_t> find(ModelTest &t, uint32_t id, const std::vector<uint8_t> &value)
{
    void *buf = nullptr;
    uint32_t len = 0;
    vsan_get_vsans_for_attr_value_build_mts(id, static_cast<uint32_t>(value.size()), value.data(), nullptr, &buf, &len);
    outcome o = t.send(107, buf, len);
    vsan_bitmap b{};
    EXPECT_EQ(vsan_get_vsans_for_attr_value_parse_reply(id, 0, nullptr, &b, o.reply.data(),
                                                        static_cast<uint32_t>(o.reply.size())),
              0u);
    return ids_of(b);
}

uint32_t remove_attr(ModelTest &t, uint32_t vsan, uint32_t id)
{
    void *buf = nullptr;
    uint32_t len = 0;
    vsan_attr_remove_build_mts(vsan, id, &buf, &len);
    outcome o = t.send(112, buf, len);
    return vsan_attr_remove_parse_reply(vsan, id, o.reply.data(), static_cast<uint32_t>(o.reply.size()));
}

// The attribute ids of a 105 reply (status, VSAN, count, then TLVs), in reply order.
std::vector<uint32_t> reply_ids(const std::vector<uint8_t> &reply)
{
    // Reads a word with its highest byte first. at() throws past the end, so a truncated reply
    // fails the test instead of being read outside its bytes.
    auto word = [&](size_t at) {
        return uint32_t{reply.at(at)} << 24 | uint32_t{reply.at(at + 1)} << 16 | uint32_t{reply.at(at + 2)} << 8 |
               reply.at(at + 3);
    };
    std::vector<uint32_t> ids;
    // Each entry is an id word, a length word and the value. With "blue" under 101 the step is 8 +
    // 4 = 12 bytes; an empty value steps 8.
    for (size_t at = 12; at < reply.size(); at += 8 + word(at + 4))
        ids.push_back(word(at));
    return ids;
}

// Leaves the terminating NUL out, as an attribute's length counts the text alone: "east" is four
// bytes.
std::vector<uint8_t> text(const char *s) { return std::vector<uint8_t>(s, s + std::strlen(s)); }

} // namespace

using Attributes = ModelTest;

TEST_F(Attributes, GetsSetsAndTheWholeList)
{
    // One request mixes a read (100), a set (101) and a read of something absent (555). The set
    // must come first in this test, because the reads below expect "blue" to be stored.
    update_result r = update(*this, 10, {node(100), node(101, text("blue")), node(555)});
    ASSERT_EQ(r.status, 0u);
    // The missing 555 is left out; the set is echoed.
    EXPECT_EQ(r.attrs, (std::map<uint32_t, std::vector<uint8_t>>{{100, text("fabric-a")}, {101, text("blue")}}));

    // An empty list reads every attribute, state, media type and name included.
    r = update(*this, 10, {});
    ASSERT_EQ(r.status, 0u);
    EXPECT_EQ(r.attrs.size(), 5u);
    EXPECT_EQ(r.attrs.at(1), be(1));
    EXPECT_EQ(r.attrs.at(2), be(1));
    EXPECT_EQ(r.attrs.at(4), text("east"));
    EXPECT_EQ(r.attrs.at(101), text("blue"));
    EXPECT_EQ(reply_ids(r.out.reply), (std::vector<uint32_t>{1, 2, 4, 100, 101})); // ascending, the name among them
    // The name is read like any attribute.
    EXPECT_EQ(update(*this, 3, {node(4)}).attrs.at(4), text("parked"));
    // A value may change its length.
    EXPECT_EQ(update(*this, 10, {node(101, text("blue-green"))}).status, 0u);
    // The VSANs are listed by ascending id, 1, 2, 3 and 10, so index 3 is VSAN 10.
    EXPECT_EQ(state().at("vsans")[3].at("attributes").at("101"), json::parse(R"({"str": "blue-green"})"));
}

TEST_F(Attributes, StateAttributeDrivesActiveAndNotifies)
{
    // 1 active FC, 2 active not FC, 3 suspended FC, 10 active FC.
    EXPECT_EQ(find(*this, 1, be(1)), (std::vector<uint32_t>{1, 2, 10}));
    // Attribute 2 is the media type, where 1 stands for Fibre Channel. VSAN 3 matches although it
    // is suspended, so the two attributes are independent.
    EXPECT_EQ(find(*this, 2, be(1)), (std::vector<uint32_t>{1, 3, 10}));
    EXPECT_EQ(find(*this, 100, {}), (std::vector<uint32_t>{10})); // has the attribute at all
    EXPECT_EQ(find(*this, 100, text("fabric-b")), std::vector<uint32_t>{});
    EXPECT_EQ(find(*this, 4, text("east")), std::vector<uint32_t>{10}); // the name is attribute 4
    // A value must match in full; a prefix of the name finds nothing.
    EXPECT_EQ(find(*this, 4, text("eas")), std::vector<uint32_t>{});
    EXPECT_EQ(find(*this, 4, {}), (std::vector<uint32_t>{1, 2, 3, 10}));

    // State 2 is suspended. The single write is checked from three sides: the notification, its
    // decoded fields, and the query at the end that no longer lists VSAN 10.
    update_result r = update(*this, 10, {node(1, be(2))});
    ASSERT_EQ(r.status, 0u);
    ASSERT_EQ(r.out.notes.size(), 1u);
    const auto &n = r.out.notes[0];
    EXPECT_EQ(n.kind, VSAN_HOST_NOTIFY_RANGE_CONFIG);
    uint32_t change = 0, value = 0;
    vsan_bitmap b1{}, b2{};
    auto size = static_cast<uint32_t>(n.payload.size());
    ASSERT_EQ(vsan_range_config_change_get_state_change(n.payload.data(), size, &change, &b1, &b2), 0u);
    EXPECT_EQ(change, 1u);
    ASSERT_EQ(vsan_range_config_change_get_state_value(n.payload.data(), size, &value), 0u);
    EXPECT_EQ(value, 2u);
    uint32_t *attr_ids = nullptr, count = 0;
    ASSERT_EQ(vsan_range_config_change_get_attribute_list(n.payload.data(), size, &attr_ids, &count), 0u);
    // The notification carries all attributes of the VSAN and not just the one written: state,
    // media type, name and 100.
    EXPECT_EQ(std::vector<uint32_t>(attr_ids, attr_ids + count), (std::vector<uint32_t>{1, 2, 4, 100}));
    // The list was allocated by the library and belongs to the caller.
    std::free(attr_ids);
    char name[8] = {};
    uint32_t len = 0;
    // The bounded form is told the size of the buffer and reports the length. The string is built
    // from that length, so no NUL is relied upon.
    ASSERT_EQ(vsan_range_config_change_get_attr_values_bounded(n.payload.data(), size, 4, name, sizeof name, &len), 0u);
    EXPECT_EQ(std::string(name, len), "east");
    EXPECT_EQ(find(*this, 1, be(1)), (std::vector<uint32_t>{1, 2}));

    // Writing a value a VSAN already holds changes nothing and tells nobody.
    EXPECT_TRUE(update(*this, 10, {node(1, be(2))}).out.notes.empty());
}

TEST_F(Attributes, RefusalsChangeNothing)
{
    // Taken before any request, so the comparison at the end covers all rows together.
    json before = state();
    struct row {
        uint32_t vsan;
        std::vector<node> nodes;
        uint32_t status;
    };
    // Nodes are added in place, and growth moves them with their buffers, so the value pointers
    // hold. The next pointers are set later, inside update, when the vectors no longer grow.
    std::vector<row> rows;
    rows.push_back({10, {}, 0});
    rows.back().nodes.emplace_back(1, std::vector<uint8_t>{0, 1});
    rows.back().status = st::attr_bad_length;
    rows.push_back({10, {}, st::attr_bad_length});
    // This first write is valid by itself. It must still leave no trace when the second one is
    // refused, so a request is applied as a whole or not at all.
    rows.back().nodes.emplace_back(200, text("fine"));
    rows.back().nodes.emplace_back(2, std::vector<uint8_t>(8, 1));
    rows.push_back({10, {}, st::attr_space_full});
    // The length is legal in the request's length word, but 40000 bytes exceed the space for
    // attributes.
    rows.back().nodes.emplace_back(300, std::vector<uint8_t>(40000, 7));
    rows.push_back({10, {}, st::attr_read_only}); // the name, even after a set that is fine
    rows.back().nodes.emplace_back(200, text("fine"));
    rows.back().nodes.emplace_back(4, text("west"));
    rows.push_back({99, {}, st::vsan_not_found});
    rows.back().nodes.emplace_back(100);
    // An empty list only reads, yet the id is checked all the same: 0 is out of range, while 99
    // above is in range but not in use.
    rows.push_back({0, {}, st::vsan_id_invalid});
    for (row &r : rows) {
        update_result u = update(*this, r.vsan, std::move(r.nodes));
        EXPECT_EQ(u.status, r.status) << r.vsan;
        EXPECT_TRUE(u.out.notes.empty());
    }
    EXPECT_EQ(state(), before);
}

TEST_F(Attributes, GlobalsBelongToTheirVdc)
{
    EXPECT_EQ(update_global(*this, 2, {node(200, be(5))}).status, 0u);
    EXPECT_EQ(update_global(*this, 2, {node(200)}).attrs.at(200), be(5));
    // VDC 1 exists but does not see what VDC 2 stored. The attribute is simply left out of the
    // reply, as with a VSAN.
    EXPECT_TRUE(update_global(*this, 1, {node(200)}).attrs.empty());
    EXPECT_EQ(update_global(*this, 3, {node(200)}).status, st::vdc_unknown);
    // Only VDC 2 appears: neither the read through VDC 1 nor the refused request for VDC 3 left an
    // empty entry behind.
    EXPECT_EQ(state().at("globals"), json::parse(R"({"2": {"200": {"u32": 5}}})"));
}

TEST_F(Attributes, Removal)
{
    // Adds the attribute to be removed, so that the notification of the removal can be told from
    // that of the set.
    update_result r = update(*this, 10, {node(101, text("x"))});
    ASSERT_EQ(r.status, 0u);
    void *buf = nullptr;
    uint32_t len = 0;
    vsan_attr_remove_build_mts(10, 101, &buf, &len);
    outcome o = send(112, buf, len);
    EXPECT_EQ(o.status, 0u);
    ASSERT_EQ(o.notes.size(), 1u);
    uint32_t is_range = 9, w1 = 0, w2 = 0, w3 = 0;
    vsan_bitmap b{};
    // The bitmaps are of no interest here, so the same variable receives all three.
    ASSERT_EQ(vsan_range_config_change_get_info(o.notes[0].payload.data(), static_cast<uint32_t>(o.notes[0].payload.size()),
                                                &is_range, &b, &w1, &w2, &w3, &b, &b),
              0u);
    EXPECT_EQ(w1, 10u);
    EXPECT_EQ(w2, 3u);   // an attribute removed
    EXPECT_EQ(w3, 101u); // which one

    // The same removal again: the first one took the attribute away, so now there is nothing to
    // find.
    EXPECT_EQ(remove_attr(*this, 10, 101), st::attr_not_found);
    // State and media type can be changed but not removed, whereas the name allows neither, hence
    // the different status for attribute 4.
    EXPECT_EQ(remove_attr(*this, 10, 1), st::attr_required);
    EXPECT_EQ(remove_attr(*this, 10, 2), st::attr_required);
    EXPECT_EQ(remove_attr(*this, 10, 4), st::attr_read_only);
    EXPECT_EQ(remove_attr(*this, 99, 100), st::vsan_not_found);
    EXPECT_EQ(remove_attr(*this, 4095, 100), st::vsan_id_invalid);
    EXPECT_EQ(update(*this, 10, {node(101)}).attrs.count(101), 0u);
}
