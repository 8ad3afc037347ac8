// Create (110), remove (111), name to id (109) and state (108).
#include "notes.hpp"
#include "request.hpp"

namespace vsan::sim::requests {
namespace {

using namespace codec;

// The order of the tests decides the status when several would fail: form of the id, form of the
// name, id taken, name taken. If both the id and the name are in use, the answer is vsan_exists.
step create(const env &e, const create_args &a)
{
    auto no = [](uint32_t st) { return answer(st, build_create_reply({st})); };
    uint32_t other = 0;
    if (!vsan_id_ok(a.vsan))
        return no(status::vsan_id_invalid);
    if (!vsan_name_ok(a.name))
        return no(status::name_invalid);
    if (e.db.find(a.vsan))
        return no(status::vsan_exists);
    if (e.db.find(a.name, &other))
        return no(status::name_in_use);
    vsan_record v = new_vsan(a.name, a.create_arg);
    step s = answer(status::ok, build_create_reply({status::ok}));
    // Built while v still holds the record, as the next line moves it away. The final true reports
    // a state change, which a new VSAN always counts as.
    s.notes.push_back(notes::range_config(a.vsan, v, notes::why::created, 0, true));
    s.changes.put_vsan(a.vsan, std::move(v));
    return s;
}

// Only the id and the VSAN's presence are tested. Ports are not looked at, so a VSAN that still
// has members is not refused.
step remove(const env &e, const remove_args &a)
{
    auto no = [](uint32_t st) { return answer(st, build_remove_reply({st})); };
    if (!vsan_id_ok(a.vsan))
        return no(status::vsan_id_invalid);
    if (!e.db.find(a.vsan))
        return no(status::vsan_not_found);
    step s = answer(status::ok, build_remove_reply({status::ok}));
    s.changes.erase_vsan(a.vsan);
    // The erase above is only recorded in the step; e.db still holds the VSAN, so one is taken off
    // by hand. With 5 VSANs stored the note says 4. The lookup above guarantees at least one, so
    // the subtraction cannot wrap.
    auto remaining = static_cast<uint32_t>(e.db.vsans.size() - 1);
    s.notes.push_back(notes::vsan_deleted(a.vsan, notes::removed_by_request, remaining));
    return s;
}

// The form of the name is not tested here, unlike in create: a name that no VSAN has gets
// vsan_not_found with id 0.
step name_to_id(const env &e, const name_to_id_args &a)
{
    uint32_t id = 0;
    if (!e.db.find(a.name, &id))
        return answer(status::vsan_not_found, build_name_to_id_reply({status::vsan_not_found, 0}));
    return answer(status::ok, build_name_to_id_reply({status::ok, id}));
}

// The reply is the state word alone; a VSAN that cannot be named answers
// with the status word in its place.
step state(const env &e, const state_args &a)
{
    // The status goes out twice, in the step and in the reply's only word. The step's status is
    // what tells a refusal from a state, as the word alone does not say which it is.
    auto no = [](uint32_t st) { return answer(st, build_state_reply({st})); };
    if (!vsan_id_ok(a.vsan))
        return no(status::vsan_id_invalid);
    const vsan_record *v = e.db.find(a.vsan);
    if (!v)
        return no(status::vsan_not_found);
    return answer(status::ok, build_state_reply({v->state()}));
}

} // namespace

bool serve_create(const env &e, std::span<const uint8_t> payload, step &out)
{
    return parse_then_serve(parse_create, create, e, payload, out);
}

bool serve_remove(const env &e, std::span<const uint8_t> payload, step &out)
{
    return parse_then_serve(parse_remove, remove, e, payload, out);
}

bool serve_name_to_id(const env &e, std::span<const uint8_t> payload, step &out)
{
    return parse_then_serve(parse_name_to_id, name_to_id, e, payload, out);
}

bool serve_state(const env &e, std::span<const uint8_t> payload, step &out)
{
    return parse_then_serve(parse_state, state, e, payload, out);
}

// This family's rows of the table of requests (table.cpp joins them).
std::span<const request_row> lifecycle_rows() noexcept
{
    // create and remove reply with nothing but a status, so they can share status_only; the other
    // two need their own builders to keep the layout of their replies.
    static constexpr std::array rows{
        request_row{opcode::state, "state", serve_state, [](uint32_t s) { return build_state_reply({s}); },
                    shown<parse_state>,
                    shown_default<parse_state>},
        request_row{opcode::name_to_id, "name_to_id", serve_name_to_id,
                    [](uint32_t s) { return build_name_to_id_reply({s, 0}); }, shown<parse_name_to_id>,
                    shown_default<parse_name_to_id>},
        request_row{opcode::create, "create", serve_create, status_only, shown<parse_create>,
                    shown_default<parse_create>},
        request_row{opcode::remove, "remove", serve_remove, status_only, shown<parse_remove>,
                    shown_default<parse_remove>},
    };
    return rows;
}

} // namespace vsan::sim::requests
