/* A libvsan client whose every result it prints, one line per call
 * ("name status errno"), so that a run with libvsan-capture.so preloaded can
 * be compared with one without.  Modes:
 *   families  one request of every opcode, and a notification
 *   one       one state request
 *   fork      a state request, then one in a forked child, then one more
 *   loop      state requests until killed ("ready" after the first)
 */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vsan.h>
#include <vsan_host.h>

/* errno is shown only for a non-zero status, since a call that succeeded may leave an old value in
   it. It is read as an argument, before printf itself can change it. The flush keeps the stdout
   buffer empty at a fork, so the child does not print the parent's lines a second time, and lets a
   reader at the other end of a pipe see each line at once. */
static void said(const char *name, uint32_t status)
{
    (void)printf("%s 0x%08x %d\n", name, (unsigned)status, status == 0 ? 0 : errno);
    (void)fflush(stdout);
}

/* A failed request is printed like the others and the next one is still made, so it shows in the
   output and not in the exit status. The order counts: the watcher subscribes before VSAN 50 is
   created and removed, and bits, count and vsan go from call to call without being reset. */
static void families(void)
{
    uint32_t id = 0, state = 0, port = 16777216, vsan = 10, count = 0, second_count = 0;
    char *text = NULL;
    vsan_attr get = {NULL, 0, VSAN_ATTR_STATE, 0, NULL};
    vsan_attr *list = &get;
    vsan_attr *globals = NULL;
    vsan_bitmap bits;
    vsan_port_id pid;
    void *entries = NULL;
    uint32_t *ports = NULL, *second = NULL;
    uint32_t one_port = 16777216;
    /* Static, so it starts zeroed: only the selector and one VSAN bit are set below. */
    static vsan_fctimer_values timers;
    char device[64] = "iqn.2000-01.com.example:disk1";
    uint32_t media = 0x01000000; /* VSAN_MEDIA_FC in payload order */
    mts_msg note;
    uint32_t watcher = vsan_host_open("capture watcher", NULL, 1, 5000);

    memset(&bits, 0, sizeof bits);
    bits.len = VSAN_BITMAP_BYTES;
    /* Bits run from the most significant down: VSAN 9 is in byte 9 / 8 = 1, at 0x80 >> (9 % 8) =
       0x40. */
    bits.bits[1] = 0x40; /* VSAN 9 */
    memset(&pid, 0, sizeof pid);
    pid.bytes[0] = 1;
    if (watcher == VSAN_HOST_BIND_FAILED || vsan_host_subscribe(watcher) != 0) {
        printf("watcher %d\n", errno);
        exit(1);
    }

    said("attr_update", vsan_search_and_update(VSAN_LIB_SESSION, &vsan, &list));
    free(get.value);
    said("global_attr_update", vsan_search_and_update_global_attr_list(VSAN_LIB_SESSION, &globals));
    vsan_attr_list_free(globals);
    said("find", vsan_get_vsans_for_attr_value(VSAN_LIB_SESSION, VSAN_ATTR_MEDIA_TYPE, 4, &media, &bits));
    said("state", get_vsan_state(VSAN_LIB_SESSION, 10, &state));
    said("name_to_id", vsan_name_to_id(VSAN_LIB_SESSION, "fabric-a", &id));
    said("create", vsan_create(VSAN_LIB_SESSION, 50, "capture-50", 0));
    said("remove", vsan_remove(VSAN_LIB_SESSION, 50));
    said("attr_remove", vsan_attr_remove(VSAN_LIB_SESSION, 10, 99));
    said("ascii", vsan_ascii_gen(VSAN_LIB_SESSION, &text));
    free(text);
    /* Cleared because the debug_flags call takes text again and it is freed after that: were the
       call to leave it untouched, the old block would be freed twice. */
    text = NULL;
    said("port", vsan_get_port_membership(VSAN_LIB_SESSION, port, &id));
    ports = &one_port; /* the reply hands out arrays of its own in their place */
    count = 1;
    said("port_active", vsan_get_port_active_membership(VSAN_LIB_SESSION, &ports, &count, &second, &second_count));
    /* one_port is on the stack, so ports may be freed only once the call has replaced it. */
    if (ports != &one_port)
        free(ports);
    free(second);
    said("trunk", vsan_get_port_trunking_membership(VSAN_LIB_SESSION, port, &bits));
    said("trunk_active", vsan_get_port_active_trunking_membership(VSAN_LIB_SESSION, &one_port, &bits));
    said("port_update", vsan_update_port_membership(VSAN_LIB_SESSION, pid, 20));
    said("trunk_update", vsan_update_port_trunking_membership(VSAN_LIB_SESSION, pid, 1, &bits));
    said("members", vsan_get_per_vsan_membership_info(VSAN_LIB_SESSION, 10, &entries, &count));
    free(entries);
    entries = NULL;
    said("trunk_members", vsan_get_per_vsan_trunking_membership_info(VSAN_LIB_SESSION, 10, &entries, &count));
    free(entries);
    said("debug_flags", vsan_show_debug_flags(VSAN_LIB_SESSION, &text));
    free(text);
    said("iscsi_get", vsan_get_iscsidevice_vsan_list(VSAN_LIB_SESSION, device, &bits));
    said("iscsi_set", vsan_set_iscsidevice_vsan_list(VSAN_LIB_SESSION, device, 0, &bits));
    timers.selector = 1;
    timers.vsans.len = VSAN_BITMAP_BYTES;
    timers.vsans.bits[1] = 0x20; /* VSAN 10 */
    said("fctimer", vsan_get_per_vsan_fctimer_values(VSAN_LIB_SESSION, &timers));
    /* The removal of VSAN 50 above was notified to the watcher. */
    while (vsan_host_next_notification(watcher, &note, 5000) == 0) {
        /* Read before the drop gives the message up. Notifications of other kinds are dropped
           without a line, so how many came first does not change the output. */
        uint32_t opcode = vsan_host_msg_opcode(&note);
        mts_drop(watcher, &note);
        if (opcode == VSAN_HOST_NOTIFY_VSAN_DELETED) {
            printf("notification vsan_deleted\n");
            break;
        }
    }
    vsan_host_unbind(watcher);
}

