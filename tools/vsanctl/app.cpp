// Builds the command tree from the verb table and runs the chosen verb.
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "errors.hpp"
#include "values.hpp"
#include "verbs.hpp"

#ifndef VSANCTL_VERSION
// Used only when the build defines no version. It has to be a string literal, because it is joined
// to the text "vsanctl " at compile time.
#define VSANCTL_VERSION "0"
#endif

namespace vsanctl {

namespace {

// Summaries are found by a single word, not by the whole path, so fault stands here beside sim
// although it is reached through it. Two groups with the same word would share one summary.
constexpr group groups[] = {
    {"vsan", "VSANs: create, remove, look up, list"},
    {"attr", "attributes of one VSAN"},
    {"global", "global attributes"},
    {"port", "plain VSAN membership of ports"},
    {"trunk", "trunking VSAN membership of ports"},
    {"iscsi", "VSAN lists of iSCSI devices"},
    {"sim", "the simulator's control interface"},
    {"fault", "faults injected per opcode"},
};

const char *group_summary(const std::string &name)
{
    for (const auto &g : groups)
        if (name == g.name)
            return g.summary;
    // A group without an entry still works; its help just has no summary.
    return "";
}

std::vector<std::span<const verb>> all_verbs()
{
    // The commands are added in the order of these tables.
    return {vsan_verbs(), attr_verbs(), port_verbs(), iscsi_verbs(),
            diag_verbs(), monitor_verbs(), decode_verbs(), sim_verbs()};
}

// Splits a verb's path at white space. The last word becomes the command and the words before it
// its groups, so a path needs at least one word: run_vsanctl takes path.back().
std::vector<std::string> words(const char *path)
{
    std::istringstream in(path);
    std::vector<std::string> out;
    for (std::string w; in >> w;)
        out.push_back(w);
    return out;
}

// The subcommand at the path's group words, made on first use; a group's
// help ends with the examples of its verbs.
CLI::App *group_for(CLI::App &app, const std::vector<std::string> &path, const char *example)
{
    CLI::App *parent = &app;
    // The loop stops before the last word, which is the command itself. A path of one word has no
    // group, and its command goes straight under the app.
    for (size_t i = 0; i + 1 < path.size(); ++i) {
        CLI::App *sub = nullptr;
        // get_subcommand throws for an unknown name, which is the normal case for the first verb
        // of each group.
        try {
            sub = parent->get_subcommand(path[i]);
        } catch (const CLI::OptionNotFound &) {
            sub = parent->add_subcommand(path[i], group_summary(path[i]));
            // A group alone does nothing, so naming it without a command is a parse error.
            sub->require_subcommand(1);
            sub->footer("Examples:");
        }
        // The example is added at every level of the path, so a verb two groups deep shows up in
        // the help of both.
        sub->footer(sub->get_footer() + "\n  " + example);
        parent = sub;
    }
    return parent;
}

} // namespace

// Works in two steps: parsing only records which handler was chosen, and the handler runs once the
// global options have been checked. Every outcome leaves as one of three exit statuses: success,
// failure or usage error.
int run_vsanctl(int argc, char **argv)
{
    CLI::App app{"vsanctl: look at and change the VSAN manager's state, watch its notifications, "
                 "read captured messages.",
                 "vsanctl"};
    app.footer("Examples:\n"
               "  vsanctl vsan create 100-199 --name-prefix lab\n"
               "  vsanctl --json vsan list\n"
               "  vsanctl monitor --count 1\n\n"
               "Exit status: 0 success, 1 the manager or the library answered an error, 2 usage error.");
    app.set_version_flag("--version", "vsanctl " VSANCTL_VERSION);
    app.require_subcommand(1);
    // Lets --json and --timeout stand after the verb as well, as a subcommand passes options it
    // does not know to its parent. Subcommands copy this setting when they are created, so it has
    // to come before the loop that adds them.
    app.fallthrough();
    app.get_formatter()->label("TEXT", "VALUE");
    app.get_formatter()->column_width(34);

    options opts;
    // Kept as text so that parse_u32 judges it and a bad value is reported like the other usage
    // errors.
    std::string timeout_text;
    app.add_flag("--json", opts.json, "print one JSON document (monitor: one object per line)");
    auto *timeout = app.add_option("--timeout", timeout_text,
                                   "wait at most MS ms for each answer (default 10000; 0: no limit); "
                                   "for monitor, stop after MS ms")
                        ->type_name("MS");

    handler chosen;
    std::vector<std::string> all_groups;
    for (auto table : all_verbs()) {
        for (const verb &v : table) {
            auto path = words(v.path);
            CLI::App *parent = group_for(app, path, v.example);
            CLI::App *cmd = parent->add_subcommand(path.back(), v.summary);
            cmd->footer(std::string("Example:\n  ") + v.example);
            // define runs for every verb while the tree is built, adding the options and returning
            // the handler. The shared pointer keeps that handler alive inside the callback, which
            // copies it to chosen only if its command was parsed.
            auto run = std::make_shared<handler>(v.define(*cmd));
            cmd->final_callback([&chosen, run] { chosen = *run; });
        }
    }

    // Without arguments the help goes to stderr and the status is that of a usage error, unlike an
    // explicit --help.
    if (argc < 2) {
        std::cerr << app.help();
        return exit_usage;
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        // A word that names no command reads better than "a subcommand is
        // required" of the level above it.
        if (e.get_exit_code() != 0 && dynamic_cast<const CLI::RequiredError *>(&e) && !app.remaining().empty()) {
            std::cerr << "vsanctl: unknown command \"" << app.remaining().front() << "\"\n"
                      << "Run with --help for more information.\n";
            return exit_usage;
        }
        // app.exit prints the help, the version or the message. The library's own error codes are
        // all folded into the one for usage errors.
        int code = app.exit(e);
        return code == 0 ? exit_ok : exit_usage;
    }

    try {
        if (timeout->count() > 0) {
            // Records that the option was present, which the number alone cannot tell when it
            // equals the default.
            opts.timeout_given = true;
            uint32_t ms = parse_u32(timeout_text, "--timeout");
            // A day is 24 * 60 * 60 * 1000 = 86400000 ms, well below the largest int, so the cast
            // below cannot change the value.
            if (ms > 86400000u)
                throw usage_error("--timeout: at most 86400000 ms (a day)");
            opts.timeout_ms = static_cast<int>(ms);
        }
        context ctx(opts);
        // Exceptions from the context and the handler land in the catch clauses below, which turn
        // them into one line on stderr and an exit status. The clause for std::exception stands
        // last, so that it takes only what the others did not.
        return chosen ? chosen(ctx) : exit_usage;
    } catch (const usage_error &e) {
        std::cerr << "vsanctl: " << e.what() << "\n";
        return exit_usage;
    } catch (const failure &e) {
        std::cerr << "vsanctl: " << e.what() << "\n";
        return exit_failed;
    } catch (const std::bad_alloc &) {
        std::cerr << "vsanctl: out of memory\n";
        return exit_failed;
    } catch (const std::exception &e) {
        // e.g. a control answer whose members have unexpected types
        std::cerr << "vsanctl: " << e.what() << "\n";
        return exit_failed;
    }
}

} // namespace vsanctl
