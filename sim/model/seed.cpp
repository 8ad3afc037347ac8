/*
 * Turns a JSON document into a checked in-memory database, and a database back into JSON of the
 * same shape. Values are read through the cursor type at, which carries its path and file along,
 * so the first check to fail throws a load_error that points at the spot and no half-read seed is
 * returned. load_seed_file parses the text and passes the document to load_seed, which gives each
 * section to its own reader; these readers fill one database, and an absent section leaves its
 * part as database(vdcs) made it. dump writes the same sections except faults, which lie outside
 * the database.
 */
#include "seed.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

#include "service.hpp"
#include "value_json.hpp"

namespace vsan::sim {
namespace {

using nlohmann::json;

// A place in the seed: the value and its JSON path, for error messages.
class at {
public:
    // Keeps references to the value and the file name and owns just the path, so the document and
    // the name must outlive every at made from them.
    at(const json &j, std::string path, const std::string &file) : j_(j), path_(std::move(path)), file_(file) {}

    [[noreturn]] void fail(const std::string &what) const { throw load_error(file_, path_.empty() ? "/" : path_, what); }
    const json &value() const { return j_; }
    // Uses the checked at() of the JSON library, whose own exception for a missing key carries no
    // path; callers therefore call has or require first. The path grows with each step: "" to
    // "/vsans" to "/vsans/0".
    at operator[](const std::string &key) const { return at(j_.at(key), path_ + "/" + key, file_); }
    at operator[](size_t i) const { return at(j_.at(i), path_ + "/" + std::to_string(i), file_); }
    bool has(const std::string &key) const { return j_.contains(key); }

