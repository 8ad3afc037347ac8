// Search-and-update on one VSAN (105) and on the global attributes of a
// VDC (106), and removal of one attribute (112).
#include "notes.hpp"
#include "request.hpp"

namespace vsan::sim::requests {
namespace {

using namespace codec;

// Applies the request's gets and sets, in order, to attrs; the reply lists
// one attribute per get that found a value and per set.  An empty request
// reads every attribute.  read_only holds attributes that are answered but
// never set or stored (a VSAN's name).  Nothing is applied unless every TLV
// is accepted.
uint32_t search_update(attr_map &attrs, const attr_map &read_only, const std::vector<attr> &wanted, bool typed,
                       std::vector<attr> &reply, uint64_t head)
{
    // An empty request lists everything, so the loop over wanted below runs zero times; the two
    // size tests at the end still apply to it.
    if (wanted.empty()) {
        // The read-only values are merged into a copy. Merging them into attrs would make the
        // caller see a change and store them.
        attr_map all = attrs;
        all.insert(read_only.begin(), read_only.end());
        for (const auto &[id, value] : all)
            reply.push_back({id, value});
    }
    for (const attr &a : wanted) {
        // Both operands are existing maps, so from refers to one of them and is not a copy; the
        // address test below relies on that.
        const attr_map &from = read_only.count(a.id) ? read_only : attrs;
        // A TLV with no value bytes is a get. It sees the sets that came before it in the same
        // request: set 7 to X, then get 7, answers X twice. A get that finds nothing adds no entry
        // and is not an error.
        if (a.value.empty()) {
            auto it = from.find(a.id);
            if (it != from.end())
                reply.push_back({a.id, it->second});
            continue;
        }
        if (&from == &read_only)
            return status::attr_read_only;
        // Only a VSAN's state and media have a fixed length, four bytes. Global attributes come
        // with typed false, so their ids are not held to it.
        if (typed && (a.id == attr_state || a.id == attr_media) && a.value.size() != 4)
            return status::attr_bad_length;
        // This writes straight into the caller's map, and a later TLV can still be refused.
        // Callers must therefore pass a working copy and drop it on any status but ok.
        attrs[a.id] = a.value;
        reply.push_back(a);
    }
    // Tested once on the final map, so what counts is the result of all the sets together, not
    // each step.
    if (!attrs_fit(attrs))
        return status::attr_space_full;
    // head is the fixed part of the reply, and each attribute adds 8 bytes and its value. With
    // head 12 and one 4-byte value the size is 12 + 8 + 4 = 24. A reply that is too large also
    // refuses the sets.
    uint64_t size = head;
    for (const attr &a : reply)
        size += 8 + a.value.size();
    return fits(size) ? status::ok : status::reply_too_large;
}

// Works on a copy of the record and compares it with the stored one at the end, so a pure read, or
// a set to the value already held, yields a reply with no change and no notification.
step attr_update(const env &e, const attr_update_args &a)
{
    auto no = [&](uint32_t st) { return answer(st, build_attr_update_reply({st, a.vsan, {}})); };
    if (!vsan_id_ok(a.vsan))
        return no(status::vsan_id_invalid);
    const vsan_record *old = e.db.find(a.vsan);
    if (!old)
        return no(status::vsan_not_found);
    vsan_record v = *old;
    attr_update_reply r{status::ok, a.vsan, {}};
    // Relies on status::ok being zero: any other value enters the branch, and the half-edited v is
    // dropped with the return.
    if (uint32_t st = search_update(v.attrs, {{attr_name, v.name_value()}}, a.attrs, true, r.attrs, 12))
        return no(st);
    step s = answer(status::ok, build_attr_update_reply(r));
    if (v.attrs != old->attrs) {
        // The note has to be built before v is moved into the change. Its last argument tells
        // whether the sets altered the VSAN's state.
        s.notes.push_back(notes::range_config(a.vsan, v, notes::why::attrs_set, 0, v.state() != old->state()));
        s.changes.put_vsan(a.vsan, std::move(v));
    }
    return s;
}

step global_attr_update(const env &e, const global_attr_update_args &a)
{
    auto no = [](uint32_t st) { return answer(st, build_global_attr_update_reply({st, {}})); };
    // VDC numbers start at 1 and index globals from 0, so 0 must be refused before the subtraction
    // below.
    if (e.vdc < 1 || e.vdc > e.db.globals.size())
        return no(status::vdc_unknown);
    const attr_map &old = e.db.globals[e.vdc - 1];
    attr_map attrs = old;
    global_attr_update_reply r{status::ok, {}};
    // No global attribute is read-only, hence the empty map; the fixed part of this reply is 8
    // bytes, not 12.
    if (uint32_t st = search_update(attrs, {}, a.attrs, false, r.attrs, 8))
        return no(st);
    step s = answer(status::ok, build_global_attr_update_reply(r));
    if (attrs != old)
        s.changes.put_globals(e.vdc, std::move(attrs));
    return s;
}

step attr_remove(const env &e, const attr_remove_args &a)
{
    auto no = [](uint32_t st) { return answer(st, build_attr_remove_reply({st})); };
    if (!vsan_id_ok(a.vsan))
        return no(status::vsan_id_invalid);
    const vsan_record *old = e.db.find(a.vsan);
    if (!old)
        return no(status::vsan_not_found);
    // Refused by id before the lookup, so these two answer attr_required whether or not the record
    // holds them.
    if (a.attr_id == attr_state || a.attr_id == attr_media)
        return no(status::attr_required);
    // The name is answered from the record's name_value, as in attr_update; this test gives it its
    // own status ahead of the lookup in attrs.
    if (a.attr_id == attr_name)
        return no(status::attr_read_only);
    if (!old->attrs.count(a.attr_id))
        return no(status::attr_not_found);
    vsan_record v = *old;
    v.attrs.erase(a.attr_id);
    step s = answer(status::ok, build_attr_remove_reply({status::ok}));
    // The false stands where attr_update passes whether the state changed; the state attribute was
    // already refused above.
    s.notes.push_back(notes::range_config(a.vsan, v, notes::why::attr_removed, a.attr_id, false));
    s.changes.put_vsan(a.vsan, std::move(v));
    return s;
}

} // namespace

bool serve_attr_update(const env &e, std::span<const uint8_t> payload, step &out)
{
    return parse_then_serve(parse_attr_update, attr_update, e, payload, out);
}

bool serve_global_attr_update(const env &e, std::span<const uint8_t> payload, step &out)
{
    return parse_then_serve(parse_global_attr_update, global_attr_update, e, payload, out);
}

bool serve_attr_remove(const env &e, std::span<const uint8_t> payload, step &out)
{
    return parse_then_serve(parse_attr_remove, attr_remove, e, payload, out);
}

// This family's rows of the table of requests (table.cpp joins them).
std::span<const request_row> attr_rows() noexcept
{
    // Static storage keeps the returned span valid after the call. The VSAN in the first row's
    // error reply is 0 because that function is given only a status.
    static constexpr std::array rows{
        request_row{opcode::attr_update, "attr_update", serve_attr_update,
                    [](uint32_t s) { return build_attr_update_reply({s, 0, {}}); }, shown<parse_attr_update>,
                    shown_default<parse_attr_update>},
        request_row{opcode::global_attr_update, "global_attr_update", serve_global_attr_update,
                    [](uint32_t s) { return build_global_attr_update_reply({s, {}}); }, shown<parse_global_attr_update>,
                    shown_default<parse_global_attr_update>},
        request_row{opcode::attr_remove, "attr_remove", serve_attr_remove, status_only, shown<parse_attr_remove>,
                    shown_default<parse_attr_remove>},
    };
    return rows;
}

} // namespace vsan::sim::requests
