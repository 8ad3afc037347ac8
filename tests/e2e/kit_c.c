/* The test kit's typed calls from C: the shared expectation scenario
 * (name_to_id expected twice with name "fabric-a", vsan_not_found once,
 * then served; the client asks for fabric-a, then fabric-b), whose verify
 * answer every kit (C, C++, Python) must give as expect_scenario.json
 * holds it; then faults, the call log, a wait, a handler, restart. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "vsan.h"
#include "vsan_host.h"
#include "vsan_sim_testing.h"

#define CHECK(cond)                                                                                 \
    do {                                                                                            \
        if (!(cond)) {                                                                              \
            fprintf(stderr, "%s:%d: %s failed (%s)\n", __FILE__, __LINE__, #cond, vsan_sim_last_error()); \
            exit(1);                                                                                \
        }                                                                                           \
    } while (0)

static int answer_with_id(void *ctx, const vsan_sim_call *call, vsan_sim_handler_answer *answer)
{
    static vsan_sim_field field = {"vsan", 0, NULL, NULL, 0};
    const char *name = NULL;
    if (vsan_sim_call_text(call, "name", &name) != 0)
        return 1;
    field.number = strcmp(name, "mine") == 0 ? *(const uint32_t *)ctx : 0;
    answer->action = VSAN_SIM_REPLY;
    answer->fields = &field;
    answer->field_count = 1;
    return 0;
}

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s EXPECTED_VERIFY_JSON\n", argv[0]);
        return 2;
    }
    vsan_sim *sim = vsan_sim_start("{\"vsans\": [{\"id\": 10, \"name\": \"fabric-a\"}, {\"id\": 20, \"name\": \"fabric-b\"}]}",
                                   NULL);
    CHECK(sim);
    uint32_t s = mts_bind(0, 0, NULL, "scenario"), id = 0;
    CHECK(s != VSAN_HOST_BIND_FAILED);

    vsan_sim_arg name = vsan_sim_arg_text("name", "fabric-a");
    vsan_sim_answer not_found = {VSAN_SIM_STATUS, VSAN_HOST_STATUS_VSAN_NOT_FOUND, NULL, 0, NULL, 0, 0};
    vsan_sim_answer serve = {VSAN_SIM_SERVE, 0, NULL, 0, NULL, 0, 0};
    vsan_sim_expectation e = {NULL, "name_to_id", &name, 1, NULL, VSAN_SIM_TIMES_EXACTLY, 2, 0, &not_found, 1, &serve};
    uint64_t eid = 0;
    CHECK(vsan_sim_expect(sim, &e, &eid) == 0 && eid == 1);
    CHECK(vsan_name_to_id(s, "fabric-a", &id) == VSAN_HOST_STATUS_VSAN_NOT_FOUND);
    CHECK(vsan_name_to_id(s, "fabric-b", &id) == 0 && id == 20);

    vsan_sim_verdict *v = NULL;
    CHECK(vsan_sim_verify(sim, NULL, &v) == 0);
    CHECK(!v->satisfied && v->unmet_count == 1 && v->unexpected_count == 1);
    CHECK(v->unmet[0].calls == 1 && strcmp(v->unmet[0].times, "exactly 2") == 0);
    CHECK(v->unmet[0].closest_count == 1 && v->unmet[0].closest[0].differ_count == 1);
    CHECK(strcmp(v->unmet[0].closest[0].differs[0].arg, "name") == 0);
    CHECK(strcmp(v->unmet[0].closest[0].differs[0].actual, "\"fabric-b\"") == 0);
    CHECK(v->unexpected[0].index == 1 && !v->unexpected[0].refused);
    CHECK(strstr(v->report, "closest call #1 name_to_id(name=\"fabric-b\")") != NULL);
    /* The simulator's answer as the other kits compare it. */
    FILE *out = fopen(argv[1], "w");
    CHECK(out && fputs(v->json, out) >= 0 && fclose(out) == 0);
    vsan_sim_verdict_free(v);
    CHECK(vsan_sim_expect_clear(sim, NULL) == 0);

    /* Faults by request, matching arguments. */
    vsan_sim_arg b = vsan_sim_arg_text("name", "fabric-b");
    vsan_sim_fault f = {"name_to_id", VSAN_SIM_FAULT_STATUS, VSAN_HOST_STATUS_NAME_INVALID, 0, 1, 0, &b, 1};
    CHECK(vsan_sim_fault_set(sim, &f) == 0);
    CHECK(vsan_name_to_id(s, "fabric-a", &id) == 0 && id == 10);
    CHECK(vsan_name_to_id(s, "fabric-b", &id) == VSAN_HOST_STATUS_NAME_INVALID);
    f.request = "no_such_request";
    CHECK(vsan_sim_fault_set(sim, &f) == -1 && strstr(vsan_sim_last_error(), "unknown request") != NULL);

    /* The call log, filtered; a wait for a call already logged. */
    vsan_sim_call_filter filter = {"name_to_id", 2, &b, 1};
    vsan_sim_calls *calls = NULL;
    CHECK(vsan_sim_calls_get(sim, &filter, &calls) == 0);
    CHECK(calls->count == 1 && calls->calls[0].index == 3 && calls->calls[0].replied &&
          calls->calls[0].status == VSAN_HOST_STATUS_NAME_INVALID && calls->calls[0].fault != NULL);
    const char *text = NULL;
    CHECK(vsan_sim_call_text(&calls->calls[0], "name", &text) == 0 && strcmp(text, "fabric-b") == 0);
    vsan_sim_calls_free(calls);
    vsan_sim_call *found = NULL;
    CHECK(vsan_sim_wait_call(sim, "name_to_id", &b, 1, 0, 1000, &found) == 0 && found->index == 1);
    vsan_sim_call_free(found);
    CHECK(vsan_sim_wait_call(sim, "create", NULL, 0, 0, 0, NULL) == -1 &&
          strstr(vsan_sim_last_error(), "timed out") != NULL);

    /* A handler in this process answers from named fields. */
    uint32_t mine = 77;
    CHECK(vsan_sim_on(sim, "name_to_id", answer_with_id, &mine) == 0);
    CHECK(vsan_name_to_id(s, "mine", &id) == 0 && id == 77);
    CHECK(vsan_sim_on(sim, "name_to_id", NULL, NULL) == 0);

    /* Restart in place: the database stays, the client reconnects. */
    CHECK(vsan_create(s, 30, "thirty", 0) == 0);
    CHECK(vsan_sim_restart(sim) == 0);
    uint32_t again = VSAN_HOST_BIND_FAILED;
    for (int i = 0; i < 2 && vsan_name_to_id(s, "thirty", &id) != 0; ++i) /* the first may meet the old connection */
        ;
    CHECK(id == 30);
    (void)again;

    /* A template by name, and a notification. */
    char *path = NULL;
    CHECK(vsan_sim_template("lab", &path) == 0 && strstr(path, "lab.json") != NULL);
    free(path);
    CHECK(vsan_sim_template("../etc", &path) == -1);
    size_t sent = 99;
    CHECK(vsan_sim_emit_vsan_deleted(sim, 30, &sent) == 0 && sent == 0);
    CHECK(vsan_sim_reset(sim) == 0);
    char *dump = NULL;
    CHECK(vsan_sim_dump(sim, &dump) == 0 && strstr(dump, "fabric-a") != NULL);
    free(dump);

    vsan_host_unbind(s);
    CHECK(vsan_sim_stop(sim) == 0);

    /* A pool hands out a new process each time, with the seed it was given. */
    vsan_sim_options o = {"{\"vsans\": [{\"id\": 7, \"name\": \"seven\"}]}", NULL, getenv("VSAN_SIMD")};
    vsan_sim_pool *pool = vsan_sim_pool_new(&o);
    CHECK(pool);
    int pids[2];
    for (int i = 0; i < 2; ++i) {
        vsan_sim *fresh = vsan_sim_pool_take(pool);
        CHECK(fresh);
        pids[i] = vsan_sim_pid(fresh);
        uint32_t t = vsan_host_open("pool test", vsan_sim_runtime_dir(fresh), 1, 10000);
        CHECK(t != VSAN_HOST_BIND_FAILED && vsan_name_to_id(t, "seven", &id) == 0 && id == 7);
        CHECK(i == 1 || vsan_remove(t, 7) == 0); /* the next one does not see it */
        vsan_host_unbind(t);
        CHECK(vsan_sim_pool_give_back(pool, fresh) == 0);
    }
    CHECK(pids[0] != pids[1]);
    vsan_sim_pool_free(pool);
    return 0;
}
