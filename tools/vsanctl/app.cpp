// Builds the command tree from the verb table and runs the chosen verb.
#include <cerrno>
#include <cstring>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "command_line.hpp"
#include "complete.hpp"
#include "descriptors.hpp"
#include "errors.hpp"
#include "names.hpp"
#include "output.hpp"
#include "values.hpp"
#include "verbs.hpp"

#ifndef VSANCTL_VERSION
// Used only when the build defines no version. It has to be a string literal, because it is joined
// to the text "vsanctl " at compile time.
#define VSANCTL_VERSION "0"
#endif

namespace vsanctl {

namespace {

constexpr group groups[] = {
    {"vsan", "VSANs: create, remove, look up, list"},
    {"attr", "attributes of one VSAN"},
    {"global", "global attributes"},
    {"port", "plain VSAN membership of ports"},
    {"trunk", "trunking VSAN membership of ports"},
    {"iscsi", "VSAN lists of iSCSI devices"},
    {"sim", "the simulator's control interface"},
    {"fault", "faults injected per request"},
    {"capture", "captured exchanges: look at them, send them again"},
};

constexpr const char *global_options_help =
    "Global options (before or after the command):\n"
    "  --json[=pretty], -p   print one JSON document (-p: indented); errors too, as {\"error\", \"status\", ...}\n"
    "  --timeout MS          finish the whole command, connect included, within MS ms (0: no limit)\n"
    "  -h, --help            this help;  -V, --version  the version";

constexpr const char *exit_help = "Exit status: 0 success, 1 the manager or the library refused or failed, "
                                  "2 usage error, 128+N stopped by signal N.";

// Help without the parser's own words: an option's value by its name only.
class formatter : public CLI::Formatter {
public:
    std::string make_option_opts(const CLI::Option *opt) const override
    {
        std::string out;
        if (opt->get_type_size() != 0 && !opt->get_type_name().empty())
            out += " " + opt->get_type_name();
        if (opt->get_type_size() != 0 && opt->get_expected_max() == CLI::detail::expected_max_vector_size)
            out += " ...";
        return out;
    }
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
    return {vsan_verbs(), attr_verbs(), port_verbs(), iscsi_verbs(),
            diag_verbs(), monitor_verbs(), decode_verbs(), sim_verbs(), snapshot_verbs(), capture_verbs(),
            replay_verbs()};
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

// The deepest command the parser took, and its path of words.
CLI::App *deepest(CLI::App &app, std::string &path)
{
    CLI::App *at = &app;
    for (;;) {
        auto chosen = at->get_subcommands();
        if (chosen.empty())
            return at;
        at = chosen.front();
        path += " " + at->get_name();
    }
}

std::vector<std::string> subcommand_names(CLI::App *app)
{
    std::vector<std::string> out;
    for (const CLI::App *sub : app->get_subcommands({}))
        out.push_back(sub->get_name());
    return out;
}

std::vector<std::string> option_names(CLI::App *app, CLI::App &root)
{
    std::vector<std::string> out;
    for (CLI::App *a : {app, &root})
        for (const CLI::Option *opt : a->get_options())
            for (const auto &n : opt->get_lnames())
                out.push_back("--" + n);
    return out;
}

// An error: the line on stderr and, in JSON mode, one object on stdout
// (what was done, then the error) with the same exit status.
int report(bool as_json, const std::string &message, int code, const std::optional<uint32_t> &status = std::nullopt,
           const json &done = json())
{
    std::cerr << "vsanctl: " << message << "\n";
    if (as_json) {
        json doc = done.is_object() ? done : json::object();
        doc["error"] = message;
        json members = status ? status_members(*status)
                              : json{{"status", nullptr}, {"status_name", nullptr}, {"status_text", nullptr}};
        doc.update(members);
        doc["exit_status"] = code;
        std::cout << json_text(doc) << '\n';
        std::cout.flush();
        std::cout.clear(); // the error is on stderr whatever stdout did
    }
    return code;
}

int parse_failed(CLI::App &app, const CLI::ParseError &e, bool as_json)
{
    std::string path = "vsanctl";
    CLI::App *at = deepest(app, path);
    std::string hint = "\nRun \"" + path + " --help\" for more information.";
    auto rest = app.remaining();
    if (!rest.empty() && !rest.front().starts_with("-") && !at->get_subcommands({}).empty()) {
        const std::string &word = rest.front();
        std::string message = "unknown command \"" + (path == "vsanctl" ? "" : path.substr(8) + " ") + word + "\"" +
                              suggestion(word, subcommand_names(at));
        return report(as_json, message + hint, exit_usage);
    }
    if (!rest.empty() && rest.front().starts_with("-")) {
        std::string word = rest.front().substr(0, rest.front().find('='));
        std::string near = nearest(word, option_names(at, app));
        std::string message = "unknown option \"" + word + "\" of " + path.substr(std::min<size_t>(path.size(), 8)) +
                              (near.empty() ? "" : " (did you mean \"" + near + "\"?)");
        if (path == "vsanctl")
            message = "unknown option \"" + word + "\"" + (near.empty() ? "" : " (did you mean \"" + near + "\"?)");
        return report(as_json, message + hint, exit_usage);
    }
    if (dynamic_cast<const CLI::RequiredError *>(&e) != nullptr && !at->get_subcommands({}).empty()) {
        std::string names;
        for (const auto &n : subcommand_names(at))
            names.append(names.empty() ? "" : ", ").append(n);
        std::string which = path == "vsanctl" ? "" : path.substr(8) + ": ";
        return report(as_json, which + "give a command, one of: " + names + hint, exit_usage);
    }
    return report(as_json, parse_error_words(e, path.substr(std::min<size_t>(path.size(), 8)), rest) + hint,
                  exit_usage);
}

// The exit status of help or the version once printed: 1, like every other
// command, when stdout did not take it.
int printed(int code, bool as_json)
{
    try {
        check_stdout();
    } catch (const failure &e) {
        return report(as_json, e.what(), exit_failed);
    }
    return code;
}

} // namespace

int run_vsanctl(int argc, char **argv)
{
    if (!standard_descriptors_open())
        return exit_failed;
    CLI::App app{"vsanctl: look at and change the VSAN manager's state, watch its notifications, "
                 "read captured messages.",
                 "vsanctl"};
    app.footer(std::string("Examples:\n"
                           "  vsanctl vsan create 100-199 --name-prefix lab\n"
                           "  vsanctl --json vsan list\n"
                           "  vsanctl port show fc1/1\n"
                           "  vsanctl monitor --count 1\n\n"
                           "Run \"vsanctl help COMMAND\" for the help of a command.\n") +
               exit_help);
    app.set_version_flag("-V,--version", "vsanctl " VSANCTL_VERSION);
    app.require_subcommand(1);
    app.fallthrough();
    app.formatter(std::make_shared<formatter>());
    app.get_formatter()->column_width(30);

    options opts;
    std::string timeout_text;
    // Declared for the help and the completion; take_json_flags takes them
    // out before the parser runs.
    bool json_declared = false, pretty_declared = false;
    app.add_flag("--json", json_declared, "print one JSON document (monitor: one object per line); --json=pretty indents it");
    app.add_flag("-p,--pretty", pretty_declared, "print the JSON document indented (implies --json)");
    auto *timeout = app.add_option("--timeout", timeout_text,
                                   "finish the whole command, connect included, within MS ms (0: no limit; "
                                   "without it each answer may take 10000 ms); monitor: stop after MS ms")
                        ->type_name("MS");

    handler chosen;
    for (auto table : all_verbs()) {
        for (const verb &v : table) {
            auto path = words(v.path);
            CLI::App *parent = group_for(app, path, v.example);
            CLI::App *cmd = parent->add_subcommand(path.back(), v.summary);
            cmd->footer(""); // not the group's, which the parser hands down
            auto run = std::make_shared<handler>(v.define(*cmd));
            std::string own = cmd->get_footer(); // what the verb says of its arguments
            cmd->footer((own.empty() ? "" : own + "\n\n") + "Example:\n  " + v.example + "\n\n" + global_options_help);
            cmd->final_callback([&chosen, run] { chosen = *run; });
        }
    }
    for (CLI::App *group : app.get_subcommands({}))
        if (!group->get_subcommands({}).empty())
            group->footer(group->get_footer() + "\n\n" + global_options_help);

    // "vsanctl help [COMMAND ...]" is "vsanctl [COMMAND ...] --help".
    std::vector<std::string> args(argv + 1, argv + argc);
    // The bash completion's question: "__complete CUR WORDS...".
    if (args.size() >= 2 && args.front() == "__complete")
        return complete(app, std::vector<std::string>(args.begin() + 2, args.end()), args[1]);
    json_flags flags = take_json_flags(args);
    bool as_json = flags.json;
    if (flags.refused)
        return report(as_json, *flags.refused, exit_usage);
    opts.json = flags.json;
    opts.pretty = flags.pretty;
    set_pretty(opts.pretty);
    size_t first = command_word(args);
    bool help_asked = first < args.size() && args[first] == "help";
    if (help_asked) {
        args.erase(args.begin() + static_cast<std::ptrdiff_t>(first));
        CLI::App *at = &app;
        std::string path;
        for (size_t i = first; i < args.size(); ++i) {
            const std::string &word = args[i];
            CLI::App *sub = nullptr;
            try {
                sub = at->get_subcommand(word);
            } catch (const CLI::OptionNotFound &) {
                if (at->get_subcommands({}).empty())
                    return report(as_json, "help: \"" + path.substr(0, path.size() - 1) + "\" has no command \"" + word + "\"",
                                  exit_usage);
                std::string message = "help: unknown command \"";
                message.append(path).append(word).append("\"").append(suggestion(word, subcommand_names(at)));
                return report(as_json, message, exit_usage);
            }
            path += word + " ";
            at = sub;
        }
        args.emplace_back("--help");
    }
    if (args.empty()) {
        std::cerr << app.help();
        return exit_usage;
    }
    try {
        std::vector<std::string> reversed(args.rbegin(), args.rend());
        app.parse(reversed);
    } catch (const CLI::CallForHelp &e) {
        errno = 0;
        return printed(app.exit(e), as_json);
    } catch (const CLI::CallForVersion &e) {
        errno = 0;
        return printed(app.exit(e), as_json);
    } catch (const CLI::ParseError &e) {
        return parse_failed(app, e, as_json);
    }

    try {
        if (timeout->count() > 0) {
            opts.timeout_given = true;
            uint32_t ms = parse_u32(timeout_text, "--timeout");
            if (ms > 86400000u)
                throw usage_error("--timeout: at most 86400000 ms (a day)");
            opts.timeout_ms = static_cast<int>(ms);
        }
    } catch (const usage_error &e) {
        return report(as_json, e.what(), exit_usage);
    }
    as_json = opts.json;
    try {
        context ctx(opts);
        int code = chosen ? chosen(ctx) : exit_usage;
        check_stdout();
        return code;
    } catch (const usage_error &e) {
        return report(as_json, e.what(), exit_usage);
    } catch (const failure &e) {
        return report(as_json, e.what(), e.exit_code(), e.status(), e.done());
    } catch (const std::bad_alloc &) {
        return report(as_json, "out of memory", exit_failed);
    } catch (const std::exception &e) {
        // e.g. a control answer whose members have unexpected types
        return report(as_json, e.what(), exit_failed);
    }
}

} // namespace vsanctl
