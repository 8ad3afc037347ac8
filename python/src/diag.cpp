// Diagnostic texts: the debug-flag text (134) and the generated ASCII text (113).
#include "family.hpp"

#include <cstring>
#include <utility>

namespace vsan_py {

namespace {

py::object text_result(uint32_t status, char *text)
{
    // Takes ownership before the status is looked at, so a text that comes along with a failing
    // status is freed when check raises.
    owned<char> copy;
    copy.ptr = text;
    check(status);
    // A good status with no text is reported as a failure, since strlen below must not be given a
    // null pointer.
    if (!copy.ptr)
        throw status_error{VSAN_ERR_FAILURE, "no memory for the text", false};
    return text_of(copy.ptr, std::strlen(copy.ptr));
}

py::object decode_debug_flags(const uint8_t *data, uint32_t size)
{
    char *text = nullptr;
    // The parser runs in its own statement because text is read as the next call's other argument,
    // and a nested call could pass the pointer before it was set.
    uint32_t status = vsan_show_debug_flags_parse_reply(&text, data, size);
    return text_result(status, text);
}

py::object decode_ascii(const uint8_t *data, uint32_t size)
{
    char *text = nullptr;
    uint32_t status = vsan_ascii_gen_parse_reply(&text, data, size);
    return text_result(status, text);
}

} // namespace

void add_diag(client_class &c)
{
    add_reply_decoder(VSAN_OP_DEBUG_FLAGS, decode_debug_flags);
    add_reply_decoder(VSAN_OP_ASCII, decode_ascii);

    c.def(
        "debug_flags",
        [](client &self) {
            owned<char> text;
            self.call(VSAN_OP_DEBUG_FLAGS, std::nullopt,
                      [&](uint32_t session) { return vsan_show_debug_flags(session, &text.ptr); });
            // The exchange empties text as it passes the pointer on, so exactly one owner frees
            // it. Until then text covers the case where the call raises.
            return text_result(VSAN_OK, std::exchange(text.ptr, nullptr));
        },
        "debug_flags() -> str\n\n"
        "Returns the manager's debug-flag text (request 134).  Raises\n"
        "FailureError for a text not terminated within the reply.");
    c.def(
        "ascii",
        [](client &self) {
            owned<char> text;
            self.call(VSAN_OP_ASCII, std::nullopt, [&](uint32_t session) { return vsan_ascii_gen(session, &text.ptr); });
            return text_result(VSAN_OK, std::exchange(text.ptr, nullptr));
        },
        "ascii() -> str\n\n"
        "Returns the ASCII text that the manager generates (request 113).\n"
        "Raises ManagerError for a status of the manager, FailureError for a\n"
        "malformed reply.");
}

} // namespace vsan_py
