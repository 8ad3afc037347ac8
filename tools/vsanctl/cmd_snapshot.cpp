// snapshot: the manager's state as a vsan-simd seed
#include <iostream>
#include <memory>

#include "errors.hpp"
#include "ports.hpp"
#include "snapshot.hpp"
#include "verbs.hpp"

namespace vsanctl {

namespace {

// This bounds the memory a single range can ask for as well as the length of the list:
// 0-4294967295 is refused before the loop that would fill it.
constexpr size_t max_selectors = 4096;

// "0-15", "1,2,8": selector words, at most max_selectors of them.
std::vector<uint32_t> parse_selectors(const std::string &text)
{
    std::vector<uint32_t> out;
    if (text == "none")
        return out;
    size_t start = 0;
    // The test is <= so that a trailing comma still yields a last, empty part: after "1," start
    // equals the size, and parse_u32 is given "" instead of the comma being passed over unseen.
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        std::string part = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        size_t dash = part.find('-');
        uint32_t first = parse_u32(part.substr(0, dash), "--selectors");
        uint32_t last = dash == std::string::npos ? first : parse_u32(part.substr(dash + 1), "--selectors");
        if (last < first)
            throw usage_error("--selectors: \"" + part + "\" runs backwards");
        // The range is measured before the list grows: 0-4095 has a difference of 4095 and fits an
        // empty list, while 0-4096 is refused. Testing the difference first keeps the sum beside
        // it from wrapping where size_t has 32 bits. Repeated selectors are kept, and each counts.
        if (last - first >= max_selectors || out.size() + (last - first) + 1 > max_selectors)
            throw usage_error("--selectors: at most " + std::to_string(max_selectors) + " selectors");
        // The counter has 64 bits because with last at 4294967295 a 32-bit one would wrap to 0 and
        // the loop would not end.
        for (uint64_t s = first; s <= last; ++s)
            out.push_back(static_cast<uint32_t>(s));
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return out;
}

handler define_snapshot(CLI::App &cmd)
{
    struct args {
        std::string vsans = "1-4094", selectors = "0-15", vdcs = "1";
        std::vector<std::string> ports, iscsi;
    };
    // CLI11 keeps references to these members and fills them when it parses, after this function
    // has returned. The handler's copy of the pointer keeps them alive until it runs.
    auto a = std::make_shared<args>();
    cmd.add_option("--vsans", a->vsans, "the VSANs to read (default 1-4094); FC timer values of these only")
        ->type_name("RANGE");
    cmd.add_option("--ports", a->ports, "read these ports too, besides those the VSANs' member lists name "
                                        "(fc1/1,port-channel2,16777216; repeatable)")
        ->delimiter(',')
        ->type_name("LIST");
    cmd.add_option("--iscsi", a->iscsi, "read these iSCSI devices (no request lists them; repeatable, "
                                        "comma-separated)")
        ->delimiter(',')
        ->type_name("NAMES");
    cmd.add_option("--selectors", a->selectors, "the FC timer selectors to read (default 0-15)")->type_name("LIST");
    cmd.add_option("--vdcs", a->vdcs, "read the global attributes of VDCs 1 to N (default 1)")->type_name("N");
    cmd.footer("Reads through the library's requests only, so any manager will do, and prints a vsan-simd seed\n"
               "as \"sim dump\" prints the simulator's state (--json: on one line). What no request can read is\n"
               "named on stderr as not read. Requests: 3 + 3 per VSAN + 1 or 2 per port + 1 per selector,\n"
               "device and VDC.");
    return [a](context &ctx) {
        snapshot_scope scope;
        // The arguments are all turned into the scope before read_snapshot is called, so a bad one
        // ends the command before the read begins.
        scope.vsans = parse_vsan_set(a->vsans);
        for (const auto &p : a->ports)
            scope.ports.push_back(parse_port(p, "--ports"));
        for (const auto &name : a->iscsi) {
            if (name.empty())
                throw usage_error("--iscsi: an empty device name");
            scope.iscsi.push_back(name);
        }
        scope.selectors = parse_selectors(a->selectors);
        scope.vdcs = parse_u32(a->vdcs, "--vdcs");
        if (scope.vdcs < 1 || scope.vdcs > 256)
            throw usage_error("--vdcs: VDC ids run from 1 to 256");
        snapshot s = read_snapshot(ctx, scope, true);
        json seed = seed_json(s);
        // The replace handler writes U+FFFD for bytes that are not valid UTF-8, where the default
        // one would throw.
        emit(ctx.json(), seed, [&](std::ostream &os) {
            os << seed.dump(2, ' ', false, json::error_handler_t::replace) << "\n";
        });
        // These lines go to stderr so that a seed redirected to a file stays plain JSON. They do
        // not change the exit code.
        for (const auto &line : s.not_read)
            std::cerr << "vsanctl: snapshot: not read: " << line << "\n";
        return exit_ok;
    };
}

constexpr verb verbs[] = {
    {"snapshot", "the manager's state as a vsan-simd seed, read through the library's requests",
     "vsanctl snapshot --iscsi iqn.lab:disk1 > switch-seed.json", define_snapshot},
};

} // namespace

std::span<const verb> snapshot_verbs() { return verbs; }

} // namespace vsanctl
