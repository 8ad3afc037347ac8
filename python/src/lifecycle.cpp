// VSAN lifecycle: create (110), remove (111), name to id (109), state (108).
#include "family.hpp"

namespace vsan_py {

namespace {

py::object decode_create(const uint8_t *data, uint32_t size)
{
    // The id, name and argument of a live request are unknown when bare bytes are decoded, so
    // fillers are passed and only the status is used.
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
    uint32_t id = 0;
    check(vsan_name_to_id_parse_reply("", &id, data, size));
    return py::int_(id);
}

// The reply is the state word alone; a reply too short for it is the one
// failure, which get_vsan_state would hand out as a state.
py::object decode_state(const uint8_t *data, uint32_t size)
{
    // This must come before the parse, whose single return value is the state word itself and
    // leaves no separate place to signal a short reply.
    if (size < 4)
        check(VSAN_ERR_FAILURE, "the state reply is shorter than 4 bytes");
    uint32_t word = is_vsan_active_parse_reply(0, data, size);
    // The word may be a state or a refusal. It counts as a refusal when the host has a status name
    // for it, except that VSAN_OK is let through as an ordinary state word.
    if (word != VSAN_OK && vsan_host_status_name(word))
        check(word);
    return state_of(word);
}

// The state word as get_vsan_state hands it: the manager's answer, which
// for a VSAN it refuses is its status word, and VSAN_ERR_FAILURE for a
// reply too short to hold a word.
uint32_t state_word(client &self, uint32_t id)
{
    uint32_t state = 0;
    // Two results are kept apart here: the status returned by the lambda tells call whether the
    // request worked, while the manager's answer arrives in state and is returned without being
    // judged.
    self.call(VSAN_OP_STATE, id, [&](uint32_t session) { return get_vsan_state(session, id, &state); });
    return state;
}

// The state of a VSAN; a word that the host names as a status (a refusal,
// or the library's failure for a short reply) raises it.
py::object state_request(client &self, py::handle vsan_id)
{
    uint32_t id = arg_u32(vsan_id, "vsan_id");
    uint32_t word = state_word(self, id);
    // The same test as in decode_state, so a live request and a decoded reply agree on which words
    // raise. The error is built here directly to carry the opcode and the VSAN id, which a bare
    // check would not be given.
    if (word != VSAN_OK && vsan_host_status_name(word))
        throw status_error(word, "", false, VSAN_OP_STATE, id);
    return state_of(word);
}

} // namespace

void add_lifecycle(client_class &c)
{
    add_reply_decoder(VSAN_OP_CREATE, decode_create);
    add_reply_decoder(VSAN_OP_REMOVE, decode_remove);
    add_reply_decoder(VSAN_OP_NAME_TO_ID, decode_name_to_id);
    add_reply_decoder(VSAN_OP_STATE, decode_state);

    c.def(
        "create",
        [](client &self, py::handle vsan_id, py::handle name, py::handle create_arg) {
            // All arguments are converted before the call, so a bad one raises with nothing sent.
            uint32_t id = arg_u32(vsan_id, "vsan_id");
            std::string text = arg_name(name, "name");
            uint32_t arg = arg_u32(create_arg, "create_arg");
            // Counts 13 bytes besides the characters of the name, so a 7-character name is tested
            // as 20.
            check_fits(text.size() + 13, "name");
            self.call(VSAN_OP_CREATE, id,
                      [&](uint32_t session) { return vsan_create(session, id, text.c_str(), arg); });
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
            uint32_t id = arg_u32(vsan_id, "vsan_id");
            self.call(VSAN_OP_REMOVE, id, [&](uint32_t session) { return vsan_remove(session, id); });
        },
        py::arg("vsan_id"),
        "remove(vsan_id: int) -> None\n\n"
        "Removes VSAN vsan_id: sends request 111.  Raises ManagerError when the\n"
        "manager refuses (no such VSAN), TransportError when it cannot be reached.");
    c.def(
        "id_of",
        [](client &self, py::handle name) {
            std::string text = arg_name(name, "name");
            // The request for an id has a smaller fixed part than create: 5 bytes besides the
            // name, so a 3-character name is tested as 8.
            check_fits(text.size() + 5, "name");
            uint32_t id = 0;
            self.call(VSAN_OP_NAME_TO_ID, std::nullopt,
                      [&](uint32_t session) { return vsan_name_to_id(session, text.c_str(), &id); });
            return id;
        },
        py::arg("name"),
        "id_of(name: str) -> int\n\n"
        "Returns the id of the VSAN named name: sends request 109.  Raises\n"
        "ManagerError when no VSAN has the name.");
    // A free function whose first parameter is the client can be bound directly, and Python then
    // passes the object as that parameter.
    c.def("state", &state_request, py::arg("vsan_id"),
          "state(vsan_id: int) -> VsanState\n\n"
          "Returns the state word of VSAN vsan_id as the manager reports it\n"
          "(request 108, get_vsan_state), as a VsanState; words without a name\n"
          "keep their value.  A word that is a status (the manager's refusal,\n"
          "such as no such VSAN) raises it, as does a reply too short to hold\n"
          "a word (FailureError); state_word() hands either out unraised.");
    // Shares the request with state but skips the status test, so the caller must tell a refusal
    // from a state. As an integer, a refusal looks like any other word.
    c.def(
        "state_word",
        [](client &self, py::handle vsan_id) { return state_word(self, arg_u32(vsan_id, "vsan_id")); },
        py::arg("vsan_id"),
        "state_word(vsan_id: int) -> int\n\n"
        "The state word exactly as the library's get_vsan_state hands it out:\n"
        "for a VSAN the manager refuses, its status word (0x40190102 on the\n"
        "simulator), and VSAN_ERR_FAILURE for a reply too short to hold one.\n"
        "Raises only when the request itself fails.");
    c.def(
        "is_active",
        [](client &self, py::handle vsan_id) {
            // state_request raises for a refused VSAN before the comparison is reached, so False
            // means that the manager gave some other state, not that the VSAN is missing.
            return py::bool_(state_request(self, vsan_id).cast<uint32_t>() == VSAN_STATE_ACTIVE);
        },
        py::arg("vsan_id"),
        "is_active(vsan_id: int) -> bool\n\n"
        "True when the manager reports VSAN vsan_id active (request 108 answers\n"
        "the state word 1); raises as state() does.");
}

} // namespace vsan_py
