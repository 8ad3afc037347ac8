// VSAN-by-attribute queries (107), the active Fibre Channel VSANs, and the
// two decoders for replies that the library sends no request for: the
// advanced 107 reply and the bulk attribute reply.
#include "family.hpp"

namespace vsan_py {

namespace {

py::object decode_find(const uint8_t *data, uint32_t size)
{
    vsan_bitmap found{};
    // The attribute id, length and value of the request are not known for a captured payload, so
    // zeros and a null pointer take their places.
    check(vsan_get_vsans_for_attr_value_parse_reply(0, 0, nullptr, &found, data, size));
    return vsans_of(found.bits);
}

// Shared by find and list, which differ only in the attribute and value they ask for. The bitmap
// is turned into a set only after call has returned without throwing.
py::object find_request(client &self, uint32_t attr_id, const std::vector<uint8_t> &value)
{
    // The request takes 8 bytes besides the value, so a 4-byte value is checked as 12. This comes
    // before the length is narrowed to 32 bits.
    check_fits(8 + value.size(), "value");
    vsan_bitmap found{};
    self.call(VSAN_OP_FIND, std::nullopt, [&](uint32_t session) {
        return vsan_get_vsans_for_attr_value(session, attr_id, static_cast<uint32_t>(value.size()), value.data(),
                                             &found);
    });
    return vsans_of(found.bits);
}

} // namespace

void add_query(py::module_ &m, client_class &c)
{
    add_reply_decoder(VSAN_OP_FIND, decode_find);

    c.def(
        "find",
        [](client &self, py::handle attr_id, py::handle value) {
            uint32_t id = arg_u32(attr_id, "attr_id");
            return find_request(self, id, arg_value(value, "value", true));
        },
        py::arg("attr_id"), py::arg("value"),
        "find(attr_id: int, value: bytes | int) -> frozenset[int]\n\n"
        "Returns the VSANs whose attribute attr_id holds exactly value: sends\n"
        "request 107.  An int is sent as a 4-byte big-endian word.");
    c.def(
        "list",
        [](client &self) { return find_request(self, VSAN_ATTR_STATE, {}); },
        "list() -> frozenset[int]\n\n"
        "Returns the VSANs that hold a state attribute: request 107 for\n"
        "attribute 1 with an empty value, which a manager such as the\n"
        "simulator answers with every VSAN that has the attribute.");
    c.def(
        "active_fc",
        [](client &self) {
            vsan_bitmap found{};
            // One call covers both requests, since the library function sends them and intersects
            // the answers itself. A failure of either one raises, and no partial set is returned.
            self.call(VSAN_OP_FIND, std::nullopt,
                      [&](uint32_t session) { return vsan_get_active_fibre_channel_vsans(session, &found); });
            return vsans_of(found.bits);
        },
        "active_fc() -> frozenset[int]\n\n"
        "Returns the VSANs that are both active and of Fibre Channel media:\n"
        "two requests 107 (state 1, media type 1) and their intersection.");

    // A module function of its own, because the decoder map holds one decoder for each opcode and
    // decode_find already has the entry for VSAN_OP_FIND.
    m.def(
        "decode_find_advanced",
        [](py::handle data) {
            std::vector<uint8_t> raw = arg_buffer(data, "data");
            auto size = static_cast<uint32_t>(raw.size());
            // As long as the whole reply, so a value contained in the reply fits; the same size is
            // passed as the limit.
            std::vector<uint8_t> value(raw.size());
            vsan_bitmap found{};
            uint32_t attr_id = 0, value_len = 0;
            check(vsan_get_vsans_for_attr_value_parse_reply_advanced_bounded(
                &attr_id, &value_len, value.data(), size, &found,
                raw.data(), size));
            // Only the first value_len bytes of the buffer belong to the value; the rest is still
            // the zero fill.
            return py::make_tuple(vsans_of(found.bits), attr_id, bytes_of(value.data(), value_len));
        },
        py::arg("data"),
        "decode_find_advanced(data: bytes) -> tuple[frozenset[int], int, bytes]\n\n"
        "Decodes a 107 reply that carries one attribute after its bitmap:\n"
        "returns the VSANs, the attribute id and its value.  Raises the\n"
        "reply's status as VsanError, FailureError for a malformed reply.");
    m.def(
        "decode_bulk_attributes",
        [](py::handle data) {
            std::vector<uint8_t> raw = arg_buffer(data, "data");
            auto size = static_cast<uint32_t>(raw.size());
            const uint8_t *bytes = raw.data();
            std::vector<uint8_t> value(raw.size());
            py::list records;
            // The same cursor value marks both the start and the end. Before the first call it
            // asks for the first record; when a call leaves it at this value, the walk is over.
            uint32_t cursor = 0xFFFFFFFFu;
            for (;;) {
                uint32_t head = 0, attr_id = 0, value_len = 0;
                // The call moves the cursor on and fills in one record. An error throws out of the
                // loop, so the records read so far are dropped and no partial list is returned.
                check(vsan_get_attr_value_bulk_parse_reply_bounded(&cursor, &head, &attr_id, &value_len,
                                                                   value.data(), size, bytes, size));
                // Tested after the call and before the append: the call that reports the end
                // brings no record, and a reply without records gives an empty list.
                if (cursor == 0xFFFFFFFFu)
                    break;
                // The record gets its own bytes object, so the next round can reuse the buffer.
                records.append(make("BulkRecord", head, attr_id, bytes_of(value.data(), value_len)));
            }
            return records;
        },
        py::arg("data"),
        "decode_bulk_attributes(data: bytes) -> list[BulkRecord]\n\n"
        "Walks the attribute records of a bulk attribute reply with the\n"
        "library's cursor decoder.  Raises the reply's status as VsanError,\n"
        "FailureError for a record cut short.");
}

} // namespace vsan_py
