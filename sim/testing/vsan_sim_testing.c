/* Starting and stopping a private vsan-simd for a test. */
#define _GNU_SOURCE
#include "vsan_sim_testing.h"
#include "sim_internal.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "vsan_host.h"

/* How long a simulator may take to say it is ready before it counts as hung. */
#define READY_LIMIT_MS 60000

struct vsan_sim {
    pid_t pid;      /* 0 once reaped */
    int status;     /* exit status once reaped */
    char *dir;      /* runtime directory, removed on stop */
    char *binary;   /* as the options named it (NULL: PATH), for a restart */
    char **args;    /* the further arguments, NULL-ended, for a restart */
    uint32_t session; /* the kit's control session, 0 until bound */
    void *kit;      /* the typed calls' state (handlers), freed by kit_free */
    void (*kit_free)(vsan_sim *sim);
    int ready_fd;   /* the ready pipe until its line came, else -1 */
};

static char *join(const char *a, const char *b)
{
    size_t na = strlen(a), nb = strlen(b);
    char *s = malloc(na + nb + 1);
    if (s) {
        memcpy(s, a, na); /* NOLINT(bugprone-not-null-terminated-result): the NUL comes with b */
        memcpy(s + na, b, nb + 1);
    }
    return s;
}

/* Returns 0 even when the removal fails, so that nftw goes on with the remaining entries. */
static int remove_entry(const char *path, const struct stat *st, int flag, struct FTW *ftw)
{
    (void)st;
    (void)flag;
    (void)ftw;
    (void)remove(path);
    return 0;
}

/* FTW_DEPTH visits the contents before their directory, which must be empty to be removed;
   FTW_PHYS removes symbolic links themselves and does not enter their targets. */
static void remove_tree(const char *dir)
{
    nftw(dir, remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

/* Uses the shell's convention for a death by signal: SIGKILL (9) gives 137, SIGTERM (15) gives
   143. */
static int exit_status(int wstatus)
{
    if (WIFEXITED(wstatus))
        return WEXITSTATUS(wstatus);
    if (WIFSIGNALED(wstatus))
        return 128 + WTERMSIG(wstatus);
    return -1;
}

/* Waits for the child once and keeps its status. Setting pid to 0 makes later calls do nothing and
   keeps a number that the system may reuse from being signalled. */
static void reap(vsan_sim *sim)
{
    int wstatus = 0;
    pid_t r;
    if (sim->pid == 0)
        return;
    do
        r = waitpid(sim->pid, &wstatus, 0);
    while (r < 0 && errno == EINTR);
    sim->status = r == sim->pid ? exit_status(wstatus) : -1;
    sim->pid = 0;
}

/* Writes the seed's JSON text to dir/seed.json; returns its path or NULL. */
static char *write_seed(const char *dir, const char *json)
{
    char *path = join(dir, "/seed.json");
    FILE *f = path ? fopen(path, "we") : NULL;
    if (!f) {
        free(path);
        return NULL;
    }
    int ok = fputs(json, f) >= 0;
    /* fclose stands first so that it runs even after a failed fputs. Its result counts because
       buffered text may not be written until then. */
    ok = fclose(f) == 0 && ok;
    if (!ok) {
        free(path);
        return NULL;
    }
    return path;
}

/* Reads up to the ready line from fd: 0, or -1 with errno (ECHILD when the
 * simulator closed the pipe first, ETIMEDOUT when it took too long). */
static int wait_ready(int fd)
{
    char line[4096];
    size_t have = 0;
    for (;;) {
        struct pollfd p = {fd, POLLIN, 0};
        int n = poll(&p, 1, READY_LIMIT_MS);
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0) {
            errno = ETIMEDOUT;
            return -1;
        }
        if (n < 0)
            return -1;
        ssize_t got = read(fd, line + have, sizeof line - 1 - have);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            errno = ECHILD;
            return -1;
        }
        have += (size_t)got;
        /* The line may arrive in pieces, so the whole buffer is searched after each read. The
           prefix \"vsan-simd ready \" is 16 characters; the directory after it is not compared. */
        if (memchr(line, '\n', have))
            return strncmp(line, "vsan-simd ready ", 16) == 0 ? 0 : (errno = EPROTO, -1);
        if (have == sizeof line - 1) {
            errno = EPROTO;
            return -1;
        }
    }
}

