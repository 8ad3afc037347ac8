// Ownership of what the library and the host platform hand out with malloc.
#pragma once

#include <cstdlib>
#include <memory>

namespace vsanctl {

struct heap_free {
    void operator()(void *p) const { std::free(p); }
};

template <class T> using heap_ptr = std::unique_ptr<T, heap_free>;

} // namespace vsanctl
