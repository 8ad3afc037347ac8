// The extension module vsan._vsan: the Client class, decode_reply and the
// status texts.  Each request family adds its part (family.hpp).
#include "family.hpp"

#include <cctype>
#include <cstdlib>
#include <map>

namespace vsan_py {

namespace {

// The one map from opcode to decoder, filled while the module is set up and read by decode_reply.
// It sits behind a function so that it is built on first use, whatever the order in which the
// source files' own statics are set up.
std::map<uint32_t, reply_decoder> &reply_decoders()
{
    static std::map<uint32_t, reply_decoder> table;
    return table;
}

} // namespace

// Called by the add_ functions of the request families. Registering an opcode a second time
// replaces its first decoder without an error, so two families must not claim the same one.
void add_reply_decoder(uint32_t opcode, reply_decoder decoder)
{
    reply_decoders()[opcode] = decoder;
}

// Returns nullptr for an opcode without a decoder. It uses find rather than the index operator,
// which would insert an empty entry for each opcode asked about.
reply_decoder find_reply_decoder(uint32_t opcode)
{
    auto it = reply_decoders().find(opcode);
    return it == reply_decoders().end() ? nullptr : it->second;
}

// Turns a request given as a name or as a number into an opcode of the library's table, or throws
// ValueError. request_opcode and decode_reply both go through it, so they accept the same
// spellings.
uint32_t opcode_of(py::handle request)
{
    if (PyUnicode_Check(request.ptr())) {
        std::string text = request.cast<std::string>();
        // The library answers 0 for a name it does not know, so 0 can never be returned as the
        // opcode of a name.
        if (uint32_t op = vsan_request_opcode(text.c_str()))
            return op;
        std::string names;
        size_t count = 0;
        // The names are read from the library's table at the time of the error, so the message
        // keeps in step with the library.
        const vsan_request_kind *table = vsan_request_table(&count);
        for (size_t i = 0; i < count; ++i)
            names += (i ? ", " : "") + std::string(table[i].name);
        throw py::value_error("unknown request " + std::string(py::repr(request)) + "; the requests are " + names);
    }
    uint32_t op = arg_u32(request, "request");
    // A number is accepted only if the library has a name for it; being in the 32-bit range is not
    // enough.
    if (!vsan_request_name(op))
        throw py::value_error("no request of the library has opcode " + std::to_string(op));
    return op;
}

} // namespace vsan_py

using namespace vsan_py;

