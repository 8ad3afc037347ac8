// What each request family adds to the module: its Client methods and the
// reply decoders that vsan.decode_reply finds by opcode.  A Client method
// and decode_reply read a reply with the same decoder, so both give the
// same value or raise the same error.
#pragma once

#include "session.hpp"

namespace vsan_py {

// Decodes a reply payload into what the Client method returns; raises
// status_error for a non-zero status.
using reply_decoder = py::object (*)(const uint8_t *data, uint32_t size);

void add_reply_decoder(uint32_t opcode, reply_decoder decoder);
// The opcode of a request named by the table ("name_to_id") or by its
// opcode; ValueError for anything else.
uint32_t opcode_of(py::handle request);
reply_decoder find_reply_decoder(uint32_t opcode);

using client_class = py::class_<client>;

void add_lifecycle(client_class &c);
void add_diag(client_class &c);
void add_attr(client_class &c);
void add_query(py::module_ &m, client_class &c);
void add_fctimer(client_class &c);
void add_port(client_class &c);
void add_trunk(client_class &c);
void add_listing(py::module_ &m, client_class &c);
void add_iscsi(client_class &c);
void add_notify(py::module_ &m, client_class &c);

} // namespace vsan_py
