/*
 * Converts decoded argument structs to nlohmann::json values, with the argument's type choosing
 * the show() overload. Names pass through text_json, attribute lists through attrs_json, and
 * bitmaps become range text. These overloads return a value, while those beside the parsers write
 * into a json_text. nlohmann::json sorts object members by key by default, so the order inside the
 * braces does not affect the output.
 */
#include "codec/show.hpp"

#include "codec/text.hpp"

namespace vsan::sim::codec {

nlohmann::json text_json(std::string_view s)
{
    // Dumping a string that is not valid UTF-8 makes nlohmann::json throw by default, so stray
    // bytes are escaped here first.
    return printable_text(s);
}

nlohmann::json attrs_json(const std::vector<attr> &attrs)
{
    // Starting from array() makes an empty list come out as [] and not as null.
    auto out = nlohmann::json::array();
    // An array keeps the order of the attributes and any repeated id, which an object keyed by id
    // would lose.
    for (const attr &a : attrs)
        out.push_back({{"id", a.id}, {"value", hex(a.value)}});
    return out;
}

nlohmann::json show(const create_args &a)
{
    return {{"vsan", a.vsan}, {"create_arg", a.create_arg}, {"name", text_json(a.name)}};
}

nlohmann::json show(const remove_args &a)
{
    return {{"vsan", a.vsan}};
}

nlohmann::json show(const name_to_id_args &a)
{
    return {{"name", text_json(a.name)}};
}

nlohmann::json show(const state_args &a)
{
    return {{"vsan", a.vsan}};
}

nlohmann::json show(const attr_update_args &a)
{
    return {{"vsan", a.vsan}, {"attrs", attrs_json(a.attrs)}};
}

nlohmann::json show(const global_attr_update_args &a)
{
    return {{"attrs", attrs_json(a.attrs)}};
}

nlohmann::json show(const attr_remove_args &a)
{
    return {{"vsan", a.vsan}, {"attr_id", a.attr_id}};
}

nlohmann::json show(const find_args &a)
{
    return {{"attr_id", a.wanted.id}, {"value", hex(a.wanted.value)}};
}

nlohmann::json show(const ascii_args &)
{
    // object() gives {}, where a default-constructed value would be null.
    return nlohmann::json::object();
}

nlohmann::json show(const debug_flags_args &)
{
    return nlohmann::json::object();
}

nlohmann::json show(const port_args &a)
{
    return {{"port", a.port}};
}

nlohmann::json show(const port_active_args &a)
{
    // The vector becomes a JSON array of numbers, [] when there are no ports.
    return {{"ports", a.ports}};
}

nlohmann::json show(const port_update_args &a)
{
    return {{"port_id", hex(a.port)}, {"vsan", a.vsan}};
}

nlohmann::json show(const trunk_args &a)
{
    return {{"port", a.port}};
}

nlohmann::json show(const trunk_active_args &a)
{
    return {{"port", a.port}};
}

nlohmann::json show(const trunk_update_args &a)
{
    // The length word is shown separately because range text cannot express it: VSAN 3 alone reads
    // "3" whether the request carried 1 bitmap byte or 512.
    return {{"port_id", hex(a.port)},
            {"trunking_arg", a.trunking_arg},
            {"bitmap_len", a.vsans.len},
            {"vsans", range_text(a.vsans)}};
}

nlohmann::json show(const members_args &a)
{
    return {{"vsan", a.vsan}};
}

nlohmann::json show(const iscsi_get_args &a)
{
    return {{"name", text_json(a.name)}};
}

nlohmann::json show(const iscsi_set_args &a)
{
    return {{"name", text_json(a.name)},
            {"list_word", a.list_word},
            {"bitmap_len", a.vsans.len},
            {"vsans", range_text(a.vsans)}};
}

nlohmann::json show(const fctimer_args &a)
{
    return {{"selector", a.selector}, {"bitmap_len", a.vsans.len}, {"vsans", range_text(a.vsans)}};
}

} // namespace vsan::sim::codec
