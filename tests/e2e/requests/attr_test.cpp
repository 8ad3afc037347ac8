// Attributes of a VSAN and the globals, queries by attribute and FC timer
// values, with the notifications that attribute and timer changes send.
#include <cstring>
#include <map>

#include "requests_fixture.hpp"

namespace {

// Attribute words travel as four bytes, highest first: be(8) is 0, 0, 0, 8. Expected values are
// built this way to be compared byte for byte.
std::vector<uint8_t> be(uint32_t v)
{
    return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
            static_cast<uint8_t>(v)};
}

// A caller-owned node.
struct node {
    // For a set, a.value points into the vector beside it, so the node must outlive the list it is
    // linked into. A copied node would still point at the first one's bytes.
    vsan_attr a{};
    std::vector<uint8_t> value;
    // An id alone makes a get, with length 0 and a null pointer; an id with bytes makes a set.
    explicit node(uint32_t id, std::vector<uint8_t> v = {}) : value(std::move(v))
    {
        a.attr_id = id;
        a.value_len = static_cast<uint32_t>(value.size());
        // An empty vector's data() may be non-null, so the null is written out.
        a.value = value.empty() ? nullptr : value.data();
    }
};

// Copies the bytes, so the result stays valid after the list is freed. A null value of length 0
// gives an empty vector.
std::vector<uint8_t> value_of(const vsan_attr *a)
{
    auto p = static_cast<const uint8_t *>(a->value);
    return std::vector<uint8_t>(p, p + a->value_len);
}

// The terminating zero is left out, because attribute values carry their length: text("gold") is 4
// bytes.
std::vector<uint8_t> text(const char *s) { return std::vector<uint8_t>(s, s + std::strlen(s)); }

} // namespace

TEST_F(E2eRequests, SearchAndUpdateOnAVsan)
{
    // The watcher subscribes before the change, otherwise the notification would be missed.
    uint32_t watcher = subscriber();
    // Merge mode: a get and a set in the caller's list.
    node get(100), set(150, text("gold"));
    // Both nodes live on the stack, so this list must not go to vsan_attr_list_free, unlike the
    // one the library builds below.
    get.a.next = &set.a;
    vsan_attr *list = &get.a;
    uint32_t vsan = 10;
    ASSERT_EQ(vsan_search_and_update(lib, &vsan, &list), 0u);
    EXPECT_EQ(vsan, 10u);
    EXPECT_EQ(value_of(&get.a), text("production"));
    // Only the value fetched for the get was allocated by the library. The bytes of the set still
    // belong to its vector.
    std::free(get.a.value);

    // New-list mode with an empty list: every attribute of the VSAN.
    vsan_attr *all = nullptr;
    // A null head asks the library to build the list itself, and the nodes then have to be given
    // back with vsan_attr_list_free.
    ASSERT_EQ(vsan_search_and_update(lib, &vsan, &all), 0u);
    // Values are copied into a map before the list is freed, so the checks do not depend on the
    // order of the nodes.
    std::map<uint32_t, std::vector<uint8_t>> got;
    for (vsan_attr *a = all; a; a = a->next)
        got[a->attr_id] = value_of(a);
    vsan_attr_list_free(all);
    EXPECT_EQ(got.at(VSAN_ATTR_STATE), be(VSAN_STATE_ACTIVE));
    EXPECT_EQ(got.at(VSAN_ATTR_MEDIA_TYPE), be(VSAN_MEDIA_FC));
    EXPECT_EQ(got.at(150), text("gold"));
    EXPECT_EQ(got.at(4), text("fabric-a")); // the name
    EXPECT_EQ(got.at(101), be(8));

    // The set was a change: one notification, with the VSAN's attributes.
    std::vector<uint8_t> n = next_note(watcher, VSAN_HOST_NOTIFY_RANGE_CONFIG);
    uint8_t value[8] = {};
    uint32_t len = 0;
    ASSERT_EQ(vsan_range_config_change_get_attr_values(n.data(), static_cast<uint32_t>(n.size()), 150, value, &len), 0u);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(value), len), "gold");
    uint32_t *attr_ids = nullptr, count = 0;
    ASSERT_EQ(vsan_range_config_change_get_attribute_list(n.data(), static_cast<uint32_t>(n.size()), &attr_ids, &count), 0u);
    // The notification lists every attribute the VSAN now has, not just the 150 that changed.
    EXPECT_EQ(std::vector<uint32_t>(attr_ids, attr_ids + count), (ids{1, 2, 3, 4, 100, 101, 150}));
    std::free(attr_ids);
    // The get in the same request and the full listing after it must not have sent notifications
    // of their own.
    no_note(watcher);

    // The state is a four-byte word, so a value of two bytes is refused for its length before its
    // meaning matters.
    node bad(VSAN_ATTR_STATE, {0, 2});
    list = &bad.a;
    EXPECT_EQ(vsan_search_and_update(lib, &vsan, &list), manager::attr_bad_length);
    uint32_t missing = 99;
    // A fresh node is used because get.a.value still holds the address of the freed buffer.
    node again(100);
    list = &again.a;
    EXPECT_EQ(vsan_search_and_update(lib, &missing, &list), manager::vsan_not_found);
    no_note(watcher);
}

