/* The checks of header_pair.h as strict C. */
#include "header_pair.h"
