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

std::vector<std::string> vsan_words(bool names)
{
    options opts;
    opts.timeout_ms = manager_wait_ms;
    opts.timeout_given = true;
    context ctx(opts);
    vsan_bitmap all{};
    static const uint8_t no_value = 0;
    if (vsan_get_vsans_for_attr_value(ctx.session(), manager_attr_name, 0, &no_value, &all) != VSAN_OK)
        return {};
    std::vector<std::string> out;
    for (uint32_t id : vsan_ids(from_bitmap(all))) {
        if (!names) {
            out.push_back(std::to_string(id));
            continue;
        }
        std::vector<uint8_t> name(64);
        uint32_t len = 0;
        if (vsan_get_value_bounded(ctx.session(), id, manager_attr_name, name.data(), 64, &len) == VSAN_OK && len > 0)
            out.emplace_back(name.begin(), name.begin() + len);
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
        if (kind == "vsan") {
            auto ids = vsan_words(false), names = vsan_words(true);
            ids.insert(ids.end(), names.begin(), names.end());
            return ids;
        }
        if (kind == "vsans")
            return vsan_words(false);
        if (kind == "vsan_name")
            return vsan_words(true);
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
    const CLI::Option *pending = nullptr;
    for (const auto &w : words) {
        if (pending) {
            pending = nullptr;
            continue;
        }
        if (w.starts_with("-")) {
            const CLI::Option *opt = find_option(at, app, w);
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
                if (opt->nonpositional()) {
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
