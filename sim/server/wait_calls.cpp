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
    if (entry.opcode != w.opcode)
        return false;
    if (w.pattern.empty())
        return true;
    json args = entry_args(entry);
    bool met = args_match(args, w.pattern);
    empty_out(args);
    return met;
}

json found(const call_entry &entry, uint64_t index)
{
    return {{"ok", true}, {"call", json(entry_json(entry))}, {"index", index}};
}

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
        if (timeout_ms == 0) {
            send_control_text(call.from, call.token, timed_out_);
            return std::nullopt;
        }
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

// Its answer was made at start: the timeout never fails.
void server::wait_timed_out(uint64_t id) noexcept
{
    auto it = scripted_.waiters.find(id);
    if (it == scripted_.waiters.end())
        return;
    if (auto c = connections_.find(it->second.session); c != connections_.end())
        send_control_text(*c->second, it->second.token, timed_out_);
    scripted_.waiters.erase(it);
}

// The call log's observer: every call logged answers the waits it meets.
// A wait whose match or answer fails (runs out of memory) ends its
// session, which its client sees as a failed call; the other waits go on.
void server::on_call_logged(uint64_t index, const call_entry &entry) noexcept
{
    for (auto it = scripted_.waiters.begin(); it != scripted_.waiters.end();) {
        const call_waiter &w = it->second;
        auto c = connections_.find(w.session);
        std::optional<json> answer;
        try {
            if (index < w.since || !matches(entry, w)) {
                ++it;
                continue;
            }
            answer = found(entry, index);
            if (c != connections_.end())
                send_control_answer(*c->second, w.token, *answer);
        } catch (...) {
            if (c != connections_.end())
                c->second->dead = true;
        }
        if (answer)
            empty_out(*answer);
        unschedule(w.due, 0, it->first);
        it = scripted_.waiters.erase(it);
    }
}

} // namespace vsan::sim