PYBIND11_MODULE(_vsan, m)
{
    // Every docstring starts with a signature in Python's own notation.
    py::options options;
    // The setting holds until options is destroyed at the end of this function, so it also covers
    // the methods that the add_ calls below define. Without it pybind11 would put its own
    // signature above each docstring.
    options.disable_function_signatures();

    m.doc() = "The extension module of the vsan package; use the names that vsan exports.";
    types(); // vsan._types must be importable before anything is decoded
    remember_main_thread();

    // pybind11's translator type takes the pointer by value.
    py::register_exception_translator([](std::exception_ptr error) { // NOLINT(performance-unnecessary-value-param)
        // Only status_error is caught. Any other exception leaves this function again, and
        // pybind11 then offers it to the translators registered earlier, which turn value_error
        // and its like into Python errors.
        try {
            if (error)
                std::rethrow_exception(error);
        } catch (const status_error &e) {
            set_python_error(e);
        }
    });

    // dynamic_attr gives each client a __dict__, so Python code can keep attributes of its own on
    // the object.
    client_class c(m, "Client", py::dynamic_attr(),
                   "Client(name: str = 'vsan python', vdc: int = 1, timeout: float | None = None,\n"
                   "       runtime_dir: str | bytes | os.PathLike | None = None)\n\n"
                   "One transport session with the VSAN manager, bound when the client is\n"
                   "made: name is the session's name in the manager's log, vdc the VDC\n"
                   "whose manager its requests go to, timeout the longest wait for a reply\n"
                   "in seconds (None: no limit; a reply that does not come in time raises\n"
                   "ReplyTimeout), runtime_dir the directory of the manager's sockets for\n"
                   "this session (None: VSAN_RUNTIME_DIR or the platform's default; bytes\n"
                   "for a name that is not UTF-8).\n\n"
                   "Every method sends one request (or two, where it says so) and waits\n"
                   "for its reply with the GIL released; Ctrl-C during the wait raises\n"
                   "KeyboardInterrupt and leaves the client usable.  Failures raise\n"
                   "VsanError subclasses; bad arguments raise TypeError or ValueError with\n"
                   "nothing sent.  A client is a context manager that closes itself.");
    // The arguments come in as plain handles, so pybind11 accepts any object and the checks here
    // word the errors. All of them are converted before the client is made, so a bad argument
    // opens no session.
    c.def(py::init([](py::handle name, py::handle vdc, py::handle timeout, py::handle runtime_dir) {
              std::string session_name = arg_name(name, "name");
              uint32_t vdc_id = arg_u32(vdc, "vdc");
              std::optional<double> limit;
              if (!timeout.is_none()) {
                  // bool is a subclass of int in Python, so it has to be refused by name;
                  // otherwise timeout=True would pass as one second.
                  if (PyBool_Check(timeout.ptr()) || !(PyLong_Check(timeout.ptr()) || PyFloat_Check(timeout.ptr())))
                      throw py::type_error("timeout must be None or a number of seconds, not " +
                                           std::string(py::str(py::type::handle_of(timeout).attr("__name__"))));
                  // An int is taken as well as a float: 30 becomes 30.0. With None, limit stays
                  // empty, which means no limit.
                  limit = timeout.cast<double>();
              }
              std::optional<std::string> dir;
              if (!runtime_dir.is_none()) {
                  // str, bytes or os.PathLike, as open() takes a path: its
                  // bytes as the file system has them (not UTF-8 always)
                  py::bytes path = py::module_::import("os").attr("fsencode")(runtime_dir);
                  dir = path.cast<std::string>();
              }
              return std::make_unique<client>(session_name, vdc_id, limit, dir);
          }),
          py::arg("name") = "vsan python", py::arg("vdc") = 1, py::arg("timeout") = py::none(),
          py::arg("runtime_dir") = py::none());
    c.def("close", &client::close,
          "close() -> None\n\nCloses the session; calls still waiting end with TransportError.");
    c.def("__enter__", [](const py::object &self) { return self; });
    // The exception details are ignored and None is returned, which Python reads as false: the
    // client is closed and an exception raised in the with block goes on to the caller.
    c.def("__exit__", [](client &self, const py::args &) { self.close(); });
    c.def("sim_control", &client::sim_control, py::arg("request"), py::arg("timeout") = 30.0,
          "sim_control(request: str, timeout: float = 30.0) -> str\n\n"
          "Sends one request of the simulator's control interface (a JSON object\n"
          "as text, see docs/simulator.md) and returns the answer's text; only a\n"
          "simulator answers it.  vsan.testing.Simulator wraps it.  Raises\n"
          "TransportError when it fails (ReplyTimeout after timeout seconds).");
    c.def_property_readonly("name", &client::name, "The session's name.");
    c.def_property_readonly("vdc", &client::vdc, "The VDC whose manager the requests go to.");
    c.def_property_readonly("timeout", &client::timeout, "The longest wait for a reply, in seconds (None: no limit).");
    c.def_property_readonly("closed", &client::closed, "True once close() has run.");
    c.def_property_readonly(
        "runtime_dir",
        [](const client &self) -> py::object {
            if (!self.runtime_dir())
                return py::none();
            // The reverse of the fsencode in the constructor: a path given as bytes or as an
            // os.PathLike also comes back as str.
            return py::module_::import("os").attr("fsdecode")(py::bytes(*self.runtime_dir()));
        },
        "The runtime directory given to the client (None: the environment's).");
    // Takes the Python object, not the C++ client, because the wrapper is written in Python. Each
    // access makes a new AsyncClient around the same client, and vsan.aio is imported only then,
    // not when this module loads.
    c.def_property_readonly(
        "aio", [](const py::object &self) { return py::module_::import("vsan.aio").attr("AsyncClient")(self); },
        "The client's requests as coroutines: await client.aio.id_of(\"east\").");
    // Python's repr quotes and escapes the name, so a closed client named east shows as
    // <vsan.Client 'east' vdc=1 closed>.
    c.def("__repr__", [](const client &self) {
        return "<vsan.Client " + std::string(py::repr(py::str(self.name()))) + " vdc=" + std::to_string(self.vdc()) +
               (self.closed() ? " closed>" : ">");
    });

    // The parts run after types() and the translator are in place. Those that also take m define
    // module functions besides methods. add_port and add_query fill the decoder map too, which is
    // complete before Python can call decode_reply.
    add_lifecycle(c);
    add_diag(c);
    add_attr(c);
    add_query(m, c);
    add_fctimer(c);
    add_port(c);
    add_trunk(c);
    add_listing(m, c);
    add_iscsi(c);
    add_notify(m, c);

    m.def(
        "status_name",
        [](py::handle status) -> py::object {
            const char *name = vsan_host_status_name(arg_u32(status, "status"));
            // Both branches are made py::object because the conditional operator needs one common
            // type for str and None.
            return name ? py::object(py::str(name)) : py::object(py::none());
        },
        py::arg("status"),
        "status_name(status: int) -> str | None\n\n"
        "The host's name of a status word (\"vsan_not_found\", \"transport\",\n"
        "\"ok\"), None for a word it does not know.");
    m.def(
        "status_text",
        [](py::handle status) { return std::string(vsan_host_strerror(arg_u32(status, "status"))); },
        py::arg("status"),
        "status_text(status: int) -> str\n\n"
        "The host's sentence for a status word; the library's text for its own\n"
        "codes; for an unknown word a text that says so and shows it in hex.");
    m.def(
        "status_from_name",
        [](py::handle name) {
            std::string text = arg_name(name, "name");
            uint32_t status = 0;
            // Names are tried first and 0 means found; only a text that is no known name is read
            // as a number.
            if (vsan_host_status_from_name(text.c_str(), &status) == 0)
                return status;
            // Decimal or 0x hex, digits only: no sign, space or octal that
            // strtoull would take on its own.
            bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
            char *end = nullptr;
            unsigned long long number = std::strtoull(text.c_str(), &end, hex ? 16 : 10);
            bool digits = !text.empty() && std::isdigit(static_cast<unsigned char>(text[hex ? 2 : 0])) != 0;
            // strtoull must have stopped at the end of the text, so 12x is refused. A value too
            // big for it comes back as its maximum, and this limit refuses that just as it refuses
            // 4294967296.
            if (digits && end && *end == '\0' && number <= 0xFFFFFFFFull)
                return static_cast<uint32_t>(number);
            throw py::value_error("unknown status " + std::string(py::repr(name)));
        },
        py::arg("name"),
        "status_from_name(name: str) -> int\n\n"
        "The word of a status name (\"vsan_exists\") or of a number written as\n"
        "text (\"0x40190103\"); ValueError for anything else.");
    m.def(
        "requests",
        []() {
            size_t count = 0;
            const vsan_request_kind *table = vsan_request_table(&count);
            py::dict out;
            // A Python dict keeps the order of insertion, so the result has the order of the
            // library's table.
            for (size_t i = 0; i < count; ++i)
                out[py::str(table[i].name)] = py::int_(table[i].opcode);
            return out;
        },
        "requests() -> dict[str, int]\n\n"
        "The library's table of requests: each request's name and opcode, in\n"
        "opcode order.");
    m.def(
        "request_opcode", [](py::handle request) { return opcode_of(request); }, py::arg("request"),
        "request_opcode(request: str | int) -> int\n\n"
        "The opcode of a request named as the table names it (\"name_to_id\"),\n"
        "or an opcode of the table itself; ValueError for anything else.");
    m.def(
        "notification_name",
        [](py::handle kind) -> py::object {
            const char *name = vsan_host_notification_name(arg_u32(kind, "kind"));
            return name ? py::object(py::str(name)) : py::object(py::none());
        },
        py::arg("kind"),
        "notification_name(kind: int) -> str | None\n\n"
        "The name of a notification kind (\"vsan_deleted\"), None for another value.");
    m.def(
        "strerror", [](py::handle status) { return std::string(vsan_strerror(arg_u32(status, "status"))); },
        py::arg("status"),
        "strerror(status: int) -> str\n\n"
        "The library's short text for a status word (\"manager status\" for the\n"
        "manager's own words).");
    m.def(
        "decode_reply",
        [](py::handle opcode, py::handle data) {
            // The opcode is settled before data is looked at, so an unknown request is reported
            // even when data is bad as well.
            uint32_t code = opcode_of(opcode);
            reply_decoder decode = find_reply_decoder(code);
            if (!decode)
                throw py::value_error("no request of the library has opcode " + std::to_string(code));
            // raw lives until the decoder has returned, so the decoder may read through the
            // pointer but its result must not refer to this memory.
            std::vector<uint8_t> raw = arg_buffer(data, "data");
            return decode(raw.data(), static_cast<uint32_t>(raw.size()));
        },
        py::arg("opcode"), py::arg("data"),
        "decode_reply(opcode: int | str, data: bytes-like) -> object\n\n"
        "Decodes a reply payload captured elsewhere with the library's decoder\n"
        "for opcode (or request name, \"name_to_id\"), and returns what the Client method of that request\n"
        "returns for it, or raises what it raises (VsanError for a non-zero\n"
        "status or a malformed reply).  Replies 105 and 106 decode as for an\n"
        "empty request list (attrs, global_attrs); 141 accepts any name.");
}
