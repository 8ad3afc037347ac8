/*
 * libvsan: the client library through which switch processes talk to the
 * VSAN manager.
 *
 * Conventions that hold for every function below:
 *  - Results are u32 statuses: 0 is success, VSAN_ERR_* are the library's
 *    own, any other value is the manager's status word passed through.
 *  - The first parameter of a request function is a session value:
 *    VSAN_LIB_SESSION selects the library's own transport session, any other
 *    value is a session handle that the caller bound itself.
 *  - Builders (*_build_mts) allocate a request payload with malloc and hand
 *    it out through (buf, len); on failure *buf is NULL.  The caller frees it.
 *  - Decoders (*_parse_reply) only read the payload they are given.
 *  - Memory handed to callers comes from malloc and is released with free
 *    (attribute lists with vsan_attr_list_free).  An empty list or array is
 *    handed out as a NULL pointer with a count of 0.
 *  - All payload integers are 32-bit big-endian; records passed by pointer
 *    hold host integers.
 */
#ifndef VSAN_H
#define VSAN_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define VSAN_API __attribute__((visibility("default")))
#else
#define VSAN_API
#endif

/* ---- Status codes ------------------------------------------------------ */

#define VSAN_OK              0x00000000u
#define VSAN_ERR_NOT_FOUND   0x40190002u /* an attribute or entry asked for is not there */
#define VSAN_ERR_FAILURE     0x40190008u /* malformed or short payload, length mismatch, no memory */
#define VSAN_ERR_RECV        0x40190010u /* receiving the reply failed (not an interrupt) */
#define VSAN_ERR_TRANSPORT   0x40190011u /* bind, send, token, release or VDC record failed */

/* ---- Constants ---------------------------------------------------------- */

#define VSAN_LIB_SESSION     0xFFFFFFFFu /* use the library's own session */

#define VSAN_MAX_VSANS       4096u       /* VSAN ids of a bitmap run 0..4095 */
#define VSAN_BITMAP_BYTES    512u

#define VSAN_ATTR_STATE      1u          /* 4-byte big-endian value */
#define VSAN_STATE_ACTIVE    1u
#define VSAN_ATTR_MEDIA_TYPE 2u          /* 4-byte big-endian value */
#define VSAN_MEDIA_FC        1u

/* ---- Shared types ------------------------------------------------------- */

/* A set of VSANs: VSAN n is bit 0x80 >> (n % 8) of bits[n / 8].
 * len holds at most 512; decoders that fill a bitmap set it to 512. */
typedef struct vsan_bitmap {
    uint32_t len;
    uint8_t  bits[VSAN_BITMAP_BYTES];
} vsan_bitmap;

/* One attribute list node.  A get node has value_len 0 and value NULL;
 * a set node has value_len > 0 bytes at value (a heap buffer in lists that
 * the library builds). */
typedef struct vsan_attr {
    struct vsan_attr *next;
    uint32_t          reserved;  /* carried, never interpreted or sent */
    uint32_t          attr_id;
    uint32_t          value_len;
    void             *value;
} vsan_attr;

/* The 8-byte port identifier of the membership updates, copied byte for
 * byte; the library never looks inside it. */
typedef struct vsan_port_id {
    uint8_t bytes[8];
} vsan_port_id;

/* One entry of a port list: if_index in host form, 8 data bytes carried. */
typedef struct vsan_port_list_entry {
    uint32_t if_index;
    uint8_t  data[8];
} vsan_port_list_entry;

/* A port list: count entries of 12 bytes, 4 + 12 * count bytes in all. */
#if defined(__cplusplus) && defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"
#endif
typedef struct vsan_port_list {
    uint32_t             count;
    vsan_port_list_entry entries[];
} vsan_port_list;
#if defined(__cplusplus) && defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
#define VSAN_PORT_LIST_SIZE(count) ((size_t)4 + (size_t)12 * (size_t)(count))

/* Query and answer of the per-VSAN FC timer request. */
typedef struct vsan_fctimer_values {
    uint32_t    selector;
    uint32_t    reserved1;
    uint32_t    flag;                  /* the reply's flag byte, 0..255 */
    uint32_t    reserved2;
    vsan_bitmap vsans;
    uint32_t    values[VSAN_MAX_VSANS]; /* slot n: value of VSAN n */
} vsan_fctimer_values;

#if defined(__cplusplus)
#define VSAN_STATIC_ASSERT(c, m) static_assert(c, m)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define VSAN_STATIC_ASSERT(c, m) _Static_assert(c, m)
#else
#define VSAN_STATIC_ASSERT_JOIN2(a, b) a##b
#define VSAN_STATIC_ASSERT_JOIN(a, b) VSAN_STATIC_ASSERT_JOIN2(a, b)
#define VSAN_STATIC_ASSERT(c, m) \
    typedef char VSAN_STATIC_ASSERT_JOIN(vsan_static_assert_, __LINE__)[(c) ? 1 : -1]
#endif

VSAN_STATIC_ASSERT(sizeof(vsan_bitmap) == 516, "vsan_bitmap is 516 bytes");
VSAN_STATIC_ASSERT(offsetof(vsan_bitmap, bits) == 4, "bitmap bytes follow the length word");
VSAN_STATIC_ASSERT(sizeof(vsan_port_id) == 8, "vsan_port_id is 8 bytes");
VSAN_STATIC_ASSERT(sizeof(vsan_port_list_entry) == 12, "port list entries are 12 bytes");
VSAN_STATIC_ASSERT(offsetof(vsan_port_list, entries) == 4, "port list entries follow the count");
VSAN_STATIC_ASSERT(offsetof(vsan_attr, reserved) == sizeof(void *), "vsan_attr field order");
VSAN_STATIC_ASSERT(offsetof(vsan_attr, attr_id) == sizeof(void *) + 4, "vsan_attr field order");
VSAN_STATIC_ASSERT(offsetof(vsan_attr, value_len) == sizeof(void *) + 8, "vsan_attr field order");
VSAN_STATIC_ASSERT(offsetof(vsan_fctimer_values, vsans) == 16, "fctimer record layout");
VSAN_STATIC_ASSERT(offsetof(vsan_fctimer_values, values) == 532, "fctimer record layout");
VSAN_STATIC_ASSERT(sizeof(vsan_fctimer_values) == 532 + 4 * 4096, "fctimer record size");

