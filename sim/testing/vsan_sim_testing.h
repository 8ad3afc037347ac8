/*
 * vsan_sim_testing: start a private vsan-simd for a test and stop it again.
 *
 * vsan_sim_start makes a fresh runtime directory (under $TMPDIR, else
 * /tmp), starts vsan-simd in it with the given seed, waits for its ready
 * line and points this process's host platform at it (VSAN_RUNTIME_DIR).
 * vsan_sim_stop stops it (SIGTERM), waits for it and removes the directory.
 *
 * The vsan-simd that runs: $VSAN_SIMD when set, else the binary named in
 * the options, else vsan-simd found on PATH.  It is sent SIGTERM should
 * the thread that started it end first (a test that crashed or was killed
 * leaves no simulator behind), so start it from a thread that outlives it.
 * What it writes on stderr is kept in its directory (vsan_sim_stderr_tail)
 * and passed on to the test's stderr when it fails to start.
 *
 * The typed calls over a running simulator are in vsan_sim_kit.h.
 */
#ifndef VSAN_SIM_TESTING_H
#define VSAN_SIM_TESTING_H

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define VSAN_SIM_TESTING_API __attribute__((visibility("default")))
#else
#define VSAN_SIM_TESTING_API
#endif

typedef struct vsan_sim vsan_sim;

typedef struct vsan_sim_options {
    /* NULL: an empty database; text starting with '{': the seed's JSON
     * itself; anything else: the path of a seed file. */
    const char *seed;
    /* Further arguments for vsan-simd ("--state", "FILE", ...), ending with
     * NULL; NULL for none. */
    const char *const *args;
    /* The vsan-simd to run when VSAN_SIMD is not set; NULL: PATH lookup. */
    const char *binary;
} vsan_sim_options;

/* Returns a running simulator, or NULL with errno set and the reason on
 * stderr (a simulator that exits before its ready line: ECHILD). */
VSAN_SIM_TESTING_API vsan_sim *vsan_sim_start(const char *seed, const char *const *args);
VSAN_SIM_TESTING_API vsan_sim *vsan_sim_start_opts(const vsan_sim_options *options);

/* Stops the simulator, removes its runtime directory and frees sim.
 * Returns its exit status (0 for a clean stop; 128 + n when a signal n
 * ended it), -1 for a NULL sim. */
VSAN_SIM_TESTING_API int vsan_sim_stop(vsan_sim *sim);

/* Sends signal sig to the simulator and waits for it to end (e.g. SIGKILL
 * to test a crash); returns its exit status as vsan_sim_stop does.  The
 * directory stays until vsan_sim_stop. */
VSAN_SIM_TESTING_API int vsan_sim_kill(vsan_sim *sim, int sig);

/* The simulator's runtime directory (owned by sim). */
VSAN_SIM_TESTING_API const char *vsan_sim_runtime_dir(const vsan_sim *sim);

/* The simulator's process id (0 once it has ended). */
VSAN_SIM_TESTING_API int vsan_sim_pid(const vsan_sim *sim);

/* ---- A fresh simulator per test, started ahead ----
 * A pool keeps one simulator of its options started ahead: each test
 * takes a new process (never one another test used), whose start was
 * paid while the previous test ran (on a thread of the pool's own), and
 * gives it back, which stops it without waiting for it to end.  Give
 * back every simulator before freeing the pool: they end with it. */
typedef struct vsan_sim_pool vsan_sim_pool;

/* Returns a pool of simulators of options o (copied; NULL: an empty
 * database) with the first one starting, or NULL with errno. */
VSAN_SIM_TESTING_API vsan_sim_pool *vsan_sim_pool_new(const vsan_sim_options *o);
/* Returns a fresh running simulator, as vsan_sim_start does (NULL with
 * errno), and starts the next one. */
VSAN_SIM_TESTING_API vsan_sim *vsan_sim_pool_take(vsan_sim_pool *pool);
/* Returns 0 after stopping sim (SIGTERM; its directory is removed once it
 * ended) and freeing it, -1 for a NULL pool or sim. */
VSAN_SIM_TESTING_API int vsan_sim_pool_give_back(vsan_sim_pool *pool, vsan_sim *sim);
/* Stops the simulator started ahead, waits for those given back and frees pool (NULL is fine). */
VSAN_SIM_TESTING_API void vsan_sim_pool_free(vsan_sim_pool *pool);

#include "vsan_sim_kit.h"

#ifdef __cplusplus
}
#endif

#endif
