// libvsan-capture.so over the host platform, end to end: what a client
// process sees is the same with and without it (results and errno, under
// faults too), and what it records is every call, readable whatever ends
// the process.  vsan-simd --capture is checked against the same exchanges.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "capture/reader.hpp"
#include "run.hpp"
#include "vsan.h"
#include "vsan_host.h"
#include "vsan_sim_testing.hpp"

using namespace vsan::capture;
using capture_test::run;

namespace {

// A capture read whole: its records point into bytes.
struct capture {
    // Has to stay unchanged while r and records are in use, since a record's payload is a pointer
    // into it.
    std::vector<uint8_t> bytes;
    std::unique_ptr<reader> r;
    std::vector<record> records;
    // Set when reading stopped at something that is not a whole, valid block. The records before
    // it are kept.
    std::optional<read_error> error;
    bool exists = false;

    explicit capture(const std::string &path)
    {
        std::string err;
        // A file that cannot be loaded leaves exists false and records empty. The message in err
        // is dropped, so a test that needs the file has to check exists.
        exists = load_file(path, bytes, err);
        r = std::make_unique<reader>(bytes);
        for (record rec; exists && r->next(rec);)
            records.push_back(rec);
        error = r->error();
    }
    // The pointers are into records, so they last as long as this object and not longer. File
    // order is kept, which is why back() on the result is the latest record of that kind.
    std::vector<const record *> of(enum kind k) const
    {
        std::vector<const record *> out;
        for (const record &rec : records)
            if (rec.h.kind == k)
                out.push_back(&rec);
        return out;
    }
};

// Each test gets an empty directory for its captures. The usual pattern is to run the client once
// plainly and once with the library preloaded, each time against a new simulator, and then to
// compare the outputs and read the file left behind.
class CapturePreload : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id and the test's name keep tests that run side by side apart. Anything left
        // under the same name by an earlier run is removed first.
        dir = std::filesystem::temp_directory_path() /
              ("vsan-capture-test-" + std::to_string(getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    // The seed is the same for every simulator, so two runs of the client start from the same
    // state and their outputs can be compared as text.
    std::unique_ptr<vsan::sim::testing::simulator> start_sim(std::vector<std::string> args = {})
    {
        vsan::sim::testing::options o;
        o.seed = VSAN_EXAMPLE_SEED;
        o.args = std::move(args);
        return std::make_unique<vsan::sim::testing::simulator>(o);
    }

    // The client's run in a fresh simulator of its own, with env added.
    capture_test::ran client(const std::string &mode, const std::map<std::string, std::string> &env,
                             std::vector<std::string> sim_args = {})
    {
        // The families mode creates, removes and updates things, so a simulator used twice would
        // answer the second run differently. It is stopped before returning, so a capture it wrote
        // itself is read only after it has ended.
        auto sim = start_sim(std::move(sim_args));
        auto r = run({VSAN_CAPTURE_CLIENT, mode}, env);
        EXPECT_EQ(sim->stop(), 0);
        return r;
    }

    // These go into the client's environment alone; the test process and the simulator run without
    // the library.
    std::map<std::string, std::string> preload(const std::string &file)
    {
        return {{"LD_PRELOAD", VSAN_CAPTURE_LIB}, {"VSAN_CAPTURE", file}};
    }

    std::string path(const std::string &name) const { return (dir / name).string(); }

    std::filesystem::path dir;
};

// Takes the stored bytes, which may be fewer than payload_length, and by length, so zero bytes in
// a payload are kept.
std::string payload_text(const record &r) { return {reinterpret_cast<const char *>(r.payload), r.stored}; }

} // namespace

// Three views of one run are compared: the client's output with and without the library, the
// library's capture, and the capture the simulator wrote of the same exchanges.
TEST_F(CapturePreload, EveryRequestFamilyIsRecordedAndTheClientSeesTheSame)
{
    auto plain = client("families", {});
    ASSERT_EQ(plain.status, 0) << plain.err;
    const std::string file = path("families.pcapng"), sim_file = path("sim.pcapng");
    auto captured = client("families", preload(file), {"--capture", sim_file});
    ASSERT_EQ(captured.status, 0) << captured.err;
    EXPECT_EQ(captured.out, plain.out);
    EXPECT_EQ(captured.err, "");

    capture c(file);
    ASSERT_TRUE(c.exists);
    ASSERT_FALSE(c.error) << describe(*c.error);
    // Two binds: the library's own session and the watcher's.
    std::set<std::string> bound;
    // A set, so it shows which names were bound but not how often. The name is checked both as the
    // bind's own payload and as the session the reader tied to the record.
    for (const record *b : c.of(kind::bind)) {
        bound.insert(payload_text(*b));
        EXPECT_EQ(b->session->name, payload_text(*b));
        EXPECT_NE(b->h.result, -1);
    }
    EXPECT_EQ(bound, (std::set<std::string>{"vsan lib session", "capture watcher"}));

    // Every request of the table, each with its reply tied by token.
    std::map<uint32_t, const record *> requests;
    for (const record *q : c.of(kind::request)) {
        EXPECT_EQ(q->h.result, 0);
        EXPECT_NE(q->h.token, 0u);
        EXPECT_EQ(q->h.dest[0], 0xFE);
        EXPECT_NE(q->h.thread, 0u);
        // Keyed by opcode: if an opcode was sent more than once, the last request stands for it.
        requests[q->h.opcode] = q;
    }
    size_t n = 0;
    // Walks the library's own table, n counting down to 0, so an opcode added there fails here
    // until the client's families mode sends it too.
    for (const vsan_request_kind *k = vsan_request_table(&n); n > 0; k++, n--) {
        // Has to be an ASSERT: for a missing opcode, the lookup on the next line would insert a
        // null pointer that is then dereferenced.
        ASSERT_TRUE(requests.count(k->opcode)) << k->name;
        const record *q = requests[k->opcode];
        const record *reply = nullptr;
        // Session and token together identify the exchange, as two sessions may use the same
        // token.
        for (const record *p : c.of(kind::reply))
            if (p->h.session == q->h.session && p->h.token == q->h.token)
                reply = p;
        ASSERT_NE(reply, nullptr) << k->name;
        EXPECT_EQ(reply->h.opcode, k->opcode) << k->name;
        EXPECT_GE(reply->h.result, 0) << k->name;
        EXPECT_GT(reply->h.latency_ns, 0u) << k->name;
        EXPECT_GE(reply->h.payload_length, 4u) << k->name;
    }
    EXPECT_NE(payload_text(*requests[VSAN_OP_NAME_TO_ID]).find("fabric-a"), std::string::npos);
    // No request went unanswered, so none was released unanswered.
    EXPECT_TRUE(c.of(kind::drop).empty());
    auto notes = c.of(kind::notification);
    ASSERT_FALSE(notes.empty());
    // The client stops reading at the removal of VSAN 50, so that notification is the last one
    // recorded, whatever came before it.
    EXPECT_EQ(notes.back()->h.opcode, VSAN_HOST_NOTIFY_VSAN_DELETED);
    EXPECT_EQ(notes.back()->session->name, "capture watcher");
    EXPECT_EQ(notes.back()->stored, 12u);

    // The manager's side saw the same requests with the same payloads.
    capture m(sim_file);
    ASSERT_FALSE(m.error) << describe(*m.error);
    // Vectors and not sets, so the comparison below covers order and number as well as opcodes and
    // payload bytes.
    std::vector<std::pair<uint32_t, std::string>> sent, served;
    for (const record *q : c.of(kind::request))
        sent.emplace_back(q->h.opcode, payload_text(*q));
    for (const record *q : m.of(kind::request)) {
        EXPECT_TRUE(q->h.flags & flag_manager);
        EXPECT_EQ(q->h.pid, static_cast<uint32_t>(q->h.pid));
        served.emplace_back(q->h.opcode, payload_text(*q));
    }
    EXPECT_EQ(served, sent);
    EXPECT_EQ(m.of(kind::reply).size(), served.size());
    EXPECT_FALSE(m.of(kind::notification).empty());
}

// Each case runs the client twice under the same fault and expects the same status and output. The
// capture then has to show how the receive ended.
TEST_F(CapturePreload, FaultsLeaveEveryResultAndErrnoAsTheyWere)
{
    struct {
        const char *what;
        std::vector<std::string> sim_args;
        std::map<std::string, std::string> env;
        bool dev_full;
        int receive_errno; // of the failed receive recorded, 0 for none
    } cases[] = {
        {"no reply", {"--fault", "state:no_reply"}, {{"VSAN_TIMEOUT_MS", "200"}}, false, ETIMEDOUT},
        {"close", {"--fault", "state:close"}, {}, false, ECONNRESET},
        {"manager status", {"--fault", "state:status=vsan_not_found"}, {}, false, 0},
        {"full disk", {}, {}, true, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        auto plain = client("one", c.env, c.sim_args);
        // Every write to /dev/full fails with ENOSPC, which stands in for a full disk without
        // filling one.
        const std::string file = c.dev_full ? "/dev/full" : path(std::string(c.what) + ".pcapng");
        auto env = c.env;
        // Merged into a copy, so the plain run above had the case's own variables and not the
        // preload ones.
        env.merge(preload(file));
        auto captured = client("one", env, c.sim_args);
        EXPECT_EQ(captured.status, plain.status);
        EXPECT_EQ(captured.out, plain.out);
        if (c.dev_full) {
            // Said once when it fails, and counted at exit.
            EXPECT_NE(captured.err.find("libvsan-capture: cannot write /dev/full: No space left on device"),
                      std::string::npos)
                << captured.err;
            // The second search starts one past the first match, so finding nothing means the
            // message was printed only once.
            EXPECT_EQ(captured.err.find("cannot write", captured.err.find("cannot write") + 1), std::string::npos);
            EXPECT_NE(captured.err.find("records not written to /dev/full"), std::string::npos) << captured.err;
            // /dev/full keeps nothing, so there is no capture to read back.
            continue;
        }
        EXPECT_EQ(captured.err, plain.err);
        capture cap(file);
        ASSERT_FALSE(cap.error) << describe(*cap.error);
        auto replies = cap.of(kind::reply);
        ASSERT_FALSE(replies.empty());
        if (c.receive_errno) {
            EXPECT_EQ(replies.back()->h.result, -1);
            EXPECT_EQ(replies.back()->h.error, static_cast<uint32_t>(c.receive_errno));
            EXPECT_EQ(replies.back()->h.opcode, VSAN_OP_STATE);
            // The request was released without its reply.
            auto drops = cap.of(kind::drop);
            ASSERT_EQ(drops.size(), 1u);
            // The same token ties the drop to the receive that failed.
            EXPECT_EQ(drops[0]->h.token, replies.back()->h.token);
        } else {
            EXPECT_GE(replies.back()->h.result, 0);
        }
    }

    // No manager at all: the failed bind is recorded with its errno.
    const std::string nobody = (dir / "rt").string(); // made 0700, with no manager in it
    // The client prints its failure and carries on, so here too the outputs of the two runs can be
    // compared.
    auto plain = run({VSAN_CAPTURE_CLIENT, "one"}, {{"VSAN_RUNTIME_DIR", nobody}});
    auto captured = run({VSAN_CAPTURE_CLIENT, "one"},
                        {{"VSAN_RUNTIME_DIR", nobody}, {"LD_PRELOAD", VSAN_CAPTURE_LIB},
                         {"VSAN_CAPTURE", path("unbound.pcapng")}});
    EXPECT_EQ(captured.out, plain.out);
    capture cap(path("unbound.pcapng"));
    ASSERT_EQ(cap.of(kind::bind).size(), 1u);
    EXPECT_EQ(cap.of(kind::bind)[0]->h.result, -1);
    EXPECT_EQ(cap.of(kind::bind)[0]->h.error, static_cast<uint32_t>(ECONNREFUSED));
}

// The library may be loaded without being asked to record, or with a setting it rejects. In both
// cases the client's output has to stay the same and no capture file may appear.
TEST_F(CapturePreload, WithoutTheVariableNothingIsRecorded)
{
    auto plain = client("one", {});
    auto preloaded = client("one", {{"LD_PRELOAD", VSAN_CAPTURE_LIB}});
    EXPECT_EQ(preloaded.out, plain.out);
    EXPECT_EQ(preloaded.err, "");
    EXPECT_TRUE(std::filesystem::is_empty(dir));

    // A setting it cannot read: said, and nothing recorded.
    auto env = preload(path("bad.pcapng"));
    // Only the limit is wrong here; the file name is good, so a missing file shows that the bad
    // setting alone turned recording off.
    env["VSAN_CAPTURE_LIMIT"] = "lots";
    auto bad = client("one", env);
    EXPECT_EQ(bad.out, plain.out);
    EXPECT_NE(bad.err.find("VSAN_CAPTURE_LIMIT=lots"), std::string::npos) << bad.err;
    EXPECT_FALSE(std::filesystem::exists(path("bad.pcapng")));
}

TEST_F(CapturePreload, KillNineLeavesAFileReadableToItsLastWholeRecord)
{
    auto sim = start_sim();
    const std::string file = path("killed.pcapng");
    // Started without waiting for its end, since the loop mode runs until it is killed.
    capture_test::process p({VSAN_CAPTURE_CLIENT, "loop"}, preload(file));
    // This is the line the client prints for status 0. Reading it and "ready" first proves that
    // the session works before the kill.
    ASSERT_EQ(p.out_line(), "state 0x00000000 0");
    ASSERT_EQ(p.out_line(), "ready");
    // The writer writes within milliseconds; wait until it has.
    for (int i = 0; i < 5000 && (!std::filesystem::exists(file) || std::filesystem::file_size(file) < 4096); i++)
        usleep(1000);
    kill(p.pid(), SIGKILL);
    // A death by signal is reported as 128 plus its number, as shells do: 128 + 9 = 137.
    EXPECT_EQ(p.finish().status, 128 + SIGKILL);
    capture c(file);
    EXPECT_GT(c.of(kind::request).size(), 10u);
    // Writes are of whole blocks; only one that the kill cut short can
    // leave a part of a block at the end, after every whole record.
    if (c.error) {
        // The bad block has to start right where the last whole one ends. A block's total length
        // is at byte 4 of it, so a last record at offset 4000 with length 120 puts the error at
        // 4120.
        EXPECT_EQ(c.error->offset, c.records.back().offset + vsan::wire::load_be32(c.bytes.data() + c.records.back().offset + 4));
        EXPECT_NE(c.error->message.find("truncated"), std::string::npos) << describe(*c.error);
    }
    // The simulator has to outlive a client that vanished in mid-request and still stop normally.
    EXPECT_EQ(sim->stop(), 0);
}

// The parent makes two requests and the child one, so the counts show whether a record went to the
// wrong file or was written by both processes.
TEST_F(CapturePreload, AForkedChildWritesAFileOfItsOwn)
{
    const std::string file = path("fork.pcapng");
    auto r = client("fork", preload(file));
    ASSERT_EQ(r.status, 0) << r.err;
    // The digits right after "child " keep this from matching the "child state" line that comes
    // before it.
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.out, m, std::regex("\nchild ([0-9]+)\n"))) << r.out;
    const std::string child_pid = m[1];

