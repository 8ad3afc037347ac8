// VSAN lifecycle and the diagnostic texts, and what the manager answers
// when they cannot be served; the VSAN-deleted and range-configuration
// notifications they cause.
#include <cstring>

#include "requests_fixture.hpp"

TEST_F(E2eRequests, CreateNameStateRemove)
{
    // Subscribed first, so that both the create and the remove below are seen.
    uint32_t watcher = subscriber();
    ASSERT_EQ(vsan_create(lib, 50, "west", 9), 0u);
    uint32_t id = 0;
    EXPECT_EQ(vsan_name_to_id(lib, "west", &id), 0u);
    EXPECT_EQ(id, 50u);
    // This call returns the state itself, or a refusal status in its place, while get_vsan_state
    // has a separate output for it.
    EXPECT_EQ(is_vsan_active(lib, 50), VSAN_STATE_ACTIVE);
    uint32_t state = 0;
    EXPECT_EQ(get_vsan_state(lib, 30, &state), 0u);
    EXPECT_EQ(state, 2u); // "lab" is suspended in the seed

    // The notification was sent at the create and has waited through the requests since.
    std::vector<uint8_t> created = next_note(watcher, VSAN_HOST_NOTIFY_RANGE_CONFIG);
    uint32_t is_range = 1, w1 = 0, w2 = 0, w3 = 0, value = 0;
    vsan_bitmap b{};
    auto size = static_cast<uint32_t>(created.size());
    ASSERT_EQ(vsan_range_config_change_get_info(created.data(), size, &is_range, &b, &w1, &w2, &w3, &b, &b), 0u);
    EXPECT_EQ(is_range, 0u);
    EXPECT_EQ(w1, 50u);
    EXPECT_EQ(w2, 1u); // created
    ASSERT_EQ(vsan_range_config_change_get_state_value(created.data(), size, &value), 0u);
    EXPECT_EQ(value, VSAN_STATE_ACTIVE);
    uint32_t create_arg[1] = {};
    uint32_t len = 0;
    // The value arrives as raw bytes and is not turned into a host integer. That is why the 9
    // given at creation is compared as 0, 0, 0, 9.
    ASSERT_EQ(vsan_range_config_change_get_attr_values(created.data(), size, 3, create_arg, &len), 0u);
    EXPECT_EQ(len, 4u);
    EXPECT_EQ(std::memcmp(create_arg, "\0\0\0\x09", 4), 0); // create_arg, kept as attribute 3

    ASSERT_EQ(vsan_remove(lib, 50), 0u);
    std::vector<uint8_t> deleted = next_note(watcher, VSAN_HOST_NOTIFY_VSAN_DELETED);
    ASSERT_EQ(vsan_deleted_get_info(deleted.data(), static_cast<uint32_t>(deleted.size()), &w1, &w2, &w3), 0u);
    EXPECT_EQ(w1, 50u); // the VSAN
    EXPECT_EQ(w2, 1u);  // removed by a request
    EXPECT_EQ(w3, 5u);  // the five VSANs of the seed remain
    // After the removal the same call gives a refusal status where it gave the state before.
    EXPECT_EQ(is_vsan_active(lib, 50), manager::vsan_not_found);
    no_note(watcher);
}

