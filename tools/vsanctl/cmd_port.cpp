// port show | active | set, trunk show | active | set, members
#include <cstdlib>
#include <cstring>
#include <memory>
#include <ostream>

#include <vsan.h>

#include "errors.hpp"
#include "heap.hpp"
#include "hex.hpp"
#include "output.hpp"
#include "ranges.hpp"
#include "values.hpp"
#include "verbs.hpp"

namespace vsanctl {

namespace {

// Single numbers and lists of ports both come through here, so the label handed to parse_u32
// describes a bad port the same way for each verb in this file.
uint32_t parse_port(const std::string &text) { return parse_u32(text, "port (an interface index)"); }

// Keeps the order and any duplicates, so "port show 5 5" asks twice and prints two rows. The
// callers loop over or pass on the finished vector, which means the whole list has been converted
// before the first membership request goes out.
std::vector<uint32_t> parse_ports(const std::vector<std::string> &texts)
{
    std::vector<uint32_t> ports;
    ports.reserve(texts.size());
    for (const auto &t : texts)
        ports.push_back(parse_port(t));
    return ports;
}

// The port identifier of the updates: an interface index, carried
// big-endian in bytes 0-3 with bytes 4-7 zero, or "hex:" and 8 bytes as
// they are.
// NOLINTNEXTLINE(bugprone-exception-escape): the implicit moves are nlohmann-json's, which are noexcept
struct port_arg {
    // Starts as all zeros. parse_port_id writes just bytes 0-3 for an interface index and relies
    // on this for the zeros in bytes 4-7.
    vsan_port_id id{};
    json port; // the interface index, null for hex: identifiers
};

// Accepts both spellings of a port. "258" becomes the bytes 00 00 01 02 00 00 00 00 with port set
// to 258; "hex:" followed by 8 bytes fills the identifier directly and leaves port null.
port_arg parse_port_id(const std::string &text)
{
    port_arg p;
    if (text.starts_with("hex:")) {
        bytes b = parse_hex(text.substr(4), "port identifier \"" + text + "\"");
        // Must stay ahead of the memcpy, which copies b.size() bytes into a fixed 8-byte array: a
        // longer input would run past its end, and a shorter one would leave trailing zeros the
        // user never typed.
        if (b.size() != sizeof p.id.bytes)
            throw usage_error("port identifier \"" + text + "\": hex: takes exactly 8 bytes");
        std::memcpy(p.id.bytes, b.data(), b.size());
        // port is still null here. port_arg_json and port_text depend on that to tell a raw
        // identifier from an interface index.
        return p;
    }
    uint32_t index = parse_port(text);
    // Shifting the bytes out one at a time gives the same big-endian layout on any host; copying
    // the integer's memory would reverse it on a little-endian machine.
    p.id.bytes[0] = static_cast<uint8_t>(index >> 24);
    p.id.bytes[1] = static_cast<uint8_t>(index >> 16);
    p.id.bytes[2] = static_cast<uint8_t>(index >> 8);
    p.id.bytes[3] = static_cast<uint8_t>(index);
    p.port = index;
    return p;
}

// Gives the base document of the two set verbs, which then add their own keys. "port_id" carries
// the 8 bytes for both spellings, while "port" is null when the user gave a hex: identifier.
json port_arg_json(const port_arg &p)
{
    return {{"port", p.port}, {"port_id", to_hex(p.id.bytes, sizeof p.id.bytes)}};
}

// Used both in the error text of the set verbs and in their success line, so a port is named
// identically in either case: "port 5" for an index, "port" and the hex bytes otherwise.
std::string port_text(const port_arg &p)
{
    return p.port.is_null() ? "port " + to_hex(p.id.bytes, sizeof p.id.bytes) : "port " + show(p.port);
}

// CLI11 fills *ports while it parses the command line, after this function has returned. The
// vector therefore lives in a shared_ptr captured by the handler; a local variable would leave the
// option writing to a dead object. The other define functions that take arguments use the same
// pattern.
handler define_port_show(CLI::App &cmd)
{
    auto ports = std::make_shared<std::vector<std::string>>();
    cmd.add_option("PORTS", *ports, "interface indices")->required();
    return [ports](context &ctx) {
        uint32_t s = ctx.session();
        json rows = json::array();
        // Sends one request per port and gathers the rows first. Output happens after the loop, so
        // if check throws for a later port, the rows already collected are not printed.
        for (uint32_t port : parse_ports(*ports)) {
            uint32_t vsan = 0;
            check(vsan_get_port_membership(s, port, &vsan), "VSAN of port " + std::to_string(port));
            rows.push_back({{"port", port}, {"vsan", vsan}});
        }
        json doc = {{"ports", rows}};
        emit(ctx.json(), doc, [&](std::ostream &os) { print_table(os, rows, {{"port", "port"}, {"vsan", "vsan"}}); });
        return exit_ok;
    };
}

// Hands the library one pointer that is both input and output: it goes in pointing at the asked
// ports and may come back pointing at a list the library allocated. Most of the care below is
// about telling those two cases apart.
handler define_port_active(CLI::App &cmd)
{
    auto ports = std::make_shared<std::vector<std::string>>();
    cmd.add_option("PORTS", *ports, "interface indices (none: the manager chooses, e.g. every port)");
    return [ports](context &ctx) {
        std::vector<uint32_t> asked = parse_ports(*ports);
        // Has to come before data() is taken, because reserve may move the storage. With one or
        // more ports it changes nothing, as the capacity is already there.
        asked.reserve(1); // a valid array also for no port
        uint32_t *list = asked.data(); // overwritten with the reply's first list
        uint32_t count = static_cast<uint32_t>(asked.size());
        uint32_t *second = nullptr, second_count = 0;
        uint32_t status = vsan_get_port_active_membership(ctx.session(), &list, &count, &second, &second_count);
        // Decides ownership. An unchanged pointer still refers to the storage of asked, which the
        // vector releases itself; giving it to heap_ptr as well would free it twice.
        bool replaced = list != asked.data(); // the decoder ran
        // The owners are set up before check, so the returned lists are released even when check
        // throws on a bad status.
        heap_ptr<uint32_t> first_owned(replaced ? list : nullptr), second_owned(second);
        check(status, "active membership of ports " + show(json(asked)));
        std::vector<uint32_t> first_values, second_values;
        // A null list is skipped, which leaves the matching vector empty and puts an empty array
        // in the document.
        if (list)
            first_values.assign(list, list + count);
        if (second)
            second_values.assign(second, second + second_count);
        json doc = {{"ports", asked}, {"first", first_values}, {"second", second_values}};
        emit(ctx.json(), doc, [&](std::ostream &os) {
            print_fields(os, {{"ports", doc.at("ports")}, {"first list", doc.at("first")}, {"second list", doc.at("second")}});
        });
        return exit_ok;
    };
}

// Both arguments are parsed before ctx.session() is called, so a malformed port or VSAN ends the
// command before the update is sent.
handler define_port_set(CLI::App &cmd)
{
    struct args {
        std::string port, vsan;
    };
    auto a = std::make_shared<args>();
    cmd.add_option("PORT", a->port, "interface index, or hex: and the 8 bytes of the port identifier")->required();
    cmd.add_option("VSAN", a->vsan, "VSAN id")->required();
    return [a](context &ctx) {
        port_arg p = parse_port_id(a->port);
        uint32_t vsan = parse_vsan_id(a->vsan);
        check(vsan_update_port_membership(ctx.session(), p.id, vsan), "set VSAN of " + port_text(p));
        json doc = port_arg_json(p);
        doc["vsan"] = vsan;
        emit(ctx.json(), doc, [&](std::ostream &os) { os << port_text(p) << " is in VSAN " << vsan << "\n"; });
        return exit_ok;
    };
}

handler define_trunk_show(CLI::App &cmd)
{
    auto ports = std::make_shared<std::vector<std::string>>();
    cmd.add_option("PORTS", *ports, "interface indices")->required();
    return [ports](context &ctx) {
        uint32_t s = ctx.session();
        json rows = json::array();
        for (uint32_t port : parse_ports(*ports)) {
            // Declared inside the loop so that each port starts from an empty bitmap and no bits
            // are left over from the previous one.
            vsan_bitmap bitmap{};
            check(vsan_get_port_trunking_membership(s, port, &bitmap), "trunking VSANs of port " + std::to_string(port));
            rows.push_back({{"port", port}, {"vsans", bitmap_json(bitmap)}});
        }
        json doc = {{"ports", rows}};
        emit(ctx.json(), doc, [&](std::ostream &os) {
            print_table(os, rows, {{"port", "port"}, {"vsans", "vsans", cell::vsans}});
        });
        return exit_ok;
    };
}

handler define_trunk_active(CLI::App &cmd)
{
    auto port = std::make_shared<std::string>();
    cmd.add_option("PORT", *port, "interface index")->required();
    return [port](context &ctx) {
        // answered is passed by address and may be changed by the call, while asked keeps what the
        // user typed. The error text uses asked, the table shows answered, and the JSON holds both
        // so that a difference is visible.
        uint32_t asked = parse_port(*port), answered = asked;
        vsan_bitmap bitmap{};
        check(vsan_get_port_active_trunking_membership(ctx.session(), &answered, &bitmap),
              "active trunking VSANs of port " + std::to_string(asked));
        json doc = {{"asked", asked}, {"port", answered}, {"vsans", bitmap_json(bitmap)}};
        emit(ctx.json(), doc, [&](std::ostream &os) {
            // print_table takes an array of rows, so the single document is wrapped in one and
            // serves as its own row.
            print_table(os, json::array({doc}), {{"port", "port"}, {"vsans", "vsans", cell::vsans}});
        });
        return exit_ok;
    };
}

handler define_trunk_set(CLI::App &cmd)
{
    struct args {
        // The default is text, so an omitted --arg goes through the same parse_u32 as one the user
        // typed.
        std::string port, range, arg = "0";
    };
    auto a = std::make_shared<args>();
    cmd.add_option("PORT", a->port, "interface index, or hex: and the 8 bytes of the port identifier")->required();
    cmd.add_option("VSANS", a->range, "the trunking VSANs, e.g. 1-10,20 (\"none\" for no VSAN)")->required();
    cmd.add_option("--arg", a->arg, "trunking_arg word sent with the request (default 0)");
    return [a](context &ctx) {
        port_arg p = parse_port_id(a->port);
        // The set is kept next to the bitmap made from it: the bitmap goes into the request, the
        // set into the output. What gets printed is therefore the requested VSANs, not a value
        // read back from the manager.
        vsan_set set = parse_vsan_set(a->range);
        uint32_t arg = parse_u32(a->arg, "--arg");
        vsan_bitmap bitmap = to_bitmap(set);
        check(vsan_update_port_trunking_membership(ctx.session(), p.id, arg, &bitmap),
              "set trunking VSANs of " + port_text(p));
        json doc = port_arg_json(p);
        doc["arg"] = arg;
        doc["vsans"] = vsans_json(vsan_ids(set));
        emit(ctx.json(), doc, [&](std::ostream &os) {
            os << port_text(p) << " trunks VSANs " << show(doc.at("vsans"), cell::vsans) << "\n";
        });
        return exit_ok;
    };
}

handler define_members(CLI::App &cmd)
{
    struct args {
        std::string vsan;
        bool trunking = false;
    };
    auto a = std::make_shared<args>();
    cmd.add_option("VSAN", a->vsan, "VSAN id")->required();
    cmd.add_flag("--trunking", a->trunking, "the trunking members instead of the plain ones");
    return [a](context &ctx) {
        uint32_t vsan = parse_vsan_id(a->vsan);
        void *entries = nullptr;
        uint32_t count = 0;
        // Both requests fill the same entries and count, so everything after this point is shared
        // and the flag matters again just for the wording and the "trunking" key.
        uint32_t status = a->trunking ? vsan_get_per_vsan_trunking_membership_info(ctx.session(), vsan, &entries, &count)
                                      : vsan_get_per_vsan_membership_info(ctx.session(), vsan, &entries, &count);
        // Takes ownership ahead of check, so the buffer is released if check throws. The loop
        // below reads it through plain pointers, so owned must outlive the loop.
        heap_ptr<void> owned(entries);
        check(status, std::string(a->trunking ? "trunking members" : "members") + " of VSAN " + std::to_string(vsan));
        json rows = json::array();
        const auto *p = static_cast<const uint8_t *>(entries);
        // count is in entries and p moves on 8 bytes for each, so 2 entries cover 16 bytes.
        // Testing p makes a null buffer give no rows whatever count says.
        for (uint32_t i = 0; p && i < count; ++i, p += 8) {
            // An entry names its port as the updates do: the interface
            // index big-endian in its first 4 bytes.
            uint32_t port = uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
            // The decoded port uses half of the entry; the hex column shows all 8 bytes, so the
            // last 4 stay visible to the user.
            rows.push_back({{"port", port}, {"entry", to_hex(p, 8)}});
        }
        json doc = {{"vsan", vsan}, {"trunking", a->trunking}, {"members", rows}};
        emit(ctx.json(), doc, [&](std::ostream &os) { print_table(os, rows, {{"port", "port"}, {"entry", "entry"}}); });
        return exit_ok;
    };
}

// Ties the words the user types to a help text, an example and the define function that registers
// the options and returns the handler. A new verb needs a row here to be reachable through
// port_verbs.
constexpr verb verbs[] = {
    {"port show", "the VSAN of ports", "vsanctl port show 5 6", define_port_show},
    {"port active", "the active membership lists of ports", "vsanctl port active 5 6", define_port_active},
    {"port set", "put a port in a VSAN", "vsanctl port set 5 10", define_port_set},
    {"trunk show", "the trunking VSANs of ports", "vsanctl trunk show 5", define_trunk_show},
    {"trunk active", "the active trunking VSANs of a port", "vsanctl trunk active 5", define_trunk_active},
    {"trunk set", "set the trunking VSANs of a port", "vsanctl trunk set 5 1-10,20", define_trunk_set},
    {"members", "the member ports of a VSAN", "vsanctl members 10 --trunking", define_members},
};

} // namespace

// The table has static storage duration, so the span stays valid for the life of the program and
// callers need not copy it.
std::span<const verb> port_verbs() { return verbs; }

} // namespace vsanctl
