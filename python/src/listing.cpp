// Per-VSAN membership listings (120 plain, 121 trunking) and the port-list
// codec, which no request of the library sends but callers exchange.
#include "family.hpp"

#include <cstring>

namespace vsan_py {

namespace {

using listing_decoder = uint32_t (*)(uint32_t, void **, uint32_t *, const void *, uint32_t);

py::object entries_of(const void *entries, uint32_t count)
{
    py::tuple out(count);
    // Entry i starts at byte 8 * i, so entry 3 is at 24. The index is widened first because a
    // 32-bit product would wrap to 0 at i = 2^29. With count 0 the pointer is not read, so it may
    // be null.
    for (uint32_t i = 0; i < count; ++i)
        out[i] = bytes_of(static_cast<const uint8_t *>(entries) + 8 * size_t(i), 8);
    return out;
}

// The parser is a template argument, not a parameter, so each instance is a plain function that
// fits the reply_decoder pointer type.
template <listing_decoder parse>
py::object decode_members(const uint8_t *data, uint32_t size)
{
    // Frees the library's array on return, after entries_of has copied it, and also when check
    // raises.
    owned<void> entries;
    uint32_t count = 0;
    check(parse(0, &entries.ptr, &count, data, size));
    return entries_of(entries.ptr, count);
}

py::bytes encode_port_list(py::handle entries)
{
    if (!py::isinstance<py::iterable>(entries))
        throw py::type_error("entries must be an iterable of PortListEntry or (if_index, data) pairs");
    // The entries are collected first because the record is allocated in one block, whose size
    // needs the final count.
    std::vector<vsan_port_list_entry> list;
    for (py::handle item : entries) {
        py::object index, data;
        // A tuple is read by position and must have exactly two items; any other object is read
        // through its if_index and data attributes.
        if (py::isinstance<py::tuple>(item)) {
            auto pair = py::reinterpret_borrow<py::tuple>(item);
            if (pair.size() != 2)
                throw py::value_error("a port list entry is a pair (if_index, data)");
            index = pair[0];
            data = pair[1];
        } else {
            index = item.attr("if_index");
            data = item.attr("data");
        }
        vsan_port_list_entry entry{};
        entry.if_index = arg_u32(index, "if_index");
        std::vector<uint8_t> raw = arg_value(data, "data", true);
        // The length must match exactly. A shorter value would make the memcpy read past its end,
        // and a longer one would be cut without notice.
        if (raw.size() != sizeof entry.data)
            throw py::value_error("a port list entry's data must be 8 bytes, not " + std::to_string(raw.size()));
        std::memcpy(entry.data, raw.data(), sizeof entry.data);
        list.push_back(entry);
    }
    // Room for the count and all entries in one block, released when the function ends, including
    // when the check below raises.
    owned<vsan_port_list> record;
    record.ptr = static_cast<vsan_port_list *>(std::malloc(VSAN_PORT_LIST_SIZE(list.size())));
    if (!record.ptr)
        throw std::bad_alloc();
    record.ptr->count = static_cast<uint32_t>(list.size());
    // An empty vector may have a null data pointer, which memcpy must not be given even for zero
    // bytes. The record then carries just its count of 0.
    if (!list.empty())
        std::memcpy(record.ptr->entries, list.data(), list.size() * sizeof list[0]);
    payload p;
    vsan_get_port_list_membership_build_mts(record.ptr, &p.data, &p.len);
    // No status is taken from the builder, so a null data pointer is the sign of failure.
    if (!p.data)
        check(VSAN_ERR_FAILURE, "the port list could not be built");
    return bytes_of(p.data, p.len);
}

py::list decode_port_list(py::handle data)
{
    std::vector<uint8_t> raw = arg_buffer(data, "data");
    // The parser allocates the record. As with the builder, failure shows only as a pointer that
    // stays null.
    owned<vsan_port_list> record;
    vsan_get_port_list_membership_parse_reply(&record.ptr, raw.data(), static_cast<uint32_t>(raw.size()));
    if (!record.ptr) {
        check(VSAN_ERR_FAILURE, "the port list is shorter than its count says"); // raises
        return py::list();
    }
    py::list out;
    for (uint32_t i = 0; i < record.ptr->count; ++i) {
        const vsan_port_list_entry &e = record.ptr->entries[i];
        // The data bytes are copied into Python objects here, so the result does not depend on the
        // record, which is freed on return.
        out.append(make("PortListEntry", e.if_index, bytes_of(e.data, sizeof e.data)));
    }
    return out;
}

} // namespace

void add_listing(py::module_ &m, client_class &c)
{
    add_reply_decoder(VSAN_OP_MEMBERS, decode_members<vsan_get_per_vsan_membership_info_parse_reply>);
    add_reply_decoder(VSAN_OP_TRUNK_MEMBERS, decode_members<vsan_get_per_vsan_trunking_membership_info_parse_reply>);

    c.def(
        "members",
        [](client &self, py::handle vsan_id, bool trunking) {
            uint32_t id = arg_u32(vsan_id, "vsan_id");
            owned<void> entries;
            uint32_t count = 0;
            // The same flag picks the opcode and the library function. They must stay paired,
            // because the opcode given to call has to name the request that is really sent.
            self.call(trunking ? VSAN_OP_TRUNK_MEMBERS : VSAN_OP_MEMBERS, id, [&](uint32_t session) {
                return trunking ? vsan_get_per_vsan_trunking_membership_info(session, id, &entries.ptr, &count)
                                : vsan_get_per_vsan_membership_info(session, id, &entries.ptr, &count);
            });
            return entries_of(entries.ptr, count);
        },
        py::arg("vsan_id"), py::kw_only(), py::arg("trunking") = false,
        "members(vsan_id: int, *, trunking: bool = False) -> tuple[bytes, ...]\n\n"
        "Lists the members of VSAN vsan_id as the manager's 8-byte entries:\n"
        "request 120, or 121 for the trunking members.  Raises ManagerError\n"
        "when the manager refuses, FailureError for a malformed reply.");

    // The two codec functions go on the module and not on the client class, since they send
    // nothing and need no session.
    m.def("encode_port_list", &encode_port_list, py::arg("entries"),
          "encode_port_list(entries: Iterable[PortListEntry | tuple[int, bytes]]) -> bytes\n\n"
          "The payload form of a port list, as the library's port-list builder\n"
          "makes it (the count, then each interface index converted by the\n"
          "platform and its 8 data bytes).");
    m.def("decode_port_list", &decode_port_list, py::arg("data"),
          "decode_port_list(data: bytes) -> list[PortListEntry]\n\n"
          "Decodes a port-list payload with the library's decoder.  Raises\n"
          "FailureError when the payload is shorter than its count says.");
}

} // namespace vsan_py
