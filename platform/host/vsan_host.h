/*
 * libvsan-host: the host stand-in for the switch platform.
 *
 * On a machine without a switch, this library gives libvsan the platform
 * interfaces it expects (message transport, configuration database,
 * interface-index conversion) over AF_UNIX SOCK_SEQPACKET sockets to a VSAN
 * manager such as vsan-simd, plus a few host-only calls for clients and
 * tools: notifications, a per-session timeout and VDC, the simulator's
 * control interface.  The wire format is described in docs/transport.md.
 *
 * Environment:
 *   VSAN_RUNTIME_DIR   directory of the managers' sockets; default
 *                      $XDG_RUNTIME_DIR/vsan, else /tmp/vsan-<uid> (its owner
 *                      and mode are checked before use).
 *   VSAN_TIMEOUT_MS    receive limit, in ms (digits only, 0..2147483647), of
 *                      every session without one of its own (set_timeout),
 *                      read as each wait starts; unset means no limit, 0
 *                      "only what has arrived"; a malformed value fails
 *                      mts_bind and waits (EINVAL).  Above 0 it also bounds
 *                      mts_bind's hello; 0 never does (a hello has not
 *                      arrived before it is asked for).
 *   VSAN_HOST_MAX_VSANS  the value of pdb_get_max_vsans: digits only,
 *                      1..4096 (default 4096).
 *
 * Every function is safe to call from several threads at once, on the same
 * session or on different ones.  No function raises SIGPIPE.
 */
#ifndef VSAN_HOST_H
#define VSAN_HOST_H

#include <stddef.h>
#include <stdint.h>

#include "vsan_platform.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define VSAN_HOST_API __attribute__((visibility("default")))
#else
#define VSAN_HOST_API
#endif

/* The failure of mts_bind and vsan_host_open, as callers of this header knew it. */
#define VSAN_HOST_BIND_FAILED MTS_BIND_FAILED

/* Notification opcodes, as vsan_host_msg_opcode names them. */
#define VSAN_HOST_NOTIFY_VSAN_DELETED 0x00010001u /* words 1..3: see docs/simulator.md */
#define VSAN_HOST_NOTIFY_FCTIMER      0x00010002u
#define VSAN_HOST_NOTIFY_RANGE_CONFIG 0x00010003u
#define VSAN_HOST_NOTIFY_ISCSI_LIST   0x00010004u

/* The opcode of a message that vsan-simd sends to a session that scripts
 * answers (control verb "handler_set"): a request for the test to answer,
 * as JSON; see docs/simulator.md.  Never sent to a session that scripts none. */
#define VSAN_HOST_SIM_HANDLER_CALL    0x00020001u

/* Returns the name of a notification opcode ("vsan_deleted", "fctimer",
 * "range_config", "iscsi_list"), or NULL for another value; static storage. */
static inline const char *vsan_host_notification_name(uint32_t opcode)
{
    switch (opcode) {
    case VSAN_HOST_NOTIFY_VSAN_DELETED: return "vsan_deleted";
    case VSAN_HOST_NOTIFY_FCTIMER: return "fctimer";
    case VSAN_HOST_NOTIFY_RANGE_CONFIG: return "range_config";
    case VSAN_HOST_NOTIFY_ISCSI_LIST: return "iscsi_list";
    default: return NULL;
    }
}

/* Returns the opcode of a notification name, or 0 for a name (or NULL) that is none. */
static inline uint32_t vsan_host_notification_opcode(const char *name)
{
    uint32_t op;
    for (op = VSAN_HOST_NOTIFY_VSAN_DELETED; op <= VSAN_HOST_NOTIFY_ISCSI_LIST; op++) {
        const char *n = vsan_host_notification_name(op);
        size_t k;
        if (!name)
            return 0;
        for (k = 0; n[k] != '\0' && n[k] == name[k]; k++) {
        }
        if (n[k] == '\0' && name[k] == '\0')
            return op;
    }
    return 0;
}

