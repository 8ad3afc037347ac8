/*
 * The switch platform's interfaces that libvsan calls: the message
 * transport, the configuration database and the interface-index conversion.
 *
 * libvsan.so leaves every one of these undefined and takes them at load time
 * from the platform library of the process.  The host stand-in
 * (platform/host) and the test fake implement exactly these prototypes.
 * Blocks handed to the transport (bind block, receive options) are platform
 * records: their words are in host byte order, unlike payloads.
 */
#ifndef VSAN_TRANSPORT_PLATFORM_H
#define VSAN_TRANSPORT_PLATFORM_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A transport message record.  Callers own the storage (request drivers keep
 * a reply record on their stack); only the transport reads or writes it. */
typedef struct mts_msg {
    void     *payload;   /* received payload, owned by the transport */
    uint32_t  size;      /* payload size in bytes */
    uint32_t  token;     /* request/reply token of a sent message */
    uint64_t  opaque[4]; /* the transport's own bookkeeping */
} mts_msg;

#define MTS_BIND_BLOCK_SIZE   24u /* bytes of the block handed to mts_bind */
#define MTS_RECV_OPTS_SIZE    40u /* bytes of the receive-options block */
#define MTS_DEST_SIZE          8u /* bytes of a destination address */
#define MTS_BIND_FAILED       0xFFFFFFFFu

uint32_t mts_bind(uint32_t kind, uint32_t instance, void *bind_block, const char *name); /* 0xFFFFFFFF = failure */
int      mts_send(uint32_t session, const void *dest, uint32_t opcode, const void *payload,
                  uint32_t len, mts_msg *sent, uint32_t flags, uint32_t reserved);     /* -1 = failure */
uint32_t mts_rr_token_get(const mts_msg *sent);                                         /* 0 = failure */
int      mts_recv(uint32_t session, mts_msg *reply, void *recv_opts);                   /* < 0 = failure, errno set */
void    *mts_payload_get(const mts_msg *msg);
uint32_t mts_payload_size(const mts_msg *msg);
int      mts_drop(uint32_t session, mts_msg *msg);                                     /* -1 = failure */
int      pdb_get_max_vsans(uint32_t *max_vsans);                                       /* 0 = success */
uint32_t hton_if_index(uint32_t if_index);
uint32_t ntoh_if_index(uint32_t if_index);

#ifdef __cplusplus
}
#endif

#endif
