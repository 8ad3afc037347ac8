// Port trunking membership: configured (116) and active (117) trunking
// VSANs of a port, and setting them (119).
#include "request.hpp"

namespace vsan::sim::requests {
namespace {

using namespace codec;

// Answers the configured list as stored, without regard to which VSANs are active. A port with no
// record is an error here, whereas trunk_update creates the record.
step trunk(const env &e, const trunk_args &a)
{
    auto it = e.db.ports.find(a.port);
    if (it == e.db.ports.end())
        return answer(status::port_not_found, build_trunk_reply({status::port_not_found, {}}));
    trunk_reply r;
    r.vsans.bits = it->second.trunk;
    return answer(status::ok, build_trunk_reply(r));
}

// The port value handed back is the port asked about.
step trunk_active(const env &e, const trunk_active_args &a)
{
    auto it = e.db.ports.find(a.port);
    if (it == e.db.ports.end())
        return answer(status::port_not_found, build_trunk_active_reply({a.port, status::port_not_found, {}}));
    trunk_active_reply r;
    r.port = a.port;
    // Worked out from the port's record and the database on each request; the configured list in
    // the record is left alone.
    r.vsans.bits = e.db.active_trunk(it->second);
    return answer(status::ok, build_trunk_active_reply(r));
}

// Gives a port a new trunk list, creating its record if it has none. No notification is sent.
step trunk_update(const env &e, const trunk_update_args &a)
{
    auto no = [](uint32_t st) { return answer(st, build_trunk_update_reply({st})); };
    // The port comes as 8 bytes, not as a plain index. Bytes 00 00 00 05 00 00 00 00 give port 5;
    // a nonzero byte among the last four gives no index and the request is refused.
    std::optional<uint32_t> index = port_index(a.port);
    if (!index)
        return no(status::port_id_invalid);
    if (!vsan_set_ok(a.vsans.bits))
        return no(status::vsan_id_invalid);
    auto it = e.db.ports.find(*index);
    if (!room_for_port(e.db, *index))
        return no(status::table_full);
    // Starting from the stored record keeps the fields this request does not carry, such as the
    // VSAN set by port_update. A new port starts from the defaults.
    port_record p = it == e.db.ports.end() ? port_record{} : it->second;
    p.trunking_arg = a.trunking_arg;
    p.trunk = a.vsans.bits;
    step s = answer(status::ok, build_trunk_update_reply({status::ok}));
    // The test for end must come first, since it->second may not be read without a record. A new
    // port is stored even if its values equal the defaults; a known one only if something differs.
    if (it == e.db.ports.end() || !(p == it->second))
        s.changes.put_port(*index, p);
    return s;
}

} // namespace

bool serve_trunk(const env &e, std::span<const uint8_t> payload, step &out)
{
    return parse_then_serve(parse_trunk, trunk, e, payload, out);
}

bool serve_trunk_active(const env &e, std::span<const uint8_t> payload, step &out)
{
    return parse_then_serve(parse_trunk_active, trunk_active, e, payload, out);
}

bool serve_trunk_update(const env &e, std::span<const uint8_t> payload, step &out)
{
    return parse_then_serve(parse_trunk_update, trunk_update, e, payload, out);
}

// This family's rows of the table of requests (table.cpp joins them).
std::span<const request_row> trunk_rows() noexcept
{
    // In trunk_active's error reply the port comes before the status and is 0, as only a status is
    // passed in; the handler's own refusal gives the port asked about.
    static constexpr std::array rows{
        request_row{opcode::trunk, "trunk", serve_trunk, [](uint32_t s) { return build_trunk_reply({s, {}}); },
                    shown<parse_trunk>,
                    shown_default<parse_trunk>},
        request_row{opcode::trunk_active, "trunk_active", serve_trunk_active,
                    [](uint32_t s) { return build_trunk_active_reply({0, s, {}}); }, shown<parse_trunk_active>,
                    shown_default<parse_trunk_active>},
        request_row{opcode::trunk_update, "trunk_update", serve_trunk_update, status_only, shown<parse_trunk_update>,
                    shown_default<parse_trunk_update>},
    };
    return rows;
}

} // namespace vsan::sim::requests
