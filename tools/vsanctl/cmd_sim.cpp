// sim reset | dump | fault set | fault clear | fault list | log | emit | fctimer
#include <algorithm>
#include <memory>
#include <ostream>

#include <vsan_host.h>

#include "wire/be.hpp"
#include "wire/limits.hpp"

#include "errors.hpp"
#include "hex.hpp"
#include "names.hpp"
#include "output.hpp"
#include "ports.hpp"
#include "ranges.hpp"
#include "text.hpp"
#include "values.hpp"
#include "verbs.hpp"
#include "vsan_ref.hpp"

namespace vsanctl {

namespace {

constexpr size_t max_device_name_bytes = vsan::wire::device_name_max;

// The 8 bytes of the port id of interface index: the index big-endian, then
// 4 zero bytes.
std::vector<uint8_t> port_id_bytes(uint32_t index)
{
    std::vector<uint8_t> id(8, 0);
    vsan::wire::store_be32(id.data(), index);
    return id;
}

// Sends one control request and prints the answer: as it stands with
// --json, else through human().
int control(context &ctx, const json &request, const std::string &what,
            const std::function<void(std::ostream &, const json &)> &human)
{
    // what labels the request for sim_control. The request itself is sent as compact JSON text,
    // and the answer comes back as text too.
    std::string text = ctx.sim_control(request.dump(), what);
    // The false turns exceptions off: text that is not JSON becomes a discarded value instead of
    // throwing a parse error here.
    json answer = json::parse(text, nullptr, false);
    emit(ctx.json(), answer, [&](std::ostream &os) { human(os, answer); });
    return exit_ok;
}

// A status word as the tables show it: its name, else its hex.
std::string status_cell(const json &status)
{
    if (!status.is_number_unsigned())
        return status.is_null() ? "-" : show(status);
    const char *name = vsan_host_status_name(status.get<uint32_t>());
    return name ? name : status_hex(status.get<uint32_t>());
}

std::string request_cell(const json &entry)
{
    if (entry.contains("request") && entry.at("request").is_string())
        return entry.at("request").get<std::string>();
    return entry.contains("opcode") && entry.at("opcode").is_number_unsigned()
               ? request_label(entry.at("opcode").get<uint32_t>())
               : "-";
}

handler define_reset(CLI::App &)
{
    return [](context &ctx) {
        return control(ctx, {{"op", "reset"}}, "sim reset",
                       [](std::ostream &os, const json &) { os << "the simulator is back at its seed\n"; });
    };
}

handler define_dump(CLI::App &)
{
    return [](context &ctx) {
        return control(ctx, {{"op", "dump"}}, "sim dump", [](std::ostream &os, const json &answer) {
            // An answer without "state" prints as an empty object. The replace handler matters
            // because dump otherwise throws on a string that is not valid UTF-8; here the bad
            // bytes become replacement characters.
            os << answer.value("state", json::object()).dump(2, ' ', false, json::error_handler_t::replace) << "\n";
        });
    };
}

// The VSAN id of --vsan, or a usage error that names the option.
uint32_t vsan_option(const std::string &text)
{
    try {
        return parse_vsan_id(text);
    } catch (const usage_error &e) {
        throw usage_error(std::string("--vsan: ") + e.what());
    }
}

// The call-log arguments that are text whatever they look like: names,
// VSAN sets as range text, bytes as hex.
bool text_argument(const std::string &key)
{
    return key == "name" || key == "vsans" || key == "port_id" || key == "value";
}

bool numeric(const std::string &text)
{
    bool hex = text.starts_with("0x") || text.starts_with("0X");
    return !text.empty() && (hex || text.find_first_not_of("0123456789") == std::string::npos);
}

// KEY=VALUE as the call log has the argument, or the fault would never
// match: a number when VALUE is one (text for the text arguments); a port
// by name as its interface index, a port_id by name as its 8 bytes, a VSAN
// by name as its id.
json match_members(context &ctx, const std::vector<std::string> &pairs)
{
    json match = json::object();
    for (const auto &p : pairs) {
        size_t eq = p.find('=');
        if (eq == std::string::npos || eq == 0)
            throw usage_error("--match: \"" + p + "\" is not KEY=VALUE (a call-log argument, e.g. vsan=50 or "
                              "name=fabric-a)");
        std::string key = p.substr(0, eq), value = p.substr(eq + 1);
        // A fault matches one value per argument: a second one for the
        // same key would silently take the place of the first.
        if (match.contains(key))
            throw usage_error("--match: " + key + " is given twice (a fault matches one value of each argument; "
                              "set a fault per value)");
        uint32_t index = 0;
        if (key == "port")
            match[key] = parse_port(value, "--match port");
        else if (key == "port_id" && vsan_host_if_index_from_name(value.c_str(), &index) == 0)
            match[key] = to_hex(port_id_bytes(index));
        else if (key == "vsan" && !numeric(value))
            match[key] = resolve_vsan(ctx, value).id;
        else if (!text_argument(key) && numeric(value))
            match[key] = parse_u32(value, "--match " + key);
        else
            match[key] = value;
    }
    return match;
}

handler define_fault_set(CLI::App &cmd)
{
    struct args {
        std::string request, status, truncate, delay, count, skip;
        std::vector<std::string> match;
        bool no_reply = false, close = false;
    };
    auto a = std::make_shared<args>();
    cmd.add_option("REQUEST", a->request, "the request it applies to: a name of the call log (create, name_to_id, "
                                          "...) or an opcode")
        ->required()
        ->type_name("");
    cmd.add_option("--status", a->status, "answer with this status: a name (vsan_exists) or a word")
        ->type_name("STATUS");
    cmd.add_option("--truncate", a->truncate, "cut the reply to N bytes")->type_name("N");
    cmd.add_option("--delay-ms", a->delay, "delay the reply by MS ms")->type_name("MS");
    cmd.add_flag("--no-reply", a->no_reply, "never answer");
    cmd.add_flag("--close", a->close, "close the client's connection instead of answering");
    cmd.add_option("--count", a->count, "apply to the next N requests only")->type_name("N");
    cmd.add_option("--skip", a->skip, "let the first N matching requests pass untouched")->type_name("N");
    cmd.add_option("--match", a->match, "apply only to requests whose call-log argument KEY is VALUE (repeatable)")
        ->type_name("KEY=VALUE");
    return [a](context &ctx) {
        uint32_t opcode = parse_request(a->request, "REQUEST", true);
        json request = {{"op", "fault_set"}, {"opcode", opcode}};
        if (!a->status.empty())
            request["status"] = parse_status(a->status, "--status");
        if (!a->truncate.empty())
            request["truncate"] = parse_u32(a->truncate, "--truncate");
        if (!a->delay.empty())
            request["delay_ms"] = parse_u32(a->delay, "--delay-ms");
        if (a->no_reply)
            request["no_reply"] = true;
        if (a->close)
            request["close"] = true;
        if (request.size() == 2)
            throw usage_error("say what the fault does: --status, --truncate, --delay-ms, --no-reply or --close");
        if (!a->count.empty())
            request["count"] = parse_u32(a->count, "--count");
        if (!a->skip.empty())
            request["skip"] = parse_u32(a->skip, "--skip");
        if (!a->match.empty())
            request["match"] = match_members(ctx, a->match);
        return control(ctx, request, "sim fault set", [opcode](std::ostream &os, const json &) {
            os << "fault set on " << request_label(opcode) << "\n";
        });
    };
}

handler define_fault_clear(CLI::App &cmd)
{
    auto which = std::make_shared<std::string>();
    cmd.add_option("REQUEST", *which, "the request whose faults end (a name or an opcode); every fault when left out")
        ->type_name("");
    return [which](context &ctx) {
        json request = {{"op", "fault_clear"}};
        if (!which->empty())
            request["opcode"] = parse_request(*which, "REQUEST", true);
        return control(ctx, request, "sim fault clear", [](std::ostream &os, const json &) { os << "faults cleared\n"; });
    };
}

handler define_fault_list(CLI::App &)
{
    return [](context &ctx) {
        return control(ctx, {{"op", "faults"}}, "sim fault list", [](std::ostream &os, const json &answer) {
            json rows = json::array();
            for (const auto &f : answer.value("faults", json::array())) {
                json row = f;
                row["request"] = request_cell(f);
                row["status"] = f.contains("status") ? json(status_cell(f.at("status"))) : json();
                if (f.contains("match"))
                    row["match"] = f.at("match").dump(-1, ' ', false, json::error_handler_t::replace);
                rows.push_back(row);
            }
            print_table(os, rows,
                        {{"request", "request"}, {"status", "status"}, {"truncate", "truncate"}, {"delay_ms", "delay_ms"},
                         {"no_reply", "no_reply"}, {"close", "close"}, {"count", "count"}, {"skip", "skip"},
                         {"match", "match"}},
                        "no fault is in force");
        });
    };
}

// A value as key=value shows it, escaped for a terminal: in double quotes
// (a quote in it as \") when it is empty or holds a blank or a quote, so
// that the line still splits into its pairs.
std::string quoted_value(const std::string &v)
{
    std::string text = escaped(v);
    if (!text.empty() && text.find_first_of(" \"") == std::string::npos)
        return text;
    std::string out = "\"";
    for (char c : text) {
        if (c == '"')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

// The port identifier the log holds in hex, by the name of its interface
// index when bytes 4-7 are zero and the index has one.
std::string port_id_label(const std::string &hex)
{
    if (hex.size() != 16 || hex.substr(8) != "00000000" ||
        hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        return hex;
    std::string name = port_name(static_cast<uint32_t>(std::stoul(hex.substr(0, 8), nullptr, 16)));
    return name.empty() ? hex : name;
}

// "vsan=10 name=east": the arguments of a call-log entry, short.
std::string args_cell(const json &call)
{
    if (call.contains("error"))
        return "error: " + show(call.at("error"));
    std::string out;
    if (!call.contains("args") || !call.at("args").is_object())
        return out;
    for (const auto &[key, value] : call.at("args").items()) {
        std::string v = value.is_string() ? value.get<std::string>()
                                          : value.dump(-1, ' ', false, json::error_handler_t::replace);
        // Ports by name, as everywhere else: port_id too, when it is an
        // interface index (bytes 4-7 zero) that has a name.
        if (key == "port" && value.is_number_unsigned())
            v = port_label(value.get<uint32_t>());
        if (key == "port_id" && value.is_string())
            v = port_id_label(value.get<std::string>());
        if (key == "ports" && value.is_array()) {
            v = "[";
            for (const auto &port : value)
                v.append(v.size() == 1 ? "" : ",").append(port.is_number_unsigned() ? port_label(port.get<uint32_t>())
                                                                                    : show(port));
            v += "]";
        }
        out.append(out.empty() ? "" : " ").append(key).append("=").append(value.is_string() ? quoted_value(v)
                                                                                          : escaped(v));
    }
    return out;
}

// "01:02:03.456" of "2026-12-23T01:02:03.456Z".
std::string time_cell(const json &time)
{
    if (!time.is_string())
        return "-";
    std::string t = time.get<std::string>();
    size_t at = t.find('T');
    return at == std::string::npos ? t : t.substr(at + 1, t.size() - at - 1 - (t.ends_with("Z") ? 1 : 0));
}

handler define_log(CLI::App &cmd)
{
    struct args {
        bool clear = false;
        std::string last, request;
    };
    auto a = std::make_shared<args>();
    cmd.add_flag("--clear", a->clear, "empty the call log instead of printing it");
    cmd.add_option("-n,--lines", a->last, "only the last N calls")->type_name("N");
    cmd.add_option("--request", a->request, "only the calls of this request (a name or an opcode)")->type_name("REQUEST");
    return [a](context &ctx) {
        if (a->clear && (!a->last.empty() || !a->request.empty()))
            throw usage_error("--clear empties the whole log: it takes no -n or --request");
        if (a->clear) {
            control(ctx, {{"op", "log_clear"}}, "sim log --clear",
                    [](std::ostream &os, const json &) { os << "call log cleared\n"; });
            return static_cast<int>(exit_ok);
        }
        size_t last = a->last.empty() ? SIZE_MAX : parse_u32(a->last, "-n");
        std::optional<uint32_t> opcode;
        if (!a->request.empty())
            opcode = parse_request(a->request, "--request", true);
        std::string text = ctx.sim_control(json{{"op", "log"}}.dump(), "sim log");
        json answer = json::parse(text, nullptr, false);
        json calls = json::array();
        for (const auto &call : answer.value("calls", json::array()))
            if (!opcode || (call.contains("opcode") && call.at("opcode") == *opcode))
                calls.push_back(call);
        if (calls.size() > last)
            calls.erase(calls.begin(), calls.end() - static_cast<std::ptrdiff_t>(last));
        answer["calls"] = calls;
        emit(ctx.json(), answer, [&](std::ostream &os) {
            json rows = json::array();
            for (const auto &call : calls) {
                std::string status = status_cell(call.value("status", json()));
                if (call.contains("fault"))
                    status += " (fault)";
                rows.push_back({{"time", time_cell(call.value("time", json()))},
                                {"request", request_cell(call)},
                                {"status", status},
                                {"args", args_cell(call)}});
            }
            print_table(os, rows,
                        {{"time", "time"}, {"request", "request"}, {"status", "status"}, {"args", "args", cell::as_is}},
                        opcode ? "no call of " + request_label(*opcode) + " in the log" : "the call log is empty");
        });
        return static_cast<int>(exit_ok);
    };
}

handler define_emit(CLI::App &cmd)
{
    struct args {
        std::string kind, words, vsan, timer, name, payload;
    };
    auto a = std::make_shared<args>();
    cmd.add_option("KIND", a->kind, "vsan_deleted, fctimer, range_config or iscsi_list")->required()->type_name("");
    cmd.add_option("--words", a->words, "vsan_deleted: the three words, e.g. 10,1,4")->type_name("W1,W2,W3");
    cmd.add_option("--vsan", a->vsan, "vsan_deleted, range_config: the VSAN it is about")->type_name("VSAN");
    cmd.add_option("--timer", a->timer, "fctimer: the timer word (0xffffffff: no timer value)")->type_name("WORD");
    cmd.add_option("--name", a->name, "iscsi_list: the device")->type_name("DEVICE");
    cmd.add_option("--payload-hex", a->payload, "send exactly these bytes")->type_name("HEX");
    return [a](context &ctx) {
        uint32_t opcode = parse_notification(a->kind, "KIND");
        std::string kind = vsan_host_notification_name(opcode);
        json request = {{"op", "emit"}, {"kind", kind}};
        auto refuse_others = [&](std::initializer_list<std::pair<const char *, const std::string *>> taken) {
            for (const auto &field : {std::pair<const char *, const std::string *>{"--words", &a->words},
                                      {"--vsan", &a->vsan},
                                      {"--timer", &a->timer},
                                      {"--name", &a->name}}) {
                std::string option = field.first;
                bool allowed =
                    std::any_of(taken.begin(), taken.end(), [&](const auto &t) { return t.first == option; });
                if (!field.second->empty() && !allowed && !a->payload.empty())
                    throw usage_error(std::string("sim emit ").append(kind).append(": --payload-hex sends its bytes "
                                                                              "as they are; give it or ")
                                          .append(option)
                                          .append(", not both"));
                if (!field.second->empty() && !allowed)
                    throw usage_error(std::string("sim emit ").append(kind).append(": ").append(option).append(
                        " is not one of its fields"));
            }
        };
        if (!a->payload.empty()) {
            refuse_others({});
            request["payload_hex"] = to_hex(parse_hex(a->payload, "--payload-hex"));
        } else if (kind == "vsan_deleted") {
            refuse_others({{"--words", &a->words}, {"--vsan", &a->vsan}});
            if (a->words.empty() == a->vsan.empty())
                throw usage_error("sim emit vsan_deleted: give --vsan VSAN or --words W1,W2,W3 (or --payload-hex)");
            if (!a->vsan.empty())
                request["vsan"] = vsan_option(a->vsan);
            else {
                json words = json::array();
                std::string rest = a->words;
                for (size_t at; (at = rest.find(',')) != std::string::npos; rest.erase(0, at + 1))
                    words.push_back(parse_u32(rest.substr(0, at), "--words"));
                words.push_back(parse_u32(rest, "--words"));
                if (words.size() != 3)
                    throw usage_error("--words: three words, e.g. 10,1,4");
                request["words"] = words;
            }
        } else if (kind == "fctimer") {
            refuse_others({{"--timer", &a->timer}});
            if (a->timer.empty())
                throw usage_error("sim emit fctimer: give --timer WORD (or --payload-hex)");
            request["timer"] = parse_u32(a->timer, "--timer");
        } else if (kind == "range_config") {
            refuse_others({{"--vsan", &a->vsan}});
            if (a->vsan.empty())
                throw usage_error("sim emit range_config: give --vsan VSAN (or --payload-hex)");
            request["vsan"] = vsan_option(a->vsan);
        } else {
            refuse_others({{"--name", &a->name}});
            if (a->name.empty() || a->name.size() > max_device_name_bytes)
                throw usage_error("sim emit iscsi_list: give --name DEVICE, an iSCSI name of 1 to 223 bytes (or "
                                  "--payload-hex)");
            request["name"] = a->name;
        }
        return control(ctx, request, "sim emit " + kind, [](std::ostream &os, const json &answer) {
            os << "sent to " << show(answer.value("sent", json())) << " sessions\n";
        });
    };
}

handler define_fctimer(CLI::App &cmd)
{
    struct args {
        std::string selector, vsan, value;
    };
    auto a = std::make_shared<args>();
    cmd.add_option("SELECTOR", a->selector, "the timer's selector word")->required()->type_name("");
    cmd.add_option("VSAN", a->vsan, "VSAN id")->required()->type_name("");
    cmd.add_option("VALUE", a->value, "the new value; 0xffffffff clears it")->required()->type_name("");
    return [a](context &ctx) {
        uint32_t selector = parse_u32(a->selector, "SELECTOR");
        uint32_t vsan = parse_vsan_id(a->vsan);
        uint32_t value = parse_u32(a->value, "VALUE");
        json request = {{"op", "fctimer_set"}, {"selector", selector}, {"vsan", vsan}, {"value", value}};
        return control(ctx, request, "sim fctimer", [&](std::ostream &os, const json &) {
            os << "FC timer of VSAN " << vsan << ", selector " << selector
               << (value == 0xFFFFFFFFu ? " cleared" : " set to " + std::to_string(value))
               << " (and the FC-timer notification sent)\n";
        });
    };
}

constexpr verb verbs[] = {
    {"sim reset", "put the simulator back at its seed (faults and call log cleared)", "vsanctl sim reset",
     define_reset},
    {"sim dump", "the simulator's database, in the seed's schema", "vsanctl sim dump > state.json", define_dump},
    {"sim fault set", "inject a fault into the answers to one request",
     "vsanctl sim fault set create --status vsan_exists --count 1", define_fault_set},
    {"sim fault clear", "end the faults of one request, or all", "vsanctl sim fault clear create",
     define_fault_clear},
    {"sim fault list", "the faults in force", "vsanctl sim fault list", define_fault_list},
    {"sim log", "the call log: every request the simulator served", "vsanctl sim log -n 5 --request create",
     define_log},
    {"sim emit", "send a notification to every subscribed session", "vsanctl sim emit vsan_deleted --vsan 10",
     define_emit},
    {"sim fctimer", "change an FC timer value (sends the FC-timer notification)", "vsanctl sim fctimer 1 10 2000",
     define_fctimer},
};

} // namespace

// Returns a view of the static table, not a copy; it remains valid as long as the program runs.
std::span<const verb> sim_verbs() { return verbs; }

} // namespace vsanctl
