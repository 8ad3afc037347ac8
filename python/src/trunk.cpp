// Port trunking membership: read (116), read active (117), set (119).
#include "family.hpp"

namespace vsan_py {

namespace {

// Gives the same frozenset as trunk_show, but from reply bytes handed in instead of a session, so
// the two results have to change together.
py::object decode_trunk_show(const uint8_t *data, uint32_t size)
{
    vsan_bitmap vsans{};
    // A failed parse throws here, before the bitmap is read, so a partly filled map does not reach
    // Python.
    check(vsan_get_port_trunking_membership_parse_reply(0, &vsans, data, size));
    return vsans_of(vsans.bits);
}

py::object decode_trunk_active(const uint8_t *data, uint32_t size)
{
    vsan_bitmap vsans{};
    uint32_t port = 0;
    check(vsan_get_port_active_trunking_membership_parse_reply(&port, &vsans, data, size));
    return make("TrunkActive", port, vsans_of(vsans.bits));
}

py::object decode_trunk_set(const uint8_t *data, uint32_t size)
{
    // No request is at hand here, so a zeroed port id, 0 and a null bitmap fill its places. Only
    // the status counts, hence None, as from trunk_set.
    check(vsan_update_port_trunking_membership_parse_reply(vsan_port_id{}, 0, nullptr, data, size));
    return py::none();
}

} // namespace

// Ties each opcode to both a decoder and a method that sends the request; a new trunk request
// needs the two registrations.
void add_trunk(client_class &c)
{
    add_reply_decoder(VSAN_OP_TRUNK, decode_trunk_show);
    add_reply_decoder(VSAN_OP_TRUNK_ACTIVE, decode_trunk_active);
    add_reply_decoder(VSAN_OP_TRUNK_UPDATE, decode_trunk_set);

    c.def(
        "trunk_show",
        [](client &self, py::handle port) {
            // Converted before call(), because the lambda runs with the GIL released and must not
            // touch Python objects.
            uint32_t index = arg_u32(port, "port");
            vsan_bitmap vsans{};
            self.call(VSAN_OP_TRUNK, std::nullopt,
                      [&](uint32_t session) { return vsan_get_port_trunking_membership(session, index, &vsans); });
            // Reached only on VSAN_OK, since call() throws for every other status; the set is
            // built with the GIL held again.
            return vsans_of(vsans.bits);
        },
        py::arg("port"),
        "trunk_show(port: int) -> frozenset[int]\n\n"
        "Returns the trunking VSANs of port: sends request 116.  Raises\n"
        "ManagerError when the manager refuses.");
    c.def(
        "trunk_active",
        [](client &self, py::handle port) {
            // Goes in as the port asked for and is passed by address, so the result carries
            // whatever the library leaves in it, which need not equal the argument.
            uint32_t value = arg_u32(port, "port");
            vsan_bitmap vsans{};
            self.call(VSAN_OP_TRUNK_ACTIVE, std::nullopt, [&](uint32_t session) {
                return vsan_get_port_active_trunking_membership(session, &value, &vsans);
            });
            return make("TrunkActive", value, vsans_of(vsans.bits));
        },
        py::arg("port"),
        "trunk_active(port: int) -> TrunkActive\n\n"
        "Returns the active trunking VSANs of port and the port value the\n"
        "reply hands back: sends request 117.");
    c.def(
        "trunk_set",
        [](client &self, py::handle port, py::handle vsans, py::handle trunking_arg) {
            vsan_port_id id = arg_port_id(port, "port");
            // An empty iterable is accepted: the request is still sent, with a map that has no bit
            // set.
            vsan_bitmap map = arg_vsans(vsans, "vsans");
            uint32_t arg = arg_u32(trunking_arg, "trunking_arg");
            self.call(VSAN_OP_TRUNK_UPDATE, std::nullopt,
                      [&](uint32_t session) { return vsan_update_port_trunking_membership(session, id, arg, &map); });
        },
        py::arg("port"), py::arg("vsans"), py::arg("trunking_arg") = 0,
        "trunk_set(port: int | bytes, vsans: Iterable[int], trunking_arg: int = 0) -> None\n\n"
        "Sets the trunking VSANs of a port: sends request 119.  port is as for\n"
        "port_set.  Raises ManagerError when the manager refuses.");
}

} // namespace vsan_py
