/* A program that uses an installed libvsan and its host platform's header
 * (which brings vsan_platform.h).  With the host platform there is no
 * manager to reach, so the request reports a transport error. */
#include <stdio.h>
#include <string.h>
#include <vsan.h>
#include <vsan_host.h>

int main(void)
{
    uint32_t status = vsan_remove(VSAN_LIB_SESSION, 10);
    printf("vsan_remove: 0x%08x (%s)\n", (unsigned)status, vsan_host_status_name(status));
    return status == VSAN_ERR_TRANSPORT && strcmp(vsan_host_status_name(status), "transport") == 0 ? 0 : 1;
}
