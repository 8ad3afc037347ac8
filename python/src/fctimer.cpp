// Per-VSAN FC timer values (8002).
#include "family.hpp"

#include <memory>

#include "wire/bitmap.hpp"

namespace vsan_py {

namespace {

// The record is 16 KiB: it lives on the heap, not the stack.
py::object values_of(const vsan_fctimer_values &record)
{
    // Turns the per-id array into a dict holding only the ids whose bit is set. With bits 1 and 10
    // set, the result has values[1] and values[10] and no other key, so an unanswered VSAN is
    // absent rather than zero.
    py::dict values;
    for (uint32_t id = 0; id < VSAN_MAX_VSANS; ++id)
        if (vsan::wire::bitmap_has(record.vsans.bits, id))
            values[py::int_(id)] = py::int_(record.values[id]);
    return make("FcTimerValues", record.selector, record.flag, values);
}

py::object decode_into(vsan_fctimer_values &record, const uint8_t *data, uint32_t size)
{
    // check raises on a bad status before the record is read, so a partly parsed reply is not
    // turned into a result.
    check(vsan_get_per_vsan_fctimer_values_parse_reply(&record, data, size));
    return values_of(record);
}

py::object decode_fctimer(const uint8_t *data, uint32_t size)
{
    auto record = std::make_unique<vsan_fctimer_values>();
    return decode_into(*record, data, size);
}

} // namespace

void add_fctimer(client_class &c)
{
    add_reply_decoder(VSAN_OP_FCTIMER, decode_fctimer);

    c.def(
        "fctimer",
        [](client &self, py::handle selector, py::handle vsans) {
            // One record serves both ways: selector and vsans go in with the request, and the
            // library writes the reply over it. make_unique zeroes it, so the fields not set here
            // start at 0.
            auto record = std::make_unique<vsan_fctimer_values>();
            record->selector = arg_u32(selector, "selector");
            record->vsans = arg_vsans(vsans, "vsans");
            self.call(VSAN_OP_FCTIMER, std::nullopt,
                      [&](uint32_t session) { return vsan_get_per_vsan_fctimer_values(session, record.get()); });
            return values_of(*record);
        },
        py::arg("selector"), py::arg("vsans"),
        "fctimer(selector: int, vsans: Iterable[int]) -> FcTimerValues\n\n"
        "Reads the FC timer value of each VSAN of vsans for selector: sends\n"
        "request 8002.  Returns the reply's selector and flag and a value for\n"
        "each VSAN the manager answered for.  Raises ManagerError when the\n"
        "manager refuses, FailureError for a malformed reply.");
}

} // namespace vsan_py
