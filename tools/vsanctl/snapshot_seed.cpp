// The seed of a snapshot in the simulator's dump form: members in name
// order, every member written (defaults too), attribute ids in numeric
// order, values as the dump writes them ("str" for printable ASCII, else
// "u32" for 4 bytes, else "hex"), names and texts as strings when UTF-8.
#include "snapshot.hpp"

#include "hex.hpp"
#include "wire/be.hpp"

namespace vsanctl {

namespace {

// Well-formed UTF-8: no overlong forms, surrogates or code points past U+10FFFF.
bool utf8_ok(const std::string &s)
{
    for (size_t i = 0; i < s.size();) {
        auto c = static_cast<uint8_t>(s[i]);
        // Lead bytes C0 and C1 could only start overlong two-byte forms, and F5 and above would
        // pass U+10FFFF, so they get length 0 here. That is why the range check below needs no
        // case for n == 2.
        size_t n = c < 0x80 ? 1 : c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
        if (n == 0 || i + n > s.size())
            return false;
        // Keeps the payload bits of the lead byte: the mask is 0x1F for n = 2, 0x0F for 3 and 0x07
        // for 4.
        uint32_t cp = n == 1 ? c : c & (0xFFu >> (n + 1));
        for (size_t k = 1; k < n; ++k) {
            auto b = static_cast<uint8_t>(s[i + k]);
            if ((b & 0xC0) != 0x80)
                return false;
            cp = cp << 6 | (b & 0x3Fu);
        }
        if ((n == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
            return false;
        i += n;
    }
    return true;
}

json text_json(const std::string &text)
{
    if (utf8_ok(text))
        return text;
    return {{"hex", to_hex(reinterpret_cast<const uint8_t *>(text.data()), text.size())}};
}

json value_json(const bytes &value)
{
    // Starts false for an empty value, which therefore ends up as an empty "hex" and not as an
    // empty "str". The order of the tests matters too: the four bytes 41 42 43 44 become "str"
    // "ABCD", while 00 00 00 02 becomes "u32" 2.
    bool printable = !value.empty();
    for (uint8_t c : value)
        printable = printable && c >= 0x20 && c < 0x7f;
    if (printable)
        return {{"str", std::string(value.begin(), value.end())}};
    if (value.size() == 4)
        return {{"u32", vsan::wire::load_be32(value.data())}};
    return {{"hex", to_hex(value)}};
}

json attrs_json(const std::map<uint32_t, bytes> &attrs)
{
    // Made an object explicitly, so that a VSAN or VDC without attributes gives {} and not null.
    // The map hands out ids numerically, 2 before 10, though the keys are strings.
    json out = json::object();
    for (const auto &[id, value] : attrs)
        out[std::to_string(id)] = value_json(value);
    return out;
}

json ids_json(const vsan_set &set)
{
    json out = json::array();
    for (uint32_t id : vsan_ids(set))
        out.push_back(id);
    return out;
}

} // namespace

json seed_json(const snapshot &s)
{
    json fctimers = json::array();
    for (const auto &[key, value] : s.fctimers)
        fctimers.push_back({{"selector", key.first}, {"value", value}, {"vsan", key.second}});
    json globals = json::object();
    for (const auto &[vdc, attrs] : s.globals)
        globals[std::to_string(vdc)] = attrs_json(attrs);
    json iscsi = json::array();
    // list_word is written as 0 because no request reads it; the 0 tells nothing about the
    // manager. The same holds for trunking_arg in the ports below.
    for (const auto &[name, vsans] : s.iscsi)
        iscsi.push_back({{"list_word", 0}, {"name", text_json(name)}, {"vsans", ids_json(vsans)}});
    json ports = json::array();
    for (const auto &[port, p] : s.ports)
        ports.push_back({{"port", port}, {"trunk", ids_json(p.trunk)}, {"trunking_arg", 0}, {"vsan", p.vsan}});
    json vsans = json::array();
    // State, media type and name have members of their own, since attrs leaves them out.
    for (const auto &[id, v] : s.vsans)
        vsans.push_back({{"attributes", attrs_json(v.attrs)},
                         {"id", id},
                         {"media", v.media},
                         {"name", text_json(v.name)},
                         {"state", v.state}});
    return {{"fctimers", fctimers},
            {"globals", globals},
            {"iscsi", iscsi},
            {"ports", ports},
            {"texts", {{"ascii", text_json(s.ascii)}, {"debug_flags", text_json(s.debug_flags)}}},
            {"vsans", vsans}};
}

} // namespace vsanctl
