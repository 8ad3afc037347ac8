/*
 * The platform interfaces libvsan.so takes at load time, for the fuzz
 * targets: the decoders need only the interface-index conversion; the
 * transport and the configuration database refuse every call.
 *
 * The conversion is deliberately not the identity (byte swap, then a mask),
 * so that a codec that forgets a conversion, or converts twice, is seen.
 */
#include <errno.h>
#include <stdint.h>

#include "vsan_platform.h"

static uint32_t swap32(uint32_t v)
{
    return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}

uint32_t hton_if_index(uint32_t if_index) { return swap32(if_index) ^ 0x5A0FF0A5u; }
uint32_t ntoh_if_index(uint32_t if_index) { return swap32(if_index ^ 0x5A0FF0A5u); }

uint32_t mts_bind(uint32_t kind, uint32_t instance, void *bind_block, const char *name)
{
    (void)kind, (void)instance, (void)bind_block, (void)name;
    errno = ENOSYS;
    return MTS_BIND_FAILED;
}

int mts_send(uint32_t session, const void *dest, uint32_t opcode, const void *payload, uint32_t len,
             mts_msg *sent, uint32_t flags, uint32_t reserved)
{
    (void)session, (void)dest, (void)opcode, (void)payload, (void)len, (void)sent, (void)flags, (void)reserved;
    errno = ENOSYS;
    return -1;
}

uint32_t mts_rr_token_get(const mts_msg *sent) { return sent ? sent->token : 0; }

int mts_recv(uint32_t session, mts_msg *reply, void *recv_opts)
{
    (void)session, (void)reply, (void)recv_opts;
    errno = ENOSYS;
    return -1;
}

void *mts_payload_get(const mts_msg *msg) { return msg->payload; }
uint32_t mts_payload_size(const mts_msg *msg) { return msg->size; }

int mts_drop(uint32_t session, mts_msg *msg)
{
    (void)session, (void)msg;
    return -1;
}

int pdb_get_max_vsans(uint32_t *max_vsans)
{
    (void)max_vsans;
    return -1;
}