TEST_F(E2eRequests, LifecycleRefusals)
{
    uint32_t watcher = subscriber();
    EXPECT_EQ(vsan_create(lib, 10, "again", 0), manager::vsan_exists);
    // Number 11 is free, so the name already in use is the one reason to refuse. The name checks
    // below use it for the same purpose.
    EXPECT_EQ(vsan_create(lib, 11, "fabric-a", 0), manager::name_in_use);
    EXPECT_EQ(vsan_create(lib, 0, "zero", 0), manager::vsan_id_invalid);
    // Both ends of the number range are tried: 0 lies below it and 4095 above.
    EXPECT_EQ(vsan_create(lib, 4095, "top", 0), manager::vsan_id_invalid);
    EXPECT_EQ(vsan_create(lib, 11, "", 0), manager::name_invalid);
    // A name of 33 characters is too long. The temporary string lives until the call has returned.
    EXPECT_EQ(vsan_create(lib, 11, std::string(33, 'x').c_str(), 0), manager::name_invalid);
    EXPECT_EQ(vsan_remove(lib, 99), manager::vsan_not_found);
    // 5000 is refused as a number before any lookup, unlike 99, which is valid but absent.
    EXPECT_EQ(vsan_remove(lib, 5000), manager::vsan_id_invalid);
    uint32_t id = 77;
    EXPECT_EQ(vsan_name_to_id(lib, "nobody", &id), manager::vsan_not_found);
    // A refused lookup sets the id to 0, so the earlier 77 must not survive.
    EXPECT_EQ(id, 0u);
    uint32_t state = 0;
    // The call succeeds although the VSAN does not exist, and the refusal is put where the state
    // belongs. A caller has to look at the state as well as the return value.
    EXPECT_EQ(get_vsan_state(lib, 99, &state), 0u);
    EXPECT_EQ(state, manager::vsan_not_found);
    EXPECT_EQ(is_vsan_active(lib, 0), manager::vsan_id_invalid);
    no_note(watcher);
}

TEST_F(E2eRequests, DiagnosticTexts)
{
    char *text = nullptr;
    ASSERT_EQ(vsan_show_debug_flags(lib, &text), 0u);
    EXPECT_STREQ(text, "debug flags: none\n");
    // The text belongs to the caller. The pointer is reset next, so that the null check on the
    // second text means something.
    std::free(text);
    text = nullptr;
    ASSERT_EQ(vsan_ascii_gen(lib, &text), 0u);
    ASSERT_NE(text, nullptr);
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(std::string(text).rfind("vsan database\n", 0), 0u);
    std::free(text);
}

TEST_F(E2eRequests, ExchangesCarryAnyOpcode)
{
    // Both exchanges reach the manager of VDC 1; an opcode it does not know
    // and a short request are answered with its status, not silence.
    uint8_t word[4] = {0, 0, 0, 10};
    for (auto exchange : {vsan_mts_msg_send_recv, vsan_mts_msg_send_recv_fcoe_vdc}) {
        mts_msg reply{};
        // A return of 0 says only that a reply came back. What the manager decided is in the
        // payload.
        ASSERT_EQ(exchange(lib, word, 4, &reply, 108), 0u);
        ASSERT_EQ(mts_payload_size(&reply), 4u);
        EXPECT_EQ(std::memcmp(mts_payload_get(&reply), "\0\0\0\x01", 4), 0); // VSAN 10 is active
        // Each reply is dropped before the variable is used for the next one, since it holds the
        // received message.
        EXPECT_EQ(mts_drop(lib, &reply), 0);

        // An unknown opcode still completes the exchange, and the refusal 0x4019010e is read from
        // the first four payload bytes.
        ASSERT_EQ(exchange(lib, word, 4, &reply, 4242), 0u);
        ASSERT_GE(mts_payload_size(&reply), 4u);
        EXPECT_EQ(std::memcmp(mts_payload_get(&reply), "\x40\x19\x01\x0e", 4), 0);
        EXPECT_EQ(mts_drop(lib, &reply), 0);

        // Only 3 of the 4 bytes of the VSAN word are sent. Opcode 111 is the remove, so accepting
        // the short request could cost a VSAN, which the check after the loop rules out.
        ASSERT_EQ(exchange(lib, word, 3, &reply, 111), 0u);
        ASSERT_GE(mts_payload_size(&reply), 4u);
        EXPECT_EQ(std::memcmp(mts_payload_get(&reply), "\x40\x19\x01\x0d", 4), 0);
        EXPECT_EQ(mts_drop(lib, &reply), 0);
    }
    EXPECT_EQ(is_vsan_active(lib, 10), VSAN_STATE_ACTIVE); // the short remove changed nothing
}
