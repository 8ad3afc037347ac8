// Attribute search-and-update, removal and the by-attribute query.
#include "codec_test.hpp"

#include <memory>

using namespace codec_test;

namespace {

// The caller's list for a set of attributes, in order; values are heap
// copies so that vsan_attr_list_free releases it.
vsan_attr *lib_list(const std::vector<codec::attr> &attrs)
{
    vsan_attr *head = nullptr;
    // Walks backwards and puts each node in front, which yields the original order without a tail
    // pointer.
    for (auto it = attrs.rbegin(); it != attrs.rend(); ++it) {
        auto *node = static_cast<vsan_attr *>(std::calloc(1, sizeof(vsan_attr)));
        node->attr_id = it->id;
        node->value_len = static_cast<uint32_t>(it->value.size());
        // An empty value keeps the null pointer from calloc with length 0, so no zero-sized block
        // is allocated.
        if (!it->value.empty()) {
            node->value = std::malloc(it->value.size());
            std::memcpy(node->value, it->value.data(), it->value.size());
        }
        node->next = head;
        head = node;
    }
    return head;
}

std::vector<codec::attr> sim_list(const vsan_attr *head)
{
    std::vector<codec::attr> out;
    for (; head; head = head->next) {
        // A node without a value gives the empty range null to null + 0, which becomes an empty
        // byte vector.
        const auto *v = static_cast<const uint8_t *>(head->value);
        out.push_back({head->attr_id, bytes(v, v + head->value_len)});
    }
    return out;
}

// Ties a library list to a unique_ptr, so it is also released when an ASSERT leaves the test
// early.
struct list_deleter {
    void operator()(vsan_attr *l) const { vsan_attr_list_free(l); }
};
using owned_list = std::unique_ptr<vsan_attr, list_deleter>;

const std::vector<std::vector<codec::attr>> &lists()
{
    // The cases are no attribute, one without a value, and a mix with id 1 twice, the largest id
    // and a 1000-byte value. The repeated id catches code that merges or looks up attributes by
    // id.
    static const std::vector<std::vector<codec::attr>> l{
        {},
        {{7, {}}},
        {{1, words({1})}, {2, {}}, {0xFFFFFFFFu, bytes(1000, 0xAB)}, {1, {0x42}}},
    };
    return l;
}

} // namespace

TEST(SimCodecAttr, ParsesWhatTheLibraryBuilds)
{
    for (const auto &attrs : lists()) {
        SCOPED_TRACE(attrs.size());
        owned_list list(lib_list(attrs));
        // The builders want the address of a head pointer. A separate variable is passed, so the
        // owner in list keeps its own pointer and frees the list once.
        vsan_attr *head = list.get();
        uint32_t vsan = 4094;
        void *buf = nullptr;
        uint32_t len = 0;
        vsan_search_and_update_build_mts(&vsan, &head, &buf, &len);
        // take copies and frees the buffer, so buf and len can be used again for the next builder.
        auto update = parse(codec::parse_attr_update, take(buf, len));
        ASSERT_TRUE(update.ok()) << update.error();
        EXPECT_EQ(*update, (codec::attr_update_args{4094, attrs}));

        vsan_search_and_update_global_build_mts(&head, &buf, &len);
        auto global = parse(codec::parse_global_attr_update, take(buf, len));
        ASSERT_TRUE(global.ok()) << global.error();
        EXPECT_EQ(global->attrs, attrs);
    }

    void *buf = nullptr;
    uint32_t len = 0;
    vsan_attr_remove_build_mts(12, 0xFFFFFFFEu, &buf, &len);
    auto remove = parse(codec::parse_attr_remove, take(buf, len));
    ASSERT_TRUE(remove.ok()) << remove.error();
    EXPECT_EQ(*remove, (codec::attr_remove_args{12, 0xFFFFFFFEu}));

    // Covers no value, a single word and 700 bytes. The length field must describe the value
    // alone, without the 8-byte head.
    for (const bytes &value : {bytes{}, words({1}), bytes(700, 3)}) {
        vsan_get_vsans_for_attr_value_build_mts(2, static_cast<uint32_t>(value.size()), value.data(), nullptr,
                                                &buf, &len);
        auto find = parse(codec::parse_find, take(buf, len));
        ASSERT_TRUE(find.ok()) << find.error();
        EXPECT_EQ(find->wanted, (codec::attr{2, value}));
    }
}

TEST(SimCodecAttr, LibraryDecodesTheReplies)
{
    for (const auto &attrs : lists()) {
        SCOPED_TRACE(attrs.size());
        // The library keeps only attributes with a value, last one first.
        std::vector<codec::attr> kept;
        for (auto it = attrs.rbegin(); it != attrs.rend(); ++it)
            if (!it->value.empty())
                kept.push_back(*it);

        exact update(codec::build_attr_update_reply({0, 33, attrs}));
        uint32_t vsan = 0;
        vsan_attr *head = nullptr;
        ASSERT_EQ(vsan_search_and_update_parse_reply(&vsan, &head, update.data(), update.size()), 0u);
        // Takes ownership as soon as decoding has succeeded; head stays valid for reading as long
        // as got lives.
        owned_list got(head);
        EXPECT_EQ(vsan, 33u);
        EXPECT_EQ(sim_list(head), kept);

        exact global(codec::build_global_attr_update_reply({0, attrs}));
        // The first list belongs to got now. Clearing head gives the second decoder a fresh output
        // and keeps the two owners on separate lists.
        head = nullptr;
        ASSERT_EQ(vsan_search_and_update_global_parse_reply(&head, global.data(), global.size()), 0u);
        owned_list got_global(head);
        EXPECT_EQ(sim_list(head), kept);
    }

    exact refused(codec::build_attr_update_reply({VSAN_ERR_NOT_FOUND, 5, {}}));
    // The reply carries VSAN 5, but with a nonzero status the decoder must not store it, so 77 has
    // to survive.
    uint32_t vsan = 77;
    vsan_attr *head = nullptr;
    EXPECT_EQ(vsan_search_and_update_parse_reply(&vsan, &head, refused.data(), refused.size()),
              VSAN_ERR_NOT_FOUND);
    EXPECT_EQ(vsan, 77u);

    exact removed(codec::build_attr_remove_reply({0x55}));
    EXPECT_EQ(vsan_attr_remove_parse_reply(0, 0, removed.data(), removed.size()), 0x55u);

    for (uint32_t status : {0u, 0x99u}) {
        exact find(codec::build_find_reply({status, spread_bitmap()}));
        // 4 bytes of status, 4 of length and 512 of bitmap. The bitmap is expected with either
        // status, since a nonzero one does not keep this decoder from copying.
        EXPECT_EQ(find.size(), 520u);
        vsan_bitmap got{};
        EXPECT_EQ(vsan_get_vsans_for_attr_value_parse_reply(0, 0, nullptr, &got, find.data(), find.size()), status);
        EXPECT_EQ(sim_bitmap(got), spread_bitmap());
    }
}
