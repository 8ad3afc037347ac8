/* Creates a VSAN through a running vsan-simd, reads it back, and waits for
 * the notification that another process (vsanctl vsan remove 50) removed it. */
#include <stdio.h>
#include <vsan.h>
#include <vsan_host.h>

int main(void)
{
    uint32_t session = mts_bind(4, 0, NULL, "hello"), id = 0, state = 0, len = 0, w1, w2, w3;
    char name[33] = "";
    mts_msg note;
    if (session == VSAN_HOST_BIND_FAILED || vsan_host_subscribe(session) != 0) {
        perror("no VSAN manager (start vsan-simd)");
        return 1;
    }
    uint32_t status = vsan_create(session, 50, "fabric-east", 0);
    if (status == 0)
        status = vsan_name_to_id(session, "fabric-east", &id);
    if (status == 0) /* the manager keeps the name as attribute 4 */
        status = vsan_get_value_bounded(session, id, 4, name, sizeof name - 1, &len);
    if (status == 0)
        status = get_vsan_state(session, id, &state);
    if (status != 0) {
        fprintf(stderr, "VSAN request failed: %s (0x%08x)\n", vsan_strerror(status), (unsigned)status);
        return 1;
    }
    printf("VSAN %u is named %s, state %u; waiting for its removal\n", (unsigned)id, name, (unsigned)state);
    fflush(stdout);
    while (vsan_host_next_notification(session, &note, -1) == 0) {
        int deleted = vsan_host_msg_opcode(&note) == VSAN_HOST_NOTIFY_VSAN_DELETED &&
                      vsan_deleted_get_info(mts_payload_get(&note), mts_payload_size(&note), &w1, &w2, &w3) == 0 &&
                      w1 == id;
        mts_drop(session, &note);
        if (deleted) {
            printf("VSAN %u was removed\n", (unsigned)id);
            return 0;
        }
    }
    perror("waiting for notifications");
    return 1;
}
