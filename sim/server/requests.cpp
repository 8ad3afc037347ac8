// One request: the fault in force for its opcode, the handler that
// scripts its answer (handlers.cpp), else the model, the reply, the
// notifications and the call-log entry.
//
// A fault that replaces the request (status, no_reply, close) is applied
// before the model runs, so the database stays as it was: a client that is
// told its request failed finds nothing changed.  truncate and delay_ms
// act on the reply of a request that was served: its change is made (and
// notified) at once, only the reply is cut or late.
#include "server.hpp"

#include "codec/codec.hpp"
#include "request_args.hpp"

namespace vsan::sim {

using vsan::host::header;
using vsan::host::kind;

void server::serve_request(connection &c, const header &h, std::span<const uint8_t> payload)
{
    // The arguments are parsed here only when a fault matches on them;
    // otherwise the model parses the request once.
    std::optional<nlohmann::json> args;
    if (faults_.needs_args(h.opcode))
        args = logged_args(h.opcode, payload);
    std::optional<fault> f = faults_.take(h.opcode, args ? &*args : nullptr);
    nlohmann::json entry = {{"time", log_time_now()}, {"session", c.name}, {"vdc", c.vdc()}, {"opcode", h.opcode}};

    if (f && f->replaces_request()) {
        if (!args)
            args = logged_args(h.opcode, payload);
        entry["request"] = model::request_name(h.opcode);
        entry["args"] = args ? std::move(*args) : nlohmann::json::object();
        if (f->close) {
            if (f->delay_ms)
                schedule(*f->delay_ms, {c.id(), true, std::nullopt, {}});
            else
                c.dead = true;
            entry["status"] = nullptr;
        } else if (f->no_reply) {
            entry["status"] = nullptr;
        } else {
            send_reply(c, h, codec::error_reply(h.opcode, *f->status), f);
            entry["status"] = *f->status;
        }
    } else if (hand_over(c, h, payload, f, entry)) {
        return; // logged when its handler answers
    } else {
        serve_with_model(c, h, payload, f, entry);
    }
    if (f)
        entry["fault"] = describe(*f);
    record_call(std::move(entry));
}

void server::serve_with_model(connection &c, const header &h, std::span<const uint8_t> payload,
                              const std::optional<fault> &f, nlohmann::json &entry)
{
    outcome o = model_->handle(c.vdc(), h.opcode, payload);
    entry["request"] = o.request;
    entry["args"] = std::move(o.args);
    if (!o.error.empty())
        entry["error"] = o.error;
    entry["status"] = o.status;
    send_reply(c, h, std::move(o.reply), f);
    broadcast(o.notes);
}

void server::send_reply(connection &c, const header &h, std::vector<uint8_t> reply, const std::optional<fault> &f)
{
    if (f && f->truncate && reply.size() > *f->truncate)
        reply.resize(*f->truncate);
    header answer{kind::reply, 0, h.opcode, h.token, 0};
    if (f && f->delay_ms)
        schedule(*f->delay_ms, {c.id(), false, answer, std::move(reply)});
    else
        c.send(answer, reply);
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
