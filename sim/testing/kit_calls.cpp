// The call log as typed entries: listing with a filter, waiting for a call.
#include <fnmatch.h>

#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "kit.hpp"
#include "kit_calls.hpp"

namespace vsan::sim::kit {

namespace {

// Returns null for a key that is absent or JSON null; a value that is not a string comes back as
// its JSON text, so 7 gives "7". The text lives in c.texts, a deque, because adding to its end
// leaves earlier elements in place; in a growing vector the pointers already handed out could
// dangle.
const char *optional_text(call_storage &c, const json &j, const char *key)
{
    if (!j.contains(key) || j.at(key).is_null())
        return nullptr;
    const json &v = j.at(key);
    return c.texts.emplace_back(v.is_string() ? v.get<std::string>() : v.dump()).c_str();
}

} // namespace

// The pointers set here lead into c itself, so c must already be at its final address: a copy of
// the storage would still point into the first one. A field of the wrong JSON type makes value()
// throw, which the callers' guarded() turns into a failure.
void fill_call(call_storage &c, const json &entry, uint64_t index)
{
    c.entry = entry;
    c.arg_values = entry.value("args", json::object());
    c.index = index;
    c.time = optional_text(c, entry, "time");
    c.session = optional_text(c, entry, "session");
    c.vdc = entry.value("vdc", 0u);
    c.opcode = entry.value("opcode", 0u);
    c.request = optional_text(c, entry, "request");
    c.args_text = c.arg_values.dump();
    c.vsan_sim_call::args = c.args_text.c_str();
    // Tells a call without a numeric status from one answered with status 0, as c.status is 0 in
    // both.
    c.replied = entry.contains("status") && entry["status"].is_number() ? 1 : 0;
    c.status = c.replied ? entry["status"].get<uint32_t>() : 0;
    c.fault = optional_text(c, entry, "fault");
    c.handler = optional_text(c, entry, "handler");
    c.error = optional_text(c, entry, "error");
    c.expectation = entry.value("expectation", uint64_t{0});
    c.entry_text = entry.dump();
    c.json = c.entry_text.c_str();
    // A plain vsan_sim_call copied out of the storage finds its parsed arguments again through
    // this pointer.
    c.kit = &c;
    // Time, session and request are never null for the caller; fault, handler and error stay null
    // when absent.
    if (!c.time)
        c.time = "";
    if (!c.session)
        c.session = "";
    if (!c.request)
        c.request = "";
}

} // namespace vsan::sim::kit

using namespace vsan::sim::kit;
using nlohmann::json;

namespace {

// An argument the call lacks fails every kind of matcher, VSAN_SIM_MATCH_ANY included.
bool one_matches(const vsan_sim_arg &a, const json &args)
{
    if (!args.is_object() || !args.contains(a.name))
        return false;
    const json &v = args.at(a.name);
    switch (a.kind) {
    case VSAN_SIM_MATCH_ANY: return true;
    case VSAN_SIM_MATCH_EQ: return a.text ? v == json(a.text) : v == json(a.number);
    case VSAN_SIM_MATCH_RANGE:
        // Both ends count: lo 10 and hi 20 accept 10 and 20. A negative number or a string never
        // matches.
        return v.is_number_unsigned() && v.get<uint64_t>() >= a.lo && v.get<uint64_t>() <= a.hi;
    case VSAN_SIM_MATCH_PATTERN:
        // With flags 0 a * also matches a slash, so "a*" accepts "a/b".
        return a.text && v.is_string() && fnmatch(a.text, v.get_ref<const std::string &>().c_str(), 0) == 0;
    case VSAN_SIM_MATCH_ONE_OF:
        for (std::size_t k = 0; k < a.count; ++k)
            if (a.texts ? (a.texts[k] && v == json(a.texts[k])) : (a.numbers && v == json(a.numbers[k])))
                return true;
        return false;
    }
    return false;
}

// The items own the data; the views are the contiguous array that a C caller can index, and their
// pointers lead into the items. Both must be freed together.
struct calls_storage : vsan_sim_calls {
    std::deque<call_storage> items;
    std::vector<vsan_sim_call> views;
};

} // namespace