/* ---- The table of requests ---------------------------------------------- */

/* Every request of the library, by opcode, with its one name: the name the
 * manager's call log, vsanctl and the Python binding all use. */
#define VSAN_OP_ATTR_UPDATE          105u  /* vsan_search_and_update, vsan_get_value */
#define VSAN_OP_GLOBAL_ATTR_UPDATE   106u  /* vsan_search_and_update_global_attr_list, ... */
#define VSAN_OP_FIND                 107u  /* vsan_get_vsans_for_attr_value, ... */
#define VSAN_OP_STATE                108u  /* is_vsan_active, get_vsan_state */
#define VSAN_OP_NAME_TO_ID           109u  /* vsan_name_to_id */
#define VSAN_OP_CREATE               110u  /* vsan_create */
#define VSAN_OP_REMOVE               111u  /* vsan_remove */
#define VSAN_OP_ATTR_REMOVE          112u  /* vsan_attr_remove */
#define VSAN_OP_ASCII                113u  /* vsan_ascii_gen */
#define VSAN_OP_PORT                 114u  /* vsan_get_port_membership */
#define VSAN_OP_PORT_ACTIVE          115u  /* vsan_get_port_active_membership */
#define VSAN_OP_TRUNK                116u  /* vsan_get_port_trunking_membership */
#define VSAN_OP_TRUNK_ACTIVE         117u  /* vsan_get_port_active_trunking_membership */
#define VSAN_OP_PORT_UPDATE          118u  /* vsan_update_port_membership */
#define VSAN_OP_TRUNK_UPDATE         119u  /* vsan_update_port_trunking_membership */
#define VSAN_OP_MEMBERS              120u  /* vsan_get_per_vsan_membership_info */
#define VSAN_OP_TRUNK_MEMBERS        121u  /* vsan_get_per_vsan_trunking_membership_info */
#define VSAN_OP_DEBUG_FLAGS          134u  /* vsan_show_debug_flags */
#define VSAN_OP_ISCSI_GET            141u  /* vsan_get_iscsidevice_vsan_list */
#define VSAN_OP_ISCSI_SET            142u  /* vsan_set_iscsidevice_vsan_list */
#define VSAN_OP_FCTIMER             8002u  /* vsan_get_per_vsan_fctimer_values */

#define VSAN_REQUEST_COUNT 21u

/* One row of the table of requests. */
typedef struct vsan_request_kind {
    uint32_t    opcode;
    const char *name;
} vsan_request_kind;

/* Returns the table of requests in opcode order (static storage, never
 * freed); *count, when not NULL, receives VSAN_REQUEST_COUNT.  Header-only:
 * nothing of it is exported by libvsan.so. */
static inline const vsan_request_kind *vsan_request_table(size_t *count)
{
    static const vsan_request_kind table[VSAN_REQUEST_COUNT] = {
        {VSAN_OP_ATTR_UPDATE, "attr_update"},     {VSAN_OP_GLOBAL_ATTR_UPDATE, "global_attr_update"},
        {VSAN_OP_FIND, "find"},                   {VSAN_OP_STATE, "state"},
        {VSAN_OP_NAME_TO_ID, "name_to_id"},       {VSAN_OP_CREATE, "create"},
        {VSAN_OP_REMOVE, "remove"},               {VSAN_OP_ATTR_REMOVE, "attr_remove"},
        {VSAN_OP_ASCII, "ascii"},                 {VSAN_OP_PORT, "port"},
        {VSAN_OP_PORT_ACTIVE, "port_active"},     {VSAN_OP_TRUNK, "trunk"},
        {VSAN_OP_TRUNK_ACTIVE, "trunk_active"},   {VSAN_OP_PORT_UPDATE, "port_update"},
        {VSAN_OP_TRUNK_UPDATE, "trunk_update"},   {VSAN_OP_MEMBERS, "members"},
        {VSAN_OP_TRUNK_MEMBERS, "trunk_members"}, {VSAN_OP_DEBUG_FLAGS, "debug_flags"},
        {VSAN_OP_ISCSI_GET, "iscsi_get"},         {VSAN_OP_ISCSI_SET, "iscsi_set"},
        {VSAN_OP_FCTIMER, "fctimer"},
    };
    if (count)
        *count = VSAN_REQUEST_COUNT;
    return table;
}

/* Returns the name of the request with opcode ("name_to_id"), or NULL for an
 * opcode that is no request of the library; static storage. */
static inline const char *vsan_request_name(uint32_t opcode)
{
    size_t n, i;
    const vsan_request_kind *t = vsan_request_table(&n);
    for (i = 0; i < n; i++)
        if (t[i].opcode == opcode)
            return t[i].name;
    return NULL;
}

/* Returns the opcode of the request called name, or 0 for a name (or NULL)
 * that is no request of the library; names match exactly. */
