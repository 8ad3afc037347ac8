// Plain port membership: a port's configured VSAN (114), the active
// membership of a list of ports (115), and setting a port's VSAN (118).
#include "request.hpp"

#include "wire/be.hpp"

namespace vsan::sim::requests {

std::optional<uint32_t> port_index(const codec::port_id &id)
{
    if (id[4] || id[5] || id[6] || id[7])
        return std::nullopt;
    return wire::load_be32(id.data());
}

namespace {

using namespace codec;

step port(const env &e, const port_args &a)
{
    auto it = e.db.ports.find(a.port);
    if (it == e.db.ports.end())
        return answer(status::port_not_found, build_port_reply({status::port_not_found, 0}));
    return answer(status::ok, build_port_reply({status::ok, it->second.vsan}));
}

// First list: the ports asked about that are active in a VSAN, in the order
// asked (every such port, ascending, when none is named); second list: the
// VSAN each of them is active in.
step port_active(const env &e, const port_active_args &a)
{
    port_active_reply r;
    auto add = [&](uint32_t port, const port_record &p) {
        if (std::optional<uint32_t> v = e.db.active_vsan(p)) {
            r.first.push_back(port);
            r.second.push_back(*v);
        }
    };
    if (a.ports.empty())
        for (const auto &[port, p] : e.db.ports)
            add(port, p);
    for (uint32_t port : a.ports)
        if (auto it = e.db.ports.find(port); it != e.db.ports.end())
            add(port, it->second);
    if (!fits(12 + 4 * uint64_t{r.first.size() + r.second.size()}))
        return answer(status::reply_too_large, build_port_active_reply({status::reply_too_large, {}, {}}));
    return answer(status::ok, build_port_active_reply(r));
}

step port_update(const env &e, const port_update_args &a)
{
    auto no = [](uint32_t st) { return answer(st, build_port_update_reply({st})); };
    std::optional<uint32_t> index = port_index(a.port);
    if (!index)
        return no(status::port_id_invalid);
    if (!vsan_id_ok(a.vsan))
        return no(status::vsan_id_invalid);
    auto it = e.db.ports.find(*index);
    if (!room_for_port(e.db, *index))
        return no(status::table_full);
    port_record p = it == e.db.ports.end() ? port_record{} : it->second;
    p.vsan = a.vsan;
    step s = answer(status::ok, build_port_update_reply({status::ok}));
    if (it == e.db.ports.end() || !(p == it->second))
        s.changes.put_port(*index, p);
    return s;
}

} // namespace

bool serve_port(const env &e, std::span<const uint8_t> payload, step &out)
{
    return parse_then_serve(parse_port, port, e, payload, out);
}

bool serve_port_active(const env &e, std::span<const uint8_t> payload, step &out)
{
    return parse_then_serve(parse_port_active, port_active, e, payload, out);
}

bool serve_port_update(const env &e, std::span<const uint8_t> payload, step &out)
{
    return parse_then_serve(parse_port_update, port_update, e, payload, out);
}

// This family's rows of the table of requests (table.cpp joins them).
std::span<const request_row> port_rows() noexcept
{
    static constexpr std::array rows{
        request_row{opcode::port, "port", serve_port, [](uint32_t s) { return build_port_reply({s, 0}); },
                    shown<parse_port>,
                    shown_default<parse_port>},
        request_row{opcode::port_active, "port_active", serve_port_active,
                    [](uint32_t s) { return build_port_active_reply({s, {}, {}}); }, shown<parse_port_active>,
                    shown_default<parse_port_active>},
        request_row{opcode::port_update, "port_update", serve_port_update, status_only, shown<parse_port_update>,
                    shown_default<parse_port_update>},
    };
    return rows;
}

} // namespace vsan::sim::requests
