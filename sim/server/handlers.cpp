// Scripted answers: a session that sets a handler for a request is sent
// every such request as a VSAN_HOST_SIM_HANDLER_CALL message and answers
// it with handler_reply.  The request is parked meanwhile and the loop
// serves everyone else, the handler's own other sessions included, so a
// handler that calls the simulator while it decides cannot deadlock it.
#include "server.hpp"

#include <stdexcept>

#include "codec/show.hpp"
#include "codec/text.hpp"
#include "model/value_json.hpp"
#include "reply_fields.hpp"
#include "request_args.hpp"
#include "verb_answer.hpp"
#include "status_words.hpp"
#include "vsan_host.h"

namespace vsan::sim {

using nlohmann::json;
using vsan::host::header;
using vsan::host::kind;

namespace {

const json ok = answer_object({{"ok", true}});

handler_answer failed(std::string why)
{
    handler_answer a;
    a.what = handler_answer::kind::fail;
    a.error = std::move(why);
    return a;
}

// The same for a request that is dropped: without memory for its note the
// note is lost, not the answer.
handler_answer dropped(const char *why) noexcept
{
    handler_answer a;
    a.what = handler_answer::kind::fail;
    try {
        a.error = why;
    } catch (const std::bad_alloc &) {
        a.error.clear();
    }
    return a;
}

} // namespace

std::optional<json> server::verb_handler_set(const control_call &call)
{
    return refusing_verb("handler_set", [&]() -> std::optional<json> {
    const json &request = call.request;
    connection &c = call.from;
    check_members(request, {"op", "request", "opcode", "timeout_ms"});
    std::optional<uint32_t> opcode = request_of(request);
    if (!opcode)
        throw std::invalid_argument("needs \"request\"");
    uint32_t timeout_ms = scripted::default_timeout_ms;
    if (request.contains("timeout_ms"))
        timeout_ms = static_cast<uint32_t>(whole_number(request.at("timeout_ms"), "timeout_ms", 1, UINT32_MAX));
    scripted_.handlers[*opcode] = {c.id(), timeout_ms};
    return ok;
    });
}

std::optional<json> server::verb_handler_clear(const control_call &call)
{
    return refusing_verb("handler_clear", [&]() -> std::optional<json> {
    const json &request = call.request;
    connection &c = call.from;
    check_members(request, {"op", "request", "opcode"});
    if (std::optional<uint32_t> opcode = request_of(request)) {
        scripted_.handlers.erase(*opcode);
        return ok;
    }
    std::erase_if(scripted_.handlers, [&](const auto &h) { return h.second.session == c.id(); });
    return ok;
    });
}

std::optional<json> server::verb_handler_reply(const control_call &call)
{
    return refusing_verb("handler_reply", [&]() -> std::optional<json> {
    const json &request = call.request;
    check_members(request, {"op", "id", "action", "status", "payload", "fields", "error"});
    if (!request.contains("id"))
        throw std::invalid_argument("needs \"id\"");
    uint64_t id = whole_number(request.at("id"), "id", 0, UINT64_MAX);
    const json action = request.value("action", json());
    if (!action.is_string())
        throw std::invalid_argument("needs \"action\": serve, status, payload, reply or fail");
    handler_answer a;
    const std::string what = action.get<std::string>();
    if (what == "serve") {
        a.what = handler_answer::kind::serve;
    } else if (what == "status") {
        if (!request.contains("status"))
            throw std::invalid_argument("action \"status\" needs \"status\"");
        a.what = handler_answer::kind::status;
        a.status = status_word(request.at("status"), "status");
    } else if (what == "payload") {
        const json payload = request.value("payload", json());
        std::optional<std::vector<uint8_t>> raw =
            payload.is_string() ? from_hex(payload.get<std::string>()) : std::nullopt;
        if (!raw)
            throw std::invalid_argument("action \"payload\" needs \"payload\", an even number of hex digits");
        if (raw->size() > vsan::host::kMaxPayload)
            throw std::invalid_argument("the payload is larger than the " + std::to_string(vsan::host::kMaxPayload) +
                                        " bytes a reply holds");
        a.what = handler_answer::kind::payload;
        a.reply = std::move(*raw);
    } else if (what == "reply") {
        if (!request.contains("fields"))
            throw std::invalid_argument("action \"reply\" needs \"fields\"");
        auto waiting = scripted_.calls.find(id);
        if (waiting == scripted_.calls.end())
            throw std::invalid_argument("no request " + std::to_string(id) +
                                        " waits for an answer (answered, timed out, or its client left)");
        a.what = handler_answer::kind::payload;
        a.reply = reply_from_fields(waiting->second.h.opcode, request.at("fields"));
    } else if (what == "fail") {
        const json error = request.value("error", json("the handler failed"));
        if (!error.is_string())
            throw std::invalid_argument("\"error\" must be a text");
        a.what = handler_answer::kind::fail;
        a.error = error.get<std::string>();
    } else {
        throw std::invalid_argument("unknown action \"" + what + "\"");
    }
    auto it = scripted_.calls.find(id);
    if (it == scripted_.calls.end())
        throw std::invalid_argument("no request " + std::to_string(id) +
                                    " waits for an answer (answered, timed out, or its client left)");
    // The handler's answer is made first: once its request is answered,
    // nothing is left that can fail.
    auto answer = std::make_shared<const std::string>(dump_json(ok));
    parked_call parked = std::move(it->second);
    scripted_.calls.erase(it);
    unschedule(parked.due, id, 0);
    finish_call(std::move(parked), a);
    send_control_text(call.from, call.token, answer);
    return std::nullopt;
    });
}

// Parks the request with its handler, when it has one.  False: serve it as usual.
bool server::hand_over(connection &c, const header &h, std::span<const uint8_t> payload,
                       const std::optional<fault> &f, call_entry &entry, timer_slot &late)
{
    auto it = scripted_.handlers.find(h.opcode);
    if (it == scripted_.handlers.end())
        return false;
    auto handler_conn = connections_.find(it->second.session);
    if (handler_conn == connections_.end() || handler_conn->second->dead)
        return false; // its session is going; the sweep drops its handlers

    // The message is written as text (no JSON value is made, whose
    // destruction could fail), its members in name order.
    const request_row *row = find_request(h.opcode);
    codec::result<std::string> text_args =
        row ? row->args(payload) : codec::result<std::string>(codec::parse_error{"unknown opcode"});
    uint64_t id = scripted_.next_id++;
    std::string text;
    codec::json_text message(text);
    message.begin_object();
    message.key("args").raw(text_args ? std::string_view(*text_args) : std::string_view("{}"));
    if (!text_args)
        message.key("error").string(text_args.error());
    message.key("id").number(id);
    message.key("opcode").number(h.opcode);
    message.key("payload").string(codec::hex(payload));
    message.key("request").string(request_name(h.opcode));
    message.key("session").string(c.name());
    message.key("vdc").number(c.vdc());
    message.end_object();

    if (text.size() > vsan::host::kMaxPayload || scripted_.calls.size() >= scripted::max_parked_calls) {
        handler_answer why =
            text.size() > vsan::host::kMaxPayload
                ? failed("the request is too large to pass to its handler")
                : failed("too many requests wait for their handlers (" + std::to_string(scripted::max_parked_calls) + ")");
        finish_call({c.id(), it->second.session, h, {payload.begin(), payload.end()}, f, std::move(entry),
                     it->second.timeout_ms, 0, std::move(late)},
                    why);
        return true;
    }
    // Everything the parked request holds is made before its handler is told.
    timer_slot limit_slot = reserve_timer();
    auto parked = scripted_.calls.emplace(
        id, parked_call{c.id(), it->second.session, h, {payload.begin(), payload.end()}, f, {}, it->second.timeout_ms, 0, {}});
    parked_call &call = parked.first->second;
    call.entry = std::move(entry);
    call.late = std::move(late);
    handler_conn->second->send({kind::notification, 0, VSAN_HOST_SIM_HANDLER_CALL, 0, 0},
                               {reinterpret_cast<const uint8_t *>(text.data()), text.size()});
    // Should that send have cost the handler its connection, the sweep
    // answers this request with the others of that session.
    delayed limit{no_connection, false, std::nullopt, {}};
    limit.handler_call = id;
    call.due = schedule(call.timeout_ms, std::move(limit), std::move(limit_slot));
    return true;
}

// Answers a request that its handler answered (or failed to), and logs it.
void server::finish_call(parked_call call, const handler_answer &a) noexcept
{
    call_entry &entry = call.entry;
    auto client = connections_.find(call.client);
    if (client == connections_.end() || client->second->dead) {
        try {
            entry.note = "the client left before its handler answered";
        } catch (const std::bad_alloc &) {
            // Logged without its note.
        }
        record_call(std::move(entry), call.payload);
        return;
    }
    connection &c = *client->second;
    const uint32_t opcode = call.h.opcode;
    // What may fail is made before the reply goes out: a reply that cannot
    // be made is the no_memory reply (a served request is answered by the
    // model, which never fails after its change).
    try {
        switch (a.what) {
        case handler_answer::kind::serve:
            entry.handler = handled::serve;
            serve_with_model(c, call.h, call.payload, call.f, entry, call.late);
            break;
        case handler_answer::kind::status:
            entry.status = a.status;
            entry.handler = handled::status;
            send_reply(c, call.h, error_reply(opcode, a.status), call.f, call.late);
            break;
        case handler_answer::kind::payload:
            entry.status = reply_status(opcode, a.reply);
            entry.handler = handled::payload;
            send_reply(c, call.h, a.reply, call.f, call.late);
            break;
        case handler_answer::kind::fail:
        case handler_answer::kind::timeout:
            entry.status = VSAN_HOST_STATUS_HANDLER_FAILED;
            entry.handler = a.what == handler_answer::kind::fail ? handled::fail : handled::timeout;
            entry.note = a.error;
            send_reply(c, call.h, error_reply(opcode, VSAN_HOST_STATUS_HANDLER_FAILED), call.f, call.late);
            break;
        }
    } catch (const std::bad_alloc &) {
        send_no_memory(c, call.h);
        entry.status = VSAN_HOST_STATUS_NO_MEMORY;
        entry.why = refusal::no_memory;
        entry.note.clear();
    }
    entry.in_force = std::move(call.f);
    record_call(std::move(entry), call.payload);
}

void server::handler_timed_out(uint64_t id) noexcept
{
    auto it = scripted_.calls.find(id);
    if (it == scripted_.calls.end())
        return;
    handler_answer a;
    a.what = handler_answer::kind::timeout;
    try {
        a.error = "the handler did not answer within " + std::to_string(it->second.timeout_ms) + " ms";
    } catch (const std::bad_alloc &) {
        // Answered all the same; the log has no note.
    }
    parked_call call = std::move(it->second);
    scripted_.calls.erase(it);
    finish_call(std::move(call), a);
}

// reset: no handler is left, and no request waits for one.
void server::drop_handlers(const char *why) noexcept
{
    scripted_.handlers.clear();
    std::map<uint64_t, parked_call> calls = std::move(scripted_.calls);
    scripted_.calls.clear();
    const handler_answer a = dropped(why);
    for (auto &[id, call] : calls) {
        unschedule(call.due, id, 0);
        finish_call(std::move(call), a);
    }
}

// A connection has gone: its handlers go, the requests it handled are
// failed, the requests it sent are dropped (logged unanswered) and its
// waits end.
void server::forget_connection(uint64_t id) noexcept
{
    std::erase_if(scripted_.handlers, [&](const auto &h) { return h.second.session == id; });
    const handler_answer a = dropped("the handler's session closed");
    for (auto it = scripted_.calls.begin(); it != scripted_.calls.end();) {
        if (it->second.client != id && it->second.handler != id) {
            ++it;
            continue;
        }
        uint64_t call_id = it->first;
        parked_call call = std::move(it->second);
        it = scripted_.calls.erase(it);
        unschedule(call.due, call_id, 0);
        // A call of the connection that went is logged unanswered; the
        // client of one it handled is answered.
        finish_call(std::move(call), a);
    }
    for (auto it = scripted_.waiters.begin(); it != scripted_.waiters.end();)
        it = it->second.session == id ? drop_wait(it) : std::next(it);
}

} // namespace vsan::sim
