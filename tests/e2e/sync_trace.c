/* Preloaded into vsan-simd by the state test: writes one byte to the file
 * $VSAN_SYNC_TRACE for each event the test orders, 'S' once a flush of a
 * file whose path starts with $VSAN_SYNC_PATH has returned, 'R' before a
 * datagram is sent.  A reply that follows a change must come after an 'S'. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

static const char *trace, *watched;

__attribute__((constructor)) static void start_trace(void)
{
    trace = getenv("VSAN_SYNC_TRACE");
    watched = getenv("VSAN_SYNC_PATH");
}

/* Opened for each event, so that the simulator holds no descriptor of
 * the shim's when it ends. */
static void note(char event)
{
    if (!trace || !watched)
        return;
    int fd = open(trace, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    (void)!syscall(SYS_write, fd, &event, 1);
    close(fd);
}

static int watched_file(int fd)
{
    char link[64], path[4096];
    (void)snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, path, sizeof path - 1);
    if (n <= 0 || !watched)
        return 0;
    path[n] = '\0';
    return strncmp(path, watched, strlen(watched)) == 0;
}

int fsync(int fd)
{
    int (*real)(int) = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
    int rc = real(fd);
    if (rc == 0 && watched_file(fd))
        note('S');
    return rc;
}

int fdatasync(int fd)
{
    int (*real)(int) = (int (*)(int))dlsym(RTLD_NEXT, "fdatasync");
    int rc = real(fd);
    if (rc == 0 && watched_file(fd))
        note('S');
    return rc;
}

ssize_t sendmsg(int fd, const struct msghdr *msg, int flags)
{
    ssize_t (*real)(int, const struct msghdr *, int) =
        (ssize_t (*)(int, const struct msghdr *, int))dlsym(RTLD_NEXT, "sendmsg");
    note('R');
    return real(fd, msg, flags);
}
