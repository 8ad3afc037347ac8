// The names and texts of statuses: the library's codes and the host
// manager's words.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <thread>

#include "vsan.h"
#include "vsan_host.h"

namespace {

// One row of the table below, which is the reference for the lookups in both directions, from word
// to name and back.
struct named_status {
    uint32_t word;
    const char *name;
};

// The names as docs/simulator.md and the call log give them.
constexpr named_status kTable[] = {
    {VSAN_OK, "ok"},
    {VSAN_ERR_NOT_FOUND, "not_found"},
    {VSAN_ERR_FAILURE, "failure"},
    {VSAN_ERR_RECV, "recv"},
    {VSAN_ERR_TRANSPORT, "transport"},
    {0x40190101, "vsan_id_invalid"},
    {0x40190102, "vsan_not_found"},
    {0x40190103, "vsan_exists"},
    {0x40190104, "name_in_use"},
    {0x40190105, "name_invalid"},
    {0x40190106, "attr_not_found"},
    {0x40190107, "attr_bad_length"},
    {0x40190108, "attr_required"},
    {0x40190109, "attr_space_full"},
    {0x4019010a, "port_not_found"},
    {0x4019010b, "port_id_invalid"},
    {0x4019010c, "reply_too_large"},
    {0x4019010d, "malformed"},
    {0x4019010e, "unknown_opcode"},
    {0x4019010f, "no_memory"},
    {0x40190110, "state_write_failed"},
    {0x40190111, "vdc_unknown"},
    {0x40190112, "table_full"},
    {0x40190113, "attr_read_only"},
    {0x40190114, "handler_failed"},
};

} // namespace

// Checks each row on its own and the texts against each other: insert() reports false in its
// second member when an earlier row had the same text.
TEST(StatusNames, EveryWordHasItsNameADistinctTextAndRoundTrips)
{
    std::set<std::string> texts;
    for (const auto &s : kTable) {
        SCOPED_TRACE(s.name);
        const char *name = vsan_host_status_name(s.word);
        ASSERT_NE(name, nullptr);
        EXPECT_STREQ(name, s.name);
        std::string text = vsan_host_strerror(s.word);
        EXPECT_FALSE(text.empty());
        EXPECT_TRUE(texts.insert(text).second) << "shared text: " << text;
        uint32_t back = 0;
        EXPECT_EQ(vsan_host_status_from_name(s.name, &back), 0);
        EXPECT_EQ(back, s.word);
    }
    EXPECT_STREQ(vsan_host_strerror(VSAN_HOST_STATUS_VSAN_NOT_FOUND), "no such VSAN");
}

// Compares with vsan_strerror() itself and not with copied strings, so the two libraries cannot
// drift apart in what they say about these codes.
TEST(StatusNames, LibraryCodesReadAsTheLibraryPutsThem)
{
    for (uint32_t code : {VSAN_OK, VSAN_ERR_NOT_FOUND, VSAN_ERR_FAILURE, VSAN_ERR_RECV, VSAN_ERR_TRANSPORT})
        EXPECT_STREQ(vsan_host_strerror(code), vsan_strerror(code)) << std::hex << code;
}

TEST(StatusNames, UnknownWordsAndNames)
{
    EXPECT_EQ(vsan_host_status_name(0x12345678), nullptr);
    // The word right after the last one in the table, 0x40190114, so the end of the known range is
    // exact.
    EXPECT_EQ(vsan_host_status_name(0x40190115), nullptr);
    const char *mine = vsan_host_strerror(0x12345678);
    EXPECT_STREQ(mine, "unknown status 0x12345678");
    std::string other;
    // join() comes before other is read, so the thread has finished writing it.
    std::thread([&] { other = vsan_host_strerror(0x40190115); }).join();
    EXPECT_EQ(other, "unknown status 0x40190115");
    // The pointer was taken before the other thread asked for its text. A buffer shared between
    // threads would now read 0x40190115.
    EXPECT_STREQ(mine, "unknown status 0x12345678"); // each thread has a text of its own

    uint32_t untouched = 7;
    // Names match exactly or not at all: the list has an empty one, one in capitals, one with a
    // trailing blank, a number, and the beginning of a known name.
    for (const char *name : {"", "VSAN_NOT_FOUND", "vsan_not_found ", "0x40190102", "vsan_not"})
        EXPECT_EQ(vsan_host_status_from_name(name, &untouched), -1) << name;
    EXPECT_EQ(vsan_host_status_from_name(nullptr, &untouched), -1);
    EXPECT_EQ(vsan_host_status_from_name("ok", nullptr), -1);
    // 7 has survived the failed lookups, so a caller may set a default beforehand and keep it on
    // failure.
    EXPECT_EQ(untouched, 7u);
}
