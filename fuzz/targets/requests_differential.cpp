// Request arguments -> the library's builder -> the simulator's parser:
// every request must come back with the arguments it was built from.
//
// Input: request selector byte (a row of the public table of requests), then
// the bytes the arguments are drawn from (each request's draw is its row in
// request_cases.hpp).
#include "request_cases.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::input in(data, size);
    uint32_t op = fuzz::sim::opcode_of(in.byte()); // the seeds are named after the rows
    fuzz::sim::case_of(op).round_trip(in);
    return 0;
}