/* The path to run for name: name itself when it holds a '/', else the
 * first executable of that name on PATH (malloc'd); NULL with ENOENT. */
static char *find_binary(const char *name)
{
    if (strchr(name, '/'))
        return strdup(name);
    const char *path = getenv("PATH");
    for (const char *p = path ? path : "/usr/local/bin:/usr/bin:/bin"; *p;) {
        size_t len = strcspn(p, ":");
        char *dir = strndup(p, len);
        /* An empty PATH element means the current directory: in \"/bin::/opt\" the middle one
           gives \"./\" and then \"./name\". */
        char *slash = dir ? join(dir[0] ? dir : ".", "/") : NULL;
        char *full = slash ? join(slash, name) : NULL;
        free(dir);
        free(slash);
        if (!full)
            return NULL;
        if (access(full, X_OK) == 0)
            return full;
        free(full);
        p += len;
        if (*p == ':')
            ++p;
    }
    errno = ENOENT;
    return NULL;
}

/* In the child, between fork and exec: only calls that are safe there.
 * The simulator goes when the test does (SIGTERM when the thread that
 * started it ends), gets the ready pipe, an empty signal mask and the
 * default SIGPIPE, whatever the test set, and writes its stderr to
 * stderr_fd (the file that vsan_sim_stderr_tail reads).  An exec that
 * fails reports its errno on report_fd. */
static void exec_child(const char *path, char *const *argv, int ready_fd, int report_fd, int stderr_fd, pid_t parent)
{
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent)
        _exit(127);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, NULL);
    (void)signal(SIGPIPE, SIG_DFL);
    fcntl(ready_fd, F_SETFD, 0);
    if (stderr_fd >= 0)
        dup2(stderr_fd, 2);
    execv(path, argv);
    int e = errno;
    ssize_t ignored = write(report_fd, &e, sizeof e);
    (void)ignored;
    _exit(127);
}

static int spawn(vsan_sim *sim, const vsan_sim_options *o, const char *seed_path, int ready_fd)
{
    const char *env_binary = getenv("VSAN_SIMD");
    const char *binary = env_binary && *env_binary ? env_binary : o->binary ? o->binary : "vsan-simd";
    char *path = NULL;
    if (strcmp(binary, "vsan-simd") == 0)
        path = vsan_sim_internal_installed(VSAN_SIM_LIB_TO_SIMD);
    if (!path)
        path = find_binary(binary);
    if (!path) {
        int e = errno;
        (void)fprintf(stderr, "vsan_sim_start: cannot find %s: %s\n", binary, strerror(e));
        errno = e;
        return -1;
    }
    char fd_text[16];
    (void)snprintf(fd_text, sizeof fd_text, "%d", ready_fd);

    size_t extra = 0;
    while (o->args && o->args[extra])
        ++extra;
    const char **argv = calloc(extra + 8, sizeof *argv);
    int report[2];
    if (!argv || pipe2(report, O_CLOEXEC) != 0) {
        free(argv);
        free(path);
        return -1;
    }
    size_t n = 0;
    argv[n++] = binary;
    argv[n++] = "--runtime-dir";
    argv[n++] = sim->dir;
    argv[n++] = "--ready-fd";
    argv[n++] = fd_text;
    if (seed_path) {
        argv[n++] = "--seed";
        argv[n++] = seed_path;
    }
    for (size_t i = 0; i < extra; ++i)
        argv[n++] = o->args[i];
    argv[n] = NULL;

    char *err_path = join(sim->dir, "/vsan-simd.stderr");
    int err_fd = err_path ? open(err_path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600) : -1;
    free(err_path);
    pid_t parent = getpid();
    sim->pid = fork();
    if (sim->pid == 0)
        exec_child(path, (char *const *)argv, ready_fd, report[1], err_fd, parent);
    int e = errno;
    if (err_fd >= 0)
        close(err_fd);
    close(report[1]);
    free(argv);
    free(path);
    if (sim->pid < 0) {
        sim->pid = 0;
        close(report[0]);
        errno = e;
        return -1;
    }
    int exec_errno = 0;
    ssize_t got;
    do
        got = read(report[0], &exec_errno, sizeof exec_errno);
    while (got < 0 && errno == EINTR);
    close(report[0]);
    if (got == (ssize_t)sizeof exec_errno) {
        reap(sim);
        (void)fprintf(stderr, "vsan_sim_start: cannot run %s: %s\n", binary, strerror(exec_errno));
        errno = exec_errno;
        return -1;
    }
    return 0;
}

