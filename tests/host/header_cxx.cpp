// The same checks as strict C++.
#include "header_c.c"
