// vsan create | remove | show | id | state | list
#include <memory>
#include <ostream>

#include <vsan.h>
#include <vsan_host.h>

#include "wire/be.hpp"

#include "attr_list.hpp"
#include "bulk.hpp"
#include "errors.hpp"
#include "output.hpp"
#include "ranges.hpp"
#include "text.hpp"
#include "values.hpp"
#include "verbs.hpp"
#include "vsan_ref.hpp"

namespace vsanctl {

namespace {

// A word without a known name gives JSON null, not an empty string; word_cell relies on that to
// print the number alone.
json word_name(uint32_t attr, uint32_t word)
{
    std::string name = word_value_name(attr, word);
    return name.empty() ? json() : json(name);
}

// "1 (active)", "7"
std::string word_cell(const json &number, const json &name)
{
    // The number is null when vsan_doc found no usable attribute for it, which a table shows as
    // "-".
    if (number.is_null())
        return "-";
    return name.is_null() ? show(number) : show(number) + " (" + name.get<std::string>() + ")";
}

// There is no length check here: the caller must have made sure that b holds at least four bytes,
// as vsan_doc does.
uint32_t read_be32(const bytes &b)
{
    return vsan::wire::load_be32(b.data());
}

// One VSAN as show and list describe it, from its attributes.
json vsan_doc(uint32_t id, const std::vector<std::pair<uint32_t, bytes>> &attrs)
{
    // Each key is present from the start, with null for what was not found, because print_vsan and
    // the list table read them with at(), which throws on a missing key.
    json doc = {{"vsan", id},       {"name", nullptr},       {"state", nullptr},        {"state_name", nullptr},
                {"media_type", nullptr}, {"media_type_name", nullptr}, {"attributes", attrs_json(attrs)},
                {"attribute_count", attrs.size()}};
    // The first usable entry for an attribute wins, since a field is filled only while it is still
    // null. Later duplicates still show up under "attributes" and in the count.
    for (const auto &[attr, value] : attrs) {
        if (attr == manager_attr_name && doc["name"].is_null())
            doc["name"] = std::string(value.begin(), value.end());
        const char *key = attr == VSAN_ATTR_STATE ? "state" : attr == VSAN_ATTR_MEDIA_TYPE ? "media_type" : nullptr;
        // A state or media type that is not exactly four bytes long is not decoded: its field
        // stays null, and the raw value is still in "attributes".
        if (key && value.size() == 4 && doc[key].is_null()) {
            doc[key] = read_be32(value);
            doc[std::string(key) + "_name"] = word_name(attr, read_be32(value));
        }
    }
    return doc;
}

constexpr const char *ranges_help =
    "VSANS: ids 1-4094, as one id (10), a range (100-199), a list (10,20,30-39), or a range with a stride\n"
    "(100-199:10 is 100,110,...,190); \"none\" is the empty set, which trunk set and iscsi set take.\n"
    "One request per VSAN, in ascending order; the run stops at the first refusal (or with --continue goes on\n"
    "past the VSANs that are already as asked) and says what was done. Ctrl-C stops it the same way.";

// The statuses --continue passes over: the VSAN is already as asked.
const std::vector<uint32_t> create_tolerated = {VSAN_HOST_STATUS_VSAN_EXISTS};
// Each of these lists holds a single status, and finish_bulk counts on it: its summary gives one
// reason for all the skipped VSANs. A second tolerated status would need that line changed too.
const std::vector<uint32_t> remove_tolerated = {VSAN_HOST_STATUS_VSAN_NOT_FOUND};

// Each entry carries the VSAN with the members status_members makes, the same form finish_bulk
// gives the "failed" entry, so a reader of the JSON can treat both alike.
json refusals_json(const std::vector<refusal> &list)
{
    json out = json::array();
    for (const auto &r : list) {
        json entry = {{"vsan", r.vsan}};
        entry.update(status_members(r.status));
        out.push_back(entry);
    }
    return out;
}

std::string id_list(const std::vector<uint32_t> &ids)
{
    return (ids.size() == 1 ? "VSAN " : "VSANs ") + show(vsans_json(ids), cell::vsans);
}

// The summary and exit of a bulk run: what was done on stdout, and when it
// stopped, why on stderr (through failure), the document closed either way.
int finish_bulk(context &ctx, json doc, const bulk_result &r, const char *past, const char *request)
{
    doc["requested"] = r.asked;
    doc["skipped"] = refusals_json(r.skipped);
    // A run that skipped VSANs still counts as complete; only a refusal that stopped it or a
    // signal makes this false.
    doc["complete"] = !r.failed && r.signal == 0;
    doc["interrupted"] = r.signal != 0;
    // The lambda holds doc and r by reference and is run further down, at most once, on whichever
    // way out prints a summary. It must therefore not outlive this call.
    auto human = [&](std::ostream &os) {
        std::string line;
        if (!r.done.empty())
            line = std::string(past) + " " + id_list(r.done);
        if (!r.skipped.empty()) {
            std::vector<uint32_t> ids;
            for (const auto &s : r.skipped)
                ids.push_back(s.vsan);
            // The status named is that of the first skipped VSAN. With 10 and 12 created and 11
            // there already, the line reads "created", the ids 10 and 12, then "; skipped VSAN 11"
            // and the status name in brackets.
            line += (line.empty() ? "" : "; ") + std::string("skipped ") + id_list(ids) + " (" +
                    vsan_host_status_name(r.skipped.front().status) + ")";
        }
        // Without this, a run stopped before it did or skipped anything would print nothing on
        // stdout.
        if (line.empty() && !doc.at("complete").get<bool>())
            line = std::string(past) + " no VSAN";
        if (!line.empty())
            os << line << "\n";
    };
    // Only VSANs really done are counted, not the skipped ones: ten asked, three created and two
    // skipped gives "3 of 10".
    std::string count = std::to_string(r.done.size()) + " of " + std::to_string(r.asked);
    // The signal is looked at before the refusal, so a run that has both is reported as
    // interrupted and exits with the signal's code.
    if (r.signal != 0) {
        std::string what = "interrupted: " + std::string(past) + " " + count;
        // VSAN ids start at 1, so 0 can stand for no request having been cut short.
        if (r.cut_short != 0)
            what += "; the request for VSAN " + std::to_string(r.cut_short) + " was cut short (it may have been made)";
        // With --json the document travels inside the failure instead, so printing it here as well
        // would give two documents.
        if (!ctx.json())
            emit(false, doc, human);
        // This is the shell's convention for a command ended by a signal: Ctrl-C is SIGINT, number
        // 2, and gives 130.
        throw failure(what, std::nullopt, doc, 128 + r.signal);
    }
    if (r.failed) {
        json failed = {{"vsan", r.failure_at.vsan}};
        failed.update(status_members(r.failure_at.status));
        doc["failed"] = failed;
        std::string what = status_message(std::string(request) + " VSAN " + std::to_string(r.failure_at.vsan),
                                          r.failure_at.status);
        // One VSAN asked: its refusal says it all.
        if (r.asked > 1)
            what += "; stopped after " + count;
        // Its request went out and no answer came (a timeout, a manager
        // gone): it is the last VSAN the run may have changed.
        if (may_have_been_done(r.failure_at.status))
            what += "; VSAN " + std::to_string(r.failure_at.vsan) + " may have been " + past;
        // The summary is printed only for a run of several VSANs; for a single one it would say
        // "created no VSAN" beside an error that already tells as much.
        if (!ctx.json() && r.asked > 1)
            emit(false, doc, human);
        throw failure(what, r.failure_at.status, doc, exit_failed);
    }
    emit(ctx.json(), doc, human);
    return exit_ok;
}

handler define_create(CLI::App &cmd)
{
    struct args {
        std::string range, name, prefix, arg = "0";
        bool keep_going = false;
        CLI::Option *name_opt = nullptr, *prefix_opt = nullptr;
    };
    auto a = std::make_shared<args>();
    cmd.add_option("VSANS", a->range,
                   "VSAN ids 1-4094: one (10), a range (100-199), a list (10,20,30-39), a stride (100-199:10)")
        ->required()
        ->type_name("");
    // The option pointers are kept so that the handler can ask whether an option was given at all.
    // The string alone cannot tell an absent --name from an empty one, and an empty one has to
    // reach check_vsan_name.
    a->name_opt = cmd.add_option("--name", a->name, "name of the one VSAN created (1-32 bytes)")->type_name("NAME");
    a->prefix_opt = cmd.add_option("--name-prefix", a->prefix, "name each VSAN PREFIX<id> (default \"vsan\")")
                        ->type_name("PREFIX");
    cmd.add_option("--arg", a->arg, "create_arg word sent with each request (default 0)")->type_name("WORD");
    cmd.add_flag("--continue", a->keep_going, "go on past a VSAN that exists already (it is reported as skipped)");
    cmd.footer(ranges_help);
    return [a](context &ctx) {
        vsan_set set = parse_vsan_set(a->range);
        uint32_t create_arg = parse_u32(a->arg, "--arg");
        bool named = a->name_opt->count() > 0, prefixed = a->prefix_opt->count() > 0;
        if (named && prefixed)
            throw usage_error("give --name or --name-prefix, not both");
        if (named && set.count() != 1)
            throw usage_error("--name names one VSAN; use --name-prefix for " + format_vsan_set(set));
        // This has to come before the prefix check below, which calls back() on the ids and needs
        // at least one.
        if (set.none())
            throw usage_error("VSANS: \"none\" creates nothing; give the VSANs to create");
        if (named)
            check_vsan_name(a->name, "--name");
        if (prefixed && a->prefix.empty())
            throw usage_error("--name-prefix: an empty prefix names VSANs by their number alone; give a prefix");
        std::string prefix = prefixed ? a->prefix : "vsan";
        auto name_of = [&](uint32_t id) { return named ? a->name : prefix + std::to_string(id); };
        // Checking the highest id is enough, because it has the most digits and so gives the
        // longest name. With the limit of 32 bytes, a prefix of 29 bytes fits up to vsan 999 (29 +
        // 3 = 32) but not 1000 (33). It is checked up front so that a run does not stop halfway
        // over a name.
        if (!named)
            check_vsan_name(name_of(vsan_ids(set).back()), "--name-prefix");
        // Without --continue the tolerated list is empty, so a VSAN that exists already stops the
        // run like any other refusal.
        auto r = for_each_vsan(ctx, set, "creating", a->keep_going ? create_tolerated : std::vector<uint32_t>{},
                               [&](uint32_t id) {
                                   return answered(vsan_create(ctx.session(), id, name_of(id).c_str(), create_arg));
                               });
        json created = json::array();
        // The names are not read back from the manager: name_of builds them again from the id, and
        // gives the same text that was sent.
        for (uint32_t id : r.done)
            created.push_back({{"vsan", id}, {"name", name_of(id)}});
        return finish_bulk(ctx, {{"created", created}}, r, "created", "create");
    };
}

handler define_remove(CLI::App &cmd)
{
    struct args {
        std::string range;
        bool keep_going = false;
    };
    auto a = std::make_shared<args>();
    cmd.add_option("VSANS", a->range, "VSAN ids 1-4094: one, a range, a list or a stride")->required()->type_name("");
    cmd.add_flag("--continue", a->keep_going, "go on past a VSAN that does not exist (it is reported as skipped)");
    cmd.footer(ranges_help);
    return [a](context &ctx) {
        vsan_set set = parse_vsan_set(a->range);
        // parse_vsan_set accepts "none" because other commands have a use for the empty set, so a
        // command that needs at least one VSAN must refuse it itself.
        if (set.none())
            throw usage_error("VSANS: \"none\" removes nothing; give the VSANs to remove");
        // The ids removed come back in r.done, which is what the document lists. With --continue,
        // a VSAN that was not there goes to r.skipped and is not listed as removed.
        auto r = for_each_vsan(ctx, set, "removing", a->keep_going ? remove_tolerated : std::vector<uint32_t>{},
                               [&](uint32_t id) { return answered(vsan_remove(ctx.session(), id)); });
        return finish_bulk(ctx, {{"removed", vsans_json(r.done)}}, r, "removed", "remove");
    };
}

handler define_id(CLI::App &cmd)
{
    auto name = std::make_shared<std::string>();
    cmd.add_option("NAME", *name, "VSAN name")->required()->type_name("");
    return [name](context &ctx) {
        check_vsan_name(*name, "NAME");
        uint32_t id = 0;
        check(answered(vsan_name_to_id(ctx.session(), name->c_str(), &id)), "look up VSAN " + quote_name(*name));
        json doc = {{"name", *name}, {"vsan", id}};
        // The text form is the bare number, so that a script can put the output straight into
        // another command; the name is only in the JSON.
        emit(ctx.json(), doc, [&](std::ostream &os) { os << show(doc.at("vsan")) << "\n"; });
        return exit_ok;
    };
}

// A word of the state request that is a refusal, not a state: states are
// small numbers, status words are far past them.
bool is_refusal(uint32_t word) { return word >= 0x10000; }

handler define_state(CLI::App &cmd)
{
    auto range = std::make_shared<std::string>();
    cmd.add_option("VSANS", *range, "VSAN ids: one, a range, a list or a stride")->required()->type_name("");
    return [range](context &ctx) {
        vsan_set set = parse_vsan_set(*range);
        json rows = json::array();
        // The table reads rows by reference when it is called, so the same lambda serves the full
        // result and the part read before a refusal.
        auto table = [&rows](std::ostream &os) {
            json shown = json::array();
            for (const auto &row : rows)
                shown.push_back({{"vsan", row.at("vsan")}, {"state", word_cell(row.at("state"), row.at("state_name"))}});
            print_table(os, shown, {{"vsan", "vsan"}, {"state", "state"}});
        };
        for (uint32_t id : vsan_ids(set)) {
            uint32_t state = 0;
            std::string what = "state of VSAN " + std::to_string(id);
            uint32_t status = answered(get_vsan_state(ctx.session(), id, &state));
            // A refusal can arrive in two ways: as the status of the call, or as a status word in
            // place of the state while the call itself returns VSAN_OK. Both are folded into
            // status here, so that a word such as 0x10000 or above is never listed as a state.
            if (status == VSAN_OK && is_refusal(state))
                status = state;
            // Unlike create and remove, this command has no --continue: the first refusal ends it,
            // and the VSANs after it are not asked.
            if (status != VSAN_OK) {
                // The states read so far are shown before the refusal, as
                // the JSON error document carries them.
                if (!ctx.json() && !rows.empty())
                    emit(false, json{{"vsans", rows}}, table);
                throw failure(status_message(what, status), status, json{{"vsans", rows}}, exit_failed);
            }
            rows.push_back({{"vsan", id}, {"state", state}, {"state_name", word_name(VSAN_ATTR_STATE, state)}});
        }
        emit(ctx.json(), json{{"vsans", rows}}, table);
        return exit_ok;
    };
}

std::vector<std::pair<uint32_t, bytes>> read_attributes(context &ctx, uint32_t id, const std::string &what)
{
    attr_list list;
    // The call takes the id through a pointer, so it is given a copy. What it leaves there is not
    // used, and callers go on with the id they asked for.
    uint32_t reply_id = id;
    check(answered(vsan_search_and_update(ctx.session(), &reply_id, list.head())), what);
    return list.entries(true);
}

void print_vsan(std::ostream &os, const json &doc)
{
    print_fields(os, {{"vsan", doc.at("vsan")},
                      {"name", doc.at("name")},
                      {"state", word_cell(doc.at("state"), doc.at("state_name"))},
                      {"media type", word_cell(doc.at("media_type"), doc.at("media_type_name"))}});
    os << "\n";
    print_attrs(os, doc.at("attributes"));
}

handler define_show(CLI::App &cmd)
{
    auto which = std::make_shared<std::string>();
    cmd.add_option("VSAN", *which, "VSAN id or name (id:N, name:TEXT to say which)")->required()->type_name("");
    return [which](context &ctx) {
        // The argument may be a name, so it is resolved to an id first; the read and its error
        // message then use the id, whichever form was typed.
        vsan_ref ref = resolve_vsan(ctx, *which);
        json doc = vsan_doc(ref.id, read_attributes(ctx, ref.id, "show VSAN " + std::to_string(ref.id)));
        emit(ctx.json(), doc, [&](std::ostream &os) { print_vsan(os, doc); });
        return exit_ok;
    };
}

handler define_list(CLI::App &cmd)
{
    auto range = std::make_shared<std::string>("1-4094");
    cmd.add_option("VSANS", *range, "VSANs to look at (default 1-4094)")->type_name("");
    return [range](context &ctx) {
        vsan_set wanted = parse_vsan_set(*range);
        // Every VSAN has a name: one query for the name attribute with no
        // value finds them all, and only those are read.
        vsan_bitmap all{};
        // The length passed is 0, so this byte carries no value; it is there to give the call a
        // valid pointer.
        static const uint8_t no_value = 0;
        check(answered(vsan_get_vsans_for_attr_value(ctx.session(), manager_attr_name, 0, &no_value, &all)), "list VSANs");
        json rows = json::array();
        // Only VSANs both held and wanted are read, at one attribute request each: with 1, 10 and
        // 200 on the manager and 1-100 asked for, 1 and 10 are read. A VSAN asked for but not held
        // is left out without an error.
        for (uint32_t id : vsan_ids(from_bitmap(all) & wanted))
            rows.push_back(vsan_doc(id, read_attributes(ctx, id, "attributes of VSAN " + std::to_string(id))));
        json doc = {{"vsans", rows}};
        emit(ctx.json(), doc, [&](std::ostream &os) {
            // The table is built from fewer columns than the document: it shows how many
            // attributes a VSAN has, while the JSON carries the attributes themselves.
            json shown = json::array();
            for (const auto &row : rows)
                shown.push_back({{"vsan", row.at("vsan")},
                                 {"name", row.at("name")},
                                 {"state", word_cell(row.at("state"), row.at("state_name"))},
                                 {"media", word_cell(row.at("media_type"), row.at("media_type_name"))},
                                 {"attributes", row.at("attribute_count")}});
            print_table(os, shown,
                        {{"vsan", "vsan"}, {"name", "name"}, {"state", "state"}, {"media", "media"},
                         {"attributes", "attributes"}},
                        "no VSAN in " + format_vsan_set(wanted));
        });
        return exit_ok;
    };
}

// Each row ties the command's words to its summary, an example and the function that declares its
// options and returns its handler. A new command of this group needs its row here to be handed out
// by vsan_verbs.
constexpr verb verbs[] = {
    {"vsan create", "create VSANs (one request per VSAN)", "vsanctl vsan create 100-199 --name-prefix lab",
     define_create},
    {"vsan remove", "remove VSANs (one request per VSAN)", "vsanctl vsan remove 100-199", define_remove},
    {"vsan show", "state and attributes of one VSAN", "vsanctl vsan show fabric-a", define_show},
    {"vsan id", "the id of the VSAN of a name", "vsanctl vsan id fabric-a", define_id},
    {"vsan state", "the state word of VSANs", "vsanctl vsan state 1-10", define_state},
    {"vsan list", "the VSANs the manager holds, with state and media type", "vsanctl vsan list 1-100",
     define_list},
};

} // namespace

// The span points into the table above, which has static storage, so callers may keep it for the
// whole run.
std::span<const verb> vsan_verbs() { return verbs; }

} // namespace vsanctl
