// The names a user types and reads: requests and notifications by the public
// tables, statuses by the host's names, ports by the interface rule, and
// text from the manager made safe for a terminal.
#include <gtest/gtest.h>
#include <vsan.h>
#include <vsan_host.h>

#include "decoding.hpp"
#include "errors.hpp"
#include "names.hpp"
#include "ports.hpp"
#include "text.hpp"

namespace vsanctl {
namespace {

// Runs f and returns the text of the usage_error it throws. If f returns normally, a failure is
// recorded and the result is "", so a caller searching for expected words fails too. An exception
// of another type is not caught here and ends the test.
std::string usage_message(const std::function<void()> &f)
{
    try {
        f();
    } catch (const usage_error &e) {
        return e.what();
    }
    ADD_FAILURE() << "no usage error";
    return "";
}

// Every request of the public table by its name and its opcode, in every
// place a request is taken: what sim log shows works everywhere.
TEST(Names, EveryRequestOfTheTableIsTakenByNameAndOpcode)
{
    size_t n = 0;
    const vsan_request_kind *table = vsan_request_table(&n);
    // This check stops the test, because n bounds the loop that indexes the table.
    ASSERT_EQ(n, VSAN_REQUEST_COUNT);
    EXPECT_EQ(request_names().size(), n);
    for (size_t i = 0; i < n; ++i) {
        SCOPED_TRACE(table[i].name);
        EXPECT_EQ(parse_request(table[i].name, "REQUEST"), table[i].opcode);
        EXPECT_EQ(parse_request(std::to_string(table[i].opcode), "REQUEST"), table[i].opcode);
        EXPECT_EQ(request_label(table[i].opcode), table[i].name);
        // The four zero bytes serve as the reply for each request; only the name and opcode
        // members are checked here, not the decoded fields. A request given by number must still
        // be reported by its name.
        decoded by_name = decode_reply(table[i].name, {0, 0, 0, 0});
        decoded by_opcode = decode_reply(std::to_string(table[i].opcode), {0, 0, 0, 0});
        EXPECT_EQ(by_name.doc["reply"], table[i].name);
        EXPECT_EQ(by_opcode.doc["reply"], table[i].name);
        EXPECT_EQ(by_name.doc["opcode"], table[i].opcode);
    }
}

struct refused_name {
    const char *text;
    const char *message; // part of the usage error
};

TEST(Names, UnknownNamesSuggestTheNearestAndNameTheOptionAsked)
{
    // The first three are near misses (a hyphen for an underscore, a lost letter, a cut-off end)
    // and get one suggestion. "frobnicate" and "id" are close to nothing, so the message lists the
    // names instead, even though "id" ends "name_to_id". A number gets its own wording.
    const refused_name cases[] = {
        {"name-to-id", "(did you mean \"name_to_id\"?)"},
        {"creat", "(did you mean \"create\"?)"},
        {"name_to", "(did you mean \"name_to_id\"?)"},
        {"frobnicate", "one of: attr_update, global_attr_update, find,"},
        {"id", "one of: attr_update"},
        {"999", "999 is the opcode of no request"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        std::string m = usage_message([&] { parse_request(c.text, "--request"); });
        // rfind with position 0 is a prefix test: the message must begin with the option passed as
        // the second argument.
        EXPECT_EQ(m.rfind("--request: ", 0), 0u) << m;
        EXPECT_NE(m.find(c.message), std::string::npos) << m;
        EXPECT_EQ(m.find("--reply"), std::string::npos) << "no option of another command: " << m;
    }
    // The third argument lets through an opcode outside the table; without it the same 999 is
    // refused above.
    EXPECT_EQ(parse_request("999", "REQUEST", true), 999u) << "raw and faults take any opcode";
    std::string reply = usage_message([] { decode_reply("port-list", {}); });
    EXPECT_NE(reply.find("(did you mean \"port_list\"?)"), std::string::npos) << reply;
}

TEST(Names, NotificationsAndStatusesByName)
{
    // The loop takes the kinds as one unbroken run of numbers, so a value added between the two
    // ends needs a name that parses back to it.
    for (uint32_t op = VSAN_HOST_NOTIFY_VSAN_DELETED; op <= VSAN_HOST_NOTIFY_ISCSI_LIST; ++op) {
        EXPECT_EQ(parse_notification(vsan_host_notification_name(op), "KIND"), op);
        EXPECT_EQ(parse_notification(std::to_string(op), "KIND"), op);
    }
    EXPECT_NE(usage_message([] { parse_notification("vsan_delete", "KIND"); }).find("did you mean \"vsan_deleted\""),
              std::string::npos);

    EXPECT_EQ(parse_status("vsan_exists", "--status"), VSAN_HOST_STATUS_VSAN_EXISTS);
    EXPECT_EQ(parse_status("0x40190103", "--status"), VSAN_HOST_STATUS_VSAN_EXISTS);
    EXPECT_EQ(parse_status("1", "--status"), 1u);
    std::string m = usage_message([] { parse_status("vsan_exist", "--status"); });
    EXPECT_NE(m.find("--status: no status is called \"vsan_exist\" (did you mean \"vsan_exists\"?)"), std::string::npos)
        << m;

    // The library's wording is fetched rather than spelled out, so it may change freely; the name
    // and hexadecimal number in parentheses are fixed.
    EXPECT_EQ(status_message("show VSAN 11", VSAN_HOST_STATUS_VSAN_NOT_FOUND),
              std::string("show VSAN 11: ") + vsan_host_strerror(VSAN_HOST_STATUS_VSAN_NOT_FOUND) +
                  " (vsan_not_found, 0x40190102)");
    auto members = status_members(VSAN_HOST_STATUS_VSAN_EXISTS);
    EXPECT_EQ(members["status"], VSAN_HOST_STATUS_VSAN_EXISTS);
    EXPECT_EQ(members["status_name"], "vsan_exists");
    EXPECT_EQ(members["status_text"], vsan_host_strerror(VSAN_HOST_STATUS_VSAN_EXISTS));
}

TEST(Names, PortsByNameAndNumber)
{
    // Slots and ports count from 1 in names and from 0 in numbers. A slot is worth 0x1000, so
    // fc2/1 is 0x01000000 + 1 * 0x1000 + 0, and port-channel3 is 0x04000000 + 2.
    EXPECT_EQ(parse_port("fc1/1"), 0x01000000u);
    EXPECT_EQ(parse_port("fc2/1"), 0x01001000u);
    EXPECT_EQ(parse_port("port-channel3"), 0x04000002u);
    EXPECT_EQ(parse_port("16777217"), 0x01000001u);
    EXPECT_EQ(parse_port("0x01000001"), 0x01000001u);
    EXPECT_EQ(port_label(0x01000001u), "fc1/2");
    // A number that follows no interface rule is shown in decimal, and its port_name is null
    // rather than missing.
    EXPECT_EQ(port_label(100), "100");
    EXPECT_EQ(port_members(0x04000000u)["port_name"], "port-channel1");
    EXPECT_TRUE(port_members(100)["port_name"].is_null());
    for (const char *bad : {"fc0/1", "eth1", "fc1/1x", "", "port-channel0"})
        EXPECT_NE(usage_message([&] { parse_port(bad); }).find("names no interface"), std::string::npos) << bad;
}

TEST(Text, ControlCharactersAreEscapedAndWideCharactersCountTwo)
{
    EXPECT_EQ(escaped("plain name"), "plain name");
    // The backslash is doubled so that a real newline and a typed backslash followed by n stay
    // distinct in the output.
    EXPECT_EQ(escaped("a\nb\tc\\d"), "a\\nb\\tc\\\\d");
    EXPECT_EQ(escaped("\x1b[31mred"), "\\x1b[31mred");
    // The bytes c2 85 are valid UTF-8 for U+0085, so validity alone does not let a character
    // through; each of its bytes is escaped.
    EXPECT_EQ(escaped("\x7f\xc2\x85"), "\\x7f\\xc2\\x85") << "DEL and a C1 control";
    EXPECT_EQ(escaped("\xff\xc3"), "\\xff\\xc3") << "invalid and cut-short UTF-8";
    EXPECT_EQ(escaped("ünïcødé-名前"), "ünïcødé-名前");
    // Seven letters and a hyphen take one column each and the two last characters two each: 8 + 4
    // = 12.
    EXPECT_EQ(display_width("ünïcødé-名前"), 12u);
    EXPECT_EQ(display_width("abc"), 3u);
    EXPECT_TRUE(is_printable_text("ünïcødé"));
    EXPECT_FALSE(is_printable_text("a\nb"));
    // A block of the manager's text keeps its lines and tabs, nothing else.
    EXPECT_EQ(escaped_lines("flags:\tnone\n\x1b]0;x\x07\n"), "flags:\tnone\n\\x1b]0;x\\x07\n");
    EXPECT_EQ(escaped_lines(""), "");
}

} // namespace
} // namespace vsanctl
