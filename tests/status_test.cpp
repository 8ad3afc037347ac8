// Status texts: one for success and each library code, a generic one for
// every other word (the manager's own), never NULL.
#include <gtest/gtest.h>

#include <cstring>

#include "vsan.h"

TEST(StatusText, NamesEachLibraryCodeAndCallsTheRestManagerStatus)
{
    const struct {
        uint32_t status;
        const char *text;
    } cases[] = {
        {VSAN_OK, "success"},
        {VSAN_ERR_NOT_FOUND, "not found"},
        {VSAN_ERR_FAILURE, "malformed reply or no memory"},
        {VSAN_ERR_RECV, "receiving the reply failed"},
        {VSAN_ERR_TRANSPORT, "transport failure"},
        {1u, "manager status"},
        {0x40190003u, "manager status"},
        {0xFFFFFFFFu, "manager status"},
    };
    for (const auto &c : cases) {
        const char *t = vsan_strerror(c.status);
        ASSERT_NE(t, nullptr);
        EXPECT_STREQ(t, c.text) << std::hex << c.status;
    }
}
