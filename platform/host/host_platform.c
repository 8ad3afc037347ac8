/*
 * Minimal host platform: enough for programs that use libvsan to link and
 * run on a machine without a switch.  There is no VSAN manager to reach yet,
 * so binding a session fails and every request reports a transport error.
 */
#include <errno.h>
#include <stddef.h>

#include "platform.h"

#define HOST_DEFAULT_MAX_VSANS 4096u

uint32_t mts_bind(uint32_t kind, uint32_t instance, void *bind_block, const char *name)
{
    (void)kind; (void)instance; (void)bind_block; (void)name;
    errno = ENOSYS;
    return MTS_BIND_FAILED;
}

int mts_send(uint32_t session, const void *dest, uint32_t opcode, const void *payload,
             uint32_t len, mts_msg *sent, uint32_t flags, uint32_t reserved)
{
    (void)session; (void)dest; (void)opcode; (void)payload; (void)len;
    (void)sent; (void)flags; (void)reserved;
    errno = ENOSYS;
    return -1;
}

uint32_t mts_rr_token_get(const mts_msg *sent)
{
    return sent ? sent->token : 0u;
}

int mts_recv(uint32_t session, mts_msg *reply, void *recv_opts)
{
    (void)session; (void)reply; (void)recv_opts;
    errno = ENOSYS;
    return -1;
}

void *mts_payload_get(const mts_msg *msg)
{
    return msg ? msg->payload : NULL;
}

uint32_t mts_payload_size(const mts_msg *msg)
{
    return msg ? msg->size : 0u;
}

int mts_drop(uint32_t session, mts_msg *msg)
{
    (void)session;
    return msg ? 0 : -1;
}

int pdb_get_max_vsans(uint32_t *max_vsans)
{
    if (max_vsans == NULL)
        return -1;
    *max_vsans = HOST_DEFAULT_MAX_VSANS;
    return 0;
}

/* The host keeps interface indices in one form only. */
uint32_t hton_if_index(uint32_t if_index) { return if_index; }
uint32_t ntoh_if_index(uint32_t if_index) { return if_index; }
