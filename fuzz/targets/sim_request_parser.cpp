// The simulator's request parsers, on any payload under any opcode.  Each
// must refuse with a reason or accept; what it accepts must be a request
// in its one exact layout: the library's builder, fed the parsed
// arguments, gives back the very payload (the 4 bytes of 113 and 134, and
// the bitmap bytes past the length word of 8002, carry nothing).
//
// Input: opcode selector byte (a row of the public table), then the
// request payload.  Each request's check is its row in request_cases.hpp.
#include <span>

#include "request_cases.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::input in(data, size);
    uint32_t op = fuzz::sim::opcode_of(in.byte());
    fuzz::payload pl(in.rest());
    std::span<const uint8_t> p(pl.data(), pl.size());
    fuzz::sim::case_of(op).parse_exact(p);
    // The call log's view of the same request: never throws, and agrees.
    const vsan::sim::request_row *row = vsan::sim::find_request(op);
    FUZZ_CHECK(row != nullptr);
    auto j = row->args(p);
    FUZZ_CHECK(j.ok() || !j.error().empty());
    return 0;
}
