// Faults, expectations and verify as typed calls.
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "kit.hpp"
#include "vsan_host.h"

namespace vsan::sim::kit {

// Expectations and handlers share this form of an answer; expectations pass with_delay as true,
// handlers as false, so a handler's delay_ms is dropped. Only the members that belong to the
// chosen action are read. An unknown action or a field without a name throws, so callers have to
// be ready to catch.
json answer_json(const vsan_sim_answer &a, bool with_delay)
{
    json j;
    switch (a.action) {
    case VSAN_SIM_SERVE: j = {{"action", "serve"}}; break;
    case VSAN_SIM_STATUS: j = {{"action", "status"}, {"status", a.status}}; break;
    case VSAN_SIM_PAYLOAD: {
        static const char digits[] = "0123456789abcdef";
        std::string hex;
        // High four bits first: the bytes 0x01 0xab become "01ab". A NULL payload becomes the
        // empty text, whatever payload_len says.
        for (std::size_t i = 0; a.payload && i < a.payload_len; ++i) {
            hex += digits[a.payload[i] >> 4];
            hex += digits[a.payload[i] & 15];
        }
        j = {{"action", "payload"}, {"payload", hex}};
        break;
    }
    case VSAN_SIM_REPLY: {
        json fields = json::object();
        for (std::size_t i = 0; a.fields && i < a.field_count; ++i) {
            const vsan_sim_field &f = a.fields[i];
            if (!f.name)
                throw std::invalid_argument("a reply field without a name");
            // The order of the tests decides when several members are set: text wins over list,
            // and list over number. A field with neither text nor list sends its number, even when
            // that is 0.
            if (f.text)
                fields[f.name] = f.text;
            else if (f.list)
                fields[f.name] = std::vector<uint32_t>(f.list, f.list + f.list_len);
            else
                fields[f.name] = f.number;
        }
        j = {{"action", "reply"}, {"fields", fields}};
        break;
    }
    case VSAN_SIM_NO_REPLY: j = {{"action", "no_reply"}}; break;
    case VSAN_SIM_CLOSE: j = {{"action", "close"}}; break;
    default: throw std::invalid_argument("unknown answer action " + std::to_string(static_cast<int>(a.action)));
    }
    if (with_delay && a.delay_ms > 0)
        j["delay_ms"] = a.delay_ms;
    return j;
}

} // namespace vsan::sim::kit

using namespace vsan::sim::kit;
using nlohmann::json;

namespace {

// A verdict with the storage of everything it points to.
struct verdict_storage : vsan_sim_verdict {
    // The C structs keep pointers into these strings, so they must not move. Adding at the end of
    // a deque leaves its elements where they are; a growing vector would move them, and with them
    // the characters of short strings stored inside the string object.
    std::deque<std::string> texts;
    std::vector<vsan_sim_unmet> unmet_items;
    std::vector<vsan_sim_unexpected> unexpected_items;
    std::deque<std::vector<vsan_sim_near>> nears;
    std::deque<std::vector<vsan_sim_difference>> differs;

    const char *text(const std::string &s) { return texts.emplace_back(s).c_str(); }
    // A missing key gives NULL. A text is passed on without its quotes and any other value as
    // JSON, so both "3" and 3 come out as 3.
    const char *value_text(const nlohmann::json &j, const char *key)
    {
        if (!j.contains(key))
            return nullptr;
        const nlohmann::json &v = j.at(key);
        return text(v.is_string() ? v.get<std::string>() : v.dump());
    }

