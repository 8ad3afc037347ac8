// Descriptors 0-2 closed by the caller ("vsanctl ... >&-") would be taken
// by the next descriptor opened, such as a socket of the host library, and
// output meant for stdout would go there: /dev/null holds their places.
#pragma once

namespace vsanctl {

// Opens /dev/null on each of descriptors 0-2 that is closed; returns false
// when one cannot be opened.
bool standard_descriptors_open();

} // namespace vsanctl
