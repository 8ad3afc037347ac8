/* The test helper's C pair, as a C test program uses it: start a
 * simulator with a seed, talk to it through libvsan, stop it. */
#include <stdio.h>

#include "vsan.h"
#include "vsan_sim_testing.h"

int main(void)
{
    vsan_sim_options o = {"{\"vsans\": [{\"id\": 4, \"name\": \"four\"}]}", NULL, VSAN_SIMD_PATH};
    vsan_sim *sim = vsan_sim_start_opts(&o);
    if (!sim)
        return 1;
    uint32_t id = 0;
    uint32_t status = vsan_name_to_id(VSAN_LIB_SESSION, "four", &id);
    uint32_t created = vsan_create(VSAN_LIB_SESSION, 8, "eight", 0);
    int stopped = vsan_sim_stop(sim);
    if (status != VSAN_OK || id != 4 || created != VSAN_OK || stopped != 0) {
        (void)fprintf(stderr, "status %#x id %u create %#x stop %d\n", status, id, created, stopped);
        return 2;
    }
    return 0;
}
