// What a client sends: datagrams read, checked and dispatched by kind;
// the session's hello and subscription; error datagrams.
#include "server.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include <sys/socket.h>

#include "capture_sink.hpp"
#include "control_json.hpp"
#include "host/endpoint/socket.hpp"
#include "request_args.hpp"

namespace vsan::sim {

namespace {

using vsan::host::header;
using vsan::host::kind;
namespace control_op = vsan::host::control_op;

// Datagrams read from one connection before the loop turns to the others.
// One: the epoll set is level-triggered, so a connection with more waiting
// is served again on the next turn, in turn with the others, and a client
// that waits for each answer costs no read that finds its socket empty.
constexpr int reads_per_turn = 1;
// A session name is kept to this many bytes.
constexpr std::size_t name_cap = 256;

nlohmann::json refusal_of(const std::string &why)
{
    nlohmann::json answer = nlohmann::json::object();
    answer["ok"] = false;
    answer["error"] = why;
    return answer;
}

// The status word 0 of an answer to hello or subscribe.
constexpr uint8_t status_ok_bytes[4] = {0, 0, 0, 0};
constexpr std::span<const uint8_t> status_ok(status_ok_bytes);

} // namespace

void server::on_readable(connection &c)
{
    for (int i = 0; i < reads_per_turn && !c.dead; ++i) {
        auto r = vsan::host::recv_datagram(c.fd(), recv_buffer_.data(), recv_buffer_.size(), MSG_DONTWAIT);
        switch (r.what) {
        case vsan::host::received::status::datagram:
            if (c.refused)
                break;
            try {
                on_datagram(c, r.h, {r.payload, r.size});
            } catch (const std::bad_alloc &) {
                on_out_of_memory(c, r.h);
            }
            break;
        case vsan::host::received::status::invalid:
            if (!c.refused)
                send_error(c, 0, std::string("invalid datagram: ") + vsan::host::describe(r.fault));
            break;
        case vsan::host::received::status::closed:
            c.dead = true;
            return;
        case vsan::host::received::status::error:
            if (r.err != EAGAIN && r.err != EWOULDBLOCK && r.err != EINTR)
                c.dead = true;
            return;
        }
    }
}

void server::on_datagram(connection &c, const header &h, std::span<const uint8_t> payload)
{
    switch (h.type) {
    case kind::request:
        sim_capture().record(c.id(), c.peer_pid, c.name(), h, payload);
        serve_request(c, h, payload);
        return;
    case kind::control:
        on_control(c, h, payload);
        return;
    case kind::reply:
    case kind::notification:
        break;
    }
    send_error(c, h.token, "unexpected datagram: a client sends requests and control datagrams only");
}

void server::on_control(connection &c, const header &h, std::span<const uint8_t> payload)
{
    header answer{kind::control, 0, h.opcode, h.token, 0};
    switch (h.opcode) {
    case control_op::hello:
        // A name that cannot be kept is lost, not the session: the hello
        // is always answered (or, when not even that can be queued, the
        // connection is closed), so that no bind waits for ever.
        try {
            c.set_name(std::string(reinterpret_cast<const char *>(payload.data()), std::min(payload.size(), name_cap)));
        } catch (const std::bad_alloc &) {
            (void)std::fputs("vsan-simd: out of memory for a session's name\n", stderr);
        }
        c.send(answer, status_ok);
        return;
    case control_op::subscribe:
        c.subscribed = true;
        c.send(answer, status_ok);
        return;
    case control_op::control: {
        // The request and the answer are emptied before they go, and the
        // answer to a request that ran out of memory was made at start:
        // under memory exhaustion, nothing here ends the process.
        nlohmann::json request;
        try {
            std::optional<nlohmann::json> now;
            if (std::string why = parse_control_json(payload, request); !why.empty())
                now = refusal_of(why);
            else
                now = control({c, h.token, request});
            if (now) {
                try {
                    send_control_answer(c, h.token, *now);
                } catch (const std::bad_alloc &) {
                    send_out_of_memory(c, h.token);
                }
                empty_out(*now);
            }
        } catch (const std::bad_alloc &) {
            send_out_of_memory(c, h.token);
        }
        empty_out(request);
        return;
    }
    default:
        send_error(c, h.token, "unknown control operation " + std::to_string(h.opcode));
    }
}

void server::send_error(connection &c, uint32_t token, const std::string &text)
{
    header h{kind::control, 0, control_op::error, token, 0};
    c.send(h, {reinterpret_cast<const uint8_t *>(text.data()), text.size()});
}

} // namespace vsan::sim
