// Notifications watched with monitor, the simulator's control interface,
// faults and their errors, timeouts, and raw requests read by decode.
#include <csignal>
#include <cstdlib>
#include <memory>

#include <vsan_host.h>

#include "e2e.hpp"

namespace vsanctl_test {
namespace {

using Monitor = Vsanctl;
using Sim = Vsanctl;

// Starts a monitor and returns once its subscription is in force.
std::unique_ptr<child> start_monitor(std::vector<std::string> args)
{
    args.insert(args.begin(), "monitor");
    auto c = std::make_unique<child>(args);
    // Waiting for this line is what makes later commands visible to the monitor. Reading it also
    // takes it off stderr, so a later err_line() or finish() yields only what came after it.
    EXPECT_EQ(c->err_line(), "vsanctl: monitoring notifications (Ctrl-C to stop)");
    return c;
}

TEST_F(Monitor, EveryKindIsDecodedByTheLibrary)
{
    // The count matches the four commands below, so the monitor ends by itself after the last
    // notification and finish() needs no signal. The lines are read in the order the commands ran.
    auto m = start_monitor({"--json", "--count", "4"});
    human({"vsan", "remove", "20"});
    human({"attr", "set", "10", "7", "str:red"});
    human({"iscsi", "set", "iqn.lab:disk1", "1,11"});
    // A timer word of all ones stands for "no value": the decoded document has has_value false and
    // a null value, not 4294967295.
    human({"sim", "emit", "fctimer", "--timer", "0xffffffff"});

    json deleted = json::parse(m->out_line());
    EXPECT_EQ(deleted["kind"], "vsan_deleted");
    EXPECT_EQ(deleted["status"], 0);
    EXPECT_EQ(deleted["status_name"], "ok");
    EXPECT_EQ(deleted["words"][0], 20);
    EXPECT_EQ(deleted["vsan"], 20);
    EXPECT_EQ(deleted["reason_name"], "removed");
    EXPECT_EQ(deleted["remaining"], 4) << "1, 10, 11 and 30 remain";
    EXPECT_TRUE(deleted.contains("time"));

    json changed = json::parse(m->out_line());
    EXPECT_EQ(changed["kind"], "range_config");
    EXPECT_EQ(changed["form"], "single");
    EXPECT_EQ(changed["info"]["words"][0], 10);
    // The list is searched rather than indexed, so other attributes of VSAN 10 and their order do
    // not matter.
    bool has_red = false;
    for (const auto &a : changed["attributes"])
        has_red = has_red || (a["id"] == 7 && a["value"] == "str:red");
    EXPECT_TRUE(has_red) << changed.dump();

    json iscsi = json::parse(m->out_line());
    EXPECT_EQ(iscsi["kind"], "iscsi_list");
    EXPECT_EQ(iscsi["name"], "iqn.lab:disk1");
    // The list given as the text "1,11" comes back as numbers.
    EXPECT_EQ(iscsi["vsans"], json::array({1, 11}));

    json timer = json::parse(m->out_line());
    EXPECT_EQ(timer["kind"], "fctimer");
    EXPECT_EQ(timer["flag"], 0);
    EXPECT_EQ(timer["has_value"], false);
    EXPECT_TRUE(timer["value"].is_null());

    result end = m->finish();
    EXPECT_EQ(end.status, 0) << end.err;
}

TEST_F(Monitor, HumanLinesAndTheTimeLimit)
{
    // Two notifications are asked for but one is emitted, so only the 3000 ms limit can end this
    // run.
    auto m = start_monitor({"--count", "2", "--timeout", "3000"});
    human({"sim", "emit", "vsan_deleted", "--words", "7,1,9"});
    std::string line = m->out_line();
    EXPECT_NE(line.find(" vsan_deleted "), std::string::npos) << line;
    // The words 7,1,9 are the VSAN, the reason and the remaining count, in that order.
    EXPECT_TRUE(line.ends_with(" vsan_deleted vsan=7 reason=1 reason_name=removed remaining=9")) << line;
    EXPECT_EQ(line.find("status="), std::string::npos) << "success needs no word: " << line;
    // The second never comes: the limit ends the wait with a failure.
    result end = m->finish();
    EXPECT_EQ(end.status, 1);
    // The whole of stderr is compared, which works because start_monitor already consumed the
    // opening line.
    EXPECT_EQ(end.err, "vsanctl: monitor: 1 of 2 notifications within 3000 ms\n");
}

TEST_F(Monitor, SaysWhatWasLostWhenTheManagerDroppedItAndGoesOn)
{
    auto m = start_monitor({"--json"});
    ASSERT_EQ(kill(m->pid(), SIGSTOP), 0); // it reads nothing: the manager drops it past 20 MiB unread
    uint32_t s = vsan_host_open("emitter", sim_.runtime_dir().c_str(), 1, 10000);
    ASSERT_NE(s, VSAN_HOST_BIND_FAILED);
    // Each payload is 30000 bytes, written as 60000 hex digits. 20 MiB is 20971520 bytes, so about
    // 700 of them pass the limit, and the 2000 rounds below (60 million bytes) leave room for what
    // the socket buffers hold.
    const std::string big =
        R"({"op":"emit","kind":"vsan_deleted","payload_hex":")" + std::string(2 * 30000, '0') + R"("})";
    bool dropped = false;
    for (int i = 0; i < 2000 && !dropped; i++) {
        char *reply = nullptr;
        ASSERT_EQ(vsan_host_sim_control(s, big.c_str(), &reply), 0);
        // "sent" counts the subscribers reached. The stopped monitor is the only one, so 0 means
        // the manager has let it go.
        dropped = json::parse(reply)["sent"] == 0;
        std::free(reply);
    }
    vsan_host_unbind(s);
    ASSERT_TRUE(dropped);
    // The monitor may resume only after the drop; if it read earlier, the backlog would drain and
    // no gap would arise.
    ASSERT_EQ(kill(m->pid(), SIGCONT), 0);

    // Said once it subscribed again: what comes from now on is seen.
    EXPECT_EQ(m->err_line(), "vsanctl: monitor: notifications lost: 1 gap (the manager dropped the connection)");
    // Emitted only after the line above was read, because a notification sent before the new
    // subscription would reach nobody.
    human({"sim", "emit", "vsan_deleted", "--words", "7,1,9"});
    json doc;
    // Each pass takes one line of the backlog, until the document that carries "lost". The bound
    // makes the test fail instead of reading on without end.
    for (int i = 0; i < 1000 && !doc.contains("lost"); i++) { // after what the old connection still brought
        doc = json::parse(m->out_line(), nullptr, false);
        ASSERT_FALSE(doc.is_discarded());
    }
    // One gap is one lost connection. How many notifications fell into it is not known, so
    // "dropped" stays 0.
    EXPECT_EQ(doc["lost"], (json{{"dropped", 0}, {"gaps", 1}}));
    EXPECT_TRUE(doc.contains("time"));
    json next = json::parse(m->out_line(), nullptr, false);
    EXPECT_EQ(next["words"], json::array({7, 1, 9})) << next.dump();
    // This monitor was started without --count, so a signal has to end it.
    EXPECT_EQ(kill(m->pid(), SIGTERM), 0);
    result end = m->finish();
    EXPECT_EQ(end.status, 0) << end.err;
}

// "monitor -- COMMAND" runs the command once the subscription is in force:
// what it causes is seen every time, and its failure is the monitor's.
TEST_F(Monitor, RunsACommandOnceSubscribed)
{
    const std::string vsanctl = VSANCTL_PATH;
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        // Each round creates the VSAN that its command removes, so all ten start from the same
        // state. Repeating them would show a command that sometimes runs ahead of the
        // subscription.
        human({"vsan", "create", "50", "--name", "fabric-east"});
        result r = run({"--json", "monitor", "--count", "1", "--", vsanctl, "--json", "vsan", "remove", "50"});
        EXPECT_EQ(r.status, 0) << r.err;
        auto out = lines(r.out);
        // The command shares the monitor's stdout, and each of the two prints one JSON line.
        ASSERT_EQ(out.size(), 2u) << r.out;
        // The command's output and the notification, in either order.
        json first = json::parse(out[0]), second = json::parse(out[1]);
        // The notification is recognised by its "kind" field; the other document is then the
        // output of the remove.
        json note = first.contains("kind") ? first : second, removed = first.contains("kind") ? second : first;
        EXPECT_EQ(note["kind"], "vsan_deleted");
        EXPECT_EQ(note["vsan"], 50);
        EXPECT_EQ(removed["removed"], json::array({50}));
    }
    // The command's failure is the exit status, once the monitor is done.
    result failed = run({"--timeout", "300", "monitor", "--count", "1", "--", vsanctl, "vsan", "remove", "99"});
    EXPECT_EQ(failed.status, 1);
    EXPECT_NE(failed.err.find("vsanctl: remove VSAN 99: "), std::string::npos) << failed.err;
    // Exit 3 differs from the 1 that monitor uses for its own failures, so it can only come from
    // the command.
    result other = run({"--timeout", "100", "monitor", "--", "sh", "-c", "exit 3"});
    EXPECT_EQ(other.status, 3) << other.err;
    result missing = run({"monitor", "--", "/no/such/command"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("vsanctl: monitor: cannot run \"/no/such/command\": "), std::string::npos) << missing.err;
}

// A signal to the monitor goes on to its command, and the monitor waits for
// it: nothing is left running.
TEST_F(Monitor, PassesASignalOnToItsCommand)
{
    // With exec, sleep takes over the shell's process, so the signal passed on ends the sleep
    // itself. Reading "started" first makes sure the command is running before the signal is sent.
    auto m = start_monitor({"--", "sh", "-c", "echo started; exec sleep 60"});
    EXPECT_EQ(m->out_line(), "started");
    EXPECT_EQ(kill(m->pid(), SIGTERM), 0);
    result end = m->finish();
    // The shell's convention for an end by signal: 128 + 15 = 143 for SIGTERM.
    EXPECT_EQ(end.status, 128 + SIGTERM) << "the command's end: " << end.err;
}

TEST_F(Monitor, StopsCleanlyOnSigterm)
{
    // Without a command, SIGTERM is the ordinary way to stop, so the exit status is 0 and not 143.
    auto m = start_monitor({});
    EXPECT_EQ(kill(m->pid(), SIGTERM), 0);
    result end = m->finish();
    EXPECT_EQ(end.status, 0) << end.err;
}

TEST_F(Sim, FaultsAreSeenAsErrorsWithTheirStatus)
{
    // --count 1 lets the fault hit a single create; the successful create further down relies on
    // it being used up.
    json set = ok({"sim", "fault", "set", "create", "--status", "name_in_use", "--count", "1"});
    EXPECT_EQ(set["ok"], true);
    json faults = ok({"sim", "fault", "list"});
    ASSERT_EQ(faults["faults"].size(), 1u);
    // The fault was set by names; the JSON list gives the numbers behind them, the table below the
    // names.
    EXPECT_EQ(faults["faults"][0]["opcode"], 110);
    EXPECT_EQ(faults["faults"][0]["status"], 0x40190104u);
    std::string table = human({"sim", "fault", "list"});
    EXPECT_EQ(lines(table)[1].rfind("create   name_in_use", 0), 0u) << table;

    result refused = run({"vsan", "create", "60", "--name", "x"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "");
    // The sentence is taken from the host library through text_of, so only the frame around it is
    // fixed here.
    EXPECT_EQ(refused.err, "vsanctl: create VSAN 60: " + text_of(0x40190104) + " (name_in_use, 0x40190104)\n");
    ok({"sim", "fault", "set", "create", "--status", "0x40190199", "--count", "1"});
    result unknown = run({"--json", "vsan", "create", "60", "--name", "x"});
    EXPECT_EQ(unknown.status, 1);
    json error = json::parse(unknown.out);
    EXPECT_EQ(error["status"], 0x40190199u);
    EXPECT_TRUE(error["status_name"].is_null()) << "a word the host does not know has no name";
    EXPECT_EQ(error["status_text"], text_of(0x40190199));
    // This create also supplies the VSAN 60 that the remove below is aimed at.
    EXPECT_EQ(ok({"vsan", "create", "60", "--name", "x"})["created"][0]["vsan"], 60) << "the fault was for one request";

    // 111 is the opcode of remove, given here as a number instead of a name. The reply cut to 2
    // bytes is reported as a general failure, 0x40190008.
    ok({"sim", "fault", "set", "111", "--truncate", "2"});
    result cut = run({"vsan", "remove", "60"});
    EXPECT_EQ(cut.status, 1);
    EXPECT_EQ(cut.err, "vsanctl: remove VSAN 60: " + text_of(0x40190008) + " (failure, 0x40190008)\n");
    // The truncating fault was set without --count, so it is cleared by hand.
    ok({"sim", "fault", "clear"});
    EXPECT_EQ(ok({"sim", "fault", "list"})["faults"], json::array());

    // A manager that never answers: --timeout ends the wait.
    ok({"sim", "fault", "set", "state", "--no-reply"});
    result stuck = run({"--timeout", "300", "vsan", "state", "10"});
    EXPECT_EQ(stuck.status, 1);
    EXPECT_EQ(stuck.err, "vsanctl: state of VSAN 10: timed out: the VSAN manager did not answer within --timeout 300 ms "
                         "(recv, 0x40190010)\n");
}

TEST_F(Sim, LogResetDumpAndEmit)
{
    // Clearing first makes the exact count below possible: only the create remains to be logged.
    ok({"sim", "log", "--clear"});
    human({"vsan", "create", "61", "--name", "logged"});
    json log = ok({"sim", "log"});
    ASSERT_EQ(log["calls"].size(), 1u);
    EXPECT_EQ(log["calls"][0]["request"], "create");
    EXPECT_EQ(log["calls"][0]["session"], "vsanctl");
    EXPECT_EQ(log["calls"][0]["args"]["name"], "logged");
    std::string table = human({"sim", "log"});
    EXPECT_EQ(lines(table)[0].rfind("TIME", 0), 0u) << table;
    EXPECT_NE(lines(table)[1].find("  create   ok      create_arg=0 name=logged vsan=61"), std::string::npos) << table;
    human({"vsan", "show", "10"});
    human({"vsan", "create", "62", "--name", "again"});
    json last = ok({"sim", "log", "-n", "1", "--request", "create"});
    ASSERT_EQ(last["calls"].size(), 1u);
    EXPECT_EQ(last["calls"][0]["args"]["vsan"], 62);
    // The last two calls are the show of VSAN 10 and the create of VSAN 62, oldest first. The show
    // therefore appears at index 0, under the request it sends, attr_update.
    EXPECT_EQ(ok({"sim", "log", "-n", "2"})["calls"][0]["request"], "attr_update");
    // Nothing was removed since the log was cleared, so the table consists of its header and a
    // note.
    EXPECT_EQ(human({"sim", "log", "--request", "remove"}), "TIME  REQUEST  STATUS  ARGS\n(no call of remove in the log)\n");

    json dump = ok({"sim", "dump"});
    bool found = false;
    for (const auto &v : dump["state"]["vsans"])
        found = found || v["id"] == 61;
    EXPECT_TRUE(found);
    ok({"sim", "reset"});
    // VSAN 61 and its name were made after the seed, so the lookup must fail after the reset.
    EXPECT_EQ(run({"vsan", "id", "logged"}).status, 1) << "back at the seed";

    EXPECT_EQ(ok({"sim", "emit", "range_config", "--vsan", "10"})["sent"], 0) << "nobody subscribed";
    // An unknown VSAN is refused even with no subscriber, whereas VSAN 10 above succeeds with
    // "sent" 0.
    result refused = run({"sim", "emit", "range_config", "--vsan", "999"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err.rfind("vsanctl: sim emit range_config: ", 0), 0u) << refused.err;
}

// The log's text form splits into its key=value pairs: a value with a blank
// or a quote is quoted; port_id is shown by port name, as ports are.
TEST_F(Sim, LogTextQuotesValuesAndNamesPortIds)
{
    ok({"sim", "log", "--clear"});
    human({"vsan", "create", "52", "--name", "a b"});
    human({"vsan", "create", "53", "--name", "say \"hi\""});
    // U+202E reverses the text direction on a terminal, so the table must show it as an escape.
    // The exit status is not checked, since only the log entry matters here.
    run({"vsan", "id", "evil\u202etxt"});
    human({"port", "set", "fc1/2", "20"});
    run({"port", "set", "hex:0100000100000001", "20"}); // refused: bytes 4-7 are not zero
    auto rows = lines(human({"sim", "log"}));
    // The header and one row for each of the five commands, the refused port set included.
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_TRUE(rows[1].ends_with(" create_arg=0 name=\"a b\" vsan=52")) << rows[1];
    EXPECT_TRUE(rows[2].ends_with(" create_arg=0 name=\"say \\\"hi\\\"\" vsan=53")) << rows[2];
    EXPECT_TRUE(rows[3].ends_with(" name=evil\\u202etxt")) << rows[3];
    EXPECT_TRUE(rows[4].ends_with(" port_id=fc1/2 vsan=20")) << rows[4];
    // This id has no port name because its last four bytes are 00000001, so the hex digits are
    // shown.
    EXPECT_TRUE(rows[5].ends_with(" port_id=0100000100000001 vsan=20")) << rows[5];
    // JSON keeps the log as it is.
    EXPECT_EQ(ok({"sim", "log", "-n", "2"})["calls"][0]["args"]["port_id"], "0100000100000000");
}

TEST_F(Sim, RawRequestsReadBackByDecode)
{
    // Name to id of "east": the name's length, the name and its NUL.
    result raw = run({"raw", "name_to_id", "00000004", "6561737400"});
    ASSERT_EQ(raw.status, 0) << raw.err;
    // The reply is a status word of 0 followed by the VSAN id: 0000000a is 10, as decode confirms
    // below.
    EXPECT_EQ(raw.out, "000000000000000a\n");
    // 109 is the opcode of name_to_id, so the number and the name must give the same reply.
    EXPECT_EQ(run({"raw", "109", "00000004", "6561737400"}).out, raw.out);
    result decoded = run({"--json", "decode", "--reply", "name_to_id"}, raw.out);
    ASSERT_EQ(decoded.status, 0) << decoded.err;
    EXPECT_EQ(json::parse(decoded.out)["vsan"], 10);

    // The global attributes of VDC 2 through the VDC-addressed exchange.
    result vdc = run({"raw", "106", "00000000", "--vdc", "2"});
    ASSERT_EQ(vdc.status, 0) << vdc.err;
    // The adjacent literals join into one line of 40 hex digits, split here at each 32-bit word.
    // The last word is the 6 that decode reports as the attribute's number.
    EXPECT_EQ(vdc.out, "00000000" "00000001" "000000c8" "00000004" "00000006\n");
    json global = json::parse(run({"--json", "decode", "--reply", "global_attr_update"}, vdc.out).out);
    EXPECT_EQ(global["attributes"][0]["number"], 6);

    // ok() demands exit 0: raw succeeds once a reply arrives, even if that reply is an error word
    // such as 4019010e.
    json unknown = ok({"raw", "9999"});
    EXPECT_EQ(unknown["opcode"], 9999);
    EXPECT_EQ(unknown["reply"], "4019010e") << "the manager answers an unknown opcode";
}

} // namespace
} // namespace vsanctl_test
