// The table of requests: name, parser for the call log and error reply of
// each opcode.
#include "codec/codec.hpp"

#include <array>

namespace vsan::sim::codec {

namespace {

// One row per opcode. Plain function pointers give requests with different argument and reply
// types a common shape, and let the table be a compile-time constant.
struct request_kind {
    uint32_t opcode;
    const char *name;
    result<nlohmann::json> (*parse)(std::span<const uint8_t>);
    // Must build a reply of this opcode's own layout, since the status word is not at the same
    // place in each.
    bytes (*error)(uint32_t status);
};

// Joins a typed parser to its to_json overload, which is chosen by the argument type. Each
// instantiation has the signature that the parse column needs, so a new request only has to supply
// those two functions.
template <auto Parse>
result<nlohmann::json> logged(std::span<const uint8_t> payload)
{
    auto args = Parse(payload);
    // The parser's error text is passed on as it is, and to_json runs only on arguments that
    // parsed.
    if (!args)
        return parse_error{args.error()};
    return to_json(*args);
}

bytes status_only(uint32_t status)
{
    return build_status_reply({status});
}

// The braces fill the reply structs by position, so reordering a struct's fields would silently
// move the status. Most rows put s first, but trunk_active has the port value before it: status 5
// gives {0, 5, {}}. debug_flags has no field for a status and can only choose between an empty
// text and no payload. The array's size follows from the rows.
constexpr std::array kinds{
    request_kind{opcode::attr_update, "attr_update", logged<parse_attr_update>,
                 [](uint32_t s) { return build_attr_update_reply({s, 0, {}}); }},
    request_kind{opcode::global_attr_update, "global_attr_update", logged<parse_global_attr_update>,
                 [](uint32_t s) { return build_global_attr_update_reply({s, {}}); }},
    request_kind{opcode::find, "find", logged<parse_find>,
                 [](uint32_t s) { return build_find_reply({s, {}}); }},
    request_kind{opcode::state, "state", logged<parse_state>,
                 [](uint32_t s) { return build_state_reply({s}); }},
    request_kind{opcode::name_to_id, "name_to_id", logged<parse_name_to_id>,
                 [](uint32_t s) { return build_name_to_id_reply({s, 0}); }},
    request_kind{opcode::create, "create", logged<parse_create>, status_only},
    request_kind{opcode::remove, "remove", logged<parse_remove>, status_only},
    request_kind{opcode::attr_remove, "attr_remove", logged<parse_attr_remove>, status_only},
    request_kind{opcode::ascii, "ascii", logged<parse_ascii>,
                 [](uint32_t s) { return build_ascii_reply({s, {}}); }},
    request_kind{opcode::port, "port", logged<parse_port>,
                 [](uint32_t s) { return build_port_reply({s, 0}); }},
    request_kind{opcode::port_active, "port_active", logged<parse_port_active>,
                 [](uint32_t s) { return build_port_active_reply({s, {}, {}}); }},
    request_kind{opcode::trunk, "trunk", logged<parse_trunk>,
                 [](uint32_t s) { return build_trunk_reply({s, {}}); }},
    request_kind{opcode::trunk_active, "trunk_active", logged<parse_trunk_active>,
                 [](uint32_t s) { return build_trunk_active_reply({0, s, {}}); }},
    request_kind{opcode::port_update, "port_update", logged<parse_port_update>, status_only},
    request_kind{opcode::trunk_update, "trunk_update", logged<parse_trunk_update>, status_only},
    request_kind{opcode::members, "members", logged<parse_members>,
                 [](uint32_t s) { return build_members_reply({s, {}}); }},
    request_kind{opcode::trunk_members, "trunk_members", logged<parse_trunk_members>,
                 [](uint32_t s) { return build_trunk_members_reply({s, {}}); }},
    request_kind{opcode::debug_flags, "debug_flags", logged<parse_debug_flags>,
                 [](uint32_t s) { return s == 0 ? build_debug_flags_reply({}) : bytes{}; }},
    request_kind{opcode::iscsi_get, "iscsi_get", logged<parse_iscsi_get>,
                 [](uint32_t s) { return build_iscsi_get_reply({s, {}, {}}); }},
    request_kind{opcode::iscsi_set, "iscsi_set", logged<parse_iscsi_set>, status_only},
    request_kind{opcode::fctimer, "fctimer", logged<parse_fctimer>,
                 [](uint32_t s) { return build_fctimer_reply({s, 0, 0, {}}); }},
};

// A linear scan that returns the first match, so row order is free but a second row for the same
// opcode would never be reached. The pointer refers to the static table and stays valid.
const request_kind *find_kind(uint32_t op) noexcept
{
    for (const request_kind &k : kinds)
        if (k.opcode == op)
            return &k;
    return nullptr;
}

} // namespace

const char *request_name(uint32_t op) noexcept
{
    const request_kind *k = find_kind(op);
    return k ? k->name : "unknown";
}

// An opcode outside the table still gets an answer, the bare status word, so a caller need not
// look the opcode up first.
bytes error_reply(uint32_t op, uint32_t status)
{
    const request_kind *k = find_kind(op);
    return k ? k->error(status) : status_only(status);
}

// An opcode without a row is reported through the result, like a malformed payload, so callers
// have one failure path for both.
result<nlohmann::json> parse_json(uint32_t op, std::span<const uint8_t> payload)
{
    const request_kind *k = find_kind(op);
    if (!k)
        return parse_error{"unknown opcode " + std::to_string(op)};
    return k->parse(payload);
}

} // namespace vsan::sim::codec