static void free_args(char **args)
{
    for (size_t i = 0; args && args[i]; ++i)
        free(args[i]);
    free(args);
}

/* What the simulator said on stderr, passed on to the test's own. */
static void pass_on_stderr(const vsan_sim *sim)
{
    char *path = join(sim->dir, "/vsan-simd.stderr");
    FILE *f = path ? fopen(path, "re") : NULL;
    char line[1024];
    while (f && fgets(line, sizeof line, f))
        (void)fputs(line, stderr);
    if (f)
        (void)fclose(f);
    free(path);
}

static vsan_sim *fail(vsan_sim *sim, int err)
{
    if (sim->ready_fd >= 0)
        close(sim->ready_fd);
    if (sim->pid)
        kill(sim->pid, SIGKILL);
    reap(sim);
    if (sim->dir) {
        pass_on_stderr(sim);
        remove_tree(sim->dir);
        free(sim->dir);
    }
    free(sim->binary);
    free_args(sim->args);
    free(sim);
    errno = err;
    return NULL;
}

/* Everything of a start up to the simulator's exec: its directory, seed
 * and process; its ready line is read by finish().  NULL with errno. */
static vsan_sim *begin(const vsan_sim_options *o)
{
    static const vsan_sim_options none = {NULL, NULL, NULL};
    if (!o)
        o = &none;
    vsan_sim *sim = calloc(1, sizeof *sim);
    if (!sim)
        return NULL;
    sim->ready_fd = -1;
    const char *tmp = getenv("TMPDIR");
    sim->dir = join(tmp && *tmp ? tmp : "/tmp", "/vsan-sim-XXXXXX");
    if (!sim->dir || !mkdtemp(sim->dir)) {
        int e = errno;
        free(sim->dir);
        sim->dir = NULL;
        return fail(sim, e);
    }

    size_t extra = 0;
    while (o->args && o->args[extra])
        ++extra;
    sim->args = calloc(extra + 1, sizeof *sim->args);
    if (!sim->args)
        return fail(sim, ENOMEM);
    for (size_t i = 0; i < extra; ++i)
        if (!(sim->args[i] = strdup(o->args[i])))
            return fail(sim, ENOMEM);
    if (o->binary && !(sim->binary = strdup(o->binary)))
        return fail(sim, ENOMEM);

    char *seed_path = NULL;
    if (o->seed && o->seed[strspn(o->seed, " \t\r\n")] == '{') {
        seed_path = write_seed(sim->dir, o->seed);
        if (!seed_path)
            return fail(sim, errno);
    }
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
        int e = errno;
        free(seed_path);
        return fail(sim, e);
    }
    int rc = spawn(sim, o, seed_path ? seed_path : o->seed, pipe_fds[1]);
    int e = errno;
    free(seed_path);
    close(pipe_fds[1]);
    if (rc != 0) {
        close(pipe_fds[0]);
        return fail(sim, e);
    }
    sim->ready_fd = pipe_fds[0];
    return sim;
}

