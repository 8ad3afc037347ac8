// wait_call: a control request answered once a matching call is in the
// log (at once when one already is), or refused at its limit.  The wait is
// parked like a handler's request; the loop serves everyone meanwhile.
#include "server.hpp"

#include <stdexcept>

#include "request_args.hpp"

namespace vsan::sim {

using nlohmann::json;

namespace {

bool matches(const call_entry &entry, const call_waiter &w)
{
    return entry.opcode == w.opcode && (w.pattern.empty() || args_match(entry_args(entry), w.pattern));
}

json found(const call_entry &entry, uint64_t index)
{
    return {{"ok", true}, {"call", json(entry_json(entry))}, {"index", index}};
}

const json timed_out = {{"ok", false}, {"error", "wait_call: timed out"}};

} // namespace

std::optional<json> server::verb_wait_call(const control_call &call)
{
    try {
        const json &request = call.request;
        check_members(request, {"op", "request", "opcode", "args", "timeout_ms", "since"});
        std::optional<uint32_t> opcode = request_of(request);
        if (!opcode)
            throw std::invalid_argument("needs \"request\"");
        call_waiter w;
        w.session = call.from.id();
        w.token = call.token;
        w.opcode = *opcode;
        w.pattern = make_pattern(w.opcode, request.value("args", json::object()), "args");
        uint32_t timeout_ms = scripted::default_timeout_ms;
        if (request.contains("timeout_ms"))
            timeout_ms = static_cast<uint32_t>(whole_number(request.at("timeout_ms"), "timeout_ms", 0, UINT32_MAX));
        if (request.contains("since"))
            w.since = whole_number(request.at("since"), "since", 0, UINT64_MAX);

        for (uint64_t i = std::max(w.since, log_.first_index()); i < log_.next_index(); ++i)
            if (const call_entry *e = log_.at(i); e && matches(*e, w))
                return found(*e, i);
        if (timeout_ms == 0)
            return timed_out;
        if (scripted_.waiters.size() >= scripted::max_waiters)
            throw std::invalid_argument("too many waits at once (" + std::to_string(scripted::max_waiters) + ")");

        uint64_t id = scripted_.next_id++;
        delayed limit{no_connection, false, std::nullopt, {}};
        limit.wait_call = id;
        w.due = schedule(timeout_ms, std::move(limit));
        scripted_.waiters.emplace(id, std::move(w));
        return std::nullopt;
    } catch (const std::invalid_argument &e) {
        return json{{"ok", false}, {"error", std::string("wait_call: ") + e.what()}};
    }
}

void server::wait_timed_out(uint64_t id)
{
    auto it = scripted_.waiters.find(id);
    if (it == scripted_.waiters.end())
        return;
    call_waiter w = std::move(it->second);
    scripted_.waiters.erase(it);
    if (auto c = connections_.find(w.session); c != connections_.end())
        send_control_answer(*c->second, w.token, timed_out);
}

// The call log's observer: every call logged answers the waits it meets.
void server::on_call_logged(uint64_t index, const call_entry &entry)
{
    if (scripted_.waiters.empty())
        return;
    std::vector<uint64_t> met;
    for (const auto &[id, w] : scripted_.waiters)
        if (index >= w.since && matches(entry, w))
            met.push_back(id);
    for (uint64_t id : met) {
        call_waiter w = std::move(scripted_.waiters[id]);
        scripted_.waiters.erase(id);
        unschedule(w.due, 0, id);
        if (auto c = connections_.find(w.session); c != connections_.end())
            send_control_answer(*c->second, w.token, found(entry, index));
    }
}

} // namespace vsan::sim
