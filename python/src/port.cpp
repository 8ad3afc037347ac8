// Port membership: a port's VSAN (114), the active membership of a list of
// ports (115), and setting a port's VSAN (118).
#include "family.hpp"

namespace vsan_py {

namespace {

py::object decode_port_show(const uint8_t *data, uint32_t size)
{
    uint32_t vsan_id = 0;
    // A captured payload comes without its request, so 0 is passed where the live call has a value
    // of its own.
    check(vsan_get_port_membership_parse_reply(0, &vsan_id, data, size));
    return py::int_(vsan_id);
}

// The tuple is created at its full length and then filled. With a count of 0 the list is not
// touched and may be null, which port_active relies on.
py::tuple words(const uint32_t *list, uint32_t count)
{
    py::tuple out(count);
    for (uint32_t i = 0; i < count; ++i)
        out[i] = py::int_(list[i]);
    return out;
}

py::object decode_port_active(const uint8_t *data, uint32_t size)
{
    // Both lists are allocated by the library and released on every way out, including a throw
    // from check.
    owned<uint32_t> ports, second;
    uint32_t port_count = 0, second_count = 0;
    check(vsan_get_port_active_membership_parse_reply(&ports.ptr, &port_count, &second.ptr, &second_count, data,
                                                      size));
    return make("PortActive", words(ports.ptr, port_count), words(second.ptr, second_count));
}

py::object decode_port_set(const uint8_t *data, uint32_t size)
{
    // The empty port identifier and VSAN 0 stand in for the request's arguments. Only the status
    // matters, so success gives None, as port_set does.
    check(vsan_update_port_membership_parse_reply(vsan_port_id{}, 0, data, size));
    return py::none();
}

} // namespace

void add_port(client_class &c)
{
    // With these entries decode_reply returns for a captured payload the same kind of result as
    // the matching method below.
    add_reply_decoder(VSAN_OP_PORT, decode_port_show);
    add_reply_decoder(VSAN_OP_PORT_ACTIVE, decode_port_active);
    add_reply_decoder(VSAN_OP_PORT_UPDATE, decode_port_set);

    c.def(
        "port_show",
        [](client &self, py::handle port) {
            uint32_t index = arg_u32(port, "port"), vsan_id = 0;
            // The wait runs with the GIL released, so the function passed to call must not touch
            // Python objects; the port is converted before it.
            self.call(VSAN_OP_PORT, std::nullopt,
                      [&](uint32_t session) { return vsan_get_port_membership(session, index, &vsan_id); });
            return vsan_id;
        },
        py::arg("port"),
        "port_show(port: int) -> int\n\n"
        "Returns the VSAN that port (its interface index) belongs to: sends\n"
        "request 114.  Raises ManagerError when the manager refuses.");
    c.def(
        "port_active",
        [](client &self, py::handle ports) {
            std::vector<uint32_t> list = arg_u32_list(ports, "ports");
            // Counts 4 bytes for the number of ports and 4 for each port, so three ports make 16.
            // It runs before the count is narrowed to 32 bits.
            check_fits(4 + 4 * list.size(), "ports");
            // The library overwrites the list pointer with the reply's list.
            owned<uint32_t> first, second;
            // For the moment first points at memory of the vector, which it must not release.
            // Every way out below therefore clears the pointer unless the library has replaced it.
            first.ptr = list.data();
            auto count = static_cast<uint32_t>(list.size());
            uint32_t second_count = 0;
            uint32_t *asked = first.ptr;
            try {
                self.call(VSAN_OP_PORT_ACTIVE, std::nullopt, [&](uint32_t session) {
                    return vsan_get_port_active_membership(session, &first.ptr, &count, &second.ptr, &second_count);
                });
            } catch (...) {
                if (first.ptr == asked)
                    first.ptr = nullptr; // still ours, not the library's
                throw;
            }
            // An unchanged pointer means that the reply brought no list, so the ports asked about
            // are not returned as if they were the answer.
            if (first.ptr == asked)
                first.ptr = nullptr;
            // count may still hold the number of ports asked about when there is no list, so it is
            // used only with a pointer; otherwise words would read through null.
            return make("PortActive", words(first.ptr, first.ptr ? count : 0), words(second.ptr, second_count));
        },
        py::arg("ports"),
        "port_active(ports: Iterable[int]) -> PortActive\n\n"
        "Asks for the active membership of the ports: sends request 115 with\n"
        "their count and values, returns the reply's two lists.");
    c.def(
        "port_set",
        [](client &self, py::handle port, py::handle vsan_id) {
            vsan_port_id id = arg_port_id(port, "port");
            uint32_t vsan = arg_u32(vsan_id, "vsan_id");
            // Both arguments are converted before call, so a bad port or VSAN raises with nothing
            // sent.
            self.call(VSAN_OP_PORT_UPDATE, vsan,
                      [&](uint32_t session) { return vsan_update_port_membership(session, id, vsan); });
        },
        py::arg("port"), py::arg("vsan_id"),
        "port_set(port: int | bytes, vsan_id: int) -> None\n\n"
        "Sets the VSAN of a port: sends request 118.  port is the 8-byte port\n"
        "identifier, or an int interface index (sent big-endian in bytes 0-3,\n"
        "bytes 4-7 zero).  Raises ManagerError when the manager refuses.");
}

} // namespace vsan_py
