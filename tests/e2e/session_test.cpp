// A client's own sessions against a real simulator, as the host platform
// gives them: a notification caused by another process, and the control
// interface's answers put back together from their fragments.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "e2e_support.hpp"
#include "vsan.h"
#include "vsan_host.h"
#include "vsan_sim_testing.hpp"

namespace {

using vsan::sim::testing::simulator;

uint32_t bind(const char *name)
{
    uint8_t block[24] = {};
    uint32_t s = mts_bind(4, 0xFFFFFFFFu, block, name);
    EXPECT_NE(s, VSAN_HOST_BIND_FAILED) << std::strerror(errno);
    return s;
}

TEST(Sessions, RemovalByAnotherProcessIsNotifiedToASubscriber)
{
    simulator sim;
    uint32_t s = bind("subscriber");
    ASSERT_EQ(vsan_host_subscribe(s), 0) << std::strerror(errno);
    ASSERT_EQ(vsan_create(s, 20, "twenty", 0), VSAN_OK);
    uint32_t state = 0;
    ASSERT_EQ(get_vsan_state(s, 20, &state), VSAN_OK);

    // Notifications of the create come first; the removal's is last.
    ASSERT_EQ(e2e::in_child([] { return vsan_remove(VSAN_LIB_SESSION, 20) == VSAN_OK ? 0 : 1; }), 0);
    uint32_t words[3] = {};
    for (;;) {
        mts_msg note{};
        ASSERT_EQ(vsan_host_next_notification(s, &note, 10000), 0) << std::strerror(errno);
        uint32_t kind = vsan_host_msg_opcode(&note);
        if (kind == VSAN_HOST_NOTIFY_VSAN_DELETED)
            EXPECT_EQ(vsan_deleted_get_info(mts_payload_get(&note), mts_payload_size(&note), &words[0], &words[1],
                                            &words[2]),
                      VSAN_OK);
        EXPECT_EQ(mts_drop(s, &note), 0);
        if (kind == VSAN_HOST_NOTIFY_VSAN_DELETED)
            break;
    }
    EXPECT_EQ(words[0], 20u);
    EXPECT_EQ(vsan_host_unbind(s), 0);
}

TEST(Sessions, ControlAnswersInFragmentsReachTheClientWhole)
{
    simulator sim;
    uint32_t s = bind(std::string(200, 'c').c_str());
    constexpr int calls = 500; // a call log far larger than one datagram
    for (int i = 0; i < calls; ++i) {
        uint32_t id;
        vsan_name_to_id(s, "nobody", &id);
    }
    char *reply = nullptr;
    ASSERT_EQ(vsan_host_sim_control(s, R"({"op":"log"})", &reply), 0) << std::strerror(errno);
    auto answer = nlohmann::json::parse(reply);
    free(reply);
    ASSERT_GT(answer.dump().size(), vsan::host::kMaxPayload);
    EXPECT_EQ(answer["calls"].size(), static_cast<size_t>(calls));
    EXPECT_EQ(answer["calls"][0]["request"], "name_to_id");
    EXPECT_EQ(vsan_host_unbind(s), 0);
}

} // namespace
