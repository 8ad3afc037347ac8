// The call log's entries, field by field and in the file's member order,
// for a request of every opcode served, refused as malformed, unknown, and
// answered by each kind of fault.  The expected lines are in
// call_log_entries.txt; VSAN_UPDATE_CALL_LOG_ENTRIES=1 rewrites that file
// from what the simulator logs (to review by hand).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>

#include "e2e_support.hpp"
#include "vsan.h"
#include "vsan_sim_testing.hpp"

namespace {

using e2e::bytes;
using e2e::raw_client;
using vsan::host::kind;
using vsan::sim::testing::simulator;

// The test sends the list in order and picks entry 1 by index, so an entry's place matters as well
// as its content.
struct sample {
    uint32_t opcode;
    bytes payload;
};

// Copies what a build call left in buf and frees the original, so buf dangles afterwards until the
// next build call sets it.
bytes take(void *buf, uint32_t len)
{
    bytes b(static_cast<uint8_t *>(buf), static_cast<uint8_t *>(buf) + len);
    std::free(buf);
    return b;
}

// Bit 0 is the top bit of byte 0: id 10 goes to byte 10 / 8 = 1 as 0x80 >> 2 = 0x20. Ids are not
// checked, so each must be below eight times the size of bits.
vsan_bitmap bitmap_of(std::initializer_list<uint32_t> ids)
{
    vsan_bitmap b{};
    b.len = sizeof b.bits;
    for (uint32_t v : ids)
        b.bits[v / 8] = static_cast<uint8_t>(b.bits[v / 8] | (0x80u >> (v % 8)));
    return b;
}

// One well-formed request per opcode, as the library builds it.
std::vector<sample> library_samples()
{
    // The order here is the order of the log lines, and so of the expected file. VSAN 20 is
    // created first and removed last, and name_to_id must stay second because the fault rounds use
    // samples[1].
    std::vector<sample> out;
    void *buf = nullptr;
    uint32_t len = 0;
    // Captures by reference, so it takes whatever the latest build call stored in buf and len.
    // Call it exactly once after each build; a second call would free the same buffer twice.
    auto add = [&](uint32_t op) { out.push_back({op, take(buf, len)}); };
    uint32_t id = 0;
    char *text = nullptr;

    // The byte 0xff can never occur in valid UTF-8, so this entry also pins how the log writes a
    // name that is not plain text.
    vsan_create_build_mts(20, "west\xff", 3, &buf, &len);
    add(110);
    vsan_name_to_id_build_mts("east", &id, &buf, &len);
    add(109);
    is_vsan_active_build_mts(10, &buf, &len);
    add(108);
    vsan_ascii_gen_build_mts(&text, &buf, &len);
    add(113);
    vsan_show_debug_flags_build_mts(&text, &buf, &len);
    add(134);
    uint8_t value[4] = {0, 0, 0, 1};
    // Declared ahead of first, which points to it. The chain thus has one node with a four-byte
    // value and one with a null value of length zero.
    vsan_attr second{nullptr, 0, 2, 0, nullptr};
    vsan_attr first{&second, 0, 1, 4, value};
    vsan_attr *head = &first;
    id = 10;
    vsan_search_and_update_build_mts(&id, &head, &buf, &len);
    add(105);
    vsan_search_and_update_global_build_mts(&head, &buf, &len);
    add(106);
    vsan_attr_remove_build_mts(10, 1, &buf, &len);
    add(112);
    vsan_get_vsans_for_attr_value_build_mts(1, 4, value, nullptr, &buf, &len);
    add(107);
    vsan_fctimer_values timers{};
    // Sets the bits 0x40, 0x04, 0x02 and 0x01, so the first byte of the bitmap is 0x47.
    timers.vsans = bitmap_of({1, 5, 6, 7});
    vsan_get_per_vsan_fctimer_values_build_mts(&timers, &buf, &len);
    add(8002);
    vsan_get_port_membership_build_mts(7, &id, &buf, &len);
    add(114);
    uint32_t ports[2] = {7, 8};
    uint32_t *list = ports, count = 2, *second_list = nullptr, second_count = 0;
    vsan_get_port_active_membership_build_mts(&list, &count, &second_list, &second_count, &buf, &len);
    add(115);
    vsan_port_id port{{0, 0, 0, 7, 0, 0, 0, 0}};
    vsan_update_port_membership_build_mts(port, 10, &buf, &len);
    add(118);
    vsan_bitmap vsans = bitmap_of({1, 2, 10});
    vsan_get_port_trunking_membership_build_mts(7, &vsans, &buf, &len);
    add(116);
    uint32_t port_value = 7;
    vsan_get_port_active_trunking_membership_build_mts(&port_value, &vsans, &buf, &len);
    add(117);
    vsan_update_port_trunking_membership_build_mts(port, 9, &vsans, &buf, &len);
    add(119);
    void *entries = nullptr;
    vsan_get_per_vsan_membership_info_build_mts(10, &entries, &count, &buf, &len);
    add(120);
    vsan_get_per_vsan_trunking_membership_info_build_mts(10, &entries, &count, &buf, &len);
    add(121);
    vsan_get_iscsidevice_vsan_list_build_mts("iqn.dev", &vsans, &buf, &len);
    add(141);
    vsan_set_iscsidevice_vsan_list_build_mts("iqn.dev", 7, &vsans, &buf, &len);
    add(142);
    vsan_remove_build_mts(20, &buf, &len);
    add(111);
    return out;
}

const char *entries_file = VSAN_CALL_LOG_ENTRIES;

// A log line with its time member (which differs from run to run) replaced.
std::string without_time(const std::string &line)
{
    // Matches only a UTC time with exactly three decimals. A time written any other way stays in
    // the line and makes the comparison with the expected file fail.
    static const std::regex time(R"re("time":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z")re");
    return std::regex_replace(line, time, R"("time":"T")");
}

TEST(CallLogEntries, EveryKindOfCallIsLoggedAsItWasBefore)
{
    e2e::scratch_dir scratch;
    std::string log_file = scratch.file("calls.log");
    simulator sim({.seed = R"({"vsans": [{"id": 10, "name": "east"}]})", .args = {"--log", log_file}});
    raw_client c(sim.runtime_dir(), "log session");
    std::vector<sample> samples = library_samples();
    // Each request waits for its reply before the next one goes out, which keeps the log in the
    // order of the samples.
    for (const auto &s : samples)
        c.request(s.opcode, s.payload);
    for (const auto &s : samples) { // one byte longer: malformed
        bytes longer = s.payload;
        longer.push_back(0);
        c.request(s.opcode, longer);
    }
    c.request(7, {1, 2, 3});
    // One entry per sample as built, one per lengthened sample, and one for opcode 7: with 21
    // samples that is 43.
    size_t logged = 2 * samples.size() + 1;
    // Each fault has count 1, so it is spent on the one request sent below and cannot touch the
    // next round. A new connection per action keeps the one that gets closed away from the others.
    for (const char *action : {R"({"status": 1075118341})", R"({"truncate": 2})", R"({"delay_ms": 1})",
                               R"({"no_reply": true})", R"({"close": true})"}) {
        nlohmann::json f = nlohmann::json::parse(action);
        f["op"] = "fault_set";
        f["opcode"] = 109;
        f["count"] = 1;
        raw_client faulted(sim.runtime_dir(), std::string("faulted ") + action);
        ASSERT_EQ(faulted.control(f)["ok"], true);
        faulted.send(kind::request, 109, 1, samples[1].payload);
        // The two remaining actions, no_reply and close, produce no reply to wait for.
        if (f.contains("status") || f.contains("truncate") || f.contains("delay_ms"))
            ASSERT_TRUE(faulted.recv());
        logged += 1;
        // With no reply to mark the end of the request, the log itself is polled until it has
        // grown by one. This also keeps the entries in the order of the actions.
        for (int round = 0; c.control({{"op", "log"}})["calls"].size() < logged; ++round)
            ASSERT_LT(round, 100000) << "the faulted request was never logged";
    }
    nlohmann::json calls = c.control({{"op", "log"}})["calls"];

    std::string text = e2e::read_file(log_file);
    std::vector<std::string> lines;
    size_t start = 0, end;
    // Takes only lines ended by a newline; an unfinished last line is left out and shows up as a
    // wrong count below.
    while ((end = text.find('\n', start)) != std::string::npos) {
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    ASSERT_EQ(lines.size(), calls.size());
    std::string got;
    for (size_t i = 0; i < lines.size(); ++i) {
        // Compares parsed values, so member order does not count here. It is the text comparison
        // at the end that pins the order.
        EXPECT_EQ(nlohmann::json::parse(lines[i]), calls[i]) << "the log operation and the file differ at " << i;
        got += without_time(lines[i]) + "\n";
    }
    // Being set is enough, even to an empty value. The skip leaves the test here, so a run that
    // rewrites the file never reports a match.
    if (std::getenv("VSAN_UPDATE_CALL_LOG_ENTRIES")) {
        std::ofstream(entries_file) << got;
        GTEST_SKIP() << "rewrote " << entries_file;
    }
    EXPECT_EQ(got, e2e::read_file(entries_file));
}

} // namespace
