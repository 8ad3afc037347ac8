// vsan create | remove | show | id | state | list
#include <memory>
#include <ostream>

#include <vsan.h>

#include "attr_list.hpp"
#include "bulk.hpp"
#include "errors.hpp"
#include "output.hpp"
#include "ranges.hpp"
#include "values.hpp"
#include "verbs.hpp"

namespace vsanctl {

namespace {

// Tells a request that failed in the library from an answer of the manager. define_show needs this
// because state and status share one return value, and define_list because it stops on the first
// kind but skips the VSAN on the second.
bool is_library_status(uint32_t status)
{
    return status == VSAN_ERR_FAILURE || status == VSAN_ERR_RECV || status == VSAN_ERR_TRANSPORT;
}

// Gives the name of a state, or null when there is none. The lookup takes the word as four bytes
// and fills just the last, so a larger state is cut to its low byte: 0x101 would be looked up as
// 1. The test against 0xff discards such a false match.
json state_json(uint32_t state)
{
    std::string name = value_name(VSAN_ATTR_STATE, {0, 0, 0, static_cast<uint8_t>(state)});
    return state > 0xff || name.empty() ? json() : json(name);
}

// A state word as the human outputs show it.  Words far past any state
// are status words a manager answers in place of a state (and the
// library's own for a short reply): those are shown as statuses.
std::string state_cell(const json &row)
{
    // Reads "state" and "state_name" from the row, so it works on the rows of define_state and on
    // the whole document of define_show; both must keep these two keys.
    uint32_t word = row.at("state").get<uint32_t>();
    // 0xffff is the last word shown as a state; from 0x10000 on, the hex status and its
    // vsan_strerror text are shown instead.
    if (word >= 0x10000)
        return status_hex(word) + " (" + vsan_strerror(word) + ")";
    std::string text = show(row.at("state"));
    return row.at("state_name").is_null() ? text : text + " (" + row.at("state_name").get<std::string>() + ")";
}

// The message and exit of a bulk run that stopped: what was done, then the
// failure.
int finish_bulk(context &ctx, json doc, const bulk_result &r, const char *past, const char *request)
{
    // The failure is added to the document before it is emitted, so the JSON output lists the
    // finished VSANs and the failed one together.
    if (r.failed)
        doc["failed"] = {{"vsan", r.failed_vsan}, {"status", r.status}, {"status_text", vsan_strerror(r.status)}};
    emit(ctx.json(), doc, [&](std::ostream &os) {
        if (!r.done.empty())
            os << past << " " << (r.done.size() == 1 ? "VSAN " : "VSANs ") << show(vsans_json(r.done), cell::vsans)
               << "\n";
    });
    // Throws after the output on purpose: the VSANs already changed are reported first, and the
    // exception then carries the failure. With 100 to 102 created and 103 refused, the message
    // starts "stopped after 3 of the VSANs: create VSAN 103".
    if (r.failed) {
        std::string what = std::string(request) + " VSAN " + std::to_string(r.failed_vsan);
        if (!r.done.empty())
            what = "stopped after " + std::to_string(r.done.size()) + " of the VSANs: " + what;
        throw failure(status_message(what, r.status));
    }
    return exit_ok;
}

// All the argument checks come before ctx.session() and the first request, so a usage error leaves
// no VSAN created.
handler define_create(CLI::App &cmd)
{
    struct args {
        std::string range, name, prefix, arg = "0";
    };
    auto a = std::make_shared<args>();
    cmd.add_option("VSANS", a->range, "VSAN id or range, e.g. 10 or 100-199")->required();
    cmd.add_option("--name", a->name, "name of the one VSAN created");
    cmd.add_option("--name-prefix", a->prefix, "name each VSAN PREFIX<id> (default \"vsan\")");
    cmd.add_option("--arg", a->arg, "create_arg word sent with each request (default 0)");
    return [a](context &ctx) {
        vsan_set set = parse_vsan_set(a->range);
        uint32_t create_arg = parse_u32(a->arg, "--arg");
        // A fixed name fits one VSAN, so a range is refused rather than giving several VSANs the
        // same name. "10" passes with --name, "100-199" does not.
        if (!a->name.empty() && set.count() != 1)
            throw usage_error("--name names one VSAN; use --name-prefix for " + format_vsan_set(set));
        if (!a->name.empty() && !a->prefix.empty())
            throw usage_error("give --name or --name-prefix, not both");
        std::string prefix = a->prefix.empty() ? "vsan" : a->prefix;
        // Used for the request and again for the output, so the printed names are the ones that
        // were sent. VSAN 100 becomes "vsan100" by default and "lab100" with --name-prefix lab; a
        // --name is used unchanged.
        auto name_of = [&](uint32_t id) { return a->name.empty() ? prefix + std::to_string(id) : a->name; };
        uint32_t s = ctx.session();
        auto r = for_each_vsan(set, "creating", [&](uint32_t id) {
            // The temporary string from name_of lives until the end of this full expression, so
            // the pointer from c_str stays valid throughout the call.
            return vsan_create(s, id, name_of(id).c_str(), create_arg);
        });
        json created = json::array();
        // Goes through r.done, not the requested set, so after an early stop the VSANs that were
        // not created are left out.
        for (uint32_t id : r.done)
            created.push_back({{"vsan", id}, {"name", name_of(id)}});
        return finish_bulk(ctx, {{"created", created}}, r, "created", "create");
    };
}

handler define_remove(CLI::App &cmd)
{
    auto range = std::make_shared<std::string>();
    cmd.add_option("VSANS", *range, "VSAN id or range")->required();
    return [range](context &ctx) {
        vsan_set set = parse_vsan_set(*range);
        uint32_t s = ctx.session();
        // The status returned here is what for_each_vsan works with; finish_bulk later turns the
        // result into output and, after a failure, an exception.
        auto r = for_each_vsan(set, "removing", [&](uint32_t id) { return vsan_remove(s, id); });
        return finish_bulk(ctx, {{"removed", vsans_json(r.done)}}, r, "removed", "remove");
    };
}

handler define_id(CLI::App &cmd)
{
    auto name = std::make_shared<std::string>();
    cmd.add_option("NAME", *name, "VSAN name")->required();
    return [name](context &ctx) {
        uint32_t id = 0;
        check(vsan_name_to_id(ctx.session(), name->c_str(), &id), "look up VSAN \"" + *name + "\"");
        json doc = {{"name", *name}, {"vsan", id}};
        // Prints the bare number with no label, so the output can be used directly as an argument
        // of another command.
        emit(ctx.json(), doc, [&](std::ostream &os) { os << show(doc.at("vsan")) << "\n"; });
        return exit_ok;
    };
}

handler define_state(CLI::App &cmd)
{
    auto range = std::make_shared<std::string>();
    cmd.add_option("VSANS", *range, "VSAN id or range")->required();
    return [range](context &ctx) {
        vsan_set set = parse_vsan_set(*range);
        uint32_t s = ctx.session();
        json rows = json::array();
        for (uint32_t id : vsan_ids(set)) {
            uint32_t state = 0;
            check(get_vsan_state(s, id, &state), "state of VSAN " + std::to_string(id));
            rows.push_back({{"vsan", id}, {"state", state}, {"state_name", state_json(state)}});
        }
        json doc = {{"vsans", rows}};
        emit(ctx.json(), doc, [&](std::ostream &os) {
            // The cells replace the numeric state with text, so this is done on a copy and rows
            // keeps its numbers.
            json shown = rows;
            for (auto &row : shown)
                row["state"] = state_cell(row);
            print_table(os, shown, {{"vsan", "vsan"}, {"state", "state"}});
        });
        return exit_ok;
    };
}

// Resolves "10" or a name to a VSAN id.
uint32_t resolve_vsan(context &ctx, const std::string &text, json &name)
{
    // Text made up of digits alone is taken as an id, so "10" is never looked up as a name, while
    // "10a" is. Empty text also goes to the name lookup.
    if (!text.empty() && text.find_first_not_of("0123456789") == std::string::npos)
        return parse_vsan_id(text);
    uint32_t id = 0;
    check(vsan_name_to_id(ctx.session(), text.c_str(), &id), "look up VSAN \"" + text + "\"");
    // Set just on the lookup path. After a numeric argument the caller's name stays null, which is
    // how define_show knows to leave the name field out.
    name = text;
    return id;
}

handler define_show(CLI::App &cmd)
{
    auto which = std::make_shared<std::string>();
    cmd.add_option("VSAN", *which, "VSAN id or name")->required();
    return [which](context &ctx) {
        json name;
        uint32_t id = resolve_vsan(ctx, *which, name);
        uint32_t s = ctx.session();
        std::string what = "VSAN " + std::to_string(id);
        // is_vsan_active answers the state word itself, or a status of the
        // library when the request failed.
        uint32_t state = is_vsan_active(s, id);
        // Stops for library failures alone. Any other word, even a large status from the manager,
        // is kept as the state, and state_cell shows it as a status.
        if (is_library_status(state))
            check(state, "state of " + what);
        attr_list list;
        // The call gets the address of a copy, so whatever it writes there cannot change the id
        // used in the messages and the document.
        uint32_t reply_id = id;
        check(vsan_search_and_update(s, &reply_id, list.head()), "attributes of " + what);
        json doc = {{"vsan", id},
                    {"name", name},
                    {"state", state},
                    {"state_name", state_json(state)},
                    {"attributes", attrs_json(list.entries(true))}};
        emit(ctx.json(), doc, [&](std::ostream &os) {
            std::vector<field> fields = {{"vsan", doc.at("vsan")}};
            if (!name.is_null())
                fields.push_back({"name", name});
            fields.push_back({"state", state_cell(doc)});
            print_fields(os, fields);
            os << "\n";
            print_attrs(os, doc.at("attributes"));
        });
        return exit_ok;
    };
}

handler define_list(CLI::App &cmd)
{
    // The default is stored before parsing and stays when VSANS is left out. Without a range the
    // command therefore sends 4094 requests, one for each id.
    auto range = std::make_shared<std::string>("1-4094");
    cmd.add_option("VSANS", *range, "VSANs to look at (default 1-4094)");
    return [range](context &ctx) {
        vsan_set set = parse_vsan_set(*range);
        uint32_t s = ctx.session();
        json rows = json::array();
        for (uint32_t id : vsan_ids(set)) {
            // A new list for each id keeps the attributes of one VSAN from showing up under the
            // next.
            attr_list list;
            uint32_t reply_id = id;
            uint32_t status = vsan_search_and_update(s, &reply_id, list.head());
            // The order of the two tests matters. A library failure must stop the listing here; if
            // it reached the next test it would be taken for a VSAN that does not exist, and a
            // lost connection would look like an empty manager.
            if (is_library_status(status))
                check(status, "attributes of VSAN " + std::to_string(id));
            if (status != VSAN_OK)
                continue; // the manager holds no such VSAN
            auto attrs = list.entries(true);
            // The nulls mark what has not been seen yet and stay for attributes the reply lacks.
            // "attributes" is the number of entries, not the entries themselves as in define_show.
            json row = {{"vsan", id},     {"name", nullptr},      {"state", nullptr},
                        {"media_type", nullptr}, {"attributes", attrs.size()}};
            for (const auto &[attr, value] : attrs) {
                const char *key = attr == VSAN_ATTR_STATE ? "state" : attr == VSAN_ATTR_MEDIA_TYPE ? "media_type" : nullptr;
                // Filling a key just while it is null makes the first occurrence win; a repeated
                // state, media type or name is passed over.
                if (key && row[key].is_null())
                    row[key] = attr_json(attr, value);
                else if (attr == manager_attr_name && row["name"].is_null())
                    row["name"] = std::string(value.begin(), value.end());
            }
            rows.push_back(row);
        }
        json doc = {{"vsans", rows}};
        emit(ctx.json(), doc, [&](std::ostream &os) {
            json shown = json::array();
            for (const auto &row : rows) {
                const json &name = row.at("name");
                // The dash stands in for a missing name in the table alone; the JSON document
                // keeps the null.
                shown.push_back({{"vsan", row.at("vsan")},
                                 {"name", name.is_null() ? "-" : name},
                                 {"state", value_cell(row.at("state"))},
                                 {"media", value_cell(row.at("media_type"))},
                                 {"attributes", row.at("attributes")}});
            }
            print_table(os, shown,
                        {{"vsan", "vsan"}, {"name", "name"}, {"state", "state"}, {"media", "media"}, {"attributes", "attributes"}});
        });
        return exit_ok;
    };
}

// Connects the typed words, help text and example with the define function that sets up the
// options. The bulk verbs and the single lookups are listed alike, since each define function has
// the same signature.
constexpr verb verbs[] = {
    {"vsan create", "create VSANs (one request per VSAN)", "vsanctl vsan create 100-199 --name-prefix lab",
     define_create},
    {"vsan remove", "remove VSANs (one request per VSAN)", "vsanctl vsan remove 100-199", define_remove},
    {"vsan show", "state and attributes of one VSAN", "vsanctl vsan show 10", define_show},
    {"vsan id", "the id of the VSAN of a name", "vsanctl vsan id east", define_id},
    {"vsan state", "the state word of VSANs", "vsanctl vsan state 1-10", define_state},
    {"vsan list", "the VSANs the manager holds, with state and media type", "vsanctl vsan list 1-100",
     define_list},
};

} // namespace

// The span points at the static table above, so it can be held for the whole run.
std::span<const verb> vsan_verbs() { return verbs; }

} // namespace vsanctl
