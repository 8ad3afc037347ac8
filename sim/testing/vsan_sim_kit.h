/*
 * The test kit's typed calls over a running simulator (included by
 * vsan_sim_testing.h): faults, expectations and verify, the call log,
 * waits, notifications, FC timers, reset, dump, restart, templates and
 * handlers that run on a thread of the test process.
 *
 * Every call returns 0, or -1 with a readable reason in
 * vsan_sim_last_error() (the calling thread's, until its next failing
 * call).  Texts handed out are owned by the object they came with.
 */
#ifndef VSAN_SIM_KIT_H
#define VSAN_SIM_KIT_H

#include <stddef.h>
#include <stdint.h>

/* ---- Matching arguments (faults, expectations, waits, the call log) ---- */

typedef enum vsan_sim_match_kind {
    VSAN_SIM_MATCH_EQ,      /* equal to text (when not NULL) or number */
    VSAN_SIM_MATCH_ANY,     /* any value */
    VSAN_SIM_MATCH_ONE_OF,  /* one of texts[0..count) or numbers[0..count) */
    VSAN_SIM_MATCH_RANGE,   /* a number from lo to hi */
    VSAN_SIM_MATCH_PATTERN  /* a text matching the shell pattern text */
} vsan_sim_match_kind;

/* One argument as the call log names it ("name", "vsan"), and its matcher.
 * Faults and waits take VSAN_SIM_MATCH_EQ only. */
typedef struct vsan_sim_arg {
    const char *name;
    vsan_sim_match_kind kind;
    const char *text;              /* EQ, PATTERN */
    uint64_t number;               /* EQ when text is NULL */
    uint64_t lo, hi;               /* RANGE */
    const char *const *texts;      /* ONE_OF of texts, or NULL */
    const uint64_t *numbers;       /* ONE_OF of numbers */
    size_t count;                  /* ONE_OF */
} vsan_sim_arg;

static inline vsan_sim_arg vsan_sim_arg_text(const char *name, const char *text)
{
    vsan_sim_arg a = {name, VSAN_SIM_MATCH_EQ, text, 0, 0, 0, NULL, NULL, 0};
    return a;
}
static inline vsan_sim_arg vsan_sim_arg_number(const char *name, uint64_t number)
{
    vsan_sim_arg a = {name, VSAN_SIM_MATCH_EQ, NULL, number, 0, 0, NULL, NULL, 0};
    return a;
}
static inline vsan_sim_arg vsan_sim_arg_any(const char *name)
{
    vsan_sim_arg a = {name, VSAN_SIM_MATCH_ANY, NULL, 0, 0, 0, NULL, NULL, 0};
    return a;
}
static inline vsan_sim_arg vsan_sim_arg_range(const char *name, uint64_t lo, uint64_t hi)
{
    vsan_sim_arg a = {name, VSAN_SIM_MATCH_RANGE, NULL, 0, lo, hi, NULL, NULL, 0};
    return a;
}
static inline vsan_sim_arg vsan_sim_arg_pattern(const char *name, const char *pattern)
{
    vsan_sim_arg a = {name, VSAN_SIM_MATCH_PATTERN, pattern, 0, 0, 0, NULL, NULL, 0};
    return a;
}

/* ---- Errors, the raw control interface, reset, dump, restart ----------- */

/* Returns why the calling thread's last failing call failed ("" before any); thread-local storage. */
VSAN_SIM_TESTING_API const char *vsan_sim_last_error(void);

/* Returns 0 with the simulator's JSON answer to request_json in *reply_json
 * (malloc'd, the caller frees it; an answer with "ok": false is not a
 * failure here), or -1. */
VSAN_SIM_TESTING_API int vsan_sim_control(vsan_sim *sim, const char *request_json, char **reply_json);

/* Returns 0 once the database is back to the seed and faults, handlers,
 * expectations and the call log are cleared, or -1. */
VSAN_SIM_TESTING_API int vsan_sim_reset(vsan_sim *sim);

/* Returns 0 with the database as seed JSON in *state_json (malloc'd, the caller frees it), or -1. */
VSAN_SIM_TESTING_API int vsan_sim_dump(vsan_sim *sim, char **state_json);

/* Returns 0 once the simulator was stopped and started again in the same
 * runtime directory with the database it held (its dump as the seed, or
 * its --state file); sessions reconnect on their next request.  Faults,
 * handlers, expectations and the call log start empty.  -1 on failure. */
VSAN_SIM_TESTING_API int vsan_sim_restart(vsan_sim *sim);

