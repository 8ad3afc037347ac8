// One request: the fault in force for its opcode, the handler that
// scripts its answer (handlers.cpp), a cassette's recorded answer
// (answers.cpp), else the model, the reply, the
// notifications and the call-log entry.
//
// A fault that replaces the request (status, no_reply, close) is applied
// before the model runs, so the database stays as it was: a client that is
// told its request failed finds nothing changed.  truncate and delay_ms
// act on the reply of a request that was served: its change is made (and
// notified) at once, only the reply is cut or late.  What a late reply
// needs is reserved before the request is served, so that a request whose
// change is made is always answered, notified and logged as made.
#include "server.hpp"

#include "reply_fields.hpp"
#include "request_args.hpp"
#include "vsan_host.h"

namespace vsan::sim {

using vsan::host::header;
using vsan::host::kind;

void server::serve_request(connection &c, const header &h, std::span<const uint8_t> payload)
{
    // The arguments are shown here only for a fault that matches on them;
    // otherwise the model alone parses the request.
    std::optional<nlohmann::json> args;
    if (faults_.needs_args(h.opcode))
        args = request_args(h.opcode, payload);
    std::optional<fault> f = faults_.take(h.opcode, args ? &*args : nullptr, c.name());
    // The expectations count every call they watch, whatever answers it;
    // their answer comes after a fault that stands in for the request
    // (docs/simulator.md, "Who answers when several match").
    expect::book::decision expected;
    if (expectations_.watches(h.opcode)) {
        if (!args)
            args = request_args(h.opcode, payload);
        expected = expectations_.on_call(h.opcode, *args, c.name());
    }
    std::optional<fault> act = f; // what is done: the fault, with an expectation's answer
    std::optional<std::vector<uint8_t>> canned; // an expectation's reply bytes
    if (expected.reply && !(f && f->replaces_request()))
        act = with_answer(h.opcode, f, *expected.reply, canned);
    // What is late is reserved before anything is done: once the request
    // is served, parking its reply cannot fail.  A request that cannot
    // have it gets the no_memory reply; a close closes at once.
    timer_slot late;
    if (act && act->delay_ms && !act->no_reply) {
        try {
            late = reserve_timer();
        } catch (const std::bad_alloc &) {
            if (!act->close)
                throw;
        }
    }
    call_entry entry;
    entry.time_ns = log_clock_now();
    entry.session = c.session();
    entry.vdc = c.vdc();
    entry.opcode = h.opcode;
    entry.expectation = expected.expectation;
    entry.expect_ticket = expected.ticket;

    if (act && act->replaces_request()) {
        if (act->close) {
            if (late)
                schedule(*act->delay_ms, {c.id(), true, std::nullopt, {}}, std::move(late));
            else
                c.dead = true;
        } else if (!act->no_reply) {
            send_reply(c, h, error_reply(h.opcode, *act->status), act, late);
            entry.status = *act->status;
        }
    } else if (canned) {
        entry.status = reply_status(h.opcode, *canned);
        send_reply(c, h, std::move(*canned), act, late);
    } else if (hand_over(c, h, payload, act, entry, late)) {
        return; // logged when its handler answers
    } else if (answer_from_cassette(c, h, payload, act, entry, late)) {
    } else {
        serve_with_model(c, h, payload, act, entry, late);
    }
    entry.in_force = std::move(f);
    record_call(std::move(entry), payload);
}

// What a request's fault becomes with an expectation's answer: the
// answer's status, no reply or close, and its delay unless the fault has
// one; a reply of bytes goes to canned.
std::optional<fault> server::with_answer(uint32_t opcode, const std::optional<fault> &f, const expect::answer &a,
                                         std::optional<std::vector<uint8_t>> &canned)
{
    fault merged = f ? *f : fault{};
    merged.opcode = opcode;
    switch (a.what) {
    case expect::answer::kind::serve: break;
    case expect::answer::kind::status: merged.status = a.status; break;
    case expect::answer::kind::payload: canned = a.reply; break;
    case expect::answer::kind::no_reply: merged.no_reply = true; break;
    case expect::answer::kind::close: merged.close = true; break;
    }
    if (!merged.delay_ms && a.delay_ms)
        merged.delay_ms = a.delay_ms;
    return merged;
}

void server::record_call(call_entry entry, std::span<const uint8_t> payload) noexcept
{
    const uint64_t ticket = entry.expect_ticket;
    try {
        uint64_t index = log_.record(std::move(entry), payload);
        expectations_.logged(ticket, index);
    } catch (const std::bad_alloc &) {
        // The call is answered; only its log entry is lost.
    }
}

// A request whose handling ran out of memory before its reply went out.
void server::on_out_of_memory(connection &c, const header &h) noexcept
{
    if (h.type == kind::request)
        send_no_memory(c, h);
}

void server::send_no_memory(connection &c, const header &h) noexcept
{
    header answer{kind::reply, 0, h.opcode, h.token, 0};
    for (const auto &[opcode, reply] : no_memory_replies_) {
        if (opcode == h.opcode) {
            c.send(answer, reply);
            return;
        }
    }
    uint8_t status[4];
    vsan::host::store_be32(status, VSAN_HOST_STATUS_NO_MEMORY);
    c.send(answer, status);
}

// From the model's answer on, nothing allocates: the reply and the
// notifications are the model's, a late reply's slot is reserved.
void server::serve_with_model(connection &c, const header &h, std::span<const uint8_t> payload,
                              const std::optional<fault> &f, call_entry &entry, timer_slot &late)
{
    outcome o = model_->handle(c.vdc(), h.opcode, payload);
    entry.why = o.why;
    entry.status = o.status;
    if (o.reply.empty() && o.why == refusal::no_memory)
        send_no_memory(c, h);
    else
        send_reply(c, h, std::move(o.reply), f, late);
    broadcast(o.notes);
}

void server::send_reply(connection &c, const header &h, std::vector<uint8_t> reply, const std::optional<fault> &f,
                        timer_slot &late)
{
    if (f && f->truncate && reply.size() > *f->truncate)
        reply.resize(*f->truncate);
    header answer{kind::reply, 0, h.opcode, h.token, 0};
    if (!f || !f->delay_ms)
        c.send(answer, reply);
    else if (late)
        schedule(*f->delay_ms, {c.id(), false, answer, std::move(reply)}, std::move(late));
    else // none was reserved for it
        schedule(*f->delay_ms, {c.id(), false, answer, std::move(reply)});
}

std::size_t server::broadcast(const std::vector<notification> &notes)
{
    std::size_t sessions = 0;
    for (const auto &note : notes) {
        header h{kind::notification, 0, note.kind, 0, 0};
        sessions = 0;
        for (auto &[id, c] : connections_) {
            if (c->subscribed && !c->dead) {
                c->send(h, note.payload);
                ++sessions;
            }
        }
    }
    return sessions;
}

} // namespace vsan::sim