static inline uint32_t vsan_request_opcode(const char *name)
{
    size_t n, i, k;
    const vsan_request_kind *t = vsan_request_table(&n);
    if (!name)
        return 0;
    for (i = 0; i < n; i++) {
        for (k = 0; t[i].name[k] != '\0' && t[i].name[k] == name[k]; k++) {
        }
        if (t[i].name[k] == '\0' && name[k] == '\0')
            return t[i].opcode;
    }
    return 0;
}

/* The transport's message record, defined by the platform. */
struct mts_msg;

/* ---- Status texts -------------------------------------------------------- */

/* Returns a short static text for 0 and each VSAN_ERR_* code, and "manager
 * status" for any other value (a status word of the manager); never NULL,
 * owned by the library. */
VSAN_API const char *vsan_strerror(uint32_t status);

/* ---- Request exchange --------------------------------------------------- */

/* Sends payload (caller keeps it) with opcode to the VSAN manager and waits
 * for its reply; returns 0 with the reply in *reply, which the caller then
 * releases with the platform's mts_drop, or VSAN_ERR_TRANSPORT/VSAN_ERR_RECV. */
VSAN_API uint32_t vsan_mts_msg_send_recv(uint32_t session, const void *payload, uint32_t len,
                                         struct mts_msg *reply, uint32_t opcode);
/* As vsan_mts_msg_send_recv, addressed to the manager of the VDC; returns the same statuses. */
VSAN_API uint32_t vsan_mts_msg_send_recv_fcoe_vdc(uint32_t session, const void *payload, uint32_t len,
                                                  struct mts_msg *reply, uint32_t opcode);

/* ---- VSAN lifecycle ------------------------------------------------------ */

/* Creates VSAN vsan_id named name; returns 0 or a status.  Nothing to free. */
VSAN_API uint32_t vsan_create(uint32_t session, uint32_t vsan_id, const char *name, uint32_t create_arg);
/* Builds the create payload into *buf (caller frees); returns 0 or VSAN_ERR_FAILURE. */
VSAN_API uint32_t vsan_create_build_mts(uint32_t vsan_id, const char *name, uint32_t create_arg,
                                        void **buf, uint32_t *len);
/* Returns the status word of a create reply, VSAN_ERR_FAILURE if shorter than 4 bytes. */
VSAN_API uint32_t vsan_create_parse_reply(uint32_t vsan_id, const char *name, uint32_t create_arg,
                                          const void *payload, uint32_t size);

/* Removes VSAN vsan_id; returns 0 or a status.  Nothing to free. */
VSAN_API uint32_t vsan_remove(uint32_t session, uint32_t vsan_id);
/* Builds the remove payload; returns *buf (caller frees), NULL without memory. */
VSAN_API void *vsan_remove_build_mts(uint32_t vsan_id, void **buf, uint32_t *len);
/* Returns the status word of a remove reply, VSAN_ERR_FAILURE if shorter than 4 bytes. */
VSAN_API uint32_t vsan_remove_parse_reply(uint32_t vsan_id, const void *payload, uint32_t size);

/* Looks up the id of the VSAN named name into *vsan_id; returns 0 or a status. */
VSAN_API uint32_t vsan_name_to_id(uint32_t session, const char *name, uint32_t *vsan_id);
/* Builds the name-to-id payload into *buf (caller frees); returns 0 or VSAN_ERR_FAILURE. */
VSAN_API uint32_t vsan_name_to_id_build_mts(const char *name, uint32_t *vsan_id, void **buf, uint32_t *len);
/* Stores the reply's VSAN id (whatever the status) and returns the status;
 * VSAN_ERR_FAILURE with *vsan_id untouched if shorter than 8 bytes. */
VSAN_API uint32_t vsan_name_to_id_parse_reply(const char *name, uint32_t *vsan_id,
                                              const void *payload, uint32_t size);

/* Returns the VSAN's state word as the manager reports it, or a failure status. */
VSAN_API uint32_t is_vsan_active(uint32_t session, uint32_t vsan_id);
/* Stores the VSAN's state word in *state and returns 0, or a failure status.
 * A reply shorter than 4 bytes returns 0 and stores VSAN_ERR_FAILURE in *state. */
VSAN_API uint32_t get_vsan_state(uint32_t session, uint32_t vsan_id, uint32_t *state);
/* Builds the state payload into *buf (caller frees); returns 0 or VSAN_ERR_FAILURE. */
VSAN_API uint32_t is_vsan_active_build_mts(uint32_t vsan_id, void **buf, uint32_t *len);
/* Returns the state word of a state reply, VSAN_ERR_FAILURE if shorter than 4 bytes. */
VSAN_API uint32_t is_vsan_active_parse_reply(uint32_t vsan_id, const void *payload, uint32_t size);

/* ---- Diagnostic texts ---------------------------------------------------- */

/* Fetches the manager's debug-flag text into *text (caller frees); returns 0 or a status. */
VSAN_API uint32_t vsan_show_debug_flags(uint32_t session, char **text);
/* Builds the 4-byte request into *buf (caller frees); returns *buf, NULL without memory. */
VSAN_API void *vsan_show_debug_flags_build_mts(char **text, void **buf, uint32_t *len);
/* Copies the reply's text to a new heap string in *text (caller frees) and returns 0;
 * a text not terminated within the payload, or no memory, gives VSAN_ERR_FAILURE and NULL. */
VSAN_API uint32_t vsan_show_debug_flags_parse_reply(char **text, const void *payload, uint32_t size);

/* Fetches the manager's generated ASCII text into *text (caller frees); returns 0 or a status. */
VSAN_API uint32_t vsan_ascii_gen(uint32_t session, char **text);
/* Builds the 4-byte request into *buf (caller frees); returns *buf, NULL without memory. */
VSAN_API void *vsan_ascii_gen_build_mts(char **text, void **buf, uint32_t *len);
/* Sets *text to NULL, then on status 0 to a heap copy of the reply's text (caller frees);
 * returns the status, or VSAN_ERR_FAILURE for a short, unterminated or overlong text. */
