// GoogleTest tests of a small piece of switch-process code against a
// private vsan-simd per test: EXPECT_VSAN_CALL verified at the end of each
// test, a handler in the test process, a fault, and the call log.
//
//   cmake -S . -B build && cmake --build build && build/sim_test
#include <gtest/gtest.h>

#include <vsan.h>
#include <vsan_host.h>
#include <vsan_sim_testing.hpp>

namespace {

using namespace vsan::sim::testing;

// The code under test: the id of the VSAN named name, created as id when missing.
uint32_t lookup_or_create(uint32_t session, const char *name, uint32_t id, uint32_t *found)
{
    uint32_t status = vsan_name_to_id(session, name, found);
    if (status == VSAN_HOST_STATUS_VSAN_NOT_FOUND) {
        status = vsan_create(session, id, name, 0);
        *found = id;
    }
    return status;
}

class LookupOrCreate : public SimulatorTest {
protected:
    LookupOrCreate() : SimulatorTest({.seed = R"({"vsans": [{"id": 10, "name": "fabric-a"}]})"}) {}
    void SetUp() override { session = mts_bind(0, 0, nullptr, "sim_test"); }
    void TearDown() override
    {
        SimulatorTest::TearDown();
        vsan_host_unbind(session);
    }
    uint32_t session = 0;
};

TEST_F(LookupOrCreate, FindsAnExistingVsanWithoutCreating)
{
    EXPECT_VSAN_CALL(sim, "name_to_id").With(Arg("name", "fabric-a"));
    EXPECT_VSAN_CALL(sim, "create").Times(Never());
    uint32_t id = 0;
    EXPECT_EQ(lookup_or_create(session, "fabric-a", 30, &id), 0u);
    EXPECT_EQ(id, 10u);
}

TEST_F(LookupOrCreate, CreatesWhenTheManagerSaysNotFound)
{
    EXPECT_VSAN_CALL(sim, "name_to_id").With(Arg("name", "fabric-b")).WillOnce(Status("vsan_not_found"));
    EXPECT_VSAN_CALL(sim, "create").With(Arg("vsan", Range(1, 4094)), Arg("name", "fabric-b"));
    uint32_t id = 0;
    EXPECT_EQ(lookup_or_create(session, "fabric-b", 30, &id), 0u);
    EXPECT_EQ(id, 30u);
}

TEST_F(LookupOrCreate, AnswersFromAHandler)
{
    sim.on("name_to_id", [](const call &c) {
        return c.text("name") == "lab" ? Reply({Field("vsan", 77)}) : Status("vsan_not_found");
    });
    uint32_t id = 0;
    EXPECT_EQ(lookup_or_create(session, "lab", 30, &id), 0u);
    EXPECT_EQ(id, 77u);
}

TEST_F(LookupOrCreate, PassesOnARefusedCreate)
{
    sim.fault({.request = "create", .kind = VSAN_SIM_FAULT_STATUS, .status = VSAN_HOST_STATUS_TABLE_FULL});
    uint32_t id = 0;
    EXPECT_EQ(lookup_or_create(session, "fabric-z", 30, &id), VSAN_HOST_STATUS_TABLE_FULL);
    std::vector<call> creates = sim.calls("create");
    ASSERT_EQ(creates.size(), 1u);
    EXPECT_EQ(creates[0].text("name"), "fabric-z");
}

} // namespace