/* Waits for the ready line of a simulator begin() started and points this
 * process at it; NULL with errno (sim freed) when it does not come. */
static vsan_sim *finish(vsan_sim *sim)
{
    if (!sim)
        return NULL;
    int rc = wait_ready(sim->ready_fd);
    int e = errno;
    close(sim->ready_fd);
    sim->ready_fd = -1;
    if (rc != 0) {
        if (e == ECHILD) {
            reap(sim);
            (void)fprintf(stderr, "vsan_sim_start: vsan-simd ended before it was ready (exit status %d)\n", sim->status);
        } else {
            (void)fprintf(stderr, "vsan_sim_start: no ready line from vsan-simd: %s\n", strerror(e));
        }
        return fail(sim, e);
    }
    if (setenv("VSAN_RUNTIME_DIR", sim->dir, 1) != 0)
        return fail(sim, errno);
    return sim;
}

vsan_sim *vsan_sim_start_opts(const vsan_sim_options *o)
{
    return finish(begin(o));
}

vsan_sim *vsan_sim_start(const char *seed, const char *const *args)
{
    vsan_sim_options o = {seed, args, NULL};
    return vsan_sim_start_opts(&o);
}

/* Sends sig and waits for the exit, so sig must be one that ends the simulator. After the first
   call, later ones send nothing and return the stored status. The directory stays until
   vsan_sim_stop(). */
int vsan_sim_kill(vsan_sim *sim, int sig)
{
    if (!sim)
        return -1;
    if (sim->pid)
        kill(sim->pid, sig);
    reap(sim);
    return sim->status;
}

int vsan_sim_stop(vsan_sim *sim)
{
    if (!sim)
        return -1;
    if (sim->kit_free)
        sim->kit_free(sim);
    if (sim->session)
        vsan_host_unbind(sim->session);
    int status = vsan_sim_kill(sim, SIGTERM);
    const char *current = getenv("VSAN_RUNTIME_DIR");
    if (current && strcmp(current, sim->dir) == 0)
        unsetenv("VSAN_RUNTIME_DIR");
    remove_tree(sim->dir);
    free(sim->dir);
    free(sim->binary);
    free_args(sim->args);
    free(sim);
    return status;
}

/* ---- For the typed calls (sim_internal.h) ---- */

/* An object of this library, whose address says where it was loaded from. */
static const char anchor = 0;

char *vsan_sim_internal_installed(const char *relative)
{
    Dl_info info;
    if (!relative || !*relative || dladdr(&anchor, &info) == 0 || !info.dli_fname)
        return NULL;
    char *lib = strdup(info.dli_fname);
    char *slash = lib ? strrchr(lib, '/') : NULL;
    if (!slash) {
        free(lib);
        return NULL;
    }
    slash[1] = '\0';
    char *path = join(lib, relative);
    free(lib);
    if (path && access(path, F_OK) != 0) {
        free(path);
        path = NULL;
    }
    return path;
}

uint32_t vsan_sim_internal_session(vsan_sim *sim)
{
    if (!sim->session) {
        uint32_t s = vsan_host_open("vsan_sim_testing", sim->dir, 1, READY_LIMIT_MS);
        if (s == VSAN_HOST_BIND_FAILED)
            return 0;
        sim->session = s;
    }
    return sim->session;
}

void **vsan_sim_internal_kit(vsan_sim *sim, void (*kit_free)(vsan_sim *sim))
{
    sim->kit_free = kit_free;
    return &sim->kit;
}

