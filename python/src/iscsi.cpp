// iSCSI device VSAN lists: read (141), replace (142), the default membership.
#include "family.hpp"

#include <cstring>

namespace vsan_py {

namespace {

// name holds the name sent; the reply's name is copied over it, never
// longer than it.
py::object decode_into(std::string &name, const uint8_t *data, uint32_t size)
{
    // The parse function writes into name's own buffer and is given no separate capacity, so the
    // string's current length is what limits the copy.
    vsan_bitmap vsans{};
    check(vsan_get_iscsidevice_vsan_list_parse_reply(name.data(), &vsans, data, size));
    // name.size() remains the length of the name sent, so the end is found by strlen. If "disk10"
    // was sent and "disk1" comes back with its zero, the result has 5 characters and not 6.
    return make("IscsiList", text_of(name.c_str(), std::strlen(name.c_str())), vsans_of(vsans.bits));
}

// Captured bytes come without the name that was sent: any name the reply
// can hold fits in a buffer as long as the reply.
py::object decode_iscsi_get(const uint8_t *data, uint32_t size)
{
    // The filler must not be a zero byte: the room is known to the parse function only through the
    // terminated string, and a buffer of zeros would look like an empty name.
    std::string room(size, 'x');
    return decode_into(room, data, size);
}

py::object decode_iscsi_set(const uint8_t *data, uint32_t size)
{
    // The empty name, zero word and null list stand in for the request's arguments; nothing but
    // the status is taken from the reply.
    check(vsan_set_iscsidevice_vsan_list_parse_reply("", 0, nullptr, data, size));
    return py::none();
}

} // namespace

void add_iscsi(client_class &c)
{
    add_reply_decoder(VSAN_OP_ISCSI_GET, decode_iscsi_get);
    add_reply_decoder(VSAN_OP_ISCSI_SET, decode_iscsi_set);

    c.def(
        "iscsi_get",
        [](client &self, py::handle name) {
            std::string device = arg_name(name, "name");
            check_fits(device.size() + 1, "name");
            vsan_bitmap vsans{};
            // The reply's name is copied over the one sent, never longer.
            self.call(VSAN_OP_ISCSI_GET, std::nullopt,
                      [&](uint32_t session) { return vsan_get_iscsidevice_vsan_list(session, device.data(), &vsans); });
            return make("IscsiList", text_of(device.c_str(), std::strlen(device.c_str())), vsans_of(vsans.bits));
        },
        py::arg("name"),
        "iscsi_get(name: str) -> IscsiList\n\n"
        "Returns the VSAN list of the iSCSI device named name and the name the\n"
        "reply carries: sends request 141.  Raises ManagerError when the\n"
        "manager refuses, FailureError for a malformed reply.");
    c.def(
        "iscsi_set",
        [](client &self, py::handle name, py::handle vsans, py::handle list_word) {
            std::string device = arg_name(name, "name");
            vsan_bitmap map = arg_vsans(vsans, "vsans");
            uint32_t word = arg_u32(list_word, "list_word");
            check_fits(device.size() + 9 + VSAN_BITMAP_BYTES, "name");
            self.call(VSAN_OP_ISCSI_SET, std::nullopt, [&](uint32_t session) {
                return vsan_set_iscsidevice_vsan_list(session, device.c_str(), word, &map);
            });
        },
        py::arg("name"), py::arg("vsans"), py::arg("list_word") = 0,
        "iscsi_set(name: str, vsans: Iterable[int], list_word: int = 0) -> None\n\n"
        "Replaces the VSAN list of the iSCSI device named name: sends request\n"
        "142.  Raises ManagerError when the manager refuses.");
    c.def_static(
        "iscsi_default",
        []() {
            vsan_bitmap map{};
            check(vsan_get_iscsi_default_vsan_membership(&map));
            return vsans_of(map.bits);
        },
        "iscsi_default() -> frozenset[int]\n\n"
        "The default iSCSI membership as the library fills it (VSAN 1 alone);\n"
        "nothing is sent.");
}

} // namespace vsan_py
