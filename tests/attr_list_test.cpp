/*
 * Pins the rules of a caller's attribute list: what vsan_attr_search_update finds, stores or hands
 * back, what the two value readers copy out, and that running out of memory changes nothing. A
 * node with a null value is a get node, and a node with bytes is a set node; the pairing of stored
 * and argument node decides which rule a case exercises. Nodes built by add hang from list, while
 * argument buffers and handed-out copies go into owned, and TearDown releases both.
 */
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform_test.hpp"

namespace {

using bytes = std::vector<uint8_t>;

// A heap list built node by node, in order, released at the end of a case.
class AttrListTest : public PlatformTest {
protected:
    void TearDown() override
    {
        // A buffer in owned is not also reachable from list, because a set stores a copy; that is
        // what keeps these two releases from freeing the same block twice.
        vsan_attr_list_free(list);
        for (void *p : owned)
            std::free(p);
        PlatformTest::TearDown();
    }

    // Appends at the tail by walking the link pointers, so an empty list needs no special case.
    // Node and value come from malloc because the library's vsan_attr_list_free releases them. An
    // empty value gives a get node: null pointer, length 0.
    vsan_attr *add(uint32_t id, const bytes &value = {})
    {
        auto *n = static_cast<vsan_attr *>(std::malloc(sizeof(vsan_attr)));
        *n = vsan_attr{nullptr, 0, id, static_cast<uint32_t>(value.size()), nullptr};
        if (!value.empty()) {
            n->value = std::malloc(value.size());
            std::memcpy(n->value, value.data(), value.size());
        }
        vsan_attr **link = &list;
        while (*link)
            link = &(*link)->next;
        *link = n;
        return n;
    }

    // A caller's argument node; its value buffer is the caller's too.
    vsan_attr arg(uint32_t id, const bytes &value = {})
    {
        // The non-zero reserved word lets a case see that it is carried into the stored node.
        vsan_attr a{nullptr, 0x77, id, static_cast<uint32_t>(value.size()), nullptr};
        if (!value.empty()) {
            a.value = std::malloc(value.size());
            std::memcpy(a.value, value.data(), value.size());
            owned.push_back(a.value);
        }
        return a;
    }

    // Takes ownership of a value the library handed to an argument node.
    void own(const vsan_attr &a) { owned.push_back(a.value); }

    // A null value reads as empty bytes, so cases that must tell null from empty check the pointer
    // itself.
    static bytes value_of(const vsan_attr *n)
    {
        auto *p = static_cast<const uint8_t *>(n->value);
        return p ? bytes(p, p + n->value_len) : bytes{};
    }

    std::vector<uint32_t> ids() const
    {
        std::vector<uint32_t> out;
        for (const vsan_attr *n = list; n; n = n->next)
            out.push_back(n->attr_id);
        return out;
    }

    vsan_attr *list = nullptr;
    std::vector<void *> owned;
};

TEST_F(AttrListTest, GetOnEmptyListIsNotFound)
{
    vsan_attr a = arg(5);
    EXPECT_EQ(vsan_attr_search_update(&list, &a), VSAN_ERR_NOT_FOUND);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(a.value, nullptr);
    EXPECT_EQ(a.value_len, 0u);
}

TEST_F(AttrListTest, SetOnEmptyListMakesOneNodeWithACopy)
{
    vsan_attr a = arg(5, {1, 2, 3});
    void *caller_buf = a.value;
    ASSERT_EQ(vsan_attr_search_update(&list, &a), 0u);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->next, nullptr);
    EXPECT_EQ(list->attr_id, 5u);
    EXPECT_EQ(list->reserved, 0x77u);
    EXPECT_EQ(value_of(list), (bytes{1, 2, 3}));
    EXPECT_NE(list->value, caller_buf);
    EXPECT_EQ(a.value, caller_buf);
    // The stored copy does not follow later changes to the caller's buffer.
    static_cast<uint8_t *>(caller_buf)[0] = 9;
    EXPECT_EQ(value_of(list), (bytes{1, 2, 3}));
}