TEST_F(E2eRequests, GetValueAndRemove)
{
    uint32_t watcher = subscriber();
    // vsan_get_value takes no buffer size, so the caller must know the attribute's length and
    // bring enough room, here 4 bytes for a word.
    uint8_t word[4] = {};
    ASSERT_EQ(vsan_get_value(lib, 30, VSAN_ATTR_STATE, word), 0u);
    EXPECT_EQ(std::vector<uint8_t>(word, word + 4), be(2));
    char buf[16] = {};
    uint32_t len = 0;
    ASSERT_EQ(vsan_get_value_bounded(lib, 20, 100, buf, sizeof buf, &len), 0u);
    EXPECT_EQ(std::string(buf, len), "backup");
    // The value "backup" needs 6 bytes and only 3 are offered. The call fails instead of handing
    // back a shortened value.
    EXPECT_EQ(vsan_get_value_bounded(lib, 20, 100, buf, 3, &len), VSAN_ERR_FAILURE); // too small a buffer
    EXPECT_EQ(vsan_get_value(lib, 99, 100, word), manager::vsan_not_found);

    ASSERT_EQ(vsan_attr_remove(lib, 20, 100), 0u);
    std::vector<uint8_t> n = next_note(watcher, VSAN_HOST_NOTIFY_RANGE_CONFIG);
    uint32_t is_range = 1, w1 = 0, w2 = 0, w3 = 0;
    vsan_bitmap b{};
    // The same bitmap is passed for all three bitmap results, since this test looks only at the
    // words.
    ASSERT_EQ(vsan_range_config_change_get_info(n.data(), static_cast<uint32_t>(n.size()), &is_range, &b, &w1, &w2, &w3,
                                                &b, &b),
              0u);
    EXPECT_EQ(w1, 20u);
    EXPECT_EQ(w2, 3u);   // an attribute removed
    EXPECT_EQ(w3, 100u); // which one
    uint8_t v[16];
    // The notification holds the attributes as they are after the removal, so 100 can no longer be
    // found in it.
    EXPECT_EQ(vsan_range_config_change_get_attr_values(n.data(), static_cast<uint32_t>(n.size()), 100, v, &len),
              VSAN_ERR_NOT_FOUND);

    // The 9 is a marker: reading an attribute that is not set succeeds and must write a length of
    // 0, while removing it again is an error.
    len = 9;
    EXPECT_EQ(vsan_get_value_bounded(lib, 20, 100, buf, sizeof buf, &len), 0u);
    EXPECT_EQ(len, 0u); // no longer there
    EXPECT_EQ(vsan_attr_remove(lib, 20, 100), manager::attr_not_found);
    EXPECT_EQ(vsan_attr_remove(lib, 20, VSAN_ATTR_STATE), manager::attr_required);
    // VSAN 99 is a valid number that does not exist, whereas 0 is refused as a number, and the two
    // statuses differ.
    EXPECT_EQ(vsan_attr_remove(lib, 99, 100), manager::vsan_not_found);
    EXPECT_EQ(vsan_attr_remove(lib, 0, 100), manager::vsan_id_invalid);
    no_note(watcher);
}

TEST_F(E2eRequests, TheNameIsAReadOnlyAttribute)
{
    // Created before the watcher subscribes, so that the create's own notification does not upset
    // the final no_note.
    ASSERT_EQ(vsan_create(lib, 50, "north", 0), 0u);
    uint32_t watcher = subscriber();
    char name[33] = {};
    uint32_t len = 0;
    ASSERT_EQ(vsan_get_value_bounded(lib, 50, 4, name, sizeof name, &len), 0u);
    EXPECT_EQ(std::string(name, len), "north");
    uint8_t word[4] = {};
    ASSERT_EQ(vsan_get_value(lib, 50, VSAN_ATTR_STATE, word), 0u);
    EXPECT_EQ(std::vector<uint8_t>(word, word + 4), be(VSAN_STATE_ACTIVE));
    vsan_bitmap b{};
    // The length 5 counts the letters of "north" without the terminating zero, as the attribute is
    // stored.
    ASSERT_EQ(vsan_get_vsans_for_attr_value(lib, 4, 5, "north", &b), 0u);
    EXPECT_EQ(ids_of(b), (ids{50}));

    node rename(4, text("south"));
    vsan_attr *list = &rename.a;
    uint32_t vsan = 50;
    EXPECT_EQ(vsan_search_and_update(lib, &vsan, &list), manager::attr_read_only);
    EXPECT_EQ(vsan_attr_remove(lib, 50, 4), manager::attr_read_only);
    // Read again to show that neither refused request changed the name.
    ASSERT_EQ(vsan_get_value_bounded(lib, 50, 4, name, sizeof name, &len), 0u);
    EXPECT_EQ(std::string(name, len), "north");
    no_note(watcher);
}

