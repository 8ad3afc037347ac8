#include "complete.hpp"

#include <algorithm>
#include <iostream>
#include <map>

#include <nlohmann/json.hpp>
#include <vsan.h>
#include <vsan_host.h>

#include "context.hpp"
#include "decoding.hpp"
#include "names.hpp"
#include "ports.hpp"
#include "ranges.hpp"
#include "text.hpp"
#include "values.hpp"

namespace vsanctl {

namespace {

// Answers from the manager must not keep a TAB waiting.
constexpr int manager_wait_ms = 1000;

// The manager's VSANs by id, from the one query vsan list makes (every VSAN
// has a name), and by name, from the simulator's dump when the manager is
// one: never a request per VSAN, which would take long and fill the call
// log being looked at.
std::vector<std::string> vsan_words(bool ids, bool names)
{
    options opts;
    opts.timeout_ms = manager_wait_ms;
    opts.timeout_given = true;
    context ctx(opts);
    std::vector<std::string> out;
    if (ids) {
        vsan_bitmap all{};
        static const uint8_t no_value = 0;
        if (vsan_get_vsans_for_attr_value(ctx.session(), manager_attr_name, 0, &no_value, &all) != VSAN_OK)
            return {};
        for (uint32_t id : vsan_ids(from_bitmap(all)))
            out.push_back(std::to_string(id));
    }
    if (names) {
        try {
            auto answer = nlohmann::json::parse(ctx.sim_control(R"({"op":"dump"})", "dump"), nullptr, false);
            std::vector<std::pair<uint32_t, std::string>> named;
            for (const auto &v : answer["state"].value("vsans", nlohmann::json::array()))
                if (v.is_object() && v.value("id", nlohmann::json()).is_number_unsigned() &&
                    v.value("name", nlohmann::json()).is_string())
                    named.emplace_back(v["id"].get<uint32_t>(), v["name"].get<std::string>());
            std::sort(named.begin(), named.end());
            for (const auto &[id, name] : named)
                out.push_back(name);
        } catch (const std::exception &) {
            // not a simulator: the ids alone
        }
    }
    return out;
}

// The ports and devices the simulator holds, from its dump.
std::vector<std::string> dumped(const char *what)
{
    options opts;
    opts.timeout_ms = manager_wait_ms;
    opts.timeout_given = true;
    context ctx(opts);
    auto answer = nlohmann::json::parse(ctx.sim_control(R"({"op":"dump"})", "dump"), nullptr, false);
    std::vector<std::string> out;
    for (const auto &entry : answer["state"].value(what, nlohmann::json::array())) {
        if (std::string(what) == "ports" && entry.contains("port") && entry["port"].is_number_unsigned())
            out.push_back(port_label(entry["port"].get<uint32_t>()));
        else if (entry.contains("name") && entry["name"].is_string())
            out.push_back(entry["name"].get<std::string>());
    }
    return out;
}

// What a value of each kind may be.
std::vector<std::string> values_of(const std::string &kind, const std::vector<std::string> &typed)
{
    if (kind == "request")
        return request_names();
    if (kind == "reply")
        return reply_kinds();
    if (kind == "notification")
        return notification_names();
    if (kind == "status")
        return status_names();
    if (kind == "attr")
        return attr_name_list();
    if (kind == "value") {
        try {
            return typed.empty() ? std::vector<std::string>{} : value_name_list(parse_attr_id(typed.back()));
        } catch (const std::exception &) {
            return {};
        }
    }
    try {
        if (kind == "vsan")
            return vsan_words(true, true);
        if (kind == "vsans")
            return vsan_words(true, false);
        if (kind == "vsan_name")
            return vsan_words(false, true);
        if (kind == "port")
            return dumped("ports");
        if (kind == "device")
            return dumped("iscsi");
    } catch (const std::exception &) {
        // no manager, or not a simulator: nothing to offer
    }
    return {};
}

// The kind of each positional of a command, by its path.
const std::map<std::string, std::vector<std::string>> positionals = {
    {"vsan remove", {"vsans"}},        {"vsan show", {"vsan"}},
    {"vsan id", {"vsan_name"}},        {"vsan state", {"vsans"}},
    {"vsan list", {"vsans"}},          {"attr get", {"vsan", "attr"}},
    {"attr set", {"vsan", "attr", "value"}}, {"attr remove", {"vsan", "attr"}},
    {"global get", {"attr"}},          {"find", {"attr", "value"}},
    {"fctimer", {"vsans"}},            {"port show", {"port"}},
    {"port active", {"port"}},         {"port set", {"port", "vsan"}},
    {"trunk show", {"port"}},          {"trunk active", {"port"}},
    {"trunk set", {"port", "vsans"}},  {"members", {"vsan"}},
    {"iscsi get", {"device"}},         {"iscsi set", {"device", "vsans"}},
    {"raw", {"request"}},              {"sim fault set", {"request"}},
    {"sim fault clear", {"request"}},  {"sim emit", {"notification"}},
    {"sim fctimer", {"", "vsan"}},
};

// The kind of the value of an option.
const std::map<std::string, std::string> option_values = {
    {"--reply", "reply"},   {"--notification", "notification"}, {"--status", "status"},
    {"--request", "request"}, {"--vsan", "vsans"},
    {"--name", "device"},
};

bool takes_value(const CLI::Option *opt) { return opt->get_type_size() != 0; }

// Options that exclude one another, by command: offering the second once
// the first is typed would offer a usage error.
const std::multimap<std::string, std::pair<std::string, std::string>> exclusive = {
    {"vsan create", {"--name", "--name-prefix"}},
    {"sim log", {"--clear", "--lines"}},
    {"sim log", {"--clear", "--request"}},
    {"decode", {"--reply", "--notification"}},
    {"", {"--json", "--pretty"}},
};

// The fields each kind of sim emit takes (--payload-hex takes the place of all).
const std::map<std::string, std::vector<std::string>> emit_fields = {
    {"vsan_deleted", {"--words", "--vsan"}},
    {"fctimer", {"--timer"}},
    {"range_config", {"--vsan"}},
    {"iscsi_list", {"--name"}},
};

// Whether the option, by its long name, is refused by what is typed: given
// already (and not one to repeat), or excluded by an option given.
bool refused(const CLI::Option *opt, const std::string &path, const std::vector<std::string> &typed,
             const std::vector<const CLI::Option *> &given)
{
    auto is = [opt](const std::string &n) { return opt->check_name(n); };
    auto given_named = [&](const std::string &n) {
        return std::any_of(given.begin(), given.end(), [&](const CLI::Option *g) { return g->check_name(n); });
    };
    if (std::find(given.begin(), given.end(), opt) != given.end() && opt->get_expected_max() <= 1)
        return true;
    for (const std::string &at : {path, std::string()}) {
        auto [from, to] = exclusive.equal_range(at);
        for (auto it = from; it != to; ++it)
            if ((is(it->second.first) && given_named(it->second.second)) ||
                (is(it->second.second) && given_named(it->second.first)))
                return true;
    }
    if (path == "sim emit") {
        std::vector<std::string> fields = {"--words", "--vsan", "--timer", "--name"};
        bool field = std::any_of(fields.begin(), fields.end(), is);
        if (field && given_named("--payload-hex"))
            return true;
        if (is("--payload-hex"))
            return std::any_of(fields.begin(), fields.end(), given_named);
        if (auto kind = typed.empty() ? emit_fields.end() : emit_fields.find(typed.front());
            field && kind != emit_fields.end()) {
            const auto &own = kind->second;
            if (std::none_of(own.begin(), own.end(), is))
                return true;
            // vsan_deleted takes --vsan or --words
            return std::any_of(own.begin(), own.end(), [&](const std::string &n) { return !is(n) && given_named(n); });
        }
    }
    return false;
}

const CLI::Option *find_option(CLI::App *at, CLI::App &root, const std::string &word)
{
    std::string name = word.substr(0, word.find('='));
    for (CLI::App *a : {at, &root})
        for (const CLI::Option *opt : a->get_options())
            if (opt->check_name(name) && opt->nonpositional())
                return opt;
    return nullptr;
}

} // namespace

int complete(CLI::App &app, const std::vector<std::string> &words, const std::string &cur)
{
    CLI::App *at = &app;
    std::string path;
    std::vector<std::string> typed; // positionals given
    std::vector<const CLI::Option *> given;
    const CLI::Option *pending = nullptr;
    for (const auto &w : words) {
        if (pending) {
            pending = nullptr;
            continue;
        }
        if (w.starts_with("-")) {
            const CLI::Option *opt = find_option(at, app, w);
            if (opt)
                given.push_back(opt);
            if (opt && takes_value(opt) && w.find('=') == std::string::npos && opt->get_expected_min() > 0)
                pending = opt;
            continue;
        }
        CLI::App *sub = nullptr;
        if (typed.empty()) {
            try {
                sub = at->get_subcommand(w);
            } catch (const CLI::OptionNotFound &) {
            }
        }
        if (sub) {
            at = sub;
            path += (path.empty() ? "" : " ") + w;
        } else {
            typed.push_back(w);
        }
    }
    std::vector<std::string> out;
    if (pending) {
        auto kind = option_values.find(pending->get_name(false, true));
        // --vsan of sim emit and --name of iscsi_list: what those kinds take.
        if (kind != option_values.end() && !(kind->first == "--name" && path != "sim emit"))
            out = values_of(kind->second, typed);
        else if (pending->get_name(false, true) == "--file")
            return 0; // the shell completes file names
    } else if (cur.starts_with("-")) {
        // The command's own options and the global ones, short forms too.
        for (CLI::App *a : at == &app ? std::vector<CLI::App *>{&app} : std::vector<CLI::App *>{at, &app})
            for (const CLI::Option *opt : a->get_options())
                if (opt->nonpositional() && !refused(opt, path, typed, given)) {
                    for (const auto &n : opt->get_lnames())
                        out.push_back("--" + n);
                    for (const auto &n : opt->get_snames())
                        out.push_back("-" + n);
                }
    } else if (!at->get_subcommands({}).empty()) {
        for (const CLI::App *sub : at->get_subcommands({}))
            out.push_back(sub->get_name());
    } else if (auto kinds = positionals.find(path); kinds != positionals.end()) {
        const auto &list = kinds->second;
        size_t index = typed.size();
        // attr set: ATTR VALUE pairs after the VSAN.
        if (path == "attr set" && index > 0)
            index = 1 + (index - 1) % 2;
        if (index < list.size() && !list[index].empty())
            out = values_of(list[index], typed);
    }
    if (path.empty() && typed.empty() && !pending && !cur.starts_with("-"))
        out.emplace_back("help");
    // One per line, once each; a name the shell could not take as one word is left out.
    std::vector<std::string> seen;
    for (const auto &candidate : out) {
        if (candidate.empty() || candidate.find(' ') != std::string::npos || !is_printable_text(candidate) ||
            std::find(seen.begin(), seen.end(), candidate) != seen.end())
            continue;
        seen.push_back(candidate);
        std::cout << candidate << '\n';
    }
    return 0;
}

} // namespace vsanctl
