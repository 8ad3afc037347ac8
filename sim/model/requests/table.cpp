// The simulator's table of requests: one row per request, with its name,
// its parse-and-serve, its error reply and how its arguments are shown.
// The names and opcodes are those of the library's vsan_request_table,
// written out again here on purpose (a test checks the two agree), so
// that the simulator shares no request code with the library.
//
// Error replies: the status word where the reply has one, the rest of the
// reply's fixed part zero (a bitmap length word is 512, so that a decoder
// that checks it before the status still reaches the status).  108 has no
// status: its state word is the status.  117 has the port value 0 first,
// then the status.  134 has no status word at all: status 0 gives an empty
// text, any other status an empty payload, which the library's decoder
// reads as VSAN_ERR_FAILURE (no terminated text).  An unknown opcode gets
// the status word alone.
#include <algorithm>
#include <array>
#include <type_traits>

#include "codec/show.hpp"
#include "request.hpp"

namespace vsan::sim {
namespace {

using namespace codec;
using namespace requests;

template <auto Parse>
result<std::string> shown(std::span<const uint8_t> payload)
{
    auto args = Parse(payload);
    if (!args)
        return parse_error{args.error()};
    return codec::shown(*args);
}

// The arguments of a request of Parse's kind with every value at its
// default, as the call log shows them: their names and the kind of each.
template <auto Parse>
std::string shown_default()
{
    using Args = std::remove_cvref_t<decltype(*Parse(std::span<const uint8_t>{}))>;
    return codec::shown(Args{});
}

bytes status_only(uint32_t status)
{
    return build_status_reply({status});
}

constexpr std::array rows{
    request_row{opcode::attr_update, "attr_update", serve_attr_update,
                [](uint32_t s) { return build_attr_update_reply({s, 0, {}}); }, shown<parse_attr_update>,
                shown_default<parse_attr_update>},
    request_row{opcode::global_attr_update, "global_attr_update", serve_global_attr_update,
                [](uint32_t s) { return build_global_attr_update_reply({s, {}}); }, shown<parse_global_attr_update>,
                shown_default<parse_global_attr_update>},
    request_row{opcode::find, "find", serve_find, [](uint32_t s) { return build_find_reply({s, {}}); },
                shown<parse_find>,
                shown_default<parse_find>},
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
    request_row{opcode::attr_remove, "attr_remove", serve_attr_remove, status_only, shown<parse_attr_remove>,
                shown_default<parse_attr_remove>},
    request_row{opcode::ascii, "ascii", serve_ascii, [](uint32_t s) { return build_ascii_reply({s, {}}); },
                shown<parse_ascii>,
                shown_default<parse_ascii>},
    request_row{opcode::port, "port", serve_port, [](uint32_t s) { return build_port_reply({s, 0}); },
                shown<parse_port>,
                shown_default<parse_port>},
    request_row{opcode::port_active, "port_active", serve_port_active,
                [](uint32_t s) { return build_port_active_reply({s, {}, {}}); }, shown<parse_port_active>,
                shown_default<parse_port_active>},
    request_row{opcode::trunk, "trunk", serve_trunk, [](uint32_t s) { return build_trunk_reply({s, {}}); },
                shown<parse_trunk>,
                shown_default<parse_trunk>},
    request_row{opcode::trunk_active, "trunk_active", serve_trunk_active,
                [](uint32_t s) { return build_trunk_active_reply({0, s, {}}); }, shown<parse_trunk_active>,
                shown_default<parse_trunk_active>},
    request_row{opcode::port_update, "port_update", serve_port_update, status_only, shown<parse_port_update>,
                shown_default<parse_port_update>},
    request_row{opcode::trunk_update, "trunk_update", serve_trunk_update, status_only, shown<parse_trunk_update>,
                shown_default<parse_trunk_update>},
    request_row{opcode::members, "members", serve_members, [](uint32_t s) { return build_members_reply({s, {}}); },
                shown<parse_members>,
                shown_default<parse_members>},
    request_row{opcode::trunk_members, "trunk_members", serve_trunk_members,
                [](uint32_t s) { return build_trunk_members_reply({s, {}}); }, shown<parse_trunk_members>,
                shown_default<parse_trunk_members>},
    request_row{opcode::debug_flags, "debug_flags", serve_debug_flags,
                [](uint32_t s) { return s == 0 ? build_debug_flags_reply({}) : bytes{}; }, shown<parse_debug_flags>,
                shown_default<parse_debug_flags>},
    request_row{opcode::iscsi_get, "iscsi_get", serve_iscsi_get,
                [](uint32_t s) { return build_iscsi_get_reply({s, {}, {}}); }, shown<parse_iscsi_get>,
                shown_default<parse_iscsi_get>},
    request_row{opcode::iscsi_set, "iscsi_set", serve_iscsi_set, status_only, shown<parse_iscsi_set>,
                shown_default<parse_iscsi_set>},
    request_row{opcode::fctimer, "fctimer", serve_fctimer,
                [](uint32_t s) { return build_fctimer_reply({s, 0, 0, {}}); }, shown<parse_fctimer>,
                shown_default<parse_fctimer>},
};

static_assert(std::is_sorted(rows.begin(), rows.end(),
                             [](const request_row &a, const request_row &b) { return a.opcode < b.opcode; }));

} // namespace

std::span<const request_row> request_rows() noexcept
{
    return rows;
}

const request_row *find_request(uint32_t opcode) noexcept
{
    auto it = std::lower_bound(rows.begin(), rows.end(), opcode,
                               [](const request_row &r, uint32_t op) { return r.opcode < op; });
    return it != rows.end() && it->opcode == opcode ? &*it : nullptr;
}

namespace requests {

refusal serve_request(const env &e, uint32_t opcode, std::span<const uint8_t> payload, step &out)
{
    const request_row *r = find_request(opcode);
    if (!r)
        return refusal::unknown_opcode;
    if (e.vdc < 1 || e.vdc > e.db.globals.size())
        return refusal::no_manager;
    return r->serve(e, payload, out) ? refusal::none : refusal::malformed;
}

} // namespace requests

const request_row *find_request(std::string_view name) noexcept
{
    for (const request_row &r : rows)
        if (name == r.name)
            return &r;
    return nullptr;
}

const char *request_name(uint32_t opcode) noexcept
{
    const request_row *r = find_request(opcode);
    return r ? r->name : "unknown";
}

bytes error_reply(uint32_t opcode, uint32_t status)
{
    const request_row *r = find_request(opcode);
    return r ? r->error_reply(status) : status_only(status);
}

std::string request_args_text(uint32_t opcode, std::span<const uint8_t> payload)
{
    const request_row *r = find_request(opcode);
    if (!r)
        return "{}";
    result<std::string> args = r->args(payload);
    return args ? std::move(args.value()) : std::string("{}");
}

nlohmann::json request_args(uint32_t opcode, std::span<const uint8_t> payload)
{
    return nlohmann::json::parse(request_args_text(opcode, payload));
}

std::string refusal_text(refusal why, uint32_t opcode, unsigned vdc, std::span<const uint8_t> payload)
{
    switch (why) {
    case refusal::none:
        return "";
    case refusal::malformed: {
        const request_row *r = find_request(opcode);
        result<std::string> args = r ? r->args(payload) : parse_error{"unknown opcode"};
        return args ? "" : args.error();
    }
    case refusal::unknown_opcode:
        return "unknown opcode " + std::to_string(opcode);
    case refusal::no_manager:
        return "no manager of VDC " + std::to_string(vdc);
    case refusal::state_write_failed:
        return "the change could not be written to the state file";
    case refusal::no_memory:
        return "out of memory";
    }
    return "";
}

} // namespace vsan::sim
