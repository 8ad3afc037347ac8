/*
 * The switch platform's interfaces that libvsan calls: the message
 * transport, the configuration database and the interface-index conversion.
 *
 * libvsan.so leaves every one of these undefined and takes them at load time
 * from the platform library of the process.  The host stand-in
 * (libvsan-host.so, whose vsan_host.h includes this header) and a test's
 * fake implement exactly these prototypes.  Blocks handed to the transport
 * (bind block, receive options) are platform records: their words are in
 * host byte order, unlike payloads.  Includable with vsan.h in either order.
 */
#ifndef VSAN_PLATFORM_H
#define VSAN_PLATFORM_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A platform library exports these names whatever its visibility default. */
#if defined(__GNUC__)
#define VSAN_PLATFORM_API __attribute__((visibility("default")))
#else
#define VSAN_PLATFORM_API
#endif

/* A transport message record.  Callers own the storage (request drivers keep
 * a reply record on their stack); only the transport reads or writes it, and
 * releases what it owns with mts_drop. */
typedef struct mts_msg {
    void     *payload;   /* received payload, owned by the transport */
    uint32_t  size;      /* payload size in bytes */
    uint32_t  token;     /* request/reply token of a sent message */
    uint64_t  opaque[4]; /* the transport's own bookkeeping */
} mts_msg;

#define MTS_BIND_BLOCK_SIZE   24u /* bytes of the block handed to mts_bind */
#define MTS_RECV_OPTS_SIZE    40u /* bytes of the receive-options block (token in word 3) */
#define MTS_DEST_SIZE          8u /* bytes of a destination address */
#define MTS_BIND_FAILED       0xFFFFFFFFu /* what mts_bind returns on failure */

/* Returns a new session handle named name (copied; the caller keeps the
 * block), or MTS_BIND_FAILED with errno set. */
VSAN_PLATFORM_API uint32_t mts_bind(uint32_t kind, uint32_t instance, void *bind_block, const char *name);
/* Returns 0 once payload (len bytes, copied) is sent with opcode to the
 * manager that dest (MTS_DEST_SIZE bytes) names, filling the caller's *sent;
 * -1 with errno set. */
VSAN_PLATFORM_API int mts_send(uint32_t session, const void *dest, uint32_t opcode, const void *payload,
                               uint32_t len, mts_msg *sent, uint32_t flags, uint32_t reserved);
/* Returns the token of a sent request (never 0), or 0 for a record that names none. */
VSAN_PLATFORM_API uint32_t mts_rr_token_get(const mts_msg *sent);
/* Returns 0 with the reply to the token in word 3 of recv_opts in *reply
 * (released with mts_drop), or -1 with errno set (EINTR: a signal, the
 * request still waits). */
VSAN_PLATFORM_API int mts_recv(uint32_t session, mts_msg *reply, void *recv_opts);
/* Returns the payload of a received record, owned by the record until mts_drop. */
VSAN_PLATFORM_API void *mts_payload_get(const mts_msg *msg);
/* Returns the payload size in bytes of a received record. */
VSAN_PLATFORM_API uint32_t mts_payload_size(const mts_msg *msg);
/* Returns 0 after releasing what the record owns, -1 with errno set for a
 * record it does not know. */
VSAN_PLATFORM_API int mts_drop(uint32_t session, mts_msg *msg);
/* Returns 0 with the maximum VSAN count in *max_vsans, -1 with errno set (nothing stored). */
VSAN_PLATFORM_API int pdb_get_max_vsans(uint32_t *max_vsans);
/* Returns the payload form of a host interface index. */
VSAN_PLATFORM_API uint32_t hton_if_index(uint32_t if_index);
/* Returns the host form of a payload interface index; inverse of hton_if_index. */
VSAN_PLATFORM_API uint32_t ntoh_if_index(uint32_t if_index);

#ifdef __cplusplus
}
#endif

#endif