// Starting from ids 1 and 2, a set of 3 must give 1, 2, 3. Reading it back must yield a buffer
// separate from the stored one, since both are released.
TEST_F(AttrListTest, SetForANewIdGoesAfterTheLastNode)
{
    add(1, {1});
    add(2);
    vsan_attr a = arg(3, {0xAA, 0xBB});
    ASSERT_EQ(vsan_attr_search_update(&list, &a), 0u);
    EXPECT_EQ(ids(), (std::vector<uint32_t>{1, 2, 3}));

    vsan_attr g = arg(3);
    ASSERT_EQ(vsan_attr_search_update(&list, &g), 0u);
    own(g);
    EXPECT_EQ(value_of(&g), (bytes{0xAA, 0xBB}));
    EXPECT_NE(g.value, list->next->next->value);
}

// A get node has no length yet, so the first set fixes it at 8 bytes. A later 8-byte set reuses
// the buffer, while a 4-byte set is refused without changing the value or appending a second node
// with id 4.
TEST_F(AttrListTest, StoredGetNodeTakesAnyLengthThenOnlyThatLength)
{
    vsan_attr *n = add(4);
    vsan_attr eight = arg(4, {1, 2, 3, 4, 5, 6, 7, 8});
    ASSERT_EQ(vsan_attr_search_update(&list, &eight), 0u);
    EXPECT_EQ(value_of(n), (bytes{1, 2, 3, 4, 5, 6, 7, 8}));
    void *buf = n->value;

    vsan_attr again = arg(4, {8, 7, 6, 5, 4, 3, 2, 1});
    ASSERT_EQ(vsan_attr_search_update(&list, &again), 0u);
    EXPECT_EQ(n->value, buf) << "same length overwrites in place";
    EXPECT_EQ(value_of(n), (bytes{8, 7, 6, 5, 4, 3, 2, 1}));

    vsan_attr four = arg(4, {9, 9, 9, 9});
    EXPECT_EQ(vsan_attr_search_update(&list, &four), VSAN_ERR_FAILURE);
    EXPECT_EQ(value_of(n), (bytes{8, 7, 6, 5, 4, 3, 2, 1}));
    EXPECT_EQ(ids(), (std::vector<uint32_t>{4}));
}

TEST_F(AttrListTest, GetGivesACopyThatOutlivesTheList)
{
    add(6, {0xDE, 0xAD});
    vsan_attr g = arg(6);
    ASSERT_EQ(vsan_attr_search_update(&list, &g), 0u);
    own(g);
    vsan_attr_list_free(list);
    // Cleared so that TearDown does not release the same nodes again.
    list = nullptr;
    EXPECT_EQ(value_of(&g), (bytes{0xDE, 0xAD}));
}

// Both sides are get nodes, so there is no value to copy in either direction and the call succeeds
// without allocating.
TEST_F(AttrListTest, GetMatchingAStoredGetNodeAllocatesNothing)
{
    add(6);
    vsan_attr g = arg(6);
    failmalloc::fail_nth(0);
    EXPECT_EQ(vsan_attr_search_update(&list, &g), 0u);
    EXPECT_EQ(failmalloc::count(), 0);
    EXPECT_EQ(g.value, nullptr);
    EXPECT_EQ(g.value_len, 0u);
}

TEST_F(AttrListTest, OnlyTheFirstNodeWithAnIdIsReadOrUpdated)
{
    vsan_attr *first = add(2, {1, 1});
    vsan_attr *second = add(2, {2, 2});

    uint8_t out[2] = {};
    EXPECT_EQ(vsan_attr_get_value(list, 2, out), 0u);
    EXPECT_EQ(bytes(out, out + 2), (bytes{1, 1}));

    vsan_attr a = arg(2, {3, 3});
    ASSERT_EQ(vsan_attr_search_update(&list, &a), 0u);
    EXPECT_EQ(value_of(first), (bytes{3, 3}));
    EXPECT_EQ(value_of(second), (bytes{2, 2}));
}

TEST_F(AttrListTest, GetValueCopiesExactlyTheValue)
{
    add(1, {0xAA});
    add(3, {1, 2, 3});
    add(7);

    uint8_t out[6];
    std::memset(out, 0xEE, sizeof out);
    // Writing at out + 1 leaves a guard byte before the value and two after it, so a copy that
    // strays either way shows up.
    EXPECT_EQ(vsan_attr_get_value(list, 3, out + 1), 0u);
    EXPECT_EQ(bytes(out, out + 6), (bytes{0xEE, 1, 2, 3, 0xEE, 0xEE}));

    // Absent ids, get nodes and an empty list leave every byte as it was.
    std::memset(out, 0xEE, sizeof out);
    // Status 0 does not say that a value was copied: a caller of the unbounded read learns that
    // only from its own buffer.
    EXPECT_EQ(vsan_attr_get_value(list, 9, out), 0u);
    EXPECT_EQ(vsan_attr_get_value(list, 7, out), 0u);
    EXPECT_EQ(vsan_attr_get_value(nullptr, 3, out), 0u);
    EXPECT_EQ(bytes(out, out + 6), bytes(6, 0xEE));
}