VSAN_API uint32_t vsan_ascii_gen_parse_reply(char **text, const void *payload, uint32_t size);

/* ==== Attribute lists and attribute requests ============================= */

/* ---- attribute lists and search-and-update ---- */

/* Attribute lists are named by their first node; the empty list is NULL.
 * Every lookup takes the first node with the id in list order. */

/* Copies the value of the first node with attr_id (value_len bytes, the
 * caller sizes the buffer) into value; always returns 0, value untouched
 * when no node has the id or the node holds no value. */
VSAN_API uint32_t vsan_attr_get_value(const vsan_attr *list, uint32_t attr_id, void *value);
/* As vsan_attr_get_value with the buffer's capacity: *value_len receives the
 * value's length (0 when there is none); a value longer than capacity
 * copies nothing and returns VSAN_ERR_FAILURE, otherwise returns 0. */
VSAN_API uint32_t vsan_attr_get_value_bounded(const vsan_attr *list, uint32_t attr_id, void *value,
                                              uint32_t capacity, uint32_t *value_len);
/* Merges arg into the list at *head (arg->next is not followed, arg stays
 * the caller's): a get node arg receives a heap copy of the stored value in
 * arg->value (caller frees; nothing when the stored node is a get node too);
 * a set node arg overwrites a stored value of the same length, fills a
 * stored get node, or is copied into a new node added after the last node.
 * Returns 0, VSAN_ERR_NOT_FOUND (a get for an id no node holds) or
 * VSAN_ERR_FAILURE (a set of another length than the stored value, or no
 * memory); on failure the list and arg are unchanged. */
VSAN_API uint32_t vsan_attr_search_update(vsan_attr **head, vsan_attr *arg);
/* Releases every node of a list and every node's value; NULL does nothing. */
VSAN_API void vsan_attr_list_free(vsan_attr *list);

/* Search-and-update: sends every node of *list (get nodes ask, set nodes
 * write) and takes back the manager's attributes.  A non-empty *list
 * receives them by vsan_attr_search_update and stays the caller's; an empty
 * one is set, on success, to a new list of them (last one first; caller
 * frees it with vsan_attr_list_free).  On failure a new list is not handed
 * out while merges already made stay.  Returns 0 or a status. */

/* Search-and-update on VSAN *vsan_id, which the reply overwrites once its
 * status is 0 and its head complete. */
VSAN_API uint32_t vsan_search_and_update(uint32_t session, uint32_t *vsan_id, vsan_attr **list);
/* Builds the request into *buf, *len (caller frees); NULL and 0 without memory
 * or when the list is too large for the request. */
VSAN_API void vsan_search_and_update_build_mts(uint32_t *vsan_id, vsan_attr **list, void **buf, uint32_t *len);
/* Decodes a reply into *vsan_id and *list as described above; returns the status. */
VSAN_API uint32_t vsan_search_and_update_parse_reply(uint32_t *vsan_id, vsan_attr **list, const void *payload,
                                                     uint32_t size);

/* Search-and-update on the global attributes. */
VSAN_API uint32_t vsan_search_and_update_global_attr_list(uint32_t session, vsan_attr **list);
/* The same request through the VDC-addressed exchange. */
VSAN_API uint32_t vsan_search_and_update_global_attr_list_in_fcoe_vdc(uint32_t session, vsan_attr **list);
/* Builds the global request into *buf, *len (caller frees); NULL and 0 without
 * memory or when the list is too large for the request. */
VSAN_API void vsan_search_and_update_global_build_mts(vsan_attr **list, void **buf, uint32_t *len);
/* Decodes a global reply into *list as described above; returns the status. */
VSAN_API uint32_t vsan_search_and_update_global_parse_reply(vsan_attr **list, const void *payload, uint32_t size);

/* Reads attribute attr_id of VSAN vsan_id into value (the caller sizes it;
 * 4 bytes for VSAN_ATTR_STATE and VSAN_ATTR_MEDIA_TYPE) and returns 0 or a
 * status.  value is untouched when the reply does not carry the attribute,
 * on any failure, and for a STATE or MEDIA_TYPE value that is not 4 bytes
 * (VSAN_ERR_FAILURE).  Nothing to free. */
VSAN_API uint32_t vsan_get_value(uint32_t session, uint32_t vsan_id, uint32_t attr_id, void *value);
/* As vsan_get_value with the buffer's capacity: *value_len receives the
 * value's length (0 when the reply does not carry it or the request failed);
 * a value longer than capacity copies nothing and returns VSAN_ERR_FAILURE. */
VSAN_API uint32_t vsan_get_value_bounded(uint32_t session, uint32_t vsan_id, uint32_t attr_id, void *value,
                                         uint32_t capacity, uint32_t *value_len);
/* As vsan_get_value, for a global attribute. */
VSAN_API uint32_t vsan_get_global_value(uint32_t session, uint32_t attr_id, void *value);
/* As vsan_get_value_bounded, for a global attribute. */
VSAN_API uint32_t vsan_get_global_value_bounded(uint32_t session, uint32_t attr_id, void *value,
                                                uint32_t capacity, uint32_t *value_len);

/* Removes attribute attr_id of VSAN vsan_id; returns 0 or a status.  Nothing to free. */
VSAN_API uint32_t vsan_attr_remove(uint32_t session, uint32_t vsan_id, uint32_t attr_id);
/* Builds the 8-byte removal request into *buf, *len (caller frees); NULL and 0 without memory. */
VSAN_API void vsan_attr_remove_build_mts(uint32_t vsan_id, uint32_t attr_id, void **buf, uint32_t *len);
/* Returns the status word of a removal reply, VSAN_ERR_FAILURE if shorter than 4 bytes. */
VSAN_API uint32_t vsan_attr_remove_parse_reply(uint32_t vsan_id, uint32_t attr_id, const void *payload,
                                               uint32_t size);

