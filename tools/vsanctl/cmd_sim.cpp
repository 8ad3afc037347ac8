// sim reset | dump | fault set | fault clear | fault list | log | emit | fctimer
#include <algorithm>
#include <memory>
#include <ostream>

#include "decoding.hpp"
#include "errors.hpp"
#include "hex.hpp"
#include "output.hpp"
#include "values.hpp"
#include "verbs.hpp"

namespace vsanctl {

namespace {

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

// The numeric options are held as strings so that an empty one means "not given". That keeps
// "--truncate 0", which is sent as 0, apart from no --truncate at all, which leaves the key out of
// the request.
handler define_fault_set(CLI::App &cmd)
{
    struct args {
        std::string opcode, status, truncate, delay, count;
        bool no_reply = false, close = false;
    };
    auto a = std::make_shared<args>();
    cmd.add_option("OPCODE", a->opcode, "the request it applies to: an opcode or a name (create, remove, ...)")
        ->required();
    cmd.add_option("--status", a->status, "answer with this status word");
    cmd.add_option("--truncate", a->truncate, "cut the reply to N bytes")->type_name("N");
    cmd.add_option("--delay-ms", a->delay, "delay the reply by MS ms")->type_name("MS");
    cmd.add_flag("--no-reply", a->no_reply, "never answer");
    cmd.add_flag("--close", a->close, "close the client's connection instead of answering");
    cmd.add_option("--count", a->count, "apply to the next N requests only")->type_name("N");
    return [a](context &ctx) {
        // Turns a number or a request name into the opcode once, up front. The confirmation below
        // prints this number even when the user typed a name.
        uint32_t opcode = request_opcode(a->opcode);
        json request = {{"op", "fault_set"}, {"opcode", opcode}};
        if (!a->status.empty())
            request["status"] = parse_u32(a->status, "--status");
        if (!a->truncate.empty())
            request["truncate"] = parse_u32(a->truncate, "--truncate");
        if (!a->delay.empty())
            request["delay_ms"] = parse_u32(a->delay, "--delay-ms");
        if (a->no_reply)
            request["no_reply"] = true;
        if (a->close)
            request["close"] = true;
        // Counts keys: "op" and "opcode" are the two put in at the start, so a size of 2 means no
        // effect was chosen. A new effect must be added above this test, and a mere modifier below
        // it.
        if (request.size() == 2)
            throw usage_error("say what the fault does: --status, --truncate, --delay-ms, --no-reply or --close");
        // Stays after the size test because a count alone is not a fault: "sim fault set create
        // --count 1" still has two keys at the test and is refused.
        if (!a->count.empty())
            request["count"] = parse_u32(a->count, "--count");
        return control(ctx, request, "sim fault set", [opcode](std::ostream &os, const json &) {
            os << "fault set on opcode " << opcode << "\n";
        });
    };
}

// The opcode is sent just when one was typed. Leaving the key out is how the request asks for all
// faults to end, so an empty argument must not be turned into a number.
handler define_fault_clear(CLI::App &cmd)
{
    auto opcode = std::make_shared<std::string>();
    cmd.add_option("OPCODE", *opcode, "the request whose faults end; every fault when left out");
    return [opcode](context &ctx) {
        json request = {{"op", "fault_clear"}};
        if (!opcode->empty())
            request["opcode"] = request_opcode(*opcode);
        return control(ctx, request, "sim fault clear", [](std::ostream &os, const json &) { os << "faults cleared\n"; });
    };
}

handler define_fault_list(CLI::App &)
{
    return [](context &ctx) {
        return control(ctx, {{"op", "faults"}}, "sim fault list", [](std::ostream &os, const json &answer) {
            // An answer without "faults" gives an empty table. The keys match those
            // define_fault_set puts in its request, so a new effect there needs a column here to
            // show up in the list.
            print_table(os, answer.value("faults", json::array()),
                        {{"opcode", "opcode"}, {"status", "status", cell::hex32}, {"truncate", "truncate"},
                         {"delay_ms", "delay_ms"}, {"no_reply", "no_reply"}, {"close", "close"}, {"count", "count"}});
        });
    };
}

// One verb with two requests: --clear sends "log_clear" and returns at once, so the log is not
// printed on the way out.
handler define_log(CLI::App &cmd)
{
    auto clear = std::make_shared<bool>(false);
    cmd.add_flag("--clear", *clear, "empty the call log instead of printing it");
    return [clear](context &ctx) {
        if (*clear)
            return control(ctx, {{"op", "log_clear"}}, "sim log --clear",
                           [](std::ostream &os, const json &) { os << "call log cleared\n"; });
        return control(ctx, {{"op", "log"}}, "sim log", [](std::ostream &os, const json &answer) {
            json rows = json::array();
            for (const auto &call : answer.value("calls", json::array())) {
                // Works on a copy, since the answer is const and "args" is about to change from an
                // object to text for its table cell. With --json the answer is printed as it came,
                // with its nested arguments.
                json row = call;
                // The -1 indent keeps the arguments on one line so they fit a table row. A call
                // without "args" shows an empty object.
                row["args"] = call.value("args", json::object()).dump(-1, ' ', false, json::error_handler_t::replace);
                // Comes second on purpose: when a call has an "error", it replaces the arguments
                // just stored, so the column shows one or the other.
                if (call.contains("error"))
                    row["args"] = call.at("error");
                rows.push_back(row);
            }
            print_table(os, rows,
                        {{"time", "time"}, {"session", "session"}, {"vdc", "vdc"}, {"request", "request"},
                         {"status", "status", cell::hex32}, {"fault", "fault"}, {"args", "args"}});
        });
    };
}

// Builds the request from whichever options were given. They are not matched against the kind
// here, so a --timer given with iscsi_list is still parsed and sent along.
handler define_emit(CLI::App &cmd)
{
    struct args {
        std::string kind, words, vsan, timer, name, payload;
    };
    auto a = std::make_shared<args>();
    cmd.add_option("KIND", a->kind, "vsan_deleted, fctimer, range_config or iscsi_list")->required();
    cmd.add_option("--words", a->words, "vsan_deleted: the three words, e.g. 10,0,0")->type_name("W1,W2,W3");
    cmd.add_option("--vsan", a->vsan, "vsan_deleted, range_config: the VSAN it is about");
    cmd.add_option("--timer", a->timer, "fctimer: the timer word (0xffffffff: no timer value)");
    cmd.add_option("--name", a->name, "iscsi_list: the device");
    cmd.add_option("--payload-hex", a->payload, "send exactly these bytes")->type_name("HEX");
    return [a](context &ctx) {
        auto kinds = notification_kinds();
        // Checks the kind before anything is sent, so a misspelled one ends as a usage error. The
        // list comes from notification_kinds, but the names in the message are written out by hand
        // and have to be kept in step with it.
        if (std::find(kinds.begin(), kinds.end(), a->kind) == kinds.end())
            throw usage_error("emit: \"" + a->kind + "\" is none of vsan_deleted, fctimer, range_config, iscsi_list");
        json request = {{"op", "emit"}, {"kind", a->kind}};
        if (!a->words.empty()) {
            json words = json::array();
            std::string rest = a->words;
            // Takes the text before the first comma, then erases it together with the comma. With
            // "10,0,0" the passes push 10 and 0 and leave "0" in rest, which has no comma and ends
            // the loop.
            for (size_t at; (at = rest.find(',')) != std::string::npos; rest.erase(0, at + 1))
                words.push_back(parse_u32(rest.substr(0, at), "--words"));
            // The last word has no comma after it, so the loop never reaches it. This is also the
            // line that handles a value with no comma at all.
            words.push_back(parse_u32(rest, "--words"));
            // Tested after the split, so both too few and too many are caught: "10,0" gives two
            // words and "1,2,3,4" gives four.
            if (words.size() != 3)
                throw usage_error("--words: three words, e.g. 10,0,0");
            request["words"] = words;
        }
        if (!a->vsan.empty())
            request["vsan"] = parse_u32(a->vsan, "--vsan");
        if (!a->timer.empty())
            request["timer"] = parse_u32(a->timer, "--timer");
        if (!a->name.empty())
            request["name"] = a->name;
        // Parsing and encoding again checks the digits before sending and gives the request one
        // spelling of the bytes, however the user wrote them.
        if (!a->payload.empty())
            request["payload_hex"] = to_hex(parse_hex(a->payload, "--payload-hex"));
        return control(ctx, request, "sim emit " + a->kind, [](std::ostream &os, const json &answer) {
            // If the answer has no "sent", a null is shown in place of the number.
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
    cmd.add_option("SELECTOR", a->selector, "the timer's selector word")->required();
    cmd.add_option("VSAN", a->vsan, "VSAN id")->required();
    cmd.add_option("VALUE", a->value, "the new value")->required();
    return [a](context &ctx) {
        // The words are sent as three separate numbers: "sim fctimer 1 10 2000" gives selector 1,
        // vsan 10 and value 2000. The VSAN goes through parse_u32 like the other two, not through
        // parse_vsan_id as in the port verbs.
        json request = {{"op", "fctimer_set"},
                        {"selector", parse_u32(a->selector, "selector")},
                        {"vsan", parse_u32(a->vsan, "VSAN")},
                        {"value", parse_u32(a->value, "value")}};
        return control(ctx, request, "sim fctimer", [](std::ostream &os, const json &) {
            os << "timer value set (and the FC-timer notification sent)\n";
        });
    };
}

// Each row joins the typed words, the help text, an example and the define function whose handler
// runs the request. sim_verbs exposes just this table, so a define function without a row cannot
// be reached.
constexpr verb verbs[] = {
    {"sim reset", "put the simulator back at its seed (faults and call log cleared)", "vsanctl sim reset",
     define_reset},
    {"sim dump", "the simulator's database, in the seed's schema", "vsanctl sim dump > state.json", define_dump},
    {"sim fault set", "inject a fault into the answers to one request",
     "vsanctl sim fault set create --status 0x40190002 --count 1", define_fault_set},
    {"sim fault clear", "end the faults of one request, or all", "vsanctl sim fault clear create",
     define_fault_clear},
    {"sim fault list", "the faults in force", "vsanctl sim fault list", define_fault_list},
    {"sim log", "the call log: every request the simulator served", "vsanctl --json sim log", define_log},
    {"sim emit", "send a notification to every subscribed session", "vsanctl sim emit vsan_deleted --vsan 10",
     define_emit},
    {"sim fctimer", "change an FC timer value (sends the FC-timer notification)", "vsanctl sim fctimer 1 10 2000",
     define_fctimer},
};

} // namespace

// Returns a view of the static table, not a copy; it remains valid as long as the program runs.
std::span<const verb> sim_verbs() { return verbs; }

} // namespace vsanctl
