#include "fault.hpp"

#include <charconv>
#include <cstdio>
#include <stdexcept>

#include "request_args.hpp"
#include "service.hpp"
#include "status_words.hpp"

namespace vsan::sim {

namespace {

using nlohmann::json;

// A number of the command line: decimal or 0x-prefixed hexadecimal.
uint64_t parse_number(std::string_view text, uint64_t max, std::string_view what)
{
    int base = 10;
    // A bare "0x" is too short for this branch; it is then read as decimal, stops at the x and is
    // refused. "0x6e" gives 110.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    }
    uint64_t v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, base);
    // The end check refuses trailing characters, as in "12ab". A minus sign fails as well, since
    // from_chars takes none for an unsigned type.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || v > max)
        throw std::invalid_argument(std::string(what) + " must be a number from 0 to " + std::to_string(max));
    return v;
}

uint32_t parse_u32(std::string_view text, std::string_view what)
{
    return static_cast<uint32_t>(parse_number(text, UINT32_MAX, what));
}

// A status of the command line: a number or a status name.
uint32_t parse_status(std::string_view text)
{
    if (std::optional<uint32_t> word = status_of_name(text))
        return *word;
    if (!text.empty() && text[0] >= '0' && text[0] <= '9')
        return parse_u32(text, "status");
    throw std::invalid_argument("'" + std::string(text) + "' is neither a status name nor a number");
}

// The request of the command line: a request name or an opcode.
uint32_t parse_request(std::string_view text)
{
    if (std::optional<uint32_t> op = opcode_of_request(text))
        return *op;
    if (!text.empty() && text[0] >= '0' && text[0] <= '9')
        return parse_u32(text, "the opcode");
    throw std::invalid_argument("'" + std::string(text) + "' is neither a request name nor an opcode");
}

void check_has_action(const fault &f)
{
    // Tests whether the optional fields are set, not their values, so status=0 is an action. A
    // count alone is not, nor is "close": false.
    if (!f.status && !f.truncate && !f.delay_ms && !f.no_reply && !f.close)
        throw std::invalid_argument("a fault needs one of status, truncate, delay_ms, no_reply, close");
    // take() decrements before it compares with 0, so a count of 0 would wrap to the largest
    // number and the fault would hardly ever end.
    if (f.count && *f.count == 0)
        throw std::invalid_argument("count must be at least 1");
}

uint64_t json_number(const json &j, const char *key, uint64_t max)
{
    const json &v = j.at(key);
    // The sign is checked before the conversion, as a negative number would turn into a huge
    // unsigned one.
    bool whole = v.is_number_unsigned() || (v.is_number_integer() && v.get<int64_t>() >= 0);
    if (!whole || v.get<uint64_t>() > max)
        throw std::invalid_argument(std::string(key) + " must be a number from 0 to " + std::to_string(max));
    return v.get<uint64_t>();
}

bool json_flag(const json &j, const char *key)
{
    const json &v = j.at(key);
    if (!v.is_boolean())
        throw std::invalid_argument(std::string(key) + " must be true or false");
    return v.get<bool>();
}

} // namespace

fault parse_fault_spec(std::string_view spec)
{
    auto colon = spec.find(':');
    if (colon == std::string_view::npos)
        throw std::invalid_argument("expected REQUEST:key[=value],...");
    fault f;
    f.opcode = parse_request(spec.substr(0, colon));
    std::string_view rest = spec.substr(colon + 1);
    while (!rest.empty()) {
        auto comma = rest.find(',');
        std::string_view item = rest.substr(0, comma);
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        auto eq = item.find('=');
        std::string_view key = item.substr(0, eq);
        std::string_view value = eq == std::string_view::npos ? std::string_view() : item.substr(eq + 1);
        bool has_value = eq != std::string_view::npos;
        auto need_value = [&] {
            if (!has_value)
                throw std::invalid_argument(std::string(key) + " needs a value");
        };
        if (key == "status") {
            need_value();
            f.status = parse_status(value);
        } else if (key == "truncate") {
            need_value();
            f.truncate = parse_u32(value, "truncate");
        } else if (key == "delay_ms") {
            need_value();
            f.delay_ms = parse_u32(value, "delay_ms");
        } else if (key == "count") {
            need_value();
            f.count = parse_number(value, UINT64_MAX, "count");
        } else if (key == "skip") {
            need_value();
            f.skip = parse_number(value, UINT64_MAX, "skip");
        } else if (key == "no_reply" && !has_value) {
            f.no_reply = true;
        } else if (key == "close" && !has_value) {
            f.close = true;
        } else {
            throw std::invalid_argument("unknown fault '" + std::string(item) + "'");
        }
    }
    check_has_action(f);
    return f;
}

