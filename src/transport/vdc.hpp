// Destination of the VSAN manager of a virtual device context, as the
// exchanges name it: the address itself is a wire fact (wire/vdc.hpp),
// shared with the host platform that reads it back.
#pragma once

#include "wire/vdc.hpp"

namespace vsan::transport {

using wire::vdc_dest_word0;

} // namespace vsan::transport