int main(int argc, char **argv)
{
    uint32_t state = 0;
    const char *mode = argc > 1 ? argv[1] : "one";
    if (strcmp(mode, "families") == 0) {
        families();
    } else if (strcmp(mode, "one") == 0) {
        said("state", get_vsan_state(VSAN_LIB_SESSION, 10, &state));
    } else if (strcmp(mode, "fork") == 0) {
        said("state", get_vsan_state(VSAN_LIB_SESSION, 10, &state));
        pid_t child = fork();
        if (child == 0) {
            said("child state", get_vsan_state(VSAN_LIB_SESSION, 20, &state));
            printf("child %d\n", (int)getpid());
            /* exit and not _exit: the child line may still be in the stdio buffer, and exit writes
               it out. */
            exit(0);
        }
        int status = 0;
        /* Waiting puts the child's lines ahead of the parent's last one, so the order of the
           output is fixed. */
        waitpid(child, &status, 0);
        said("state", get_vsan_state(VSAN_LIB_SESSION, 30, &state));
    } else if (strcmp(mode, "loop") == 0) {
        said("state", get_vsan_state(VSAN_LIB_SESSION, 10, &state));
        (void)printf("ready\n");
        (void)fflush(stdout);
        /* Prints nothing, so a reader that stops after "ready" cannot block the loop with a full
           pipe. */
        for (;;)
            (void)get_vsan_state(VSAN_LIB_SESSION, 10, &state);
    } else {
        (void)fprintf(stderr, "unknown mode %s\n", mode);
        return 2;
    }
    return 0;
}
