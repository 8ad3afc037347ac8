// iSCSI device lists: read, replace, and the list-changed notification.
#include <cstring>

#include "requests_fixture.hpp"

// Reads a known and an unknown device, replaces a list and follows the change through the
// notification and a second read, then checks that refused requests notify nobody.
TEST_F(E2eRequests, IscsiDeviceLists)
{
    uint32_t watcher = subscriber();
    char name[] = "iqn.2026-12.com.example:storage.disk1";
    vsan_bitmap b{};
    ASSERT_EQ(vsan_get_iscsidevice_vsan_list(lib, name, &b), 0u);
    // The name is passed in a writable array, and the call must leave its text as it was.
    EXPECT_STREQ(name, "iqn.2026-12.com.example:storage.disk1");
    EXPECT_EQ(ids_of(b), (ids{1, 10}));
    char unknown[] = "iqn.2026-12.com.example:never-seen";
    ASSERT_EQ(vsan_get_iscsidevice_vsan_list(lib, unknown, &b), 0u);
    vsan_bitmap def{};
    // The expected membership is asked from the library, so the test does not fix which VSANs the
    // default holds.
    vsan_get_iscsi_default_vsan_membership(&def);
    EXPECT_EQ(ids_of(b), ids_of(def)); // the default membership

    vsan_bitmap wanted = bitmap_of({10, 20});
    ASSERT_EQ(vsan_set_iscsidevice_vsan_list(lib, "iqn.2026-12.com.example:new", 42, &wanted), 0u);
    std::vector<uint8_t> n = next_note(watcher, VSAN_HOST_NOTIFY_ISCSI_LIST);
    char *noted = nullptr;
    uint32_t word = 0;
    vsan_bitmap got{};
    // The size is set before parsing: 512 bytes are 4096 bits, one for each number from 0 to 4095.
    got.len = 512;
    parse_iscsi_vsan_list_changed_notification(n.data(), static_cast<uint32_t>(n.size()), &noted, &word, &got);
    ASSERT_NE(noted, nullptr);
    EXPECT_STREQ(noted, "iqn.2026-12.com.example:new");
    EXPECT_EQ(word, 42u);
    EXPECT_EQ(ids_of(got), (ids{10, 20}));
    char again[] = "iqn.2026-12.com.example:new";
    ASSERT_EQ(vsan_get_iscsidevice_vsan_list(lib, again, &b), 0u);
    EXPECT_EQ(ids_of(b), (ids{10, 20}));

    EXPECT_EQ(vsan_set_iscsidevice_vsan_list(lib, "", 0, &wanted), manager::name_invalid);
    vsan_bitmap top = bitmap_of({4095});
    // Number 4095 has a bit in the bitmap but is outside the range the manager accepts.
    EXPECT_EQ(vsan_set_iscsidevice_vsan_list(lib, "d", 0, &top), manager::vsan_id_invalid);
    char empty[] = "";
    EXPECT_EQ(vsan_get_iscsidevice_vsan_list(lib, empty, &b), manager::name_invalid);
    no_note(watcher);
}