    // The child's file is the configured name with its process id added: fork.pcapng becomes
    // fork.pcapng.4711 for process 4711.
    capture parent(file), child(file + "." + child_pid);
    ASSERT_TRUE(child.exists);
    ASSERT_FALSE(parent.error) << describe(*parent.error);
    ASSERT_FALSE(child.error) << describe(*child.error);
    ASSERT_EQ(parent.of(kind::request).size(), 2u);
    ASSERT_EQ(child.of(kind::request).size(), 1u);
    EXPECT_EQ(std::to_string(child.of(kind::request)[0]->h.pid), child_pid);
    EXPECT_NE(std::to_string(parent.of(kind::request)[1]->h.pid), child_pid);
    // The child's file names the session the parent bound.
    EXPECT_EQ(child.of(kind::request)[0]->session->name, "vsan lib session");
}

// The same run is recorded twice under a limit of 2k, that is 2 * 1024 = 2048 bytes: once where
// recording ends at the limit, once where it goes on in a new file.
TEST_F(CapturePreload, TheSizeLimitStopsOrRotates)
{
    auto env = preload(path("stop.pcapng"));
    env["VSAN_CAPTURE_LIMIT"] = "2k";
    auto stopped = client("families", env);
    ASSERT_EQ(stopped.status, 0) << stopped.err;
    EXPECT_LE(std::filesystem::file_size(path("stop.pcapng")), 2048u);
    EXPECT_NE(stopped.err.find("reached VSAN_CAPTURE_LIMIT (2048 bytes): recording stopped"), std::string::npos)
        << stopped.err;
    // Stopping has to fall between blocks, so the short file still reads without an error.
    capture c(path("stop.pcapng"));
    ASSERT_FALSE(c.error) << describe(*c.error);
    EXPECT_FALSE(c.records.empty());

    env = preload(path("rotate.pcapng"));
    env["VSAN_CAPTURE_LIMIT"] = "2k,rotate=2";
    auto rotated = client("families", env);
    ASSERT_EQ(rotated.status, 0) << rotated.err;
    // Rotation is silent, unlike stopping, which is announced on stderr.
    EXPECT_EQ(rotated.err, "");
    // rotate=2 keeps two old files beside the current one. Each is opened on its own and has to be
    // readable without the others.
    for (const char *name : {"rotate.pcapng", "rotate.pcapng.old1", "rotate.pcapng.old2"}) {
        SCOPED_TRACE(name);
        capture part(path(name));
        ASSERT_TRUE(part.exists);
        ASSERT_FALSE(part.error) << describe(*part.error);
        EXPECT_FALSE(part.records.empty());
    }
    EXPECT_FALSE(std::filesystem::exists(path("rotate.pcapng.old3")));
}

