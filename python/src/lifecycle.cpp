// VSAN lifecycle: create (110), remove (111), name to id (109), state (108).
#include "family.hpp"

namespace vsan_py {

namespace {

py::object decode_create(const uint8_t *data, uint32_t size)
{
    // The id, name and argument are placeholders, as captured bytes do not come with the request.
    // Success gives None and any other status raises.
    check(vsan_create_parse_reply(0, "", 0, data, size));
    return py::none();
}

py::object decode_remove(const uint8_t *data, uint32_t size)
{
    check(vsan_remove_parse_reply(0, data, size));
    return py::none();
}

py::object decode_name_to_id(const uint8_t *data, uint32_t size)
{
    // This 0 does not reach the caller as an answer when the lookup fails: check raises before id
    // is converted.
    uint32_t id = 0;
    check(vsan_name_to_id_parse_reply("", &id, data, size));
    return py::int_(id);
}

// The reply is the state word alone; a reply too short for it is the one
// failure, which get_vsan_state would hand out as a state.
py::object decode_state(const uint8_t *data, uint32_t size)
{
    // The length has to be tested first because the parse function returns state and failure
    // through the same word. A 3-byte reply raises here, while 4 bytes are enough to go on.
    if (size < 4)
        check(VSAN_ERR_FAILURE, "the state reply is shorter than 4 bytes");
    // The word is not passed to check(), since a non-zero value is a normal answer here: the
    // active state itself is 1.
    return state_of(is_vsan_active_parse_reply(0, data, size));
}

// Common to state and is_active, so both send the same request and raise the same errors; they
// differ just in how the word is presented.
py::object state_request(client &self, py::handle vsan_id)
{
    payload p;
    is_vsan_active_build_mts(arg_u32(vsan_id, "vsan_id"), &p.data, &p.len);
    return self.request(108, p, decode_state);
}

} // namespace

// Registers each decoder under the opcode that the matching method sends, so a live reply and a
// captured one give the same result.
void add_lifecycle(client_class &c)
{
    add_reply_decoder(110, decode_create);
    add_reply_decoder(111, decode_remove);
    add_reply_decoder(109, decode_name_to_id);
    add_reply_decoder(108, decode_state);

    c.def(
        "create",
        [](client &self, py::handle vsan_id, py::handle name, py::handle create_arg) {
            // The three conversions come first, in argument order, so the first bad argument
            // decides the exception and the builder is not run.
            uint32_t id = arg_u32(vsan_id, "vsan_id");
            std::string text = arg_name(name, "name");
            uint32_t arg = arg_u32(create_arg, "create_arg");
            payload p;
            vsan_create_build_mts(id, text.c_str(), arg, &p.data, &p.len);
            return self.request(110, p, decode_create);
        },
        py::arg("vsan_id"), py::arg("name"), py::arg("create_arg") = 0,
        "create(vsan_id: int, name: str, create_arg: int = 0) -> None\n\n"
        "Creates VSAN vsan_id named name: sends request 110 (the id, create_arg\n"
        "and the name).  Raises ManagerError when the manager refuses (the id\n"
        "or the name taken, a bad id or name), TransportError when the manager\n"
        "cannot be reached, TypeError/ValueError for bad arguments (nothing sent).");
    c.def(
        "remove",
        [](client &self, py::handle vsan_id) {
            payload p;
            vsan_remove_build_mts(arg_u32(vsan_id, "vsan_id"), &p.data, &p.len);
            return self.request(111, p, decode_remove);
        },
        py::arg("vsan_id"),
        "remove(vsan_id: int) -> None\n\n"
        "Removes VSAN vsan_id: sends request 111.  Raises ManagerError when the\n"
        "manager refuses (no such VSAN), TransportError when it cannot be reached.");
    c.def(
        "id_of",
        [](client &self, py::handle name) {
            std::string text = arg_name(name, "name");
            payload p;
            // The builder wants a place for the id, but the answer is read from the reply by
            // decode_name_to_id; this variable is not looked at again.
            uint32_t unused = 0;
            vsan_name_to_id_build_mts(text.c_str(), &unused, &p.data, &p.len);
            return self.request(109, p, decode_name_to_id);
        },
        py::arg("name"),
        "id_of(name: str) -> int\n\n"
        "Returns the id of the VSAN named name: sends request 109.  Raises\n"
        "ManagerError when no VSAN has the name.");
    c.def("state", &state_request, py::arg("vsan_id"),
          "state(vsan_id: int) -> VsanState\n\n"
          "Returns the state word of VSAN vsan_id as the manager reports it\n"
          "(request 108), as a VsanState; words without a name (such as the\n"
          "manager's answer for an unknown VSAN) keep their value.  Raises\n"
          "FailureError for a reply too short to hold the word.");
    c.def(
        "is_active",
        [](client &self, py::handle vsan_id) {
            // Compares the numeric state, so a suspended or unknown VSAN gives False. A reply too
            // short for the word, or a failed request, still raises and is not turned into False.
            return py::bool_(state_request(self, vsan_id).cast<uint32_t>() == VSAN_STATE_ACTIVE);
        },
        py::arg("vsan_id"),
        "is_active(vsan_id: int) -> bool\n\n"
        "True when the manager reports VSAN vsan_id active (request 108 answers\n"
        "the state word 1).");
}

} // namespace vsan_py