/* ---- The host manager's status words ------------------------------------
 * Every refusal of the host's VSAN manager (vsan-simd) carries one of these
 * words; they never take the value of a library code (VSAN_ERR_*).  On a
 * switch the manager's words are the switch's own: these are the host's. */
#define VSAN_HOST_STATUS_VSAN_ID_INVALID    0x40190101u /* a VSAN id outside 1..4094 */
#define VSAN_HOST_STATUS_VSAN_NOT_FOUND     0x40190102u /* no VSAN with that id or name */
#define VSAN_HOST_STATUS_VSAN_EXISTS        0x40190103u /* create: the id is taken */
#define VSAN_HOST_STATUS_NAME_IN_USE        0x40190104u /* create: another VSAN has the name */
#define VSAN_HOST_STATUS_NAME_INVALID       0x40190105u /* empty, too long, or holds a NUL */
#define VSAN_HOST_STATUS_ATTR_NOT_FOUND     0x40190106u /* remove: the VSAN has no such attribute */
#define VSAN_HOST_STATUS_ATTR_BAD_LENGTH    0x40190107u /* state or media type not 4 bytes */
#define VSAN_HOST_STATUS_ATTR_REQUIRED      0x40190108u /* remove: state and media type stay */
#define VSAN_HOST_STATUS_ATTR_SPACE_FULL    0x40190109u /* the attributes would pass their room */
#define VSAN_HOST_STATUS_PORT_NOT_FOUND     0x4019010au /* a read of a port nobody configured */
#define VSAN_HOST_STATUS_PORT_ID_INVALID    0x4019010bu /* a vsan_port_id whose bytes 4-7 are not 0 */
#define VSAN_HOST_STATUS_REPLY_TOO_LARGE    0x4019010cu /* the answer does not fit in one datagram */
#define VSAN_HOST_STATUS_MALFORMED          0x4019010du /* the request is short or malformed */
#define VSAN_HOST_STATUS_UNKNOWN_OPCODE     0x4019010eu /* no request has this opcode */
#define VSAN_HOST_STATUS_NO_MEMORY          0x4019010fu /* the manager ran out of memory */
#define VSAN_HOST_STATUS_STATE_WRITE_FAILED 0x40190110u /* the change could not be made durable */
#define VSAN_HOST_STATUS_VDC_UNKNOWN        0x40190111u /* a VDC this manager does not serve */
#define VSAN_HOST_STATUS_TABLE_FULL         0x40190112u /* no room for another port or device */
#define VSAN_HOST_STATUS_ATTR_READ_ONLY     0x40190113u /* a set or removal of the name (attribute 4) */
#define VSAN_HOST_STATUS_HANDLER_FAILED    0x40190114u /* a test's scripted handler failed or did not answer in time */

/* Returns the name of status: "ok" for 0, the library's codes as
 * "not_found", "failure", "recv", "transport", the words above as
 * "vsan_not_found" and so on; NULL for a word it does not know.  Static
 * storage. */
VSAN_HOST_API const char *vsan_host_status_name(uint32_t status);
/* Returns a short sentence for status ("no such VSAN"); for the library's
 * codes the same text as vsan_strerror; for a word it does not know a text
 * that says so and shows the word in hex.  Storage of the library, valid
 * until the calling thread's next call. */
VSAN_HOST_API const char *vsan_host_strerror(uint32_t status);
/* Returns 0 with the status word of name (as vsan_host_status_name gives
 * it) in *status, or -1 for a name it does not know (nothing stored). */
VSAN_HOST_API int vsan_host_status_from_name(const char *name, uint32_t *status);