    // Builds the closest list of one verdict entry. Calls are numbered by "index" and carry a
    // session; expectations are numbered by "id" and get a NULL session. The returned pointer
    // stays good while later lists are built, because each list is a vector of its own that
    // nothing adds to after this returns.
    std::pair<const vsan_sim_near *, std::size_t> near_list(const nlohmann::json &list, bool of_calls)
    {
        std::vector<vsan_sim_near> &out = nears.emplace_back();
        for (const nlohmann::json &n : list) {
            std::vector<vsan_sim_difference> &d = differs.emplace_back();
            // Unlike value_text, expected and actual keep their JSON quotes, so a reader can tell
            // the text "3" from the number 3. A side that is missing becomes NULL.
            for (const nlohmann::json &item : n.value("differs", nlohmann::json::array()))
                d.push_back({value_text(item, "what"), value_text(item, "arg"),
                             item.contains("expected") ? text(item["expected"].dump()) : nullptr,
                             item.contains("actual") ? text(item["actual"].dump()) : nullptr});
            out.push_back({n.value(of_calls ? "index" : "id", uint64_t{0}), value_text(n, "request"),
                           of_calls ? value_text(n, "session") : nullptr, text(n.value("args", nlohmann::json::object()).dump()),
                           d.data(), d.size()});
        }
        return {out.data(), out.size()};
    }
};

// "name_to_id(name=\"fabric-b\")": a call or an expectation as a test reads it.
std::string shown(const json &request, const json &args)
{
    std::string out = request.is_string() ? request.get<std::string>() : "?";
    out += "(";
    bool first = true;
    for (const auto &item : args.items()) {
        out += (first ? "" : ", ") + item.key() + "=" + item.value().dump();
        first = false;
    }
    return out + ")";
}

std::string differences(const json &list)
{
    // Entries are joined with "; ". An argument reads like: vsan is 5, expected 7, or vsan is
    // missing, expected 7 when the call lacked it. For "times" the expected side is taken as a
    // ready text and added without quotes, where the other branches dump it as JSON.
    std::string out;
    for (const json &d : list) {
        out += out.empty() ? "" : "; ";
        std::string what = d.value("what", "");
        std::string expected = d.contains("expected") ? d["expected"].dump() : "";
        if (what == "arg")
            out += d.value("arg", "") + " is " + (d.contains("actual") ? d["actual"].dump() : "missing") +
                   ", expected " + expected;
        else if (what == "times")
            out += "call " + d["actual"].dump() + ", expected " + d.value("expected", "");
        else
        {
            out += what;
            out += " is ";
            out += d.contains("actual") ? d["actual"].dump() : "missing";
            out += ", expected ";
            out += expected;
        }
    }
    return out;
}

std::string report_of(const json &v)
{
    // Writes a line per entry, with its closest matches indented below it. Unmet expectations are
    // set against calls, so those lines name a session; unexpected calls are set against
    // expectations, so those lines give an expectation's id.
    std::string out;
    for (const json &u : v["unmet"]) {
        out += "unmet: " + shown(u["request"], u["args"]) + " expected " + u.value("times", "") + ", called " +
               std::to_string(u.value("calls", 0)) + " time" + (u.value("calls", 0) == 1 ? "" : "s") + "\n";
        if (u["closest"].empty())
            out += "  no call came close\n";
        for (const json &n : u["closest"])
            out += "  closest call #" + std::to_string(n.value("index", 0)) + " " + shown(n["request"], n["args"]) +
                   " from \"" + n.value("session", "") + "\": " + differences(n["differs"]) + "\n";
    }
    for (const json &u : v["unexpected"]) {
        out += "unexpected: " + shown(u["request"], u["args"]) + " from \"" + u.value("session", "") + "\" (" +
               u.value("why", "") + (u.value("refused", false) ? ", refused" : "") + ")\n";
        for (const json &n : u["closest"])
            out += "  closest expectation #" + std::to_string(n.value("id", 0)) + " " + shown(n["request"], n["args"]) +
                   ": " + differences(n["differs"]) + "\n";
    }
    return out;
}

} // namespace

