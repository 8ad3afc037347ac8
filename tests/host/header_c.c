/* vsan_host.h compiles as strict C beside vsan.h, and its message record
 * has the size and layout that libvsan was built with. */
#include <stddef.h>
#include <vsan.h>
#include <vsan_host.h>

int main(void)
{
    mts_msg m;
    m.size = 0;
    return (sizeof(mts_msg) == 48 && offsetof(mts_msg, size) == 8 && offsetof(mts_msg, token) == 12 &&
            offsetof(mts_msg, opaque) == 16 && m.size == 0 && VSAN_HOST_BIND_FAILED == VSAN_LIB_SESSION)
               ? 0
               : 1;
}
