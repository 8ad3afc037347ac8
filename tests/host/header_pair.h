/* vsan_host.h compiles as strict C (header_c.c) and C++ (header_cxx.cpp)
 * beside vsan.h, whichever comes first, and its message record has the size
 * and layout that libvsan was built with. */
#include <stddef.h>
#ifdef VSAN_HOST_FIRST
#include <vsan_host.h>
#include <vsan.h>
#else
#include <vsan.h>
#include <vsan_host.h>
#endif

int main(void)
{
    mts_msg m;
    m.size = 0;
    return (sizeof(mts_msg) == 48 && offsetof(mts_msg, size) == 8 && offsetof(mts_msg, token) == 12 &&
            offsetof(mts_msg, opaque) == 16 && m.size == 0 && VSAN_HOST_BIND_FAILED == VSAN_LIB_SESSION &&
            VSAN_HOST_BIND_FAILED == MTS_BIND_FAILED && MTS_DEST_SIZE == 8 && MTS_RECV_OPTS_SIZE == 40 &&
            MTS_BIND_BLOCK_SIZE == 24 && vsan_host_notification_opcode("fctimer") == VSAN_HOST_NOTIFY_FCTIMER)
               ? 0
               : 1;
}