/* ---- The platform's calls (vsan_platform.h), as the host serves them -----
 *
 * mts_bind(kind, instance, bind_block, name): a new session handle (never 0
 *   or MTS_BIND_FAILED) named name, connected to the manager of VDC 1 with
 *   its hello done; kind, instance and bind_block mean nothing on a host.
 *   The hello waits up to VSAN_TIMEOUT_MS when that is more than 0 (the
 *   calling thread's limit, set_thread_timeout, when it has one), else
 *   without a limit.  errno: ECONNREFUSED (no manager), EACCES (refused, or
 *   an unsafe runtime directory), ETIMEDOUT, ECANCELED (interrupt check).
 * mts_send: copies the payload; dest is the 8-byte address of a VDC's
 *   manager (docs/transport.md); EHOSTUNREACH for another address.
 * mts_recv: errno EINTR (a signal; the request still waits), ETIMEDOUT (the
 *   limit; the request still waits), ECANCELED (interrupted: the request is
 *   abandoned and its reply discarded when it comes), ECONNRESET (the
 *   manager went away), EBADMSG/EMSGSIZE (an invalid or oversized reply),
 *   EINVAL (a token that is not waiting), EBADF (an unknown session).
 * mts_drop: session is the one the record came from, or 0xFFFFFFFF
 *   (libvsan's own session, whatever it resolved to); -1 with EINVAL for a
 *   record it does not know or one already released.
 * pdb_get_max_vsans: VSAN_HOST_MAX_VSANS, default 4096; EINVAL for a
 *   malformed setting (not digits only, 0, or more than 4096).
 * hton_if_index / ntoh_if_index: big-endian byte order in payloads.
 */

/* ---- Interface names ------------------------------------------------------
 * One rule between the names operators give interfaces and the interface
 * index the manager keys its ports by (docs/simulator.md):
 *   fcSLOT/PORT    0x01000000 + (SLOT - 1) * 4096 + (PORT - 1), SLOT and PORT 1..4096
 *   port-channelN  0x04000000 + (N - 1), N 1..4096
 * Numbers are decimal without leading zeros; other indices have no name. */
#define VSAN_HOST_IF_NAME_SIZE 24u /* room for any name and its NUL */

/* Returns 0 with the interface index of name ("fc1/2", "port-channel3") in
 * *if_index, or -1 with EINVAL for a text that names no interface under the
 * rule (nothing stored). */
VSAN_HOST_API int vsan_host_if_index_from_name(const char *name, uint32_t *if_index);
/* Returns 0 with the name of if_index and its NUL in buf (size bytes, the
 * caller's), or -1 with ENOENT for an index that has no name, ERANGE when
 * buf is too small (VSAN_HOST_IF_NAME_SIZE is always enough). */
VSAN_HOST_API int vsan_host_if_name(uint32_t if_index, char *buf, size_t size);

/* ---- Host-only calls ------------------------------------------------------ */

/* Returns 0 once the manager sends every notification to session, or -1 with errno. */
VSAN_HOST_API int vsan_host_subscribe(uint32_t session);
/* Returns 0 with the next notification in *msg (released with mts_drop),
 * waiting up to timeout_ms (< 0: no limit, 0: only what has arrived; the
 * calling thread's limit, when shorter, bounds it too), or -1 with errno
 * (ETIMEDOUT when none came, EINTR for a signal, ECANCELED when
 * interrupted, ECONNRESET when the session has no connection left).  Every
 * message the manager addresses to the session comes this way, subscribed
 * or not (VSAN_HOST_SIM_HANDLER_CALL among them). */
VSAN_HOST_API int vsan_host_next_notification(uint32_t session, mts_msg *msg, int timeout_ms);
/* Returns 0 with the counts of messages that session lost since it was
 * opened (never decreasing; either pointer may be NULL): in *dropped those
 * its queue had no room for (65536 waiting), in *gaps the connections of
 * its subscription that went away (it subscribes again on the next one;
 * what the manager sent meanwhile is gone); -1 with EBADF for an unknown
 * session. */
VSAN_HOST_API int vsan_host_notifications_lost(uint32_t session, uint64_t *dropped, uint64_t *gaps);
/* Returns the opcode of a received record (a VSAN_HOST_NOTIFY_* for a notification), 0 for none. */
VSAN_HOST_API uint32_t vsan_host_msg_opcode(const mts_msg *msg);
/* Returns a descriptor that polls readable when a notification may be
 * waiting for vsan_host_next_notification(session, msg, 0); owned by the
 * session; -1 with errno for an unknown session. */
