// vsanctl capture replay: a capture of real exchanges with the seeded
// simulator, sent again to a private vsan-simd seeded alike (no
// difference), to one seeded with a fault (the field named, exit 1), and
// to the running manager.
#include <fstream>

#include <vsan.h>
#include <vsan_host.h>

#include "capture_writer.hpp"
#include "e2e.hpp"

namespace vsanctl_test {
namespace {

using capture_test::bytes;

// Each test first calls capture(), which talks to the fixture's own running simulator and writes
// the exchanges to a file in its runtime directory. The recorded requests create VSAN 50 and
// remove it again, so that simulator is left ready for the same requests to be replayed to it.
class Replay : public Vsanctl {
protected:
    // create 50 "north", name_to_id "north", remove 50, as the seeded
    // simulator answers them, with the two notifications they bring.
    std::string capture()
    {
        uint32_t s = vsan_host_open("recorded", nullptr, 1, 5000);
        EXPECT_NE(s, VSAN_HOST_BIND_FAILED);
        // The subscription comes before the first request, so that the notification of the create
        // can be received on this session.
        EXPECT_EQ(vsan_host_subscribe(s), 0);
        capture_test::capture_writer w;
        uint32_t session = w.session("recorded");
        // Sends one request and records it with its reply, then, if asked, waits for one
        // notification and records it after them. The file thus keeps the order in which things
        // happened.
        auto exchange = [&](uint32_t opcode, const bytes &request, bool notifies) {
            mts_msg reply{};
            EXPECT_EQ(vsan_mts_msg_send_recv(s, request.data(), static_cast<uint32_t>(request.size()), &reply, opcode), 0u);
            // The pointer leads into the reply message, so the payload is copied into the capture
            // before mts_drop releases it.
            const auto *p = static_cast<const uint8_t *>(mts_payload_get(&reply));
            w.exchange(session, opcode, request, bytes(p, p + mts_payload_size(&reply)));
            mts_drop(s, &reply);
            mts_msg note{};
            // The lookup brings no notification, and the flag spares it the wait. One that fails
            // to arrive is left out without a failure here; the count of 2 captured notifications
            // in the first test would show it.
            if (notifies && vsan_host_next_notification(s, &note, 10000) == 0) {
                const auto *n = static_cast<const uint8_t *>(mts_payload_get(&note));
                w.notification(session, vsan_host_msg_opcode(&note), bytes(n, n + mts_payload_size(&note)));
                mts_drop(s, &note);
            }
        };
        void *buf = nullptr;
        uint32_t len = 0;
        vsan_create_build_mts(50, "north", 0, &buf, &len);
        // The builder hands over a malloc'd buffer. It is copied and freed at once, as buf is used
        // again for the next request.
        bytes create(static_cast<uint8_t *>(buf), static_cast<uint8_t *>(buf) + len);
        std::free(buf);
        vsan_name_to_id_build_mts("north", nullptr, &buf, &len);
        bytes lookup(static_cast<uint8_t *>(buf), static_cast<uint8_t *>(buf) + len);
        std::free(buf);
        exchange(VSAN_OP_CREATE, create, true);
        exchange(VSAN_OP_NAME_TO_ID, lookup, false);
        // The body is the VSAN id as four bytes, highest first: 50. The remove comes last because
        // the lookup needs the name to exist.
        exchange(VSAN_OP_REMOVE, {0, 0, 0, 50}, true);
        vsan_host_unbind(s);
        std::string path = sim_.runtime_dir() + "/recorded.pcapng";
        w.save(path);
        return path;
    }