/* Returns 0 with the path of template name ("lab", "two_fabrics", "empty";
 * the seed files the Python package ships) in *path (malloc'd, the caller
 * frees it), or -1.  Looked for in $VSAN_SIM_TEMPLATES, the installed
 * package, then the source tree of this build.  The path is a seed for
 * vsan_sim_start. */
VSAN_SIM_TESTING_API int vsan_sim_template(const char *name, char **path);

/* ---- Answers from a capture (a cassette) --------------------------------- */

/* Returns 0 once the simulator answers from the capture at path: each
 * request whose opcode and payload it recorded gets the recorded reply,
 * each once in capture order; the others are served as usual, or with
 * strict refused with status (0: handler_failed).  reset drops it.  -1 on
 * failure (a file that is no capture, say). */
VSAN_SIM_TESTING_API int vsan_sim_play(vsan_sim *sim, const char *path, int strict, uint32_t status);
/* Returns 0 once the simulator answers from no capture, or -1. */
VSAN_SIM_TESTING_API int vsan_sim_stop_playing(vsan_sim *sim);

/* ---- Faults --------------------------------------------------------------- */

typedef enum vsan_sim_fault_kind {
    VSAN_SIM_FAULT_STATUS,   /* answer with status */
    VSAN_SIM_FAULT_TRUNCATE, /* cut the reply to value bytes */
    VSAN_SIM_FAULT_DELAY,    /* send the reply value ms late */
    VSAN_SIM_FAULT_NO_REPLY, /* never answer */
    VSAN_SIM_FAULT_CLOSE     /* close the client's connection */
} vsan_sim_fault_kind;

typedef struct vsan_sim_fault {
    const char *request;       /* a request name of vsan_request_table */
    vsan_sim_fault_kind kind;
    uint32_t status;           /* STATUS: the word (VSAN_HOST_STATUS_*) */
    uint32_t value;            /* TRUNCATE: bytes; DELAY: ms */
    uint64_t count;            /* requests it applies to; 0: until cleared */
    uint64_t skip;             /* matching requests that pass first */
    const vsan_sim_arg *match; /* arguments that must be equal; NULL for none */
    size_t match_count;
} vsan_sim_fault;

/* Returns 0 once the fault is in force (replacing the request's earlier one), or -1. */
VSAN_SIM_TESTING_API int vsan_sim_fault_set(vsan_sim *sim, const vsan_sim_fault *fault);
/* Returns 0 once the fault of request (NULL: every fault) is cleared, or -1. */
VSAN_SIM_TESTING_API int vsan_sim_fault_clear(vsan_sim *sim, const char *request);

/* ---- Expectations ----------------------------------------------------------- */

typedef enum vsan_sim_action {
    VSAN_SIM_SERVE,    /* as if nothing matched: a handler, or the model */
    VSAN_SIM_STATUS,   /* refuse with status */
    VSAN_SIM_PAYLOAD,  /* exactly payload[0..payload_len) */
    VSAN_SIM_REPLY,    /* a reply the simulator builds from fields */
    VSAN_SIM_NO_REPLY, /* nothing */
    VSAN_SIM_CLOSE     /* close the client's connection */
} vsan_sim_action;

/* A named field of a reply ("vsan", "state", "vsans", "text"): a number,
 * a text (when text is not NULL; bitmaps as range text "1-10,20"), or a
 * list of numbers (when list is not NULL). */
typedef struct vsan_sim_field {
    const char *name;
    uint64_t number;
    const char *text;
    const uint32_t *list;
    size_t list_len;
} vsan_sim_field;

typedef struct vsan_sim_answer {
    vsan_sim_action action;
    uint32_t status;               /* STATUS */
    const uint8_t *payload;        /* PAYLOAD */
    size_t payload_len;
    const vsan_sim_field *fields;  /* REPLY */
    size_t field_count;
    uint32_t delay_ms;             /* the answer this much later (not with NO_REPLY) */
} vsan_sim_answer;

typedef enum vsan_sim_times_kind {
    VSAN_SIM_TIMES_DEFAULT,  /* as many as answers (1 without), at least that with then */
    VSAN_SIM_TIMES_EXACTLY,  /* n */
    VSAN_SIM_TIMES_AT_LEAST, /* n */
    VSAN_SIM_TIMES_AT_MOST,  /* n */
    VSAN_SIM_TIMES_BETWEEN,  /* n to m */
    VSAN_SIM_TIMES_NEVER
} vsan_sim_times_kind;

typedef struct vsan_sim_expectation {
    const char *owner;             /* whose (a test); NULL: "" */
    const char *request;           /* a request name */
    const vsan_sim_arg *args;      /* matchers of its arguments */
    size_t arg_count;
    const char *session;           /* a pattern of the client's session name; NULL: any */
    vsan_sim_times_kind times;
    uint64_t n, m;
    const vsan_sim_answer *answers; /* one per call, in order */
    size_t answer_count;
    const vsan_sim_answer *then;   /* once they ran out; NULL: serve */
} vsan_sim_expectation;

