// The interface naming rule of vsan_host.h, both ways.
#include <cerrno>
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "vsan_host.h"

namespace {

// Both fields count from 1 in the name and from 0 in the index: an fc name is 0x01000000 + (first
// - 1) * 0x1000 + (second - 1). For fc3/48 that is 0x01000000 + 0x2000 + 0x2f = 0x0100202f. A
// port-channel is 0x04000000 plus its number less one.
struct named {
    const char *name;
    uint32_t if_index;
};

// The ends of each field and a few points inside.
constexpr named names[] = {
    {"fc1/1", 0x01000000u},         {"fc1/2", 0x01000001u},         {"fc2/1", 0x01001000u},
    {"fc1/4096", 0x01000fffu},      {"fc4096/4096", 0x01ffffffu},   {"fc3/48", 0x0100202fu},
    {"port-channel1", 0x04000000u}, {"port-channel4096", 0x04000fffu},
};

TEST(IfName, NamesAndIndicesRoundTrip)
{
    for (const auto &n : names) {
        uint32_t index = 0;
        ASSERT_EQ(vsan_host_if_index_from_name(n.name, &index), 0) << n.name;
        EXPECT_EQ(index, n.if_index) << n.name;
        char buf[VSAN_HOST_IF_NAME_SIZE];
        ASSERT_EQ(vsan_host_if_name(n.if_index, buf, sizeof buf), 0) << n.name;
        EXPECT_STREQ(buf, n.name);
    }
}

TEST(IfName, TextsThatNameNoInterfaceAreRefused)
{
    for (const char *text : {"", "fc", "fc1", "fc1/", "fc/1", "fc0/1", "fc1/0", "fc01/1", "fc1/01", "fc4097/1",
                             "fc1/4097", "fc1/1 ", " fc1/1", "FC1/1", "fc1/1/1", "fc-1/1", "port-channel",
                             "port-channel0", "port-channel4097", "port-channel01", "po1", "16777216",
                             "fc99999999999/1"}) {
        // An arbitrary value that must survive, since a refused name may not touch the caller's
        // index.
        uint32_t index = 12345;
        errno = 0;
        EXPECT_EQ(vsan_host_if_index_from_name(text, &index), -1) << '"' << text << '"';
        EXPECT_EQ(errno, EINVAL) << text;
        EXPECT_EQ(index, 12345u) << text;
    }
    uint32_t index = 0;
    EXPECT_EQ(vsan_host_if_index_from_name(nullptr, &index), -1);
    EXPECT_EQ(vsan_host_if_index_from_name("fc1/1", nullptr), -1);
}

TEST(IfName, IndicesOutsideTheRuleHaveNoName)
{
    // Several of these lie right beside a valid range: 0x00ffffff is one below fc1/1, 0x02000000
    // one above fc4096/4096, 0x03ffffff one below port-channel1 and 0x04001000 one above
    // port-channel4096.
    for (uint32_t index : {0u, 5u, 0x00ffffffu, 0x02000000u, 0x03ffffffu, 0x04001000u, 0xffffffffu}) {
        char buf[VSAN_HOST_IF_NAME_SIZE] = "untouched";
        errno = 0;
        EXPECT_EQ(vsan_host_if_name(index, buf, sizeof buf), -1) << index;
        EXPECT_EQ(errno, ENOENT);
        EXPECT_STREQ(buf, "untouched");
    }
}

TEST(IfName, ABufferTooSmallIsRefusedWhole)
{
    char buf[6] = "xxxxx";
    errno = 0;
    EXPECT_EQ(vsan_host_if_name(0x01000000u, buf, 5), -1) << "fc1/1 and its NUL need 6 bytes";
    EXPECT_EQ(errno, ERANGE);
    EXPECT_STREQ(buf, "xxxxx");
    // Six bytes are an exact fit, five characters and the NUL, so the limit is not one too strict.
    EXPECT_EQ(vsan_host_if_name(0x01000000u, buf, 6), 0);
    EXPECT_STREQ(buf, "fc1/1");
    EXPECT_EQ(vsan_host_if_name(0x01000000u, nullptr, 0), -1);
}

} // namespace