VSAN_HOST_API int vsan_host_notification_fd(uint32_t session);
/* Returns 0 after setting the receive limit of session (ms; < 0: no limit;
 * 0: only what has arrived), -1 for an unknown session. */
VSAN_HOST_API int vsan_host_set_timeout(uint32_t session, int timeout_ms);
/* Returns 0 after sending the session's requests for the manager of VDC 1
 * to the manager of VDC vdc instead (1..256), -1 with errno. */
VSAN_HOST_API int vsan_host_set_vdc(uint32_t session, uint32_t vdc);
/* ---- Sessions with deadlines and interruption ----------------------------- */

/* Returns a new session handle named name (copied) connected to the manager
 * of VDC vdc (1..256) in runtime_dir (NULL: the directory mts_bind uses),
 * with the connect and the hello done within deadline_ms (< 0: no limit;
 * 0 is refused with EINVAL, since a bind always waits for the manager's
 * hello), or MTS_BIND_FAILED with errno: ETIMEDOUT past the deadline,
 * ECANCELED when the calling thread's interrupt check fired, ECONNREFUSED,
 * ENOENT, EACCES, EINVAL.  The session reconnects in runtime_dir, and its
 * VDC-1 requests go to VDC vdc (vsan_host_set_vdc).  A connection that it
 * opens later (after a restart of the manager, or to another VDC) connects
 * and says hello within the receive limit when that is above 0, else
 * within deadline_ms. */
VSAN_HOST_API uint32_t vsan_host_open(const char *name, const char *runtime_dir, uint32_t vdc, int deadline_ms);

/* An interrupt check: returns non-zero when the wait should give up. */
typedef int (*vsan_host_interrupt_check)(void *ctx);
/* Returns 0 after making every blocking wait of the calling thread
 * (vsan_host_open, mts_bind, mts_recv, vsan_host_next_notification, and a
 * send's connect or wait for room, subscribe, sim_control) call check(ctx)
 * before it waits and at least every 50 ms while it waits, with no lock of
 * the library held, and fail with ECANCELED once check returns non-zero;
 * NULL removes it.  The check belongs to the calling thread only. */
VSAN_HOST_API int vsan_host_set_interrupt_check(vsan_host_interrupt_check check, void *ctx);
/* Returns 0 after making every wait in progress on session fail at once
 * with ECANCELED (a wait in its blocking receive when that receive's slice
 * of at most 4 ms ends; a wait that starts later is not affected); the session
 * stays usable, the interrupted request is abandoned and its reply, when
 * it comes, is discarded.  Safe in a signal handler (errno is kept) and
 * from any thread; -1 with EBADF for an unknown session. */
VSAN_HOST_API int vsan_host_interrupt(uint32_t session);
/* Returns 0 after setting the receive limit of the calling thread's waits
 * (ms, each wait from its start; < 0: the session's own limit), which then
 * takes the place of the session's and of VSAN_TIMEOUT_MS (mts_recv, a
 * send's wait for room, subscribe, sim_control, mts_bind's hello when above
 * 0) and bounds vsan_host_next_notification; vsan_host_open keeps its own
 * deadline.  The limit belongs to the calling thread only. */
VSAN_HOST_API int vsan_host_set_thread_timeout(int timeout_ms);

/* Returns 0 after closing session and releasing everything it holds, -1 for an unknown session. */
VSAN_HOST_API int vsan_host_unbind(uint32_t session);
/* Returns the runtime directory that sessions connect in (static storage,
 * the library's), or NULL with errno when none can be used. */
VSAN_HOST_API const char *vsan_host_runtime_dir(void);
/* Returns 0 with the simulator's JSON answer to request_json in *reply_json
 * (malloc'd, the caller frees it), or -1 with errno; see docs/simulator.md. */
VSAN_HOST_API int vsan_host_sim_control(uint32_t session, const char *request_json, char **reply_json);

#ifdef __cplusplus
}
#endif

#endif
