/* The public header compiles as strict C and its records have the layout
 * that the library's callers and peers rely on. */
#include <stddef.h>
#include <vsan.h>

int main(void)
{
    vsan_bitmap b;
    vsan_port_id id;
    b.len = VSAN_BITMAP_BYTES;
    id.bytes[0] = 0;
    return (sizeof b == 516 && offsetof(vsan_bitmap, bits) == 4 && sizeof id == 8 &&
            sizeof(vsan_port_list) == 4 && VSAN_PORT_LIST_SIZE(2) == 28 &&
            offsetof(vsan_fctimer_values, values) == 532 && VSAN_LIB_SESSION == 0xFFFFFFFFu &&
            b.len == 512 && id.bytes[0] == 0)
               ? 0
               : 1;
}
