// Every request of the library against a vsan-simd seeded with
// examples/seed.json, through libvsan and the real host platform.  Each case
// runs in a process of its own, so the library's own session is fresh.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "vsan.h"
#include "vsan_host.h"
#include "vsan_sim_testing.hpp"

using nlohmann::json;

// The manager's status words (docs/simulator.md).
namespace manager {
inline constexpr uint32_t vsan_id_invalid = 0x40190101;
inline constexpr uint32_t vsan_not_found = 0x40190102;
inline constexpr uint32_t vsan_exists = 0x40190103;
inline constexpr uint32_t name_in_use = 0x40190104;
inline constexpr uint32_t name_invalid = 0x40190105;
inline constexpr uint32_t attr_not_found = 0x40190106;
inline constexpr uint32_t attr_bad_length = 0x40190107;
inline constexpr uint32_t attr_required = 0x40190108;
inline constexpr uint32_t port_not_found = 0x4019010a;
inline constexpr uint32_t port_id_invalid = 0x4019010b;
inline constexpr uint32_t malformed = 0x4019010d;
inline constexpr uint32_t unknown_opcode = 0x4019010e;
inline constexpr uint32_t attr_read_only = 0x40190113;
} // namespace manager

inline constexpr uint32_t lib = VSAN_LIB_SESSION;

// Gives each test a simulator of its own, started in SetUp and stopped in TearDown. Sessions
// opened by subscriber() or control() are collected in sessions, so a test has nothing to unbind
// itself.
class E2eRequests : public ::testing::Test {
protected:
    void SetUp() override
    {
        vsan::sim::testing::options o;
        o.seed = VSAN_EXAMPLE_SEED;
        sim = std::make_unique<vsan::sim::testing::simulator>(o);
    }
    void TearDown() override
    {
        // Unbinds before the simulator stops, while there is still a peer; the stop must then end
        // with status 0.
        for (uint32_t s : sessions)
            vsan_host_unbind(s);
        EXPECT_EQ(sim->stop(), 0);
    }

    // A session of the test's own that receives every notification.
    uint32_t subscriber()
    {
        uint8_t block[24] = {};
        uint32_t s = mts_bind(4, 0xFFFFFFFF, block, "e2e subscriber");
        EXPECT_NE(s, VSAN_HOST_BIND_FAILED);
        EXPECT_EQ(vsan_host_subscribe(s), 0);
        sessions.push_back(s);
        return s;
    }
    // The next notification of session s, which must be of this kind.
    std::vector<uint8_t> next_note(uint32_t s, uint32_t kind)
    {
        mts_msg msg{};
        if (vsan_host_next_notification(s, &msg, 10000) != 0) {
            ADD_FAILURE() << "no notification";
            return {};
        }
        // A wrong kind is recorded but does not return, so the message is still copied and
        // dropped.
        EXPECT_EQ(vsan_host_msg_opcode(&msg), kind);
        auto p = static_cast<const uint8_t *>(mts_payload_get(&msg));
        // The payload is copied because p points into the message, which the drop below gives
        // back.
        std::vector<uint8_t> payload(p, p + mts_payload_size(&msg));
        EXPECT_EQ(mts_drop(s, &msg), 0);
        return payload;
    }
    // Nothing further has been notified to s.
    void no_note(uint32_t s)
    {
        mts_msg msg{};
        // With a limit of 0 instead of next_note's 10000, this looks at what has already arrived
        // and does not wait for more.
        EXPECT_NE(vsan_host_next_notification(s, &msg, 0), 0) << "kind " << vsan_host_msg_opcode(&msg);
    }
    json control(const json &request)
    {
        uint8_t block[24] = {};
        // The session is bound at the first call and reused by later ones.
        if (control_session == VSAN_HOST_BIND_FAILED) {
            control_session = mts_bind(4, 0xFFFFFFFF, block, "e2e control");
            sessions.push_back(control_session);
        }
        char *answer = nullptr;
        EXPECT_EQ(vsan_host_sim_control(control_session, request.dump().c_str(), &answer), 0);
        // No answer becomes a JSON null. The answer is the caller's to free, and free accepts a
        // null pointer.
        json j = answer ? json::parse(answer) : json();
        std::free(answer);
        return j;
    }

    std::unique_ptr<vsan::sim::testing::simulator> sim;
    std::vector<uint32_t> sessions;
    uint32_t control_session = VSAN_HOST_BIND_FAILED;
};

// Writes index big-endian into the first four bytes and leaves the rest zero: 0x01020304 gives 1,
// 2, 3, 4.
inline vsan_port_id port_id(uint32_t index)
{
    vsan_port_id p{};
    for (int i = 0; i < 4; ++i)
        p.bytes[i] = static_cast<uint8_t>(index >> (24 - 8 * i));
    return p;
}

// The highest bit of a byte is its lowest id: id 10 sets 0x20 in byte 1. The length of 512 bytes
// covers ids 0 to 4095, so ids must stay below 4096.
inline vsan_bitmap bitmap_of(std::initializer_list<uint32_t> ids)
{
    vsan_bitmap b{};
    b.len = 512;
    for (uint32_t id : ids)
        b.bits[id / 8] = static_cast<uint8_t>(b.bits[id / 8] | (0x80u >> (id % 8)));
    return b;
}

// Inverse of bitmap_of, ascending and without duplicates whatever the order given there: {9, 3, 9}
// comes back as {3, 9}. It scans all 4096 ids and does not consult len.
inline std::vector<uint32_t> ids_of(const vsan_bitmap &b)
{
    std::vector<uint32_t> ids;
    for (uint32_t id = 0; id < 4096; ++id)
        if (b.bits[id / 8] & (0x80u >> (id % 8)))
            ids.push_back(id);
    return ids;
}

using ids = std::vector<uint32_t>;