/* ---- VSAN-by-attribute queries and FC timers ---- */

/* Sets *bitmap to the VSANs whose attribute attr_id holds the value_len bytes
 * at value; returns 0 or a status.  Nothing to free; *bitmap is the caller's. */
VSAN_API uint32_t vsan_get_vsans_for_attr_value(uint32_t session, uint32_t attr_id, uint32_t value_len,
                                                const void *value, vsan_bitmap *bitmap);
/* Builds the query (attr_id, value_len, the value bytes) into *buf (caller frees);
 * bitmap is not used.  NULL and length 0 without memory or when 8 + value_len
 * does not fit in 32 bits. */
VSAN_API void vsan_get_vsans_for_attr_value_build_mts(uint32_t attr_id, uint32_t value_len, const void *value,
                                                      const vsan_bitmap *bitmap, void **buf, uint32_t *len);
/* Empties *bitmap first, then copies the reply's bitmap into it and returns the
 * reply's status; VSAN_ERR_FAILURE (bitmap left empty) for a short reply or a
 * bitmap length other than 512.  attr_id, value_len and value are not used. */
VSAN_API uint32_t vsan_get_vsans_for_attr_value_parse_reply(uint32_t attr_id, uint32_t value_len,
                                                            const void *value, vsan_bitmap *bitmap,
                                                            const void *payload, uint32_t size);
/* As vsan_get_vsans_for_attr_value_parse_reply for a reply that carries one
 * attribute after the bitmap: also stores its id and length and copies its
 * *value_len value bytes into value, which the caller sizes.  A malformed reply
 * leaves the bitmap empty and the other outputs untouched. */
VSAN_API uint32_t vsan_get_vsans_for_attr_value_parse_reply_advanced(uint32_t *attr_id, uint32_t *value_len,
                                                                     void *value, vsan_bitmap *bitmap,
                                                                     const void *payload, uint32_t size);
/* As vsan_get_vsans_for_attr_value_parse_reply_advanced with a value buffer of
 * capacity bytes.  Stores the value's length in *value_len whenever the reply
 * is well formed; a value longer than capacity copies no byte, writes no
 * attribute id, leaves the bitmap empty and returns VSAN_ERR_FAILURE. */
VSAN_API uint32_t vsan_get_vsans_for_attr_value_parse_reply_advanced_bounded(
    uint32_t *attr_id, uint32_t *value_len, void *value, uint32_t capacity, vsan_bitmap *bitmap,
    const void *payload, uint32_t size);

/* Sets *bitmap to the VSANs that are both active and of Fibre Channel media;
 * returns 0 or the status of the query that failed (after a failed second
 * query *bitmap holds the active VSANs).  Nothing to free. */
VSAN_API uint32_t vsan_get_active_fibre_channel_vsans(uint32_t session, vsan_bitmap *bitmap);

/* One step of a walk over the attribute records of a bulk reply.  Set *cursor
 * to 0xFFFFFFFF to start; each call that returns 0 with *cursor not 0xFFFFFFFF
 * delivers one record: the reply's head word, the record's id and length, and
 * its *value_len value bytes copied into value, which the caller sizes.  When
 * no record is left *cursor is set back to 0xFFFFFFFF.  A non-zero status in
 * the reply is returned as it stands; it, a short payload or a record cut
 * short (VSAN_ERR_FAILURE) leave the cursor and the outputs untouched. */
VSAN_API uint32_t vsan_get_attr_value_bulk_parse_reply(uint32_t *cursor, uint32_t *head, uint32_t *attr_id,
                                                       uint32_t *value_len, void *value,
                                                       const void *payload, uint32_t size);
/* As vsan_get_attr_value_bulk_parse_reply with a value buffer of capacity
 * bytes.  Stores the record's length in *value_len whenever a record is read;
 * a value longer than capacity copies no byte, writes no other output, leaves
 * the cursor where it was (retry with a larger buffer) and returns
 * VSAN_ERR_FAILURE. */
VSAN_API uint32_t vsan_get_attr_value_bulk_parse_reply_bounded(uint32_t *cursor, uint32_t *head,
                                                               uint32_t *attr_id, uint32_t *value_len,
                                                               void *value, uint32_t capacity,
                                                               const void *payload, uint32_t size);

/* Reads the FC timer value of each VSAN in values->vsans for values->selector,
 * into the caller's record in place; returns 0 or a status.  Nothing to free. */
VSAN_API uint32_t vsan_get_per_vsan_fctimer_values(uint32_t session, vsan_fctimer_values *values);
/* Builds the 520-byte request (selector, then the whole vsans bitmap) into *buf
 * (caller frees); NULL and length 0 for a NULL record or without memory. */
VSAN_API void vsan_get_per_vsan_fctimer_values_build_mts(const vsan_fctimer_values *values, void **buf,
                                                         uint32_t *len);
/* Fills selector, flag, vsans and values from the reply and returns 0, or the
 * reply's non-zero status (record untouched), or VSAN_ERR_FAILURE: for a NULL
 * record or a short reply the record is untouched; for a value count below the
 * set bits, or too few values, selector, flag and vsans hold the reply's and
 * values is untouched. */
VSAN_API uint32_t vsan_get_per_vsan_fctimer_values_parse_reply(vsan_fctimer_values *values,
                                                               const void *payload, uint32_t size);

