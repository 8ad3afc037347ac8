// A capture read as exchanges: requests tied to their replies by process,
// session and token, whatever comes between; what cannot be answered from
// is kept as such.
#include <gtest/gtest.h>

#include "capture/exchanges.hpp"
#include "capture_writer.hpp"

namespace {

using capture_test::bytes;
using capture_test::capture_writer;
using vsan::capture::read_exchanges;

TEST(Exchanges, RepliesFindTheirRequestsByToken)
{
    capture_writer w;
    uint32_t a = w.session("a"), b = w.session("b");
    w.request(a, 109, 7, {1});
    w.request(b, 109, 7, {2});                      // the same token in another session
    w.reply(b, 109, 7, {0x20});
    w.reply(a, 109, 9, {0x99});                     // a reply to no request in the capture
    w.reply(a, 109, 7, {}, -1);                     // a receive that failed (EINTR)
    w.reply(a, 109, 7, {0x10, 0x11, 0x12, 0x13}, 0, 2); // its reply, cut to 2 bytes
    w.request(a, 110, 8, {3}, 1, -1);               // a send that failed: no exchange
    w.request(a, 111, 10, {4});                     // never answered
    w.notification(b, 0x00010001u, {5, 6});
    auto log = read_exchanges(w.data());
    EXPECT_FALSE(log.error);
    EXPECT_EQ(log.records, 9u);
    ASSERT_EQ(log.exchanges.size(), 3u);
    EXPECT_EQ(log.exchanges[0].session_name, "a");
    EXPECT_EQ(log.exchanges[0].request, bytes{1});
    EXPECT_TRUE(log.exchanges[0].answered);
    EXPECT_EQ(log.exchanges[0].reply, (bytes{0x10, 0x11}));
    EXPECT_TRUE(log.exchanges[0].reply_cut);
    EXPECT_EQ(log.exchanges[1].reply, bytes{0x20});
    EXPECT_FALSE(log.exchanges[1].reply_cut);
    EXPECT_EQ(log.exchanges[2].opcode, 111u);
    EXPECT_FALSE(log.exchanges[2].answered);
    EXPECT_LT(log.exchanges[0].time_ns, log.exchanges[1].time_ns);
    ASSERT_EQ(log.notes.size(), 1u);
    EXPECT_EQ(log.notes[0].opcode, 0x00010001u);
    EXPECT_EQ(log.notes[0].payload, (bytes{5, 6}));
    EXPECT_GT(log.notes[0].time_ns, log.exchanges[2].time_ns);
}

TEST(Exchanges, ACaptureCutShortKeepsItsWholeRecords)
{
    capture_writer w;
    uint32_t s = w.session("s");
    w.exchange(s, 108, {0, 0, 0, 1}, {0, 0, 0, 1});
    w.exchange(s, 108, {0, 0, 0, 2}, {0, 0, 0, 1});
    bytes cut(w.data().begin(), w.data().end() - 3);
    auto log = read_exchanges(cut);
    ASSERT_TRUE(log.error);
    EXPECT_EQ(log.records, 3u);
    ASSERT_EQ(log.exchanges.size(), 2u);
    EXPECT_TRUE(log.exchanges[0].answered);
    EXPECT_FALSE(log.exchanges[1].answered);
}

} // namespace
