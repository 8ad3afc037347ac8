/*
 * Converts Python arguments into the C values that requests take, turns reply data back into
 * Python objects, and carries failures across. The argument converters test the type first
 * (TypeError), then the range or size (ValueError), and return copies, so a request can run
 * without the GIL. A library failure travels as a status_error until set_python_error makes it the
 * pending Python exception. The main thread's ident is kept here too, and has to be stored before
 * the first wait that should notice signals.
 */
#include "values.hpp"

#include <cstring>

#include "wire/be.hpp"
#include "wire/bitmap.hpp"

namespace vsan_py {

// A null what becomes an empty detail, which set_python_error then reports as None.
void check(uint32_t status, const char *what)
{
    if (status != VSAN_OK)
        throw status_error{status, what ? what : "", false};
}

namespace {
// Stays 0 until remember_main_thread runs. Until then client::is_main_thread matches no thread, so
// waits do not run Python's signal handlers.
unsigned long main_ident = 0;
} // namespace

unsigned long main_thread_ident()
{
    return main_ident;
}

void remember_main_thread()
{
    // Asks threading instead of taking the caller's ident, so the answer holds even when another
    // thread makes this call.
    main_ident = py::module_::import("threading").attr("main_thread")().attr("ident").cast<unsigned long>();
}

void check_fits(size_t bytes, const char *what)
{
    // The limit is inclusive: exactly max_payload bytes still pass.
    if (bytes > max_payload)
        throw py::value_error(std::string(what) + " would make a request of " + std::to_string(bytes) +
                              " bytes; one message carries at most " + std::to_string(max_payload));
}

// Needs the GIL, and only sets the error; the caller has to return to Python with it pending. An
// opcode or err of 0 means there is none and becomes None, while vsan is an optional, so a VSAN of
// 0 would still be shown as 0.
void set_python_error(const status_error &e)
{
    py::object detail = e.detail.empty() ? py::object(py::none()) : py::object(py::str(e.detail));
    const char *request = e.opcode ? vsan_request_name(e.opcode) : nullptr;
    py::object name = request ? py::object(py::str(request)) : py::object(py::none());
    py::object vsan = e.vsan ? py::object(py::int_(*e.vsan)) : py::object(py::none());
    py::object err = e.err ? py::object(py::int_(e.err)) : py::object(py::none());
    py::object error = py::module_::import("vsan.errors")
                           .attr("error_for")(e.status, detail, e.timed_out, name, vsan, err, e.lost);
    // The class is read from the object that error_for built, so the choice of exception stays in
    // Python. PyErr_SetObject takes its own references, so error may go out of scope.
    PyErr_SetObject(reinterpret_cast<PyObject *>(Py_TYPE(error.ptr())), error.ptr());
}

// The module object is deliberately not deleted: a plain static would drop its reference at
// process exit, when the interpreter may already be gone.
py::module_ &types()
{
    // Imported once and kept for the life of the interpreter.
    static py::module_ *module = new py::module_(py::module_::import("vsan._types"));
    return *module;
}

namespace {

// Shows the type and not the value: a port of "5" gives "port must be an int, not str".
[[noreturn]] void type_error(const char *name, const char *expected, py::handle value)
{
    throw py::type_error(std::string(name) + " must be " + expected + ", not " +
                         std::string(py::str(py::type::handle_of(value).attr("__name__"))));
}

// bool is a subclass of int in Python, so without the second test True would pass as 1.
bool is_int(py::handle value)
{
    return PyLong_Check(value.ptr()) && !PyBool_Check(value.ptr());
}

uint64_t int_in_range(py::handle value, const char *name, uint64_t max)
{
    if (!is_int(value))
        type_error(name, "an int", value);
    // A value too big for long long sets overflow instead of raising, so 2**70 and -1 end in the
    // same ValueError. The sign is tested before the cast, which would turn a negative number into
    // a huge one.
    int overflow = 0;
    long long v = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
    if (overflow != 0 || v < 0 || static_cast<uint64_t>(v) > max)
        throw py::value_error(std::string(name) + " must be in 0.." + std::to_string(max) + ", not " +
                              std::string(py::repr(value)));
    return static_cast<uint64_t>(v);
}

} // namespace

uint32_t arg_u32(py::handle value, const char *name)
{
    return static_cast<uint32_t>(int_in_range(value, name, 0xFFFFFFFFu));
}

// The size is counted in UTF-8 bytes, not characters, so "é" counts as 2. Text that cannot be
// encoded, such as a lone surrogate, raises Python's own error. The UTF-8 buffer belongs to the
// str object, hence the copy.
std::string arg_name(py::handle value, const char *name)
{
    if (!PyUnicode_Check(value.ptr()))
        type_error(name, "a str", value);
    Py_ssize_t size = 0;
    const char *utf8 = PyUnicode_AsUTF8AndSize(value.ptr(), &size);
    if (!utf8)
        throw py::error_already_set();
    check_fits(static_cast<size_t>(size), name);
    std::string text(utf8, static_cast<size_t>(size));
    if (text.find('\0') != std::string::npos)
        throw py::value_error(std::string(name) + " must not hold a NUL character");
    return text;
}

std::vector<uint8_t> arg_buffer(py::handle value, const char *name)
{
    if (!PyObject_CheckBuffer(value.ptr()) || PyUnicode_Check(value.ptr()))
        type_error(name, "a bytes-like object", value);
    // Any buffer: bytes, bytearray, memoryview (of any format or shape),
    // array.array; read as its bytes in C order.
    Py_buffer view;
    if (PyObject_GetBuffer(value.ptr(), &view, PyBUF_FULL_RO) != 0)
        throw py::error_already_set();
    // view.len is the size of the elements seen through the view, not of the memory below it:
    // memoryview(b"abcd")[::2] gives 2 bytes, "ac".
    std::vector<uint8_t> out(static_cast<size_t>(view.len));
    // The result is held in rc so that the view is released before a failed copy throws.
    int rc = out.empty() ? 0 : PyBuffer_ToContiguous(out.data(), &view, view.len, 'C');
    PyBuffer_Release(&view);
    if (rc != 0)
        throw py::error_already_set();
    return out;
}

// An int becomes four big-endian bytes, whatever its size: 258 gives 00 00 01 02. Other values are
// copied as their bytes, and allow_empty matters only for those.
std::vector<uint8_t> arg_value(py::handle value, const char *name, bool allow_empty)
{
    std::vector<uint8_t> out;
    if (is_int(value)) {
        uint32_t word = arg_u32(value, name);
        auto b = vsan::wire::be32_bytes(word);
        out.assign(b.begin(), b.end());
        return out;
    }
    if (!PyObject_CheckBuffer(value.ptr()) || PyUnicode_Check(value.ptr()))
        type_error(name, "bytes or an int", value);
    // Checked before it is copied: a value of 100 MB never becomes a request.
    Py_buffer view;
    if (PyObject_GetBuffer(value.ptr(), &view, PyBUF_SIMPLE) == 0) {
        auto len = static_cast<size_t>(view.len);
        PyBuffer_Release(&view);
        check_fits(len, name);
    } else {
        // A view with gaps, such as one sliced with [::2], refuses PyBUF_SIMPLE, yet arg_buffer
        // can read it. The error must be cleared first, or it would stay pending during the next
        // Python calls.
        PyErr_Clear();
    }
    out = arg_buffer(value, name);
    if (out.empty() && !allow_empty)
        throw py::value_error(std::string(name) + " must not be empty");
    return out;
}

vsan_bitmap arg_vsans(py::handle value, const char *name)
{
    // Both str and bytes are iterable, and bytes would even yield ints, so b"\x01" would silently
    // mean VSAN 1.
    if (PyUnicode_Check(value.ptr()) || PyBytes_Check(value.ptr()) || !py::isinstance<py::iterable>(value))
        type_error(name, "an iterable of VSAN ids (a set or a range)", value);
    vsan_bitmap map{};
    map.len = VSAN_BITMAP_BYTES;
    for (py::handle item : value) {
        // The range check keeps ids of VSAN_MAX_VSANS and above away from bitmap_set. A repeated
        // id just sets its bit again.
        auto id = static_cast<uint32_t>(int_in_range(item, "a VSAN id", VSAN_MAX_VSANS - 1));
        vsan::wire::bitmap_set(map.bits, id);
    }
    return map;
}

// An int fills the first four bytes in big-endian order and the rest stay zero: 5 gives 00 00 00
// 05 00 00 00 00.
vsan_port_id arg_port_id(py::handle value, const char *name)
{
    vsan_port_id port{};
    if (is_int(value)) {
        uint32_t index = arg_u32(value, name);
        vsan::wire::store_be32(port.bytes, index);
        return port;
    }
    if (!PyBytes_Check(value.ptr()) && !PyByteArray_Check(value.ptr()))
        type_error(name, "an int or 8 bytes", value);
    // Empty input is let through here so that it gets the "must be 8 bytes, not 0" message below.
    std::vector<uint8_t> raw = arg_value(value, name, true);
    if (raw.size() != sizeof port.bytes)
        throw py::value_error(std::string(name) + " must be 8 bytes, not " + std::to_string(raw.size()));
    std::memcpy(port.bytes, raw.data(), sizeof port.bytes);
    return port;
}

// Keeps order and duplicates, unlike arg_vsans; an empty iterable gives an empty vector.
std::vector<uint32_t> arg_u32_list(py::handle value, const char *name)
{
    if (PyUnicode_Check(value.ptr()) || PyBytes_Check(value.ptr()) || !py::isinstance<py::iterable>(value))
        type_error(name, "an iterable of ints", value);
    std::vector<uint32_t> out;
    for (py::handle item : value)
        out.push_back(arg_u32(item, name));
    return out;
}

// The id is byte * 8 + bit, so bit 3 of byte 2 is VSAN 19. bitmap_has decides where that bit sits
// within the byte, so the layout is not repeated here.
py::frozenset vsans_of(const uint8_t *bits, size_t len)
{
    py::set ids;
    for (size_t byte = 0; byte < len; ++byte) {
        if (bits[byte] == 0)
            continue;
        for (unsigned bit = 0; bit < 8; ++bit)
            if (vsan::wire::bitmap_has(bits, static_cast<uint32_t>(byte * 8 + bit)))
                ids.add(py::int_(byte * 8 + bit));
    }
    return py::frozenset(ids);
}

py::bytes bytes_of(const void *data, size_t len)
{
    return py::bytes(static_cast<const char *>(data), len);
}

// Bytes that are not valid UTF-8 become replacement characters instead of raising. len alone sets
// the end, so a NUL inside it stays in the text.
py::str text_of(const char *data, size_t len)
{
    PyObject *text = PyUnicode_DecodeUTF8(data, static_cast<Py_ssize_t>(len), "replace");
    if (!text)
        throw py::error_already_set();
    return py::reinterpret_steal<py::str>(text);
}

// The word is passed on as it came, with no range check here; media_of does the same.
py::object state_of(uint32_t word)
{
    return make("VsanState", word);
}

py::object media_of(uint32_t word)
{
    return make("MediaType", word);
}

} // namespace vsan_py
