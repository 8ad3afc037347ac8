// wait_call: a control request answered once a matching call is in the
// log (at once when one already is), or refused at its limit.  The wait is
// parked like a handler's request; the loop serves everyone meanwhile.
//
// A wait first looks through the log as it stands, in pieces of entries
// between the loop's other work, so that a wait over a long log holds no
// one up; the calls logged meanwhile come after, in the same pass.  Done
// with the log, it waits in the index (scripted.hpp) for the calls logged
// later.
#include "server.hpp"

#include <algorithm>
#include <stdexcept>

#include "request_args.hpp"

namespace vsan::sim {

using nlohmann::json;

namespace {

// Log entries a wait looks at in one go, about a millisecond's worth when
// each must be parsed again for its arguments.
constexpr std::size_t scan_piece = 512;

bool matches(const call_entry &entry, const call_waiter &w)
{
    if (entry.opcode != w.opcode)
        return false;
    if (w.pattern.empty())
        return true;
    json args = entry_args(entry);
    bool met = false;
    try {
        met = args_match(args, w.pattern);
    } catch (...) {
        empty_out(args);
        throw;
    }
    empty_out(args);
    return met;
}

json found(const call_entry &entry, uint64_t index)
{
    json answer = json::object();
    try {
        answer["ok"] = true;
        answer["call"] = entry_json(entry);
        answer["index"] = index;
    } catch (...) {
        empty_out(answer);
        throw;
    }
    return answer;
}

} // namespace

std::string wait_index::key_of(const call_waiter &w)
{
    if (w.pattern.empty())
        return {};
    const auto &[name, value] = w.pattern.front();
    return name + '\0' + value;
}

void wait_index::add(uint64_t id, const call_waiter &w)
{
    std::vector<uint64_t> &ids = by_key_[{w.opcode, key_of(w)}];
    ids.push_back(id);
    try {
        ++opcodes_[w.opcode];
    } catch (...) {
        ids.pop_back();
        throw;
    }
}

void wait_index::remove(uint64_t id, const call_waiter &w) noexcept
{
    auto first = by_key_.end();
    try {
        first = by_key_.find({w.opcode, key_of(w)});
    } catch (...) {
        // Without memory for its key: looked for among the waits of its request.
    }
    auto last = first == by_key_.end() ? by_key_.end() : std::next(first);
    if (first == by_key_.end())
        first = by_key_.lower_bound({w.opcode, std::string()});
    for (auto it = first; it != last && it != by_key_.end() && it->first.first == w.opcode; ++it) {
        if (std::erase(it->second, id) == 0)
            continue;
        if (it->second.empty())
            by_key_.erase(it);
        if (auto n = opcodes_.find(w.opcode); n != opcodes_.end() && --n->second == 0)
            opcodes_.erase(n);
        return;
    }
}

std::vector<uint64_t> wait_index::candidates(uint32_t opcode, const json &args) const
{
    std::vector<uint64_t> out;
    auto take = [&](const std::string &key) {
        if (auto it = by_key_.find({opcode, key}); it != by_key_.end())
            out.insert(out.end(), it->second.begin(), it->second.end());
    };
    take({});
    if (args.is_object())
        for (const auto &[name, value] : args.items())
            take(name + '\0' + arg_text(value));
    std::sort(out.begin(), out.end());
    return out;
}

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
        if (request.contains("args"))
            w.pattern = make_pattern(w.opcode, request.at("args"), "args");
        uint32_t timeout_ms = scripted::default_timeout_ms;
        if (request.contains("timeout_ms"))
            timeout_ms = static_cast<uint32_t>(whole_number(request.at("timeout_ms"), "timeout_ms", 0, UINT32_MAX));
        if (request.contains("since"))
            w.since = whole_number(request.at("since"), "since", 0, UINT64_MAX);
        w.once = timeout_ms == 0;
        w.clears = log_.clears();

        // The first piece at once: a short log is answered now.
        if (std::optional<uint64_t> at = scan_log(w, scan_piece))
            return found(*log_.at(*at), *at);
        if (!w.scanning && w.once) {
            send_control_text(call.from, call.token, timed_out_);
            return std::nullopt;
        }
        if (scripted_.waiters.size() >= scripted::max_waiters)
            throw std::invalid_argument("too many waits at once (" + std::to_string(scripted::max_waiters) + ")");

        uint64_t id = scripted_.next_id++;
        timer_slot limit_slot = w.once ? timer_slot() : reserve_timer();
        auto parked = scripted_.waiters.emplace(id, std::move(w)).first;
        try {
            if (parked->second.scanning)
                scripted_.scanning.push_back(id);
            else
                scripted_.index.add(id, parked->second);
        } catch (...) {
            scripted_.waiters.erase(parked);
            throw;
        }
        if (!parked->second.once) {
            delayed limit{no_connection, false, std::nullopt, {}};
            limit.wait_call = id;
            parked->second.due = schedule(timeout_ms, std::move(limit), std::move(limit_slot));
        }
        return std::nullopt;
    } catch (const std::invalid_argument &e) {
        return answer_object({{"ok", false}, {"error", std::string("wait_call: ") + e.what()}});
    }
}

