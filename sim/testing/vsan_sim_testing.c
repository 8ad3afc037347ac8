/* Starting and stopping a private vsan-simd for a test. */
#define _GNU_SOURCE
#include "vsan_sim_testing.h"

#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

/* How long a simulator may take to say it is ready before it counts as hung. */
#define READY_LIMIT_MS 60000

/* Owns the child process and its directory. A nonzero pid marks a child that still has to be
   waited for. */
struct vsan_sim {
    pid_t pid;      /* 0 once reaped */
    int status;     /* exit status once reaped */
    char *dir;      /* runtime directory, removed on stop */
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
 * default SIGPIPE, whatever the test set.  An exec that fails reports its
 * errno on report_fd. */
static void exec_child(const char *path, char *const *argv, int ready_fd, int report_fd, pid_t parent)
{
    /* The death signal covers a parent that ends from now on. One that ended before this call is
       caught by comparing getppid() with the pid taken before the fork. */
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent)
        _exit(127);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, NULL);
    (void)signal(SIGPIPE, SIG_DFL);
    /* Clears close-on-exec so that the ready pipe survives the exec. report_fd keeps the flag, and
       its closing tells the parent that the exec worked. */
    fcntl(ready_fd, F_SETFD, 0);
    execv(path, argv);
    int e = errno;
    ssize_t ignored = write(report_fd, &e, sizeof e);
    (void)ignored;
    _exit(127);
}

/* Starts the child and returns 0 once its exec has succeeded, or -1 with errno. The path and argv
   are built before the fork, because malloc is not safe in the child of a threaded process. */
static int spawn(vsan_sim *sim, const vsan_sim_options *o, const char *seed_path, int ready_fd)
{
    const char *env_binary = getenv("VSAN_SIMD");
    /* A VSAN_SIMD that is set and not empty wins over the caller's choice, which wins over the
       default name. */
    const char *binary = env_binary && *env_binary ? env_binary : o->binary ? o->binary : "vsan-simd";
    char *path = find_binary(binary);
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
    /* Eight slots besides the caller's arguments: the program name, two each for --runtime-dir,
       --ready-fd and --seed, and the final NULL. Two extra arguments make ten. */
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

    pid_t parent = getpid();
    sim->pid = fork();
    if (sim->pid == 0)
        exec_child(path, (char *const *)argv, ready_fd, report[1], parent);
    int e = errno;
    /* The parent must drop its write end, or the read below would never see end of file after a
       successful exec. */
    close(report[1]);
    free(argv);
    free(path);
    if (sim->pid < 0) {
        sim->pid = 0;
        close(report[0]);
        errno = e;
        return -1;
    }
    /* A full int read here is the errno of a failed exec; end of file means that there is none to
       report. */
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

/* Undoes a start from whatever point it reached and returns NULL with err in errno. calloc left
   pid 0 and dir NULL, so parts that were not reached are skipped. err is a parameter because the
   cleanup may change errno. */
static vsan_sim *fail(vsan_sim *sim, int err)
{
    if (sim->pid)
        kill(sim->pid, SIGKILL);
    reap(sim);
    if (sim->dir) {
        remove_tree(sim->dir);
        free(sim->dir);
    }
    free(sim);
    errno = err;
    return NULL;
}

/* Makes the directory, writes the seed, spawns the simulator and waits for its ready line.
   VSAN_RUNTIME_DIR is set last, so a failed start leaves the caller's value alone. */
vsan_sim *vsan_sim_start_opts(const vsan_sim_options *o)
{
    static const vsan_sim_options none = {NULL, NULL, NULL};
    if (!o)
        o = &none;
    vsan_sim *sim = calloc(1, sizeof *sim);
    if (!sim)
        return NULL;
    const char *tmp = getenv("TMPDIR");
    sim->dir = join(tmp && *tmp ? tmp : "/tmp", "/vsan-sim-XXXXXX");
    if (!sim->dir || !mkdtemp(sim->dir)) {
        int e = errno;
        free(sim->dir);
        /* No directory was made, so fail() must not try to remove one. */
        sim->dir = NULL;
        return fail(sim, e);
    }

    char *seed_path = NULL;
    /* A seed whose first character after white space is '{' is JSON text and goes into a file in
       the private directory; anything else is passed on as a file name. */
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
    /* With this copy open, wait_ready() would get no end of file when the simulator exits early,
       and would wait for its time limit. */
    close(pipe_fds[1]);
    if (rc == 0) {
        rc = wait_ready(pipe_fds[0]);
        e = errno;
    }
    close(pipe_fds[0]);
    if (rc != 0) {
        if (e == ECHILD) {
            /* Reaped here to have the exit status for the message; the reap in fail() then finds
               pid 0. */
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
    int status = vsan_sim_kill(sim, SIGTERM);
    /* With two simulators the variable names the one started last; stopping the other must leave
       it set. The comparison needs sim->dir, so it comes before the free. */
    const char *current = getenv("VSAN_RUNTIME_DIR");
    if (current && strcmp(current, sim->dir) == 0)
        unsetenv("VSAN_RUNTIME_DIR");
    remove_tree(sim->dir);
    free(sim->dir);
    free(sim);
    return status;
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
