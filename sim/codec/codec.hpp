// vsan-simd's own request parsers and reply builders.  The simulator reads
// every request and writes every reply with this code and never with the
// library's request codecs, so that a misreading of a layout cannot hide
// on both sides at once.
//
// The API, the same for every request (namespace vsan::sim::codec):
//
//   struct <request>_args                 the decoded arguments (plain values)
//   result<<request>_args> parse_<request>(std::span<const uint8_t> payload)
//                                          never throws on bad input (only
//                                          std::bad_alloc): a malformed
//                                          request gives !ok() and error(),
//                                          a sentence naming what is wrong
//   struct <request>_reply                 what the reply carries
//   bytes build_<request>_reply(const <request>_reply &)
//                                          the reply payload, byte for byte
//                                          in the layout the library decodes
//
//   void show(json_text &, const <request>_args &)
//                                          how the arguments are shown in
//                                          the call log (codec/show.hpp
//                                          gathers them into JSON text)
//
// JSON is written by hand (codec/json_text.hpp): no JSON library.  The table of requests (name, parser,
// server, error reply and display of each opcode) is the model's
// (model/requests/table.cpp), reached through service.hpp.
//
// The requests, by opcode: 105 attr_update, 106 global_attr_update,
// 112 attr_remove (attr.hpp); 107 find (query.hpp); 108 state,
// 109 name_to_id, 110 create, 111 remove (lifecycle.hpp); 113 ascii,
// 134 debug_flags (diag.hpp); 114 port, 115 port_active, 118 port_update
// (port.hpp); 116 trunk, 117 trunk_active, 119 trunk_update (trunk.hpp);
// 120 members, 121 trunk_members (listing.hpp); 141 iscsi_get, 142 iscsi_set
// (iscsi.hpp); 8002 fctimer (fctimer.hpp).  Replies that are a status word
// alone (110, 111, 112, 118, 119, 142) take a status_reply.  Notification
// payloads are built by notify.hpp.
//
// Strictness of the parsers: a request must be exactly as long as its
// fields; bytes after them are refused ("request of 14 bytes is longer than
// the 12 its fields take").  A name carried with a length word must have its
// NUL right after that many bytes; a name without one must be terminated
// within the payload.  A bitmap length word may not pass 512, and a request
// that carries L bitmap bytes must carry all of them.  A count of TLVs or
// ports may not claim more than the payload holds.  Names may be empty:
// whether an empty name is acceptable is the database's call.
#pragma once

#include <cstdint>
#include <span>

#include "codec/attr.hpp"
#include "codec/diag.hpp"
#include "codec/fctimer.hpp"
#include "codec/text.hpp"
#include "codec/lifecycle.hpp"
#include "codec/listing.hpp"
#include "codec/notify.hpp"
#include "codec/port.hpp"
#include "codec/query.hpp"
#include "codec/iscsi.hpp"
#include "codec/trunk.hpp"
#include "codec/types.hpp"
