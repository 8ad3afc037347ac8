// Conversions between Python values and the library's arguments and
// records, and the one way a status word becomes a Python exception.
// Every argument is checked here before anything is sent: a value of the
// wrong type is a TypeError, one out of range a ValueError.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "vsan.h"

namespace vsan_py {

namespace py = pybind11;

// A non-zero status word on its way to Python as a vsan.errors exception.
struct status_error {
    status_error(uint32_t s, std::string d = {}, bool t = false) : status(s), detail(std::move(d)), timed_out(t) {}
    // Every field: the request and VSAN it is about, the errno, lost notifications.
    status_error(uint32_t s, std::string d, bool t, uint32_t op, std::optional<uint32_t> v, int e = 0, bool l = false)
        : status(s), detail(std::move(d)), timed_out(t), opcode(op), vsan(v), err(e), lost(l)
    {
    }
    uint32_t status;
    std::string detail;
    bool timed_out = false;
    uint32_t opcode = 0;                // the request that failed (0: none)
    std::optional<uint32_t> vsan;       // the VSAN it was about
    int err = 0;                        // the errno of a transport failure
    bool lost = false;                  // notifications were lost
};

// The thread id of the interpreter's main thread, the one that runs signal
// handlers (taken when the module is imported).
unsigned long main_thread_ident();
void remember_main_thread();

// The most a request's payload may hold: one message of the host transport
// (65,536 bytes) less its 20-byte header.  A larger request is refused with
// ValueError before anything is sent.
inline constexpr size_t max_payload = 65516;
// Refuses a request whose payload would be bytes long.
void check_fits(size_t bytes, const char *what);

// Raises status_error for a non-zero status, with what was asked.
void check(uint32_t status, const char *what = nullptr);

// Sets the Python error for a status_error (used by the translator).
void set_python_error(const status_error &e);

// The module vsan._types, where the records and enums live.
py::module_ &types();
// types().attr(name)(args...), the usual way to build a record.
template <typename... Args>
py::object make(const char *name, Args &&...args)
{
    return types().attr(name)(std::forward<Args>(args)...);
}

// ---- arguments --------------------------------------------------------------
uint32_t arg_u32(py::handle value, const char *name);
// A C string for the library: str without NUL characters, as UTF-8.
std::string arg_name(py::handle value, const char *name);
// Attribute value bytes: a bytes-like object, or an int sent as a
// big-endian word.  allow_empty: a get (no value) is meant.
std::vector<uint8_t> arg_value(py::handle value, const char *name, bool allow_empty = false);
// A buffer of bytes (bytes, bytearray, memoryview, array of bytes...).
std::vector<uint8_t> arg_buffer(py::handle value, const char *name);
// An iterable of VSAN ids 0..4095 (a set, a range, ...) as a bitmap.
vsan_bitmap arg_vsans(py::handle value, const char *name);
// A port identifier of the update requests: 8 bytes, or an int that is the
// interface index (big-endian in bytes 0-3, then four zero bytes).
vsan_port_id arg_port_id(py::handle value, const char *name);
// A sequence of u32 values.
std::vector<uint32_t> arg_u32_list(py::handle value, const char *name);

// ---- results ----------------------------------------------------------------
py::frozenset vsans_of(const uint8_t *bits, size_t len = VSAN_BITMAP_BYTES);
py::bytes bytes_of(const void *data, size_t len);
py::str text_of(const char *data, size_t len);
py::object state_of(uint32_t word);
py::object media_of(uint32_t word);

// A malloc'd buffer the library handed out, freed on every path.
template <typename T = void>
struct owned {
    T *ptr = nullptr;
    owned() = default;
    owned(const owned &) = delete;
    owned &operator=(const owned &) = delete;
    ~owned() { std::free(ptr); }
};

// A request payload as a builder leaves it.
struct payload {
    void *data = nullptr;
    uint32_t len = 0;
    payload() = default;
    payload(const payload &) = delete;
    payload &operator=(const payload &) = delete;
    ~payload() { std::free(data); }
};

} // namespace vsan_py