TEST_F(AttrListTest, BoundedGetValueRefusesWhatDoesNotFit)
{
    add(3, {1, 2, 3});
    add(7);
    uint8_t out[4];
    uint32_t len = 99;

    std::memset(out, 0xEE, sizeof out);
    // Three bytes do not fit a capacity of 2, so nothing is copied, not even a part, but len still
    // reports the 3 bytes that are needed.
    EXPECT_EQ(vsan_attr_get_value_bounded(list, 3, out, 2, &len), VSAN_ERR_FAILURE);
    EXPECT_EQ(len, 3u);
    EXPECT_EQ(bytes(out, out + 4), bytes(4, 0xEE));

    EXPECT_EQ(vsan_attr_get_value_bounded(list, 3, out, 3, &len), 0u);
    EXPECT_EQ(len, 3u);
    EXPECT_EQ(bytes(out, out + 4), (bytes{1, 2, 3, 0xEE}));

    std::memset(out, 0xEE, sizeof out);
    // Id 7 is a get node and id 9 is absent. Both have nothing to copy, so even capacity 0 is
    // enough, and len must be overwritten with 0.
    for (uint32_t id : {7u, 9u}) {
        len = 99;
        EXPECT_EQ(vsan_attr_get_value_bounded(list, id, out, 0, &len), 0u);
        EXPECT_EQ(len, 0u);
    }
    EXPECT_EQ(bytes(out, out + 4), bytes(4, 0xEE));
}

TEST_F(AttrListTest, ListFreeReleasesGetNodesAndNull)
{
    vsan_attr_list_free(nullptr);
    add(1);
    add(2, {5});
    add(3);
    // The leak checker and the allocator see the release in TearDown.
}

// Every allocating row of the merge rule, with each of its allocations
// failing in turn: VSAN_ERR_FAILURE, and list and argument exactly as they
// were.
TEST_F(AttrListTest, MemoryExhaustionChangesNothing)
{
    struct row {
        const char *name;
        bool stored_has_value; // the list holds id 4 as a set node, else as a get node
        bool arg_has_value;
        uint32_t arg_id;
        // Allocations expected in the clean run. Setup is not included: the first row's lists take
        // four mallocs in add, yet the row expects 1. A set of a new id needs 2, the node and its
        // value copy.
        int allocations;
    };
    const row rows[] = {
        {"get from a set node", true, false, 4, 1},
        {"set into a get node", false, true, 4, 1},
        {"set of a new id", true, true, 5, 2},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        int made = failmalloc::for_each_failure([&](int nth) {
            SCOPED_TRACE(nth);
            // Each run starts from a fresh list of ids 1 and 4, because the clean run of a row
            // changes the list or the argument.
            vsan_attr_list_free(list);
            list = nullptr;
            add(1, {1});
            vsan_attr *stored = r.stored_has_value ? add(4, {4, 4}) : add(4);
            void *stored_buf = stored->value;
            vsan_attr a = r.arg_has_value ? arg(r.arg_id, {7, 7, 7}) : arg(r.arg_id);
            // A shallow copy is enough, as the checks below compare the pointer and the length
            // rather than the bytes.
            const vsan_attr before = a;

            uint32_t st = vsan_attr_search_update(&list, &a);
            if (failmalloc::count() < nth) { // the clean run
                EXPECT_EQ(st, 0u);
                // A successful get leaves a heap copy in the argument that the case must release;
                // a failed one leaves the pointer null.
                if (!r.arg_has_value)
                    own(a);
                return;
            }
            EXPECT_EQ(st, VSAN_ERR_FAILURE);
            // For the new id 5 with the second allocation failing, the node was already obtained,
            // yet it must not appear in the list without its value.
            EXPECT_EQ(ids(), (std::vector<uint32_t>{1, 4}));
            EXPECT_EQ(stored->value, stored_buf);
            EXPECT_EQ(stored->value_len, r.stored_has_value ? 2u : 0u);
            EXPECT_EQ(a.value, before.value);
            EXPECT_EQ(a.value_len, before.value_len);
        });
        EXPECT_EQ(made, r.allocations);
    }
}

} // namespace