extern "C" {

int vsan_sim_calls_get(vsan_sim *sim, const vsan_sim_call_filter *filter, vsan_sim_calls **calls)
{
    return guarded([&] {
        if (!calls)
            return fail("calls: calls is needed");
        std::optional<json> answer = control(sim, {{"op", "log"}});
        if (!answer)
            return -1;
        auto out = std::make_unique<calls_storage>();
        // Counted before the filter, so an entry keeps its position in the answer: with five
        // entries and since 3, those at 3 and 4 remain.
        uint64_t index = 0;
        for (const json &entry : (*answer)["calls"]) {
            uint64_t i = index++;
            if (filter) {
                if (i < filter->since)
                    continue;
                if (filter->request && entry.value("request", "") != filter->request)
                    continue;
                bool all = true;
                for (std::size_t k = 0; filter->args && k < filter->arg_count && all; ++k)
                    all = one_matches(filter->args[k], entry.value("args", json::object()));
                if (!all)
                    continue;
            }
            // Created in the deque first and filled there, since its pointers refer to its own
            // address.
            fill_call(out->items.emplace_back(), entry, i);
        }
        for (const call_storage &c : out->items)
            out->views.push_back(c);
        // Taken after the last push_back, as a growing vector moves its array.
        out->calls = out->views.data();
        out->count = out->views.size();
        *calls = out.release();
        return 0;
    });
}

void vsan_sim_calls_free(vsan_sim_calls *calls)
{
    // The cast back to the full type lets the delete destroy the items and views too. Single
    // entries of the list must not be passed to vsan_sim_call_free.
    delete static_cast<calls_storage *>(calls);
}

int vsan_sim_calls_clear(vsan_sim *sim)
{
    return control_ok(sim, {{"op", "log_clear"}});
}

int vsan_sim_wait_call(vsan_sim *sim, const char *request, const vsan_sim_arg *args, size_t arg_count, uint64_t since,
                       int timeout_ms, vsan_sim_call **call)
{
    return guarded([&] {
        if (!request)
            return fail("wait_call: a request is needed");
        // A negative timeout becomes 0, with which the server looks through the log once and does
        // not wait for later calls.
        json r = {{"op", "wait_call"},
                  {"request", request},
                  {"since", since},
                  {"timeout_ms", timeout_ms < 0 ? 0 : timeout_ms},
                  {"args", matchers(args, arg_count, true)}};
        std::optional<json> answer = control(sim, r);
        if (!answer)
            return -1;
        // A caller that passes no call still learns from the result that one matched.
        if (call) {
            auto c = std::make_unique<call_storage>();
            fill_call(*c, (*answer)["call"], answer->value("index", uint64_t{0}));
            *call = c.release();
        }
        return 0;
    });
}

void vsan_sim_call_free(vsan_sim_call *call)
{
    delete static_cast<call_storage *>(call);
}

int vsan_sim_call_text(const vsan_sim_call *call, const char *name, const char **text)
{
    if (!call || !name || !text)
        return fail("call_text: call, name and text are needed");
    const auto &c = *static_cast<const call_storage *>(call->kit);
    auto it = c.arg_values.find(name);
    // The text returned belongs to the call's storage and ends with it.
    if (it == c.arg_values.end() || !it->is_string())
        return fail(std::string("the call has no text argument \"") + name + "\"");
    *text = it->get_ref<const std::string &>().c_str();
    return 0;
}

int vsan_sim_call_number(const vsan_sim_call *call, const char *name, uint64_t *number)
{
    if (!call || !name || !number)
        return fail("call_number: call, name and number are needed");
    const auto &c = *static_cast<const call_storage *>(call->kit);
    auto it = c.arg_values.find(name);
    if (it == c.arg_values.end() || !it->is_number_unsigned())
        return fail(std::string("the call has no number argument \"") + name + "\"");
    *number = it->get<uint64_t>();
    return 0;
}

} // extern "C"