// Looks at up to budget entries of the log from where the wait is; the
// index of a match, if any.  Done with the log, the wait is no longer
// scanning.  Throws std::bad_alloc.
std::optional<uint64_t> server::scan_log(call_waiter &w, std::size_t budget)
{
    if (w.clears != log_.clears()) { // the indices started again
        w.clears = log_.clears();
        w.next = 0;
    }
    w.next = std::max({w.next, w.since, log_.first_index()});
    for (std::size_t n = 0; w.next < log_.next_index() && n < budget; ++n, ++w.next)
        if (const call_entry *e = log_.at(w.next); e && matches(*e, w))
            return w.next++;
    w.scanning = w.next < log_.next_index();
    return std::nullopt;
}

// A piece of each wait still looking through the log; a wait done with it
// moves to the index (or, looking only once, times out).  A wait that runs
// out of memory ends its session, which its client sees as a failed call.
void server::step_scans() noexcept
{
    std::vector<uint64_t> ids;
    try {
        ids = scripted_.scanning;
    } catch (...) {
        return; // the next turn
    }
    std::size_t each = std::max<std::size_t>(64, 4 * scan_piece / ids.size());
    for (uint64_t id : ids) {
        auto it = scripted_.waiters.find(id);
        if (it == scripted_.waiters.end() || !it->second.scanning)
            continue;
        call_waiter &w = it->second;
        auto c = connections_.find(w.session);
        try {
            std::optional<uint64_t> at = scan_log(w, each);
            if (!at && w.scanning)
                continue;
            if (at) {
                json answer = found(*log_.at(*at), *at);
                if (c != connections_.end())
                    send_control_answer(*c->second, w.token, answer);
                empty_out(answer);
            } else if (!w.once) {
                w.scanning = true; // until it is in the index: so drop_wait finds it, should add fail
                scripted_.index.add(id, w);
                std::erase(scripted_.scanning, id);
                w.scanning = false;
                continue;
            } else if (c != connections_.end()) {
                send_control_text(*c->second, w.token, timed_out_);
            }
        } catch (...) {
            w.scanning = true;
            if (c != connections_.end())
                c->second->dead = true;
        }
        drop_wait(it);
    }
}

// Ends a wait, wherever it is.
std::map<uint64_t, call_waiter>::iterator server::drop_wait(std::map<uint64_t, call_waiter>::iterator it) noexcept
{
    call_waiter &w = it->second;
    if (w.scanning)
        std::erase(scripted_.scanning, it->first);
    else
        scripted_.index.remove(it->first, w);
    if (!w.once)
        unschedule(w.due, 0, it->first);
    return scripted_.waiters.erase(it);
}

// Its answer was made at start: the timeout never fails.
void server::wait_timed_out(uint64_t id) noexcept
{
    auto it = scripted_.waiters.find(id);
    if (it == scripted_.waiters.end())
        return;
    if (auto c = connections_.find(it->second.session); c != connections_.end())
        send_control_text(*c->second, it->second.token, timed_out_);
    drop_wait(it);
}

// The call log's observer: every call logged answers the waits it meets,
// found through the index.  A wait whose match or answer fails (runs out
// of memory) ends its session, which its client sees as a failed call; the
// other waits go on.
void server::on_call_logged(uint64_t index, const call_entry &entry) noexcept
{
    try {
        answer_waits(index, entry);
    } catch (...) {
        // Each wait fails alone inside; nothing is left to do here.
    }
}

void server::answer_waits(uint64_t index, const call_entry &entry)
{
    if (!scripted_.index.waits_for(entry.opcode))
        return;
    json args;
    std::vector<uint64_t> ids;
    try {
        args = entry_args(entry);
        ids = scripted_.index.candidates(entry.opcode, args);
    } catch (...) {
        empty_out(args);
        // Which waits it meets cannot be told: each of its request ends.
        for (auto &[id, w] : scripted_.waiters)
            if (!w.scanning && w.opcode == entry.opcode)
                if (auto c = connections_.find(w.session); c != connections_.end())
                    c->second->dead = true;
        return;
    }
    for (uint64_t id : ids) {
        auto it = scripted_.waiters.find(id);
        if (it == scripted_.waiters.end())
            continue;
        const call_waiter &w = it->second;
        auto c = connections_.find(w.session);
        try {
            if (index < w.since || (!w.pattern.empty() && !args_match(args, w.pattern)))
                continue;
            json answer = found(entry, index);
            if (c != connections_.end())
                send_control_answer(*c->second, w.token, answer);
            empty_out(answer);
        } catch (...) {
            if (c != connections_.end())
                c->second->dead = true;
        }
        drop_wait(it);
    }
    empty_out(args);
}

} // namespace vsan::sim
