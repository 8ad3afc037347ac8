// The C boundary: no exception leaves an exported function.  Internal code
// returns errno values; an allocation that throws becomes ENOMEM here, after
// every destructor of the call has run (so nothing clobbers errno later).
#pragma once

#include <cerrno>
#include <new>

namespace vsan::host {

// Runs f, which returns 0 or an errno value; returns ok_value for 0 and
// failure (with errno set) otherwise.
template <class R, class F>
R c_call(R ok_value, R failure, F &&f) noexcept
{
    int e;
    try {
        e = f();
    } catch (const std::bad_alloc &) {
        e = ENOMEM;
    } catch (...) {
        e = EIO;
    }
    if (e == 0)
        return ok_value;
    errno = e;
    return failure;
}

} // namespace vsan::host