extern "C" {

int vsan_sim_fault_set(vsan_sim *sim, const vsan_sim_fault *f)
{
    return guarded([&] {
        if (!f || !f->request)
            return fail("fault_set: a fault names its request");
        json request = {{"op", "fault_set"}, {"request", f->request}};
        // Only the key of the chosen kind is sent, so a status or value left over in the struct
        // has no effect on the other kinds.
        switch (f->kind) {
        case VSAN_SIM_FAULT_STATUS: request["status"] = f->status; break;
        case VSAN_SIM_FAULT_TRUNCATE: request["truncate"] = f->value; break;
        case VSAN_SIM_FAULT_DELAY: request["delay_ms"] = f->value; break;
        case VSAN_SIM_FAULT_NO_REPLY: request["no_reply"] = true; break;
        case VSAN_SIM_FAULT_CLOSE: request["close"] = true; break;
        default: return fail("fault_set: unknown fault kind");
        }
        if (f->count)
            request["count"] = f->count;
        if (f->skip)
            request["skip"] = f->skip;
        // The true asks matchers() for bare values and makes it refuse every kind but equal.
        if (f->match && f->match_count)
            request["match"] = matchers(f->match, f->match_count, true);
        return control_ok(sim, request);
    });
}

int vsan_sim_fault_clear(vsan_sim *sim, const char *request)
{
    // Leaving the key out, rather than sending an empty name, is what stands for every request;
    // vsan_sim_expect_clear treats owner the same way.
    json r = {{"op", "fault_clear"}};
    if (request)
        r["request"] = request;
    return control_ok(sim, r);
}

int vsan_sim_expect(vsan_sim *sim, const vsan_sim_expectation *e, uint64_t *id)
{
    return guarded([&] {
        if (!e || !e->request)
            return fail("expect: an expectation names its request");
        json request = {{"op", "expect"}, {"owner", e->owner ? e->owner : ""}, {"request", e->request}};
        if (e->args && e->arg_count)
            request["args"] = matchers(e->args, e->arg_count, false);
        if (e->session)
            request["session"] = {{"pattern", e->session}};
        // The count takes two shapes: a plain number when it is exact, an object when it has
        // bounds. With n 1 and m 3, BETWEEN gives {"at_least": 1, "at_most": 3}; NEVER is the
        // exact count 0. DEFAULT sends no key and leaves the count to the simulator. Whether n is
        // below m is not checked here.
        switch (e->times) {
        case VSAN_SIM_TIMES_DEFAULT: break;
        case VSAN_SIM_TIMES_EXACTLY: request["times"] = e->n; break;
        case VSAN_SIM_TIMES_AT_LEAST: request["times"] = {{"at_least", e->n}}; break;
        case VSAN_SIM_TIMES_AT_MOST: request["times"] = {{"at_most", e->n}}; break;
        case VSAN_SIM_TIMES_BETWEEN: request["times"] = {{"at_least", e->n}, {"at_most", e->m}}; break;
        case VSAN_SIM_TIMES_NEVER: request["times"] = 0; break;
        default: return fail("expect: unknown times kind");
        }
        if (e->answers && e->answer_count) {
            json answers = json::array();
            for (std::size_t i = 0; i < e->answer_count; ++i)
                answers.push_back(answer_json(e->answers[i], true));
            request["answers"] = answers;
        }
        if (e->then)
            request["then"] = answer_json(*e->then, true);
        // Uses control() and not control_ok(), because the new id is in the answer. *id is written
        // only on success.
        std::optional<json> answer = control(sim, request);
        if (!answer)
            return -1;
        if (id)
            *id = answer->value("id", uint64_t{0});
        return 0;
    });
}

int vsan_sim_expect_owner(vsan_sim *sim, const char *owner, const char *session_pattern, int strict, uint32_t status)
{
    return guarded([&] {
        json request = {{"op", "expect_owner"}, {"owner", owner ? owner : ""}, {"strict", strict != 0}};
        // The status is the word a strict owner refuses calls with, so it is sent only together
        // with strict.
        if (strict)
            request["status"] = status;
        if (session_pattern)
            request["session"] = {{"pattern", session_pattern}};
        return control_ok(sim, request);
    });
}

int vsan_sim_expect_clear(vsan_sim *sim, const char *owner)
{
    json request = {{"op", "expect_clear"}};
    if (owner)
        request["owner"] = owner;
    return control_ok(sim, request);
}

// A return of 0 means that the verdict was fetched, not that the expectations were met: callers
// have to read satisfied for that.
int vsan_sim_verify(vsan_sim *sim, const char *owner, vsan_sim_verdict **verdict)
{
    return guarded([&] {
        if (!verdict)
            return fail("verify: verdict is needed");
        std::optional<json> answer = control(sim, {{"op", "verify"}, {"owner", owner ? owner : ""}});
        if (!answer)
            return -1;
        // The unique_ptr owns the object until release() at the end, so an exception while it is
        // being filled frees all of it and leaves *verdict untouched.
        auto v = std::make_unique<verdict_storage>();
        const json &a = *answer;
        v->satisfied = a.value("satisfied", false) ? 1 : 0;
        for (const json &u : a["unmet"]) {
            auto [closest, n] = v->near_list(u["closest"], true);
            v->unmet_items.push_back({u.value("id", uint64_t{0}), v->value_text(u, "request"),
                                      v->text(u["args"].dump()), v->value_text(u, "times"),
                                      u.value("calls", uint64_t{0}), closest, n});
        }
        for (const json &u : a["unexpected"]) {
            auto [closest, n] = v->near_list(u["closest"], false);
            v->unexpected_items.push_back({u.contains("index") ? u["index"].get<int64_t>() : -1,
                                           v->value_text(u, "request"), v->value_text(u, "session"),
                                           v->text(u["args"].dump()), v->value_text(u, "why"),
                                           u.value("id", uint64_t{0}), u.value("refused", false) ? 1 : 0, closest, n});
        }
        // Taken only after both loops, because push_back may move a vector's items and would leave
        // an earlier data() pointer dangling.
        v->unmet = v->unmet_items.data();
        v->unmet_count = v->unmet_items.size();
        v->unexpected = v->unexpected_items.data();
        v->unexpected_count = v->unexpected_items.size();
        v->report = v->text(report_of(a));
        v->json = v->text(a.dump());
        *verdict = v.release();
        return 0;
    });
}

void vsan_sim_verdict_free(vsan_sim_verdict *verdict)
{
    // vsan_sim_verdict has no virtual destructor, so the pointer must be turned back into the type
    // that vsan_sim_verify created before it is deleted; that is what destroys the strings and
    // lists. Only a verdict from vsan_sim_verify may be passed.
    delete static_cast<verdict_storage *>(verdict);
}

} // extern "C"
