// How decoded arguments are shown in the call log (and wherever a call's
// arguments are given as JSON): numbers as numbers, names as strings of
// printable_text, bitmaps as range text "1-10,20", bytes as lower-case hex.
// The members of an object come in name order.  Each family's show()
// overloads sit beside its parsers (codec/<family>.hpp), written through
// json_text (codec/json_text.hpp); this gathers them.
#pragma once

#include <string>

#include "codec/codec.hpp"
#include "codec/json_text.hpp"

namespace vsan::sim::codec {

// The arguments' JSON text: {"vsan":10}.
template <class Args>
std::string shown(const Args &a)
{
    std::string text;
    json_text out(text);
    show(out, a);
    return text;
}

} // namespace vsan::sim::codec
