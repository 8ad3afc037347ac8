/* A test in plain C of a small piece of switch-process code against a
 * private vsan-simd: expectations verified at the end, a fault, a handler
 * answering from the test process, and the call log.
 *
 *   cc sim_test.c $(pkg-config --cflags --libs vsan-sim-testing) -o sim_test && ./sim_test
 */
#include <stdio.h>
#include <string.h>

#include <vsan.h>
#include <vsan_host.h>
#include <vsan_sim_testing.h>

/* The code under test: the id of the VSAN named name, created as id when missing. */
static uint32_t lookup_or_create(uint32_t session, const char *name, uint32_t id, uint32_t *found)
{
    uint32_t status = vsan_name_to_id(session, name, found);
    /* Only the not-found status leads to a create; success and every other status go straight back
       to the caller. */
    if (status == VSAN_HOST_STATUS_VSAN_NOT_FOUND) {
        /* The requested id is stored in *found whatever the create returns, so a caller must look
           at the status before it uses the id. */
        status = vsan_create(session, id, name, 0);
        *found = id;
    }
    return status;
}

/* Returns 1 from the enclosing function, so it fits only functions whose int result means 0 for
   success. Whatever follows a failed check in that function does not run. */
#define CHECK(cond)                                                                               \
    do {                                                                                          \
        if (!(cond)) {                                                                            \
            fprintf(stderr, "%s:%d: %s (%s)\n", __FILE__, __LINE__, #cond, vsan_sim_last_error()); \
            return 1;                                                                             \
        }                                                                                         \
    } while (0)

static int fixed_id(void *ctx, const vsan_sim_call *call, vsan_sim_handler_answer *answer)
{
    /* Static because the answer only points at the field, and that pointer is still read after the
       handler has returned. */
    static vsan_sim_field id = {"vsan", 99, NULL, NULL, 0};
    (void)ctx;
    (void)call;
    answer->action = VSAN_SIM_REPLY;
    answer->fields = &id;
    answer->field_count = 1;
    return 0;
}

static int test_creates_when_missing(vsan_sim *sim, uint32_t session)
{
    vsan_sim_arg name = vsan_sim_arg_text("name", "fabric-a");
    /* This scripted answer sends lookup_or_create down its create branch. The create expectation
       below has no answer of its own, only argument conditions: an id from 1 to 4094, which 30
       meets, and the same name. */
    vsan_sim_answer not_found = {VSAN_SIM_STATUS, VSAN_HOST_STATUS_VSAN_NOT_FOUND, NULL, 0, NULL, 0, 0};
    vsan_sim_expectation lookup = {NULL, "name_to_id", &name, 1, NULL, VSAN_SIM_TIMES_EXACTLY, 1, 0, &not_found, 1, NULL};
    vsan_sim_arg created[] = {vsan_sim_arg_range("vsan", 1, 4094), vsan_sim_arg_text("name", "fabric-a")};
    vsan_sim_expectation create = {NULL, "create", created, 2, NULL, VSAN_SIM_TIMES_EXACTLY, 1, 0, NULL, 0, NULL};
    CHECK(vsan_sim_expect(sim, &lookup, NULL) == 0);
    CHECK(vsan_sim_expect(sim, &create, NULL) == 0);

    uint32_t id = 0;
    CHECK(lookup_or_create(session, "fabric-a", 30, &id) == 0 && id == 30);

    vsan_sim_verdict *verdict = NULL;
    CHECK(vsan_sim_verify(sim, NULL, &verdict) == 0);
    if (!verdict->satisfied)
        fprintf(stderr, "%s", verdict->report);
    /* The result is copied out and the verdict freed before CHECK runs, since CHECK leaves the
       function on failure and would skip the free. */
    int ok = verdict->satisfied;
    vsan_sim_verdict_free(verdict);
    CHECK(ok);
    return 0;
}

static int test_a_refused_create_is_reported(vsan_sim *sim, uint32_t session)
{
    vsan_sim_fault fault = {"create", VSAN_SIM_FAULT_STATUS, VSAN_HOST_STATUS_TABLE_FULL, 0, 1, 0, NULL, 0};
    CHECK(vsan_sim_fault_set(sim, &fault) == 0);
    uint32_t id = 0;
    CHECK(lookup_or_create(session, "fabric-b", 31, &id) == VSAN_HOST_STATUS_TABLE_FULL);

    vsan_sim_call_filter creates = {"create", 0, NULL, 0};
    vsan_sim_calls *calls = NULL;
    CHECK(vsan_sim_calls_get(sim, &creates, &calls) == 0);
    /* A count of exactly 1 shows that the refused create was logged and that the code did not try
       it again. */
    CHECK(calls->count == 1 && calls->calls[0].status == VSAN_HOST_STATUS_TABLE_FULL);
    vsan_sim_calls_free(calls);
    return 0;
}

static int test_a_handler_answers(vsan_sim *sim, uint32_t session)
{
    CHECK(vsan_sim_on(sim, "name_to_id", fixed_id, NULL) == 0);
    uint32_t id = 0;
    /* The id tells which path ran: 99 comes from the handler, whereas a create would have left 5. */
    CHECK(lookup_or_create(session, "anything", 5, &id) == 0 && id == 99);
    return 0;
}

int main(void)
{
    vsan_sim *sim = vsan_sim_start("{\"vsans\": []}", NULL);
    if (!sim)
        return 1;
    /* Binds after the simulator has started, since starting it is what sets the runtime directory
       the host platform uses. */
    uint32_t session = mts_bind(0, 0, NULL, "sim_test");
    int failed = session == VSAN_HOST_BIND_FAILED;
    int (*const tests[])(vsan_sim *, uint32_t) = {test_creates_when_missing, test_a_refused_create_is_reported,
                                                   test_a_handler_answers};
    /* A failed bind skips every test, and the first failing test ends the loop. */
    for (size_t i = 0; !failed && i < sizeof tests / sizeof tests[0]; ++i) {
        failed = tests[i](sim, session) != 0;
        /* The reset also follows a failed test, and a failed reset counts as a failure, so no test
           starts from a state that was not reset. */
        if (vsan_sim_reset(sim) != 0)
            failed = 1;
    }
    vsan_host_unbind(session);
    vsan_sim_stop(sim);
    printf("%s\n", failed ? "FAILED" : "all passed");
    return failed;
}
