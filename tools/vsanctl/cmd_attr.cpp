// attr get | set | remove, global get | set, find, active-fc, fctimer
#include <cstring>
#include <memory>
#include <ostream>

#include <vsan.h>

#include "attr_list.hpp"
#include "errors.hpp"
#include "output.hpp"
#include "ranges.hpp"
#include "values.hpp"
#include "verbs.hpp"
#include "vsan_ref.hpp"

namespace vsanctl {

namespace {

constexpr const char *vsan_help = "VSAN id or name (id:N or name:TEXT to say which)";

// Reads words two at a time, so "100 str:blue 101 42" gives two entries. All pairs are parsed and
// checked before the caller sends anything, so one bad pair leaves the VSAN as it was.
std::vector<std::pair<uint32_t, bytes>> parse_pairs(const std::vector<std::string> &words)
{
    if (words.empty() || words.size() % 2 != 0)
        throw usage_error("give attributes as pairs: ATTR VALUE [ATTR VALUE ...]");
    std::vector<std::pair<uint32_t, bytes>> pairs;
    for (size_t i = 0; i < words.size(); i += 2) {
        uint32_t id = parse_attr_id(words[i]);
        bytes value = parse_attr_value(id, words[i + 1]);
        check_settable(id, value);
        pairs.emplace_back(id, value);
    }
    return pairs;
}

// One attribute through the fixed-size and the bounded forms of the
// library's getters.  The fixed-size form serves the attributes whose values
// the library knows to be 4 bytes (it refuses others); it leaves the buffer
// untouched for an attribute the reply does not carry, so a buffer still
// holding its fill is confirmed with the bounded form, which tells absence.
using fixed_get = std::function<uint32_t(void *)>;
using bounded_get = std::function<uint32_t(void *, uint32_t, uint32_t *)>;

std::vector<std::pair<uint32_t, bytes>> get_one(uint32_t id, const fixed_get &fixed, const bounded_get &bounded,
                                                const std::string &what)
{
    if (id == VSAN_ATTR_STATE || id == VSAN_ATTR_MEDIA_TYPE) {
        // Should the real value equal this fill, nothing is lost: the comparison below sends the
        // call on to the bounded form, which returns the same value at the cost of a second
        // request.
        const uint8_t fill[4] = {0xa5, 0x5a, 0xa5, 0x5a};
        uint8_t word[4];
        std::memcpy(word, fill, 4);
        check(fixed(word), what);
        if (std::memcmp(word, fill, 4) != 0)
            return {{id, bytes(word, word + 4)}};
    }
    // The buffer starts at the largest size and is cut to the length reported. A length of 0 means
    // the attribute is absent, which callers see as an empty vector.
    bytes value(max_value_bytes);
    uint32_t len = 0;
    check(bounded(value.data(), max_value_bytes, &len), what);
    if (len == 0)
        return {};
    value.resize(len);
    return {{id, value}};
}

void print_attr_doc(std::ostream &os, const json &doc)
{
    print_attrs(os, doc.at("attributes"));
}

// The wording for messages: "attribute 101" alone, or with the name in parentheses when the id has
// one.
std::string attr_what(uint32_t id)
{
    std::string name = attr_name(id);
    return "attribute " + std::to_string(id) + (name.empty() ? "" : " (" + name + ")");
}

handler define_attr_get(CLI::App &cmd)
{
    struct args {
        std::string vsan, attr;
    };
    // CLI11 writes into these strings when it parses the command line, after this function has
    // returned, and the handler reads them later still. The shared pointer, copied into the
    // handler, keeps them alive; the other definitions here do the same.
    auto a = std::make_shared<args>();
    cmd.add_option("VSAN", a->vsan, vsan_help)->required()->type_name("");
    cmd.add_option("ATTR", a->attr, "attribute id or name; all attributes when left out")->type_name("");
    return [a](context &ctx) {
        // The attribute is parsed before the VSAN is resolved, so a mistyped name is reported
        // first. The 0 is a placeholder, not used when all attributes are asked for.
        uint32_t id = a->attr.empty() ? 0 : parse_attr_id(a->attr);
        uint32_t vsan = resolve_vsan(ctx, a->vsan).id;
        uint32_t s = ctx.session();
        std::string what = "attributes of VSAN " + std::to_string(vsan);
        std::vector<std::pair<uint32_t, bytes>> attrs;
        if (a->attr.empty()) {
            attr_list list;
            // The call takes the id by pointer, so it gets a copy and vsan stays unchanged for the
            // output.
            uint32_t reply_id = vsan;
            // An empty list carries nothing to set, which makes this update call a plain read; the
            // attributes are taken from the list afterwards.
            check(answered(vsan_search_and_update(s, &reply_id, list.head())), what);
            attrs = list.entries(true);
        } else {
            what = attr_what(id) + " of VSAN " + std::to_string(vsan);
            attrs = get_one(
                id, [&](void *v) { return answered(vsan_get_value(s, vsan, id, v)); },
                [&](void *v, uint32_t cap, uint32_t *len) { return answered(vsan_get_value_bounded(s, vsan, id, v, cap, len)); },
                what);
            // Absence is an error only when one attribute was asked for by name; a VSAN without
            // attributes just yields an empty list above.
            if (attrs.empty())
                throw failure(what + ": not set");
        }
        json doc = {{"vsan", vsan}, {"attributes", attrs_json(attrs)}};
        emit(ctx.json(), doc, [&](std::ostream &os) { print_attr_doc(os, doc); });
        return exit_ok;
    };
}

handler define_attr_set(CLI::App &cmd)
{
    struct args {
        std::string vsan;
        std::vector<std::string> pairs;
    };
    auto a = std::make_shared<args>();
    cmd.add_option("VSAN", a->vsan, vsan_help)->required()->type_name("");
    cmd.add_option("ATTR_VALUE", a->pairs, "ATTR VALUE pairs; VALUE: a number, str:TEXT, str0:TEXT, hex:BYTES")
        ->required()
        ->type_name("");
    return [a](context &ctx) {
        // Parsing comes first, so a usage error ends the command before the VSAN is looked up or
        // any request is made.
        auto pairs = parse_pairs(a->pairs);
        uint32_t vsan = resolve_vsan(ctx, a->vsan).id;
        attr_list list;
        for (const auto &[id, value] : pairs)
            list.add(id, value);
        // Passed in as the VSAN to change and read back after the call; the output reports this
        // value and not the one sent.
        uint32_t reply_id = vsan;
        check(answered(vsan_search_and_update(ctx.session(), &reply_id, list.head())),
              "set attributes of VSAN " + std::to_string(vsan));
        // The entries are read after the call, so the output shows the list as the request left
        // it.
        json doc = {{"vsan", reply_id}, {"attributes", attrs_json(list.entries())}};
        emit(ctx.json(), doc, [&](std::ostream &os) { print_attr_doc(os, doc); });
        return exit_ok;
    };
}

handler define_attr_remove(CLI::App &cmd)
{
    struct args {
        std::string vsan, attr;
    };
    auto a = std::make_shared<args>();
    cmd.add_option("VSAN", a->vsan, vsan_help)->required()->type_name("");
    cmd.add_option("ATTR", a->attr, "attribute id or name")->required()->type_name("");
    return [a](context &ctx) {
        uint32_t id = parse_attr_id(a->attr);
        // The name attribute goes through the same check as in attr set, with an empty value since
        // a removal has none. Other ids go straight to the request.
        if (id == manager_attr_name)
            check_settable(id, {});
        uint32_t vsan = resolve_vsan(ctx, a->vsan).id;
        check(answered(vsan_attr_remove(ctx.session(), vsan, id)), "remove " + attr_what(id) + " of VSAN " + std::to_string(vsan));
        json doc = {{"vsan", vsan}, {"removed", id}};
        emit(ctx.json(), doc, [&](std::ostream &os) {
            os << "removed " << attr_what(id) << " of VSAN " << vsan << "\n";
        });
        return exit_ok;
    };
}

// --vdc N: the session's requests for VDC 1 go to the manager of VDC N, and
// the global requests take their VDC-addressed form.
void add_vdc(CLI::App &cmd, std::string &vdc)
{
    cmd.add_option("--vdc", vdc, "address the manager of VDC N (1-256) with the VDC form of the request")
        ->type_name("N");
}

// The result serves twice: as the "vdc" member of the output, and, by being null or not, as the
// choice between the two forms of the global request. Both callers run this before they first ask
// for a session, because it changes where that session's requests go.
json use_vdc(context &ctx, const std::string &text)
{
    if (text.empty())
        return nullptr;
    ctx.use_vdc(text);
    return parse_u32(text, "--vdc");
}

// The list is both the request and the place of the answer, so callers must read its entries only
// after checking the returned status.
uint32_t global_request(context &ctx, bool vdc_form, attr_list &list)
{
    return vdc_form ? answered(vsan_search_and_update_global_attr_list_in_fcoe_vdc(ctx.session(), list.head()))
                    : answered(vsan_search_and_update_global_attr_list(ctx.session(), list.head()));
}

handler define_global_get(CLI::App &cmd)
{
    struct args {
        std::string attr, vdc;
    };
    auto a = std::make_shared<args>();
    cmd.add_option("ATTR", a->attr, "attribute id or name; all global attributes when left out")->type_name("");
    add_vdc(cmd, a->vdc);
    return [a](context &ctx) {
        uint32_t id = a->attr.empty() ? 0 : parse_attr_id(a->attr);
        json vdc = use_vdc(ctx, a->vdc);
        std::string what = "global attributes";
        std::vector<std::pair<uint32_t, bytes>> attrs;
        if (a->attr.empty()) {
            attr_list list;
            check(global_request(ctx, !vdc.is_null(), list), what);
            attrs = list.entries(true);
        } else {
            what = "global " + attr_what(id);
            // Without a VDC the single-value getters serve, as for a VSAN's attribute. With one,
            // the request goes out in list form, so a list of one entry with an empty value asks
            // for the attribute.
            if (vdc.is_null()) {
                uint32_t s = ctx.session();
                attrs = get_one(
                    id, [&](void *v) { return answered(vsan_get_global_value(s, id, v)); },
                    [&](void *v, uint32_t cap, uint32_t *len) { return answered(vsan_get_global_value_bounded(s, id, v, cap, len)); },
                    what);
            } else {
                attr_list list; // one get node, filled by the merge
                list.add(id, {});
                check(global_request(ctx, true, list), what);
                // Entries of other ids are passed over and only the first of the id asked for is
                // kept, so the output has one attribute at most.
                for (auto &entry : list.entries())
                    if (entry.first == id && attrs.empty())
                        attrs.push_back(entry);
            }
            // Both ways of asking end here with an empty vector when the attribute is absent.
            if (attrs.empty())
                throw failure(what + ": not set");
        }
        json doc = {{"vdc", vdc}, {"attributes", attrs_json(attrs)}};
        emit(ctx.json(), doc, [&](std::ostream &os) { print_attr_doc(os, doc); });
        return exit_ok;
    };
}

handler define_global_set(CLI::App &cmd)
{
    struct args {
        std::vector<std::string> pairs;
        std::string vdc;
    };
    auto a = std::make_shared<args>();
    cmd.add_option("ATTR_VALUE", a->pairs, "ATTR VALUE pairs")->required()->type_name("");
    add_vdc(cmd, a->vdc);
    return [a](context &ctx) {
        std::vector<std::pair<uint32_t, bytes>> pairs;
        // The option is required, so an empty list does not reach this point and only an odd count
        // needs refusing.
        if (a->pairs.size() % 2 != 0)
            throw usage_error("give attributes as pairs: ATTR VALUE [ATTR VALUE ...]");
        for (size_t i = 0; i < a->pairs.size(); i += 2) {
            uint32_t id = parse_attr_id(a->pairs[i]);
            // Global values are added without check_settable, which parse_pairs applies to the
            // attributes of a VSAN; that is why the loop is written out here.
            pairs.emplace_back(id, parse_attr_value(id, a->pairs[i + 1]));
        }
        json vdc = use_vdc(ctx, a->vdc);
        attr_list list;
        for (const auto &[id, value] : pairs)
            list.add(id, value);
        // All pairs travel in one request, so there is one status for the whole set.
        check(global_request(ctx, !vdc.is_null(), list), "set global attributes");
        json doc = {{"vdc", vdc}, {"attributes", attrs_json(list.entries())}};
        emit(ctx.json(), doc, [&](std::ostream &os) { print_attr_doc(os, doc); });
        return exit_ok;
    };
}

handler define_find(CLI::App &cmd)
{
    struct args {
        std::string attr, value;
    };
    auto a = std::make_shared<args>();
    cmd.add_option("ATTR", a->attr, "attribute id or name")->required()->type_name("");
    cmd.add_option("VALUE", a->value,
                   "the value: a number, str:TEXT, str0:TEXT, hex:BYTES, or a value name; "
                   "left out: the VSANs that have the attribute at all")
        ->type_name("");
    return [a](context &ctx) {
        uint32_t id = parse_attr_id(a->attr);
        // A value left out becomes zero bytes, which turns the question from "has this value" into
        // "has the attribute at all".
        bytes value = a->value.empty() ? bytes{} : parse_attr_value(id, a->value);
        // An empty vector may return a null data pointer; this byte gives the call a valid address
        // to go with the size 0.
        static const uint8_t no_value = 0;
        vsan_bitmap bitmap{};
        std::string what = value.empty() ? "find VSANs that have " + attr_what(id)
                                         : "find VSANs whose " + attr_what(id) + " is " + format_attr_value(id, value);
        check(answered(vsan_get_vsans_for_attr_value(ctx.session(), id, static_cast<uint32_t>(value.size()),
                                            value.empty() ? &no_value : value.data(), &bitmap)),
              what);
        // Without a value there is nothing to format, so only the id and name are given, the name
        // null when the id has none.
        json attribute = value.empty() ? json{{"id", id}, {"name", attr_name(id).empty() ? json() : json(attr_name(id))}}
                                       : attr_json(id, value);
        json doc = {{"attribute", attribute}, {"vsans", bitmap_json(bitmap)}};
        emit(ctx.json(), doc, [&](std::ostream &os) { os << show(doc.at("vsans"), cell::vsans) << "\n"; });
        return exit_ok;
    };
}

handler define_active_fc(CLI::App &)
{
    return [](context &ctx) {
        vsan_bitmap bitmap{};
        check(answered(vsan_get_active_fibre_channel_vsans(ctx.session(), &bitmap)), "active Fibre Channel VSANs");
        json doc = {{"vsans", bitmap_json(bitmap)}};
        emit(ctx.json(), doc, [&](std::ostream &os) { os << show(doc.at("vsans"), cell::vsans) << "\n"; });
        return exit_ok;
    };
}

handler define_fctimer(CLI::App &cmd)
{
    struct args {
        std::string range, selector = "0";
    };
    auto a = std::make_shared<args>();
    cmd.add_option("VSANS", a->range, "VSANs to ask about")->required()->type_name("");
    cmd.add_option("--selector", a->selector, "which timer (the manager's selector word; default 0)")
        ->type_name("WORD");
    return [a](context &ctx) {
        // Kept on the heap because the structure carries a table of values indexed by VSAN id,
        // which is large for a stack frame.
        auto values = std::make_unique<vsan_fctimer_values>();
        values->selector = parse_u32(a->selector, "--selector");
        // This bitmap goes in as the VSANs asked about and comes back as those that have a value,
        // so the question is overwritten by the answer.
        values->vsans = to_bitmap(parse_vsan_set(a->range));
        check(answered(vsan_get_per_vsan_fctimer_values(ctx.session(), values.get())), "FC timer values");
        std::vector<uint32_t> ids = vsan_ids(from_bitmap(values->vsans));
        json rows = json::array();
        // The table is read only at ids still set in the returned bitmap; the slots of other VSANs
        // are not reported.
        for (uint32_t id : ids)
            rows.push_back({{"vsan", id}, {"value", values->values[id]}});
        json doc = {{"selector", values->selector}, {"flag", values->flag}, {"vsans", vsans_json(ids)}, {"values", rows}};
        emit(ctx.json(), doc, [&](std::ostream &os) {
            bool all = values->flag != 0;
            os << "FC timer values of selector " << values->selector << " ("
               << (all ? "every VSAN asked about has one" : "VSANs without a value are left out") << ")\n";
            // The range is parsed again for the empty-table message because the bitmap no longer
            // holds what the user asked for.
            print_table(os, rows, {{"vsan", "vsan"}, {"value", "value"}},
                        "no VSAN of " + format_vsan_set(parse_vsan_set(a->range)) + " has a value for selector " +
                            std::to_string(values->selector));
        });
        return exit_ok;
    };
}

// Each row joins the words of a command with its summary, an example and the function that
// declares its options and returns its handler. A new command needs a row here to be offered.
constexpr verb verbs[] = {
    {"attr get", "attributes of a VSAN (all, or one)", "vsanctl attr get fabric-a state", define_attr_get},
    {"attr set", "set attributes of a VSAN", "vsanctl attr set 10 100 str:blue 101 42", define_attr_set},
    {"attr remove", "remove an attribute of a VSAN", "vsanctl attr remove 10 101", define_attr_remove},
    {"global get", "global attributes (all, or one)", "vsanctl global get 201", define_global_get},
    {"global set", "set global attributes", "vsanctl global set 202 hex:0102", define_global_set},
    {"find", "the VSANs whose attribute has a value", "vsanctl find state active", define_find},
    {"active-fc", "the VSANs that are active and of Fibre Channel media", "vsanctl active-fc", define_active_fc},
    {"fctimer", "FC timer values of VSANs", "vsanctl fctimer 1-20 --selector 1", define_fctimer},
};

} // namespace

// The span refers to a constant table with static lifetime, so callers may keep it.
std::span<const verb> attr_verbs() { return verbs; }

} // namespace vsanctl