fault fault_from_json(const json &j)
{
    if (!j.is_object())
        throw std::invalid_argument("a fault must be an object");
    // Every member is checked before any is read, so that a misspelt one
    // is refused whatever else is wrong.
    check_members(j, {"op", "request", "opcode", "status", "truncate", "delay_ms", "count", "skip", "match",
                      "no_reply", "close", "session"});
    std::optional<uint32_t> opcode = request_of(j);
    if (!opcode)
        throw std::invalid_argument("a fault needs \"request\" or \"opcode\"");
    fault f;
    f.opcode = *opcode;
    if (j.contains("status"))
        f.status = status_word(j.at("status"), "status");
    if (j.contains("truncate"))
        f.truncate = static_cast<uint32_t>(json_number(j, "truncate", UINT32_MAX));
    if (j.contains("delay_ms"))
        f.delay_ms = static_cast<uint32_t>(json_number(j, "delay_ms", UINT32_MAX));
    if (j.contains("count"))
        f.count = json_number(j, "count", UINT64_MAX);
    if (j.contains("skip"))
        f.skip = json_number(j, "skip", UINT64_MAX);
    if (j.contains("no_reply"))
        f.no_reply = json_flag(j, "no_reply");
    if (j.contains("close"))
        f.close = json_flag(j, "close");
    if (j.contains("match"))
        f.match = make_pattern(f.opcode, j.at("match"), "match");
    if (j.contains("session")) {
        if (!j.at("session").is_string())
            throw std::invalid_argument("\"session\" must be a session name (a text)");
        f.session = j.at("session").get<std::string>();
    }
    check_has_action(f);
    return f;
}

json to_json(const fault &f)
{
    json j = answer_object({{"opcode", f.opcode}});
    try {
        if (std::string name = request_name(f.opcode); name != "unknown")
            j["request"] = name;
        if (f.status)
            j["status"] = *f.status;
        if (f.truncate)
            j["truncate"] = *f.truncate;
        if (f.delay_ms)
            j["delay_ms"] = *f.delay_ms;
        if (f.no_reply)
            j["no_reply"] = true;
        if (f.close)
            j["close"] = true;
        if (f.count)
            j["count"] = *f.count;
        if (f.skip)
            j["skip"] = f.skip;
        if (f.match)
            j["match"] = vsan::sim::to_json(*f.match);
        if (f.session)
            j["session"] = *f.session;
    } catch (...) {
        empty_out(j);
        throw;
    }
    return j;
}

std::string describe(const fault &f)
{
    // Opcode and count are not part of the text.
    std::string out;
    auto add = [&out](const std::string &item) {
        if (!out.empty())
            out += ',';
        out += item;
    };
    if (f.status) {
        char hex[16];
        (void)std::snprintf(hex, sizeof hex, "0x%08x", *f.status);
        add(std::string("status=") + hex);
    }
    if (f.truncate)
        add("truncate=" + std::to_string(*f.truncate));
    if (f.delay_ms)
        add("delay_ms=" + std::to_string(*f.delay_ms));
    if (f.no_reply)
        add("no_reply");
    if (f.close)
        add("close");
    return out;
}

bool fault_table::needs_args(uint32_t opcode) const
{
    auto it = faults_.find(opcode);
    return it != faults_.end() && it->second.match;
}

std::optional<fault> fault_table::take(uint32_t opcode, const json *args, std::string_view session)
{
    auto it = faults_.find(opcode);
    if (it == faults_.end())
        return std::nullopt;
    fault &in_force = it->second;
    if (in_force.session && *in_force.session != session)
        return std::nullopt;
    if (in_force.match && (!args || !args_match(*args, *in_force.match)))
        return std::nullopt;
    if (in_force.skip > 0) {
        --in_force.skip;
        return std::nullopt;
    }
    fault f = in_force;
    if (in_force.count && --*in_force.count == 0)
        faults_.erase(it);
    return f;
}

json fault_table::to_json() const
{
    json list = json::array();
    // Listed by ascending opcode, the order of the map. The free to_json() needs its full name
    // here because the member of that name hides it.
    for (const auto &entry : faults_)
        list.push_back(vsan::sim::to_json(entry.second));
    return list;
}

} // namespace vsan::sim
