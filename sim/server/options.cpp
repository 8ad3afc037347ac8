/*
 * Turns argv into server_options in two stages. CLI11 first checks the syntax and the simple
 * ranges and stores the raw values; the code after it then parses the fault specs, looks up the
 * group and tests the ready descriptor. The first failure prints a message and returns nullopt,
 * with exit_code telling the caller how to exit.
 */
#include "options.hpp"

#include <cstdio>
#include <stdexcept>

#include <fcntl.h>
#include <grp.h>
#include <unistd.h>

#include <CLI/CLI.hpp>

#include "host/endpoint/runtime_dir.hpp"

#ifndef VSAN_SIMD_VERSION
#define VSAN_SIMD_VERSION "0"
#endif

namespace vsan::sim {

std::optional<server_options> parse_command_line(int argc, char **argv, int &exit_code)
{
    server_options o;
    // These two keep raw text until CLI11 is done, as server_options wants parsed faults and a
    // numeric group id. app holds references to them, so they must live until parse returns.
    std::vector<std::string> fault_specs;
    std::string group_name;

    CLI::App app("vsan-simd: a VSAN manager simulator that libvsan's host platform talks to", "vsan-simd");
    app.set_version_flag("-V,--version", "vsan-simd " VSAN_SIMD_VERSION);
    app.add_option("--seed", o.model.seed_file, "initial database (JSON)");
    app.add_option("--state", o.model.state_file, "database file kept across restarts (SQLite)");
    app.add_option("--log", o.log_file, "call log, one JSON line per request ('-': stdout)");
    // A vector option in CLI11 takes all the values that follow it by default. Turning that off
    // makes each --fault take one spec, and repeats add up in order.
    app.add_option("--fault", fault_specs, "fault of one request, REQUEST:key[=value],... (REQUEST a name or an opcode; repeatable)")
        ->allow_extra_args(false);
    // Refusing negative numbers keeps -1 free to mean that the option was not given.
    app.add_option("--ready-fd", o.ready_fd, "also write the ready line to this descriptor")
        ->check(CLI::NonNegativeNumber);
    app.add_option("--allow-group", group_name, "also admit peers of this group");
    app.add_option("--vdcs", o.model.vdcs, "managers of VDC 1..N")
        ->check(CLI::Range(1u, static_cast<unsigned>(vsan::host::kMaxVdc)));
    app.add_option("--capture", o.capture_file,
                   "write every request, reply and notification to FILE (pcapng; vsanctl capture show)")
        ->type_name("FILE");
    app.add_option("--answers", o.answers, "answer the requests a capture recorded with its replies (a cassette)");
    app.add_flag("--answers-strict", o.answers_strict,
                 "refuse the requests the --answers capture has no answer for (handler_failed)");
    app.add_option("--runtime-dir", o.runtime_dir, "directory of the sockets (default: as the host platform finds it)");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        // app.exit prints the help, the version or the error. It returns 0 for the first two, and
        // CLI11's various error codes all become 2.
        exit_code = app.exit(e) == 0 ? 0 : 2;
        return std::nullopt;
    }

    // Set ahead of the checks so that each of them can just return nullopt; success puts it back
    // to 0 at the end.
    exit_code = 2;
    for (const auto &spec : fault_specs) {
        try {
            o.faults.push_back(parse_fault_spec(spec));
        } catch (const std::invalid_argument &e) {
            (void)std::fprintf(stderr, "vsan-simd: --fault %s: %s\n", spec.c_str(), e.what());
            return std::nullopt;
        }
    }
    if (!group_name.empty()) {
        // getgrnam returns storage that a later call may overwrite, so only the gid is kept.
        const struct group *g = getgrnam(group_name.c_str());
        if (!g) {
            (void)std::fprintf(stderr, "vsan-simd: --allow-group %s: no such group\n", group_name.c_str());
            return std::nullopt;
        }
        o.allow_group = g->gr_gid;
    }
    // F_GETFD changes nothing and fails on a closed descriptor, so a wrong number is reported
    // before the server starts.
    if (o.ready_fd >= 0 && fcntl(o.ready_fd, F_GETFD) == -1) {
        (void)std::fprintf(stderr, "vsan-simd: --ready-fd %d: not an open descriptor\n", o.ready_fd);
        return std::nullopt;
    }
    exit_code = 0;
    return o;
}

} // namespace vsan::sim
