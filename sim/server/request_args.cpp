#include "request_args.hpp"

#include <stdexcept>

#include "codec/show.hpp"
#include "service.hpp"

namespace vsan::sim {

namespace {

using nlohmann::json;

// The arguments of a request as an empty request of its kind shows them:
// each name with a value of the type the call log gives it.
template <class Args>
json shown_of()
{
    return json::parse(codec::shown(Args{}));
}

json shown_arguments(uint32_t opcode)
{
    using namespace codec;
    switch (opcode) {
    case opcode::attr_update: return shown_of<attr_update_args>();
    case opcode::global_attr_update: return shown_of<global_attr_update_args>();
    case opcode::find: return shown_of<find_args>();
    case opcode::state: return shown_of<state_args>();
    case opcode::name_to_id: return shown_of<name_to_id_args>();
    case opcode::create: return shown_of<create_args>();
    case opcode::remove: return shown_of<remove_args>();
    case opcode::attr_remove: return shown_of<attr_remove_args>();
    case opcode::ascii: return shown_of<ascii_args>();
    case opcode::port: return shown_of<port_args>();
    case opcode::port_active: return shown_of<port_active_args>();
    case opcode::trunk: return shown_of<trunk_args>();
    case opcode::trunk_active: return shown_of<trunk_active_args>();
    case opcode::port_update: return shown_of<port_update_args>();
    case opcode::trunk_update: return shown_of<trunk_update_args>();
    case opcode::members:
    case opcode::trunk_members: return shown_of<members_args>();
    case opcode::debug_flags: return shown_of<debug_flags_args>();
    case opcode::iscsi_get: return shown_of<iscsi_get_args>();
    case opcode::iscsi_set: return shown_of<iscsi_set_args>();
    case opcode::fctimer: return shown_of<fctimer_args>();
    default: return json::object();
    }
}

// How a refusal names a JSON value's type.
const char *type_name(const json &v)
{
    if (v.is_number())
        return "a number";
    if (v.is_string())
        return "a text";
    if (v.is_array())
        return "a list";
    if (v.is_object())
        return "an object";
    if (v.is_boolean())
        return "a boolean";
    return "null";
}

bool same_type(const json &a, const json &b)
{
    return (a.is_number() && b.is_number()) || a.type() == b.type();
}

} // namespace

std::optional<uint32_t> opcode_of_request(std::string_view name)
{
    const request_row *row = find_request(name);
    return row ? std::optional<uint32_t>(row->opcode) : std::nullopt;
}

std::optional<uint32_t> request_of(const json &j)
{
    std::optional<uint32_t> by_name;
    std::optional<uint32_t> by_number;
    if (j.contains("request")) {
        const json &v = j.at("request");
        if (!v.is_string())
            throw std::invalid_argument("\"request\" must be a request name");
        by_name = opcode_of_request(v.get<std::string>());
        if (!by_name)
            throw std::invalid_argument("unknown request \"" + v.get<std::string>() + "\"");
    }
    if (j.contains("opcode")) {
        by_number = static_cast<uint32_t>(whole_number(j.at("opcode"), "opcode", 0, UINT32_MAX));
    }
    if (by_name && by_number && *by_name != *by_number)
        throw std::invalid_argument("\"request\" and \"opcode\" name different requests");
    return by_name ? by_name : by_number;
}

std::vector<std::string> argument_names(uint32_t opcode)
{
    std::vector<std::string> names;
    const json shown = shown_arguments(opcode);
    for (const auto &item : shown.items())
        names.push_back(item.key());
    return names;
}

arg_pattern make_pattern(uint32_t opcode, const json &pattern, std::string_view what)
{
    if (!pattern.is_object())
        throw std::invalid_argument("\"" + std::string(what) + "\" must be an object of argument names and values");
    const json shown = shown_arguments(opcode);
    arg_pattern out;
    for (const auto &item : pattern.items()) {
        auto known = shown.find(item.key());
        if (known == shown.end())
            throw std::invalid_argument("\"" + std::string(what) + "\": request " + request_name(opcode) +
                                        " has no argument \"" + item.key() + "\"");
        // A value of another type than the log shows would never match.
        if (!same_type(*known, item.value()))
            throw std::invalid_argument("\"" + std::string(what) + "\": argument \"" + item.key() + "\" of " +
                                        request_name(opcode) + " is " + type_name(*known) + ", not " +
                                        type_name(item.value()) + " (" + item.value().dump() + ")");
        out.emplace_back(item.key(), item.value().dump());
    }
    return out;
}

json to_json(const arg_pattern &pattern)
{
    json j = json::object();
    for (const auto &[name, value] : pattern)
        j[name] = json::parse(value);
    return j;
}

void check_members(const json &request, std::initializer_list<const char *> known)
{
    for (const auto &item : request.items()) {
        bool found = false;
        for (const char *k : known)
            found = found || item.key() == k;
        if (!found)
            throw std::invalid_argument("unknown member \"" + item.key() + "\"");
    }
}

uint64_t whole_number(const json &v, const char *key, uint64_t lo, uint64_t hi)
{
    bool number = v.is_number_unsigned() || (v.is_number_integer() && v.get<int64_t>() >= 0);
    if (!number || v.get<uint64_t>() < lo || v.get<uint64_t>() > hi)
        throw std::invalid_argument(std::string("\"") + key + "\" must be a number from " + std::to_string(lo) +
                                    " to " + std::to_string(hi));
    return v.get<uint64_t>();
}

bool args_match(const json &args, const arg_pattern &pattern)
{
    if (!args.is_object())
        return false;
    for (const auto &[name, value] : pattern) {
        auto it = args.find(name);
        if (it == args.end() || *it != json::parse(value))
            return false;
    }
    return true;
}

namespace {

void empty_out(json &j, int depth) noexcept
{
    if (depth == 0)
        return;
    if (auto *members = j.get_ptr<json::object_t *>()) {
        for (auto it = members->begin(); it != members->end(); it = members->erase(it))
            empty_out(it->second, depth - 1);
    } else if (auto *items = j.get_ptr<json::array_t *>()) {
        for (; !items->empty(); items->pop_back())
            empty_out(items->back(), depth - 1);
    }
}

} // namespace

void empty_out(json &j) noexcept
{
    empty_out(j, 64);
}

} // namespace vsan::sim
