// The host's configuration database and interface-index conversion.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdlib>

#include "vsan_host.h"

// Only plain decimal digits from 1 to 4096 are accepted. A leading zero does not mean octal, so
// "0100" gives 100 and not 64; signs, blanks, hex prefixes and numbers too large for the type are
// refused.
TEST(Config, MaxVsansFromTheEnvironment)
{
    struct setting {
        const char *value; // nullptr: unset
        int result;
        uint32_t max;
    } cases[] = {
        {nullptr, 0, 4096}, {"1", 0, 1},       {"4096", 0, 4096}, {"0100", 0, 100},
        {"0", -1, 0},       {"4097", -1, 0},   {"", -1, 0},       {"12a", -1, 0},
        {"-5", -1, 0},      {" 12", -1, 0},    {"12 ", -1, 0},    {"+12", -1, 0},
        {"0x10", -1, 0},    {"99999999999999999999", -1, 0},
    };
    for (const auto &c : cases) {
        if (c.value)
            setenv("VSAN_HOST_MAX_VSANS", c.value, 1);
        else
            unsetenv("VSAN_HOST_MAX_VSANS");
        // The preset shows that a refused setting leaves the caller's variable unwritten.
        uint32_t max = 0xDEADBEEF;
        EXPECT_EQ(pdb_get_max_vsans(&max), c.result) << (c.value ? c.value : "unset");
        EXPECT_EQ(max, c.result == 0 ? c.max : 0xDEADBEEF) << (c.value ? c.value : "unset");
    }
    EXPECT_EQ(pdb_get_max_vsans(nullptr), -1);
}

TEST(Config, InterfaceIndicesTravelBigEndian)
{
    for (uint32_t v : {0u, 1u, 0x01020304u, 0xFFFFFFFFu, 0x80000000u}) {
        EXPECT_EQ(ntoh_if_index(hton_if_index(v)), v);
        EXPECT_EQ(hton_if_index(ntoh_if_index(v)), v);
        EXPECT_EQ(hton_if_index(v), htonl(v));
    }
    // The round trips above would also pass with no conversion at all, so the bytes in memory are
    // checked: 0x01020304 must start with 1.
    uint32_t wire = hton_if_index(0x01020304u);
    const auto *b = reinterpret_cast<const uint8_t *>(&wire);
    EXPECT_EQ(b[0], 1);
    EXPECT_EQ(b[3], 4);
}
