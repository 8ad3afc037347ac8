// The manager's database, in memory: plain records and the reads derived
// from them.  Nothing here does I/O or builds payloads; handlers change
// the records only through a change (change.hpp), so that a change is
// durable before anyone sees it.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "codec/types.hpp"
#include "wire/limits.hpp"

namespace vsan::sim {

using bytes = std::vector<uint8_t>;
using vsan_set = codec::vsan_set;

inline constexpr uint32_t vsan_min = 1;
inline constexpr uint32_t vsan_max = 4094;
inline constexpr uint32_t attr_state = 1;
inline constexpr uint32_t attr_media = 2;
inline constexpr uint32_t attr_create_arg = 3;
inline constexpr uint32_t attr_name = 4; // read-only: the name, kept in vsan_record::name, never among attrs
inline constexpr uint32_t state_active = 1;
inline constexpr uint32_t state_suspended = 2;
inline constexpr uint32_t media_fc = 1;
inline constexpr size_t name_max = wire::vsan_name_max;            // VSAN names: 1..32 bytes
inline constexpr size_t device_name_max = wire::device_name_max;  // iSCSI names: 1..223 bytes
inline constexpr size_t attr_room = 32768;      // per VSAN and per VDC, in TLV bytes
inline constexpr size_t text_max = 60000;       // the two diagnostic texts
inline constexpr size_t payload_max = 65516;    // one datagram's payload
inline constexpr size_t ports_max = 65536;      // ports the manager keeps
inline constexpr size_t devices_max = 65536;    // iSCSI devices the manager keeps
inline constexpr uint32_t no_timer_value = 0xFFFFFFFF;

inline bool vsan_id_ok(uint32_t id) { return id >= vsan_min && id <= vsan_max; }
inline bool text_ok(std::string_view text, size_t min, size_t max)
{
    return text.size() >= min && text.size() <= max && text.find('\0') == std::string_view::npos;
}
inline bool vsan_name_ok(std::string_view name) { return text_ok(name, 1, name_max); }
inline bool device_name_ok(std::string_view name) { return text_ok(name, 1, device_name_max); }
inline bool diag_text_ok(std::string_view text) { return text_ok(text, 0, text_max); }
// True when the set names only ids 1..4094.
inline bool vsan_set_ok(const vsan_set &s) { return !s.has(0) && !s.has(4095); }

using attr_map = std::map<uint32_t, bytes>; // attribute id -> value bytes (never empty)

// Bytes the attributes take in TLV form.
size_t attr_space(const attr_map &attrs);
bytes be32_bytes(uint32_t v);
// The 4-byte value of an attribute as a number, if it has one.
std::optional<uint32_t> attr_u32(const attr_map &attrs, uint32_t id);

struct vsan_record {
    std::string name;
    attr_map attrs; // always holds state (1) and media type (2); create_arg is 3
    uint32_t state() const { return attr_u32(attrs, attr_state).value_or(0); }
    // The name as the value of attribute 4, and the attributes as clients
    // read them: attrs with the name among them.
    bytes name_value() const { return bytes(name.begin(), name.end()); }
    attr_map visible_attrs() const;
    bool active() const { return state() == state_active; }
    bool operator==(const vsan_record &) const = default;
};

struct port_record {
    uint32_t vsan = 1;          // configured plain VSAN
    uint32_t trunking_arg = 0;  // the caller's word of the last trunking update
    vsan_set trunk{};           // configured trunking VSANs
    bool operator==(const port_record &) const = default;
};

struct iscsi_record {
    uint32_t list_word = 0;
    vsan_set vsans{};
    bool operator==(const iscsi_record &) const = default;
};

using timer_key = std::pair<uint32_t, uint32_t>; // (selector, VSAN)

struct texts {
    std::string debug_flags = "debug flags: none\n";
    std::string ascii;
    bool operator==(const texts &) const = default;
};

struct database {
    std::map<uint32_t, vsan_record> vsans;
    std::vector<attr_map> globals; // globals[vdc - 1]
    std::map<uint32_t, port_record> ports; // by interface index
    std::map<std::string, iscsi_record> iscsi;
    std::map<timer_key, uint32_t> fctimers;
    texts text;

    explicit database(unsigned vdcs = 1) : globals(vdcs) {}
    bool operator==(const database &) const = default;

    const vsan_record *find(uint32_t id) const;
    const vsan_record *find(const std::string &name, uint32_t *id) const;
    bool active(uint32_t id) const;
    // The VSAN a port is active in, when its configured VSAN exists and is active.
    std::optional<uint32_t> active_vsan(const port_record &p) const;
    // The port's configured trunking VSANs that exist and are active.
    vsan_set active_trunk(const port_record &p) const;
    // The VSANs whose attribute id has exactly this value; any value when it is empty.
    vsan_set with_attr(uint32_t id, const bytes &value) const;
};

// The rules every database keeps, whoever fills it: the seed, the state
// file and the requests check the same ones.  Each phrase says what is
// expected, for a message "... expected <phrase>", from the same constants
// as the checks.
namespace rule {
std::string vsan_id();                  // "a VSAN id from 1 to 4094"
std::string vsan_name();                // "a VSAN name of 1 to 32 bytes without NUL"
std::string device_name();              // "a device name of 1 to 223 bytes without NUL"
std::string value();                    // "a value of at least one byte"
std::string typed_value(uint32_t attr); // "a 4-byte value of attribute 1"
std::string room();                     // "attributes of at most 32768 bytes"
std::string vsan_set();                 // "a VSAN bitmap of ids 1 to 4094"
std::string timer_value();              // "a timer value from 0 to 4294967294"
std::string text();                     // "a text of at most 60000 bytes without NUL"
std::string ports();                    // "at most 65536 ports"
std::string devices();                  // "at most 65536 devices"
} // namespace rule

// True when the attributes take at most attr_room bytes in TLV form.
inline bool attrs_fit(const attr_map &attrs) { return attr_space(attrs) <= attr_room; }
// What is wrong with a set of attributes (an empty value, too many bytes),
// as the phrase of the broken rule; nothing when they keep every rule.
std::optional<std::string> check_attrs(const attr_map &attrs);
// The same for a VSAN: its name, its attributes, state and media type of 4
// bytes, the name not among the attributes.
std::optional<std::string> check_vsan(const vsan_record &v);
inline bool timer_value_ok(uint32_t v) { return v != no_timer_value; }
inline bool room_for_port(const database &db, uint32_t port) { return db.ports.count(port) || db.ports.size() < ports_max; }
inline bool room_for_device(const database &db, const std::string &name)
{
    return db.iscsi.count(name) || db.iscsi.size() < devices_max;
}

// The default iSCSI membership: VSAN 1 alone.
vsan_set default_iscsi_vsans();
// A new VSAN as a create request makes it: active, Fibre Channel, create_arg kept.
vsan_record new_vsan(std::string name, uint32_t create_arg);

} // namespace vsan::sim
