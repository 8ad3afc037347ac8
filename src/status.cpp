// Texts for the library's status words, for tools and logs of callers.
#include "vsan.h"

extern "C" const char *vsan_strerror(uint32_t status)
{
    switch (status) {
    case VSAN_OK:
        return "success";
    case VSAN_ERR_NOT_FOUND:
        return "not found";
    case VSAN_ERR_FAILURE:
        return "malformed reply or no memory";
    case VSAN_ERR_RECV:
        return "receiving the reply failed";
    case VSAN_ERR_TRANSPORT:
        return "transport failure";
    default:
        return "manager status";
    }
}