TEST_F(E2eRequests, GlobalAttributesThroughBothExchanges)
{
    uint8_t word[4] = {};
    ASSERT_EQ(vsan_get_global_value(lib, 200, word), 0u);
    EXPECT_EQ(std::vector<uint8_t>(word, word + 4), be(5));
    char name[16] = {};
    uint32_t len = 0;
    ASSERT_EQ(vsan_get_global_value_bounded(lib, 201, name, sizeof name, &len), 0u);
    EXPECT_EQ(std::string(name, len), "switch-1");

    node set(202, text("on"));
    vsan_attr *list = &set.a;
    // The set goes through one exchange and the listing through the other, which shows that both
    // work on the same global attributes.
    ASSERT_EQ(vsan_search_and_update_global_attr_list(lib, &list), 0u);
    vsan_attr *all = nullptr;
    ASSERT_EQ(vsan_search_and_update_global_attr_list_in_fcoe_vdc(lib, &all), 0u);
    std::map<uint32_t, std::vector<uint8_t>> got;
    for (vsan_attr *a = all; a; a = a->next)
        got[a->attr_id] = value_of(a);
    vsan_attr_list_free(all);
    // The whole map is compared, so the set must have added 202 and disturbed nothing else.
    EXPECT_EQ(got, (std::map<uint32_t, std::vector<uint8_t>>{{200, be(5)}, {201, text("switch-1")}, {202, text("on")}}));
}

TEST_F(E2eRequests, VsansByAttribute)
{
    vsan_bitmap b{};
    std::vector<uint8_t> backup = text("backup");
    ASSERT_EQ(vsan_get_vsans_for_attr_value(lib, 100, static_cast<uint32_t>(backup.size()), backup.data(), &b), 0u);
    EXPECT_EQ(ids_of(b), (ids{20}));
    // Length 0 with a null value matches on the attribute being present, whatever it holds.
    ASSERT_EQ(vsan_get_vsans_for_attr_value(lib, 100, 0, nullptr, &b), 0u); // the VSANs that have it
    EXPECT_EQ(ids_of(b), (ids{10, 20}));
    // The query compares raw bytes, so a word must be given in big-endian form.
    std::vector<uint8_t> active = be(VSAN_STATE_ACTIVE);
    ASSERT_EQ(vsan_get_vsans_for_attr_value(lib, VSAN_ATTR_STATE, 4, active.data(), &b), 0u);
    EXPECT_EQ(ids_of(b), (ids{1, 10, 20, 40}));
    // 30 is suspended and 40 is not Fibre Channel.
    ASSERT_EQ(vsan_get_active_fibre_channel_vsans(lib, &b), 0u);
    EXPECT_EQ(ids_of(b), (ids{1, 10, 20}));
}

TEST_F(E2eRequests, FctimerValuesAndTheirNotification)
{
    uint32_t watcher = subscriber();
    auto values = std::make_unique<vsan_fctimer_values>();
    values->selector = 1;
    // The bitmap goes both ways: it names the VSANs asked about and comes back holding those that
    // have a value. Asking for 1, 10 and 30 returns 1 and 10, so it is filled again before the
    // second call.
    values->vsans = bitmap_of({1, 10, 30});
    ASSERT_EQ(vsan_get_per_vsan_fctimer_values(lib, values.get()), 0u);
    EXPECT_EQ(values->selector, 1u);
    EXPECT_EQ(values->flag, 0u); // VSAN 30 has no value
    EXPECT_EQ(ids_of(values->vsans), (ids{1, 10}));
    // The values are indexed by VSAN number, not by position in the request.
    EXPECT_EQ(values->values[1], 2000u);
    EXPECT_EQ(values->values[10], 2000u);

    EXPECT_EQ(control({{"op", "fctimer_set"}, {"selector", 1}, {"vsan", 30}, {"value", 3000}}).at("ok"), true);
    std::vector<uint8_t> n = next_note(watcher, VSAN_HOST_NOTIFY_FCTIMER);
    // Neither 0 nor 1, so the check shows that the parser wrote the flag.
    uint32_t flag = 9;
    ASSERT_EQ(vsan_fctimer_get_info(n.data(), static_cast<uint32_t>(n.size()), &flag), 0u);
    EXPECT_EQ(flag, 1u);
    values->vsans = bitmap_of({1, 10, 30});
    ASSERT_EQ(vsan_get_per_vsan_fctimer_values(lib, values.get()), 0u);
    // The flag is 1 now that each VSAN asked about has a value.
    EXPECT_EQ(values->flag, 1u);
    EXPECT_EQ(values->values[30], 3000u);

    EXPECT_EQ(control({{"op", "fctimer_set"}, {"selector", 1}, {"vsan", 30}, {"value", 0xFFFFFFFFu}}).at("ok"), true);
    // Taking the value of VSAN 30 away is a change as well and sends its own notification, with
    // the flag at 0.
    n = next_note(watcher, VSAN_HOST_NOTIFY_FCTIMER);
    ASSERT_EQ(vsan_fctimer_get_info(n.data(), static_cast<uint32_t>(n.size()), &flag), 0u);
    EXPECT_EQ(flag, 0u); // no timer value any more
}
