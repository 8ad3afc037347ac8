// The extension module vsan._vsan: the Client class, decode_reply and the
// status texts.  Each request family adds its part (family.hpp).
#include "family.hpp"

#include <map>

namespace vsan_py {

namespace {

// A function-local static is built on the first call, so a registration made from another file
// finds the table already constructed, whatever the order in which the files are initialised.
std::map<uint32_t, reply_decoder> &reply_decoders()
{
    static std::map<uint32_t, reply_decoder> table;
    return table;
}

} // namespace

void add_reply_decoder(uint32_t opcode, reply_decoder decoder)
{
    // Plain assignment: a second registration for the same opcode silently replaces the first, so
    // two families must not share one.
    reply_decoders()[opcode] = decoder;
}

// Uses find rather than operator[], so that looking up an unknown opcode does not insert an empty
// entry. The caller has to test for nullptr; decode_reply turns it into a ValueError.
reply_decoder find_reply_decoder(uint32_t opcode)
{
    auto it = reply_decoders().find(opcode);
    return it == reply_decoders().end() ? nullptr : it->second;
}

} // namespace vsan_py

using namespace vsan_py;

PYBIND11_MODULE(_vsan, m)
{
    // Every docstring starts with a signature in Python's own notation.
    py::options options;
    // The setting lasts as long as options lives, that is to the end of this function, so it also
    // covers what the add_ functions define below.
    options.disable_function_signatures();

    m.doc() = "The extension module of the vsan package; use the names that vsan exports.";
    types(); // vsan._types must be importable before anything is decoded

    // pybind11's translator type takes the pointer by value.
    py::register_exception_translator([](std::exception_ptr error) { // NOLINT(performance-unnecessary-value-param)
        // An exception that no catch clause here takes leaves the lambda, and pybind11 offers it
        // to the translators registered earlier. That is how py::value_error and Python errors
        // already set still get through.
        try {
            // Rethrowing a null exception_ptr is undefined behaviour, hence the test.
            if (error)
                std::rethrow_exception(error);
        } catch (const status_error &e) {
            set_python_error(e);
        }
    });

    // The add_ functions below define their methods on this same object, so it has to exist before
    // they are called.
    client_class c(m, "Client",
                   "Client(name: str = 'vsan python', vdc: int = 1, timeout: float | None = None,\n"
                   "       runtime_dir: str | None = None)\n\n"
                   "One transport session with the VSAN manager, bound when the client is\n"
                   "made: name is the session's name in the manager's log, vdc the VDC\n"
                   "whose manager its requests go to, timeout the longest wait for a reply\n"
                   "in seconds (None: no limit; a reply that does not come in time raises\n"
                   "ReplyTimeout), runtime_dir the directory of the manager's sockets for\n"
                   "this session (None: VSAN_RUNTIME_DIR or the platform's default).\n\n"
                   "Every method sends one request (or two, where it says so) and waits\n"
                   "for its reply with the GIL released; Ctrl-C during the wait raises\n"
                   "KeyboardInterrupt and leaves the client usable.  Failures raise\n"
                   "VsanError subclasses; bad arguments raise TypeError or ValueError with\n"
                   "nothing sent.  A client is a context manager that closes itself.");
    // name and vdc arrive as plain handles so that arg_name and arg_u32 do the checking and can
    // name the argument. The client constructor then checks the timeout and the range of vdc (1 to
    // 256) before it binds; when it throws, no Python object comes into being.
    c.def(py::init([](py::handle name, py::handle vdc, std::optional<double> timeout,
                      const std::optional<std::string> &runtime_dir) {
              return std::make_unique<client>(arg_name(name, "name"), arg_u32(vdc, "vdc"), timeout, runtime_dir);
          }),
          py::arg("name") = "vsan python", py::arg("vdc") = 1, py::arg("timeout") = py::none(),
          py::arg("runtime_dir") = py::none());
    // The first call marks the client closed, then waits for calls in flight to leave before it
    // unbinds the main session. Later calls return at once, so closing twice does nothing more.
    c.def("close", &client::close,
          "close() -> None\n\nCloses the session; calls still waiting end with TransportError.");
    // Takes and returns the Python object itself, so the name after "as" is the same client and
    // not a second wrapper.
    c.def("__enter__", [](py::object self) { return self; });
    // The exception details in args are ignored and None is returned, so an exception raised in
    // the with block goes on to the caller.
    c.def("__exit__", [](client &self, const py::args &) { self.close(); });
    // The timeout here is this request's own and does not come from the client. It must lie
    // strictly between 0 and 86400 seconds, and the session's usual slice limit is put back
    // afterwards.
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
    // The name goes through Python's repr, which quotes and escapes it: a client named x with VDC
    // 1 prints as <vsan.Client 'x' vdc=1>, and with " closed" before the bracket after close().
    c.def("__repr__", [](const client &self) {
        return "<vsan.Client " + std::string(py::repr(py::str(self.name()))) + " vdc=" + std::to_string(self.vdc()) +
               (self.closed() ? " closed>" : ">");
    });

    // These calls fill the class, and families such as add_port and add_query also enter their
    // decoders in the table that decode_reply searches. Without its call, a family loses both.
    // add_query and add_notify take m as well because they define module functions.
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
        "strerror", [](py::handle status) { return std::string(vsan_strerror(arg_u32(status, "status"))); },
        py::arg("status"),
        "strerror(status: int) -> str\n\n"
        "The library's short text for a status word (\"manager status\" for the\n"
        "manager's own words).");
    // Runs the same function that the live request uses: opcode 114 finds decode_port_show, which
    // port_show also hands to request(). A captured payload therefore gives the same result or
    // error as a live one.
    m.def(
        "decode_reply",
        [](py::handle opcode, const py::bytes &data) {
            uint32_t code = arg_u32(opcode, "opcode");
            reply_decoder decode = find_reply_decoder(code);
            if (!decode)
                throw py::value_error("no request of the library has opcode " + std::to_string(code));
            // The decoder reads through a pointer into raw, so raw must outlive the call.
            std::string raw = data;
            return decode(reinterpret_cast<const uint8_t *>(raw.data()), static_cast<uint32_t>(raw.size()));
        },
        py::arg("opcode"), py::arg("data"),
        "decode_reply(opcode: int, data: bytes) -> object\n\n"
        "Decodes a reply payload captured elsewhere with the library's decoder\n"
        "for opcode, and returns what the Client method of that request\n"
        "returns for it, or raises what it raises (VsanError for a non-zero\n"
        "status or a malformed reply).  Replies 105 and 106 decode as for an\n"
        "empty request list (attrs, global_attrs); 141 accepts any name.");
}