TEST_F(CapturePreload, SettingsChooseRequestsAndSessions)
{
    auto env = preload(path("requests.pcapng"));
    // A name and a number may be mixed in one list, with a space after the comma; 108 is the
    // opcode of the state request.
    env["VSAN_CAPTURE_REQUESTS"] = "name_to_id, 108";
    ASSERT_EQ(client("families", env).status, 0);
    capture by_request(path("requests.pcapng"));
    std::set<uint32_t> opcodes;
    // Binds and notifications are left out of the check, as they are not part of a request's
    // exchange.
    for (const record &r : by_request.records)
        if (r.h.kind != kind::bind && r.h.kind != kind::notification)
            opcodes.insert(r.h.opcode);
    EXPECT_EQ(opcodes, (std::set<uint32_t>{VSAN_OP_STATE, VSAN_OP_NAME_TO_ID}));

    env = preload(path("sessions.pcapng"));
    // The pattern matches "capture watcher" and not "vsan lib session", so the requests made
    // through the library's own session have to be absent.
    env["VSAN_CAPTURE_SESSIONS"] = "capture*";
    ASSERT_EQ(client("families", env).status, 0);
    capture by_session(path("sessions.pcapng"));
    ASSERT_FALSE(by_session.records.empty());
    for (const record &r : by_session.records)
        EXPECT_EQ(r.session->name, "capture watcher");
    // Choosing by session has to keep what the chosen session received, not only its bind.
    EXPECT_FALSE(by_session.of(kind::notification).empty());
}
