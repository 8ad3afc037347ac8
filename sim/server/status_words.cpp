/*
 * Turns a JSON value into a 32-bit status word. A string is looked up in a fixed table of names
 * and a number is taken as it stands, so a status without a name can still be given. Anything else
 * raises std::invalid_argument with a message that names the offending key.
 */
#include "status_words.hpp"

#include <array>
#include <stdexcept>
#include <string>
#include <utility>

#include "vsan.h"
#include "vsan_host.h"

namespace vsan::sim {

namespace {

// The names are those of vsan_host_status_name; the simulator keeps its own
// copy, as it keeps its own table of requests, and a test holds the two together.
constexpr std::array<std::pair<std::string_view, uint32_t>, 25> names{{
    {"ok", 0},
    {"not_found", VSAN_ERR_NOT_FOUND},
    {"failure", VSAN_ERR_FAILURE},
    {"recv", VSAN_ERR_RECV},
    {"transport", VSAN_ERR_TRANSPORT},
    {"vsan_id_invalid", VSAN_HOST_STATUS_VSAN_ID_INVALID},
    {"vsan_not_found", VSAN_HOST_STATUS_VSAN_NOT_FOUND},
    {"vsan_exists", VSAN_HOST_STATUS_VSAN_EXISTS},
    {"name_in_use", VSAN_HOST_STATUS_NAME_IN_USE},
    {"name_invalid", VSAN_HOST_STATUS_NAME_INVALID},
    {"attr_not_found", VSAN_HOST_STATUS_ATTR_NOT_FOUND},
    {"attr_bad_length", VSAN_HOST_STATUS_ATTR_BAD_LENGTH},
    {"attr_required", VSAN_HOST_STATUS_ATTR_REQUIRED},
    {"attr_space_full", VSAN_HOST_STATUS_ATTR_SPACE_FULL},
    {"port_not_found", VSAN_HOST_STATUS_PORT_NOT_FOUND},
    {"port_id_invalid", VSAN_HOST_STATUS_PORT_ID_INVALID},
    {"reply_too_large", VSAN_HOST_STATUS_REPLY_TOO_LARGE},
    {"malformed", VSAN_HOST_STATUS_MALFORMED},
    {"unknown_opcode", VSAN_HOST_STATUS_UNKNOWN_OPCODE},
    {"no_memory", VSAN_HOST_STATUS_NO_MEMORY},
    {"state_write_failed", VSAN_HOST_STATUS_STATE_WRITE_FAILED},
    {"vdc_unknown", VSAN_HOST_STATUS_VDC_UNKNOWN},
    {"table_full", VSAN_HOST_STATUS_TABLE_FULL},
    {"attr_read_only", VSAN_HOST_STATUS_ATTR_READ_ONLY},
    {"handler_failed", VSAN_HOST_STATUS_HANDLER_FAILED},
}};

} // namespace

// Compares exactly, case included, so "OK" is not found. The result is an optional because 0 is a
// real answer, that of "ok".
std::optional<uint32_t> status_of_name(std::string_view name)
{
    for (const auto &[n, word] : names)
        if (n == name)
            return word;
    return std::nullopt;
}

uint32_t status_word(const nlohmann::json &v, std::string_view key)
{
    if (v.is_string()) {
        std::string name = v.get<std::string>();
        if (std::optional<uint32_t> word = status_of_name(name))
            return *word;
        throw std::invalid_argument("\"" + std::string(key) + "\": unknown status name \"" + name + "\"");
    }
    // Fractions fail here, even 5.0, as do booleans and negative numbers such as -1. The range
    // test after it runs only for a whole number, so converting to uint64_t neither throws on
    // another JSON type nor wraps a negative; 4294967296 is then refused instead of being cut to
    // 0.
    bool whole = v.is_number_unsigned() || (v.is_number_integer() && v.get<int64_t>() >= 0);
    if (!whole || v.get<uint64_t>() > UINT32_MAX)
        throw std::invalid_argument("\"" + std::string(key) +
                                    "\" must be a status name or a number from 0 to 4294967295");
    // The number need not be in the table of names.
    return v.get<uint32_t>();
}

} // namespace vsan::sim
