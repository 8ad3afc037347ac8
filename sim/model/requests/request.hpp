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
#include <type_traits>
#include <vector>

#include "change.hpp"
#include "codec/codec.hpp"
#include "codec/show.hpp"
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

// Serves one request by its row of the table (table.cpp): the row's
// parse-and-serve into out, or why it was not served (an unknown opcode,
// no manager of e.vdc, a malformed payload); out holds nothing then.
refusal serve_request(const env &e, uint32_t opcode, std::span<const uint8_t> payload, step &out);

// Each family's rows of the table of requests, in its source beside its
// serves (a row: opcode, name, serve, error reply, how the arguments are
// shown); table.cpp joins them.
std::span<const request_row> attr_rows() noexcept;
std::span<const request_row> diag_rows() noexcept;
std::span<const request_row> fctimer_rows() noexcept;
std::span<const request_row> iscsi_rows() noexcept;
std::span<const request_row> lifecycle_rows() noexcept;
std::span<const request_row> listing_rows() noexcept;
std::span<const request_row> port_rows() noexcept;
std::span<const request_row> query_rows() noexcept;
std::span<const request_row> trunk_rows() noexcept;

// The row parts most rows share.
inline bytes status_only(uint32_t status) { return codec::build_status_reply({status}); }

template <auto Parse>
codec::result<std::string> shown(std::span<const uint8_t> payload)
{
    auto args = Parse(payload);
    if (!args)
        return codec::parse_error{args.error()};
    return codec::shown(*args);
}

// The arguments of a request of Parse's kind with every value at its
// default, as the call log shows them: their names and the kind of each.
template <auto Parse>
std::string shown_default()
{
    using Args = std::remove_cvref_t<decltype(*Parse(std::span<const uint8_t>{}))>;
    return codec::shown(Args{});
}


} // namespace vsan::sim::requests
