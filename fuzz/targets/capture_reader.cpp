// The capture reader over any bytes: every record it hands out lies inside
// the input, its stored payload within its length word, and a fault stops
// the walk with an offset inside the input.
//
// Input: the capture file itself.
#include <cstddef>
#include <cstdint>

#include "capture/reader.hpp"
#include "fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    vsan::capture::reader r({data, size});
    vsan::capture::record rec;
    uint64_t last = 0;
    bool first = true;
    while (r.next(rec)) {
        FUZZ_CHECK(rec.offset < size && (first || rec.offset > last));
        FUZZ_CHECK(rec.stored <= rec.h.payload_length);
        FUZZ_CHECK(rec.stored == 0 || (rec.payload >= data && rec.payload + rec.stored <= data + size));
        FUZZ_CHECK(rec.session != nullptr && rec.session->link_type == vsan::capture::link_type);
        last = rec.offset;
        first = false;
    }
    if (r.error())
        FUZZ_CHECK(r.error()->offset <= size && !r.error()->message.empty());
    return 0;
}
