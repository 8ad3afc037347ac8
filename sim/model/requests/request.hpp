// What every request handler shares.  A handler is a pure function of the
// database as it stands and the decoded request: it answers with a status,
// the reply payload, the change to make and the notifications to send.  The
// model makes the change durable and installs it before the reply goes out,
// or answers with an error and drops the rest.
#pragma once

#include <cstdint>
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

// What every row's serve does: the family's parser, then its server;
// false for a malformed request.
template <class Args>
bool parse_then_serve(codec::result<Args> (*parse)(std::span<const uint8_t>), step (*serve)(const env &, const Args &),
                      const env &e, std::span<const uint8_t> payload, step &out)
{
    codec::result<Args> r = parse(payload);
    if (!r)
        return false;
    out = serve(e, *r);
    return true;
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
inline step refuse(uint32_t opcode, uint32_t status) { return answer(status, error_reply(opcode, status)); }

inline bool fits(uint64_t reply_size) { return reply_size <= payload_max; }
// The interface index a vsan_port_id carries: bytes 0-3 big-endian, 4-7 zero.
std::optional<uint32_t> port_index(const codec::port_id &id);

// The serve of each row (request_row::serve), one per request, in its family's source.
// Serves one request by its row of the table (table.cpp): the row's
// parse-and-serve into out, or why it was not served (an unknown opcode,
// no manager of e.vdc, a malformed payload); out holds nothing then.
refusal serve_request(const env &e, uint32_t opcode, std::span<const uint8_t> payload, step &out);

bool serve_attr_update(const env &e, std::span<const uint8_t> payload, step &out);
bool serve_global_attr_update(const env &e, std::span<const uint8_t> payload, step &out);
bool serve_find(const env &e, std::span<const uint8_t> payload, step &out);
bool serve_state(const env &e, std::span<const uint8_t> payload, step &out);
bool serve_name_to_id(const env &e, std::span<const uint8_t> payload, step &out);
bool serve_create(const env &e, std::span<const uint8_t> payload, step &out);
bool serve_remove(const env &e, std::span<const uint8_t> payload, step &out);
bool serve_attr_remove(const env &e, std::span<const uint8_t> payload, step &out);
bool serve_ascii(const env &e, std::span<const uint8_t> payload, step &out);
bool serve_port(const env &e, std::span<const uint8_t> payload, step &out);
bool serve_port_active(const env &e, std::span<const uint8_t> payload, step &out);
bool serve_trunk(const env &e, std::span<const uint8_t> payload, step &out);
bool serve_trunk_active(const env &e, std::span<const uint8_t> payload, step &out);
bool serve_port_update(const env &e, std::span<const uint8_t> payload, step &out);
bool serve_trunk_update(const env &e, std::span<const uint8_t> payload, step &out);
bool serve_members(const env &e, std::span<const uint8_t> payload, step &out);
bool serve_trunk_members(const env &e, std::span<const uint8_t> payload, step &out);
bool serve_debug_flags(const env &e, std::span<const uint8_t> payload, step &out);
bool serve_iscsi_get(const env &e, std::span<const uint8_t> payload, step &out);
bool serve_iscsi_set(const env &e, std::span<const uint8_t> payload, step &out);
bool serve_fctimer(const env &e, std::span<const uint8_t> payload, step &out);

} // namespace vsan::sim::requests
