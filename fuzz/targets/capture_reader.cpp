// The capture reader over any bytes: every record it hands out lies inside
// the input, its stored payload within its length word, and a fault stops
// the walk with an offset inside the input.  The exchanges read from the
// same bytes (what vsan-simd answers from and vsanctl replays) take each
// request and reply record at most once, and stop where the reader does.
//
// Input: the capture file itself.
#include <cstddef>
#include <cstdint>

#include "capture/exchanges.hpp"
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

    size_t records = 0;
    for (vsan::capture::reader again({data, size}); again.next(rec);)
        ++records;
    vsan::capture::exchange_log log = vsan::capture::read_exchanges({data, size});
    FUZZ_CHECK(log.records == records);
    FUZZ_CHECK(log.exchanges.size() + log.notes.size() <= records);
    FUZZ_CHECK(log.error.has_value() == r.error().has_value());
    for (const auto &e : log.exchanges)
        FUZZ_CHECK(e.offset < size && e.request.size() <= size && e.reply.size() <= size);
    return 0;
}
