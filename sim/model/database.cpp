/*
 * Answers questions about the database's records and checks records against the rules, without
 * changing the database. Lookups build on each other: find() gives the record, its state attribute
 * decides active(), and the port reads filter configured VSANs through that. The check functions
 * return the phrase of the first broken rule, taken from namespace rule, or nothing. The last two
 * functions make the default values for devices and VSANs.
 */
#include "database.hpp"

#include "wire/be.hpp"

namespace vsan::sim {

// Each attribute costs 8 bytes on top of its value, without padding: values of 4 and 5 bytes take
// 12 + 13 = 25.
size_t attr_space(const attr_map &attrs)
{
    size_t n = 0;
    for (const auto &[id, value] : attrs)
        n += 8 + value.size();
    return n;
}

bytes be32_bytes(uint32_t v)
{
    bytes b(4);
    wire::store_be32(b.data(), v);
    return b;
}

// An absent attribute and one of another length give the same empty result, so callers cannot tell
// them apart.
std::optional<uint32_t> attr_u32(const attr_map &attrs, uint32_t id)
{
    auto it = attrs.find(id);
    if (it == attrs.end() || it->second.size() != 4)
        return std::nullopt;
    return wire::load_be32(it->second.data());
}

// Works on a copy, so the record itself keeps its name out of attrs, as check_vsan demands.
attr_map vsan_record::visible_attrs() const
{
    attr_map all = attrs;
    all[attr_name] = name_value();
    return all;
}

// The pointer leads into the map: it is good until that VSAN is erased or the whole database is
// replaced.
const vsan_record *database::find(uint32_t id) const
{
    auto it = vsans.find(id);
    return it == vsans.end() ? nullptr : &it->second;
}

// Scans in ascending id order, so the lowest id wins if two VSANs share a name. *id is written
// only on a hit.
const vsan_record *database::find(const std::string &name, uint32_t *id) const
{
    for (const auto &[vid, v] : vsans)
        if (v.name == name) {
            *id = vid;
            return &v;
        }
    return nullptr;
}

bool database::active(uint32_t id) const
{
    const vsan_record *v = find(id);
    return v && v->active();
}

std::optional<uint32_t> database::active_vsan(const port_record &p) const
{
    if (active(p.vsan))
        return p.vsan;
    return std::nullopt;
}

// Walks the existing VSANs, not the bitmap, so configured ids without a record drop out. With
// trunk {1, 5, 9}, 1 active, 5 suspended and 9 absent, the result is {1}.
vsan_set database::active_trunk(const port_record &p) const
{
    vsan_set s{};
    for (const auto &[id, v] : vsans)
        if (v.active() && p.trunk.has(id))
            s.set(id);
    return s;
}

vsan_set database::with_attr(uint32_t id, const bytes &value) const
{
    vsan_set s{};
    for (const auto &[vid, v] : vsans) {
        // The name is not among attrs, so attribute 4 is compared with the name's bytes instead.
        if (id == attr_name) {
            if (value.empty() || v.name_value() == value)
                s.set(vid);
            continue;
        }
        auto it = v.attrs.find(id);
        // An empty value matches whatever is stored, but a VSAN lacking the attribute still stays
        // out.
        if (it != v.attrs.end() && (value.empty() || it->second == value))
            s.set(vid);
    }
    return s;
}

namespace rule {
namespace {
std::string n(uint64_t v) { return std::to_string(v); }
} // namespace
std::string vsan_id() { return "a VSAN id from " + n(vsan_min) + " to " + n(vsan_max); }
std::string vsan_name() { return "a VSAN name of 1 to " + n(name_max) + " bytes without NUL"; }
std::string device_name() { return "a device name of 1 to " + n(device_name_max) + " bytes without NUL"; }
std::string value() { return "a value of at least one byte"; }
std::string typed_value(uint32_t attr) { return "a 4-byte value of attribute " + n(attr); }
std::string room() { return "attributes of at most " + n(attr_room) + " bytes"; }
std::string vsan_set() { return "a VSAN bitmap of ids " + n(vsan_min) + " to " + n(vsan_max); }
// The top value is left out because it means that no timer is set.
std::string timer_value() { return "a timer value from 0 to " + n(no_timer_value - 1); }
std::string text() { return "a text of at most " + n(text_max) + " bytes without NUL"; }
std::string ports() { return "at most " + n(ports_max) + " ports"; }
std::string devices() { return "at most " + n(devices_max) + " devices"; }
} // namespace rule

std::optional<std::string> check_attrs(const attr_map &attrs)
{
    for (const auto &[id, value] : attrs)
        if (value.empty())
            return rule::value();
    if (!attrs_fit(attrs))
        return rule::room();
    return std::nullopt;
}

std::optional<std::string> check_vsan(const vsan_record &v)
{
    if (!vsan_name_ok(v.name))
        return rule::vsan_name();
    if (v.attrs.count(attr_name))
        return "attributes other than " + std::to_string(attr_name) + ", which is the VSAN's name";
    // attr_u32 is also empty for a missing attribute, so state and media type must both be
    // present. Their numbers are not judged: a state of 7 passes, and such a VSAN simply is not
    // active.
    for (uint32_t typed : {attr_state, attr_media})
        if (!attr_u32(v.attrs, typed))
            return rule::typed_value(typed);
    return check_attrs(v.attrs);
}

vsan_set default_iscsi_vsans()
{
    vsan_set s{};
    s.set(1);
    return s;
}

// Stores the name unchecked; check_vsan is what tests it. Numbers are kept as big-endian bytes, so
// a create_arg of 258 becomes 00 00 01 02.
vsan_record new_vsan(std::string name, uint32_t create_arg)
{
    vsan_record v;
    v.name = std::move(name);
    v.attrs[attr_state] = be32_bytes(state_active);
    v.attrs[attr_media] = be32_bytes(media_fc);
    v.attrs[attr_create_arg] = be32_bytes(create_arg);
    return v;
}

} // namespace vsan::sim
