// Members of one VSAN: the ports configured in it (120) and the ports that
// trunk it (121).  Each entry is the port's interface index, big-endian,
// then a big-endian word: 1 when the membership is active (the VSAN is
// active), 0 when it is configured only.  Entries ascend by port.
#include "request.hpp"

#include "wire/be.hpp"

namespace vsan::sim::requests {
namespace {

using namespace codec;

template <class Member> step members_of(const env &e, uint32_t vsan, Member member)
{
    auto no = [](uint32_t st) { return answer(st, build_members_reply({st, {}})); };
    if (!vsan_id_ok(vsan))
        return no(status::vsan_id_invalid);
    if (!e.db.find(vsan))
        return no(status::vsan_not_found);
    members_reply r;
    for (const auto &[port, p] : e.db.ports)
        if (member(p)) {
            member_entry entry{};
            wire::store_be32(entry.data(), port);
            wire::store_be32(entry.data() + 4, e.db.active(vsan) ? 1 : 0);
            r.entries.push_back(entry);
        }
    if (!fits(8 + 8 * uint64_t{r.entries.size()}))
        return no(status::reply_too_large);
    return answer(status::ok, build_members_reply(r));
}

step members(const env &e, const members_args &a)
{
    return members_of(e, a.vsan, [&](const port_record &p) { return p.vsan == a.vsan; });
}

step trunk_members(const env &e, const members_args &a)
{
    return members_of(e, a.vsan, [&](const port_record &p) { return p.trunk.has(a.vsan); });
}

} // namespace

bool serve_members(const env &e, std::span<const uint8_t> payload, step &out)
{
    return parse_then_serve(parse_members, members, e, payload, out);
}

bool serve_trunk_members(const env &e, std::span<const uint8_t> payload, step &out)
{
    return parse_then_serve(parse_trunk_members, trunk_members, e, payload, out);
}

// This family's rows of the table of requests (table.cpp joins them).
std::span<const request_row> listing_rows() noexcept
{
    static constexpr std::array rows{
        request_row{opcode::members, "members", serve_members, [](uint32_t s) { return build_members_reply({s, {}}); },
                    shown<parse_members>,
                    shown_default<parse_members>},
        request_row{opcode::trunk_members, "trunk_members", serve_trunk_members,
                    [](uint32_t s) { return build_trunk_members_reply({s, {}}); }, shown<parse_trunk_members>,
                    shown_default<parse_trunk_members>},
    };
    return rows;
}

} // namespace vsan::sim::requests