/* Returns 0 with the new expectation's id in *id (id may be NULL), or -1. */
VSAN_SIM_TESTING_API int vsan_sim_expect(vsan_sim *sim, const vsan_sim_expectation *e, uint64_t *id);
/* Returns 0 after setting how owner treats calls: only the sessions
 * matching session_pattern (NULL: every call), strict (refuse a call that
 * matches none of its expectations with status), or -1. */
VSAN_SIM_TESTING_API int vsan_sim_expect_owner(vsan_sim *sim, const char *owner, const char *session_pattern,
                                               int strict, uint32_t status);
/* Returns 0 once owner's expectations are dropped (NULL: every owner's), or -1. */
VSAN_SIM_TESTING_API int vsan_sim_expect_clear(vsan_sim *sim, const char *owner);

/* What differed between an expectation and a call: what is "request",
 * "session", "arg" (arg names it) or "times"; expected and actual as
 * JSON text (actual NULL when the call lacks the argument). */
typedef struct vsan_sim_difference {
    const char *what;
    const char *arg;
    const char *expected;
    const char *actual;
} vsan_sim_difference;

/* A call or an expectation that came close.  For an unmet expectation's
 * nearest calls: index is the call's log index, session its client's;
 * for an unexpected call's nearest expectations: index is the
 * expectation's id, session NULL.  args is JSON text. */
typedef struct vsan_sim_near {
    uint64_t index;
    const char *request;
    const char *session;
    const char *args;
    const vsan_sim_difference *differs;
    size_t differ_count;
} vsan_sim_near;

typedef struct vsan_sim_unmet {
    uint64_t id;
    const char *request;
    const char *args;      /* the matchers as given, JSON text */
    const char *times;     /* "exactly 2" */
    uint64_t calls;
    const vsan_sim_near *closest;
    size_t closest_count;
} vsan_sim_unmet;

typedef struct vsan_sim_unexpected {
    int64_t index;         /* its call-log index; -1 while not logged */
    const char *request;
    const char *session;
    const char *args;
    const char *why;       /* "no expectation matches", "more calls than expected" */
    uint64_t id;           /* the expectation it went past; 0: none */
    int refused;           /* a strict owner refused it */
    const vsan_sim_near *closest;
    size_t closest_count;
} vsan_sim_unexpected;

typedef struct vsan_sim_verdict {
    int satisfied;
    const vsan_sim_unmet *unmet;
    size_t unmet_count;
    const vsan_sim_unexpected *unexpected;
    size_t unexpected_count;
    const char *report;    /* all of it as lines for a person */
    const char *json;      /* the simulator's answer as it came */
} vsan_sim_verdict;

/* Returns 0 with what owner's expectations (NULL: "") met in *verdict
 * (freed with vsan_sim_verdict_free), or -1. */
VSAN_SIM_TESTING_API int vsan_sim_verify(vsan_sim *sim, const char *owner, vsan_sim_verdict **verdict);
/* Frees a verdict (NULL is fine). */
VSAN_SIM_TESTING_API void vsan_sim_verdict_free(vsan_sim_verdict *verdict);

/* ---- The call log ------------------------------------------------------------- */

typedef struct vsan_sim_call {
    uint64_t index;        /* its position in the log (its log index while none was dropped from memory) */
    const char *time;      /* "2026-12-23T01:02:03.456Z" */
    const char *session;
    uint32_t vdc;
    uint32_t opcode;
    const char *request;
    const char *args;      /* JSON text */
    int replied;           /* 0: no reply went out */
    uint32_t status;
    const char *fault;     /* NULL: none */
    const char *handler;   /* NULL: none */
    const char *error;     /* NULL: none */
    uint64_t expectation;  /* 0: none */
    const char *json;      /* the whole entry */
    const void *kit;       /* the kit's own */
} vsan_sim_call;

/* Returns 0 with the text of argument name in *text (owned by call) when
 * it is a text, -1 otherwise. */
VSAN_SIM_TESTING_API int vsan_sim_call_text(const vsan_sim_call *call, const char *name, const char **text);
/* Returns 0 with argument name in *number when it is a number, -1 otherwise. */
VSAN_SIM_TESTING_API int vsan_sim_call_number(const vsan_sim_call *call, const char *name, uint64_t *number);

typedef struct vsan_sim_calls {
    const vsan_sim_call *calls;
    size_t count;
} vsan_sim_calls;

