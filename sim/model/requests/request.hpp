// What every request handler shares.  A handler is a pure function of the
// database as it stands and the decoded request: it answers with a status,
// the reply payload, the change to make and the notifications to send.  The
// model makes the change durable and installs it before the reply goes out,
// or answers with an error and drops the rest.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "change.hpp"
#include "codec/codec.hpp"
#include "database.hpp"
#include "service.hpp"
#include "status.hpp"

namespace vsan::sim::requests {

struct env {
    const database &db;
    uint32_t vdc;
};

struct step {
    uint32_t status = status::ok;
    bytes reply;
    change changes;
    std::vector<notification> notes;
};

// Parses the payload (filling the call log's args or error); nullopt for a
// malformed request.
using handler = std::function<std::optional<step>(const env &, std::span<const uint8_t>, outcome &)>;
using table = std::map<uint32_t, handler>;

template <class Args>
handler make(codec::result<Args> (*parse)(std::span<const uint8_t>), step (*serve)(const env &, const Args &))
{
    return [parse, serve](const env &e, std::span<const uint8_t> payload, outcome &out) -> std::optional<step> {
        codec::result<Args> r = parse(payload);
        if (!r) {
            out.error = r.error();
            return std::nullopt;
        }
        out.args = codec::to_json(*r);
        return serve(e, *r);
    };
}

// A step that only answers.
inline step answer(uint32_t status, bytes reply)
{
    step s;
    s.status = status;
    s.reply = std::move(reply);
    return s;
}
// A refusal: the reply that the library reads as this status.
inline step refuse(uint32_t opcode, uint32_t status) { return answer(status, codec::error_reply(opcode, status)); }

inline bool fits(uint64_t reply_size) { return reply_size <= payload_max; }
// The interface index a vsan_port_id carries: bytes 0-3 big-endian, 4-7 zero.
std::optional<uint32_t> port_index(const codec::port_id &id);

void add_lifecycle(table &t);
void add_diag(table &t);
void add_attr(table &t);
void add_query(table &t);
void add_fctimer(table &t);
void add_port(table &t);
void add_trunk(table &t);
void add_listing(table &t);
void add_iscsi(table &t);

} // namespace vsan::sim::requests
