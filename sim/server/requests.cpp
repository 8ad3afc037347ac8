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
    std::optional<fault> f = faults_.take(h.opcode, args ? &*args : nullptr);
    // What is late is reserved before anything is done: once the request
    // is served, parking its reply cannot fail.  A request that cannot
    // have it gets the no_memory reply; a close closes at once.
    timer_slot late;
    if (f && f->delay_ms && !f->no_reply) {
        try {
            late = reserve_timer();
        } catch (const std::bad_alloc &) {
            if (!f->close)
                throw;
        }
    }
    call_entry entry;
    entry.time_ns = log_clock_now();
    entry.session = c.session();
    entry.vdc = c.vdc();
    entry.opcode = h.opcode;

    if (f && f->replaces_request()) {
        if (f->close) {
            if (late)
                schedule(*f->delay_ms, {c.id(), true, std::nullopt, {}}, std::move(late));
            else
                c.dead = true;
        } else if (!f->no_reply) {
            send_reply(c, h, error_reply(h.opcode, *f->status), f, late);
            entry.status = *f->status;
        }
    } else if (hand_over(c, h, payload, f, entry, late)) {
        return; // logged when its handler answers
    } else if (answer_from_cassette(c, h, payload, f, entry, late)) {
    } else {
        serve_with_model(c, h, payload, f, entry, late);
    }
    entry.in_force = std::move(f);
    record_call(std::move(entry), payload);
}

void server::record_call(call_entry entry, std::span<const uint8_t> payload) noexcept
{
    try {
        log_.record(std::move(entry), payload);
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