int vsan_sim_internal_respawn(vsan_sim *sim, const char *seed_json)
{
    if (sim->pid) {
        kill(sim->pid, SIGTERM);
        reap(sim);
    }
    char *seed_path = write_seed(sim->dir, seed_json);
    int pipe_fds[2];
    if (!seed_path || pipe2(pipe_fds, O_CLOEXEC) != 0) {
        free(seed_path);
        return -1;
    }
    vsan_sim_options o = {NULL, (const char *const *)sim->args, sim->binary};
    int rc = spawn(sim, &o, seed_path, pipe_fds[1]);
    int e = errno;
    free(seed_path);
    close(pipe_fds[1]);
    if (rc == 0) {
        rc = wait_ready(pipe_fds[0]);
        e = errno;
    }
    close(pipe_fds[0]);
    if (rc != 0 && sim->pid) {
        kill(sim->pid, SIGKILL);
        reap(sim);
    }
    errno = e;
    return rc;
}

const char *vsan_sim_runtime_dir(const vsan_sim *sim)
{
    return sim ? sim->dir : NULL;
}

/* Gives 0 for NULL and also once the simulator has been reaped. */
int vsan_sim_pid(const vsan_sim *sim)
{
    return sim ? (int)sim->pid : 0;
}

/* ---- Simulators started ahead ---- */

struct vsan_sim_pool {
    vsan_sim_options options; /* with copies of its texts */
    char *seed;
    char *binary;
    char **args;
    vsan_sim *spare;          /* started, its ready line not read yet */
    /* The thread that starts the spares, off the tests' way; it lives as
     * long as the pool, since a simulator ends with the thread that
     * started it. */
    pthread_t starter;
    int has_starter;
    pthread_mutex_t lock;
    pthread_cond_t changed;
    int wanted;               /* a spare is to be started */
    int quitting;
    pid_t *going;             /* simulators given back, still ending */
    char **going_dirs;
    size_t going_count, going_room;
};

static char *copy_or_null(const char *s)
{
    return s ? strdup(s) : NULL;
}

/* Reaps the simulators given back that have ended (all of them with
 * wait_all) and removes their directories. */
static void sweep(vsan_sim_pool *pool, int wait_all)
{
    for (size_t i = 0; i < pool->going_count;) {
        int wstatus = 0;
        pid_t r;
        do
            r = waitpid(pool->going[i], &wstatus, wait_all ? 0 : WNOHANG);
        while (r < 0 && errno == EINTR);
        if (r == 0) {
            ++i;
            continue;
        }
        remove_tree(pool->going_dirs[i]);
        free(pool->going_dirs[i]);
        pool->going[i] = pool->going[pool->going_count - 1];
        pool->going_dirs[i] = pool->going_dirs[pool->going_count - 1];
        --pool->going_count;
    }
}

static void *start_spares(void *arg)
{
    vsan_sim_pool *pool = arg;
    pthread_mutex_lock(&pool->lock);
    for (;;) {
        while (!pool->wanted && !pool->quitting)
            pthread_cond_wait(&pool->changed, &pool->lock);
        if (pool->quitting)
            break;
        pthread_mutex_unlock(&pool->lock);
        vsan_sim *spare = begin(&pool->options);
        pthread_mutex_lock(&pool->lock);
        pool->spare = spare;
        pool->wanted = 0;
        pthread_cond_broadcast(&pool->changed);
    }
    /* What this thread started ends as it ends. */
    if (pool->spare) {
        vsan_sim *spare = pool->spare;
        pool->spare = NULL;
        pthread_mutex_unlock(&pool->lock);
        if (spare->ready_fd >= 0) {
            close(spare->ready_fd);
            spare->ready_fd = -1;
        }
        (void)vsan_sim_stop(spare);
        return NULL;
    }
    pthread_mutex_unlock(&pool->lock);
    return NULL;
}

/* The spare, once the starter made it (NULL when it could not), and the
 * next one asked for. */
static vsan_sim *next_spare(vsan_sim_pool *pool)
{
    pthread_mutex_lock(&pool->lock);
    while (pool->wanted)
        pthread_cond_wait(&pool->changed, &pool->lock);
    vsan_sim *spare = pool->spare;
    pool->spare = NULL;
    pool->wanted = 1;
    pthread_cond_broadcast(&pool->changed);
    pthread_mutex_unlock(&pool->lock);
    return spare;
}

