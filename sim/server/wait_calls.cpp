// wait_call: a control request answered once a matching call is in the
// log (at once when one already is), or refused at its limit.  The wait is
// parked like a handler's request; the loop serves everyone meanwhile.
#include "server.hpp"

#include <stdexcept>

#include "request_args.hpp"

namespace vsan::sim {

using nlohmann::json;

namespace {

bool matches(const json &entry, const call_waiter &w)
{
    auto opcode = entry.find("opcode");
    auto args = entry.find("args");
    return opcode != entry.end() && *opcode == w.opcode && args != entry.end() && args_match(*args, w.pattern);
}

json found(const json &entry, uint64_t index)
{
    return {{"ok", true}, {"call", entry}, {"index", index}};
}

} // namespace

std::optional<json> server::wait_call(connection &c, uint32_t token, const json &request)
{
    check_members(request, {"op", "request", "opcode", "args", "timeout_ms", "since"});
    std::optional<uint32_t> opcode = request_of(request);
    if (!opcode)
        throw std::invalid_argument("needs \"request\"");
    call_waiter w;
    w.session = c.id();
    w.token = token;
    w.opcode = *opcode;
    w.pattern = make_pattern(w.opcode, request.value("args", json::object()), "args");
    uint32_t timeout_ms = scripted::default_timeout_ms;
    if (request.contains("timeout_ms"))
        timeout_ms = static_cast<uint32_t>(whole_number(request.at("timeout_ms"), "timeout_ms", 0, UINT32_MAX));
    if (request.contains("since"))
        w.since = whole_number(request.at("since"), "since", 0, UINT64_MAX);

    const json calls = log_.calls();
    const uint64_t first = scripted_.logged - calls.size(); // the index of the oldest entry kept
    for (std::size_t i = 0; i < calls.size(); ++i)
        if (first + i >= w.since && matches(calls[i], w))
            return found(calls[i], first + i);
    if (timeout_ms == 0)
        return json{{"ok", false}, {"error", "wait_call: timed out"}};
    if (scripted_.waiters.size() >= scripted::max_waiters)
        throw std::invalid_argument("too many waits at once (" + std::to_string(scripted::max_waiters) + ")");

    uint64_t id = scripted_.next_id++;
    delayed limit{no_connection, false, std::nullopt, {}};
    limit.wait_call = id;
    w.due = schedule(timeout_ms, std::move(limit));
    scripted_.waiters.emplace(id, std::move(w));
    return std::nullopt;
}

void server::wait_timed_out(uint64_t id)
{
    auto it = scripted_.waiters.find(id);
    if (it == scripted_.waiters.end())
        return;
    call_waiter w = std::move(it->second);
    scripted_.waiters.erase(it);
    if (auto c = connections_.find(w.session); c != connections_.end())
        send_control_answer(*c->second, w.token, {{"ok", false}, {"error", "wait_call: timed out"}});
}

// Every call goes to the log through here, which answers the waits it meets.
void server::record_call(json entry)
{
    const uint64_t index = scripted_.logged++;
    if (!scripted_.waiters.empty()) {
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
    log_.record(std::move(entry));
}

} // namespace vsan::sim
