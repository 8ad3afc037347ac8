// iSCSI device VSAN lists: read (141) and replace (142).  A device that has
// never been given a list reads as the default membership, VSAN 1 alone.
#include "notes.hpp"
#include "request.hpp"

namespace vsan::sim::requests {
namespace {

using namespace codec;

// A device with no record is not an error: it answers ok with the default list. Both replies carry
// the name asked about, even when it is refused as invalid.
step iscsi_get(const env &e, const iscsi_get_args &a)
{
    if (!device_name_ok(a.name))
        return answer(status::name_invalid, build_iscsi_get_reply({status::name_invalid, {}, a.name}));
    auto it = e.db.iscsi.find(a.name);
    iscsi_get_reply r;
    r.vsans.bits = it == e.db.iscsi.end() ? default_iscsi_vsans() : it->second.vsans;
    r.name = a.name;
    return answer(status::ok, build_iscsi_get_reply(r));
}

// Each test returns before the step gets a note or a change, so a refused request leaves the
// stored list as it was.
step iscsi_set(const env &e, const iscsi_set_args &a)
{
    auto no = [](uint32_t st) { return answer(st, build_iscsi_set_reply({st})); };
    if (!device_name_ok(a.name))
        return no(status::name_invalid);
    if (!vsan_set_ok(a.vsans.bits))
        return no(status::vsan_id_invalid);
    if (!room_for_device(e.db, a.name))
        return no(status::table_full);
    // The new record is built from the request alone, so the old list is replaced, not merged. It
    // is not compared with the stored one either: sending the same list twice yields a change and
    // a notification both times. list_word is stored too, though iscsi_get does not put it in its
    // reply.
    iscsi_record d{a.list_word, a.vsans.bits};
    step s = answer(status::ok, build_iscsi_set_reply({status::ok}));
    s.notes.push_back(notes::iscsi_list(a.name, d));
    s.changes.put_iscsi(a.name, d);
    return s;
}

} // namespace

bool serve_iscsi_get(const env &e, std::span<const uint8_t> payload, step &out)
{
    return parse_then_serve(parse_iscsi_get, iscsi_get, e, payload, out);
}

bool serve_iscsi_set(const env &e, std::span<const uint8_t> payload, step &out)
{
    return parse_then_serve(parse_iscsi_set, iscsi_set, e, payload, out);
}

// This family's rows of the table of requests (table.cpp joins them).
std::span<const request_row> iscsi_rows() noexcept
{
    // The error reply for a read has an empty name, since it is made from a status alone;
    // iscsi_get itself fills in the name when it refuses one.
    static constexpr std::array rows{
        request_row{opcode::iscsi_get, "iscsi_get", serve_iscsi_get,
                    [](uint32_t s) { return build_iscsi_get_reply({s, {}, {}}); }, shown<parse_iscsi_get>,
                    shown_default<parse_iscsi_get>},
        request_row{opcode::iscsi_set, "iscsi_set", serve_iscsi_set, status_only, shown<parse_iscsi_set>,
                    shown_default<parse_iscsi_set>},
    };
    return rows;
}

} // namespace vsan::sim::requests