typedef struct vsan_sim_call_filter {
    const char *request;       /* NULL: any */
    uint64_t since;            /* the first index that counts */
    const vsan_sim_arg *args;  /* matchers every call meets; NULL for none */
    size_t arg_count;
} vsan_sim_call_filter;

/* Returns 0 with the calls in memory that meet filter (NULL: all), oldest
 * first, in *calls (freed with vsan_sim_calls_free), or -1. */
VSAN_SIM_TESTING_API int vsan_sim_calls_get(vsan_sim *sim, const vsan_sim_call_filter *filter, vsan_sim_calls **calls);
/* Frees a list of calls (NULL is fine). */
VSAN_SIM_TESTING_API void vsan_sim_calls_free(vsan_sim_calls *calls);
/* Returns 0 once the call log is emptied (indices start again at 0), or -1. */
VSAN_SIM_TESTING_API int vsan_sim_calls_clear(vsan_sim *sim);

/* Returns 0 with the first call of request meeting args (equal matchers
 * only) at log index since or later in *call (freed with
 * vsan_sim_call_free; call may be NULL), waiting up to timeout_ms; -1
 * when none came (vsan_sim_last_error says "timed out"). */
VSAN_SIM_TESTING_API int vsan_sim_wait_call(vsan_sim *sim, const char *request, const vsan_sim_arg *args,
                                            size_t arg_count, uint64_t since, int timeout_ms, vsan_sim_call **call);
/* Frees one call (NULL is fine). */
VSAN_SIM_TESTING_API void vsan_sim_call_free(vsan_sim_call *call);

/* ---- Notifications and FC timers ------------------------------------------------ */

/* Returns 0 after sending the vsan_deleted notification of vsan as the
 * simulator sends it on a removal, with the number of sessions it went to
 * in *sent (may be NULL), or -1. */
VSAN_SIM_TESTING_API int vsan_sim_emit_vsan_deleted(vsan_sim *sim, uint32_t vsan, size_t *sent);
/* Returns 0 after sending the range_config notification of vsan as it stands, or -1. */
VSAN_SIM_TESTING_API int vsan_sim_emit_range_config(vsan_sim *sim, uint32_t vsan, size_t *sent);
/* Returns 0 after sending the iscsi_list notification of device name as it stands, or -1. */
VSAN_SIM_TESTING_API int vsan_sim_emit_iscsi_list(vsan_sim *sim, const char *name, size_t *sent);
/* Returns 0 after sending the fctimer notification of timer, or -1. */
VSAN_SIM_TESTING_API int vsan_sim_emit_fctimer(vsan_sim *sim, uint32_t timer, size_t *sent);
/* Returns 0 after sending notification kind ("vsan_deleted", ...) with exactly those bytes, or -1. */
VSAN_SIM_TESTING_API int vsan_sim_emit_payload(vsan_sim *sim, const char *kind, const uint8_t *payload, size_t len,
                                               size_t *sent);
/* Returns 0 after setting the FC timer value of (selector, vsan) and notifying it (0xFFFFFFFF clears it), or -1. */
VSAN_SIM_TESTING_API int vsan_sim_fctimer_set(vsan_sim *sim, uint32_t selector, uint32_t vsan, uint32_t value);

/* ---- Handlers: answers from the test process --------------------------------------- */

/* What a handler answers: action SERVE, STATUS (status), PAYLOAD or
 * REPLY (fields), as for expectations; delay_ms is not used. */
typedef vsan_sim_answer vsan_sim_handler_answer;

/* Called on a thread of the test process for each request of its kind
 * (each call on a thread of its own, so that a handler may wait on
 * another handled request); call is valid during the callback.  It fills
 * *answer (SERVE when left as it is); a non-zero return fails the request
 * with handler_failed. */
typedef int (*vsan_sim_handler)(void *ctx, const vsan_sim_call *call, vsan_sim_handler_answer *answer);

/* Returns 0 once requests of request go to handler (replacing an earlier
 * one; NULL removes it), each answered within timeout_ms (0: 5000), or -1. */
VSAN_SIM_TESTING_API int vsan_sim_on(vsan_sim *sim, const char *request, vsan_sim_handler handler, void *ctx);
/* Returns as vsan_sim_on, with the limit each request waits for its handler (timeout_ms ms; 0: 5000). */
VSAN_SIM_TESTING_API int vsan_sim_on_timeout(vsan_sim *sim, const char *request, vsan_sim_handler handler, void *ctx,
                                             int timeout_ms);

/* Returns the last lines (up to lines) of what the simulator wrote on
 * stderr (thread-local storage, valid until the thread's next call of
 * it), "" for none. */
VSAN_SIM_TESTING_API const char *vsan_sim_stderr_tail(vsan_sim *sim, int lines);

#endif
