// port show | active | set, trunk show | active | set, members
#include <cstdlib>
#include <cstring>
#include <memory>
#include <ostream>

#include <vsan.h>

#include "wire/be.hpp"

#include "errors.hpp"
#include "heap.hpp"
#include "hex.hpp"
#include "output.hpp"
#include "ports.hpp"
#include "ranges.hpp"
#include "values.hpp"
#include "verbs.hpp"
#include "vsan_ref.hpp"

namespace vsanctl {

namespace {

constexpr const char *ports_help = "ports: fcSLOT/PORT, port-channelN or an interface index";

json port_row(uint32_t port, const json &fields)
{
    json row = port_members(port);
    row.update(fields);
    return row;
}

// The PORT cell of the human tables: the name, or the number.
json port_rows_shown(json rows, const char *key = "port")
{
    for (auto &row : rows)
        row[key] = port_label(row.at(key).get<uint32_t>());
    return rows;
}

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

port_arg parse_port_id(const std::string &text)
{
    port_arg p;
    if (text.starts_with("hex:")) {
        bytes b = parse_hex(text.substr(4), "port identifier \"" + text + "\"");
        if (b.size() != sizeof p.id.bytes)
            throw usage_error("port identifier \"" + text + "\": hex: takes exactly 8 bytes");
        std::memcpy(p.id.bytes, b.data(), b.size());
        return p;
    }
    uint32_t index = parse_port(text);
    vsan::wire::store_be32(p.id.bytes, index);
    p.port = index;
    return p;
}

json port_arg_json(const port_arg &p)
{
    json doc = p.port.is_null() ? json{{"port", nullptr}, {"port_name", nullptr}} : port_members(p.port.get<uint32_t>());
    doc["port_id"] = to_hex(p.id.bytes, sizeof p.id.bytes);
    return doc;
}

std::string port_text(const port_arg &p)
{
    return p.port.is_null() ? "port " + to_hex(p.id.bytes, sizeof p.id.bytes) : port_label(p.port.get<uint32_t>());
}

handler define_port_show(CLI::App &cmd)
{
    auto ports = std::make_shared<std::vector<std::string>>();
    cmd.add_option("PORTS", *ports, ports_help)->required()->type_name("");
    return [ports](context &ctx) {
        json rows = json::array();
        for (uint32_t port : parse_ports(*ports)) {
            uint32_t vsan = 0;
            uint32_t status = answered(vsan_get_port_membership(ctx.session(), port, &vsan));
            if (status != VSAN_OK)
                throw failure(status_message("VSAN of port " + port_label(port), status), status, json{{"ports", rows}},
                              exit_failed);
            rows.push_back(port_row(port, {{"vsan", vsan}}));
        }
        json doc = {{"ports", rows}};
        emit(ctx.json(), doc,
             [&](std::ostream &os) { print_table(os, port_rows_shown(rows), {{"port", "port"}, {"vsan", "vsan"}}); });
        return exit_ok;
    };
}

handler define_port_active(CLI::App &cmd)
{
    auto ports = std::make_shared<std::vector<std::string>>();
    cmd.add_option("PORTS", *ports, "ports: fcSLOT/PORT, port-channelN or an interface index (none: every active port)")
        ->type_name("");
    return [ports](context &ctx) {
        std::vector<uint32_t> asked = parse_ports(*ports);
        asked.reserve(1); // a valid array also for no port
        uint32_t *list = asked.data(); // overwritten with the reply's first list
        uint32_t count = static_cast<uint32_t>(asked.size());
        uint32_t *second = nullptr, second_count = 0;
        uint32_t status = answered(vsan_get_port_active_membership(ctx.session(), &list, &count, &second, &second_count));
        bool replaced = list != asked.data(); // the decoder ran
        heap_ptr<uint32_t> first_owned(replaced ? list : nullptr), second_owned(second);
        check(status, "active membership of ports");
        std::vector<uint32_t> first_values, second_values;
        if (list)
            first_values.assign(list, list + count);
        if (second)
            second_values.assign(second, second + second_count);
        // The first list holds the active ports, the second at the same
        // place the VSAN each is active in.
        json active = json::array();
        for (size_t i = 0; i < first_values.size(); ++i)
            active.push_back(port_row(first_values[i], {{"vsan", i < second_values.size() ? json(second_values[i]) : json()}}));
        json asked_doc = json::array();
        for (uint32_t port : asked)
            asked_doc.push_back(port_members(port));
        json doc = {{"asked", asked_doc}, {"active", active}, {"first", first_values}, {"second", second_values}};
        emit(ctx.json(), doc, [&](std::ostream &os) {
            print_table(os, port_rows_shown(active), {{"port", "port"}, {"active in vsan", "vsan"}},
                        asked.empty() ? "no port is active" : "none of these ports is active");
        });
        return exit_ok;
    };
}

handler define_port_set(CLI::App &cmd)
{
    struct args {
        std::string port, vsan;
    };
    auto a = std::make_shared<args>();
    cmd.add_option("PORT", a->port, "fcSLOT/PORT, port-channelN, an interface index, or hex: and the 8 bytes of "
                                    "the port identifier")
        ->required()
        ->type_name("");
    cmd.add_option("VSAN", a->vsan, "VSAN id or name")->required()->type_name("");
    return [a](context &ctx) {
        port_arg p = parse_port_id(a->port);
        uint32_t vsan = resolve_vsan(ctx, a->vsan).id;
        check(answered(vsan_update_port_membership(ctx.session(), p.id, vsan)), "set VSAN of " + port_text(p));
        json doc = port_arg_json(p);
        doc["vsan"] = vsan;
        emit(ctx.json(), doc, [&](std::ostream &os) { os << port_text(p) << " is in VSAN " << vsan << "\n"; });
        return exit_ok;
    };
}

handler define_trunk_show(CLI::App &cmd)
{
    auto ports = std::make_shared<std::vector<std::string>>();
    cmd.add_option("PORTS", *ports, ports_help)->required()->type_name("");
    return [ports](context &ctx) {
        json rows = json::array();
        for (uint32_t port : parse_ports(*ports)) {
            vsan_bitmap bitmap{};
            uint32_t status = answered(vsan_get_port_trunking_membership(ctx.session(), port, &bitmap));
            if (status != VSAN_OK)
                throw failure(status_message("trunking VSANs of port " + port_label(port), status), status,
                              json{{"ports", rows}}, exit_failed);
            rows.push_back(port_row(port, {{"vsans", bitmap_json(bitmap)}}));
        }
        json doc = {{"ports", rows}};
        emit(ctx.json(), doc, [&](std::ostream &os) {
            print_table(os, port_rows_shown(rows), {{"port", "port"}, {"vsans", "vsans", cell::vsans}});
        });
        return exit_ok;
    };
}

handler define_trunk_active(CLI::App &cmd)
{
    auto port = std::make_shared<std::string>();
    cmd.add_option("PORT", *port, "fcSLOT/PORT, port-channelN or an interface index")->required()->type_name("");
    return [port](context &ctx) {
        uint32_t asked = parse_port(*port), reply_port = asked;
        vsan_bitmap bitmap{};
        check(answered(vsan_get_port_active_trunking_membership(ctx.session(), &reply_port, &bitmap)),
              "active trunking VSANs of port " + port_label(asked));
        json doc = port_members(reply_port);
        doc.update(port_members(asked, "asked"));
        doc["vsans"] = bitmap_json(bitmap);
        emit(ctx.json(), doc, [&](std::ostream &os) {
            print_table(os, port_rows_shown(json::array({doc})), {{"port", "port"}, {"active vsans", "vsans", cell::vsans}});
        });
        return exit_ok;
    };
}

handler define_trunk_set(CLI::App &cmd)
{
    struct args {
        std::string port, range, arg = "0";
    };
    auto a = std::make_shared<args>();
    cmd.add_option("PORT", a->port, "fcSLOT/PORT, port-channelN, an interface index, or hex: and the 8 bytes of "
                                    "the port identifier")
        ->required()
        ->type_name("");
    cmd.add_option("VSANS", a->range, "the trunking VSANs, e.g. 1-10,20 (\"none\" for no VSAN)")->required()->type_name("");
    cmd.add_option("--arg", a->arg, "trunking_arg word sent with the request (default 0)")->type_name("WORD");
    return [a](context &ctx) {
        port_arg p = parse_port_id(a->port);
        vsan_set set = parse_vsan_set(a->range);
        uint32_t arg = parse_u32(a->arg, "--arg");
        vsan_bitmap bitmap = to_bitmap(set);
        check(answered(vsan_update_port_trunking_membership(ctx.session(), p.id, arg, &bitmap)),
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
    cmd.add_option("VSAN", a->vsan, "VSAN id or name")->required()->type_name("");
    cmd.add_flag("--trunking", a->trunking, "the trunking members instead of the plain ones");
    return [a](context &ctx) {
        uint32_t vsan = resolve_vsan(ctx, a->vsan).id;
        void *entries = nullptr;
        uint32_t count = 0;
        uint32_t status = a->trunking ? answered(vsan_get_per_vsan_trunking_membership_info(ctx.session(), vsan, &entries, &count))
                                      : answered(vsan_get_per_vsan_membership_info(ctx.session(), vsan, &entries, &count));
        heap_ptr<void> owned(entries);
        check(status, std::string(a->trunking ? "trunking members" : "members") + " of VSAN " + std::to_string(vsan));
        json rows = json::array();
        const auto *p = static_cast<const uint8_t *>(entries);
        for (uint32_t i = 0; p && i < count; ++i, p += 8) {
            // An entry names its port as the updates do, the interface
            // index big-endian in its first 4 bytes; the next 4 say whether
            // the membership is active (1) or only configured (0).
            uint32_t port = vsan::wire::load_be32(p);
            uint32_t flag = vsan::wire::load_be32(p + 4);
            rows.push_back(port_row(port, {{"active", flag == 1}, {"flag", flag}, {"entry", to_hex(p, 8)}}));
        }
        json doc = {{"vsan", vsan}, {"trunking", a->trunking}, {"members", rows}};
        emit(ctx.json(), doc, [&](std::ostream &os) {
            json shown = port_rows_shown(rows);
            for (auto &row : shown)
                row["active"] = row.at("flag") == 1 ? "active" : row.at("flag") == 0 ? "configured" : show(row.at("flag"));
            print_table(os, shown, {{"port", "port"}, {"membership", "active"}},
                        std::string("no port is ") + (a->trunking ? "trunking in" : "configured in") + " VSAN " +
                            std::to_string(vsan));
        });
        return exit_ok;
    };
}

constexpr verb verbs[] = {
    {"port show", "the VSAN of ports", "vsanctl port show fc1/1 fc1/2", define_port_show},
    {"port active", "the active ports among these, and the VSAN each is active in", "vsanctl port active fc1/1 fc1/3",
     define_port_active},
    {"port set", "put a port in a VSAN", "vsanctl port set fc1/1 20", define_port_set},
    {"trunk show", "the trunking VSANs of ports", "vsanctl trunk show fc2/1", define_trunk_show},
    {"trunk active", "the active trunking VSANs of a port", "vsanctl trunk active fc2/1", define_trunk_active},
    {"trunk set", "set the trunking VSANs of a port", "vsanctl trunk set fc2/1 1-10,20", define_trunk_set},
    {"members", "the member ports of a VSAN", "vsanctl members fabric-a --trunking", define_members},
};

} // namespace

// The table has static storage duration, so the span stays valid for the life of the program and
// callers need not copy it.
std::span<const verb> port_verbs() { return verbs; }

} // namespace vsanctl
