/* A program that uses an installed libvsan.  With the host platform there
 * is no manager to reach, so the request reports a transport error. */
#include <stdio.h>
#include <vsan.h>

int main(void)
{
    uint32_t status = vsan_remove(VSAN_LIB_SESSION, 10);
    printf("vsan_remove: 0x%08x\n", (unsigned)status);
    return status == VSAN_ERR_TRANSPORT ? 0 : 1;
}
