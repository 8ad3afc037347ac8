// The control interface (docs/simulator.md): one table of control verbs.
//
// How a verb is reached: a control datagram's JSON object goes to
// server::control(), which finds its "op" in the table of
// server::control_verbs() below and calls that row's member function
// with a control_call {from: the asking connection, token: its control
// token, request: the whole JSON object}.  The function returns the answer
// object ({"ok": true, ...} or {"ok": false, "error": ...}), or nullopt
// when it answers later: it then keeps from.id() and token and calls
// send_control_answer() itself once the answer is known (after checking
// that the connection is still in connections_).  An std::invalid_argument
// thrown by a verb is answered as {"ok": false, "error": what()}.
//
// To add a verb: declare `std::optional<nlohmann::json> verb_<name>(const
// control_call &)` in server.hpp, define it in the source of its concern,
// and add its row here.  The verbs that concern the database call the
// model's named operations (service.hpp); the call log is reached through
// log_ (call_log.hpp: at(), first_index(), next_index(), set_observer(),
// and entry_text(), entry_json(), entry_args() of an entry).
#include "server.hpp"

#include <stdexcept>

#include "request_args.hpp"
#include "verb_answer.hpp"

namespace vsan::sim {

using nlohmann::json;

namespace {

json ok()
{
    return answer_object({{"ok", true}});
}

} // namespace

std::span<const server::control_verb> server::control_verbs()
{
    static constexpr control_verb verbs[] = {
        {"fault_set", &server::verb_fault_set},
        {"fault_clear", &server::verb_fault_clear},
        {"faults", &server::verb_faults},
        {"log", &server::verb_log},
        {"log_clear", &server::verb_log_clear},
        {"status", &server::verb_status},
        {"reset", &server::verb_reset},
        {"dump", &server::verb_dump},
        {"emit", &server::verb_emit},
        {"fctimer_set", &server::verb_fctimer_set},
        {"handler_set", &server::verb_handler_set},
        {"handler_clear", &server::verb_handler_clear},
        {"handler_reply", &server::verb_handler_reply},
        {"wait_call", &server::verb_wait_call},
        {"expect", &server::verb_expect},
        {"expect_owner", &server::verb_expect_owner},
        {"expect_clear", &server::verb_expect_clear},
        {"expectations", &server::verb_expectations},
        {"verify", &server::verb_verify},
        {"answers_load", &server::verb_answers_load},
        {"answers_clear", &server::verb_answers_clear},
        {"answers", &server::verb_answers},
    };
    return verbs;
}

std::optional<json> server::control(const control_call &call)
{
    const json &request = call.request;
    const json &op_value = request.contains("op") ? request["op"] : json();
    if (!op_value.is_string())
        return control_failure("a control request needs \"op\" (a text)");
    const std::string &op = op_value.get_ref<const std::string &>();
    for (const control_verb &verb : control_verbs()) {
        if (verb.op != op)
            continue;
        try {
            return (this->*verb.run)(call);
        } catch (const std::invalid_argument &e) {
            return control_failure(e.what());
        }
    }
    return control_failure("unknown op \"" + op + "\"");
}

std::optional<json> server::verb_fault_set(const control_call &call)
{
    try {
        faults_.set(fault_from_json(call.request));
    } catch (const std::invalid_argument &e) {
        return control_failure("fault_set: " + std::string(e.what()));
    }
    return ok();
}

std::optional<json> server::verb_fault_clear(const control_call &call)
{
    if (std::optional<uint32_t> opcode = request_of(call.request))
        faults_.clear(*opcode);
    else
        faults_.clear();
    return ok();
}

std::optional<json> server::verb_faults(const control_call &)
{
    json answer = answer_object({{"ok", true}});
    try {
        answer["faults"] = faults_.to_json();
    } catch (...) {
        empty_out(answer);
        throw;
    }
    return answer;
}

// Written as text (the entries never become JSON values), in pieces
// between the loop's other work (step_answers); answered when done.
// Optional "request" (or "opcode"), "args" and "since" keep the entries
// that wait_call would find.
std::optional<json> server::verb_log(const control_call &call)
{
    const json &request = call.request;
    log_filter f;
    try {
        check_members(request, {"op", "request", "opcode", "args", "since"});
        f.opcode = request_of(request);
        if (request.contains("args")) {
            if (!f.opcode)
                throw std::invalid_argument("\"args\" needs \"request\"");
            f.args = make_pattern(*f.opcode, request.at("args"), "args");
        }
        if (request.contains("since"))
            f.since = whole_number(request.at("since"), "since", 0, UINT64_MAX);
    } catch (const std::invalid_argument &e) {
        return control_failure("log: " + std::string(e.what()));
    }
    answers_.push_back({call.from.id(), call.token, log_.start_answer(std::move(f)), true});
    return std::nullopt;
}

// What the simulator itself has to say: lines the --log file lost, and
// what is held for clients (docs/simulator.md, "Limits").
std::optional<json> server::verb_status(const control_call &)
{
    std::size_t parked = 0;
    for (const auto &[id, c] : connections_)
        parked += c->parked;
    json answer = answer_object({{"ok", true},
                                 {"log_lost", log_.file().lost()},
                                 {"connections", connections_.size()},
                                 {"output_bytes", output_.held},
                                 {"output_bytes_cap", output_account::cap},
                                 {"parked_replies", parked}});
    if (log_.file().lost() > 0) {
        try {
            answer["log_error"] = log_.file().error();
        } catch (...) {
            empty_out(answer);
            throw;
        }
    }
    return answer;
}

// A log answer being written is the log when it was asked: it is
// finished before the log is cleared.
std::optional<json> server::verb_log_clear(const control_call &)
{
    step_answers(true);
    log_.clear();
    return ok();
}

std::optional<json> server::verb_reset(const control_call &)
{
    json answer = model_->reset();
    if (answer.value("ok", false)) {
        drop_handlers("the simulator was reset"); // before the log is cleared: it starts empty
        faults_.clear();
        expectations_.clear();
        reset_cassette();
        step_answers(true);
        log_.clear();
    }
    return answer;
}

// Written in pieces between the loop's other work (step_answers); answered
// when done.
std::optional<json> server::verb_dump(const control_call &call)
{
    answers_.push_back({call.from.id(), call.token, model_->start_dump(vsan::host::kMaxControlAnswer)});
    return std::nullopt;
}

// The memory an answer being written holds is charged to its connection
// as if it were queued, so that answers count against the same bounds as
// output; a connection that would pass one is dropped, and its answers go.
bool server::charge_answer(connection &c, pending_answer &a) noexcept
{
    std::size_t now = a.job->held() + connection::allocation_overhead;
    if (now > a.charged) {
        if (!c.charge(now - a.charged))
            return false;
    } else {
        c.release(a.charged - now);
    }
    a.charged = now;
    return true;
}

void server::step_answers(bool logs_now)
{
    // A few milliseconds a turn for all answers together: about 1 MiB of
    // dump, a quarter of that of the call log (whose entries' arguments
    // are parsed again as written), shared out in turn, so that many
    // answers at once hold up the other clients no more than one.
    constexpr std::size_t turn_budget = std::size_t{1} << 20;
    constexpr std::size_t least_piece = std::size_t{64} << 10;
    const std::size_t n = answers_.size();
    if (n == 0)
        return;
    const std::size_t piece = std::max(least_piece, turn_budget / n);
    std::size_t spent = 0;
    std::size_t first = next_answer_ % n, looked = 0;
    for (; looked < n && (logs_now || spent < turn_budget); ++looked) {
        pending_answer &a = answers_[(first + looked) % n];
        auto c = connections_.find(a.connection_id);
        if (a.finished)
            continue;
        if (c == connections_.end() || c->second->dead) {
            a.finished = true; // nobody to answer
            continue;
        }
        if (logs_now && !a.of_log)
            continue;
        connection &to = *c->second;
        answer_job::progress p = answer_job::progress::too_large;
        bool no_memory = false;
        try {
            p = a.job->step(logs_now ? SIZE_MAX : a.of_log ? piece / 4 : piece);
        } catch (const std::bad_alloc &) {
            no_memory = true;
        }
        spent += piece;
        if (!charge_answer(to, a)) {
            a.finished = true; // its connection is dropped
            continue;
        }
        if (p == answer_job::progress::more && !no_memory)
            continue;
        a.finished = true;
        // The text changes hands: the queue charges what it keeps of it.
        to.release(a.charged);
        a.charged = 0;
        try {
            if (no_memory)
                send_out_of_memory(to, a.token);
            else if (p == answer_job::progress::too_large)
                send_control_answer(to, a.token,
                                    control_failure("the answer is larger than " +
                                            std::to_string(vsan::host::kMaxControlAnswer) + " bytes"));
            else
                send_control_text(to, a.token, std::make_shared<const std::string>(a.job->take()));
        } catch (const std::bad_alloc &) {
            to.dead = true;
        }
    }
    next_answer_ = first + looked;
    // What is still charged goes back with the answers that end here.
    for (pending_answer &a : answers_) {
        if (!a.finished || a.charged == 0)
            continue;
        if (auto c = connections_.find(a.connection_id); c != connections_.end())
            c->second->release(a.charged);
        a.charged = 0;
    }
    std::erase_if(answers_, [](const pending_answer &a) { return a.finished; });
}

std::optional<json> server::verb_emit(const control_call &call)
{
    std::vector<notification> notes;
    json answer = model_->emit(call.request, notes);
    std::size_t sent = broadcast(notes);
    if (answer.value("ok", false))
        answer["sent"] = sent;
    return answer;
}

std::optional<json> server::verb_fctimer_set(const control_call &call)
{
    std::vector<notification> notes;
    json answer = model_->fctimer_set(call.request, notes);
    broadcast(notes);
    return answer;
}

// The answer as one JSON text, in as many datagrams as it needs, each but
// the last flagged "more".
void server::send_control_answer(connection &c, uint32_t token, const json &answer)
{
    auto text = std::make_shared<std::string>(dump_json(answer));
    if (text->size() > vsan::host::kMaxControlAnswer)
        *text = dump_json(control_failure("the answer is larger than " + std::to_string(vsan::host::kMaxControlAnswer) +
                                  " bytes"));
    send_control_text(c, token, std::move(text));
}

void server::send_out_of_memory(connection &c, uint32_t token) noexcept
{
    send_control_text(c, token, out_of_memory_);
}

void server::send_control_text(connection &c, uint32_t token, const std::shared_ptr<const std::string> &text) noexcept
{
    vsan::host::header h{vsan::host::kind::control, 0, vsan::host::control_op::control, token, 0};
    c.send_fragments(h, text);
}

} // namespace vsan::sim