/* ==== Port membership ===================================================== */

/* Reads the VSAN of port into *vsan_id; returns 0 or a status.  Nothing to free. */
VSAN_API uint32_t vsan_get_port_membership(uint32_t session, uint32_t port, uint32_t *vsan_id);
/* Builds the 4-byte request into *buf (caller frees); returns *buf, NULL without memory. */
VSAN_API void *vsan_get_port_membership_build_mts(uint32_t port, uint32_t *vsan_id, void **buf, uint32_t *len);
/* Stores the reply's VSAN id (whatever the status) and returns the status;
 * VSAN_ERR_FAILURE with *vsan_id untouched if shorter than 8 bytes. */
VSAN_API uint32_t vsan_get_port_membership_parse_reply(uint32_t port, uint32_t *vsan_id,
                                                       const void *payload, uint32_t size);

/* Asks about the *port_count ports of *ports; on success *ports with
 * *port_count, and *second with *second_count, hold the reply's two lists (heap
 * arrays, caller frees both).  *ports is overwritten, never freed: keep your own pointer to it. */
VSAN_API uint32_t vsan_get_port_active_membership(uint32_t session, uint32_t **ports, uint32_t *port_count,
                                                  uint32_t **second, uint32_t *second_count);
/* Builds the 4 + 4n byte request from *port_count and *ports into *buf (caller
 * frees); returns *buf, NULL (length 0) without memory or if the length passes 32 bits. */
VSAN_API void *vsan_get_port_active_membership_build_mts(uint32_t **ports, uint32_t *port_count,
                                                         uint32_t **second, uint32_t *second_count,
                                                         void **buf, uint32_t *len);
/* Sets *ports and *second to NULL, then on status 0 hands out both lists
 * (caller frees) and their counts and returns 0.  A non-zero status is
 * returned with the counts untouched; a short reply is VSAN_ERR_FAILURE with
 * the counts untouched; no memory is VSAN_ERR_FAILURE with no array and both counts 0. */
VSAN_API uint32_t vsan_get_port_active_membership_parse_reply(uint32_t **ports, uint32_t *port_count,
                                                              uint32_t **second, uint32_t *second_count,
                                                              const void *payload, uint32_t size);

/* Sets the VSAN of port to vsan_id; returns 0 or a status.  Nothing to free. */
VSAN_API uint32_t vsan_update_port_membership(uint32_t session, vsan_port_id port, uint32_t vsan_id);
/* Builds the 12-byte request (port bytes, VSAN id) into *buf (caller frees); *buf NULL without memory. */
VSAN_API void vsan_update_port_membership_build_mts(vsan_port_id port, uint32_t vsan_id, void **buf,
                                                    uint32_t *len);
/* Returns the status word of the reply, VSAN_ERR_FAILURE if shorter than 4 bytes. */
VSAN_API uint32_t vsan_update_port_membership_parse_reply(vsan_port_id port, uint32_t vsan_id,
                                                          const void *payload, uint32_t size);

/* Reads the trunking VSANs of port into *vsans; returns 0 or a status. */
VSAN_API uint32_t vsan_get_port_trunking_membership(uint32_t session, uint32_t port, vsan_bitmap *vsans);
/* Builds the 4-byte request into *buf (caller frees); returns *buf, NULL without memory. */
VSAN_API void *vsan_get_port_trunking_membership_build_mts(uint32_t port, vsan_bitmap *vsans, void **buf,
                                                           uint32_t *len);
/* Empties *vsans (length 512), then copies the reply's bitmap and returns the
 * status, whatever it holds; VSAN_ERR_FAILURE (bitmap empty) for a short reply
 * or a bitmap length other than 512. */
VSAN_API uint32_t vsan_get_port_trunking_membership_parse_reply(uint32_t port, vsan_bitmap *vsans,
                                                                const void *payload, uint32_t size);

/* Reads the active trunking VSANs of *port into *vsans and replaces *port with
 * the port value of the reply; returns 0 or a status. */
VSAN_API uint32_t vsan_get_port_active_trunking_membership(uint32_t session, uint32_t *port,
                                                           vsan_bitmap *vsans);
/* Builds the 4-byte request from *port into *buf (caller frees); returns *buf, NULL without memory. */
VSAN_API void *vsan_get_port_active_trunking_membership_build_mts(uint32_t *port, vsan_bitmap *vsans,
                                                                  void **buf, uint32_t *len);
/* Empties *vsans, stores the reply's first word in *port once the reply holds
 * 12 bytes, then copies the bitmap and returns the status (second word);
 * VSAN_ERR_FAILURE (bitmap empty) for a short reply or a length other than 512. */
VSAN_API uint32_t vsan_get_port_active_trunking_membership_parse_reply(uint32_t *port, vsan_bitmap *vsans,
                                                                       const void *payload, uint32_t size);

/* Sets the trunking VSANs of port to *vsans; returns 0 or a status.  A bitmap
 * whose length word passes 512 is refused with VSAN_ERR_FAILURE, nothing sent. */
VSAN_API uint32_t vsan_update_port_trunking_membership(uint32_t session, vsan_port_id port,
                                                       uint32_t trunking_arg, const vsan_bitmap *vsans);
/* Builds the 16 + len byte request into *buf (caller frees); *buf NULL and
 * length 0 without memory or when vsans->len passes 512. */
VSAN_API void vsan_update_port_trunking_membership_build_mts(vsan_port_id port, uint32_t trunking_arg,
                                                             const vsan_bitmap *vsans, void **buf,
                                                             uint32_t *len);