    // An object whose members are all among the allowed names.
    const at &object(std::initializer_list<const char *> allowed) const
    {
        // Tested before the loop because items() also walks arrays, giving the indexes as keys.
        if (!j_.is_object())
            fail("expected an object");
        for (const auto &[key, v] : j_.items()) {
            bool known = false;
            for (const char *a : allowed)
                known = known || key == a;
            if (!known)
                fail("unknown member \"" + key + "\"");
        }
        return *this;
    }
    void require(const std::string &key) const
    {
        // Reported at the object's own path, since a missing member has none.
        if (!has(key))
            fail("missing member \"" + key + "\"");
    }
    size_t array_size() const
    {
        if (!j_.is_array())
            fail("expected an array");
        return j_.size();
    }
    uint32_t u32(uint64_t lo = 0, uint64_t hi = UINT32_MAX) const
    {
        // Fractions fail here, even 3.0, because the library stores them as floating point.
        if (!j_.is_number_integer())
            fail("expected a whole number");
        std::optional<uint64_t> n = whole_number(j_);
        uint64_t v = n.value_or(0);
        // Both bounds are inclusive. The comparison is made in 64 bits before the cast, so
        // 4294967296 is refused rather than wrapped to 0, and an integer that whole_number does
        // not yield gets the same message.
        if (!n || v < lo || v > hi)
            fail("expected a number from " + std::to_string(lo) + " to " + std::to_string(hi));
        return static_cast<uint32_t>(v);
    }
    uint32_t vsan_id() const { return u32(vsan_min, vsan_max); }
    // A name or text (a string, or {"hex": ...} for bytes that are not
    // UTF-8) that keeps the rule ok, whose phrase is rule.
    std::string text(bool (*ok)(std::string_view), const std::string &rule) const
    {
        std::string why;
        std::optional<std::string> t = text_from_json(j_, why);
        if (!t)
            fail(why);
        if (!ok(*t))
            fail("expected " + rule);
        return std::move(*t);
    }
    // A decimal key of an object member, as a number.
    static uint32_t key_u32(const at &member, const std::string &key, uint64_t lo, uint64_t hi)
    {
        // At most ten digits are taken, so the sum stays below 10000000000 and cannot overflow 64
        // bits; "4294967296" is thus read in full and then refused by hi. A leading zero is
        // refused ("07", but not "0"), so two keys of one object cannot name the same number.
        uint64_t v = 0;
        bool digits = !key.empty() && key.size() <= 10;
        for (char c : key) {
            digits = digits && c >= '0' && c <= '9';
            if (digits)
                v = v * 10 + static_cast<uint64_t>(c - '0');
        }
        if (!digits || v < lo || v > hi || (key.size() > 1 && key[0] == '0'))
            member.fail("expected a key that is a decimal number from " + std::to_string(lo) + " to " +
                        std::to_string(hi));
        return static_cast<uint32_t>(v);
    }
    vsan_set vsans() const
    {
        vsan_set s{};
        // array_size runs at least once, so a value that is not an array fails even though an
        // empty array is accepted as the empty set. In [5, 5] the error points at the second
        // entry, "/1".
        for (size_t i = 0; i < array_size(); ++i) {
            uint32_t id = (*this)[i].vsan_id();
            if (s.has(id))
                (*this)[i].fail("VSAN " + std::to_string(id) + " is listed twice");
            s.set(id);
        }
        return s;
    }
    bytes attr_value() const
    {
        std::string why;
        std::optional<bytes> v = value_from_json(j_, why);
        if (!v)
            fail(why);
        return *v;
    }
    const json &j() const { return j_; }
    const std::string &path() const { return path_; }
    const std::string &file() const { return file_; }

private:
    const json &j_;
    std::string path_;
    const std::string &file_;
};

// The member of a VSAN's entry that stands for attribute id (state, media,
// name), or nullptr for one that "attributes" holds.
const char *own_member(uint32_t id)
{
    // Used in both directions: read_attrs refuses these ids inside "attributes" and attrs_json
    // leaves them out, so each has one place in a VSAN's entry.
    switch (id) {
    case attr_state:
        return "state";
    case attr_media:
        return "media";
    case attr_name:
        return "name";
    default:
        return nullptr;
    }
}

attr_map read_attrs(const at &a, bool vsan_scope)
{
    if (!a.j().is_object())
        a.fail("expected an object");
    attr_map m;
    for (const auto &[key, v] : a.j().items()) {
        at member = a[key];
        uint32_t id = at::key_u32(member, key, 0, UINT32_MAX);
        // For globals vsan_scope is false, and these ids are ordinary keys there.
        if (vsan_scope && own_member(id))
            member.fail("attribute " + key + " is given as \"" + own_member(id) + "\"");
        m[id] = member.attr_value();
    }
    // The limit concerns the map as a whole, so it is tested after the last value and reported at
    // the object, not at one member.
    if (!attrs_fit(m))
        a.fail("expected " + rule::room());
    return m;
}

void read_vsans(const at &list, database &db)
{
    // The records are keyed by id, so names need a set of their own to find one used by two VSANs.
    std::set<std::string> names;
    for (size_t i = 0; i < list.array_size(); ++i) {
        at v = list[i];
        v.object({"id", "name", "state", "media", "attributes"});
        v.require("id");
        v.require("name");
        uint32_t id = v["id"].vsan_id();
        if (db.vsans.count(id))
            v["id"].fail("VSAN " + std::to_string(id) + " is given twice");
        vsan_record r;
        r.name = v["name"].text(vsan_name_ok, rule::vsan_name());
        if (!names.insert(r.name).second)
            v["name"].fail("the name \"" + r.name + "\" is given twice");
        if (v.has("attributes"))
            r.attrs = read_attrs(v["attributes"], true);
        // These come after read_attrs because its result replaces the whole map and would drop
        // them. Both are set even when the entry gives neither, from the defaults state_active and
        // media_fc.
        r.attrs[attr_state] = be32_bytes(v.has("state") ? v["state"].u32() : state_active);
        r.attrs[attr_media] = be32_bytes(v.has("media") ? v["media"].u32() : media_fc);
        // Judges the finished record, with the state and media that were not yet in the map when
        // read_attrs checked it.
        if (std::optional<std::string> why = check_vsan(r))
            v.fail("expected " + *why);
        db.vsans.emplace(id, std::move(r));
    }
}

void read_globals(const at &g, database &db)
{
    if (!g.j().is_object())
        g.fail("expected an object");
    for (const auto &[key, v] : g.j().items()) {
        at member = g[key];
        // Keys count VDCs from 1 and the vector from 0: with four VDCs the keys "1" to "4" pass,
        // and "4" fills globals[3].
        uint32_t vdc = at::key_u32(member, key, 1, db.globals.size());
        db.globals[vdc - 1] = read_attrs(member, false);
    }
}

void read_ports(const at &list, database &db)
{
    for (size_t i = 0; i < list.array_size(); ++i) {
        at p = list[i];
        p.object({"port", "vsan", "trunking_arg", "trunk"});
        p.require("port");
        uint32_t port = p["port"].u32();
        if (db.ports.count(port))
            p["port"].fail("port " + std::to_string(port) + " is given twice");
        // Asked after the duplicate test and before the insert, so a repeated port is reported as
        // such even when the table is full.
        if (!room_for_port(db, port))
            p.fail("expected " + rule::ports());
        // Members that the entry omits keep the values port_record starts with.
        port_record r;
        if (p.has("vsan"))
            r.vsan = p["vsan"].vsan_id();
        if (p.has("trunking_arg"))
            r.trunking_arg = p["trunking_arg"].u32();
        if (p.has("trunk"))
            r.trunk = p["trunk"].vsans();
        db.ports.emplace(port, r);
    }
}

void read_iscsi(const at &list, database &db)
{
    for (size_t i = 0; i < list.array_size(); ++i) {
        at d = list[i];
        d.object({"name", "list_word", "vsans"});
        d.require("name");
        std::string name = d["name"].text(device_name_ok, rule::device_name());
        if (db.iscsi.count(name))
            d["name"].fail("device \"" + name + "\" is given twice");
        if (!room_for_device(db, name))
            d.fail("expected " + rule::devices());
        iscsi_record r;
        // Absent and empty differ: without "vsans" the device gets the default set, with "vsans":
        // [] it gets none.
        r.vsans = d.has("vsans") ? d["vsans"].vsans() : default_iscsi_vsans();
        if (d.has("list_word"))
            r.list_word = d["list_word"].u32();
        db.iscsi.emplace(std::move(name), r);
    }
}

void read_fctimers(const at &list, database &db)
{
    for (size_t i = 0; i < list.array_size(); ++i) {
        at t = list[i];
        t.object({"selector", "vsan", "value"});
        t.require("selector");
        t.require("vsan");
        t.require("value");
        // The pair is the key, so selector 5 may appear once for VSAN 10 and again for VSAN 20.
        timer_key key{t["selector"].u32(), t["vsan"].vsan_id()};
        if (db.fctimers.count(key))
            t.fail("selector " + std::to_string(key.first) + " of VSAN " + std::to_string(key.second) +
                   " is given twice");
        uint32_t value = t["value"].u32();
        if (!timer_value_ok(value))
            t["value"].fail("expected " + rule::timer_value());
        db.fctimers.emplace(key, value);
    }
}

void read_texts(const at &t, database &db)
{
    t.object({"debug_flags", "ascii"});
    if (t.has("debug_flags"))
        db.text.debug_flags = t["debug_flags"].text(diag_text_ok, rule::text());
    if (t.has("ascii"))
        db.text.ascii = t["ascii"].text(diag_text_ok, rule::text());
}

// "line L, column C" of the 1-based byte position that a parse error names.
std::string line_column(const std::string &text, size_t byte)
{
    size_t end = byte == 0 ? 0 : std::min(byte - 1, text.size());
    size_t line = 1, column = 1;
    for (size_t i = 0; i < end; ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
    return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

json vsan_list(const vsan_set &s)
{
    json a = json::array();
    for (uint32_t id : s.ids())
        a.push_back(id);
    return a;
}

json attrs_json(const attr_map &attrs, bool vsan_scope)
{
    // Starts as an object so that an empty map gives {}; a default json would be null, which
    // read_attrs refuses.
    json o = json::object();
    for (const auto &[id, value] : attrs)
        if (!vsan_scope || !own_member(id))
            o[std::to_string(id)] = value_to_json(value);
    return o;
}

} // namespace

seed load_seed(const json &j, const std::string &file, unsigned vdcs)
{
    seed s{database(vdcs)};
    at top(j, "", file);
    top.object({"vsans", "globals", "ports", "iscsi", "fctimers", "texts", "faults"});
    if (top.has("vsans"))
        read_vsans(top["vsans"], s.db);
    if (top.has("globals"))
        read_globals(top["globals"], s.db);
    if (top.has("ports"))
        read_ports(top["ports"], s.db);
    if (top.has("iscsi"))
        read_iscsi(top["iscsi"], s.db);
    if (top.has("fctimers"))
        read_fctimers(top["fctimers"], s.db);
    if (top.has("texts"))
        read_texts(top["texts"], s.db);
    if (top.has("faults")) {
        // Called for its check alone: faults must be an array, and its entries are copied without
        // being looked at here.
        top["faults"].array_size();
        s.faults = j.at("faults");
    }
    return s;
}

seed load_seed_file(const std::string &file, unsigned vdcs)
{
    // Binary, so that the byte position in a parse error counts the same bytes that line_column
    // walks.
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw load_error(file, "open", std::strerror(errno));
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        throw load_error(file, "read", std::strerror(errno));
    json j;
    try {
        j = json::parse(text);
    } catch (const json::parse_error &e) {
        std::string what = e.what();
        // nlohmann's text starts with "[json.exception.parse_error.101] parse error at line.., column..: "
        size_t colon = what.find(": ");
        // The library's prefix is cut because line_column already gives the place; a message
        // without ": " is kept whole.
        throw load_error(file, line_column(text, e.byte), colon == std::string::npos ? what : what.substr(colon + 2));
    }
    return load_seed(j, file, vdcs);
}

json dump(const database &db)
{
    json out = json::object();
    json vsans = json::array();
    // A braced list of pairs that each start with a string becomes a JSON object. State, media and
    // name get members of their own, and attrs_json is told to leave them out, because read_attrs
    // would refuse them on the way back.
    for (const auto &[id, v] : db.vsans)
        vsans.push_back({{"id", id},
                         {"name", text_to_json(v.name)},
                         {"state", v.state()},
                         {"media", attr_u32(v.attrs, attr_media).value_or(0)},
                         {"attributes", attrs_json(v.attrs, true)}});
    out["vsans"] = vsans;
    json globals = json::object();
    // VDCs without attributes are left out, and index 0 is written as key "1", the reverse of
    // read_globals.
    for (size_t i = 0; i < db.globals.size(); ++i)
        if (!db.globals[i].empty())
            globals[std::to_string(i + 1)] = attrs_json(db.globals[i], false);
    out["globals"] = globals;
    json ports = json::array();
    for (const auto &[port, p] : db.ports)
        ports.push_back({{"port", port}, {"vsan", p.vsan}, {"trunking_arg", p.trunking_arg}, {"trunk", vsan_list(p.trunk)}});
    out["ports"] = ports;
    json iscsi = json::array();
    for (const auto &[name, d] : db.iscsi)
        iscsi.push_back({{"name", text_to_json(name)}, {"list_word", d.list_word}, {"vsans", vsan_list(d.vsans)}});
    out["iscsi"] = iscsi;
    json timers = json::array();
    for (const auto &[key, value] : db.fctimers)
        timers.push_back({{"selector", key.first}, {"vsan", key.second}, {"value", value}});
    out["fctimers"] = timers;
    out["texts"] = {{"debug_flags", text_to_json(db.text.debug_flags)}, {"ascii", text_to_json(db.text.ascii)}};
    return out;
}

} // namespace vsan::sim
