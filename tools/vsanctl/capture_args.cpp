/*
 * Turns a captured request payload into a JSON document of its arguments. request_args looks the
 * opcode up in a constant table, the row's function parses the payload and renders the result as
 * text, and that text is read back as JSON. A null result goes with a reason in the caller's error
 * string, and nothing is kept between calls.
 */
#include "capture_args.hpp"

#include <span>

#include <vsan.h>

#include "codec/attr.hpp"
#include "codec/diag.hpp"
#include "codec/fctimer.hpp"
#include "codec/iscsi.hpp"
#include "codec/lifecycle.hpp"
#include "codec/listing.hpp"
#include "codec/port.hpp"
#include "codec/query.hpp"
#include "codec/show.hpp"
#include "codec/trunk.hpp"

namespace vsanctl {

namespace {

using namespace vsan::sim::codec;
using shower = std::string (*)(std::span<const uint8_t>, std::string &);

// Each parser returns its own argument type; one instantiation per parser hides that, so every row
// can hold the same kind of function pointer. An empty string means the parser refused, with its
// reason in error.
template <auto Parse>
std::string shown_args(std::span<const uint8_t> payload, std::string &error)
{
    auto args = Parse(payload);
    if (!args) {
        error = args.error();
        return {};
    }
    return shown(*args);
}

struct args_row {
    uint32_t opcode;
    shower show;
};

constexpr args_row rows[] = {
    {VSAN_OP_ATTR_UPDATE, shown_args<parse_attr_update>},
    {VSAN_OP_GLOBAL_ATTR_UPDATE, shown_args<parse_global_attr_update>},
    {VSAN_OP_FIND, shown_args<parse_find>},
    {VSAN_OP_STATE, shown_args<parse_state>},
    {VSAN_OP_NAME_TO_ID, shown_args<parse_name_to_id>},
    {VSAN_OP_CREATE, shown_args<parse_create>},
    {VSAN_OP_REMOVE, shown_args<parse_remove>},
    {VSAN_OP_ATTR_REMOVE, shown_args<parse_attr_remove>},
    {VSAN_OP_ASCII, shown_args<parse_ascii>},
    {VSAN_OP_PORT, shown_args<parse_port>},
    {VSAN_OP_PORT_ACTIVE, shown_args<parse_port_active>},
    {VSAN_OP_TRUNK, shown_args<parse_trunk>},
    {VSAN_OP_TRUNK_ACTIVE, shown_args<parse_trunk_active>},
    {VSAN_OP_PORT_UPDATE, shown_args<parse_port_update>},
    {VSAN_OP_TRUNK_UPDATE, shown_args<parse_trunk_update>},
    {VSAN_OP_MEMBERS, shown_args<parse_members>},
    {VSAN_OP_TRUNK_MEMBERS, shown_args<parse_trunk_members>},
    {VSAN_OP_DEBUG_FLAGS, shown_args<parse_debug_flags>},
    {VSAN_OP_ISCSI_GET, shown_args<parse_iscsi_get>},
    {VSAN_OP_ISCSI_SET, shown_args<parse_iscsi_set>},
    {VSAN_OP_FCTIMER, shown_args<parse_fctimer>},
};

// Only the number of rows is compared, so a new request without a row stops the build.
static_assert(std::size(rows) == VSAN_REQUEST_COUNT, "every request's arguments can be shown");

} // namespace

json request_args(uint32_t opcode, const uint8_t *payload, uint32_t size, std::string &error)
{
    for (const args_row &row : rows)
        if (row.opcode == opcode) {
            std::string text = row.show({payload, size}, error);
            if (text.empty())
                return nullptr;
            // With exceptions turned off, text that is not JSON gives a discarded value instead of
            // a throw.
            return json::parse(text, nullptr, false);
        }
    error = "opcode " + std::to_string(opcode) + " is no request of the library";
    return nullptr;
}

} // namespace vsanctl