/* Returns the status word of the reply, VSAN_ERR_FAILURE if shorter than 4 bytes. */
VSAN_API uint32_t vsan_update_port_trunking_membership_parse_reply(vsan_port_id port, uint32_t trunking_arg,
                                                                   const vsan_bitmap *vsans,
                                                                   const void *payload, uint32_t size);

/* Lists the plain members of vsan_id: *entries gets *count 8-byte entries
 * (heap array, caller frees; NULL for 0); returns 0 or a status. */
VSAN_API uint32_t vsan_get_per_vsan_membership_info(uint32_t session, uint32_t vsan_id, void **entries,
                                                    uint32_t *count);
/* Builds the 4-byte request into *buf (caller frees); returns *buf, NULL without memory. */
VSAN_API void *vsan_get_per_vsan_membership_info_build_mts(uint32_t vsan_id, void **entries, uint32_t *count,
                                                           void **buf, uint32_t *len);
/* Sets *entries to NULL, then on status 0 stores the reply's count and hands
 * out a copy of its entries (caller frees) and returns 0.  A non-zero status
 * or a reply under 8 bytes leaves *count untouched; entries that do not fit
 * give VSAN_ERR_FAILURE with *count the reply's count; no memory gives
 * VSAN_ERR_FAILURE with *count 0. */
VSAN_API uint32_t vsan_get_per_vsan_membership_info_parse_reply(uint32_t vsan_id, void **entries,
                                                                uint32_t *count, const void *payload,
                                                                uint32_t size);

/* As vsan_get_per_vsan_membership_info, for the trunking members. */
VSAN_API uint32_t vsan_get_per_vsan_trunking_membership_info(uint32_t session, uint32_t vsan_id,
                                                             void **entries, uint32_t *count);
/* Builds the 4-byte request into *buf (caller frees); returns *buf, NULL without memory. */
VSAN_API void *vsan_get_per_vsan_trunking_membership_info_build_mts(uint32_t vsan_id, void **entries,
                                                                    uint32_t *count, void **buf,
                                                                    uint32_t *len);
/* Decodes as vsan_get_per_vsan_membership_info_parse_reply. */
VSAN_API uint32_t vsan_get_per_vsan_trunking_membership_info_parse_reply(uint32_t vsan_id, void **entries,
                                                                         uint32_t *count,
                                                                         const void *payload, uint32_t size);

/* Builds the payload form of *record into *buf (caller frees): the count
 * big-endian, each if_index as hton_if_index returns it, data bytes as they
 * are.  *buf NULL without memory (*len keeps 4 + 12 * count), or NULL with
 * *len 0 when that length passes 32 bits. */
VSAN_API void vsan_get_port_list_membership_build_mts(const vsan_port_list *record, void **buf,
                                                      uint32_t *len);
/* Hands out in *record a heap copy of the size-byte block (caller frees) with
 * the count and each if_index (through ntoh_if_index) in host form.  *record
 * is NULL without memory, for a block under 4 bytes, or when the count claims
 * more 12-byte entries than the block holds. */
VSAN_API void vsan_get_port_list_membership_parse_reply(vsan_port_list **record, const void *payload,
                                                        uint32_t size);

/* ==== iSCSI device VSAN lists ============================================= */

/* Reads the VSANs of the device named name into *vsans, and copies the name
 * that the reply carries into name (never more bytes than the name sent and
 * its NUL); returns 0 or a status. */
VSAN_API uint32_t vsan_get_iscsidevice_vsan_list(uint32_t session, char *name, vsan_bitmap *vsans);
/* Builds the request (the name and its NUL) into *buf (caller frees); *buf NULL
 * without memory (*len keeps the length), or NULL with *len 0 if it passes 32 bits. */
VSAN_API void vsan_get_iscsidevice_vsan_list_build_mts(const char *name, const vsan_bitmap *vsans, void **buf,
                                                       uint32_t *len);
/* Returns a non-zero status unchanged, touching nothing.  On status 0 empties
 * *vsans (length 512) and returns VSAN_ERR_FAILURE, name untouched, for a bitmap
 * length other than 512, a reply too short for the bitmap, or a reply name not
 * terminated within the payload or longer than the one in name; otherwise
 * copies the bitmap and the reply's name with its NUL into name and returns 0. */
VSAN_API uint32_t vsan_get_iscsidevice_vsan_list_parse_reply(char *name, vsan_bitmap *vsans,
                                                             const void *payload, uint32_t size);

/* Replaces the VSANs of the device named name with *vsans; returns 0 or a status.
 * A bitmap whose length word passes 512 is refused with VSAN_ERR_FAILURE, nothing sent. */
VSAN_API uint32_t vsan_set_iscsidevice_vsan_list(uint32_t session, const char *name, uint32_t list_word,
                                                 const vsan_bitmap *vsans);
/* Builds the n + 9 + len byte request into *buf (caller frees); *buf NULL without
 * memory (*len keeps the length), or NULL with *len 0 when vsans->len passes 512
 * or the length passes 32 bits. */
VSAN_API void vsan_set_iscsidevice_vsan_list_build_mts(const char *name, uint32_t list_word,
                                                       const vsan_bitmap *vsans, void **buf, uint32_t *len);
/* Returns the status word of the reply, VSAN_ERR_FAILURE if shorter than 4 bytes. */
VSAN_API uint32_t vsan_set_iscsidevice_vsan_list_parse_reply(const char *name, uint32_t list_word,
                                                             const vsan_bitmap *vsans, const void *payload,
                                                             uint32_t size);

/* Fills *vsans with the default membership, VSAN 1 alone (length 512); returns 0. */
VSAN_API uint32_t vsan_get_iscsi_default_vsan_membership(vsan_bitmap *vsans);