    // Copies the test seed with its "faults" replaced by the given JSON array, and returns the
    // path of the copy.
    std::string seed_with(const std::string &faults)
    {
        std::ifstream in(VSANCTL_TEST_SEED);
        json seed = json::parse(in);
        seed["faults"] = json::parse(faults);
        std::string path = sim_.runtime_dir() + "/faulted-seed.json";
        // The stream is a temporary, so the file is flushed and closed by the end of this line,
        // before another process opens it.
        std::ofstream(path) << seed.dump();
        return path;
    }
};

TEST_F(Replay, ZeroDifferencesAgainstASimulatorSeededAlike)
{
    std::string file = capture();
    result r = run({"--json", "capture", "replay", file, "--seed", VSANCTL_TEST_SEED});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    json doc = json::parse(r.out);
    EXPECT_EQ(doc["replayed"], 3);
    EXPECT_EQ(doc["matched"], 3);
    EXPECT_EQ(doc["differences"], json::array());
    // Two, not three: the create and the remove each bring a notification.
    EXPECT_EQ(doc["notifications"]["captured"], 2);
    EXPECT_EQ(doc["notifications"]["matched"], 2);
    EXPECT_EQ(run({"capture", "replay", file, "--seed", VSANCTL_TEST_SEED}).out,
              "replayed 3 requests: all matched; notifications: 2 of 2 captured came\n");
    // --session keeps the sessions whose name matches.
    EXPECT_EQ(json::parse(run({"--json", "capture", "replay", file, "--session", "rec*"}).out)["replayed"], 3);
    // A filter that matches no session is not a mismatch; the command reports that nothing was
    // replayed.
    EXPECT_EQ(run({"capture", "replay", file, "--session", "other"}).out, "replayed no request\n");
    // The running manager ends as it began: the same again there.
    EXPECT_EQ(run({"capture", "replay", file, "--manager"}).status, 0);
}

TEST_F(Replay, APlantedFaultIsReportedFieldByField)
{
    std::string file = capture();
    std::string seed = seed_with(R"([{"request": "name_to_id", "status": "vsan_not_found"}])");
    result r = run({"--json", "capture", "replay", file, "--seed", seed});
    EXPECT_EQ(r.status, 1) << r.err;
    json doc = json::parse(r.out);
    // The fault touches the lookup alone, so the create and the remove still match.
    EXPECT_EQ(doc["matched"], 2);
    EXPECT_EQ(doc["differed"], 1);
    ASSERT_FALSE(doc["differences"].empty()) << doc;
    const json &d = doc["differences"][0];
    // The index counts requests from 1, and the lookup is the second.
    EXPECT_EQ(d["index"], 2);
    EXPECT_EQ(d["request"], "name_to_id");
    EXPECT_EQ(d["field"], "status");
    EXPECT_EQ(d["captured"], "success (ok, 0x00000000)") << d;
    EXPECT_NE(d["got"].get<std::string>().find("vsan_not_found"), std::string::npos) << d;
    json fields = json::array();
    for (const auto &x : doc["differences"])
        fields.push_back(x["field"]);
    // One differing request can yield several differences. The failed lookup changes the status
    // and also gives VSAN 0 where 50 was captured, while "differed" stays 1.
    EXPECT_EQ(fields, json::parse(R"(["status", "vsan"])"));

    std::string human = run({"capture", "replay", file, "--seed", seed}).out;
    // The byte offset of the request in the file is printed too, but its value is left open here.
    EXPECT_NE(human.find("#2 name_to_id (" + file + " byte "), std::string::npos) << human;
    EXPECT_NE(human.find("): vsan: captured 50, got 0\n"), std::string::npos) << human;
    EXPECT_NE(human.find("replayed 3 requests: 2 matched, 1 differed"), std::string::npos) << human;
}

// A reply that never comes is a difference once --timeout has passed, and
// the replay goes on.
TEST_F(Replay, AReplyThatNeverComes)
{
    std::string file = capture();
    std::string seed = seed_with(R"([{"request": "name_to_id", "no_reply": true}])");
    // The short timeout bounds the wait for the reply that is held back.
    json doc = json::parse(run({"--json", "--timeout", "500", "capture", "replay", file, "--seed", seed}).out);
    EXPECT_EQ(doc["replayed"], 3);
    // A missing reply is one difference on "reply", with no further entries for the fields it
    // would have held.
    ASSERT_EQ(doc["differences"].size(), 1u) << doc;
    EXPECT_EQ(doc["differences"][0]["field"], "reply");
    EXPECT_EQ(doc["differences"][0]["request"], "name_to_id");
    EXPECT_EQ(doc["differences"][0]["got"].get<std::string>().rfind("(none: ", 0), 0u) << doc;
}

TEST_F(Replay, UsageAndUnreadableFiles)
{
    EXPECT_EQ(run({"capture", "replay"}).status, 2);
    // A private simulator and the running manager exclude each other. Exit status 2 is for wrong
    // usage, 1 for a replay that failed or differed.
    EXPECT_EQ(run({"capture", "replay", "x.pcapng", "--manager", "--seed", "s.json"}).status, 2);
    result missing = run({"capture", "replay", sim_.runtime_dir() + "/none.pcapng"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("none.pcapng: No such file or directory"), std::string::npos) << missing.err;
    std::string junk = sim_.runtime_dir() + "/junk";
    std::ofstream(junk) << "not a capture at all";
    result bad = run({"capture", "replay", junk});
    EXPECT_EQ(bad.status, 1);
    // A file that opens but is no capture is reported with the byte offset where reading stopped,
    // here the very start.
    EXPECT_NE(bad.err.find("junk: byte 0: "), std::string::npos) << bad.err;
    // The capture is a good one this time, so the junk file used as the seed is what makes the
    // command fail.
    result bad_seed = run({"capture", "replay", capture(), "--seed", junk});
    EXPECT_EQ(bad_seed.status, 1);
    EXPECT_NE(bad_seed.err.find("vsan-simd did not start with the seed"), std::string::npos) << bad_seed.err;
}

} // namespace
} // namespace vsanctl_test