vsan_sim_pool *vsan_sim_pool_new(const vsan_sim_options *o)
{
    vsan_sim_pool *pool = calloc(1, sizeof *pool);
    if (!pool)
        return NULL;
    size_t extra = 0;
    while (o && o->args && o->args[extra])
        ++extra;
    pool->args = calloc(extra + 1, sizeof *pool->args);
    int ok = pool->args != NULL;
    for (size_t i = 0; ok && i < extra; ++i)
        ok = (pool->args[i] = strdup(o->args[i])) != NULL;
    pool->seed = o ? copy_or_null(o->seed) : NULL;
    pool->binary = o ? copy_or_null(o->binary) : NULL;
    ok = ok && (!o || !o->seed || pool->seed) && (!o || !o->binary || pool->binary);
    if (!ok) {
        vsan_sim_pool_free(pool);
        errno = ENOMEM;
        return NULL;
    }
    pool->options.seed = pool->seed;
    pool->options.args = (const char *const *)pool->args;
    pool->options.binary = pool->binary;
    pthread_mutex_init(&pool->lock, NULL);
    pthread_cond_init(&pool->changed, NULL);
    pool->wanted = 1;
    if (pthread_create(&pool->starter, NULL, start_spares, pool) != 0) {
        int e = errno;
        vsan_sim_pool_free(pool);
        errno = e;
        return NULL;
    }
    pool->has_starter = 1;
    return pool;
}

vsan_sim *vsan_sim_pool_take(vsan_sim_pool *pool)
{
    if (!pool)
        return NULL;
    sweep(pool, 0);
    vsan_sim *spare = next_spare(pool);
    return spare ? finish(spare) : vsan_sim_start_opts(&pool->options);
}

int vsan_sim_pool_give_back(vsan_sim_pool *pool, vsan_sim *sim)
{
    if (!pool || !sim)
        return -1;
    if (pool->going_count == pool->going_room) {
        size_t room = pool->going_room ? 2 * pool->going_room : 8;
        pid_t *going = realloc(pool->going, room * sizeof *going);
        if (going)
            pool->going = going;
        char **dirs = going ? realloc(pool->going_dirs, room * sizeof *dirs) : NULL;
        if (dirs)
            pool->going_dirs = dirs;
        if (!going || !dirs)
            return vsan_sim_stop(sim) == 0 ? 0 : -1;
        pool->going_room = room;
    }
    if (sim->kit_free)
        sim->kit_free(sim);
    if (sim->session)
        vsan_host_unbind(sim->session);
    const char *current = getenv("VSAN_RUNTIME_DIR");
    if (current && strcmp(current, sim->dir) == 0)
        unsetenv("VSAN_RUNTIME_DIR");
    if (sim->pid) {
        kill(sim->pid, SIGTERM);
        pool->going[pool->going_count] = sim->pid;
        pool->going_dirs[pool->going_count++] = sim->dir;
    } else {
        remove_tree(sim->dir);
        free(sim->dir);
    }
    free(sim->binary);
    free_args(sim->args);
    free(sim);
    return 0;
}

void vsan_sim_pool_free(vsan_sim_pool *pool)
{
    if (!pool)
        return;
    if (pool->has_starter) {
        pthread_mutex_lock(&pool->lock);
        pool->quitting = 1;
        pthread_cond_broadcast(&pool->changed);
        pthread_mutex_unlock(&pool->lock);
        pthread_join(pool->starter, NULL);
        pthread_mutex_destroy(&pool->lock);
        pthread_cond_destroy(&pool->changed);
    }
    sweep(pool, 1);
    free(pool->going);
    free(pool->going_dirs);
    free(pool->seed);
    free(pool->binary);
    free_args(pool->args);
    free(pool);
}