/* Decodes a list-changed notification.  *name is set to NULL, then to the
 * device name inside the message (not copied: valid while the message is)
 * when it is terminated within size; otherwise nothing else is written.
 * *list_word is stored when its 4 bytes lie inside the message; then the
 * first min(vsans->len, 512) bitmap bytes are copied into vsans->bits, all of
 * them or, when they do not all lie inside, none.  vsans->len is not changed. */
VSAN_API void parse_iscsi_vsan_list_changed_notification(const void *payload, uint32_t size,
                                                         char **name, uint32_t *list_word,
                                                         vsan_bitmap *vsans);

/* ==== Notification decoders =============================================== */

/* Notification decoders read a message that the caller received: payload and
 * its size come first, the message is never changed, and outputs are written
 * only as each comment says. */

/* Stores the words at offsets 0, 4 and 8 and returns 0; VSAN_ERR_FAILURE,
 * nothing written, for a message shorter than 12 bytes.  Nothing to free. */
VSAN_API uint32_t vsan_deleted_get_info(const void *payload, uint32_t size, uint32_t *word1, uint32_t *word2,
                                        uint32_t *word3);
/* Stores 0 in *flag when the timer word is 0xFFFFFFFF, 1 otherwise, and returns 0;
 * VSAN_ERR_FAILURE, nothing written, below 24 bytes or when the first word is not 0. */
VSAN_API uint32_t vsan_fctimer_get_info(const void *payload, uint32_t size, uint32_t *flag);

/* Range configuration change: first word 0 is the single-VSAN form (at least 24
 * bytes), any other value the range form (at least 2588 bytes); a shorter
 * message is VSAN_ERR_FAILURE.  Bitmap outputs get length 512; outputs of the
 * other form are left untouched.  Nothing to free unless said. */

/* Stores is_range (even when the message then proves too short), then the three
 * info words (single form) or the three info bitmaps (range form); returns 0. */
VSAN_API uint32_t vsan_range_config_change_get_info(const void *payload, uint32_t size, uint32_t *is_range,
                                                    vsan_bitmap *bitmap1, uint32_t *word1, uint32_t *word2,
                                                    uint32_t *word3, vsan_bitmap *bitmap2, vsan_bitmap *bitmap3);
/* Stores state_change (single form) or the two state bitmaps (range form); returns 0. */
VSAN_API uint32_t vsan_range_config_change_get_state_change(const void *payload, uint32_t size,
                                                            uint32_t *state_change, vsan_bitmap *bitmap1,
                                                            vsan_bitmap *bitmap2);
/* Hands out the ids of all attribute records in message order in *ids (caller
 * frees; NULL when the count is 0) and their count; VSAN_ERR_FAILURE, nothing
 * written or allocated, when a record runs past the message or memory is short. */
VSAN_API uint32_t vsan_range_config_change_get_attribute_list(const void *payload, uint32_t size,
                                                              uint32_t **ids, uint32_t *count);
/* Copies the value of the first record with attr_id into value (the caller sizes
 * it for that value) and its length into *value_len; VSAN_ERR_NOT_FOUND when no
 * record has the id, VSAN_ERR_FAILURE when the records run past the message first. */
VSAN_API uint32_t vsan_range_config_change_get_attr_values(const void *payload, uint32_t size,
                                                           uint32_t attr_id, void *value, uint32_t *value_len);
/* As vsan_range_config_change_get_attr_values into a buffer of capacity bytes:
 * once the record is found *value_len always gets its length, and a value longer
 * than capacity is not copied at all and gives VSAN_ERR_FAILURE. */
VSAN_API uint32_t vsan_range_config_change_get_attr_values_bounded(const void *payload, uint32_t size,
                                                                   uint32_t attr_id, void *value,
                                                                   uint32_t capacity, uint32_t *value_len);
/* Stores the 4-byte value of the first VSAN_ATTR_STATE record; the search's status
 * as above, VSAN_ERR_FAILURE (nothing written) for a value not 4 bytes long. */
VSAN_API uint32_t vsan_range_config_change_get_state_value(const void *payload, uint32_t size, uint32_t *state);
/* Stores the 4-byte value of the first VSAN_ATTR_MEDIA_TYPE record; statuses as
 * vsan_range_config_change_get_state_value. */
VSAN_API uint32_t vsan_range_config_change_get_mediatype_value(const void *payload, uint32_t size,
                                                               uint32_t *media_type);

/* ==== MVSAN index table =================================================== */

/* The number of mvsan indices, 0 until read from the configuration database (or stored by the caller). */
VSAN_API extern uint32_t max_vsans;

/* Returns the mvsan index held by vsan_id, or -1 when it holds none. */
VSAN_API int32_t get_mvsan_for_vsan(uint32_t vsan_id);
/* Gives vsan_id the lowest free index and returns it (the index it already holds, if any);
 * -1 when none is free or memory is exhausted. */
VSAN_API int32_t mvsan_table_vsan_add(uint32_t vsan_id);
/* Frees the index held by vsan_id; returns 0, or VSAN_ERR_FAILURE when it holds none. */
VSAN_API uint32_t mvsan_vsan_remove(uint32_t vsan_id);
/* Frees index mvsan; returns 0, or VSAN_ERR_FAILURE when it is out of range or held by no VSAN. */
VSAN_API uint32_t mvsan_table_mvsan_remove(int32_t mvsan);
/* Returns the VSAN id holding index mvsan, or -1 when it is out of range or free. */
VSAN_API int32_t get_vsan_for_mvsan(int32_t mvsan);
/* Orders two index cells (pointers to uint32_t) as unsigned numbers: -1, 0 or 1. */
VSAN_API int mvsan_cmp(const void *a, const void *b);

#ifdef __cplusplus
}
#endif

#endif /* VSAN_H */
