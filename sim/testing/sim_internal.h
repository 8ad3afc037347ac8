/* Between the helper's start and stop (vsan_sim_testing.c) and its typed
 * calls (kit_*.cpp); nothing here is exported. */
#ifndef VSAN_SIM_INTERNAL_H
#define VSAN_SIM_INTERNAL_H

#include <stdint.h>

#include "vsan_sim_testing.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The path relative (a path from the directory of this library) when it
 * exists (malloc'd), else NULL: how an installed tree finds its own
 * vsan-simd and templates wherever it was moved. */
char *vsan_sim_internal_installed(const char *relative);
/* The kit's control session to sim, bound on first use; 0 with errno when it cannot be. */
uint32_t vsan_sim_internal_session(vsan_sim *sim);
/* The slot of the typed calls' state; kit_free is called at stop. */
void **vsan_sim_internal_kit(vsan_sim *sim, void (*kit_free)(vsan_sim *sim));
/* Stops the simulator and starts it again in its directory with seed_json
 * as the seed (and the arguments it had); 0, or -1 with errno. */
int vsan_sim_internal_respawn(vsan_sim *sim, const char *seed_json);

#ifdef __cplusplus
}
#endif

#endif
